# Prints the files `make install` puts under its prefix, one a line (for install_test.sh).
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/install_files.cmake)
foreach(_file IN LISTS VANTRELL_INSTALLED_FILES)
  message("${_file}")
endforeach()
