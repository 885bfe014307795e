# cmake -DSHLIBDEPS=dpkg-shlibdeps -DWORK=<dir> -DOUT=<file> -DBINARIES=a;b -P package-depends.cmake
# Writes the Depends line of the package: dpkg-shlibdeps over all BINARIES at once, so a library
# both need is named once, at the higher of the two versions.
file(REMOVE_RECURSE "${WORK}")
# dpkg-shlibdeps reads the package list of a source tree; it needs only a bare one.
file(WRITE "${WORK}/debian/control" "Source: zephal-assistant\n\nPackage: zephal-assistant\nArchitecture: any\n")
execute_process(COMMAND "${SHLIBDEPS}" -O ${BINARIES}
  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${BINARIES}:\n${err}")
endif()
if(NOT out MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps named no dependency: ${out}")
endif()
file(WRITE "${OUT}" "${CMAKE_MATCH_1}")
