# The .X reader and the D3DX mesh: unit tests without a device (the loader's
# data, and the mesh object over a recording device).
tolvane_unit_test(xfile_tests
  ${CMAKE_CURRENT_LIST_DIR}/xfile_reader_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xfile_malformed_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xfile_inflate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xfile_numbers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xfile_effect_test.cpp)
target_link_libraries(xfile_tests PRIVATE d3dx8 ZLIB::ZLIB)

# Quirks of other exporters, on the fixtures the fuzz corpora hold.
tolvane_unit_test(xfile_quirks_tests ${CMAKE_CURRENT_LIST_DIR}/xfile_quirks_test.cpp)
target_link_libraries(xfile_quirks_tests PRIVATE d3dx8 ZLIB::ZLIB)
target_compile_definitions(xfile_quirks_tests PRIVATE TOLVANE_FUZZ_DIR="${CMAKE_SOURCE_DIR}/tests/fuzz")

tolvane_unit_test(mesh_tests
  ${CMAKE_CURRENT_LIST_DIR}/mesh_load_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mesh_object_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mesh_normals_test.cpp)
target_link_libraries(mesh_tests PRIVATE d3dx8 ZLIB::ZLIB)
# The sample folder, for runs outside ctest's environment.
foreach(t xfile_tests mesh_tests)
  target_compile_definitions(${t} PRIVATE TOLVANE_XFILES_DIR_DEFAULT="${TOLVANE_XFILES_DIR}")
endforeach()

# Meshes drawn by the real runtime on a headless EGL surface, registered like
# tolvane_unit_test.
if(TARGET tolvane_test_egl AND TARGET d3d8)
  add_executable(mesh_draw_tests ${CMAKE_CURRENT_LIST_DIR}/mesh_draw_test.cpp)
  tolvane_warnings(mesh_draw_tests)
  target_link_libraries(mesh_draw_tests PRIVATE GTest::gtest GTest::gtest_main d3dx8 tolvane_test_egl
                        tolvane_test_screen ${CMAKE_DL_LIBS})
  # The runtime finds the screen services in the test program.
  set_target_properties(mesh_draw_tests PROPERTIES ENABLE_EXPORTS ON CROSSCOMPILING_EMULATOR
    "${TOLVANE_TEST_ENV_SCRIPT}")
  add_dependencies(mesh_draw_tests d3d8)
  target_compile_definitions(mesh_draw_tests PRIVATE
    TOLVANE_D3D8_LIBRARY="$<TARGET_FILE:d3d8>"
    TOLVANE_XFILES_DIR_DEFAULT="${TOLVANE_XFILES_DIR}")
  gtest_discover_tests(mesh_draw_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
endif()
