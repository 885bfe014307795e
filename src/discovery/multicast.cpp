#include "discovery/multicast.hpp"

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

#include <memory>

#include "discovery/socket_os.hpp"
#include "discovery/status.hpp"

namespace discovery {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using std::chrono::steady_clock;

namespace {

constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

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
  return index ? os::systemInterfaceName(index) : std::string();
}

asio::awaitable<void> listen(PassOptions pass, Notify notify) {
  const auto ex = co_await asio::this_coro::executor;  // a strand of its own
  std::error_code err;
  const auto interfaces = listInterfaces(err);
  if (err) co_return;
  auto state = std::make_shared<ListenerState>(ex);
  const auto group = asio::ip::make_address_v4(pass.group);
  if (!os::openGroupSocket(state->socket, udp::endpoint(group, pass.port), err)) {
    passState().failed(err.message());
    co_return;
  }
  os::prepareReceive(state->socket);
  // Room for bursts when many clients announce at once (the system caps the size).
  boost::system::error_code ignored;
  state->socket.set_option(udp::socket::receive_buffer_size(4 << 20), ignored);
  std::vector<unsigned> joined;
  for (const auto& i : interfaces)
    if (os::joinGroup(state->socket, group, i)) joined.push_back(i.index);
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
    os::Datagram d;
    const auto got = os::receiveDatagram(state->socket, group, buffer.get(), d);
    if (got == os::Receive::none) continue;
    if (got == os::Receive::failed) break;
    notify(d.sender, std::string_view(buffer.get(), d.size), interfaceName(interfaces, d.ifindex));
    if (steady_clock::now() - start > pass.length) break;
  }
  passState().listenerClosed(joined);
  state->limit.cancel();
  state->socket.close(ignored);
}

}  // namespace

bool qualifies(const Interface& i) {
  return i.up && (i.loopback || i.multicast) && !i.ipv4.empty();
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
  if (!os::openGroupSocket(announcer, group, err)) {
    passState().failed(err.message());
    co_return fmt::format("listen udp4 {}:{}: {}", pass.group, pass.port, err.message());
  }
  // The announcing socket never reads, but it joins: while two sockets match a datagram the
  // system hands it to each through its general path. With the listener as the only match,
  // Linux's early demultiplexing reuses the route of an earlier datagram and loses those
  // that arrive on another interface.
  for (const auto& i : interfaces) os::joinGroup(announcer, groupAddress, i);

  asio::co_spawn(asio::make_strand(ex), listen(pass, notify), asio::detached);

  asio::steady_timer ticker(ex);
  const auto start = steady_clock::now();
  auto tick = start;
  const auto announce = [&]() -> asio::awaitable<void> {
    for (const auto& i : interfaces) {
      if (!os::chooseInterface(announcer, i)) continue;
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
