# The Windows installer and the plain zip (`make windows-installer`), beside the executable:
#   zephal-assistant-<version>-setup.exe          NSIS (packaging/windows/installer.nsi)
#   zephal-assistant-<version>-windows-amd64.zip  the executable alone
# Both hold the executable with the time SOURCE_DATE_EPOCH (the last commit's, from the
# Makefile; the resources' fixed time otherwise), so two builds of one commit are identical.
# With ZA_SIGN_CERT and ZA_SIGN_KEY in the environment the program, the uninstaller and the
# setup are signed (packaging/windows/sign); without them all is built unsigned.
# Like cpack for the Debian package, the target always runs (a second or two).
find_program(ZA_MAKENSIS makensis)
string(REPLACE ";" "." ZA_VERSION_QUAD "${ZA_VERSION_PARTS}")
set(ZA_WINDOWS_SETUP ${CMAKE_BINARY_DIR}/zephal-assistant-${ZA_VERSION_PLAIN}-setup.exe)
set(ZA_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/zephal-assistant-${ZA_VERSION_PLAIN}-windows-amd64.zip)
set(ZA_INSTALLER_SETTINGS ${CMAKE_BINARY_DIR}/generated/installer-settings.nsh)
# Read by makensis as UTF-8 (the application name is Chinese). What is packed and where the
# setup goes are given on makensis's command line (cmake/windows-dist.cmake), so the installer
# test builds its own setups from these settings.
file(GENERATE OUTPUT ${ZA_INSTALLER_SETTINGS} CONTENT
"; Written by cmake/windows-installer.cmake from the build settings.
!define APP_NAME \"${ZA_APP_NAME}\"
!define VERSION \"${ZA_VERSION_PLAIN}\"
!define VERSION_QUAD \"${ZA_VERSION_QUAD}\"
!define PUBLISHER \"Corvane\"
!define COPYRIGHT \"${ZA_PACKAGE_COPYRIGHT}\"
!define ICON \"${ZA_WINDOWS_ICON}\"
")
# What windows-dist.cmake needs besides the program, the staging folder and the outputs.
set(ZA_WINDOWS_DIST_ARGS -DMAKENSIS=${ZA_MAKENSIS} -DSCRIPT=${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi
    -DZIP_SCRIPT=${CMAKE_SOURCE_DIR}/shell/zip.cmake -DDEFAULT_EPOCH=${ZA_RESOURCE_EPOCH}
    -DICON_PNG=${ZA_ICON_DIR}/png/icon-128.png -DAPP_NAME=${ZA_APP_NAME})
add_custom_target(zephal_windows_installer
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:zephal-assistant> -DSTAGE=${CMAKE_BINARY_DIR}/windows-dist
          -DZIP=${ZA_WINDOWS_ZIP} -DSETUP=${ZA_WINDOWS_SETUP} -DSETTINGS=${ZA_INSTALLER_SETTINGS}
          ${ZA_WINDOWS_DIST_ARGS} -P ${CMAKE_SOURCE_DIR}/cmake/windows-dist.cmake
  BYPRODUCTS ${ZA_WINDOWS_SETUP} ${ZA_WINDOWS_ZIP}
  COMMENT "Packing zephal-assistant-${ZA_VERSION_PLAIN}-setup.exe and -windows-amd64.zip"
  VERBATIM)
add_dependencies(zephal_windows_installer zephal-assistant)

# The setup program installed, upgraded over an older one and uninstalled under wine, every
# part signed with a throwaway certificate (packaging/windows/check-setups). It builds its
# setups from the program, so it needs no `make windows-installer` first.
# (ZA_BUILD_TESTS is declared by windows-tests.cmake, included after this file.)
if(ZA_BUILD_TESTS OR NOT DEFINED ZA_BUILD_TESTS)
  add_test(NAME wine.installer
    COMMAND ${CMAKE_SOURCE_DIR}/packaging/windows/check-setups $<TARGET_FILE:zephal-assistant>
            ${ZA_INSTALLER_SETTINGS} ${ZA_VERSION_PLAIN} ${ZA_WINDOWS_DIST_ARGS})
  set_tests_properties(wine.installer PROPERTIES LABELS wine TIMEOUT 600
    ENVIRONMENT ZA_WINE_TEMPLATE=${CMAKE_BINARY_DIR}/wine-prefix)
endif()
