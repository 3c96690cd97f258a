# Frame-loop benchmark: the viewer against a bare OpenGL loop (run with
# bench/frameloop.sh).
add_executable(frameloop_viewer ${CMAKE_CURRENT_LIST_DIR}/frameloop_viewer.cpp)
tolvane_warnings(frameloop_viewer)
target_link_libraries(frameloop_viewer PRIVATE tolvane_app Qt6::Widgets)
tolvane_runs_the_program(frameloop_viewer)

add_executable(frameloop_bare ${CMAKE_CURRENT_LIST_DIR}/frameloop_bare.cpp)
tolvane_warnings(frameloop_bare)
target_include_directories(frameloop_bare PRIVATE ${CMAKE_SOURCE_DIR}/platform/d3dx8)
target_link_libraries(frameloop_bare PRIVATE d3dx8 Qt6::Gui Qt6::OpenGL)
