#include "web/static.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "utils/ascii.hpp"
#include "utils/path.hpp"
#include "web/ranges.hpp"

namespace web {

namespace {

constexpr std::string_view webPrefix = "/resources/web";
constexpr std::string_view indexPage = "/index.html";

// The last element of a slash-separated path, trailing slashes ignored: "/" for the root and
// "." for nothing.
std::string_view baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

void localRedirect(const Request& r, Reply& w, std::string_view newPath) {
  std::string location(newPath);
  if (!r.rawQuery.empty()) {
    location += '?';
    location += r.rawQuery;
  }
  w.addHeader("Location", location);
  w.answer(301, "");
}

void fileError(Reply& w, std::error_code ec) {
  // A name longer than the file system allows names no file: the request's fault, not ours.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
      ec == std::errc::filename_too_long)
    notFound(w);
  else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    httpError(w, "403 Forbidden", 403);
  else
    httpError(w, "500 Internal Server Error", 500);
}

bool isHTMLName(std::string_view name) {
  for (std::string_view ext : {".html", ".htm"})
    if (name.size() >= ext.size() && utils::iequals(name.substr(name.size() - ext.size()), ext)) return true;
  return false;
}

// Our pages are shown only as themselves: a page of another site that framed one could
// dress it up and get the user to click through it.
void forbidFraming(Reply& w) {
  w.addHeader("Content-Security-Policy", "frame-ancestors 'none'");
  w.addHeader("X-Frame-Options", "DENY");
}

// The tree's name for a cleaned, rooted path.
std::string_view treeName(std::string_view cleaned) {
  return cleaned == "/" ? std::string_view(".") : cleaned.substr(1);
}

void appendHTMLEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// A file name as a relative URL path: bytes other than letters, digits and -_.~$&+,/:;=@ are
// %XX-escaped, and a "./" goes first when the first element holds a colon, so it cannot be
// read as a scheme.
void appendURLPath(std::string& out, std::string_view name) {
  const std::string_view firstSegment = name.substr(0, name.find('/'));
  if (firstSegment.find(':') != std::string_view::npos) out += "./";
  constexpr char hex[] = "0123456789ABCDEF";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.~$&+,/:;=@").find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

}  // namespace

void StaticFiles::serve(const Request& r, Reply& w) const {
  std::string_view upath = r.path;
  if (stripPrefix_) {
    if (upath.substr(0, webPrefix.size()) != webPrefix) {
      notFound(w);
      return;
    }
    upath.remove_prefix(webPrefix.size());
  }
  if (upath.empty() || upath[0] != '/') {
    thread_local std::string rooted;
    rooted.assign("/");
    rooted.append(upath);
    serveFile(r, w, rooted);
    return;
  }
  serveFile(r, w, upath);
}

void StaticFiles::serveFile(const Request& r, Reply& w, std::string_view urlPath) const {
  // A page asked for by its index name is sent to its directory, so relative links resolve.
  if (urlPath.size() >= indexPage.size() && urlPath.substr(urlPath.size() - indexPage.size()) == indexPage) {
    localRedirect(r, w, "./");
    return;
  }
  std::string name = utils::cleanPath(urlPath);
  std::error_code ec;
  // HEAD without ranges needs only the size.
  const bool withContent = r.method != "HEAD" || !r.header("Range").empty();
  std::optional<std::string_view> content;
  std::optional<resources::FileNode> node = files_->statContent(treeName(name), withContent, w.holder, content, ec);
  if (!node) {
    fileError(w, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
    return;
  }
  if (node->dir && urlPath.back() != '/') {
    localRedirect(r, w, std::string(baseName(urlPath)) + "/");
    return;
  }
  if (!node->dir && urlPath.back() == '/') {
    localRedirect(r, w, "../" + std::string(baseName(urlPath)));
    return;
  }
  if (node->dir) {
    std::string index = name == "/" ? std::string(indexPage) : name + std::string(indexPage);
    std::error_code indexEc;
    if (auto indexNode = files_->statContent(treeName(index), withContent, w.holder, content, indexEc)) {
      node = indexNode;
      name = std::move(index);
    }
  }
  if (node->dir) {
    if (node->modTime) w.addHeader("Last-Modified", httpDate(*node->modTime));
    dirList(w, treeName(name));
    return;
  }
  serveContent(r, w, treeName(name), *node, content);
}

void StaticFiles::dirList(Reply& w, std::string_view name) const {
  std::error_code ec;
  std::vector<resources::DirEntry> entries = files_->list(name, ec);
  if (ec) {
    httpError(w, "Error reading directory", 500);
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const resources::DirEntry& a, const resources::DirEntry& b) { return a.name < b.name; });
  w.setContentType("text/html; charset=utf-8");
  forbidFraming(w);
  std::string& out = w.ownBody;
  out = "<pre>\n";
  for (const resources::DirEntry& e : entries) {
    const std::string shown = e.dir ? e.name + "/" : e.name;
    out += "<a href=\"";
    appendURLPath(out, shown);
    out += "\">";
    appendHTMLEscaped(out, shown);
    out += "</a>\n";
  }
  out += "</pre>\n";
  w.status = 200;
  w.body = out;
  w.answered = true;
}

void StaticFiles::serveContent(const Request& r, Reply& w, std::string_view name, const resources::FileNode& node,
                               std::optional<std::string_view> read) const {
  // The epoch counts as "no time", as a zero time does.
  if (node.modTime && node.modTime->time_since_epoch().count() != 0)
    w.addHeader("Last-Modified", httpDate(*node.modTime));
  if (isHTMLName(name)) forbidFraming(w);

  const bool head = r.method == "HEAD";
  std::string_view content;
  auto size = static_cast<std::int64_t>(node.size);
  const std::string_view rangeHeader = r.header("Range");
  // HEAD without ranges needs only the size.
  if (!head || !rangeHeader.empty()) {
    std::error_code ec;
    std::optional<std::string_view> c = read ? read : files_->content(name, w.holder, ec);
    if (!c) {
      fileError(w, ec ? ec : std::make_error_code(std::errc::io_error));
      return;
    }
    content = *c;
    size = static_cast<std::int64_t>(content.size());
  }

  thread_local std::vector<ByteRange> ranges;
  switch (parseRange(rangeHeader, size, ranges)) {
    case RangeResult::Ok: break;
    case RangeResult::NoOverlap:
      // Clients that always send a range still get an empty file.
      if (size == 0) {
        ranges.clear();
        break;
      }
      w.addHeader("Content-Range", fmt::format("bytes */{}", size));
      httpError(w, "invalid range: failed to overlap", 416);
      return;
    case RangeResult::Invalid:
      httpError(w, "invalid range", 416);
      return;
    case RangeResult::TooMany:
      ranges.clear();
      break;
  }
  // Ranges that ask for more bytes than the file has, or for some byte twice, only make the
  // reply bigger than the file: ignore them.
  if (!reasonableRanges(ranges, size)) ranges.clear();

  w.status = 200;
  w.answered = true;
  if (ranges.size() == 1) {
    const ByteRange& ra = ranges.front();
    w.status = 206;
    w.addHeader("Content-Range", contentRange(ra, size));
    w.body = content.substr(static_cast<size_t>(ra.start), static_cast<size_t>(ra.length));
  } else if (ranges.size() > 1) {
    w.status = 206;
    w.setContentType(writeByteRanges(w.ownBody, content, ranges, size, w.contentType));
    w.body = w.ownBody;
  } else {
    w.body = content;
    if (head) w.declaredLength = size;
  }
  if (!head && ranges.size() <= 1 && w.body.size() >= sendFromFileMinBytes) {
    if (const auto span = files_->fileSpan(w.body)) {
      w.bodyFd = span->fd;
      w.bodyFileOffset = span->offset;
    }
  }
  w.addHeader("Accept-Ranges", "bytes");
}

}  // namespace web
