// Go-style double-quoted text ("%q"): backslash escapes for quotes, control characters,
// non-printable runes and invalid UTF-8; printable non-ASCII text stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace utils {

std::string quote(std::string_view text);
// True for what a reader can see: letters, marks, numbers, punctuation, symbols, and the
// ASCII space.
bool isPrintRune(char32_t r);

}  // namespace utils
