# D3DX textures from image files: decoding, conversion, resampling, file
# names, and D3DXCreateTextureFromFileExA on a recording device.
tolvane_unit_test(d3dx8_texture_tests
  image_fixtures.cpp
  image_decode_test.cpp
  image_process_test.cpp
  texture_filepath_test.cpp
  texture_create_test.cpp)
target_link_libraries(d3dx8_texture_tests PRIVATE d3dx8 ZLIB::ZLIB)
target_include_directories(d3dx8_texture_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# The sample folder when the environment does not name one.
target_compile_definitions(d3dx8_texture_tests PRIVATE TOLVANE_XFILES_DEFAULT="${TOLVANE_XFILES_DIR}")

# The same call end to end on the real OpenGL device, headless, with the
# device tests' shared set-up.
set(d3d8_device_fixture ${CMAKE_SOURCE_DIR}/tests/platform/d3d8/device_fixture.cpp)
if(TARGET tolvane_test_egl AND TARGET d3d8 AND EXISTS ${d3d8_device_fixture})
  tolvane_unit_test(d3dx8_texture_device_test
    texture_device_test.cpp
    image_fixtures.cpp
    ${d3d8_device_fixture})
  target_link_libraries(d3dx8_texture_device_test PRIVATE
    d3dx8 tolvane_test_egl tolvane_test_screen ZLIB::ZLIB ${CMAKE_DL_LIBS})
  target_include_directories(d3dx8_texture_device_test PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/platform/d3d8)
  # The runtime finds the screen services in the test program, as in the real one.
  set_target_properties(d3dx8_texture_device_test PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(d3dx8_texture_device_test d3d8)
  target_compile_definitions(d3dx8_texture_device_test PRIVATE
    TOLVANE_D3D8_LIBRARY="$<TARGET_FILE:d3d8>"
    TOLVANE_D3D8_NOLINEAR_LIBRARY="$<TARGET_FILE:d3d8_nolinear>"
    TOLVANE_XFILES_DEFAULT="${TOLVANE_XFILES_DIR}")
endif()
