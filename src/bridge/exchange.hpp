// The bridge to a WinCE client's configuration port: one TCP connection to port 8888 per
// command, closed once the client has answered it or has been given up on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>

#include "bridge/protocol.hpp"

namespace bridge {

// How an exchange ended: the client's reply to the command, or, when `error` is set, the
// message for the page saying why there is none. Failures are logged here already.
struct Outcome {
  std::string error;
  ResponseCE reply;
};

// Reads the configuration of the client at `address` (a host name or IP literal, no port).
boost::asio::awaitable<Outcome> getConfig(const std::string& address);

// Sends `data` (null or an object) to the client at `address` as its new configuration. The
// command is logged, tokens masked, before anything is sent; a refusal's message is logged.
boost::asio::awaitable<Outcome> setConfig(const std::string& address, nlohmann::json data);

}  // namespace bridge
