#include "app/host_provision_zip.hpp"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace app::zip {

namespace {

constexpr std::uint32_t EndSignature = 0x06054b50, CentralSignature = 0x02014b50, LocalSignature = 0x04034b50;
constexpr std::size_t EndSize = 22, CentralSize = 46, LocalSize = 30;
constexpr std::uint16_t Stored = 0, Deflated = 8;
constexpr std::uint16_t FlagEncrypted = 1 << 0;
// Larger entries are not ours: the bridge is a few kilobytes.
constexpr std::uint64_t MaxEntrySize = 256u << 20;

std::uint32_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return u16(b, at) | u16(b, at + 2) << 16;
}

// UTF-8 text, shown as it is in messages (std::filesystem would use the ANSI code page on Windows).
std::string shown(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

// Names Windows opens as devices in every folder, with any extension.
bool deviceName(std::string_view part) {
  std::string stem(part.substr(0, part.find('.')));
  for (auto& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
    return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

bool list(std::string_view a, std::vector<Entry>& entries, std::string& error) {
  entries.clear();
  if (a.size() < EndSize) {
    error = "not a ZIP archive";
    return false;
  }
  // The end record sits in the last 64 KiB + 22 bytes (its comment comes after it).
  std::size_t end = std::string_view::npos;
  const std::size_t lowest = a.size() > EndSize + 0xffff ? a.size() - EndSize - 0xffff : 0;
  for (std::size_t at = a.size() - EndSize + 1; at-- > lowest;) {
    if (u32(a, at) == EndSignature && at + EndSize + u16(a, at + 20) == a.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) {
    error = "not a ZIP archive (no end of central directory)";
    return false;
  }
  const std::uint32_t count = u16(a, end + 10), dirSize = u32(a, end + 12), dirOffset = u32(a, end + 16);
  if (u16(a, end + 4) != 0 || u16(a, end + 6) != 0 || u16(a, end + 8) != count) {
    error = "multi-part ZIP archives are not supported";
    return false;
  }
  if (count == 0xffff || dirOffset == 0xffffffff || dirSize == 0xffffffff) {
    error = "ZIP64 archives are not supported";
    return false;
  }
  if (std::uint64_t(dirOffset) + dirSize > end) {
    error = "damaged ZIP archive (central directory out of range)";
    return false;
  }
  std::size_t at = dirOffset;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + CentralSize > end || u32(a, at) != CentralSignature) {
      error = "damaged ZIP archive (central directory entry " + std::to_string(i) + ")";
      return false;
    }
    Entry e;
    const std::uint32_t madeBy = u16(a, at + 4), flags = u16(a, at + 8);
    e.method = static_cast<std::uint16_t>(u16(a, at + 10));
    e.crc = u32(a, at + 16);
    e.packedSize = u32(a, at + 20);
    e.size = u32(a, at + 24);
    const std::size_t nameLen = u16(a, at + 28), extraLen = u16(a, at + 30), commentLen = u16(a, at + 32);
    const std::uint32_t external = u32(a, at + 38), local = u32(a, at + 42);
    if (at + CentralSize + nameLen + extraLen + commentLen > end) {
      error = "damaged ZIP archive (central directory entry " + std::to_string(i) + ")";
      return false;
    }
    // Names are UTF-8 with flag bit 11; without it only ASCII is certain, and other bytes are
    // taken as UTF-8 when they are valid UTF-8 (what Unix zip tools write), refused otherwise.
    e.name.assign(a.substr(at + CentralSize, nameLen));
    e.directory = !e.name.empty() && e.name.back() == '/';
    e.symlink = (madeBy >> 8) == 3 && ((external >> 16) & 0170000) == 0120000;
    if (flags & FlagEncrypted) {
      error = "encrypted entry " + e.name + " is not supported";
      return false;
    }
    if (e.size == 0xffffffff || e.packedSize == 0xffffffff || local == 0xffffffff) {
      error = "ZIP64 entry " + e.name + " is not supported";
      return false;
    }
    if (local + LocalSize > dirOffset || u32(a, local) != LocalSignature) {
      error = "damaged ZIP archive (local header of " + e.name + ")";
      return false;
    }
    e.dataOffset = std::uint64_t(local) + LocalSize + u16(a, local + 26) + u16(a, local + 28);
    if (e.dataOffset + e.packedSize > dirOffset) {
      error = "damaged ZIP archive (data of " + e.name + " out of range)";
      return false;
    }
    entries.push_back(std::move(e));
    at += CentralSize + nameLen + extraLen + commentLen;
  }
  return true;
}

bool extract(std::string_view a, const Entry& e, std::string& content, std::string& error) {
  if (e.size > MaxEntrySize) {
    error = e.name + " is too large (" + std::to_string(e.size) + " bytes)";
    return false;
  }
  const std::string_view packed = a.substr(e.dataOffset, e.packedSize);
  content.assign(e.size, '\0');
  if (e.method == Stored) {
    if (e.packedSize != e.size) {
      error = "damaged entry " + e.name + " (stored sizes differ)";
      return false;
    }
    content.assign(packed);
  } else if (e.method == Deflated) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      error = "inflating " + e.name + " failed: out of memory";
      return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    // One byte more than declared, so that an entry longer than it says is noticed.
    std::string out(e.size + 1, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    const std::uint64_t produced = z.total_out;
    inflateEnd(&z);
    if (r != Z_STREAM_END || produced != e.size) {
      error = "damaged entry " + e.name + " (" + (r == Z_STREAM_END ? "size differs" : "bad deflate data") + ")";
      return false;
    }
    out.resize(e.size);
    content = std::move(out);
  } else {
    error = e.name + ": compression method " + std::to_string(e.method) + " is not supported";
    return false;
  }
  const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
  if (crc != e.crc) {
    error = "damaged entry " + e.name + " (checksum differs)";
    return false;
  }
  return true;
}

fs::path safeRelativePath(std::string_view name, std::string& why) {
  why.clear();
  if (name.empty()) why = "an empty name";
  else if (!validUtf8(name)) why = "a name that is not UTF-8";
  else if (name.front() == '/') why = "an absolute path";
  else if (name.find('\\') != std::string_view::npos) why = "a backslash";
  else if (name.find(':') != std::string_view::npos) why = "a drive letter or stream name";
  for (unsigned char c : name)
    if (why.empty() && (c < 0x20 || c == 0x7f)) why = "a control character";
  if (!why.empty()) return {};
  fs::path rel;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      why = "a \"..\" component";
      return {};
    }
    if (part.back() == '.' || part.back() == ' ') {
      why = "a component ending in a dot or space";
      return {};
    }
    if (deviceName(part)) {
      why = "a device name";
      return {};
    }
    rel /= fs::path(std::u8string(part.begin(), part.end()));
  }
  if (rel.empty()) why = "no name";
  return rel;
}

