# `make install`: the program, its desktop entry and icons, as the component "vantrell" (the
# libraries found through CMake bring no install rules of their own into it).
include(${CMAKE_CURRENT_LIST_DIR}/install_files.cmake)

install(TARGETS vantrell RUNTIME DESTINATION bin COMPONENT vantrell)
install(FILES ${PROJECT_SOURCE_DIR}/frontend/public/app-icon.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME ${VANTRELL_DESKTOP_ID}.svg
        COMPONENT vantrell)
foreach(_size IN LISTS VANTRELL_ICON_SIZES)
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/${_size}x${_size}/vantrell.png
          DESTINATION share/icons/hicolor/${_size}x${_size}/apps
          RENAME ${VANTRELL_DESKTOP_ID}.png COMPONENT vantrell)
endforeach()
install(CODE "set(VANTRELL_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(VANTRELL_BINARY_DIR \"${PROJECT_BINARY_DIR}\")" COMPONENT vantrell)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_desktop_entry.cmake COMPONENT vantrell)
