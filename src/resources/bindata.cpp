/*
 * Implements the resource accessors over the compiled-in name table. Each table accessor hands a
 * gzip blob to bindataRead to inflate, and bindataAsset pairs the bytes with fixed file
 * information. Asset and AssetInfo look names up in _bindata after turning backslashes into
 * slashes, while AssetDir walks _bintree, the folder tree that makeBintree builds from the same
 * names. RestoreAsset and RestoreAssets write resources under a directory through the platform
 * helpers for folders, files and timestamps, and these helpers report failures as text instead of
 * throwing.
 */
#include "resources/bindata.hpp"

#include <sys/stat.h>
#include <zlib.h>
#ifdef _WIN32
#include <direct.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>

#include "resources/embedded.hpp"
#include "utils/fileio.hpp"
#include "utils/path.hpp"
#include "utils/quote.hpp"
#include "utils/syserror.hpp"
#ifdef _WIN32
#include "utils/winapi.hpp"
#endif

namespace resources {

namespace {

// Only backslashes are rewritten, so "a\\b" and "a/b" find the same table key. Doubled slashes,
// "." and ".." stay as they are.
std::string canonicalName(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Every slash is a boundary, so empty elements survive: "" gives one empty part, "a//b" gives "a",
// "", "b", and "a/" ends with an empty part.
std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = s.find('/', start);
    parts.push_back(s.substr(start, slash == std::string_view::npos ? s.npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// For example, ("mkdir", "out/a", ENOTDIR) gives "mkdir out/a: " followed by utils::errnoText's
// wording.
std::string pathError(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + utils::errnoText(err);
}

#ifdef _WIN32
// Names in UTF-16, whatever the code page; either slash separates. A folder's mode has no
// meaning there.
constexpr const char* kSeparators = "/\\";
using FileStatus = struct _stat64;
int statPath(const std::string& path, FileStatus& st) { return ::_wstat64(utils::widen(path).c_str(), &st); }
int makeDir(const std::string& path, mode_t) { return ::_wmkdir(utils::widen(path).c_str()); }
#else
constexpr const char* kSeparators = "/";
using FileStatus = struct stat;
int statPath(const std::string& path, FileStatus& st) { return ::stat(path.c_str(), &st); }
int makeDir(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }
#endif

bool isDirectory(const std::string& path) {
  FileStatus st{};
  return statPath(path, st) == 0 && S_ISDIR(st.st_mode);
}

// Creates parents first by recursing on the part before the last separator, and answers "" on
// success or the first error text. An existing non-folder at any level fails with ENOTDIR.
std::string mkdirAll(const std::string& path, mode_t mode) {
  FileStatus st{};
  if (statPath(path, st) == 0) {
    return S_ISDIR(st.st_mode) ? "" : pathError("mkdir", path, ENOTDIR);
  }
  // slash > 0 stops the recursion at a leading separator, so "/srv" never tries to create an empty
  // path.
  if (const auto slash = path.find_last_of(kSeparators); slash != std::string::npos && slash > 0) {
    if (std::string err = mkdirAll(path.substr(0, slash), mode); !err.empty()) return err;
  }
  if (makeDir(path, mode) != 0) {
    // errno is saved first because the stat inside isDirectory may overwrite it.
    const int err = errno;
    // Someone else may have made it meanwhile.
    if (!isDirectory(path)) return pathError("mkdir", path, err);
  }
  return "";
}

// A truthy failure from utils::writeFile carries the step and errno, which become the usual "step
// path: text".
std::string writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  if (const utils::FileFailure f = utils::writeFile(path, bytes, mode)) return pathError(f.step, path, f.err);
  return "";
}

#ifdef _WIN32
// Both times through SetFileTime (100 ns since 1601); the failure in the system's words.
std::string setTimes(const std::string& path, std::chrono::system_clock::time_point when) {
  constexpr long long kEpochTo1601 = 116444736000000000LL;
  // Turns the Unix-epoch time into 100 ns ticks and adds the offset constant. The result is then
  // split into the two 32-bit halves that FILETIME holds.
  const long long ticks =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() / 100 + kEpochTo1601;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
  // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened as well, and the handle is closed on every
  // path once opened.
  const HANDLE h = ::CreateFileW(utils::widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD err = 0;
  if (h == INVALID_HANDLE_VALUE) {
    err = ::GetLastError();
  } else {
    // The creation time is left alone (nullptr), while the access and write times both get ft.
    if (!::SetFileTime(h, nullptr, &ft, &ft)) err = ::GetLastError();
    ::CloseHandle(h);
  }
  if (err != 0) return "chtimes " + path + ": " + utils::windowsErrorText(err);
  return "";
}
#else
std::string setTimes(const std::string& path, std::chrono::system_clock::time_point when) {
  // For example, 5,250,000,000 ns splits into 5 s and 250,000,000 ns. The same pair is used for
  // access and modification, and flag 0 follows a symbolic link at path.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[0].tv_nsec = static_cast<long>(ns % 1000000000);
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return pathError("chtimes", path, errno);
  return "";
}
#endif

// Plain-language texts for what the gzip reader ran into.
std::string inflateFailure(const z_stream& zs, const gz_header& head, int rc) {
  // The order of checks decides the text: first memory, then a header never completed, then zlib's
  // message. Both trailer mismatches read as a checksum failure, and anything else reports the
  // compressed bytes consumed so far.
  if (rc == Z_MEM_ERROR) return "out of memory";
  // done is 1 once the whole header was read, -1 when the magic was wrong.
  if (head.done != 1) return "gzip: invalid header";
  const std::string_view msg = zs.msg ? zs.msg : "";
  if (msg == "incorrect data check" || msg == "incorrect length check") return "gzip: invalid checksum";
  return "flate: corrupt input before offset " + std::to_string(zs.total_in);
}

}  // namespace

// Inflates everything into one string. The output buffer grows by doubling, and input is fed in
// chunks of at most UINT_MAX bytes because z_stream counts in uInt. Every failure after
// inflateInit2 calls inflateEnd first.
Result<std::string> bindataRead(std::string_view data, std::string_view name) {
  const auto failed = [&](const std::string& why) {
    return Result<std::string>::failure("Read " + utils::quote(name) + ": " + why);
  };
  if (data.empty()) return failed("EOF");

  z_stream zs{};
  // 15 window bits plus 16 makes zlib accept only a gzip wrapper and check its trailer.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return failed("gzip: cannot start the decompressor");
  gz_header head{};
  // Lets zlib fill head while parsing, so inflateFailure can tell a bad header from bad data. It
  // is registered again after each reset.
  inflateGetHeader(&zs, &head);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT_MAX));
  // fed counts the bytes handed to zlib so far, not the bytes it has consumed.
  size_t fed = zs.avail_in;

  // The member's trailer holds the size; trust it only as far as deflate can expand.
  size_t expected = 0;
  // 18 bytes is the smallest gzip member (10-byte header, 8-byte trailer). The last 4 bytes are a
  // little-endian size, so 10 27 00 00 gives 10000, and this only sizes the first allocation.
  if (data.size() >= 18) {
    const auto* t = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
    expected = size_t(t[0]) | size_t(t[1]) << 8 | size_t(t[2]) << 16 | size_t(t[3]) << 24;
    expected = std::min(expected, data.size() * 1032);
  }
  // At least 256 bytes, so the doubling at the top of the loop always grows from a non-zero size.
  std::string out(std::max<size_t>(expected, 256), '\0');
  size_t produced = 0;

  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    // The next chunk is handed over only once zlib has consumed the current one. next_in already
    // points just past it.
    if (zs.avail_in == 0 && fed < data.size()) {
      zs.avail_in = static_cast<uInt>(std::min<size_t>(data.size() - fed, UINT_MAX));
      fed += zs.avail_in;
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - produced, UINT_MAX));
    const uInt before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // The produced count comes from how far avail_out fell, since a call may fill less than it was
    // offered.
    produced += before - zs.avail_out;
    if (rc == Z_STREAM_END) {
      // Success requires the end of a member with no input left. Any leftover input is read as a
      // further member.
      if (zs.avail_in == 0 && fed == data.size()) break;
      // Another member follows; a gzip reader reads on through it.
      inflateReset(&zs);
      head = gz_header{};
      inflateGetHeader(&zs, &head);
      continue;
    }
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR means no progress was possible. With all input consumed the stream is truncated;
    // otherwise the loop grows the buffer and retries.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == data.size()) {
      inflateEnd(&zs);
      return failed("unexpected EOF");
    }
    if (rc == Z_BUF_ERROR) continue;
    const std::string why = inflateFailure(zs, head, rc);
    inflateEnd(&zs);
    return failed(why);
  }
  // Closing a finished inflater cannot fail in a way worth reporting.
  inflateEnd(&zs);
  // Drops the unused zero padding of the allocation.
  out.resize(produced);
  return out;
}

