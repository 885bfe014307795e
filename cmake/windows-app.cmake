# The Windows executable: zephal-assistant.exe, statically linked and stripped, carrying its
# icon, its application manifest (UTF-8 as the process code page, so the narrow strings the
# program passes around hold any file name) and its version information.
string(REGEX REPLACE "^v" "" ZA_VERSION_PLAIN "${ZA_VERSION}")
string(REGEX MATCHALL "[0-9]+" ZA_VERSION_PARTS "${ZA_VERSION_PLAIN}")
list(APPEND ZA_VERSION_PARTS 0 0 0 0)
list(SUBLIST ZA_VERSION_PARTS 0 4 ZA_VERSION_PARTS)
string(REPLACE ";" "," ZA_VERSION_COMMAS "${ZA_VERSION_PARTS}")
set(ZA_WINDOWS_ICON ${ZA_ICON_DIR}/icon.ico)
set(ZA_WINDOWS_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/zephal-assistant.manifest)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/zephal-assistant.rc.in
  ${CMAKE_BINARY_DIR}/generated/zephal-assistant.rc @ONLY)
enable_language(RC)
target_sources(zephal-assistant PRIVATE ${CMAKE_BINARY_DIR}/generated/zephal-assistant.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/zephal-assistant.rc PROPERTIES
  OBJECT_DEPENDS "${ZA_WINDOWS_ICON};${ZA_WINDOWS_MANIFEST}")
target_link_options(zephal-assistant PRIVATE -s)
# A GUI program: started from the Start menu it opens no console window (a console's close
# button would end it); from a terminal it writes into the terminal (app/process_windows.cpp).
set_target_properties(zephal-assistant PROPERTIES WIN32_EXECUTABLE ON)
# The imports searched for in System32 alone: the load configuration's DependentLoadFlags,
# its headers' entry set after the link from the link map (packaging/windows/load-config-entry).
target_sources(zephal-assistant PRIVATE ${CMAKE_SOURCE_DIR}/src/app/load_config_windows.c)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/app/load_config_windows.c PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_link_options(zephal-assistant PRIVATE -Wl,-Map=${CMAKE_BINARY_DIR}/zephal-assistant.map)
add_custom_command(TARGET zephal-assistant POST_BUILD
  COMMAND ${CMAKE_SOURCE_DIR}/packaging/windows/load-config-entry $<TARGET_FILE:zephal-assistant>
          ${CMAKE_BINARY_DIR}/zephal-assistant.map
  VERBATIM)

# The installer and the zip beside it (`make windows-installer`).
include(${CMAKE_CURRENT_LIST_DIR}/windows-installer.cmake)
