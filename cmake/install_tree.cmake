# Copies the program, its desktop entry and its icons under a prefix, and nothing else: no
# file is written into the build tree, so that a root install leaves no root-owned file there
# and a later install as a user works. Run as a script:
#   cmake -DPREFIX=/usr/local -DPROGRAM=build/release/vantrell -P cmake/install_tree.cmake
# DESTDIR is honoured as usual.
if(NOT DEFINED PREFIX OR PREFIX STREQUAL "")
  message(FATAL_ERROR "install: PREFIX is not set")
endif()
if(NOT DEFINED PROGRAM OR NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "install: the program is missing: ${PROGRAM}")
endif()
get_filename_component(_source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/install_files.cmake)
set(_dest "$ENV{DESTDIR}${PREFIX}")

file(INSTALL "${PROGRAM}" DESTINATION "${_dest}/bin"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
file(INSTALL "${_source}/frontend/public/app-icon.svg"
     DESTINATION "${_dest}/share/icons/hicolor/scalable/apps"
     RENAME ${VANTRELL_DESKTOP_ID}.svg)
foreach(_size IN LISTS VANTRELL_ICON_SIZES)
  file(INSTALL "${_source}/data/icons/${_size}x${_size}/vantrell.png"
       DESTINATION "${_dest}/share/icons/hicolor/${_size}x${_size}/apps"
       RENAME ${VANTRELL_DESKTOP_ID}.png)
endforeach()

# The desktop entry names the installed program, known only now. Its path is one argument of
# Exec: quoted, with the characters special inside the quotes escaped, then escaped again as a
# string value of the entry.
set(_program "${PREFIX}/bin/vantrell")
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
    message(FATAL_ERROR "the install prefix has a control character: ${PREFIX}")
  endif()
endforeach()
file(READ "${_source}/data/vantrell.desktop.in" _template)
string(CONFIGURE "${_template}" _entry @ONLY)
set(_entry_file "${_dest}/share/applications/${VANTRELL_DESKTOP_ID}.desktop")
message(STATUS "Installing: ${_entry_file}")
file(MAKE_DIRECTORY "${_dest}/share/applications")
file(WRITE "${_entry_file}" "${_entry}")

# The menu shows the icon at once where the prefix already keeps an icon cache.
set(_theme "${_dest}/share/icons/hicolor")
find_program(_update_cache gtk-update-icon-cache gtk4-update-icon-cache)
if(_update_cache AND EXISTS "${_theme}/icon-theme.cache")
  execute_process(COMMAND ${_update_cache} --quiet --force --ignore-theme-index "${_theme}")
endif()
