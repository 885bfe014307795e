// The resource table compiled into the program: every resource stored as one gzip member
// with its file information, and the accessors the window host uses to read the archives
// and restore the resources folder to disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace resources {

// The accessors answer their value or the text of what went wrong.
using utils::Result;

// The file information of one resource. Name() is the full resource name, not its last
// element.
struct bindataFileInfo {
  std::string name;
  std::int64_t size = 0;
  std::uint32_t mode = 0;
  std::chrono::system_clock::time_point modTime;

  const std::string& Name() const { return name; }
  std::int64_t Size() const { return size; }
  std::uint32_t Mode() const { return mode; }
  std::chrono::system_clock::time_point ModTime() const { return modTime; }
  bool IsDir() const { return false; }
  std::nullptr_t Sys() const { return nullptr; }
};

struct asset {
  std::string bytes;
  bindataFileInfo info;
};

// The accessor of one resource: decompresses it afresh on every call.
using AssetFn = Result<asset> (*)();

// A node of the resource tree: a file (Func set, no children) or a folder (no Func).
struct bintree {
  AssetFn Func = nullptr;
  std::map<std::string, bintree, std::less<>> Children;
};

// Name -> accessor, "/"-separated names without a leading slash. Built during static
// initialisation: use from main() on, not from other static initialisers.
extern const std::map<std::string, AssetFn, std::less<>> _bindata;
extern const bintree _bintree;

// Decompresses one gzip member completely (and any members after it). A failure reads
// `Read "<name>": <reason>`, the name quoted as by utils::quote.
Result<std::string> bindataRead(std::string_view data, std::string_view name);

// The content of a resource; backslashes in `name` count as "/".
Result<std::string> Asset(std::string_view name);
// The file information of a resource (the content is decompressed too).
Result<bindataFileInfo> AssetInfo(std::string_view name);
// The names of a folder's children in the resource tree, in no fixed order; "" is the root.
Result<std::vector<std::string>> AssetDir(std::string_view name);

// Writes one resource under `dir` (folders 0755, the file with its mode, both times set to
// its modification time). Answers the error text, empty on success.
std::string RestoreAsset(const std::string& dir, std::string_view name);
// Writes a resource, or a whole folder of resources recursively, under `dir`; stops at the
// first failure. Files already written stay.
std::string RestoreAssets(const std::string& dir, std::string_view name);

// The system path of a resource name under `dir`, cleaned.
std::string _filePath(std::string_view dir, std::string_view name);

}  // namespace resources
