# cmake -DOUT=archive.zip -DMTIME=epoch -DPATHS=a;b [-DPROGRAMS=a] -P zip.cmake, run in the
# folder that holds PATHS (copies staged for the archive): a ZIP of the files under PATHS, in
# sorted order, all with the given time and with modes of our choosing (0755 for PROGRAMS and
# folders, 0644 for the rest), so builds are reproducible and neither the checkout's modes nor
# the builder's umask end up on users' disks. Folders come implicitly from the entries' paths.
cmake_minimum_required(VERSION 3.25)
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
foreach(f IN LISTS files)
  if(f IN_LIST PROGRAMS OR IS_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${f})
    file(CHMOD ${f} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
execute_process(COMMAND touch -h -d @${MTIME} ${files} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUT})
file(ARCHIVE_CREATE OUTPUT ${OUT} PATHS ${files} FORMAT zip)
# The writer also records each file's access and change times; the change time cannot be set.
find_program(ZIP_NODE node REQUIRED)
execute_process(COMMAND ${ZIP_NODE} ${CMAKE_CURRENT_LIST_DIR}/../scripts/zip-times.mjs ${OUT}
  COMMAND_ERROR_IS_FATAL ANY)
