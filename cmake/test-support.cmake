# What the unit tests, the integration tests and the fuzz harnesses share: the blocking HTTP
# client, the process-log capture, the multicast group socket, and the in-process service.
# Compiled once, into one library.
#
# Test code is compiled without optimisation: most of a test file's compile time goes into
# optimising code that runs once, while the code under test keeps its own flags in the
# subsystem libraries.
set(ZA_TEST_COMPILE_OPTIONS -O0)

add_library(zephal_test_support STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/group_socket.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/http_client.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/log_capture.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/web_harness.cpp)
target_include_directories(zephal_test_support PUBLIC
  ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/unit)
target_link_libraries(zephal_test_support PUBLIC zephal_web zephal_log zephal_utils)
target_compile_options(zephal_test_support PRIVATE ${ZA_TEST_COMPILE_OPTIONS})
