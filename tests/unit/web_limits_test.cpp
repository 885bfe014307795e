// What an outsider can make the service hold: time per request, memory kept by idle
// connections, connections that never finish, and how many are served at once.
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <chrono>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header comes with clang only).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "support/memtree.hpp"
#include "support/web_harness.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string& bigFile() {
  static const std::string content(1 << 20, 'b');
  return content;
}

std::shared_ptr<const resources::FileTree> treeWithBigFile() {
  return std::make_shared<testsupport::MemTree>(std::map<std::string, std::string_view>{
      {"resources/web/app.js", "x"}, {"resources/web/big.bin", bigFile()}});
}

// A raw connection the test drives byte by byte.
class Conn {
 public:
  explicit Conn(unsigned short port) : sock_(io_) { sock_.connect({asio::ip::address_v4::loopback(), port}); }
  void send(std::string_view bytes) { asio::write(sock_, asio::buffer(bytes.data(), bytes.size())); }
  // Reads what arrives within `wait`; true once the peer closed (or reset) the connection.
  bool closedWithin(Clock::duration wait, std::string* got = nullptr) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{sock_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(sock_.native_handle(), buf, sizeof buf, 0);
      if (n <= 0) return true;
      if (got != nullptr) got->append(buf, static_cast<size_t>(n));
    }
  }
  // Reads until `count` replies ending in `tail` arrived, within `wait`.
  bool replied(Clock::duration wait, std::string_view tail = "\r\n\r\nx") {
    std::string got;
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      if (got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0) return true;
      if (closedWithin(10ms, &got)) return false;
    }
    return false;
  }

 private:
  asio::io_context io_;
  tcp::socket sock_;
};

constexpr std::string_view getApp = "GET /resources/web/app.js HTTP/1.1\r\nHost: localhost\r\n\r\n";

TEST(ServiceLimits, SlowOrIdleConnectionsAreClosedAtTheirDeadlines) {
  web::ServiceLimits limits;
  limits.headTimeout = 400ms;
  limits.idleTimeout = 2500ms;
  testsupport::TestServer server(treeWithBigFile(), false, {}, limits);

  // A head trickling in byte by byte is cut off at the head deadline, however busy it looks.
  Conn slow(server.port());
  const auto start = Clock::now();
  bool closed = false;
  for (char c : std::string("GET /resources/web/app.js HTTP/1.1\r\nHost: localhost\r\nX-Padding: ") +
                    std::string(200, 'p')) {
    slow.send(std::string_view(&c, 1));
    if ((closed = slow.closedWithin(50ms))) break;
  }
  EXPECT_TRUE(closed || slow.closedWithin(2s));
  EXPECT_LT(Clock::now() - start, 3s);

  // A new connection that says nothing has only the head deadline, not the idle time.
  Conn silent(server.port());
  EXPECT_TRUE(silent.closedWithin(2s));

  // Kept alive: pauses longer than the head deadline but shorter than the idle time keep it
  // open; silence past the idle time ends it.
  Conn kept(server.port());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    kept.send(getApp);
    ASSERT_TRUE(kept.replied(2s));
    EXPECT_FALSE(kept.closedWithin(600ms));
  }
  EXPECT_TRUE(kept.closedWithin(5s));

  // The next request's head still has its own deadline once its first byte came.
  Conn half(server.port());
  half.send(getApp);
  ASSERT_TRUE(half.replied(2s));
  half.send("GET /resources/web/app.js HTTP/1.1\r\n");
  const auto halfFrom = Clock::now();
  EXPECT_TRUE(half.closedWithin(3s));
  EXPECT_LT(Clock::now() - halfFrom, 2s);  // the head deadline, not the idle time
}

TEST(ServiceLimits, ConnectionsBeyondTheCapWaitForAFreePlace) {
  web::ServiceLimits limits;
  limits.maxConnections = 3;
  testsupport::TestServer server(treeWithBigFile(), false, {}, limits);
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Conn>(server.port()));
    held.back()->send(getApp);
    ASSERT_TRUE(held.back()->replied(2s));
  }
  Conn waiting(server.port());  // the kernel takes it; the service does not yet
  waiting.send(getApp);
  EXPECT_FALSE(waiting.replied(500ms));
  held.front().reset();
  EXPECT_TRUE(waiting.replied(3s));
  // And the freed places stay usable: all keep working one after another.
  for (auto& c : held)
    if (c) {
      c->send(getApp);
      EXPECT_TRUE(c->replied(2s));
    }
}

// Bytes the process has allocated and not freed, over all threads.
size_t liveHeap() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

TEST(ServiceLimits, IdleConnectionsGiveBackWhatLargeRequestsTook) {
  testsupport::TestServer server(treeWithBigFile(), false);
  // Close to the 1 MiB head limit, in short lines: the most buffers one head can make.
  std::string hugeHead = "GET /resources/web/app.js HTTP/1.1\r\nHost: localhost\r\n";
  while (hugeHead.size() < (1 << 20) - 100) hugeHead += "A: b\r\n";
  hugeHead += "\r\n";
  const std::string ranges = fmt::format(
      "GET /resources/web/big.bin HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-{},{}-\r\n\r\n",
      bigFile().size() / 2 - 1, bigFile().size() / 2);

  constexpr int perKind = 8;
  const size_t before = liveHeap();
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < perKind; ++i) {
    idle.push_back(std::make_unique<Conn>(server.port()));
    idle.back()->send(hugeHead);
    ASSERT_TRUE(idle.back()->replied(5s));
    idle.push_back(std::make_unique<Conn>(server.port()));
    idle.back()->send(ranges);
    ASSERT_TRUE(idle.back()->replied(5s, "--\r\n"));
  }
  // Each of these held more than 1 MiB at its peak; idle, a few KiB each is plenty.
  const size_t bound = idle.size() * 64 * 1024;
  size_t held = 0;
  for (auto deadline = Clock::now() + 2s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    const size_t now = liveHeap();
    held = now > before ? now - before : 0;
    if (held < bound) break;
  }
  EXPECT_LT(held, bound) << "held by " << idle.size() << " idle connections";
  // They still serve.
  for (auto& c : idle) {
    c->send(getApp);
    EXPECT_TRUE(c->replied(2s));
  }
}

}  // namespace
