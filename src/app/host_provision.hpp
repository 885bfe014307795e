// What the window host puts on disk before the runtime starts: the resources folder,
// restored when its recorded checksums no longer match the program's, and the runtime and
// its window bridge, unpacked once per version and archive and checked before each start.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_paths.hpp"
#include "resources/bindata.hpp"
#include "utils/result.hpp"

namespace app {

// The resource accessors the host is given.
struct Accessors {
  std::function<utils::Result<std::string>(std::string_view)> asset;
  std::function<utils::Result<std::vector<std::string>>(std::string_view)> assetDir;
  std::function<std::string(const std::string&, std::string_view)> restoreAssets;
  static Accessors embedded();
};

struct Versions {
  std::string bridge;
  std::string runtime;
  std::string platform;  // "linux-amd64"
};

// MD5 of every resource under "resources", in standard Base64, by resource name. Answers the
// error text, empty on success.
std::string computeChecksums(const Accessors& res, std::map<std::string, std::string>& out);

// Restores paths.resources from the program when the checksum file says it is not current.
// Answers the error text, empty on success.
std::string restoreResources(const HostPaths& paths, const Accessors& res);

// Unpacks the window bridge (the content of its archive's top folder) and the runtime into
// paths.vendor unless vendor/status.json records the same version unpacked from the same
// archive and every file it records is on disk unchanged; writes the status back.
std::string provision(const HostPaths& paths, const Accessors& res, const Versions& versions);

// True when provision() would unpack nothing and the runtime executable is in place. Reads
// only; logs nothing.
bool provisioned(const HostPaths& paths, const Versions& versions, const Accessors& res = Accessors::embedded());

// Unpacks a ZIP file into `target` (which must exist); with `stripTop` only the content of
// the archive's one top folder. Entries that would land outside `target` are refused.
std::string unpackZip(const std::filesystem::path& archive, const std::filesystem::path& target, bool stripTop);

}  // namespace app
