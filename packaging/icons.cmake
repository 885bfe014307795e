# The application icon in the hicolor theme, drawn from resources/icon.svg at build time, and
# its install rules. Include after cmake/resources.cmake; the target zephal_desktop_icons
# draws the PNGs (make the package depend on it).
include(GNUInstallDirs)

set(ZA_DESKTOP_ID com.corvane.ZephalAssistant)
set(ZA_HICOLOR_DIR ${CMAKE_BINARY_DIR}/hicolor)
set(ZA_HICOLOR_SIZES 16 22 24 32 48 64 128 256 512)
if(NOT ZA_RSVG_CONVERT)
  find_program(ZA_RSVG_CONVERT rsvg-convert REQUIRED)
endif()

set(ZA_HICOLOR_PNGS)
set(ZA_HICOLOR_COMMANDS)
foreach(size IN LISTS ZA_HICOLOR_SIZES)
  set(dir ${ZA_HICOLOR_DIR}/${size}x${size}/apps)
  list(APPEND ZA_HICOLOR_PNGS ${dir}/${ZA_DESKTOP_ID}.png)
  list(APPEND ZA_HICOLOR_COMMANDS
       COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
       COMMAND ${ZA_RSVG_CONVERT} -w ${size} -h ${size} -f png -o ${dir}/${ZA_DESKTOP_ID}.png
               ${CMAKE_SOURCE_DIR}/resources/icon.svg)
endforeach()
add_custom_command(
  OUTPUT ${ZA_HICOLOR_PNGS}
  ${ZA_HICOLOR_COMMANDS}
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/icon.svg
  COMMENT "Drawing the desktop icons"
  VERBATIM)
add_custom_target(zephal_desktop_icons DEPENDS ${ZA_HICOLOR_PNGS})

foreach(size IN LISTS ZA_HICOLOR_SIZES)
  install(FILES ${ZA_HICOLOR_DIR}/${size}x${size}/apps/${ZA_DESKTOP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps
        RENAME ${ZA_DESKTOP_ID}.svg)
