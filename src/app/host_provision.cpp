#include "app/host_provision.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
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
  json::json_pointer key;   // where status.json records it
  fs::path dir;
  fs::path tempArchive;
  bool stripTop;
};

// Where status.json records each package's version.
json::json_pointer bridgeKey() { return json::json_pointer("/bridge/version"); }
json::json_pointer runtimeKey(const std::string& platform) {
  return json::json_pointer("/runtime/" + platform + "/version");
}

std::string provisionOne(const Package& p, const Accessors& res, json& status) {
  if (status.contains(p.key) && status[p.key] == p.version) {
    logging::debugf("{} has already been provisioned to version {}, moving on...", p.label, p.version);
    return {};
  }
  logging::debugf("Provisioning {}...", p.label);
  logging::debugf("Removing directory {}", pathText(p.dir));
  std::error_code ec;
  fs::remove_all(p.dir, ec);
  if (ec) return "removing " + pathText(p.dir) + " failed: " + ec.message();
  if (fs::exists(p.tempArchive, ec)) {
    logging::debugf("{} already exists, skipping disembed...", pathText(p.tempArchive));
  } else {
    auto bytes = res.asset(p.resource);
    if (!bytes) return bytes.error();
    // Written under another name first: a file of the final name is always complete, so a
    // leftover one can be reused safely.
    fs::path part = p.tempArchive;
    part += ".part";
    if (auto err = provisioning::writeFile(part, *bytes, 0644); !err.empty()) return err;
    fs::rename(part, p.tempArchive, ec);
    if (ec) return "renaming " + pathText(part) + " failed: " + ec.message();
  }
  logging::debugf("Creating directory {}", pathText(p.dir));
  if (auto err = provisioning::makeDirectory(p.dir); !err.empty()) return err;
  if (auto err = unpackZip(p.tempArchive, p.dir, p.stripTop); !err.empty()) return err;
  logging::debugf("removing {}", pathText(p.tempArchive));
  fs::remove(p.tempArchive, ec);
  if (ec) return "removing " + pathText(p.tempArchive) + " failed: " + ec.message();
  status[p.key] = p.version;
  return {};
}

}  // namespace

bool provisioned(const HostPaths& paths, const Versions& versions) {
  std::error_code ec;
  if (!fs::is_regular_file(paths.runtimeExe, ec)) return false;
  std::string text;
  if (!readFile(paths.status, text)) return false;
  const json status = json::parse(text, nullptr, false);
  const auto recorded = [&status](const json::json_pointer& key, const std::string& version) {
    try {
      return status.contains(key) && status[key] == version;
    } catch (const json::exception&) {  // a status file of an unexpected shape
      return false;
    }
  };
  return status.is_object() && recorded(bridgeKey(), versions.bridge) &&
         recorded(runtimeKey(versions.platform), versions.runtime);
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

  const Package packages[] = {
      {"bridge", "shell/bridge.zip", versions.bridge, bridgeKey(), paths.windowBridgeDir,
       paths.vendor / ("zephal-bridge-" + versions.bridge + ".zip"), true},
      {"runtime " + versions.platform, "shell/runtime.zip", versions.runtime,
       runtimeKey(versions.platform), paths.runtimeDir,
       paths.vendor / ("zephal-window-" + versions.platform + "-" + versions.runtime + ".zip"), false},
  };
  std::string failure;
  for (const auto& p : packages) {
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
