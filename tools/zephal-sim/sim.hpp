// The simulator's three services, each driven by coroutines on one io_context.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "options.hpp"
#include "records.hpp"

namespace zsim {

struct Context {
  const Options& options;
  Store& store;
};

// One line on standard output, flushed at once (tests and people watch it live).
void say(const std::string& line);

// Answers the WinCE configuration protocol on every connection `acceptor` takes.
boost::asio::awaitable<void> serveCE(boost::asio::ip::tcp::acceptor acceptor, Context& ctx);

// Answers the desktop configuration endpoint over HTTP/1.1.
boost::asio::awaitable<void> serveDesktop(boost::asio::ip::tcp::acceptor acceptor, Context& ctx);

// The announcements of one client or of a swarm: payloads with their source addresses.
struct Announcement {
  std::string source;  // IPv4 address the receiver sees as sender
  std::string payload;
};

class Announcer {
 public:
  // Opens the sending socket on `bind` (port chosen by the system), outgoing multicast
  // interface `bind`, TTL 2. Throws boost::system::system_error when it cannot.
  Announcer(boost::asio::any_io_executor ex, const std::string& bind, std::vector<Announcement> list,
            int intervalMs);
  // Sends every payload once per interval, spread evenly over it; never returns.
  boost::asio::awaitable<void> run();

 private:
  void sendRange(size_t from, size_t to);

  boost::asio::ip::udp::socket socket_;
  std::vector<Announcement> list_;
  std::vector<std::uint32_t> sources_;  // list_'s sources, host byte order
  std::string bind_;
  int intervalMs_;
  bool failing_ = false;
};

}  // namespace zsim
