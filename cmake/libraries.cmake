# The back end as one static library per subsystem of src/, each linked only to the ones
# below it:
#
#   app        entry point's parts, window host, build settings     (zephal_app)
#   web        HTTP service and its API handlers                     (zephal_web)
#   bridge     WinCE configuration bridge: protocol, exchange, DNS   (zephal_bridge)
#   discovery  multicast passes and the registry                     (zephal_discovery)
#   resources  embedded file tree and resource table                 (zephal_resources)
#   log        process logger                                        (zephal_log)
#   utils      JSON, text encodings, small system helpers            (zephal_utils)
#
# Every folder's sources are globbed, so a new file joins its subsystem by being put there.
# For each library a link-only program zephal_<name>_layering takes the whole archive plus
# the libraries it names: a call into a subsystem it does not name (one above it, or a
# sibling) fails that link, so the build stops on a wrong include.

set(ZA_LIBRARIES)
set(ZA_LAYERING_MAIN ${CMAKE_SOURCE_DIR}/cmake/layering_main.cpp)

# za_subsystem(<name> [SOURCES extra...] [DEPENDS subsystem...] [LIBS external...])
function(za_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/app/main\\.cpp$")
  # Platform parts: *_windows.cpp only on Windows, *_posix.cpp everywhere else.
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(target zephal_${name})
  add_library(${target} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  list(TRANSFORM ARG_DEPENDS PREPEND zephal_)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS})

  # The layering is checked by the native build; a cross build would only link it again.
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(${target}_layering ${ZA_LAYERING_MAIN})
    target_link_libraries(${target}_layering PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
    set_target_properties(${target}_layering PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layering)
  endif()

  set(ZA_LIBRARIES ${ZA_LIBRARIES} ${target} PARENT_SCOPE)
endfunction()
