#include "web/http.hpp"

#include "utils/ascii.hpp"
#include "web/multipart.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace web {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first value named `name` in an url-encoded list ("a=1&b=2"); found tells whether any.
std::string lookupEncoded(std::string_view list, std::string_view name, bool& found) {
  std::string key, value;
  while (!list.empty()) {
    const size_t amp = list.find('&');
    std::string_view pair = list.substr(0, amp);
    list = amp == std::string_view::npos ? std::string_view{} : list.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    if (!percentDecode(pair.substr(0, eq), key, true)) continue;
    if (key != name) continue;
    if (!percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1),
                       value, true))
      continue;
    found = true;
    return value;
  }
  found = false;
  return {};
}

}  // namespace

bool percentDecode(std::string_view in, std::string& out, bool plusAsSpace) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::string_view Request::header(std::string_view name) const {
  for (size_t i = 0; i < headerCount; ++i)
    if (utils::iequals(headers[i].name, name)) return headers[i].value;
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  for (size_t i = 0; i < headerCount; ++i)
    if (utils::iequals(headers[i].name, name)) return true;
  return false;
}

void Request::removeHeader(std::string_view name) {
  // One pass: kept lines move forward, removed ones end up past the used part, so their
  // buffers stay for reuse.
  size_t kept = 0;
  for (size_t i = 0; i < headerCount; ++i) {
    if (utils::iequals(headers[i].name, name)) continue;
    if (kept != i) std::swap(headers[kept], headers[i]);
    ++kept;
  }
  headerCount = kept;
}

std::string Request::queryValue(std::string_view name) const {
  bool found;
  return lookupEncoded(rawQuery, name, found);
}

std::string Request::formValue(std::string_view name) const {
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    std::string_view type = header("Content-Type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if (utils::iequals(type, "application/x-www-form-urlencoded")) {
      bool found;
      std::string v = lookupEncoded(body, name, found);
      if (found) return v;
    } else if (utils::iequals(type, "multipart/form-data")) {
      std::string v;
      if (multipartValue(body, header("Content-Type"), name, v)) return v;
    }
  }
  return queryValue(name);
}

namespace {

void clearOrFree(std::string& s) {
  if (s.capacity() > keptBufferCapacity)
    std::string().swap(s);
  else
    s.clear();
}

}  // namespace

void Request::clear() {
  clearOrFree(method);
  clearOrFree(target);
  clearOrFree(path);
  clearOrFree(rawQuery);
  version = 11;
  clearOrFree(body);
  // A few dozen lines is what browsers send; a request with thousands leaves its table behind.
  constexpr size_t keptHeaders = 128;
  if (headers.size() > keptHeaders) {
    std::vector<Header>().swap(headers);
  } else {
    for (Header& h : headers) {
      clearOrFree(h.name);
      clearOrFree(h.value);
    }
  }
  headerCount = 0;
}

void Request::addHeader(std::string_view name, std::string_view value) {
  if (headerCount == headers.size()) headers.emplace_back();
  headers[headerCount].name.assign(name);
  headers[headerCount].value.assign(value);
  ++headerCount;
}

void Reply::addHeader(std::string_view name, std::string_view value) {
  headerLines.append(name);
  headerLines.append(": ");
  headerLines.append(value);
  headerLines.append("\r\n");
}

void Reply::answer(unsigned code, std::string_view text) {
  status = code;
  ownBody.assign(text);
  body = ownBody;
  answered = true;
}

void Reply::clear() {
  status = 200;
  hasContentType = false;
  clearOrFree(contentType);
  clearOrFree(headerLines);
  body = {};
  clearOrFree(ownBody);
  clearOrFree(holder);
  answered = false;
  declaredLength = -1;
  bodyFd = -1;
  bodyFileOffset = 0;
}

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
#ifdef _WIN32
  gmtime_s(&tm, &tt);
#else
  gmtime_r(&tt, &tm);
#endif
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace web
