#include "web/response.hpp"

namespace web {

void encodeResponse(utils::JsonWriter& w, const Response& v) {
  w.beginObject().key("success").boolean(v.Success);
  if (!v.Message.empty()) w.key("message").string(v.Message);
  w.key("data").value(v.Data).endObject();
}

void writeJSONWith(Reply& w, const Request&, const std::function<void(utils::JsonWriter&)>& encode) {
  std::string& out = w.ownBody;
  out.clear();
  utils::JsonWriter writer(out);
  encode(writer);
  writer.newline();
  if (!writer.ok()) {
    httpError(w, writer.error(), 500);
    return;
  }
  w.setContentType("application/json; charset=utf-8");
  w.status = 200;
  w.body = out;
  w.answered = true;
}

void writeJSON(Reply& w, const Request& r, const Response& v) {
  writeJSONWith(w, r, [&v](utils::JsonWriter& j) { encodeResponse(j, v); });
}

void writeJSON(Reply& w, const Request& r, const nlohmann::json& v) {
  writeJSONWith(w, r, [&v](utils::JsonWriter& j) { j.value(v); });
}

}  // namespace web
