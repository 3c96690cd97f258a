# Posing benchmark (see README.md): xpose prints the pose of an animated .X
# file, times posing against a copy of the vertex bytes, and generates a big
# skinned mesh.
add_executable(xpose ${CMAKE_CURRENT_LIST_DIR}/xpose.cpp)
target_link_libraries(xpose PRIVATE d3dx8)
tolvane_warnings(xpose)
