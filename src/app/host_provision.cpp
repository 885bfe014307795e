#include "app/host_provision.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <system_error>

#include "log/log.hpp"
#include "utils/fileio.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace app {

Accessors Accessors::embedded() {
  return {[](std::string_view n) { return resources::Asset(n); },
          [](std::string_view n) { return resources::AssetDir(n); },
          [](const std::string& d, std::string_view n) { return resources::RestoreAssets(d, n); }};
}

namespace {

std::string md5Base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

std::string walk(const Accessors& res, const std::string& name, std::map<std::string, std::string>& out) {
  if (auto children = res.assetDir(name)) {
    for (const auto& child : *children)
      if (std::string err = walk(res, name + "/" + child, out); !err.empty()) return err;
    return {};
  }
  auto content = res.asset(name);
  if (!content) return content.error();
  out[name] = md5Base64(*content);
  return {};
}

// The host's texts carry the system's message as it stands, capital first letter included.
std::string systemError(const std::string& what, const fs::path& path, int err = errno) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

bool readFile(const fs::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// Creates or truncates `path` and writes `content`, with `mode` for a new file.
std::string writeFile(const fs::path& path, const std::string& content, mode_t mode) {
  if (const utils::FileFailure f = utils::writeFile(path.string(), content, mode))
    return systemError(f.step, path, f.err);
  return {};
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
    error = "json decoding from " + paths.checksums.string() + " failed: not a JSON object";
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

// True when `path` (already normalised) lies inside `root` (normalised, absolute).
bool inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) return true;  // trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return p != path.end();
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// An entry's path below `root` (`root` itself for the top folder), or none when it must be
// refused.
std::optional<fs::path> placeEntry(const fs::path& root, const std::string& name, bool stripTop,
                                   std::string& top) {
  fs::path rel(name);
  if (rel.is_absolute() || name.find('\\') != std::string::npos) return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  if (stripTop) {
    auto it = rel.begin();
    if (it == rel.end()) return std::nullopt;
    if (top.empty()) top = it->string();
    if (it->string() != top) return std::nullopt;  // a second top folder: not ours to unpack
    fs::path rest;
    for (++it; it != rel.end(); ++it) rest /= *it;
    rel = rest;
  }
  const fs::path dest = (root / rel).lexically_normal();
  if (rel.empty() || rel == "." || rel.string() == "/") return root;  // the top folder itself
  if (!inside(root, dest)) return std::nullopt;
  return dest;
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
  logging::debugf("Removing {}", paths.resources.string());
  std::error_code ec;
  fs::remove_all(paths.resources, ec);
  if (ec) return "removing " + paths.resources.string() + " failed: " + ec.message();
  logging::debugf("Restoring resources in {}", paths.resources.string());
  if (auto err = res.restoreAssets(paths.data.string(), "resources"); !err.empty())
    return "restoring resources in " + paths.resources.string() + " failed: " + err;
  json sums(computed);  // std::map: members in ascending order of their names
  return writeFile(paths.checksums, sums.dump() + "\n", 0666);
}

std::string unpackZip(const fs::path& archivePath, const fs::path& target, bool stripTop) {
  std::unique_ptr<archive, ArchiveDeleter> in(archive_read_new());
  archive_read_support_format_zip(in.get());
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
    return "opening " + archivePath.string() + " failed: " + archive_error_string(in.get());
  std::unique_ptr<archive, WriterDeleter> out(archive_write_disk_new());
  // libarchive's own guards back up the path checks below (entries are written under the
  // absolute target path, so absolute paths as such are allowed here).
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  const fs::path root = fs::absolute(target).lexically_normal();
  std::string top;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return "reading " + archivePath.string() + " failed: " + archive_error_string(in.get());
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const auto dest = placeEntry(root, name, stripTop, top);
    auto refuse = [&](const std::string& what) {
      return "refusing " + what + " from " + archivePath.string() + ": it would land outside " + root.string();
    };
    if (!dest) return refuse(name);
    if (*dest == root) continue;
    if (const char* link = archive_entry_symlink(entry)) {
      if (fs::path(link).is_absolute() || !inside(root, (dest->parent_path() / link).lexically_normal()))
        return refuse(name + " -> " + link);
    }
    if (const char* hard = archive_entry_hardlink(entry)) {
      std::string ignored = top;
      const auto linked = placeEntry(root, hard, stripTop, ignored);
      if (!linked) return refuse(name + " => " + hard);
      archive_entry_set_hardlink(entry, linked->c_str());
    }
    archive_entry_set_pathname(entry, dest->c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return "unpacking " + name + " failed: " + archive_error_string(out.get());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rb;
    while ((rb = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
        return "unpacking " + name + " failed: " + archive_error_string(out.get());
    }
    if (rb != ARCHIVE_EOF) return "reading " + name + " failed: " + archive_error_string(in.get());
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return "unpacking " + name + " failed: " + archive_error_string(out.get());
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return "unpacking into " + root.string() + " failed: " + archive_error_string(out.get());
  return {};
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
  logging::debugf("Removing directory {}", p.dir.string());
  std::error_code ec;
  fs::remove_all(p.dir, ec);
  if (ec) return "removing " + p.dir.string() + " failed: " + ec.message();
  if (fs::exists(p.tempArchive, ec)) {
    logging::debugf("{} already exists, skipping disembed...", p.tempArchive.string());
  } else {
    auto bytes = res.asset(p.resource);
    if (!bytes) return bytes.error();
    // Written under another name first: a file of the final name is always complete, so a
    // leftover one can be reused safely.
    fs::path part = p.tempArchive;
    part += ".part";
    if (auto err = writeFile(part, *bytes, 0644); !err.empty()) return err;
    fs::rename(part, p.tempArchive, ec);
    if (ec) return "renaming " + part.string() + " failed: " + ec.message();
  }
  logging::debugf("Creating directory {}", p.dir.string());
  if (::mkdir(p.dir.c_str(), 0755) != 0) return systemError("creating directory", p.dir);
  if (auto err = unpackZip(p.tempArchive, p.dir, p.stripTop); !err.empty()) return err;
  logging::debugf("removing {}", p.tempArchive.string());
  fs::remove(p.tempArchive, ec);
  if (ec) return "removing " + p.tempArchive.string() + " failed: " + ec.message();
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
  if (ec) return "creating " + paths.vendor.string() + " failed: " + ec.message();

  json status = json::object();
  if (std::string text; fs::exists(paths.status, ec)) {
    if (!readFile(paths.status, text)) return systemError("reading", paths.status);
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_object()) {
      status = std::move(parsed);
    } else {
      logging::errorf("json decoding from {} failed: {}", paths.status.string(),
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
    try {
      failure = provisionOne(p, res, status);
    } catch (const json::exception& e) {  // a status file of an unexpected shape
      failure = "reading " + paths.status.string() + " failed: " + e.what();
    }
    if (!failure.empty()) {
      failure = "provisioning " + p.label + " failed: " + failure;
      break;
    }
  }
  // Written back even after a failure: what did get unpacked stays recorded.
  auto err = writeFile(paths.status, status.dump() + "\n", 0644);
  if (!failure.empty()) return failure;
  return err.empty() ? std::string() : "writing the provisioning status failed: " + err;
}

}  // namespace app
