# Reload latency of --watch on the real viewer (run with bench/reload.sh).
add_executable(reload ${CMAKE_CURRENT_LIST_DIR}/reload.cpp)
tolvane_warnings(reload)
target_link_libraries(reload PRIVATE tolvane_app Qt6::Widgets)
target_compile_definitions(reload PRIVATE TOLVANE_SOURCE_DEFAULT="${CMAKE_SOURCE_DIR}")
tolvane_runs_the_program(reload)
