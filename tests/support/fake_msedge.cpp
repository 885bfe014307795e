// A stand-in for msedge.exe in the Windows tests of the window host (a tiny Windows program,
// built with MinGW). It appends its whole command line, as UTF-8, as one line to the file named
// by FAKE_MSEDGE_ARGS (default: its own path + ".args"), then stays until the file named by
// FAKE_MSEDGE_CLOSE (default: its own path + ".close") exists, as if its window were closed,
// or until it is ended. It then exits with FAKE_MSEDGE_EXIT (default 0).
// Build: x86_64-w64-mingw32-g++-posix -municode -static -s -o fake_msedge.exe fake_msedge.cpp
// (a Windows program only: the native build, which globs this folder, compiles it to nothing).
#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring env(const wchar_t* name, const std::wstring& fallback) {
  wchar_t value[32768];
  const DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? std::wstring(value, n) : fallback;
}

std::string utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

int wmain() {
  wchar_t self[32768];
  const DWORD len = GetModuleFileNameW(nullptr, self, 32768);
  const std::wstring me(self, len);
  const std::wstring argsFile = env(L"FAKE_MSEDGE_ARGS", me + L".args");
  const std::wstring closeFile = env(L"FAKE_MSEDGE_CLOSE", me + L".close");
  const int exitCode = _wtoi(env(L"FAKE_MSEDGE_EXIT", L"0").c_str());

  const std::string line = utf8(GetCommandLineW()) + "\n";
  const HANDLE out = CreateFileW(argsFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 2;
  DWORD wrote = 0;
  WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  CloseHandle(out);

  while (GetFileAttributesW(closeFile.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
  return exitCode;
}

#endif  // _WIN32