// size is stored as the table passes it, not measured from the bytes. modTime is read as whole
// seconds since the Unix epoch.
Result<asset> bindataAsset(std::string_view data, std::string_view name, std::int64_t size,
                           std::int64_t modTime) {
  auto bytes = bindataRead(data, name);
  if (!bytes) return Result<asset>::failure(bytes.error());
  return asset{std::move(bytes).value(),
               bindataFileInfo{std::string(name), size, 0644,
                               std::chrono::system_clock::time_point(std::chrono::seconds(modTime))}};
}

// Each name becomes a path of nodes, with folders created on demand by operator[], and the last
// element gets the accessor. For example, "css/a.css" and "css/b.css" give root -> css -> {a.css,
// b.css}.
bintree makeBintree(const bindataTable& table) {
  bintree root;
  for (const auto& [name, fn] : table) {
    bintree* node = &root;
    for (std::string_view part : splitSlash(name)) node = &node->Children[std::string(part)];
    node->Func = fn;
  }
  return root;
}

// The accessor decompresses the whole resource, and both failures quote the name as the caller
// gave it.
Result<std::string> assetFrom(const bindataTable& table, std::string_view name) {
  const auto it = table.find(canonicalName(name));
  if (it == table.end()) return Result<std::string>::failure("Asset " + std::string(name) + " not found");
  auto a = it->second();
  if (!a) return Result<std::string>::failure("Asset " + std::string(name) + " can't read by error: " + a.error());
  return std::move(a->bytes);
}

