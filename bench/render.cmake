# The floor for bench/render.sh: a bare surfaceless EGL context and one
# empty frame, read back.
add_executable(render_floor ${CMAKE_CURRENT_LIST_DIR}/render_floor.cpp)
target_link_libraries(render_floor PRIVATE OpenGL::EGL)
tolvane_warnings(render_floor)
