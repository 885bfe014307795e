// The discovery record every participant announces, and its JSON text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/json.hpp"

namespace discovery {

// An instant with the UTC offset it was given in, so a sender's time is written back as it
// came. The zero value is 0001-01-01T00:00:00Z, the "never set" time.
struct Time {
  static constexpr std::int64_t kYearOne = -62135596800;  // Unix seconds of 0001-01-01T00:00:00Z

  std::int64_t unixSeconds = kYearOne;
  std::int32_t nanos = 0;          // 0 … 999,999,999
  std::int32_t offsetSeconds = 0;  // east of UTC

  bool isZero() const { return unixSeconds == kYearOne && nanos == 0; }
  // Instants, offsets ignored.
  bool before(const Time& o) const {
    return unixSeconds != o.unixSeconds ? unixSeconds < o.unixSeconds : nanos < o.nanos;
  }
  bool sameInstant(const Time& o) const { return unixSeconds == o.unixSeconds && nanos == o.nanos; }

  // The current moment in local time with the local offset.
  static Time nowLocal();
  static Time fromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds);
};

// "2022-12-30T15:45:36.917887+08:00": fraction without trailing zeros, Z for a zero offset.
std::string formatTime(const Time& t);
// RFC 3339 with or without a fraction; false (and `t` untouched) on anything else.
bool parseTime(std::string_view text, Time& t);

struct Info {
  std::string Role;
  std::string FriendlyName;  // left out of the JSON when empty
  std::string Serial;        // "uuid"
  std::string Version;
  std::string BuildDate;
  std::string Runtime;
  std::string Address;  // left out of the JSON when empty; set by the receiver
  std::string Platform;
  std::string Arch;
  std::string MAC;
  Time StartedOn;
  // When a record from this sender was last filed; never in the JSON.
  std::chrono::steady_clock::time_point LastSeen{};
  // The interface the last datagram arrived on, and that moment in local time; never in the
  // JSON either.
  std::string Interface;
  Time HeardAt;
};

// The record as a compact JSON object in field order.
void writeInfo(utils::JsonWriter& w, const Info& info);
std::string encodeInfo(const Info& info);

// Reads a received payload into `info`. Only a JSON object applies anything; its members
// apply in the order sent, and a bad `started_on` ends the reading there, keeping what came
// before it. Returns the reading error, empty when there was none. `tooDeep`, when given, is
// set for a payload nested beyond utils::kMaxJsonDepth, which applies nothing.
std::string readInfo(std::string_view payload, Info& info, bool* tooDeep = nullptr);

}  // namespace discovery
