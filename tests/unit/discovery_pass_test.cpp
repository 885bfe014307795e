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
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> items;
  void add(const std::string& a, std::string_view p) {
    std::lock_guard g(m);
    items.emplace_back(a, std::string(p));
  }
  size_t count(const std::string& payload) {
    std::lock_guard g(m);
    size_t n = 0;
    for (const auto& [a, p] : items) n += p == payload;
    return n;
  }
};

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
  discovery::Notify notify = [&heard](const std::string& a, std::string_view p) { heard.add(a, p); };
  const auto start = Clock::now();
  auto done = boost::asio::co_spawn(io, discovery::runPass(pass, notify), boost::asio::use_future);
  std::thread runner([&io] { io.run(); });

  std::this_thread::sleep_for(500ms);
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
    for (const auto& [address, payload] : heard.items) EXPECT_EQ(address, "127.0.0.1");
  }

  // Whether ended by a late datagram or by its age limit, the listener is gone by now.
  std::this_thread::sleep_until(start + 1600ms);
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
  discovery::Notify notify = [&heard](const std::string& a, std::string_view p) { heard.add(a, p); };
  auto done = boost::asio::co_spawn(io, discovery::runPass(pass, notify), boost::asio::use_future);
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
  discovery::Notify notify = [](const std::string&, std::string_view) {};
  auto done = boost::asio::co_spawn(io, discovery::runPass(pass, notify), boost::asio::use_future);
  io.run_for(1s);
  ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(done.get(), "no multicast interface found");
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  const auto up = discovery::listInterfaces(ec);
  EXPECT_TRUE(discovery::qualifies(up.at(0)));
}

}  // namespace
