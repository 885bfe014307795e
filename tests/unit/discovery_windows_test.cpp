// Discovery's Windows sockets under wine: the loopback adapter qualifies, a pass hears its own
// announcements and a client's with the arrival interface, a client can share the port, and
// datagrams to the port that were not sent to the group are not handed on (the sockets are
// bound to 0.0.0.0 there, not to the group).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "discovery/multicast.hpp"

namespace {

using namespace std::chrono_literals;

const discovery::Interface* loopback(const std::vector<discovery::Interface>& all) {
  for (const auto& i : all)
    if (i.loopback) return &i;
  return nullptr;
}

TEST(WindowsDiscovery, LoopbackQualifiesWithItsAddress) {
  std::error_code ec;
  const auto all = discovery::listInterfaces(ec);
  ASSERT_FALSE(ec) << ec.message();
  const auto* lo = loopback(all);
  ASSERT_NE(lo, nullptr);
  EXPECT_TRUE(discovery::qualifies(*lo));
  EXPECT_FALSE(lo->name.empty());
  EXPECT_NE(std::find(lo->ipv4.begin(), lo->ipv4.end(), "127.0.0.1"), lo->ipv4.end());
}

TEST(WindowsDiscovery, PassHearsTheGroupWithItsInterfaceAndSharesThePort) {
  boost::asio::io_context io;  // starts Winsock
  std::error_code ec;
  const auto all = discovery::listInterfaces(ec);
  const auto* lo = loopback(all);
  ASSERT_NE(lo, nullptr);
  const std::string loName = lo->name;

  std::mutex mu;
  std::set<std::tuple<std::string, std::string, std::string>> heard;  // payload, sender, interface
  discovery::Notify notify = [&](const std::string& address, std::string_view payload, const std::string& on) {
    std::lock_guard lock(mu);
    heard.emplace(std::string(payload), address, on);
  };
  discovery::PassOptions pass;
  pass.payload = "self";
  pass.period = 100ms;
  pass.length = 1500ms;
  pass.listenerLimit = 2s;
  auto done = boost::asio::co_spawn(io, discovery::runPass(pass, notify), boost::asio::use_future);
  std::thread runner([&] { io.run_for(3s); });
  std::this_thread::sleep_for(300ms);

  // A datagram sent to the port directly is no announcement (sent before the client below
  // binds, which would otherwise take it as the socket bound last).
  sockaddr_in direct{};
  direct.sin_family = AF_INET;
  direct.sin_port = htons(9999);
  ::inet_pton(AF_INET, "127.0.0.1", &direct.sin_addr);
  const SOCKET sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  for (int i = 0; i < 3; ++i)
    ::sendto(sender, "direct", 6, 0, reinterpret_cast<const sockaddr*>(&direct), sizeof direct);
  ::closesocket(sender);

  // A client on this host takes the port beside the pass's sockets and announces on loopback.
  const SOCKET client = ::socket(AF_INET, SOCK_DGRAM, 0);
  const BOOL on = TRUE;
  ::setsockopt(client, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(9999);
  EXPECT_EQ(::bind(client, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0) << ::WSAGetLastError();
  in_addr lo4{};
  ::inet_pton(AF_INET, "127.0.0.1", &lo4);
  ::setsockopt(client, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&lo4), sizeof lo4);
  sockaddr_in group = any;
  ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  for (int i = 0; i < 3; ++i) {
    ::sendto(client, "client", 6, 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
    std::this_thread::sleep_for(100ms);
  }
  runner.join();
  ::closesocket(client);
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(done.get(), "");

  std::lock_guard lock(mu);
  EXPECT_TRUE(heard.contains({"self", "127.0.0.1", loName}));
  EXPECT_TRUE(heard.contains({"client", "127.0.0.1", loName}));
  for (const auto& h : heard) EXPECT_NE(std::get<0>(h), "direct");
}

}  // namespace
#endif
