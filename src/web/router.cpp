#include "web/router.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <ctime>
#include <string>

#include "utils/ascii.hpp"
#include "web/mime.hpp"
#include "web/origin.hpp"

namespace web {

namespace {

#ifdef _WIN32
// The start of the epoch in the local zone. The C runtime refuses local times before the
// epoch (any zone west of UTC) and knows no zone abbreviations, so the zone's rules come from
// the system and the zone is written as its offset ("+08", "-0330"), UTC as "UTC".
std::tm epochLocal(std::string& zone) {
  SYSTEMTIME utc{};
  utc.wYear = 1970;
  utc.wMonth = 1;
  utc.wDay = 1;
  SYSTEMTIME local = utc;
  ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  const bool before = local.wYear < 1970;  // the last day of 1969
  const int minutes = (before ? -1440 : 0) + local.wHour * 60 + local.wMinute;
  std::tm tm{};
  tm.tm_year = local.wYear - 1900;
  tm.tm_mon = local.wMonth - 1;
  tm.tm_mday = local.wDay;
  tm.tm_hour = local.wHour;
  tm.tm_min = local.wMinute;
  tm.tm_sec = local.wSecond;
  tm.tm_wday = before ? 3 : 4;  // 1970-01-01 was a Thursday
  if (minutes == 0) {
    zone = "UTC";
  } else {
    const int a = minutes < 0 ? -minutes : minutes;
    char text[16];
    if (a % 60) std::snprintf(text, sizeof text, "%c%02d%02d", minutes < 0 ? '-' : '+', a / 60, a % 60);
    else std::snprintf(text, sizeof text, "%c%02d", minutes < 0 ? '-' : '+', a / 60);
    zone = text;
  }
  return tm;
}
#else
std::tm epochLocal(std::string& zone) {
  const std::time_t epoch = 0;
  std::tm tm{};
  localtime_r(&epoch, &tm);
  zone = tm.tm_zone != nullptr ? tm.tm_zone : "UTC";
  return tm;
}
#endif

std::string makeNoCacheLines() {
  // The start of the epoch in local time, written once.
  std::string zone;
  const std::tm tm = epochLocal(zone);
  char expires[64];
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(expires, sizeof expires, "%s, %02d %s %04d %02d:%02d:%02d %s", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                zone.c_str());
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
    if (route.method == r.method && route.path == r.path) return refusedCrossSite(r, w) ? nullptr : &route;
  forceMimeType(r, w);
  static_.serve(r, w);
  return nullptr;
}

}  // namespace web
