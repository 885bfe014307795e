#include "bridge/protocol.hpp"

#include <cmath>

#include "utils/ascii.hpp"
#include "utils/json.hpp"
#include "utils/jsonparse.hpp"
#include "utils/utf8.hpp"

namespace bridge {

namespace {

using json = nlohmann::json;

const char* kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::null: return "null";
    default: return "number";
  }
}

bool parse(std::string_view text, json& out, std::string& error) {
  std::string scratch;
  return utils::parseJson(utils::validUTF8(text, scratch), out, error);
}

}  // namespace

std::string writeRequestCE(const RequestCE& r) {
  std::string out;
  utils::JsonWriter w(out);
  w.beginObject().key("cmd").string(r.Command);
  if (r.Data.is_object() && !r.Data.empty()) w.key("data").value(r.Data);
  w.endObject();
  return out;
}

bool parseResponseCE(std::string_view bytes, ResponseCE& out, std::string& error) {
  json doc;
  if (!parse(bytes, doc, error)) return false;
  if (doc.is_null()) return true;
  if (!doc.is_object()) {
    error = std::string("cannot read ") + kindOf(doc) + " as a reply object";
    return false;
  }
  // Exact key first, then any letter case; a later member of the same field wins.
  static constexpr std::string_view kFields[] = {"cmd", "success", "data", "message"};
  for (const auto& [key, value] : doc.items()) {
    std::string_view field;
    for (std::string_view f : kFields)
      if (key == f) field = f;
    if (field.empty())
      for (std::string_view f : kFields)
        if (utils::iequals(key, f)) field = f;
    if (field.empty() || value.is_null()) continue;
    const bool stringField = field == "cmd" || field == "message";
    const bool ok = stringField ? value.is_string()
                    : field == "success" ? value.is_boolean()
                                         : value.is_object();
    if (!ok) {
      error = "cannot read " + std::string(kindOf(value)) + " as reply member " + std::string(field);
      return false;
    }
    if (field == "cmd") out.Command = value.get<std::string>();
    else if (field == "message") out.Message = value.get<std::string>();
    else if (field == "success") out.Success = value.get<bool>();
    else out.Data = value;
  }
  return true;
}

bool parsePayload(std::string_view payload, json& data, std::string& error) {
  json doc;
  if (!parse(payload, doc, error)) return false;
  if (!doc.is_object() && !doc.is_null()) {
    error = std::string("cannot read ") + kindOf(doc) + " as a configuration object";
    return false;
  }
  data = std::move(doc);
  return true;
}

namespace {

constexpr std::string_view kMask = "******";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// Where the string literal whose opening quote is at `open` ends: just past its closing quote,
// or the end of the text when it has none.
size_t stringEnd(std::string_view s, size_t open) {
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '"') return i + 1;
  }
  return s.size();
}

// Where a value other than a string ends: at the comma or closing bracket that ends it, nested
// values and the strings in them included.
size_t valueEnd(std::string_view s, size_t i) {
  int depth = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') i = stringEnd(s, i) - 1;
    else if (c == '{' || c == '[') ++depth;
    else if ((c == '}' || c == ']') && depth-- == 0) break;
    else if (c == ',' && depth == 0) break;
  }
  return i;
}

unsigned hexValue(std::string_view h) {
  unsigned v = 0;
  for (char c : h) {
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return 0xFFFD;
  }
  return v;
}

// The code points of a string literal's content (quotes stripped), escapes and UTF-8 decoded,
// as far as `limit` of them; anything malformed reads as U+FFFD.
std::u32string decodeName(std::string_view lit, size_t limit) {
  std::u32string out;
  for (size_t i = 0; i < lit.size() && out.size() <= limit;) {
    const auto c = static_cast<unsigned char>(lit[i]);
    if (c == '\\' && i + 1 < lit.size()) {
      const char e = lit[i + 1];
      if (e == 'u' && i + 6 <= lit.size()) {
        out += static_cast<char32_t>(hexValue(lit.substr(i + 2, 4)));
        i += 6;
      } else {
        out += static_cast<char32_t>(e);
        i += 2;
      }
    } else if (c < 0x80) {
      out += static_cast<char32_t>(c);
      ++i;
    } else {
      const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      char32_t cp = n == 1 ? 0xFFFD : c & (0x3F >> (n - 1));
      for (size_t k = 1; k < n; ++k)
        cp = i + k < lit.size() ? (cp << 6) | (static_cast<unsigned char>(lit[i + k]) & 0x3F) : 0xFFFD;
      out += cp;
      i += n;
    }
  }
  return out;
}

// "token" in any letter case, however escaped. The Kelvin sign counts as a K, as it does for
// decoders that match names by Unicode case folding.
bool isTokenName(std::string_view literal) {
  std::string_view inner = literal.substr(1);
  if (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
  const std::u32string name = decodeName(inner, 5);
  static constexpr std::u32string_view kName = U"token";
  if (name.size() != kName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    else if (c == 0x212A) c = U'k';
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

std::string maskTokens(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t open = s.find('"', i);
    if (open == std::string_view::npos) break;
    const size_t close = stringEnd(s, open);
    size_t j = skipSpace(s, close);
    // A string is a member name when a colon follows it.
    if (j >= s.size() || s[j] != ':' || !isTokenName(s.substr(open, close - open))) {
      out.append(s.substr(i, close - i));
      i = close;
      continue;
    }
    j = skipSpace(s, j + 1);
    out.append(s.substr(i, j - i));
    if (j < s.size() && s[j] == '"') {
      out += '"';
      out += kMask;
      out += '"';
      i = stringEnd(s, j);
    } else {
      out += kMask;
      i = valueEnd(s, j);
    }
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace bridge
