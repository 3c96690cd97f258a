# The export's PNG setting against libspng's default encode (bench/README.md,
# export.sh).
add_executable(export_png ${CMAKE_CURRENT_LIST_DIR}/export_png.cpp)
target_link_libraries(export_png PRIVATE tolvane_export d3dx8 PkgConfig::SPNG)
tolvane_warnings(export_png)
