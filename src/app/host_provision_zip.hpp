// A small ZIP reader on zlib, for the Windows build, which has no libarchive: the archives it
// unpacks are the program's own (the window bridge), so only what they use is read: stored
// and deflated entries in one archive without ZIP64 or encryption. Platform-neutral, so the
// Linux tests run it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app::zip {

struct Entry {
  std::string name;  // UTF-8, as stored: '/' separators, a directory ends with '/'
  bool directory = false;
  bool symlink = false;  // a Unix symbolic link (never unpacked)
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packedSize = 0, size = 0;
  std::uint64_t dataOffset = 0;  // where its packed bytes start in the archive
};

// The entries of the central directory of `archive`, in order; false with `error` set when
// the archive is damaged or uses what this reader does not support.
bool list(std::string_view archive, std::vector<Entry>& entries, std::string& error);

// An entry's content, its size and CRC checked; false with `error` set otherwise.
bool extract(std::string_view archive, const Entry& entry, std::string& content, std::string& error);

// The relative path an entry's name stands for, or "" with `why` set when it must be refused:
// empty, absolute, a drive letter or any ':' (Windows would read an alternate data stream), a
// backslash, "..", a component ending in a dot or space (Windows drops those, so ".. " is
// ".."), a Windows device name (CON, NUL, COM1, ...), control characters or invalid UTF-8.
// "." components are dropped.
std::filesystem::path safeRelativePath(std::string_view name, std::string& why);

// Unpacks the ZIP file `archivePath` into `target` (which must exist); with `stripTop` only
// the content of the archive's one top folder. Nothing is written for an archive with an
// entry that would land outside `target`: every entry is checked first. The error text, or "".
std::string unpack(const std::filesystem::path& archivePath, const std::filesystem::path& target, bool stripTop);

}  // namespace app::zip
