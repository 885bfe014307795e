# The installation and the Debian package (`make package` builds it in build-release/).
#
# What the package holds comes from install() rules here: the program, the desktop files made
# under packaging/, and the documentation (copyright and changelog, generated from the build).
# CPack's DEB generator packs it; the debug symbols of the program and of the window helper
# go to a separate -dbgsym package (cmake/package-dbgsym.cmake.in).
#
# The window helper zephal-window travels inside the program as bytes, so no Debian tool sees
# the libraries it needs: zephal_package_depends runs dpkg-shlibdeps over the program and the
# helper together and CPack reads the result (cmake/package-config.cmake.in).

include(GNUInstallDirs)

set(ZA_PACKAGE_NAME zephal-assistant)
string(REGEX REPLACE "^v" "" ZA_PACKAGE_VERSION "${ZA_VERSION}")
set(ZA_PACKAGE_MAINTAINER "Corvane Assistant Team <assistant@corvane.example>" CACHE STRING
    "Maintainer named in the Debian package")
set(ZA_PACKAGE_OUT ${CMAKE_BINARY_DIR}/package)
set(ZA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZA_PACKAGE_NAME})
set(ZA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

set(ZA_PACKAGE_LICENSE "LicenseRef-proprietary" CACHE STRING "Licence of our own code (copyright-format name)")
set(ZA_PACKAGE_LICENSE_TEXT "All rights reserved by the copyright holder." CACHE STRING
    "Text of that licence")

install(TARGETS zephal-assistant RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler's version note has no use in the installed program.
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zephal-assistant\" COMMAND_ERROR_IS_FATAL ANY)")

# ---- desktop integration: the files under packaging/ (packaging/README.md says where each
# one goes); each rule waits for its file so the build works while they are being written.
set(ZA_PACKAGE_PARTS)   # files made for the package
set(ZA_PACKAGE_TARGETS zephal-assistant)
if(EXISTS ${ZA_PACKAGING_DIR}/icons.cmake)
  include(${ZA_PACKAGING_DIR}/icons.cmake)
  list(APPEND ZA_PACKAGE_TARGETS zephal_desktop_icons)
endif()
set(ZA_DESKTOP_FILE_ID com.corvane.ZephalAssistant)
foreach(entry IN ITEMS
    "${ZA_DESKTOP_FILE_ID}.desktop=${CMAKE_INSTALL_DATAROOTDIR}/applications"
    "${ZA_DESKTOP_FILE_ID}.metainfo.xml=${CMAKE_INSTALL_DATAROOTDIR}/metainfo"
    "firewalld/zephal-assistant.xml=lib/firewalld/services"
    "ufw/zephal-assistant=/etc/ufw/applications.d")
  string(REGEX MATCH "^[^=]*" file "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" destination "${entry}")
  if(EXISTS ${ZA_PACKAGING_DIR}/${file})
    install(FILES ${ZA_PACKAGING_DIR}/${file} DESTINATION ${destination})
  endif()
endforeach()
# ufw reads its application profiles from /etc only: a configuration file of the package.
set(ZA_PACKAGE_CONFFILES)
if(EXISTS ${ZA_PACKAGING_DIR}/ufw/zephal-assistant)
  list(APPEND ZA_PACKAGE_CONFFILES /etc/ufw/applications.d/zephal-assistant)
endif()
# Manual pages are installed compressed; gzip -n keeps name and time out of the file.
if(EXISTS ${ZA_PACKAGING_DIR}/zephal-assistant.1)
  add_custom_command(
    OUTPUT ${ZA_PACKAGE_OUT}/zephal-assistant.1.gz
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${ZA_PACKAGING_DIR}/zephal-assistant.1
            ${ZA_PACKAGE_OUT}/zephal-assistant.1.gz
    DEPENDS ${ZA_PACKAGING_DIR}/zephal-assistant.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  list(APPEND ZA_PACKAGE_PARTS ${ZA_PACKAGE_OUT}/zephal-assistant.1.gz)
  install(FILES ${ZA_PACKAGE_OUT}/zephal-assistant.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# ---- the copyright file: our part, the npm packages the front-end build put into the page
# (listed by scripts/bundled-licenses.mjs beside the built page), and the header-only C++
# libraries compiled in, as their Debian packages state them.
set(ZA_COPYRIGHT_COMPILED_IN)
foreach(entry IN ITEMS "libboost${Boost_MAJOR_VERSION}.${Boost_MINOR_VERSION}-dev=/usr/include/boost/*"
                       "nlohmann-json3-dev=/usr/include/nlohmann/*")
  string(REGEX MATCH "^[^=]*" deb "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" files "${entry}")
  list(APPEND ZA_COPYRIGHT_COMPILED_IN
    "{\"package\": \"${deb}\", \"files\": \"${files}\", \"copyrightFile\": \"/usr/share/doc/${deb}/copyright\"}")
endforeach()
list(JOIN ZA_COPYRIGHT_COMPILED_IN ",\n    " ZA_COPYRIGHT_COMPILED_IN)
file(GENERATE OUTPUT ${ZA_PACKAGE_OUT}/copyright.json CONTENT
"{
  \"name\": \"${ZA_PACKAGE_NAME}\",
  \"contact\": \"${ZA_PACKAGE_MAINTAINER}\",
  \"copyright\": \"${ZA_PACKAGE_COPYRIGHT}\",
  \"license\": \"${ZA_PACKAGE_LICENSE}\",
  \"licenseText\": \"${ZA_PACKAGE_LICENSE_TEXT}\",
  \"npmLicenses\": \"${ZA_FRONTEND_OUT}.licenses.json\",
  \"compiledIn\": [
    ${ZA_COPYRIGHT_COMPILED_IN}
  ]
}
")
add_custom_command(
  OUTPUT ${ZA_PACKAGE_OUT}/copyright
  COMMAND ${ZA_NODE} ${CMAKE_SOURCE_DIR}/scripts/debian-copyright.mjs ${ZA_PACKAGE_OUT}/copyright
          ${ZA_PACKAGE_OUT}/copyright.json
  DEPENDS ${ZA_FRONTEND_STAMP} ${ZA_PACKAGE_OUT}/copyright.json
          ${CMAKE_SOURCE_DIR}/scripts/debian-copyright.mjs ${CMAKE_SOURCE_DIR}/scripts/bundled-licenses.mjs
  COMMENT "Writing the package's copyright file"
  VERBATIM)
install(FILES ${ZA_PACKAGE_OUT}/copyright DESTINATION ${ZA_DOC_DIR})

# ---- the program's dependencies, computed from both executables
find_program(ZA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZA_DPKG_SHLIBDEPS)
  add_custom_command(
    OUTPUT ${ZA_PACKAGE_OUT}/depends.txt
    COMMAND ${CMAKE_COMMAND} -DSHLIBDEPS=${ZA_DPKG_SHLIBDEPS} -DWORK=${ZA_PACKAGE_OUT}/shlibdeps
            -DOUT=${ZA_PACKAGE_OUT}/depends.txt
            "-DBINARIES=$<TARGET_FILE:zephal-assistant>$<SEMICOLON>$<TARGET_FILE:zephal-window>"
            -P ${CMAKE_SOURCE_DIR}/cmake/package-depends.cmake
    DEPENDS zephal-assistant zephal-window ${CMAKE_SOURCE_DIR}/cmake/package-depends.cmake
    COMMENT "Computing the package's dependencies"
    VERBATIM)
  add_custom_target(zephal_package_depends DEPENDS ${ZA_PACKAGE_OUT}/depends.txt)
  list(APPEND ZA_PACKAGE_TARGETS zephal_package_depends)
endif()

# The window helper goes into the program stripped; its debug symbols go into the -dbgsym
# package (gdb finds them by the build id both copies carry).
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/zephal-window.debug
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug --compress-debug-sections $<TARGET_FILE:zephal-window>
          ${CMAKE_BINARY_DIR}/zephal-window.debug
  DEPENDS zephal-window
  COMMENT "Keeping the window helper's debug symbols"
  VERBATIM)
add_custom_target(zephal_package
  DEPENDS ${ZA_PACKAGE_OUT}/copyright ${CMAKE_BINARY_DIR}/zephal-window.debug ${ZA_PACKAGE_PARTS})
add_dependencies(zephal_package ${ZA_PACKAGE_TARGETS})

# ---- CPack
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${ZA_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "connects Zephal clients to the Corvane cloud platform")
set(CPACK_PACKAGE_DESCRIPTION
"The Corvane device access assistant finds the Zephal clients on the local
network by their announcements, shows them in a desktop window, and links each
one to a device on the Corvane cloud platform: it creates the device on the
platform and writes the platform's connection settings into the client.
.
The window also lists the clients with their addresses and settings, checks
whether their configuration ports are reachable, and exports the client and
device lists as CSV files.")
set(CPACK_PACKAGE_FILE_NAME ${ZA_PACKAGE_NAME}_${ZA_PACKAGE_VERSION}_${ZA_ARCH})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Not stripped at install: the debug-symbol package step splits the symbols off, then strips.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZA_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A CJK font for the page's Chinese (the one the tests run with first: it is the smaller), and
# xdg-open, which the window hands links to the user's browser with.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(ZA_PACKAGE_CONFFILES)
  list(JOIN ZA_PACKAGE_CONFFILES "\n" conffiles)
  file(WRITE ${ZA_PACKAGE_OUT}/control/conffiles "${conffiles}\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ZA_PACKAGE_OUT}/control/conffiles)
endif()
# Computed by zephal_package_depends; read when CPack runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(ZA_PACKAGE_DEPENDS_FILE ${ZA_PACKAGE_OUT}/depends.txt)
configure_file(${CMAKE_SOURCE_DIR}/cmake/package-config.cmake.in ${ZA_PACKAGE_OUT}/package-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${ZA_PACKAGE_OUT}/package-config.cmake)
# After the install into the staging folder: the changelog, and every time and mode fixed.
configure_file(${CMAKE_SOURCE_DIR}/cmake/package-stage.cmake.in ${ZA_PACKAGE_OUT}/package-stage.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${ZA_PACKAGE_OUT}/package-stage.cmake)
# The debug-symbol package, made sound and with the window helper's symbols added.
set(ZA_HELPER_DEBUG ${CMAKE_BINARY_DIR}/zephal-window.debug)
configure_file(${CMAKE_SOURCE_DIR}/cmake/package-dbgsym.cmake.in ${ZA_PACKAGE_OUT}/package-dbgsym.cmake @ONLY)
set(CPACK_POST_BUILD_SCRIPTS ${ZA_PACKAGE_OUT}/package-dbgsym.cmake)
include(CPack)
