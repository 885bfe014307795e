// UTF-8 well-formedness, as the readers and the writer of JSON need it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

// Length of the well-formed UTF-8 sequence at s[i] (1 for ASCII), or 0 when none starts there.
size_t validRuneLength(std::string_view s, size_t i);

// `s` with every byte that starts no well-formed sequence replaced by U+FFFD. Returns `s`
// itself when it is already valid; otherwise the text is built in `scratch`.
std::string_view validUTF8(std::string_view s, std::string& scratch);

// Appends the UTF-8 form of code point `r` (at most U+10FFFF).
void appendUTF8(std::string& out, char32_t r);

}  // namespace utils
