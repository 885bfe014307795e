# cmake -DOUT=archive.zip -DMTIME=epoch -DPATHS=a;b -P zip.cmake, run in the folder that
# holds PATHS: a ZIP of the files under PATHS, in sorted order and all with the given time,
# so builds are reproducible. Folders come implicitly from the entries' paths.
set(files)
foreach(p IN LISTS PATHS)
  if(IS_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${p})
    file(GLOB_RECURSE inner RELATIVE ${CMAKE_CURRENT_BINARY_DIR} ${p}/*)
    list(APPEND files ${inner})
  else()
    list(APPEND files ${p})
  endif()
endforeach()
list(SORT files)
execute_process(COMMAND touch -h -d @${MTIME} ${files} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUT})
file(ARCHIVE_CREATE OUTPUT ${OUT} PATHS ${files} FORMAT zip)
# The writer also records each file's access and change times; the change time cannot be set.
find_program(ZIP_NODE node REQUIRED)
execute_process(COMMAND ${ZIP_NODE} ${CMAKE_CURRENT_LIST_DIR}/../scripts/zip-times.mjs ${OUT}
  COMMAND_ERROR_IS_FATAL ANY)
