// Stand-ins for the window runtime in a data folder: the program starts one as its own only
// when vendor/status.json records it as the file that was unpacked.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/host_provision_platform.hpp"
#include "build_settings.hpp"
#include "files.hpp"

namespace testsupport {

inline std::string runtimePlatform() { return std::string(build_settings::Platform) + "-" + build_settings::Arch; }

// The runtime executable's place in the data folder `data`.
inline std::filesystem::path runtimeExe(const std::filesystem::path& data) {
  return data / "vendor" / ("zephal-window-" + runtimePlatform()) / "zephal-window";
}

// Records what now lies at the runtime executable's place as the file unpacked there.
inline void recordRuntimeAsUnpacked(const std::filesystem::path& data) {
  const auto statusPath = data / "vendor/status.json";
  auto status = nlohmann::json::parse(readFile(statusPath));
  status["runtime"][runtimePlatform()]["files"]["zephal-window"] = app::provisioning::md5Base64(readFile(runtimeExe(data)));
  std::ofstream(statusPath, std::ios::binary | std::ios::trunc) << status.dump() << "\n";
}

}  // namespace testsupport
