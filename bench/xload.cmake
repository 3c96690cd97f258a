# .X loading benchmark (see README.md): xload_gen writes large files, xload
# times D3DXLoadMeshFromX + OptimizeInplace on them.
add_executable(xload ${CMAKE_CURRENT_LIST_DIR}/xload.cpp)
target_link_libraries(xload PRIVATE d3dx8 PkgConfig::ISAL)
tolvane_warnings(xload)

add_executable(xload_gen ${CMAKE_CURRENT_LIST_DIR}/xload_gen.cpp)
target_link_libraries(xload_gen PRIVATE ZLIB::ZLIB)
target_include_directories(xload_gen PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform/d3dx8)
tolvane_warnings(xload_gen)
target_include_directories(xload PRIVATE ${CMAKE_CURRENT_LIST_DIR})
