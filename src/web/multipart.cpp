#include "web/multipart.hpp"

#include <algorithm>
#include <functional>

#include "utils/ascii.hpp"

namespace web {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value of parameter `key` in a header value such as `form-data; name="x"`.
bool param(std::string_view header, std::string_view key, std::string& out) {
  size_t pos = header.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = header.substr(pos + 1);
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view k = trim(rest.substr(0, eq));
    rest = trim(rest.substr(eq + 1));
    std::string v;
    size_t used;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        v += rest[i];
      }
      used = i + 1;
    } else {
      used = rest.find(';');
      v = trim(rest.substr(0, used));
    }
    if (utils::iequals(k, key)) {
      out = v;
      return true;
    }
    const size_t next = used < rest.size() ? rest.find(';', used) : std::string_view::npos;
    if (next == std::string_view::npos) return false;
    header = rest.substr(next);
    pos = 0;
  }
  return false;
}

}  // namespace

bool multipartValue(std::string_view body, std::string_view contentType, std::string_view name,
                    std::string& value) {
  std::string boundary;
  if (!param(contentType, "boundary", boundary) || boundary.empty()) return false;
  // RFC 2046 allows at most 70 characters; longer ones are malformed.
  if (boundary.size() > maxBoundaryLength) return false;
  // Searchers built once for the whole body; with the boundary's length bounded the search
  // stays linear in the body.
  const std::string delimiter = "\r\n--" + boundary;  // every delimiter after the first
  const std::string_view first = std::string_view(delimiter).substr(2);
  const std::boyer_moore_horspool_searcher firstSearcher(first.begin(), first.end());
  const std::boyer_moore_horspool_searcher nextSearcher(delimiter.begin(), delimiter.end());
  const auto find = [body](size_t from, const auto& searcher) -> size_t {
    const auto it = std::search(body.begin() + static_cast<std::ptrdiff_t>(from), body.end(), searcher);
    return it == body.end() ? std::string_view::npos : static_cast<size_t>(it - body.begin());
  };
  size_t pos = find(0, firstSearcher);
  if (pos == std::string_view::npos) return false;
  pos += first.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return false;  // the closing delimiter
    const size_t headersStart = body.find("\r\n", pos);
    if (headersStart == std::string_view::npos) return false;
    const size_t headersEnd = body.find("\r\n\r\n", headersStart);
    if (headersEnd == std::string_view::npos) return false;
    const size_t contentStart = headersEnd + 4;
    const size_t next = find(contentStart, nextSearcher);
    if (next == std::string_view::npos) return false;

    std::string partName, fileName;
    bool isFile = false;
    std::string_view headers = body.substr(headersStart + 2, headersEnd - headersStart - 2);
    while (!headers.empty()) {
      const size_t eol = headers.find("\r\n");
      const std::string_view line = headers.substr(0, eol);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos && utils::iequals(trim(line.substr(0, colon)), "Content-Disposition")) {
        const std::string_view v = line.substr(colon + 1);
        param(v, "name", partName);
        isFile = param(v, "filename", fileName);
      }
      headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
    }
    if (!isFile && partName == name) {
      value.assign(body.substr(contentStart, next - contentStart));
      return true;
    }
    pos = next + delimiter.size();
  }
}

}  // namespace web
