// GET /probe?address=A&port=P: whether a client's configuration port takes a TCP connection,
// and how fast. Only the two ports clients are configured through may be probed, so the route
// is no general port scanner; nothing is sent over the connection.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "web/http.hpp"

namespace web {

// How one attempt ended: reachable with the connect's duration, or the reason for the page.
struct ProbeOutcome {
  bool reachable = false;
  std::chrono::milliseconds took{0};
  std::string error;
};

// Connects to `host` (a name or an IP literal, brackets allowed around IPv6) on `port` and
// closes at once; `limit` covers the name lookup as well as the connect.
boost::asio::awaitable<ProbeOutcome> probeTcp(std::string host, unsigned short port,
                                              std::chrono::steady_clock::duration limit);

boost::asio::awaitable<void> probe(const Request& r, Reply& w);

}  // namespace web
