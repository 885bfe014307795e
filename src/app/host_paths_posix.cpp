#include "app/host_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace app {

EnvLookup processEnv() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

fs::path executableDir(std::string& error) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error = "finding the executable's directory failed: " + ec.message();
    return {};
  }
  return exe.parent_path();
}

fs::path dataDirectory(const std::string& appName, const EnvLookup& env, std::string& error) {
  auto set = [&env](const char* name) {
    auto v = env(name);
    return v && !v->empty() ? *v : std::string();
  };
  if (auto appdata = set("APPDATA"); !appdata.empty()) return fs::path(appdata) / appName;
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  if (auto xdg = set("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') return fs::path(xdg) / appName;
  std::string home = set("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) {
    error = "no data directory: APPDATA, XDG_DATA_HOME and HOME are unset";
    return {};
  }
  return fs::path(home) / ".local" / "share" / appName;
}

}  // namespace app
