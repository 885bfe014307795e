#include "discovery/multicast.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "discovery/status.hpp"

namespace discovery {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using std::chrono::steady_clock;

namespace {

constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

// A UDP socket bound to the group address and port, shared with the host's other discovery
// sockets (and a client's) through address and port reuse.
bool openGroupSocket(udp::socket& s, const udp::endpoint& at, std::error_code& err) {
  boost::system::error_code ec;
  s.open(udp::v4(), ec);
  if (!ec) s.set_option(udp::socket::reuse_address(true), ec);
  if (!ec) {
    const int on = 1;
    if (::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      ec.assign(errno, boost::system::system_category());
  }
  if (!ec) s.bind(at, ec);
  if (ec) {
    err = ec;
    s.close(ec);
    return false;
  }
  return true;
}

bool joinGroup(udp::socket& s, const in_addr& group, unsigned ifindex) {
  ip_mreqn m{};
  m.imr_multiaddr = group;
  m.imr_ifindex = static_cast<int>(ifindex);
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

struct ListenerState {
  explicit ListenerState(const asio::any_io_executor& ex) : socket(ex), limit(ex) {}
  udp::socket socket;
  asio::steady_timer limit;
};

// The name of interface `index`, from the listing taken when the listener opened, or from the
// system for one added since.
std::string interfaceName(const std::vector<Interface>& interfaces, unsigned index) {
  for (const auto& i : interfaces)
    if (i.index == index) return i.name;
  char name[IF_NAMESIZE] = {};
  return index && ::if_indextoname(index, name) ? std::string(name) : std::string();
}

// One datagram waiting on `fd`, with its sender and the index of the interface it arrived on
// (IP_PKTINFO): the arrival interface, not one guessed from addresses, which can overlap.
// Returns the size, or -1 with errno set.
ssize_t receiveWithInterface(int fd, char* buffer, sockaddr_in& from, unsigned& ifindex) {
  iovec io{buffer, kReceiveBuffer};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return n;
  ifindex = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      ifindex = static_cast<unsigned>(info.ipi_ifindex);
    }
  return n;
}

asio::awaitable<void> listen(PassOptions pass, Notify notify) {
  const auto ex = co_await asio::this_coro::executor;  // a strand of its own
  std::error_code err;
  const auto interfaces = listInterfaces(err);
  if (err) co_return;
  auto state = std::make_shared<ListenerState>(ex);
  const auto group = asio::ip::make_address_v4(pass.group);
  if (!openGroupSocket(state->socket, udp::endpoint(group, pass.port), err)) {
    passState().failed(err.message());
    co_return;
  }
  const int fd = state->socket.native_handle();
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  // Room for bursts when many clients announce at once (the system caps the size).
  boost::system::error_code ignored;
  state->socket.set_option(udp::socket::receive_buffer_size(4 << 20), ignored);
  in_addr g{};
  g.s_addr = htonl(group.to_uint());
  std::vector<unsigned> joined;
  for (const auto& i : interfaces)
    if (joinGroup(state->socket, g, i.index)) joined.push_back(i.index);
  passState().listenerOpened(joined);

  const auto start = steady_clock::now();
  // Normally a datagram after `length` ends the listener; with none coming it would wait for
  // ever, so the socket closes at `listenerLimit` at the latest.
  state->limit.expires_at(start + pass.listenerLimit);
  state->limit.async_wait(asio::bind_executor(ex, [weak = std::weak_ptr(state)](boost::system::error_code ec) {
    if (auto s = weak.lock(); s && !ec) {
      boost::system::error_code ignore;
      s->socket.close(ignore);
    }
  }));

  for (;;) {
    auto [ec] = co_await state->socket.async_wait(udp::socket::wait_read, useTuple);
    if (ec || !state->socket.is_open()) break;
    // A fresh buffer each time: the handler may keep what it was given for as long as it likes.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReceiveBuffer);
    sockaddr_in from{};
    unsigned ifindex = 0;
    const ssize_t n = receiveWithInterface(fd, buffer.get(), from, ifindex);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    char sender[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
    notify(sender, std::string_view(buffer.get(), static_cast<size_t>(n)), interfaceName(interfaces, ifindex));
    if (steady_clock::now() - start > pass.length) break;
  }
  passState().listenerClosed(joined);
  state->limit.cancel();
  state->socket.close(ignored);
}

}  // namespace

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
      iface->flags = a->ifa_flags;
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

bool qualifies(const Interface& i) {
  return (i.flags & IFF_UP) && (i.flags & (IFF_LOOPBACK | IFF_MULTICAST)) && !i.ipv4.empty();
}

asio::awaitable<std::string> runPass(PassOptions pass, Notify notify) {
  const auto ex = co_await asio::this_coro::executor;
  std::error_code err;
  auto interfaces = listInterfaces(err);
  if (err) {
    passState().started({}, err.message());
    co_return fmt::format("listing network interfaces: {}", err.message());
  }
  std::erase_if(interfaces, [](const Interface& i) { return !qualifies(i); });
  passState().started(interfaces, interfaces.empty() ? std::string(kNoInterfaceProblem) : std::string());
  if (interfaces.empty()) co_return "no multicast interface found";

  boost::system::error_code ec;
  const auto groupAddress = asio::ip::make_address_v4(pass.group, ec);
  if (ec) co_return fmt::format("invalid group {}: {}", pass.group, ec.message());
  const udp::endpoint group(groupAddress, pass.port);
  udp::socket announcer(ex);
  if (!openGroupSocket(announcer, group, err)) {
    passState().failed(err.message());
    co_return fmt::format("listen udp4 {}:{}: {}", pass.group, pass.port, err.message());
  }
  // The announcing socket never reads, but it joins: while two sockets match a datagram the
  // system hands it to each through its general path. With the listener as the only match,
  // Linux's early demultiplexing reuses the route of an earlier datagram and loses those
  // that arrive on another interface.
  in_addr g{};
  g.s_addr = htonl(groupAddress.to_uint());
  for (const auto& i : interfaces) joinGroup(announcer, g, i.index);

  asio::co_spawn(asio::make_strand(ex), listen(pass, notify), asio::detached);

  asio::steady_timer ticker(ex);
  const auto start = steady_clock::now();
  auto tick = start;
  const auto announce = [&]() -> asio::awaitable<void> {
    for (const auto& i : interfaces) {
      if (!chooseInterface(announcer, i)) continue;
      boost::system::error_code ignored;
      announcer.set_option(asio::ip::multicast::hops(2), ignored);
      co_await announcer.async_send_to(asio::buffer(pass.payload), group, useTuple);
    }
  };
  for (;;) {
    co_await announce();
    tick += pass.period;
    ticker.expires_at(tick);
    co_await ticker.async_wait(useTuple);
    if (steady_clock::now() - start > pass.length) break;
  }
  co_await announce();
  announcer.close(ec);
  co_return std::string();
}

}  // namespace discovery
