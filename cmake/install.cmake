# `cmake --install` of the component "vantrell": the same tree as `make install`, through the
# same script (the libraries found through CMake bring no install rules of their own into it).
install(CODE "set(PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
set(PROGRAM \"$<TARGET_FILE:vantrell>\")
include(\"${CMAKE_CURRENT_LIST_DIR}/install_tree.cmake\")" COMPONENT vantrell)
