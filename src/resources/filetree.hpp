// A read-only file tree as the static delivery serves it: the tree compiled into the program
// (resources::assets) or a directory on disk (web::diskTree).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace resources {

struct FileNode {
  bool dir = false;
  std::uint64_t size = 0;
  // Only files read from disk carry a time; embedded files have none.
  std::optional<std::chrono::system_clock::time_point> modTime;
};

// Bytes that also lie in an open file, from where the kernel can send them without a copy
// through user space (sendfile(2)).
struct FileSpan {
  int fd = -1;
  std::uint64_t offset = 0;
};

struct DirEntry {
  std::string name;
  bool dir = false;
};

// Names are cleaned slash-separated paths without a leading or trailing slash; "." is the root.
class FileTree {
 public:
  virtual ~FileTree() = default;
  // Missing names fail with std::errc::no_such_file_or_directory.
  virtual std::optional<FileNode> stat(std::string_view name, std::error_code& ec) const = 0;
  virtual std::vector<DirEntry> list(std::string_view name, std::error_code& ec) const = 0;
  // The file's bytes. Memory-backed trees return a view into static storage and leave
  // `holder` alone; others read into `holder` and return a view of it.
  virtual std::optional<std::string_view> content(std::string_view name, std::string& holder,
                                                  std::error_code& ec) const = 0;
  // stat(), and for a file also its bytes when `withContent` and the tree can read them in
  // the same step (a tree on disk then opens the file once). When `content` stays unset,
  // content() tells the bytes or why they cannot be read.
  virtual std::optional<FileNode> statContent(std::string_view name, bool withContent, std::string& holder,
                                              std::optional<std::string_view>& content,
                                              std::error_code& ec) const {
    (void)withContent, (void)holder;
    content.reset();
    return stat(name, ec);
  }
  // For a part of what content() returned: the open file and offset holding the same bytes,
  // or nothing when they can only be sent from memory. The descriptor lives as long as the
  // tree.
  virtual std::optional<FileSpan> fileSpan(std::string_view) const { return std::nullopt; }
};

}  // namespace resources
