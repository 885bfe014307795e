// Client discovery: the announce-and-listen loop and the registry of what was heard.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

namespace discovery {

// Announces the assistant and files what it hears; never returns.
boost::asio::awaitable<void> Discover(std::string version, std::string builtAt);

}  // namespace discovery
