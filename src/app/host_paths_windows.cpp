#include "app/host_paths.hpp"

#include <windows.h>

#include "utils/winapi.hpp"

namespace fs = std::filesystem;

namespace app {

// Through the W calls: the C library's getenv answers in the ANSI code page, which cannot
// hold every user name a profile folder carries.
EnvLookup processEnv() {
  return [](const char* name) -> std::optional<std::string> {
    const std::wstring key = utils::widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      const DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (n < value.size()) {
        value.resize(n);
        return utils::narrow(value);
      }
      value.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
  };
}

fs::path executableDir(std::string& error) {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) {
      error = "finding the executable's directory failed: " + utils::windowsErrorText(GetLastError());
      return {};
    }
    if (n < exe.size()) {
      exe.resize(n);
      return fs::path(exe).parent_path();
    }
    exe.resize(exe.size() * 2);  // cut short: the path is longer than the buffer
  }
}

// Folder names are joined in UTF-16: a std::string would be read in the C library's code
// page, and the application's name is Chinese.
fs::path dataDirectory(const std::string& appName, const EnvLookup& env, std::string& error) {
  if (auto appdata = env("APPDATA"); appdata && !appdata->empty())
    return fs::path(utils::widen(*appdata)) / utils::widen(appName);
  return executableDir(error);
}

}  // namespace app
