#include "app/host_provision.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/host_provision_platform.hpp"
#include "log/log.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using app::provisioning::pathText;

namespace app {

Accessors Accessors::embedded() {
  return {[](std::string_view n) { return resources::Asset(n); },
          [](std::string_view n) { return resources::AssetDir(n); },
          [](const std::string& d, std::string_view n) { return resources::RestoreAssets(d, n); }};
}

namespace {

std::string walk(const Accessors& res, const std::string& name, std::map<std::string, std::string>& out) {
  if (auto children = res.assetDir(name)) {
    for (const auto& child : *children)
      if (std::string err = walk(res, name + "/" + child, out); !err.empty()) return err;
    return {};
  }
  auto content = res.asset(name);
  if (!content) return content.error();
  out[name] = provisioning::md5Base64(*content);
  return {};
}

// The host's texts carry the system's message as it stands, capital first letter included.
std::string systemError(const std::string& what, const fs::path& path, int err = errno) {
  return what + " " + pathText(path) + ": " + std::strerror(err);
}

bool readFile(const fs::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// True when the resources folder must be restored, saying why in the debug log. A checksums
// file that cannot be read or decoded answers false with `error` set.
bool needsRestore(const HostPaths& paths, const std::map<std::string, std::string>& computed, std::string& error) {
  std::error_code ec;
  if (!fs::exists(paths.resources, ec)) {
    logging::debugf("Resources folder doesn't exist, restoring resources...");
    return true;
  }
  if (!fs::exists(paths.checksums, ec)) {
    logging::debugf("Checksums file doesn't exist, restoring resources...");
    return true;
  }
  std::string text;
  if (!readFile(paths.checksums, text)) {
    error = systemError("reading", paths.checksums);
    return false;
  }
  const json stored = json::parse(text, nullptr, false);
  if (!stored.is_object()) {
    error = "json decoding from " + pathText(paths.checksums) + " failed: not a JSON object";
    return false;
  }
  if (stored.size() != computed.size()) {
    logging::debugf("{} paths in unmarshaled checksums != {} paths in computed checksums, restoring resources...",
                    stored.size(), computed.size());
    return true;
  }
  for (const auto& [name, sum] : computed) {
    auto it = stored.find(name);
    if (it == stored.end()) {
      logging::debugf("Path {} doesn't exist in unmarshaled checksums, restoring resources...", name);
      return true;
    }
    const std::string value = it->is_string() ? it->get<std::string>() : it->dump();
    if (value != sum) {
      logging::debugf("Unmarshaled checksum ({}) != computed checksum ({}) for path {}, restoring resources...",
                      value, sum, name);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string computeChecksums(const Accessors& res, std::map<std::string, std::string>& out) {
  return walk(res, "resources", out);
}

std::string restoreResources(const HostPaths& paths, const Accessors& res) {
  std::map<std::string, std::string> computed;
  if (std::string err = computeChecksums(res, computed); !err.empty()) return "computing checksums failed: " + err;
  std::string error;
  const bool restore = needsRestore(paths, computed, error);
  if (!error.empty()) return error;
  if (!restore) {
    logging::debugf("Skipping restoring resources...");
    return {};
  }
  logging::debugf("Removing {}", pathText(paths.resources));
  std::error_code ec;
  fs::remove_all(paths.resources, ec);
  if (ec) return "removing " + pathText(paths.resources) + " failed: " + ec.message();
  logging::debugf("Restoring resources in {}", pathText(paths.resources));
  if (auto err = res.restoreAssets(pathText(paths.data), "resources"); !err.empty())
    return "restoring resources in " + pathText(paths.resources) + " failed: " + err;
  json sums(computed);  // std::map: members in ascending order of their names
  return provisioning::writeFile(paths.checksums, sums.dump() + "\n", 0666);
}

namespace {

struct Package {
  std::string label;
  std::string resource;     // name in the resource table
  std::string version;
  json::json_pointer key;   // the package's object in status.json
  fs::path dir;
  fs::path tempArchive;
  bool stripTop;
};

// What status.json records per package, beside the version: the MD5 of the archive that was
// unpacked and of every file unpacked from it (Base64, as in checksums.json), so that a build
// whose archive changed under the same version unpacks again, and a damaged or half-unpacked
// folder is noticed before anything in it runs.
constexpr const char* VersionMember = "version";
constexpr const char* ArchiveMember = "archive";
constexpr const char* FilesMember = "files";

std::vector<Package> packagesFor(const HostPaths& paths, const Versions& versions) {
  return {
      {"bridge", "shell/bridge.zip", versions.bridge, json::json_pointer("/bridge"), paths.windowBridgeDir,
       paths.vendor / ("zephal-bridge-" + versions.bridge + ".zip"), true},
      {"runtime " + versions.platform, "shell/runtime.zip", versions.runtime,
       json::json_pointer("/runtime/" + versions.platform), paths.runtimeDir,
       paths.vendor / ("zephal-window-" + versions.platform + "-" + versions.runtime + ".zip"), false},
  };
}

// The MD5 of every regular file under `dir`, by its path relative to it with '/' separators.
std::string checksumsUnder(const fs::path& dir, json& out) {
  out = json::object();
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string content;
    if (!readFile(it->path(), content)) return systemError("reading", it->path());
    const std::u8string rel = it->path().lexically_relative(dir).generic_u8string();
    out[std::string(rel.begin(), rel.end())] = provisioning::md5Base64(content);
  }
  if (ec) return "listing " + pathText(dir) + " failed: " + ec.message();
  return {};
}

// Why the package must be unpacked, or nothing when what status.json records is this version
// of this archive and every file unpacked from it is still on disk unchanged. An empty reason:
// another version (the usual case, which needs no word of its own).
std::optional<std::string> staleness(const Package& p, const json& status, const std::string& archiveSum) {
  if (!status.contains(p.key)) return std::string();
  const json& recorded = status[p.key];
  if (!recorded.is_object() || recorded.value(VersionMember, json()) != p.version) return std::string();
  if (recorded.value(ArchiveMember, json()) != archiveSum)
    return fmt::format("{} {} was unpacked from another archive than this program's", p.label, p.version);
  const json files = recorded.value(FilesMember, json());
  if (!files.is_object() || files.empty()) return fmt::format("No unpacked files are recorded for {}", p.label);
  for (const auto& [name, sum] : files.items()) {
    const fs::path file = p.dir / fs::path(std::u8string(name.begin(), name.end()));
    std::string content;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || !readFile(file, content))
      return fmt::format("{} is missing", pathText(file));
    if (sum != provisioning::md5Base64(content))
      return fmt::format("{} is not the file that was unpacked", pathText(file));
  }
  return std::nullopt;
}

std::string provisionOne(const Package& p, const Accessors& res, json& status) {
  auto bytes = res.asset(p.resource);
  if (!bytes) return bytes.error();
  const std::string archiveSum = provisioning::md5Base64(*bytes);
  const auto stale = staleness(p, status, archiveSum);
  if (!stale) {
    logging::debugf("{} has already been provisioned to version {}, moving on...", p.label, p.version);
    return {};
  }
  if (!stale->empty()) logging::debugf("{}, provisioning it again...", *stale);
  logging::debugf("Provisioning {}...", p.label);
  logging::debugf("Removing directory {}", pathText(p.dir));
  std::error_code ec;
  fs::remove_all(p.dir, ec);
  if (ec) return "removing " + pathText(p.dir) + " failed: " + ec.message();
  // Unpacked beside the folder and moved into place whole: a start ended half-way leaves
  // no folder of the final name that looks complete, and the next start unpacks again.
  fs::path unpacking = p.dir;
  unpacking += ".unpacking";
  fs::remove_all(unpacking, ec);
  if (ec) return "removing " + pathText(unpacking) + " failed: " + ec.message();

  // A leftover archive is reused only when it is this very archive: the version in its name
  // does not tell builds apart.
  std::string leftover;
  if (fs::exists(p.tempArchive, ec) && readFile(p.tempArchive, leftover) &&
      provisioning::md5Base64(leftover) == archiveSum) {
    logging::debugf("{} already exists, skipping disembed...", pathText(p.tempArchive));
  } else {
    fs::remove(p.tempArchive, ec);
    // Written under another name first: a file of the final name is always complete.
    fs::path part = p.tempArchive;
    part += ".part";
    if (auto err = provisioning::writeFile(part, *bytes, 0644); !err.empty()) return err;
    fs::rename(part, p.tempArchive, ec);
    if (ec) return "renaming " + pathText(part) + " failed: " + ec.message();
  }
  leftover.clear();
  logging::debugf("Creating directory {}", pathText(p.dir));
  if (auto err = provisioning::makeDirectory(unpacking); !err.empty()) return err;
  if (auto err = unpackZip(p.tempArchive, unpacking, p.stripTop); !err.empty()) return err;
  json files;
  if (auto err = checksumsUnder(unpacking, files); !err.empty()) return err;
  fs::rename(unpacking, p.dir, ec);
  if (ec) return "renaming " + pathText(unpacking) + " failed: " + ec.message();
  logging::debugf("removing {}", pathText(p.tempArchive));
  fs::remove(p.tempArchive, ec);
  if (ec) return "removing " + pathText(p.tempArchive) + " failed: " + ec.message();
  // Members of the package's record this program does not know stay as they are.
  json& recorded = status[p.key];
  if (!recorded.is_object()) recorded = json::object();
  recorded[VersionMember] = p.version;
  recorded[ArchiveMember] = archiveSum;
  recorded[FilesMember] = std::move(files);
  return {};
}

}  // namespace

bool provisioned(const HostPaths& paths, const Versions& versions, const Accessors& res) {
  std::error_code ec;
  if (!fs::is_regular_file(paths.runtimeExe, ec)) return false;
  std::string text;
  if (!readFile(paths.status, text)) return false;
  const json status = json::parse(text, nullptr, false);
  if (!status.is_object()) return false;
  for (const auto& p : packagesFor(paths, versions)) {
    if (p.dir.empty()) continue;
    auto bytes = res.asset(p.resource);
    if (!bytes) return false;
    try {
      if (staleness(p, status, provisioning::md5Base64(*bytes))) return false;
    } catch (const json::exception&) {  // a status file of an unexpected shape
      return false;
    }
  }
  return true;
}

std::string provision(const HostPaths& paths, const Accessors& res, const Versions& versions) {
  std::error_code ec;
  fs::create_directories(paths.vendor, ec);
  if (ec) return "creating " + pathText(paths.vendor) + " failed: " + ec.message();

  json status = json::object();
  if (std::string text; fs::exists(paths.status, ec)) {
    if (!readFile(paths.status, text)) return systemError("reading", paths.status);
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_object()) {
      status = std::move(parsed);
    } else {
      logging::errorf("json decoding from {} failed: {}", pathText(paths.status),
                      parsed.is_discarded() ? "not valid JSON" : "not a JSON object");
      fs::remove(paths.status, ec);
    }
  }

  std::string failure;
  for (const auto& p : packagesFor(paths, versions)) {
    if (p.dir.empty()) continue;  // no runtime folder: the window is the system's (Windows)
    try {
      failure = provisionOne(p, res, status);
    } catch (const json::exception& e) {  // a status file of an unexpected shape
      failure = "reading " + pathText(paths.status) + " failed: " + e.what();
    }
    if (!failure.empty()) {
      failure = "provisioning " + p.label + " failed: " + failure;
      break;
    }
  }
  // Written back even after a failure: what did get unpacked stays recorded.
  auto err = provisioning::writeFile(paths.status, status.dump() + "\n", 0644);
  if (!failure.empty()) return failure;
  return err.empty() ? std::string() : "writing the provisioning status failed: " + err;
}

}  // namespace app
