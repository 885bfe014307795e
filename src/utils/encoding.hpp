// Re-encoding of client replies into UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace utils {

struct Converted {
  std::string bytes;
  std::string error;  // empty on success
};

// Told of a failed conversion, before it returns, with the line that describes it for the
// process log: "Failed to re-encode bytes <bytes>: <error>", the bytes as they came. The
// caller logs it; this layer sits below the logger. May be empty.
using ConversionReport = std::function<void(const std::string& line)>;

// Decodes `bytes` from the named encoding ("", "utf-8", "gbk", "big5"; matched exactly) into
// UTF-8. UTF-8 and pure ASCII come back as they are, without a copy. Invalid pairs and a lone
// final lead byte decode to U+FFFD. Any other name with non-ASCII input fails, naming it.
Converted ConvertBytesToUTF8(std::string bytes, std::string_view encoding, const ConversionReport& report);

// True when no byte has its top bit set (true for the empty text).
bool isASCII(std::string_view text);

}  // namespace utils
