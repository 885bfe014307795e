// One discovery pass: announce a payload on the multicast group once a period while a
// listener hands every datagram heard to a notify function.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace discovery {

struct Interface {
  std::string name;
  unsigned index = 0;
  bool up = false;
  bool loopback = false;
  bool multicast = false;
  std::vector<std::string> ipv4;
};

// The host's interfaces in the order the system lists them.
std::vector<Interface> listInterfaces(std::error_code& ec);
// Up, loopback or multicast-capable, and holding an IPv4 address.
bool qualifies(const Interface& i);

// Called with the sender's address ("192.168.1.7"), the datagram's bytes and the name of the
// interface it arrived on ("" when the system did not say).
using Notify =
    std::function<void(const std::string& address, std::string_view payload, const std::string& arrivedOn)>;

// What one pass announces, on which group and port, how often and for how long.
struct PassOptions {
  std::string payload;
  std::string group = "239.255.255.250";
  unsigned short port = 9999;
  std::chrono::nanoseconds period = std::chrono::seconds(1);
  std::chrono::nanoseconds length = std::chrono::seconds(10);
  // A listener ends with the first datagram after `length`; on a silent network nothing
  // arrives to end it, so it closes at this age at the latest.
  std::chrono::nanoseconds listenerLimit = std::chrono::seconds(15);
};

inline constexpr size_t kReceiveBuffer = 66507;

// Runs one pass; returns its error text, empty on success. The listener is left running and
// ends by itself. What the pass could do is reported to passState().
boost::asio::awaitable<std::string> runPass(PassOptions pass, Notify notify);

}  // namespace discovery
