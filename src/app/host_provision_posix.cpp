// Provisioning's POSIX parts: MD5 and Base64 through OpenSSL, archives through libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "app/host_provision.hpp"
#include "app/host_provision_platform.hpp"
#include "utils/fileio.hpp"

namespace fs = std::filesystem;

namespace app {

namespace provisioning {

std::string md5Base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

// The host's texts carry the system's message as it stands, capital first letter included.
std::string writeFile(const fs::path& path, const std::string& content, unsigned mode) {
  if (const utils::FileFailure f = utils::writeFile(path.string(), content, static_cast<mode_t>(mode)))
    return f.step + (" " + path.string()) + ": " + std::strerror(f.err);
  return {};
}

std::string makeDirectory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return "creating directory " + path.string() + ": " + std::strerror(errno);
  return {};
}

}  // namespace provisioning

namespace {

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

std::string unpackZip(const fs::path& archivePath, const fs::path& target, bool stripTop) {
  std::unique_ptr<archive, ArchiveDeleter> in(archive_read_new());
  archive_read_support_format_zip(in.get());
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
    return "opening " + archivePath.string() + " failed: " + archive_error_string(in.get());
  std::unique_ptr<archive, WriterDeleter> out(archive_write_disk_new());
  // libarchive's own guards back up the path checks below (entries are written under the
  // absolute target path, so absolute paths as such are allowed here). Without
  // ARCHIVE_EXTRACT_PERM the recorded modes pass through the user's umask and lose any
  // set-id or sticky bits, as files the user makes themselves would.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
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

}  // namespace app
