// Host name lookups for the bridge through c-ares, driven by the caller's executor: lookups
// run side by side, block no thread, and end at once when the awaiting coroutine is cancelled.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <string>
#include <vector>

namespace bridge {

struct Resolved {
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;  // in the order to try them
  boost::system::error_code error;  // asio's netdb errors, as the system resolver gives them
};

// The IPv4 and IPv6 addresses of `host` with `port`. An IP literal is taken as it is and
// never looked up; a name goes to the hosts file and DNS as the system is configured. The
// empty host is the local system, as for the system resolver.
boost::asio::awaitable<Resolved> resolveHost(const std::string& host, unsigned short port);

}  // namespace bridge
