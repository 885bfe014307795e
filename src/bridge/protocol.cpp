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

std::string maskTokens(std::string_view s) {
  static constexpr std::string_view kKey = "\"token\"";
  static constexpr std::string_view kMask = "******";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (size_t at; (at = s.find(kKey, i)) != std::string_view::npos;) {
    size_t j = at + kKey.size();
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
    if (j >= s.size() || s[j] != ':') {  // a value "token", not a key
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    ++j;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
    out.append(s.substr(i, j - i));
    size_t end = j;
    if (end < s.size() && s[end] == '"') {
      // a string value: up to its closing quote
      for (++end; end < s.size() && s[end] != '"'; ++end)
        if (s[end] == '\\') ++end;
      out += '"';
      out += kMask;
      out += '"';
      end = std::min(end + 1, s.size());
    } else {
      // any other value: up to the next comma or closing bracket (nested values included)
      int depth = 0;
      for (; end < s.size(); ++end) {
        const char c = s[end];
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && depth-- == 0) break;
        else if (c == ',' && depth == 0) break;
      }
      out += kMask;
    }
    i = end;
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace bridge
