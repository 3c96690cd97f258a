# The scene loader and posing: unit tests without a device, and the real
# animated files.
tolvane_unit_test(scene_tests ${CMAKE_CURRENT_LIST_DIR}/scene_test.cpp)
target_link_libraries(scene_tests PRIVATE d3dx8 ZLIB::ZLIB)
target_compile_definitions(scene_tests PRIVATE TOLVANE_XFILES_DIR_DEFAULT="${TOLVANE_XFILES_DIR}")
