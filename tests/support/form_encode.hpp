// Percent-encoding for form bodies in tests: everything but letters and digits escaped, which
// any form reader must accept.
#pragma once

#include <cctype>
#include <string>

namespace testsupport {

inline std::string formEncode(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace testsupport
