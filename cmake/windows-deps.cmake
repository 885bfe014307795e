# Dependencies of the Windows cross build. Boost, nlohmann/json and {fmt} are header-only here
# and come from the build machine's own packages; only their folders are put on the include
# path (all of /usr/include would bring in the build machine's C library headers). zlib is
# MinGW's, linked in statically: Windows has no zlib1.dll. Text tables, digests and archives use the code in the subsystems' *_windows.cpp
# files instead of ICU, OpenSSL, libarchive and c-ares.
set(ZA_HOST_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${ZA_HOST_INCLUDE})
foreach(dir boost nlohmann fmt)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${ZA_HOST_INCLUDE}/${dir} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${ZA_HOST_INCLUDE})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${ZA_HOST_INCLUDE})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${ZA_HOST_INCLUDE})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

find_package(Threads REQUIRED)
# libz.a, not the import library of zlib1.dll (which a tree configured before may still name).
set(ZLIB_USE_STATIC_LIBS ON)
foreach(v ZLIB_LIBRARY ZLIB_LIBRARY_RELEASE ZLIB_LIBRARY_DEBUG)
  if(${v} MATCHES "\\.dll\\.a$")
    unset(${v} CACHE)
  endif()
endforeach()
find_package(ZLIB REQUIRED)

# Windows 10 and later; the narrow API calls are spelled out (…A/…W) where they matter.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# System error messages (error_code::message()) in UTF-8 like every other text we log.
add_compile_definitions(BOOST_SYSTEM_USE_UTF8)
# Translation units with Asio and Beast exceed the 32k sections of a plain COFF object.
add_compile_options(-Wa,-mbig-obj)
# One self-contained executable: the C and C++ runtimes and winpthreads linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
set(ZA_WINDOWS_SYSTEM_LIBS ws2_32 mswsock iphlpapi bcrypt crypt32 shell32 ole32)
