// The bridge's side of a client's configuration port: reading its reply, reading the page's
// payload and writing the command from it, and masking tokens for the log.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "utils/json.hpp"
#include "bridge/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;

  bridge::ResponseCE reply;
  if (bridge::parseResponseCE(text, reply, error)) {
    // The reply's data goes back to the page inside the envelope.
    std::string out;
    utils::JsonWriter w(out);
    w.value(reply.Data);
    if (w.ok()) FUZZ_CHECK(!nlohmann::json::parse(out, nullptr, false).is_discarded());
  } else {
    FUZZ_CHECK(!error.empty());
  }

  nlohmann::json payload;
  error.clear();
  if (bridge::parsePayload(text, payload, error)) {
    const std::string command = bridge::writeRequestCE({"SetConfig", payload});
    FUZZ_CHECK(!nlohmann::json::parse(command, nullptr, false).is_discarded());
  } else {
    FUZZ_CHECK(!error.empty());
  }

  (void)bridge::maskTokens(text);
  return 0;
}
