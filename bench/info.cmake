# `--info` against the mesh load (see README.md): info_bench times both in
# one process; info.sh runs it over the samples and prints the table.
add_executable(info_bench ${CMAKE_CURRENT_LIST_DIR}/info.cpp)
target_link_libraries(info_bench PRIVATE tolvane_inspect d3dx8)
tolvane_warnings(info_bench)
