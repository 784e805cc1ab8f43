# Run by `cmake --install` (install(SCRIPT)): writes the desktop entry with the program's
# installed path, which is known only now (--prefix), and refreshes the icon theme's cache
# where the prefix already has one, so the menu shows the icon at once.
include(${VANTRELL_SOURCE_DIR}/cmake/install_files.cmake)

# The path as one argument of Exec: quoted, with the characters that are special inside the
# quotes escaped, then escaped again as a string value of the entry.
set(_program "${CMAKE_INSTALL_PREFIX}/bin/vantrell")
set(_arg "${_program}")
string(REPLACE "\\" "\\\\" _arg "${_arg}")
foreach(_c "\"" "`" "$")
  string(REPLACE "${_c}" "\\${_c}" _arg "${_arg}")
endforeach()
set(_arg "\"${_arg}\"")
string(REPLACE "\\" "\\\\" _arg "${_arg}")
string(REPLACE "%" "%%" VANTRELL_EXEC "${_arg}")
string(REPLACE "\\" "\\\\" VANTRELL_TRY_EXEC "${_program}")
foreach(_value VANTRELL_EXEC VANTRELL_TRY_EXEC)
  if(${_value} MATCHES "[\n\r\t]")
    message(FATAL_ERROR "the install prefix has a control character: ${CMAKE_INSTALL_PREFIX}")
  endif()
endforeach()

set(_entry ${VANTRELL_BINARY_DIR}/install/${VANTRELL_DESKTOP_ID}.desktop)
configure_file(${VANTRELL_SOURCE_DIR}/data/vantrell.desktop.in ${_entry} @ONLY)
file(INSTALL ${_entry} DESTINATION ${CMAKE_INSTALL_PREFIX}/share/applications)

set(_theme "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
find_program(_update_cache gtk-update-icon-cache gtk4-update-icon-cache)
if(_update_cache AND EXISTS ${_theme}/icon-theme.cache)
  execute_process(COMMAND ${_update_cache} --quiet --force --ignore-theme-index ${_theme})
endif()