std::string unpack(const fs::path& archivePath, const fs::path& target, bool stripTop) {
  std::string bytes;
  {
    std::ifstream in(archivePath, std::ios::binary);
    if (!in) return "opening " + shown(archivePath) + " failed: cannot be read";
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return "reading " + shown(archivePath) + " failed";
  }
  std::vector<Entry> entries;
  std::string error;
  if (!list(bytes, entries, error)) return "reading " + shown(archivePath) + " failed: " + error;

  const fs::path root = fs::absolute(target).lexically_normal();
  auto refuse = [&](const std::string& name, const std::string& why) {
    return "refusing " + name + " from " + shown(archivePath) + ": it would land outside " + shown(root) + " (" +
           why + ")";
  };
  // Every entry's place first: a refused entry leaves nothing unpacked.
  std::vector<fs::path> places;
  fs::path top;
  for (const auto& e : entries) {
    std::string why;
    fs::path rel = safeRelativePath(e.name, why);
    if (rel.empty()) return refuse(e.name, why);
    if (e.symlink) return refuse(e.name, "a symbolic link");
    if (stripTop) {
      auto it = rel.begin();
      if (top.empty()) top = *it;
      if (*it != top) return refuse(e.name, "a second top folder");
      fs::path rest;
      for (++it; it != rel.end(); ++it) rest /= *it;
      rel = rest;
    }
    places.push_back(rel.empty() ? fs::path() : root / rel);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const fs::path& dest = places[i];
    if (dest.empty()) continue;  // the top folder itself
    std::error_code ec;
    fs::create_directories(e.directory ? dest : dest.parent_path(), ec);
    if (ec) return "unpacking " + e.name + " failed: creating " + shown(dest) + ": " + ec.message();
    if (e.directory) continue;
    std::string content;
    if (!extract(bytes, e, content, error)) return "reading " + shown(archivePath) + " failed: " + error;
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    if (!out.write(content.data(), static_cast<std::streamsize>(content.size())) || !out.flush())
      return "unpacking " + e.name + " failed: writing " + shown(dest);
  }
  return {};
}

}  // namespace app::zip
