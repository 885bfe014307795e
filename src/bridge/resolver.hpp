// Host name lookups for the bridge, driven by the caller's executor: lookups run side by side,
// block no thread of it, and end at once when the awaiting coroutine is cancelled. Linux asks
// c-ares (resolver_posix.cpp), Windows the system's GetAddrInfoW (resolver_windows.cpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <optional>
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

// The answer for an IP literal or the empty host, which need no lookup; empty for a name.
std::optional<Resolved> resolveWithoutLookup(const std::string& host, unsigned short port);

}  // namespace bridge
