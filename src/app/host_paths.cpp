#include "app/host_paths.hpp"

#include "build_settings.hpp"

namespace fs = std::filesystem;

namespace app {

bool derivePaths(const std::string& appName, const EnvLookup& env, HostPaths& out, std::string& error) {
  out.base = executableDir(error);
  if (out.base.empty()) return false;
  out.data = dataDirectory(appName, env, error);
  if (out.data.empty()) return false;
  out.resources = out.data / "resources";
  out.checksums = out.resources / "checksums.json";
  out.vendor = out.data / "vendor";
  out.status = out.vendor / "status.json";
  out.windowBridgeDir = out.vendor / "zephal-bridge";
  out.entryScript = out.windowBridgeDir / "main.js";
#ifdef _WIN32
  // The window is the system's Edge: there is no runtime to unpack, and Edge keeps the
  // page's storage in a profile folder of its own.
  out.siteData = out.data / "webview";
#else
  out.runtimeDir = out.vendor / (std::string("zephal-window-") + build_settings::Platform + "-" + build_settings::Arch);
  out.runtimeExe = out.runtimeDir / "zephal-window";
  out.siteData = out.data / "webkit";
#endif
  return true;
}

}  // namespace app
