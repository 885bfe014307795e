// Comparisons of protocol text (header names, media types, host names) that ignore the case
// of ASCII letters only.
#pragma once

#include <string_view>

namespace utils {

constexpr char foldASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `a` and `b` have the same length and differ at most in the case of ASCII letters.
// Bytes outside A-Z and a-z, non-ASCII ones included, must match exactly; no locale applies.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldASCII(a[i]) != foldASCII(b[i])) return false;
  return true;
}

}  // namespace utils
