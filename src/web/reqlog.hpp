// The request log: one line per request on standard output, through a writer of its own
// (not the process logger).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "web/http.hpp"

namespace web {

// A duration as text. Under a second: one unit of ns, µs or ms, the largest that leaves a
// whole part, with the fraction to the nanosecond and no trailing zeros ("999ns",
// "123.456µs", "1.5ms"). From a second: hours and minutes once they are reached, then
// seconds with their fraction ("1m2.5s", "2h0m0s"). Zero is "0s"; a negative one gets "-".
void appendDuration(std::string& out, std::chrono::nanoseconds d);

// The line after the logger's date prefix, newline included.
void appendRequestLine(std::string& out, const Request& r, unsigned status, std::uint64_t bytes,
                       std::chrono::nanoseconds elapsed, bool coloured);

// Writes one line, prefixed with the local date and time, in a single write.
void logRequest(const Request& r, unsigned status, std::uint64_t bytes, std::chrono::nanoseconds elapsed);

// Where lines go; by default standard output, coloured when it is a character device.
void setRequestLogOutput(int fd, bool coloured);

}  // namespace web
