# The tests of the Windows build, run under wine by tests/support/wine-run: inside a private
# network namespace, with a prefix of their own copied from the template made here once, and
# wine's server started and ended inside that namespace. Test programs are never run at build
# time (no test discovery, no cross-compiling emulator): one CTest test per executable, and
# `windows_tests` builds them all.
option(ZA_BUILD_TESTS "Build the tests" ON)
if(NOT ZA_BUILD_TESTS)
  return()
endif()
enable_testing()

set(ZA_WINE_RUN ${CMAKE_SOURCE_DIR}/tests/support/wine-run)
set(ZA_TEST_COMPILE_OPTIONS -O0)

# GoogleTest and GoogleMock from Debian's sources (googletest package), built by the cross
# compiler.
set(ZA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources built for Windows")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  target_compile_options(${t} PRIVATE -O1 -w)
endforeach()

# The template prefix: wineboot takes about 15 s, a copy of its result well under one.
set(ZA_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-prefix)
add_custom_command(OUTPUT ${ZA_WINE_TEMPLATE}/system.reg
  COMMAND ${ZA_WINE_RUN} --make-template ${ZA_WINE_TEMPLATE}
  DEPENDS ${ZA_WINE_RUN}
  COMMENT "Making the wine prefix for the tests"
  VERBATIM)
add_custom_target(wine_prefix DEPENDS ${ZA_WINE_TEMPLATE}/system.reg)
add_custom_target(windows_tests)
add_dependencies(windows_tests wine_prefix)

# The programs we ship import only DLLs every Windows 10 and 11 has (the list in
# packaging/windows/system-dlls.txt): the executable and the setup program, whose uninstaller
# NSIS writes from the same stub, so with the same imports. (wine-run refuses any other
# program that does not, and the installer test checks the uninstaller it installs.)
add_test(NAME windows.imports
  COMMAND ${CMAKE_SOURCE_DIR}/packaging/windows/check-imports $<TARGET_FILE:zephal-assistant> ${ZA_WINDOWS_SETUP})
set_tests_properties(windows.imports PROPERTIES LABELS windows)
add_dependencies(windows_tests zephal_windows_installer)

# za_wine_test(<test name> <target> [args...]): runs the target's executable under wine-run.
function(za_wine_test name target)
  add_test(NAME ${name} COMMAND ${ZA_WINE_RUN} --timeout 300 $<TARGET_FILE:${target}> ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "ZA_WINE_TEMPLATE=${ZA_WINE_TEMPLATE}"
    LABELS wine TIMEOUT 600)
endfunction()

# za_windows_test_exe(<target> sources... [LIBS libraries...]): a GoogleTest program.
function(za_windows_test_exe target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit
    ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${ZA_TEST_COMPILE_OPTIONS})
  add_dependencies(windows_tests ${target})
endfunction()

# What the runner gives a program: only the namespace's loopback, a prefix of its own.
za_windows_test_exe(wine_runner_tests ${CMAKE_SOURCE_DIR}/tests/integration/runner_wine_test.cpp
  LIBS iphlpapi ws2_32)
za_wine_test(wine.runner wine_runner_tests)

# The unit tests of tests/unit whose subsystems build for Windows, with the code under test
# built as for the executable. Not here: codepage_test.cpp (checks the generated tables
# against ICU, which only the native build has; the native build runs it); bridge_test.cpp
# and web_limits_test.cpp (their peers are written on POSIX sockets and poll; the bridge runs
# under wine against the simulator in the integration tests); the resources, lock, export,
# probe, static and file-body tests (POSIX paths, modes, fork and descriptors throughout;
# the Windows parts have tests of their own below and in the app tests).
set(ZA_WINDOWS_UNIT_SOURCES
  discovery_info_test.cpp
  discovery_list_test.cpp
  discovery_registry_test.cpp
  discovery_status_test.cpp
  encoding_test.cpp
  json_parse_test.cpp
  json_writer_test.cpp
  log_test.cpp
  utils_helpers_test.cpp
  web_server_test.cpp
  web_units_test.cpp
  web_harness.cpp)
list(TRANSFORM ZA_WINDOWS_UNIT_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tests/unit/)
# The tests of the Windows parts themselves (*_windows_test.cpp) join by being there; those of
# the window host are the window tests below.
file(GLOB ZA_WINDOWS_ONLY_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_windows_test.cpp)
set(ZA_WINDOWS_APP_TESTS raise_windows_test.cpp window_edge_windows_test.cpp)
foreach(t ${ZA_WINDOWS_APP_TESTS})
  list(FILTER ZA_WINDOWS_ONLY_TESTS EXCLUDE REGEX "/${t}$")
endforeach()
za_windows_test_exe(unit_tests ${ZA_WINDOWS_UNIT_SOURCES} ${ZA_WINDOWS_ONLY_TESTS}
  ${CMAKE_SOURCE_DIR}/tests/support/log_capture.cpp ${CMAKE_SOURCE_DIR}/tests/support/http_client.cpp
  LIBS zephal_web zephal_resources zephal_discovery zephal_bridge zephal_log zephal_utils)
# One program runs every test here, in one process (the native build runs each in its own):
# the test that needs the process-wide registry empty runs in a process of its own.
set(ZA_FRESH_PROCESS_TESTS DiscoveryList.ClientsNewestFirstInTheEnvelope)
za_wine_test(wine.unit unit_tests --gtest_filter=-${ZA_FRESH_PROCESS_TESTS})
za_wine_test(wine.unit.fresh_process unit_tests --gtest_filter=${ZA_FRESH_PROCESS_TESTS})

# The stand-in for Edge that the window tests register under App Paths (tests/support/fake_msedge.cpp),
# beside the test programs, where they look for it.
add_executable(fake_msedge ${CMAKE_SOURCE_DIR}/tests/support/fake_msedge.cpp)
target_link_options(fake_msedge PRIVATE -municode -s)
add_dependencies(windows_tests fake_msedge)
# Another program taking the raise pipe's name first (tests/support/pipe_holder.cpp).
add_executable(pipe_holder ${CMAKE_SOURCE_DIR}/tests/support/pipe_holder.cpp)
target_link_options(pipe_holder PRIVATE -municode -s)
add_dependencies(windows_tests pipe_holder)
# The terminal the executable is started from under wine (tests/support/console_host.cpp).
add_executable(console_host ${CMAKE_SOURCE_DIR}/tests/support/console_host.cpp)
target_link_options(console_host PRIVATE -municode -s)
add_dependencies(windows_tests console_host)

# The program's own start: the instance lock, the data directory, the environment, the
# switches; the executable a GUI program that logs into its data folder without a console.
za_windows_test_exe(app_start_tests ${CMAKE_SOURCE_DIR}/tests/integration/app_start_wine_test.cpp
  LIBS zephal_app)
za_wine_test(wine.app_start app_start_tests)
# ... and the executable started as from the Start menu.
set_property(TEST wine.app_start APPEND PROPERTY ENVIRONMENT "ZA_ASSISTANT_EXE=$<TARGET_FILE:zephal-assistant>")

# The window host: Edge found and started in app mode with fake_msedge.exe registered under App
# Paths in the run's own prefix, the raise pipe, the provisioning's ZIP reader.
list(TRANSFORM ZA_WINDOWS_APP_TESTS PREPEND ${CMAKE_SOURCE_DIR}/tests/unit/)
za_windows_test_exe(window_tests ${ZA_WINDOWS_APP_TESTS} ${CMAKE_SOURCE_DIR}/tests/unit/provision_zip_test.cpp
  LIBS zephal_app)
add_dependencies(window_tests fake_msedge pipe_holder)
za_wine_test(wine.window window_tests)

# The executable itself under wine, against the native zephal-sim and test peers: the native
# integration tests (in ZA_HOST_BUILD) start it through wine-run (ZA_TEST_LAUNCHER) in place of
# the Linux build (ZA_TEST_ASSISTANT), from a terminal (ZA_WINE_TERMINAL: a GUI program hears
# Ctrl+C only through its console). All the programs of one CTest test share one wine
# session: one prefix, so copies meet at the lock in %TEMP%, and wine's services started once.
set(ZA_HOST_INTEGRATION ${ZA_HOST_BUILD}/tests/integration_tests)
function(za_wine_integration name filter)
  add_test(NAME ${name} COMMAND ${ZA_WINE_RUN} --session ${ZA_HOST_INTEGRATION} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "ZA_WINE_TEMPLATE=${ZA_WINE_TEMPLATE};ZA_TEST_LAUNCHER=${ZA_WINE_RUN};ZA_TEST_ASSISTANT=$<TARGET_FILE:zephal-assistant>;ZA_WINE_TERMINAL=$<TARGET_FILE:console_host>"
    LABELS wine TIMEOUT 600)
endfunction()
# Ctrl+C, the lock, -h, the HTTP rules and our announcements (tests/integration/wine_process_test.cpp).
za_wine_integration(wine.integration.process "WindowsAssistant.*")
# The sim's and other clients' announcements listed.
za_wine_integration(wine.integration.discovery "Discovery.*")
# The bridge against the sim, GBK replies included.
za_wine_integration(wine.integration.bridge "BridgeWithSim.*")
add_dependencies(windows_tests zephal-assistant)
