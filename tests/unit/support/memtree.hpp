// An in-memory file tree standing in for the embedded one: contents live in static storage
// (string literals), directories follow from the names.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "resources/filetree.hpp"

namespace testsupport {

// Serves stat, list and content from one map of full names; directories are never stored but
// follow from the slashes in those names, so a directory with no file under it cannot exist here.
class MemTree final : public resources::FileTree {
 public:
  // name ("resources/web/index.html") -> content
  explicit MemTree(std::map<std::string, std::string_view> files) : files_(std::move(files)) {
    // Each slash adds the prefix before it, so "resources/web/index.html" adds "resources" and
    // "resources/web".
    for (const auto& [name, _] : files_) {
      for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        dirs_.insert(name.substr(0, slash));
    }
  }

  std::optional<resources::FileNode> stat(std::string_view name, std::error_code& ec) const override {
    ec.clear();
    // The directory check runs before the file lookup, so a name that is both a file and a prefix
    // of another file is reported as a directory; directories report size 0.
    if (name == "." || dirs_.count(std::string(name)) != 0) return resources::FileNode{true, 0, std::nullopt};
    if (auto it = files_.find(std::string(name)); it != files_.end())
      return resources::FileNode{false, it->second.size(), std::nullopt};
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }

  std::vector<resources::DirEntry> list(std::string_view name, std::error_code& ec) const override {
    ec.clear();
    // Any name other than "." gets a trailing slash, so listing "resources/web" does not pick up
    // "resources/webx/a".
    const std::string prefix = name == "." ? "" : std::string(name) + "/";
    std::set<std::pair<std::string, bool>> seen;
    for (const auto& [file, _] : files_) {
      if (file.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = file.substr(prefix.size());
      const size_t slash = rest.find('/');
      // Only the first component after the prefix counts, and it is a directory when a slash
      // follows it; the set merges "a/x" and "a/y" into one entry ("a", true).
      seen.insert({rest.substr(0, slash), slash != std::string::npos});
    }
    std::vector<resources::DirEntry> out;
    for (const auto& [n, d] : seen) out.push_back({n, d});
    // The entries come out in descending order, so a caller that needs them sorted has to sort
    // them itself.
    std::reverse(out.begin(), out.end());  // the service must sort
    return out;
  }

  // The holder argument is ignored because every content already lives in static storage; the view
  // returned points into it.
  std::optional<std::string_view> content(std::string_view name, std::string&, std::error_code& ec) const override {
    ec.clear();
    if (auto it = files_.find(std::string(name)); it != files_.end()) return it->second;
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string_view> files_;
  std::set<std::string> dirs_;
};

}  // namespace testsupport
