// The small JSON protocol of a WinCE client's configuration port: the command we send, the
// reply we read, and the helpers around them. No networking here.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace bridge {

struct RequestCE {
  std::string Command;
  nlohmann::json Data;  // null or an object; left out of the JSON when null or empty
};

struct ResponseCE {
  std::string Command;
  bool Success = false;
  nlohmann::json Data;  // null when the reply had none
  std::string Message;
};

// Compact JSON, members of `data` in ascending byte order; no line break.
std::string writeRequestCE(const RequestCE& r);

// Reads one reply: keys matched without regard to letter case, unknown keys ignored,
// invalid UTF-8 read as U+FFFD, white space after the object accepted. False with `error`
// set when the bytes are no such object.
bool parseResponseCE(std::string_view bytes, ResponseCE& out, std::string& error);

// The payload of a change: a JSON object, or null for none. False with `error` otherwise.
bool parsePayload(std::string_view payload, nlohmann::json& data, std::string& error);

// JSON text with the value of every "token" member replaced, for the log: the token is a
// credential. Names match in any letter case and however they are escaped ("Token",
// "\u0054oken"), at any depth. Works on any text, well-formed or not (a reply that could not be
// read): strings are told apart from the rest as a JSON reader would.
std::string maskTokens(std::string_view json);

}  // namespace bridge
