// One discovery pass on the loopback interface of the test's own network namespace, with
// the timings scaled down.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "discovery/multicast.hpp"
#include "discovery/status.hpp"
#include "group_socket.hpp"
#include "netns.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// On the group at `port`, sending by loopback; hearing it there when `join`.
int groupSocket(unsigned short port, bool join) {
  const in_addr loopback{htonl(INADDR_LOOPBACK)};
  const int fd = testsupport::groupSocket(testsupport::groupEndpoint().sin_addr, port, join ? loopback : in_addr{},
                                          loopback);
  if (fd < 0) ADD_FAILURE() << "group socket: " << errno;
  timeval tv{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void sendTo(int fd, unsigned short port, const std::string& payload) {
  const sockaddr_in a = testsupport::groupEndpoint(port);
  ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

struct Heard {
  struct Item {
    std::string address, payload, interface;
  };
  std::mutex m;
  std::vector<Item> items;
  void add(const std::string& a, std::string_view p, const std::string& i) {
    std::lock_guard g(m);
    items.push_back({a, std::string(p), i});
  }
  size_t count(const std::string& payload) {
    std::lock_guard g(m);
    size_t n = 0;
    for (const auto& item : items) n += item.payload == payload;
    return n;
  }
  discovery::Notify notify() {
    return [this](const std::string& a, std::string_view p, const std::string& i) { add(a, p, i); };
  }
};

// The pass state's interfaces as "name address listening" lines.
std::vector<std::string> interfaceLines() {
  std::vector<std::string> out;
  for (const auto& i : discovery::passState().snapshot().interfaces)
    out.push_back(i.name + " " + i.address + (i.listening ? " listening" : " closed"));
  return out;
}

discovery::PassOptions scaled(const std::string& payload) {
  discovery::PassOptions s;
  s.payload = payload;
  s.period = 100ms;
  s.length = 1s;
  s.listenerLimit = 1500ms;
  return s;
}

// These tests send multicast and switch lo off: never outside a private namespace.
TEST(DiscoveryPass, AnnouncesElevenTimesAndHandsOnWhatItHears) {
  if (!testsupport::inPrivateNetns()) GTEST_SKIP() << "needs a private network namespace (run through ctest)";
  const int watcher = groupSocket(9999, true);
  const int other = groupSocket(9998, false);  // another program on the group, another port
  boost::asio::io_context io;
  Heard heard;
  auto pass = scaled(R"({"role":"zephal-assistant"})");
  const auto start = Clock::now();
  auto done = boost::asio::co_spawn(io, discovery::runPass(pass, heard.notify()), boost::asio::use_future);
  std::thread runner([&io] { io.run(); });

  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(interfaceLines(), std::vector<std::string>{"lo 127.0.0.1 listening"});
  EXPECT_EQ(discovery::passState().snapshot().problem, "");
  sendTo(watcher, 9999, "not json \x01");
  sendTo(other, 9998, "other port");
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(done.get(), "");
  const auto passTook = Clock::now() - start;
  EXPECT_GE(passTook, 1s);

  // Exactly 11 announcements, from port 9999, heard by an independent socket.
  char buf[2048];
  int announcements = 0;
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(watcher, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) break;
    if (std::string(buf, n) == pass.payload) {
      ++announcements;
      EXPECT_EQ(ntohs(from.sin_port), 9999);
    }
  }
  EXPECT_EQ(announcements, 11);
  EXPECT_GE(heard.count(pass.payload), 10u);
  EXPECT_EQ(heard.count("not json \x01"), 1u);
  EXPECT_EQ(heard.count("other port"), 0u);
  {
    std::lock_guard g(heard.m);
    // Sender and the interface the datagram arrived on.
    for (const auto& item : heard.items) EXPECT_EQ(item.address + " " + item.interface, "127.0.0.1 lo");
  }

  // Whether ended by a late datagram or by its age limit, the listener is gone by now.
  std::this_thread::sleep_until(start + 1600ms);
  EXPECT_EQ(interfaceLines(), std::vector<std::string>{"lo 127.0.0.1 closed"});
  sendTo(watcher, 9999, "too late");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(heard.count("too late"), 0u);
  io.stop();
  runner.join();
  ::close(watcher);
  ::close(other);
}

TEST(DiscoveryPass, ListenerEndsWithTheFirstDatagramAfterItsTime) {
  if (!testsupport::inPrivateNetns()) GTEST_SKIP() << "needs a private network namespace (run through ctest)";
  const int sender = groupSocket(9999, false);
  boost::asio::io_context io;
  Heard heard;
  auto pass = scaled("own");
  pass.period = 50ms;
  pass.length = 300ms;
  pass.listenerLimit = 5s;
  auto done = boost::asio::co_spawn(io, discovery::runPass(pass, heard.notify()), boost::asio::use_future);
  std::thread runner([&io] { io.run(); });
  ASSERT_EQ(done.wait_for(3s), std::future_status::ready);
  // The pass's own last announcement may or may not have come after the listener's time;
  // two datagrams well after it: the first is handed on only if the listener was still
  // open, and the second never.
  std::this_thread::sleep_for(200ms);
  sendTo(sender, 9999, "first late");
  std::this_thread::sleep_for(100ms);
  sendTo(sender, 9999, "second late");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(heard.count("second late"), 0u);
  EXPECT_LE(heard.count("first late"), 1u);
  io.stop();
  runner.join();
  ::close(sender);
}

TEST(DiscoveryPass, NoQualifyingInterface) {
  if (!testsupport::inPrivateNetns()) GTEST_SKIP() << "needs a private network namespace (run through ctest)";
  ASSERT_EQ(std::system("ip link set lo down"), 0);
  std::error_code ec;
  const auto interfaces = discovery::listInterfaces(ec);
  EXPECT_FALSE(ec);
  ASSERT_FALSE(interfaces.empty());
  EXPECT_EQ(interfaces[0].name, "lo");
  EXPECT_FALSE(discovery::qualifies(interfaces[0]));
  boost::asio::io_context io;
  discovery::PassOptions pass = scaled("x");
  discovery::Notify notify = [](const std::string&, std::string_view, const std::string&) {};
  auto done = boost::asio::co_spawn(io, discovery::runPass(pass, notify), boost::asio::use_future);
  io.run_for(1s);
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(done.get(), "no multicast interface found");
  const auto status = discovery::passState().snapshot();
  EXPECT_TRUE(status.interfaces.empty());
  EXPECT_EQ(status.problem, "没有可用于发现客户端的网卡（需要已连接、支持组播的 IPv4 网卡）");
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  const auto up = discovery::listInterfaces(ec);
  EXPECT_TRUE(discovery::qualifies(up.at(0)));
}

// Another program holds the discovery port without sharing it: the system's error becomes the
// problem, and the interfaces are still named.
TEST(DiscoveryPass, PortHeldByAnotherProgram) {
  if (!testsupport::inPrivateNetns()) GTEST_SKIP() << "needs a private network namespace (run through ctest)";
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in at = testsupport::groupEndpoint(9999);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << errno;
  boost::asio::io_context io;
  discovery::Notify notify = [](const std::string&, std::string_view, const std::string&) {};
  auto done = boost::asio::co_spawn(io, discovery::runPass(scaled("x"), notify), boost::asio::use_future);
  io.run_for(1s);
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(done.get(), "listen udp4 239.255.255.250:9999: Address already in use");
  EXPECT_EQ(discovery::passState().snapshot().problem, "Address already in use");
  EXPECT_EQ(interfaceLines(), std::vector<std::string>{"lo 127.0.0.1 closed"});
  ::close(holder);
}

}  // namespace
