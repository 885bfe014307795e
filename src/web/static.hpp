// Static delivery over a file tree: canonical redirects (a directory without its trailing
// slash, a file with one, an index page asked for by name), index pages, listings of
// directories without one, and byte ranges.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "resources/filetree.hpp"
#include "web/http.hpp"

namespace web {

class StaticFiles {
 public:
  // With `stripPrefix`, request paths must begin with "/resources/web", which is removed
  // before the lookup.
  StaticFiles(std::shared_ptr<const resources::FileTree> files, bool stripPrefix)
      : files_(std::move(files)), stripPrefix_(stripPrefix) {}

  // Answers the request; Content-Type must already be set by forceMimeType.
  void serve(const Request& r, Reply& w) const;

 private:
  void serveFile(const Request& r, Reply& w, std::string_view urlPath) const;
  // `read`: the file's bytes when the lookup already read them.
  void serveContent(const Request& r, Reply& w, std::string_view name, const resources::FileNode& node,
                    std::optional<std::string_view> read) const;
  void dirList(Reply& w, std::string_view name) const;

  std::shared_ptr<const resources::FileTree> files_;
  bool stripPrefix_;
};

}  // namespace web
