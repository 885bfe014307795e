#include "discovery/info.hpp"

#include "utils/ascii.hpp"
#include "utils/jsonparse.hpp"
#include "utils/utf8.hpp"

#include <time.h>

#include <array>
#include <cstdio>
#include <vector>

namespace discovery {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `n` decimal digits at s[pos].
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}


enum class Field { Role, FriendlyName, Serial, Version, BuildDate, Runtime, Address, Platform, Arch, MAC, StartedOn };

struct KeyName {
  const char* key;
  Field field;
};
constexpr std::array<KeyName, 11> kKeys{{{"role", Field::Role},
                                         {"friendly_name", Field::FriendlyName},
                                         {"uuid", Field::Serial},
                                         {"version", Field::Version},
                                         {"build_date", Field::BuildDate},
                                         {"runtime", Field::Runtime},
                                         {"address", Field::Address},
                                         {"platform", Field::Platform},
                                         {"arch", Field::Arch},
                                         {"mac", Field::MAC},
                                         {"started_on", Field::StartedOn}}};

// Exact key first; otherwise the key that differs only in letter case.
const KeyName* findKey(const std::string& name) {
  for (const auto& k : kKeys)
    if (name == k.key) return &k;
  for (const auto& k : kKeys)
    if (utils::iequals(name, k.key)) return &k;
  return nullptr;
}

std::string* textField(Info& info, Field f) {
  switch (f) {
    case Field::Role: return &info.Role;
    case Field::FriendlyName: return &info.FriendlyName;
    case Field::Serial: return &info.Serial;
    case Field::Version: return &info.Version;
    case Field::BuildDate: return &info.BuildDate;
    case Field::Runtime: return &info.Runtime;
    case Field::Address: return &info.Address;
    case Field::Platform: return &info.Platform;
    case Field::Arch: return &info.Arch;
    case Field::MAC: return &info.MAC;
    case Field::StartedOn: break;
  }
  return nullptr;
}

// A text for an error message, cut short: a sender chooses its length.
std::string quotedPrefix(std::string_view text) {
  constexpr size_t kShown = 40;
  std::string out;
  utils::appendJsonString(out, text.substr(0, kShown));
  if (text.size() > kShown) out.append("…");
  return out;
}

}  // namespace

Time Time::fromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds) {
  Time t;
  t.unixSeconds = seconds;
  t.nanos = nanos;
  t.offsetSeconds = offsetSeconds;
  return t;
}

Time Time::nowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local{};
  const time_t secs = ts.tv_sec;
#ifdef _WIN32
  // Windows' struct tm has no zone offset: the local fields read as UTC, minus the instant.
  localtime_s(&local, &secs);
  const std::int64_t asUtc = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                           static_cast<unsigned>(local.tm_mday)) * 86400 +
                             local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const auto offset = static_cast<std::int32_t>(asUtc - ts.tv_sec);
#else
  localtime_r(&secs, &local);
  const auto offset = static_cast<std::int32_t>(local.tm_gmtoff);
#endif
  return fromUnix(ts.tv_sec, static_cast<std::int32_t>(ts.tv_nsec), offset);
}

std::string formatTime(const Time& t) {
  const std::int64_t local = t.unixSeconds + t.offsetSeconds;
  const std::int64_t days = floorDiv(local, 86400);
  const std::int64_t secOfDay = local - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                        static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60),
                        static_cast<int>(secOfDay % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
    std::string_view f(frac);
    while (f.back() == '0') f.remove_suffix(1);
    out.append(f);
  }
  if (t.offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    const int off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool parseTime(std::string_view s, Time& t) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return false;
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return false;
    for (size_t k = count; k < 9; ++k) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return false;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  const std::int64_t local = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                             hour * 3600 + minute * 60 + second;
  t = Time::fromUnix(local - offset, nanos, offset);
  return true;
}

void writeInfo(utils::JsonWriter& w, const Info& v) {
  w.beginObject().key("role").string(v.Role);
  if (!v.FriendlyName.empty()) w.key("friendly_name").string(v.FriendlyName);
  w.key("uuid").string(v.Serial).key("version").string(v.Version).key("build_date").string(v.BuildDate);
  w.key("runtime").string(v.Runtime);
  if (!v.Address.empty()) w.key("address").string(v.Address);
  w.key("platform").string(v.Platform).key("arch").string(v.Arch).key("mac").string(v.MAC);
  w.key("started_on").string(formatTime(v.StartedOn)).endObject();
}

std::string encodeInfo(const Info& info) {
  std::string out;
  utils::JsonWriter w(out);
  writeInfo(w, info);
  return out;
}

std::string readInfo(std::string_view payload, Info& info, bool* tooDeep) {
  std::string scratch;
  // Clients are not all careful about encodings: invalid bytes inside strings become U+FFFD
  // instead of making the whole record unreadable (outside strings they stay a syntax error).
  const std::string_view text = utils::validUTF8(payload, scratch);
  // The whole text is checked before anything applies; members then apply in the order sent.
  std::vector<utils::JsonMember> members;
  switch (utils::scanObjectMembers(text, members)) {
    case utils::JsonScan::Object: break;
    case utils::JsonScan::NotObject: return "not a JSON object";
    case utils::JsonScan::Malformed: return "invalid JSON";
    case utils::JsonScan::TooDeep:
      if (tooDeep) *tooDeep = true;
      return utils::tooDeepText();
  }
  std::string error;
  for (const auto& m : members) {
    const KeyName* k = findKey(m.name);
    if (!k || m.kind == utils::JsonKind::Null) continue;
    if (k->field == Field::StartedOn) {
      Time t;
      if (m.kind != utils::JsonKind::String)
        return std::string("cannot parse ") + utils::jsonKindName(m.kind) + " as a time";
      if (!parseTime(m.text, t)) return "cannot parse " + quotedPrefix(m.text) + " as a time";
      info.StartedOn = t;
      continue;
    }
    // A wrong kind leaves the field as it was; the other members still apply.
    if (m.kind == utils::JsonKind::String)
      *textField(info, k->field) = m.text;
    else if (error.empty())
      error = std::string("cannot read ") + utils::jsonKindName(m.kind) + " into " + k->key;
  }
  return error;
}

}  // namespace discovery
