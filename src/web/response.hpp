// The envelope of every API reply and the JSON reply writer.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "utils/json.hpp"
#include "web/http.hpp"

namespace web {

struct Response {
  bool Success = false;
  std::string Message;  // left out of the JSON when empty
  nlohmann::json Data;  // an object of named values; null when the handler sets none
};

// {"success":…,"message":…,"data":…} in this order.
void encodeResponse(utils::JsonWriter& w, const Response& v);

// Answers 200 "application/json; charset=utf-8" with what `encode` writes and a newline; when
// encoding fails, 500 with the encoder's error as plain text.
void writeJSONWith(Reply& w, const Request& r, const std::function<void(utils::JsonWriter&)>& encode);
void writeJSON(Reply& w, const Request& r, const Response& v);
void writeJSON(Reply& w, const Request& r, const nlohmann::json& v);

}  // namespace web
