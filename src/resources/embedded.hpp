// What the generated resource table (resources_table.cpp in the build tree) defines and
// uses. Not for other subsystems.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "resources/bindata.hpp"

namespace resources {

// One entry of the embedded file tree: a folder, or a file whose bytes lie in the
// program's read-only data between begin and end.
struct embeddedEntry {
  const char* name;
  bool dir;
  const char* begin;
  const char* end;
};

// Sorted by name; folders included, the root (".") is not.
extern const std::span<const embeddedEntry> assetsEntries;

// The body of every table accessor: decompress, then attach the constant file information
// (mode 0644).
Result<asset> bindataAsset(std::string_view data, std::string_view name, std::int64_t size,
                           std::int64_t modTime);

using bindataTable = std::map<std::string, AssetFn, std::less<>>;

// The resource tree mirroring the table's names.
bintree makeBintree(const bindataTable& table);

// Asset and AssetInfo over a given table (the program's is _bindata).
Result<std::string> assetFrom(const bindataTable& table, std::string_view name);
Result<bindataFileInfo> assetInfoFrom(const bindataTable& table, std::string_view name);

}  // namespace resources