// The accessor runs here as well, so asking only for information still costs a full decompression.
Result<bindataFileInfo> assetInfoFrom(const bindataTable& table, std::string_view name) {
  const auto it = table.find(canonicalName(name));
  if (it == table.end())
    return Result<bindataFileInfo>::failure("AssetInfo " + std::string(name) + " not found");
  auto a = it->second();
  if (!a)
    return Result<bindataFileInfo>::failure("AssetInfo " + std::string(name) + " can't read by error: " +
                                            a.error());
  return std::move(a->info);
}

Result<std::string> Asset(std::string_view name) { return assetFrom(_bindata, name); }

Result<bindataFileInfo> AssetInfo(std::string_view name) { return assetInfoFrom(_bindata, name); }

// Walks _bintree one element at a time. A file (Func set) fails like a missing name, so only
// folders list, the root included for "". Names come back in the Children map's key order.
Result<std::vector<std::string>> AssetDir(std::string_view name) {
  const auto notFound = [&] {
    return Result<std::vector<std::string>>::failure("Asset " + std::string(name) + " not found");
  };
  const bintree* node = &_bintree;
  if (!name.empty()) {
    const std::string canonical = canonicalName(name);
    for (std::string_view part : splitSlash(canonical)) {
      const auto it = node->Children.find(part);
      if (it == node->Children.end()) return notFound();
      node = &it->second;
    }
  }
  if (node->Func) return notFound();
  std::vector<std::string> names;
  names.reserve(node->Children.size());
  for (const auto& [child, _] : node->Children) names.push_back(child);
  return names;
}

// For example, dir "out" and name "a\\b//c" join to "out/a/b/c". Dir "" and name "/x" give "x",
// because the empty leading element is skipped.
std::string _filePath(std::string_view dir, std::string_view name) {
  // Join: empty elements drop out; nothing left gives "".
  std::string joined(dir);
  const std::string canonical = canonicalName(name);
  for (std::string_view part : splitSlash(canonical)) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? "" : utils::cleanPath(joined);
}

// Asset and AssetInfo each run the accessor, so the resource is decompressed twice. The folder is
// made before the file, times are set last, and the first failing step's text is returned.
std::string RestoreAsset(const std::string& dir, std::string_view name) {
  auto data = Asset(name);
  if (!data) return data.error();
  auto info = AssetInfo(name);
  if (!info) return info.error();
  // The parent is taken after backslashes became separators, so the folder made is the one
  // the file goes into.
  const std::string canonical = canonicalName(name);
  const auto slash = canonical.find_last_of('/');
  // A name without a folder uses ".", which _filePath joins to dir itself, so mkdirAll then only
  // ensures that dir exists.
  const std::string parent = slash == std::string::npos ? "." : canonical.substr(0, slash);
  if (std::string err = mkdirAll(_filePath(dir, parent), 0755); !err.empty()) return err;
  const std::string path = _filePath(dir, name);
  if (std::string err = writeFile(path, *data, info->Mode()); !err.empty()) return err;
  return setTimes(path, info->ModTime());
}

std::string RestoreAssets(const std::string& dir, std::string_view name) {
  auto children = AssetDir(name);
  // Files and unknown names both land here, and RestoreAsset reports an unknown name as not found.
  if (!children) return RestoreAsset(dir, name);
  for (const std::string& child : *children) {
    // Joined and cleaned; the root's children are named without a leading slash.
    std::string sub = utils::cleanPath(std::string(name) + "/" + child);
    // At the root, "/" + child would lead with a slash, so the child's own name is used.
    if (name.empty()) sub = child;
    if (std::string err = RestoreAssets(dir, sub); !err.empty()) return err;
  }
  return "";
}

}  // namespace resources
