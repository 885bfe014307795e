# The front end, the application icons and the two stores compiled into the program:
# the embedded file tree `assets` and the resource table `_bindata`. Defines the library
# target zephal_resources (with za_subsystem, so cmake/libraries.cmake comes first), the tools
# icongen and resgen, and the target zephal_frontend.
#
# Everything generated lands in the build tree:
#   web/        the built front end (hashed names under assets/)
#   icons/      icon.png, icon.ico, icon.icns (from resources/icon.svg)
#   resgen/     resources.manifest, resources_data.s, resources_table.cpp, gz/ members

set(ZA_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(ZA_FRONTEND_OUT ${CMAKE_BINARY_DIR}/web)
set(ZA_ICON_SVG ${CMAKE_SOURCE_DIR}/resources/icon.svg)
set(ZA_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(ZA_RESGEN_OUT ${CMAKE_BINARY_DIR}/resgen)
set(ZA_SHELL_OUT ${CMAKE_BINARY_DIR}/shell)

# A cross build runs no program of its own: the tools, and what they made (front end, icons,
# bridge archive), come from a native build of the same sources, ZA_HOST_BUILD (`make windows`
# brings it up to date first). Nothing in them depends on the target platform.
if(CMAKE_CROSSCOMPILING)
  set(ZA_HOST_BUILD "" CACHE PATH "Native build tree that supplies the build-time tools and outputs")
  if(NOT ZA_HOST_BUILD)
    message(FATAL_ERROR "A cross build needs -DZA_HOST_BUILD=<native build tree>")
  endif()
  set(ZA_FRONTEND_OUT ${ZA_HOST_BUILD}/web)
  set(ZA_ICON_DIR ${ZA_HOST_BUILD}/icons)
  set(ZA_SHELL_OUT ${ZA_HOST_BUILD}/shell)
endif()

# The resource table, one line per entry: "name=path[@mtime]"; the time defaults to
# ZA_RESOURCE_EPOCH. Files made by a target elsewhere also need that target in
# ZA_BINDATA_TARGETS.
set(ZA_BINDATA_FILES
  "resources/icon.icns=${ZA_ICON_DIR}/icon.icns"
  "resources/icon.ico=${ZA_ICON_DIR}/icon.ico"
  "resources/icon.png=${ZA_ICON_DIR}/icon.png"
  "resources/icon.svg=${ZA_ICON_SVG}"
  "shell/bridge.zip=${ZA_SHELL_OUT}/bridge.zip@${ZA_BRIDGE_EPOCH}"
)
# Made by shell/CMakeLists.txt (the window runtime and its bridge). Windows has no runtime of
# ours to unpack: the window there is the system's browser.
if(NOT WIN32)
  list(APPEND ZA_BINDATA_FILES "shell/runtime.zip=${ZA_SHELL_OUT}/runtime.zip")
  set(ZA_BINDATA_TARGETS zephal_shell_archives)
endif()
# Folders whose every file goes into the table under a prefix: "prefix=dir[@mtime]".
set(ZA_BINDATA_DIRS "resources/web=${ZA_FRONTEND_OUT}")
# The embedded file tree: "prefix=dir".
set(ZA_ASSETS_DIR "resources/web=${ZA_FRONTEND_OUT}")

if(CMAKE_CROSSCOMPILING)
  add_executable(resgen IMPORTED)
  set_target_properties(resgen PROPERTIES IMPORTED_LOCATION ${ZA_HOST_BUILD}/tools/resgen)
  set(ZA_FRONTEND_STAMP ${ZA_HOST_BUILD}/web.stamp)
else()
  find_program(ZA_NODE node REQUIRED)
  find_program(ZA_NPM npm REQUIRED)
  find_program(ZA_RSVG_CONVERT rsvg-convert REQUIRED)

  # ---- build-time tools
  add_executable(icongen ${CMAKE_SOURCE_DIR}/tools/icongen/icongen.cpp)
  add_executable(resgen ${CMAKE_SOURCE_DIR}/tools/resgen/resgen.cpp ${CMAKE_SOURCE_DIR}/tools/resgen/gzip.cpp)
  target_link_libraries(resgen PRIVATE ZLIB::ZLIB)
  set_target_properties(icongen resgen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

  # ---- front end
  file(GLOB_RECURSE ZA_FRONTEND_SOURCES CONFIGURE_DEPENDS
    ${ZA_FRONTEND_DIR}/src/* ${ZA_FRONTEND_DIR}/public/* ${ZA_FRONTEND_DIR}/vite.config.*
    ${ZA_FRONTEND_DIR}/index.html ${ZA_FRONTEND_DIR}/package.json ${ZA_FRONTEND_DIR}/package-lock.json)
  set(ZA_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/web.stamp)
  add_custom_command(
    OUTPUT ${ZA_FRONTEND_STAMP}
    COMMAND ${CMAKE_COMMAND} -DNPM=${ZA_NPM} -DNODE=${ZA_NODE} -DFRONTEND=${ZA_FRONTEND_DIR}
            -DOUT=${ZA_FRONTEND_OUT} -DENV_FILE=${ZA_FRONTEND_ENV} -P ${CMAKE_SOURCE_DIR}/tools/resgen/frontend.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${ZA_FRONTEND_STAMP}
    DEPENDS ${ZA_FRONTEND_SOURCES} ${CMAKE_SOURCE_DIR}/tools/resgen/frontend.cmake ${ZA_FRONTEND_ENV}
    COMMENT "Building the front end into ${ZA_FRONTEND_OUT}"
    VERBATIM)
  add_custom_target(zephal_frontend DEPENDS ${ZA_FRONTEND_STAMP})

  # ---- icons: PNGs by rsvg-convert, the ICO and ICNS containers by icongen
  set(ZA_ICO_SIZES 16 24 32 48 64 128 256)
  set(ZA_ICNS_ENTRIES ic07=128 ic08=256 ic09=512 ic10=1024)
  set(ZA_ICON_COMMANDS)
  set(ZA_ICO_INPUTS)
  set(ZA_ICNS_INPUTS)
  foreach(size IN ITEMS 16 24 32 48 64 128 256 512 1024)
    list(APPEND ZA_ICON_COMMANDS COMMAND ${ZA_RSVG_CONVERT} -w ${size} -h ${size} -f png
         -o ${ZA_ICON_DIR}/png/icon-${size}.png ${ZA_ICON_SVG})
  endforeach()
  foreach(size IN LISTS ZA_ICO_SIZES)
    list(APPEND ZA_ICO_INPUTS ${ZA_ICON_DIR}/png/icon-${size}.png)
  endforeach()
  foreach(entry IN LISTS ZA_ICNS_ENTRIES)
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 type)
    list(GET parts 1 size)
    list(APPEND ZA_ICNS_INPUTS ${type}=${ZA_ICON_DIR}/png/icon-${size}.png)
  endforeach()
  add_custom_command(
    OUTPUT ${ZA_ICON_DIR}/icon.png ${ZA_ICON_DIR}/icon.ico ${ZA_ICON_DIR}/icon.icns
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZA_ICON_DIR}/png
    ${ZA_ICON_COMMANDS}
    COMMAND ${CMAKE_COMMAND} -E copy ${ZA_ICON_DIR}/png/icon-1024.png ${ZA_ICON_DIR}/icon.png
    COMMAND icongen ico ${ZA_ICON_DIR}/icon.ico ${ZA_ICO_INPUTS}
    COMMAND icongen icns ${ZA_ICON_DIR}/icon.icns ${ZA_ICNS_INPUTS}
    DEPENDS ${ZA_ICON_SVG} icongen
    COMMENT "Drawing the application icons"
    VERBATIM)
  add_custom_target(zephal_icons DEPENDS ${ZA_ICON_DIR}/icon.png ${ZA_ICON_DIR}/icon.ico ${ZA_ICON_DIR}/icon.icns)
endif()

# ---- the two stores
set(ZA_MANIFEST ${ZA_RESGEN_OUT}/resources.manifest)
set(ZA_MANIFEST_TEXT "epoch ${ZA_RESOURCE_EPOCH}\nassets ${ZA_ASSETS_DIR}\n")
if(WIN32)
  string(APPEND ZA_MANIFEST_TEXT "object coff\n")
endif()
set(ZA_BINDATA_INPUTS)
foreach(entry IN LISTS ZA_BINDATA_FILES)
  string(APPEND ZA_MANIFEST_TEXT "file ${entry}\n")
  string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
  string(REGEX REPLACE "@[0-9]+$" "" path "${path}")
  list(APPEND ZA_BINDATA_INPUTS ${path})
endforeach()
foreach(entry IN LISTS ZA_BINDATA_DIRS)
  string(APPEND ZA_MANIFEST_TEXT "dir ${entry}\n")
endforeach()
file(GENERATE OUTPUT ${ZA_MANIFEST} CONTENT "${ZA_MANIFEST_TEXT}")

add_custom_command(
  OUTPUT ${ZA_RESGEN_OUT}/resources_data.s ${ZA_RESGEN_OUT}/resources_table.cpp
  COMMAND resgen ${ZA_MANIFEST} ${ZA_RESGEN_OUT}
  DEPENDS resgen ${ZA_MANIFEST} ${ZA_FRONTEND_STAMP} ${ZA_BINDATA_INPUTS} ${ZA_BINDATA_TARGETS}
  COMMENT "Generating the embedded resources"
  VERBATIM)

za_subsystem(resources
  SOURCES ${ZA_RESGEN_OUT}/resources_table.cpp ${ZA_RESGEN_OUT}/resources_data.s
  DEPENDS log utils
  LIBS ZLIB::ZLIB)
if(ZA_BINDATA_TARGETS)
  add_dependencies(zephal_resources ${ZA_BINDATA_TARGETS})
endif()

# Where tests find the build's own outputs, to compare against what is embedded.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/resources_build.hpp CONTENT
"// Generated by CMake: paths of the resource build outputs, for tests.
#pragma once
#define ZA_RESGEN_EXE \"$<TARGET_FILE:resgen>\"
#define ZA_RESGEN_MANIFEST \"${ZA_MANIFEST}\"
#define ZA_RESGEN_OUT \"${ZA_RESGEN_OUT}\"
#define ZA_FRONTEND_OUT \"${ZA_FRONTEND_OUT}\"
#define ZA_ICON_DIR \"${ZA_ICON_DIR}\"
#define ZA_ICON_SVG \"${ZA_ICON_SVG}\"
#define ZA_RESOURCE_EPOCH_VALUE ${ZA_RESOURCE_EPOCH}
#define ZA_SHELL_DIR \"${CMAKE_BINARY_DIR}/shell\"
#define ZA_BRIDGE_EPOCH_VALUE ${ZA_BRIDGE_EPOCH}
")
