// Parsing JSON that comes from outside: a document nested deeper than kMaxJsonDepth is refused
// while it is read, so nothing that later walks the value (copy, compare, write) can recurse
// on a depth an outsider chose.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

// Open objects and arrays at once: "[[1]]" is 2 deep. Far beyond any real configuration.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The error text for a document nested deeper than kMaxJsonDepth.
std::string tooDeepText();

// Parses `text` as one JSON document (white space around it allowed). False with `error` set
// to a short text on malformed JSON, on a number out of double range, and on nesting deeper
// than kMaxJsonDepth; `out` is then left as it was. The error never quotes the input.
bool parseJson(std::string_view text, nlohmann::json& out, std::string& error);

enum class JsonKind { Null, Boolean, Number, String, Object, Array };

// "number", "object", …: for error texts.
const char* jsonKindName(JsonKind kind);

// One member of a top-level object, as a lenient record reader needs it.
struct JsonMember {
  std::string name;  // unescaped
  JsonKind kind = JsonKind::Null;
  std::string text;  // the unescaped value when it is a string
};

enum class JsonScan { Object, NotObject, Malformed, TooDeep };

// Checks that `text` is one JSON document nested at most kMaxJsonDepth deep and, when it is
// an object, gathers its members in order of appearance, a name given twice included. Unlike
// parseJson it never judges a value beyond its syntax: a number of any magnitude is a number,
// and a \u escape of a lone surrogate reads as U+FFFD. Bytes of 0x80 and above are copied as
// they are. Works without recursion; `members` may be partly filled when the result is not
// Object.
JsonScan scanObjectMembers(std::string_view text, std::vector<JsonMember>& members);

}  // namespace utils
