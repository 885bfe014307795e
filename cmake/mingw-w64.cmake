# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (the POSIX thread model,
# which std::thread and C++20 coroutines need). Used by `make windows`.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZA_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_COMPILER ${ZA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_FIND_ROOT_PATH /usr/${ZA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
