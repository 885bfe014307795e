#include "web/static.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>
#include <random>
#include <vector>

#include "utils/path.hpp"

namespace web {

namespace {

constexpr std::string_view webPrefix = "/resources/web";
constexpr std::string_view indexPage = "/index.html";

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

enum class RangeResult { Ok, Invalid, NoOverlap, TooMany };

// More ranges than any reader of files asks for (browsers and media players send one, download
// tools a handful); past this the header is ignored and the file sent whole, as Apache's
// MaxRanges and nginx's max_ranges do. Also bounds the parts of a multi-range reply.
constexpr size_t maxRanges = 100;

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parseInt(std::string_view s, std::int64_t& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// A Range header value against a body of `size` bytes, as RFC 7233 byte ranges.
RangeResult parseRange(std::string_view s, std::int64_t size, std::vector<ByteRange>& out) {
  out.clear();
  if (s.empty()) return RangeResult::Ok;
  constexpr std::string_view b = "bytes=";
  if (s.substr(0, b.size()) != b) return RangeResult::Invalid;
  s.remove_prefix(b.size());
  bool noOverlap = false;
  while (true) {
    const size_t comma = s.find(',');
    std::string_view ra = trimSpace(s.substr(0, comma));
    if (!ra.empty()) {
      const size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeResult::Invalid;
      const std::string_view start = trimSpace(ra.substr(0, dash)), end = trimSpace(ra.substr(dash + 1));
      ByteRange r;
      std::int64_t i;
      if (start.empty()) {
        // "-N": the last N bytes.
        if (end.empty() || end[0] == '-' || !parseInt(end, i) || i < 0) return RangeResult::Invalid;
        if (i > size) i = size;
        r.start = size - i;
        r.length = size - r.start;
        out.push_back(r);
      } else {
        if (!parseInt(start, i) || i < 0) return RangeResult::Invalid;
        if (i >= size) {
          noOverlap = true;
        } else {
          r.start = i;
          if (end.empty()) {
            r.length = size - r.start;
          } else {
            if (!parseInt(end, i) || r.start > i) return RangeResult::Invalid;
            if (i >= size) i = size - 1;
            r.length = i - r.start + 1;
          }
          out.push_back(r);
        }
      }
      if (out.size() > maxRanges) return RangeResult::TooMany;
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (noOverlap && out.empty()) return RangeResult::NoOverlap;
  return RangeResult::Ok;
}

// False when the ranges ask for more bytes than the file has or for some byte twice.
bool reasonableRanges(const std::vector<ByteRange>& ranges, std::int64_t size) {
  std::int64_t total = 0;
  for (const ByteRange& r : ranges) total += r.length;
  if (total > size) return false;
  if (ranges.size() < 2) return true;
  std::vector<ByteRange> sorted(ranges);
  std::sort(sorted.begin(), sorted.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  for (size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].start < sorted[i - 1].start + sorted[i - 1].length) return false;
  return true;
}

std::string contentRange(const ByteRange& r, std::int64_t size) {
  return fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size);
}

// path.Base of Go.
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

// A file name as a relative URL path: escaped like Go's url.URL{Path: name}.String().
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

std::string randomBoundary() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string b;
  for (int i = 0; i < 4; ++i) b += fmt::format("{:016x}", gen());
  b.resize(60);
  return b;
}

}  // namespace

void httpError(Reply& w, std::string_view text, unsigned code) {
  w.setContentType("text/plain; charset=utf-8");
  w.addHeader("X-Content-Type-Options", "nosniff");
  w.status = code;
  w.ownBody.assign(text);
  w.ownBody += '\n';
  w.body = w.ownBody;
  w.answered = true;
}

void notFound(Reply& w) { httpError(w, "404 page not found", 404); }

std::string httpDate(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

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
  std::optional<FileNode> node = files_->stat(treeName(name), ec);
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
    if (auto indexNode = files_->stat(treeName(index), indexEc)) {
      node = indexNode;
      name = std::move(index);
    }
  }
  if (node->dir) {
    if (node->modTime) w.addHeader("Last-Modified", httpDate(*node->modTime));
    dirList(w, treeName(name));
    return;
  }
  serveContent(r, w, treeName(name), *node);
}

void StaticFiles::dirList(Reply& w, std::string_view name) const {
  std::error_code ec;
  std::vector<DirEntry> entries = files_->list(name, ec);
  if (ec) {
    httpError(w, "Error reading directory", 500);
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  w.setContentType("text/html; charset=utf-8");
  std::string& out = w.ownBody;
  out = "<pre>\n";
  for (const DirEntry& e : entries) {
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

void StaticFiles::serveContent(const Request& r, Reply& w, std::string_view name,
                               const FileNode& node) const {
  // The epoch counts as "no time", as a zero time does.
  if (node.modTime && node.modTime->time_since_epoch().count() != 0)
    w.addHeader("Last-Modified", httpDate(*node.modTime));

  const bool head = r.method == "HEAD";
  std::string_view content;
  auto size = static_cast<std::int64_t>(node.size);
  const std::string_view rangeHeader = r.header("Range");
  // HEAD without ranges needs only the size.
  if (!head || !rangeHeader.empty()) {
    std::error_code ec;
    std::optional<std::string_view> c = files_->content(name, w.holder, ec);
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
    const std::string boundary = randomBoundary();
    const std::string partType = w.contentType;
    std::string& out = w.ownBody;
    out.clear();
    for (size_t i = 0; i < ranges.size(); ++i) {
      const ByteRange& ra = ranges[i];
      out += i == 0 ? "--" : "\r\n--";
      out += boundary;
      out += "\r\nContent-Range: ";
      out += contentRange(ra, size);
      out += "\r\nContent-Type: ";
      out += partType;
      out += "\r\n\r\n";
      out += content.substr(static_cast<size_t>(ra.start), static_cast<size_t>(ra.length));
    }
    out += "\r\n--";
    out += boundary;
    out += "--\r\n";
    w.setContentType("multipart/byteranges; boundary=" + boundary);
    w.body = out;
  } else {
    w.body = content;
    if (head) w.declaredLength = size;
  }
  w.addHeader("Accept-Ranges", "bytes");
}

}  // namespace web
