/*
 * Two readers for JSON from outside. parseJson builds an nlohmann value through DepthLimited. That
 * handler passes each SAX event to nlohmann's DOM builder, counts open containers and refuses the
 * one past kMaxJsonDepth. scanObjectMembers runs Scanner, a syntax checker with its own stack of
 * closing brackets, which records the name, kind and string text of each top-level object member.
 * Error texts are cut down by cleanError so they never quote the input.
 */
#include "utils/jsonparse.hpp"

#include "utils/utf8.hpp"

#include <fmt/format.h>

namespace utils {

namespace {

using json = nlohmann::json;

// nlohmann's messages start with "[json.exception.parse_error.101] ", which helps nobody, and
// quote the text last read, which may be a credential: both are cut.
std::string cleanError(std::string s) {
  // Cuts the bracketed exception id and the space after it: "[json.exception.parse_error.101]
  // parse error" becomes "parse error".
  if (!s.empty() && s[0] == '[') {
    const size_t end = s.find("] ");
    if (end != std::string::npos) s.erase(0, end + 2);
  }
  // Removes the text from "; last read: " up to, but not including, "; expected", or up to the end
  // when no "; expected" follows.
  if (const size_t from = s.find("; last read: "); from != std::string::npos) {
    const size_t to = s.find("; expected", from + 1);
    s.erase(from, to == std::string::npos ? std::string::npos : to - from);
  }
  return s;
}

// nlohmann's own DOM builder (its parser is iterative), stopped at the first container that
// would open beyond the limit.
class DepthLimited {
 public:
  // With false, the DOM builder reports errors through its return values instead of throwing.
  explicit DepthLimited(json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool key(json::string_t& v) { return dom_.key(v); }
  // open() counts the level before the builder sees the container, so a refused container never
  // enters the value.
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    error_ = cleanError(e.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // With kMaxJsonDepth at 512, the 512th nested container is accepted and the 513th sets the
  // too-deep error.
  bool open() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error_ = tooDeepText();
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;
  std::string error_;
};

// A syntax checker in the shape of RFC 8259's grammar, with an explicit stack of open
// containers in place of recursion.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Alternates between two states. With needValue set, it reads one value: a container pushes its
  // closing bracket, a scalar is consumed. Otherwise it expects a comma or the innermost closing
  // bracket. Names are kept only at depth 1 of a top-level object. Once the stack is empty, only
  // white space may follow.
  JsonScan run(std::vector<JsonMember>& members) {
    std::vector<char> open;  // the closing bracket of each open container
    bool topObject = false;
    bool needValue = true;
    for (;;) {
      if (needValue) {
        ws();
        if (i_ >= s_.size()) return JsonScan::Malformed;
        // The value of a top-level member is the one whose kind and text are kept.
        JsonMember* m = topObject && open.size() == 1 ? &members.back() : nullptr;
        const char c = s_[i_];
        JsonKind kind;
        if (c == '{' || c == '[') {
          // Checked before pushing, so at most kMaxJsonDepth containers are ever open, the same
          // limit DepthLimited keeps.
          if (open.size() == kMaxJsonDepth) return JsonScan::TooDeep;
          if (open.empty()) topObject = c == '{';
          if (m) m->kind = c == '{' ? JsonKind::Object : JsonKind::Array;
          open.push_back(c == '{' ? '}' : ']');
          ++i_;
          ws();
          // An empty {} or [] closes at once. Otherwise an object must start with a member name,
          // while an array loops back with needValue still set to read its first element.
          if (i_ < s_.size() && s_[i_] == open.back()) {
            ++i_;
            open.pop_back();
            needValue = false;
          } else if (c == '{' && !memberName(open.size() == 1 ? &members : nullptr)) {
            return JsonScan::Malformed;
          }
          continue;
        }
        if (c == '"') {
          kind = JsonKind::String;
          if (!string(m ? &m->text : nullptr)) return JsonScan::Malformed;
        } else if (c == 't' || c == 'f' || c == 'n') {
          kind = c == 'n' ? JsonKind::Null : JsonKind::Boolean;
          if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) return JsonScan::Malformed;
        } else {
          kind = JsonKind::Number;
          // Anything else is tried as a number, which also rejects stray characters.
          if (!number()) return JsonScan::Malformed;
        }
        if (m) m->kind = kind;
        needValue = false;
        continue;
      }
      ws();
      if (open.empty()) {
        if (i_ != s_.size()) return JsonScan::Malformed;
        return topObject ? JsonScan::Object : JsonScan::NotObject;
      }
      if (i_ >= s_.size()) return JsonScan::Malformed;
      const char c = s_[i_++];
      if (c == open.back()) {
        open.pop_back();
      } else if (c == ',') {
        // After a comma inside an object the next member name must follow; it is recorded only at
        // depth 1.
        if (open.back() == '}' && !memberName(open.size() == 1 ? &members : nullptr)) return JsonScan::Malformed;
        needValue = true;
      } else {
        return JsonScan::Malformed;
      }
    }
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // `"name" :`, the name added as a new member when `members` is given.
  bool memberName(std::vector<JsonMember>* members) {
    ws();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    std::string* name = nullptr;
    // The member is added before its name is read, so a failure can leave a partly filled entry.
    if (members) name = &members->emplace_back().name;
    if (!string(name)) return false;
    ws();
    if (i_ >= s_.size() || s_[i_] != ':') return false;
    ++i_;
    return true;
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal.
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool digits() {
    const size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }

  // Follows the grammar: an optional minus, then a lone 0 or a digit 1 to 9 with more digits after
  // it. "01" consumes only the 0; run then rejects the "1" as neither comma nor bracket.
  bool number() {
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0')
      ++i_;
    else if (i_ >= s_.size() || s_[i_] < '1' || s_[i_] > '9' || !digits())
      return false;
    // A dot needs at least one digit after it, so "1." fails.
    if (i_ < s_.size() && s_[i_] == '.' && (++i_, !digits())) return false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  // Four hex digits at s_[at]; -1 when there are none.
  long hex4(size_t at) const {
    if (at + 4 > s_.size()) return -1;
    long v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const char c = s_[k];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // At the opening quote; the unescaped text goes to `out` when given.
  bool string(std::string* out) {
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        const size_t from = i_;
        while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
        if (out) out->append(s_.substr(from, i_ - from));
        continue;
      }
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': break;
        default: return false;
      }
      if (plain) {
        if (out) out->push_back(plain);
        continue;
      }
      long cp = hex4(i_);
      if (cp < 0) return false;
      i_ += 4;
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        // A pair when a low half follows; a half on its own stands for U+FFFD, and the escape
        // after it is read in its own right.
        const long low = i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u' ? hex4(i_ + 2) : -1;
        if (cp < 0xDC00 && low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i_ += 6;
        } else {
          cp = 0xFFFD;
        }
      }
      if (out) appendUTF8(*out, static_cast<char32_t>(cp));
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::string tooDeepText() { return fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth); }

// Builds into a local doc and moves it into out only on success, so out is untouched on failure.
// "malformed JSON" stands in when the handler kept no text.
bool parseJson(std::string_view text, json& out, std::string& error) {
  json doc;
  DepthLimited sax(doc);
  if (!json::sax_parse(text.begin(), text.end(), &sax)) {
    error = sax.error().empty() ? "malformed JSON" : sax.error();
    return false;
  }
  out = std::move(doc);
  return true;
}

const char* jsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Boolean: return "boolean";
    case JsonKind::Number: return "number";
    case JsonKind::String: return "string";
    case JsonKind::Object: return "object";
    case JsonKind::Array: return "array";
  }
  // Reached only by a value outside the enumerators.
  return "value";
}

JsonScan scanObjectMembers(std::string_view text, std::vector<JsonMember>& members) {
  return Scanner(text).run(members);
}

}  // namespace utils
