// Byte ranges of a static reply: the Range header read against the file's size, and the
// multipart/byteranges body that carries several ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

enum class RangeResult { Ok, Invalid, NoOverlap, TooMany };

// More ranges than any reader of files asks for (browsers and media players send one, download
// tools a handful); past this the header is ignored and the file sent whole, as Apache's
// MaxRanges and nginx's max_ranges do. Also bounds the parts of a multi-range reply.
inline constexpr size_t maxRanges = 100;

// A Range header value against a body of `size` bytes, as RFC 7233 byte ranges. Ranges that
// run past the end are cut to it; one that starts past the end is left out, and NoOverlap is
// answered when that leaves none. An empty value is Ok with no ranges; more than maxRanges
// is TooMany.
RangeResult parseRange(std::string_view s, std::int64_t size, std::vector<ByteRange>& out);

// False when the ranges ask for more bytes than the file has or for some byte twice.
bool reasonableRanges(const std::vector<ByteRange>& ranges, std::int64_t size);

// The Content-Range value of one range: "bytes 0-99/1000".
std::string contentRange(const ByteRange& r, std::int64_t size);

// Writes into `out` the multipart/byteranges body of `ranges` of `content` (whose full size is
// `size`), each part typed `partType`, under a fresh random boundary. Answers the reply's
// Content-Type, which names that boundary.
std::string writeByteRanges(std::string& out, std::string_view content, const std::vector<ByteRange>& ranges,
                            std::int64_t size, std::string_view partType);

}  // namespace web
