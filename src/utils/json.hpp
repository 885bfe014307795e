// The JSON writer whose output the front end and the clients read byte for byte: HTML-safe
// string escapes, map members in ascending byte order, records in field order, every number
// as a double in its shortest round-trip form.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

// Streams JSON text onto the end of `out`. Commas and colons are placed by the writer. The
// first failure (a NaN or an infinity, an unsupported value) is kept and ends the output:
// later calls do nothing, and the caller reports error().
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The name of the next member of the current object.
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  // Any number of a JSON document: written as a double.
  JsonWriter& number(double value);
  // An integer field of a record: written exactly.
  JsonWriter& integer(std::int64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // A whole value; its objects' members in ascending byte order of their names.
  JsonWriter& value(const nlohmann::json& value);
  // The newline an encoder puts after each value.
  JsonWriter& newline();

  bool ok() const { return error_.empty(); }
  // "json: unsupported value: NaN" and the like; empty while all went well.
  const std::string& error() const { return error_; }

 private:
  bool beforeValue();
  void fail(std::string message);

  std::string& out_;
  std::string error_;
  // One entry per open object or array: true until its first member is written.
  std::vector<bool> first_;
  bool afterKey_ = false;
};

// Appends the quoted, escaped form of `text`.
void appendJsonString(std::string& out, std::string_view text);
// Appends a double as described above; false for NaN and infinities (nothing appended).
bool appendJsonNumber(std::string& out, double value);

// Encodes `value` followed by a newline onto `out`. Returns the error text, empty on success;
// on failure `out` is left as it was.
std::string encodeJSON(const nlohmann::json& value, std::string& out);

}  // namespace utils
