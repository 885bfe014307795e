# The GBK and Big5 tables and printable ranges for a build without ICU (Windows), written by
# the tool cptables from the build machine's ICU into cptables/codepage_tables.cpp and
# compiled into zephal_utils on every platform (Linux decodes with ICU itself; its tests
# compare the generated tables with it). A cross build runs the native build's tool.

set(ZA_CPTABLES_OUT ${CMAKE_BINARY_DIR}/cptables/codepage_tables.cpp)

if(CMAKE_CROSSCOMPILING)
  add_executable(cptables IMPORTED)
  set_target_properties(cptables PROPERTIES IMPORTED_LOCATION ${ZA_HOST_BUILD}/tools/cptables)
else()
  add_executable(cptables ${CMAKE_SOURCE_DIR}/tools/cptables/cptables.cpp
    ${CMAKE_SOURCE_DIR}/src/utils/unicode_icu_posix.cpp)
  target_include_directories(cptables PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(cptables PRIVATE ICU::uc)
  set_target_properties(cptables PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()

add_custom_command(
  OUTPUT ${ZA_CPTABLES_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/cptables
  COMMAND cptables ${ZA_CPTABLES_OUT}
  DEPENDS cptables
  COMMENT "Generating the code-page tables"
  VERBATIM)
target_sources(zephal_utils PRIVATE ${ZA_CPTABLES_OUT})
