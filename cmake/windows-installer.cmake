# The Windows installer and the plain zip (`make windows-installer`), beside the executable:
#   zephal-assistant-<version>-setup.exe          NSIS (packaging/windows/installer.nsi)
#   zephal-assistant-<version>-windows-amd64.zip  the executable alone
# Both hold the executable with the time SOURCE_DATE_EPOCH (the last commit's, from the
# Makefile; the resources' fixed time otherwise), so two builds of one commit are identical.
# Like cpack for the Debian package, the target always runs (a second or two).
find_program(ZA_MAKENSIS makensis)
string(REPLACE ";" "." ZA_VERSION_QUAD "${ZA_VERSION_PARTS}")
set(ZA_WINDOWS_SETUP ${CMAKE_BINARY_DIR}/zephal-assistant-${ZA_VERSION_PLAIN}-setup.exe)
set(ZA_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/zephal-assistant-${ZA_VERSION_PLAIN}-windows-amd64.zip)
set(ZA_INSTALLER_SETTINGS ${CMAKE_BINARY_DIR}/generated/installer-settings.nsh)
# Read by makensis as UTF-8 (the application name is Chinese).
file(GENERATE OUTPUT ${ZA_INSTALLER_SETTINGS} CONTENT
"; Written by cmake/windows-installer.cmake from the build settings.
!define APP_NAME \"${ZA_APP_NAME}\"
!define VERSION \"${ZA_VERSION_PLAIN}\"
!define VERSION_QUAD \"${ZA_VERSION_QUAD}\"
!define PUBLISHER \"Corvane\"
!define COPYRIGHT \"${ZA_PACKAGE_COPYRIGHT}\"
!define PROGRAM \"${CMAKE_BINARY_DIR}/windows-dist/zephal-assistant.exe\"
!define ICON \"${ZA_WINDOWS_ICON}\"
!define WIZARD_BITMAP \"${CMAKE_BINARY_DIR}/windows-dist/wizard.bmp\"
!define OUT_FILE \"${ZA_WINDOWS_SETUP}\"
")
add_custom_target(zephal_windows_installer
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:zephal-assistant> -DSTAGE=${CMAKE_BINARY_DIR}/windows-dist
          -DZIP=${ZA_WINDOWS_ZIP} -DSETUP=${ZA_WINDOWS_SETUP} -DMAKENSIS=${ZA_MAKENSIS}
          -DSCRIPT=${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi -DSETTINGS=${ZA_INSTALLER_SETTINGS}
          -DZIP_SCRIPT=${CMAKE_SOURCE_DIR}/shell/zip.cmake -DDEFAULT_EPOCH=${ZA_RESOURCE_EPOCH}
          -DICON_PNG=${ZA_ICON_DIR}/png/icon-128.png
          -P ${CMAKE_SOURCE_DIR}/cmake/windows-dist.cmake
  BYPRODUCTS ${ZA_WINDOWS_SETUP} ${ZA_WINDOWS_ZIP}
  COMMENT "Packing zephal-assistant-${ZA_VERSION_PLAIN}-setup.exe and -windows-amd64.zip"
  VERBATIM)
add_dependencies(zephal_windows_installer zephal-assistant)
