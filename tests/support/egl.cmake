# Headless OpenGL for device tests: a window handle whose surface is an
# OpenGL 3.3 core context on Mesa's surfaceless EGL platform (no X server).
add_library(tolvane_test_egl STATIC ${CMAKE_CURRENT_LIST_DIR}/egl_surface.cpp)
target_include_directories(tolvane_test_egl PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(tolvane_test_egl PUBLIC win_bridge d3d8_headers OpenGL::EGL)
tolvane_warnings(tolvane_test_egl)

# Test-only GetDC/ReleaseDC/GetDeviceCaps for programs that load libd3d8.so
# without linking the system services. An object library, so the definitions
# are always linked even though only the loaded library calls them.
add_library(tolvane_test_screen OBJECT ${CMAKE_CURRENT_LIST_DIR}/screen_stub.cpp)
target_include_directories(tolvane_test_screen PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/platform)
target_link_libraries(tolvane_test_screen PUBLIC win_headers)
tolvane_warnings(tolvane_test_screen)
