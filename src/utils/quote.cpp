/*
 * Implements quote by decoding one UTF-8 sequence at a time with decodeRune. For each rune it
 * copies the bytes, adds a backslash, or writes a hex escape, and isPrintRune decides what is
 * visible.
 */
#include "utils/quote.hpp"

namespace utils {

namespace {

// Decodes one UTF-8 sequence; on an invalid or short one answers size 1 and ok=false.
char32_t decodeRune(std::string_view s, size_t i, size_t& size, bool& ok) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  ok = true;
  size = 1;
  if (b0 < 0x80) return b0;
  int need;
  char32_t r, min;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 are rejected at once. min catches the remaining
  // overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; r = b0 & 0x1F; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; r = b0 & 0x0F; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; r = b0 & 0x07; min = 0x10000; }
  else { ok = false; return 0xFFFD; }
  // The last continuation byte is s[i+need], so it must lie inside s.
  if (i + need >= s.size()) { ok = false; return 0xFFFD; }
  for (int k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) { ok = false; return 0xFFFD; }
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) { ok = false; return 0xFFFD; }
  size = need + 1;
  return r;
}

const char* kHex = "0123456789abcdef";

// Writes the nibbles from the highest down; 0x7F with 2 digits gives "7f".
void appendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t size;
    bool ok;
    const char32_t r = decodeRune(s, i, size, ok);
    if (!ok) {
      out += "\\x";
      // Only the first byte is escaped, and the bytes after it are judged again, so C3 28 becomes
      // \xc3(.
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintRune(r)) {
      out.append(s.substr(i, size));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          // Below 0x20 and DEL get two hex digits, the rest of the BMP four, and anything above it
          // eight.
          if (r < 0x20 || r == 0x7F) { out += "\\x"; appendHex(out, r, 2); }
          else if (r < 0x10000) { out += "\\u"; appendHex(out, r, 4); }
          else { out += "\\U"; appendHex(out, r, 8); }
      }
    }
    i += size;
  }
  out += '"';
  return out;
}

}  // namespace utils
