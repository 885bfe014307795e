// Opening a TCP connection to a host given by name or IP literal, lookup and connect together
// bounded in time: the bridge's exchanges and the page's reachability check dial alike and
// word the outcome each in its own way.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <string>

namespace bridge {

struct Dialed {
  enum class Failure { none, lookup, connect, timeout };
  Failure failure = Failure::none;
  boost::system::error_code error;            // the lookup's or the connect's
  boost::asio::ip::tcp::endpoint remote;      // the address connected to
  std::chrono::milliseconds connecting{0};    // the connect's own duration, lookup aside
};

// Looks `host` up (resolveHost) and connects `socket` to the first of its addresses that takes
// the connection on `port`; `limit` covers both. On a failure the socket may be left open.
boost::asio::awaitable<Dialed> dial(boost::asio::ip::tcp::socket& socket, const std::string& host,
                                    unsigned short port, std::chrono::steady_clock::duration limit);

}  // namespace bridge
