#include "web/router.hpp"

#include <cstdio>
#include <ctime>
#include <string>

#include "utils/ascii.hpp"
#include "web/mime.hpp"

namespace web {

namespace {

std::string makeNoCacheLines() {
  // The start of the epoch in local time, written once.
  const std::time_t epoch = 0;
  std::tm tm{};
  localtime_r(&epoch, &tm);
  char expires[64];
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(expires, sizeof expires, "%s, %02d %s %04d %02d:%02d:%02d %s", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_zone != nullptr ? tm.tm_zone : "UTC");
  return std::string("Cache-Control: no-cache, no-store, no-transform, must-revalidate, private, max-age=0\r\n"
                     "Pragma: no-cache\r\n"
                     "X-Accel-Expires: 0\r\n"
                     "Expires: ") +
         expires + "\r\n";
}

}  // namespace

std::string_view noCacheHeaderLines() {
  static const std::string lines = makeNoCacheLines();
  return lines;
}

bool isStandardMethod(std::string_view m) {
  for (std::string_view s : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "CONNECT", "OPTIONS", "TRACE"})
    if (m == s) return true;
  return false;
}

bool allowedHost(const Request& r) {
  if (!r.hasHeader("Host")) return r.version == 10;
  const std::string_view h = r.header("Host");
  std::string_view host;
  if (!h.empty() && h.front() == '[') {
    const size_t close = h.find(']');
    if (close == std::string_view::npos) return false;
    host = h.substr(0, close + 1);
    if (close + 1 < h.size() && h[close + 1] != ':') return false;
  } else {
    host = h.substr(0, h.rfind(':'));
  }
  return utils::iequals(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

const Route* Router::dispatch(Request& r, Reply& w) const {
  // Pages of other sites must not reach us through a name that resolves to loopback.
  if (!allowedHost(r)) {
    w.setContentType("text/plain; charset=utf-8");
    w.answer(403, "403 Forbidden\n");
    return nullptr;
  }
  // Every file is sent in full: conditional requests are not honoured.
  for (std::string_view name : {"ETag", "If-Modified-Since", "If-Match", "If-None-Match", "If-Range",
                                "If-Unmodified-Since"})
    r.removeHeader(name);
  if (!isStandardMethod(r.method)) {
    w.answer(405, "");
    return nullptr;
  }
  for (const Route& route : routes_)
    if (route.method == r.method && route.path == r.path) return &route;
  forceMimeType(r, w);
  static_.serve(r, w);
  return nullptr;
}

}  // namespace web
