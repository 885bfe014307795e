// Where the window host keeps things: the data directory and what lies in it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace app {

struct HostPaths {
  std::filesystem::path base;        // folder of the running executable
  std::filesystem::path data;        // data directory
  std::filesystem::path resources;   // data/resources: restored icons and front end
  std::filesystem::path checksums;   // data/resources/checksums.json
  std::filesystem::path vendor;      // data/vendor: the unpacked runtime and window bridge
  std::filesystem::path status;      // data/vendor/status.json
  std::filesystem::path windowBridgeDir;  // data/vendor/zephal-bridge: the window bridge, the
                                          // script the runtime puts into every page
  std::filesystem::path entryScript; // its main.js, handed to the runtime
  std::filesystem::path runtimeDir;  // data/vendor/zephal-window-<platform>-<arch>; empty on
                                     // Windows, whose window is Edge and has no runtime
  std::filesystem::path runtimeExe;  // the runtime executable in it; empty on Windows
  std::filesystem::path siteData;    // data/webkit: the page's local storage and caches
                                     // (data\webview on Windows: Edge's profile folder)
};

// Reads an environment variable (UTF-8 on every system); nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup processEnv();

// The folder of the running executable; empty with `error` set when it cannot be found.
std::filesystem::path executableDir(std::string& error);

// The data directory: $APPDATA/<appName> when APPDATA is set and not empty, otherwise
// $XDG_DATA_HOME/<appName> (default ~/.local/share/<appName>): the executable's own folder
// is not writable once the program is installed. On Windows, without APPDATA, the
// executable's own folder. Empty with `error` set when no folder is known.
std::filesystem::path dataDirectory(const std::string& appName, const EnvLookup& env, std::string& error);

// All paths, derived once. False with `error` set when a folder cannot be determined.
bool derivePaths(const std::string& appName, const EnvLookup& env, HostPaths& out, std::string& error);

}  // namespace app
