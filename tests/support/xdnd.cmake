# A drag-and-drop source for the drop tests: drops files on an X window
# through the XDND protocol, as a file manager does.
add_executable(xdnd_drop ${CMAKE_CURRENT_LIST_DIR}/xdnd_drop.cpp)
target_link_libraries(xdnd_drop PRIVATE X11::X11)
tolvane_warnings(xdnd_drop)
