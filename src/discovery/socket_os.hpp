// The system-specific parts of a discovery pass: listing the interfaces, opening a socket that
// shares the discovery port, joining the group and choosing the outgoing interface, reading one
// datagram with the interface it arrived on. multicast.cpp holds the pass itself.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include <string>
#include <system_error>
#include <vector>

#include "discovery/multicast.hpp"

namespace discovery::os {

using udp = boost::asio::ip::udp;

// Opens `s` for the group's port, shared with the host's other discovery sockets (and a
// client's), so that it receives the datagrams sent to the group.
bool openGroupSocket(udp::socket& s, const udp::endpoint& group, std::error_code& err);
bool joinGroup(udp::socket& s, const boost::asio::ip::address_v4& group, const Interface& i);
// Makes `i` the outgoing interface for multicast on `s`.
bool chooseInterface(udp::socket& s, const Interface& i);
// Prepares a listening socket for receiveDatagram.
void prepareReceive(udp::socket& s);

struct Datagram {
  size_t size = 0;
  std::string sender;    // dotted decimal, without port
  unsigned ifindex = 0;  // 0 when the system did not say
};
enum class Receive { got, none, failed };
// Reads one waiting datagram into `buffer` (kReceiveBuffer bytes) without blocking. `none` when
// nothing (for the group) was waiting, `failed` on an error that ends the listener.
Receive receiveDatagram(udp::socket& s, const boost::asio::ip::address_v4& group, char* buffer, Datagram& d);

// The system's name of interface `index` (non-zero), "" when there is none.
std::string systemInterfaceName(unsigned index);

}  // namespace discovery::os
