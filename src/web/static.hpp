// Static delivery over a file tree, with the behaviour of Go's http.FileServer that the
// front end relies on: canonical redirects, index pages, listings, ranges.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "web/filetree.hpp"
#include "web/http.hpp"

namespace web {

class StaticFiles {
 public:
  // With `stripPrefix`, request paths must begin with "/resources/web", which is removed
  // before the lookup.
  StaticFiles(std::shared_ptr<const FileTree> files, bool stripPrefix)
      : files_(std::move(files)), stripPrefix_(stripPrefix) {}

  // Answers the request; Content-Type must already be set by forceMimeType.
  void serve(const Request& r, Reply& w) const;

 private:
  void serveFile(const Request& r, Reply& w, std::string_view urlPath) const;
  void serveContent(const Request& r, Reply& w, std::string_view name, const FileNode& node) const;
  void dirList(Reply& w, std::string_view name) const;

  std::shared_ptr<const FileTree> files_;
  bool stripPrefix_;
};

// A plain-text error reply: body `text` and a newline.
void httpError(Reply& w, std::string_view text, unsigned code);
void notFound(Reply& w);

// "Mon, 02 Jan 2006 15:04:05 GMT"
std::string httpDate(std::chrono::system_clock::time_point t);

}  // namespace web
