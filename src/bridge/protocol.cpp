#include "bridge/protocol.hpp"

#include <charconv>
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

// A member name as a JSON reader sees it: escapes decoded to UTF-8, other bytes as they are.
// Stops early once the name is longer than any it is compared with.
std::string decodeName(std::string_view lit, size_t limit) {
  std::string out;
  for (size_t i = 0; i < lit.size() && out.size() <= limit;) {
    if (lit[i] != '\\' || i + 1 >= lit.size()) {
      out += lit[i++];
    } else if (lit[i + 1] == 'u' && i + 6 <= lit.size()) {
      unsigned v = 0;
      const auto hex = lit.substr(i + 2, 4);
      if (std::from_chars(hex.data(), hex.data() + hex.size(), v, 16).ptr != hex.data() + hex.size()) v = 0xFFFD;
      utils::appendUTF8(out, static_cast<char32_t>(v));
      i += 6;
    } else {
      out += lit[i + 1];
      i += 2;
    }
  }
  return out;
}

// "token" in any letter case, however escaped. The Kelvin sign counts as a K, as it does for
// decoders that match names by Unicode case folding.
bool isTokenName(std::string_view literal) {
  std::string_view inner = literal.substr(1);
  if (!inner.empty() && inner.back() == '"') inner.remove_suffix(1);
  static constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  std::string name = decodeName(inner, 5 + kKelvin.size());
  if (const auto k = name.find(kKelvin); k != std::string::npos) name.replace(k, kKelvin.size(), "k");
  return utils::iequals(name, "token");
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
