# What `make install` puts under its prefix (and `make uninstall` takes away again): the
# program, its desktop entry and its icon in the hicolor theme, scalable and in these sizes.
# The desktop entry's name, the icon's name and the window's class are one name.
set(VANTRELL_DESKTOP_ID vantrell)
set(VANTRELL_ICON_SIZES 16 24 32 48 64 128 256 512)
set(VANTRELL_INSTALLED_FILES
  bin/vantrell
  share/applications/${VANTRELL_DESKTOP_ID}.desktop
  share/icons/hicolor/scalable/apps/${VANTRELL_DESKTOP_ID}.svg)
foreach(_size IN LISTS VANTRELL_ICON_SIZES)
  list(APPEND VANTRELL_INSTALLED_FILES
       share/icons/hicolor/${_size}x${_size}/apps/${VANTRELL_DESKTOP_ID}.png)
endforeach()
