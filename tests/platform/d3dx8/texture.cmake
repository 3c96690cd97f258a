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
