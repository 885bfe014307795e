/*
 * Turns JSON values into text. appendJsonString escapes strings and appendJsonNumber lays out
 * doubles. JsonWriter joins values with separators that it works out from its own state. first_ is
 * a stack holding one flag per open container, and afterKey_ marks that a key was just written.
 * Each value-producing method goes through beforeValue, which refuses once an error is kept, so
 * the first failure stops the output. encodeJSON drives one writer over a whole nlohmann value and
 * rolls `out` back when that fails.
 */
#include "utils/json.hpp"

#include "utils/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace utils {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned c) {
  char e[6] = {'\\', 'u', hexDigits[(c >> 12) & 0xF], hexDigits[(c >> 8) & 0xF],
               hexDigits[(c >> 4) & 0xF], hexDigits[c & 0xF]};
  out.append(e, 6);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Printable ASCII, apart from the quote, the backslash and the HTML-sensitive < > &, stays
      // in the current run.
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: appendUnicodeEscape(out, c);  // other controls and < > &
      }
      start = ++i;
      continue;
    }
    const size_t n = validRuneLength(s, i);
    if (n == 0) {
      out.append(s.data() + start, i - start);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript source.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(s.data() + start, i - start);
      // The low bit of the third byte picks the code point: 0xA8 gives U+2028 and 0xA9 gives
      // U+2029.
      appendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1));
      start = i += 3;
      continue;
    }
    i += n;
  }
  // Flushes the last run, which is the whole string when nothing needed escaping.
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

bool appendJsonNumber(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  // Zero is handled here because its scientific exponent means nothing to the layout below;
  // negative zero keeps its sign.
  if (v == 0) {
    out.append(std::signbit(v) ? "-0" : "0");
    return true;
  }
  // Shortest round-trip digits and their exponent, then laid out as plain or exponent
  // notation: fixed-format to_chars would print the exact value of large doubles.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const size_t ePos = sci.find('e');
  int exp = 0;
  {
    std::string_view e = sci.substr(ePos + 1);
    const bool negExp = e.front() == '-';
    if (e.front() == '-' || e.front() == '+') e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exp);
    if (negExp) exp = -exp;
  }
  char digits[32];
  size_t nd = 0;
  // For example 1.2345e+02 gives digits "12345", nd 5 and exp 2.
  for (char c : sci.substr(0, ePos))
    if (c != '.') digits[nd++] = c;

  if (negative) out.push_back('-');
  const double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, nd - 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int ae = exp < 0 ? -exp : exp;
    // Positive exponents take at least two digits (1e+21, 1e+100); negative ones as many as
    // they need (1e-7).
    if (ae < 10 && exp >= 0) out.push_back('0');
    out.append(std::to_string(ae));
    return true;
  }
  // The decimal point goes exp+1 digits into digits. With digits "12345", exp 2 gives 123.45 and
  // exp -3 gives "0." then two zeros then the digits: 0.0012345. Digits "12" with exp 4 gives 12
  // plus three zeros: 12000.
  if (exp < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, nd);
  } else if (static_cast<size_t>(exp) + 1 >= nd) {
    out.append(digits, nd);
    out.append(static_cast<size_t>(exp) + 1 - nd, '0');
  } else {
    out.append(digits, static_cast<size_t>(exp) + 1);
    out.push_back('.');
    out.append(digits + exp + 1, nd - static_cast<size_t>(exp) - 1);
  }
  return true;
}

// Only the first message is kept, so error() names what stopped the output.
void JsonWriter::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

// Answers false once the writer has failed. A value right after key() gets no comma, because the
// comma went before the key. Inside a container, every entry but the first gets one. At top level
// first_ is empty and nothing is added.
bool JsonWriter::beforeValue() {
  if (!ok()) return false;
  if (afterKey_) {
    afterKey_ = false;
  } else if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
  return true;
}

JsonWriter& JsonWriter::beginObject() {
  if (beforeValue()) {
    out_.push_back('{');
    first_.push_back(true);
  }
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  if (ok()) {
    out_.push_back('}');
    // Pops the flag that the matching beginObject pushed, so begin and end calls must be paired.
    first_.pop_back();
  }
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  if (beforeValue()) {
    out_.push_back('[');
    first_.push_back(true);
  }
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  if (ok()) {
    out_.push_back(']');
    first_.pop_back();
  }
  return *this;
}

// Goes through beforeValue like a value, so the comma between members comes before the name.
// afterKey_ then keeps the next value from adding another comma.
JsonWriter& JsonWriter::key(std::string_view name) {
  if (beforeValue()) {
    appendJsonString(out_, name);
    out_.push_back(':');
    afterKey_ = true;
  }
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  if (beforeValue()) appendJsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::number(double v) {
  if (!beforeValue()) return *this;
  // appendJsonNumber refuses only NaN and the two infinities; NaN is tested first, so the sign
  // then tells the infinities apart.
  if (!appendJsonNumber(out_, v))
    fail(std::string("json: unsupported value: ") + (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t v) {
  if (beforeValue()) out_.append(std::to_string(v));
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  if (beforeValue()) out_.append(v ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::null() {
  if (beforeValue()) out_.append("null");
  return *this;
}

// Every number, integers included, goes through number() as a double. For example 2^53+1 is
// written as 9007199254740992.
JsonWriter& JsonWriter::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return null();
    case T::boolean: return boolean(v.get<bool>());
    case T::string: return string(v.get_ref<const std::string&>());
    case T::number_integer: return number(static_cast<double>(v.get<std::int64_t>()));
    case T::number_unsigned: return number(static_cast<double>(v.get<std::uint64_t>()));
    case T::number_float: return number(v.get<double>());
    case T::object:
      // std::map keeps names in ascending byte order (char_traits<char> compares unsigned).
      beginObject();
      for (const auto& [name, member] : v.items()) {
        // Stops walking once a nested value has failed; endObject then does nothing because ok()
        // is false.
        if (!ok()) break;
        key(name);
        value(member);
      }
      return endObject();
    case T::array:
      beginArray();
      for (const auto& item : v) {
        if (!ok()) break;
        value(item);
      }
      return endArray();
    case T::binary:
    case T::discarded:
      // Binary and discarded values have no JSON text, so they fail the writer with the type's
      // name.
      if (beforeValue()) fail(std::string("json: unsupported type: ") + v.type_name());
      return *this;
  }
  return *this;
}

JsonWriter& JsonWriter::newline() {
  if (ok()) out_.push_back('\n');
  return *this;
}

// Remembers out's length, so a failure removes only this call's partial text and leaves what the
// caller appended before intact.
std::string encodeJSON(const nlohmann::json& value, std::string& out) {
  const size_t mark = out.size();
  JsonWriter w(out);
  w.value(value).newline();
  if (!w.ok()) {
    out.resize(mark);
    return w.error();
  }
  return {};
}

}  // namespace utils
