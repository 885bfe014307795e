// Deterministic gzip members and checksums for the resource generator.
#pragma once

#include <cstdint>
#include <filesystem>

namespace resgen {

// Compresses `in` into `out` as one gzip member with no file name, header time 0 and
// OS byte 255 (unknown), so equal input always gives equal bytes on every system.
void gzipFile(const std::filesystem::path& in, const std::filesystem::path& out, int level);

// CRC-32 of a file's bytes.
std::uint32_t crc32File(const std::filesystem::path& path);

}  // namespace resgen
