// Client discovery: the announce-and-listen loop and the registry of what was heard.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "discovery/info.hpp"

namespace discovery {

// Creates the registry's expiry task on `ex`; called once at start-up, before anything is
// heard.
void init(boost::asio::any_io_executor ex);

// What the assistant announces about its own build.
struct Build {
  std::string version;
  std::string builtAt;
  std::string platform;  // "linux"
  std::string arch;      // "amd64"
};

// Announces the assistant and files what it hears; never returns.
boost::asio::awaitable<void> Discover(Build build);

// The assistant's own record, started now.
Info ownInfo(const Build& build);
// Files one datagram heard from `address` on the interface named `interface`.
void notify(const std::string& address, std::string_view payload, const std::string& interface = "");

}  // namespace discovery
