#include "web/ranges.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <random>

namespace web {

namespace {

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

std::string randomBoundary() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string b;
  for (int i = 0; i < 4; ++i) b += fmt::format("{:016x}", gen());
  b.resize(60);
  return b;
}

}  // namespace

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

std::string writeByteRanges(std::string& out, std::string_view content, const std::vector<ByteRange>& ranges,
                            std::int64_t size, std::string_view partType) {
  const std::string boundary = randomBoundary();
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
  return "multipart/byteranges; boundary=" + boundary;
}

}  // namespace web
