# Builds the front end into the build tree: cmake -DNPM=... -DNODE=... -DFRONTEND=<src> -DOUT=<dir> -P
# Installs the locked packages first when node_modules is missing or older than the lock.
if(NOT EXISTS "${FRONTEND}/node_modules/.package-lock.json"
   OR "${FRONTEND}/package-lock.json" IS_NEWER_THAN "${FRONTEND}/node_modules/.package-lock.json")
  message(STATUS "front end: npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND}")
  endif()
endif()
# The page's build settings, as VITE_* variables.
if(ENV_FILE AND EXISTS "${ENV_FILE}")
  file(STRINGS "${ENV_FILE}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
      set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()
execute_process(
  COMMAND "${NODE}" node_modules/vite/bin/vite.js build --outDir "${OUT}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${FRONTEND}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vite build failed")
endif()
