#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "discovery/socket_os.hpp"

namespace discovery {

std::vector<Interface> listInterfaces(std::error_code& ec) {
  ec.clear();
  std::vector<Interface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    ec.assign(errno, std::system_category());
    return out;
  }
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    const unsigned index = ::if_nametoindex(a->ifa_name);
    if (index == 0) continue;  // gone since the listing
    Interface* iface = nullptr;
    for (auto& i : out)
      if (i.index == index) iface = &i;
    if (!iface) {
      iface = &out.emplace_back();
      iface->name = a->ifa_name;
      iface->index = index;
      iface->up = a->ifa_flags & IFF_UP;
      iface->loopback = a->ifa_flags & IFF_LOOPBACK;
      iface->multicast = a->ifa_flags & IFF_MULTICAST;
    }
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN];
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) iface->ipv4.emplace_back(text);
    }
  }
  ::freeifaddrs(list);
  return out;
}

namespace os {

// Bound to the group address itself, so only datagrams sent to the group arrive; address and
// port reuse let other sockets bind the same.
bool openGroupSocket(udp::socket& s, const udp::endpoint& group, std::error_code& err) {
  boost::system::error_code ec;
  s.open(udp::v4(), ec);
  if (!ec) s.set_option(udp::socket::reuse_address(true), ec);
  if (!ec) {
    const int on = 1;
    if (::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      ec.assign(errno, boost::system::system_category());
  }
  if (!ec) s.bind(group, ec);
  if (ec) {
    err = ec;
    s.close(ec);
    return false;
  }
  return true;
}

// By index: this also joins on interfaces without an IPv4 address.
bool joinGroup(udp::socket& s, const boost::asio::ip::address_v4& group, const Interface& i) {
  ip_mreqn m{};
  m.imr_multiaddr.s_addr = htonl(group.to_uint());
  m.imr_ifindex = static_cast<int>(i.index);
  return ::setsockopt(s.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
}

// The interface's own address goes with its index: with the index alone the system picks no
// source address on loopback, whose addresses are of host scope, and sends from 0.0.0.0.
bool chooseInterface(udp::socket& s, const Interface& i) {
  ip_mreqn m{};
  m.imr_ifindex = static_cast<int>(i.index);
  if (::inet_pton(AF_INET, i.ipv4.front().c_str(), &m.imr_address) != 1) return false;
  return ::setsockopt(s.native_handle(), IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) == 0;
}

void prepareReceive(udp::socket& s) {
  const int on = 1;
  ::setsockopt(s.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

// The index of the interface the datagram arrived on comes with it (IP_PKTINFO): the arrival
// interface, not one guessed from addresses, which can overlap.
Receive receiveDatagram(udp::socket& s, const boost::asio::ip::address_v4&, char* buffer, Datagram& d) {
  sockaddr_in from{};
  iovec io{buffer, kReceiveBuffer};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(s.native_handle(), &msg, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Receive::none : Receive::failed;
  d.size = static_cast<size_t>(n);
  d.ifindex = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      d.ifindex = static_cast<unsigned>(info.ipi_ifindex);
    }
  char sender[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
  d.sender = sender;
  return Receive::got;
}

std::string systemInterfaceName(unsigned index) {
  char name[IF_NAMESIZE] = {};
  return ::if_indextoname(index, name) ? std::string(name) : std::string();
}

}  // namespace os
}  // namespace discovery
