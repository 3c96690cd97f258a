# The peers' .X readers, timed like ours (see README.md). Built only when
# their Debian packages are installed (bench/setup_peers.sh installs them).
find_path(IRRLICHT_INCLUDE_DIR irrlicht.h PATH_SUFFIXES irrlicht)
find_library(IRRLICHT_LIBRARY Irrlicht)
if(IRRLICHT_INCLUDE_DIR AND IRRLICHT_LIBRARY)
  add_executable(xload_irrlicht ${CMAKE_CURRENT_LIST_DIR}/peers/irrlicht_load.cpp)
  target_include_directories(xload_irrlicht SYSTEM PRIVATE ${IRRLICHT_INCLUDE_DIR})
  target_link_libraries(xload_irrlicht PRIVATE ${IRRLICHT_LIBRARY})
  # Its headers declare constructors as template-ids, which C++20 refuses.
  set_target_properties(xload_irrlicht PROPERTIES CXX_STANDARD 17)
endif()

find_package(assimp QUIET)
if(assimp_FOUND)
  add_executable(xload_assimp ${CMAKE_CURRENT_LIST_DIR}/peers/assimp_load.cpp)
  target_link_libraries(xload_assimp PRIVATE assimp::assimp)
endif()
