/* The executable's load configuration, for one field: DependentLoadFlags. With
   LOAD_LIBRARY_SEARCH_SYSTEM32 there, Windows (10 1607 and later) looks for the DLLs the
   program imports in System32 alone, not first in the program's own folder, where a DLL of
   the same name put beside a downloaded copy would be loaded into it (bcrypt, crypt32,
   iphlpapi and mswsock are not among the KnownDLLs the system always takes from System32).
   MSVC writes the field for /DEPENDENTLOADFLAG; the GNU ld of this toolchain (2.40) has no
   such option and leaves the headers' load configuration entry empty, so
   packaging/windows/load-config-entry points it here after the link
   (cmake/windows-app.cmake). Linked into zephal-assistant.exe alone. */
#include <windows.h>

const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64),
    .Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32, /* DependentLoadFlags */
};
