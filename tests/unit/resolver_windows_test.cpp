// Name lookups on Windows (GetAddrInfoW on a thread per lookup), run under wine.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "bridge/resolver.hpp"

namespace {

namespace asio = boost::asio;
using bridge::Resolved;

Resolved run(const std::string& host, unsigned short port) {
  asio::io_context io;
  Resolved out;
  asio::co_spawn(io, bridge::resolveHost(host, port), [&](std::exception_ptr, Resolved r) { out = std::move(r); });
  io.run();
  return out;
}

TEST(WindowsResolver, LiteralsAreNotLookedUp) {
  const auto v4 = run("192.0.2.7", 8888);
  ASSERT_FALSE(v4.error);
  ASSERT_EQ(v4.endpoints.size(), 1u);
  EXPECT_EQ(v4.endpoints[0], asio::ip::tcp::endpoint(asio::ip::make_address("192.0.2.7"), 8888));
  const auto v6 = run("::1", 80);
  ASSERT_EQ(v6.endpoints.size(), 1u);
  EXPECT_EQ(v6.endpoints[0].address(), asio::ip::address_v6::loopback());
  const auto local = run("", 80);
  ASSERT_EQ(local.endpoints.size(), 2u);
  EXPECT_TRUE(local.endpoints[0].address().is_v6());
}

TEST(WindowsResolver, LocalhostAndAFailure) {
  const auto r = run("localhost", 8888);
  ASSERT_FALSE(r.error) << r.error.message();
  ASSERT_FALSE(r.endpoints.empty());
  for (const auto& ep : r.endpoints) {
    EXPECT_TRUE(ep.address().is_loopback()) << ep.address().to_string();
    EXPECT_EQ(ep.port(), 8888);
  }
  EXPECT_TRUE(run("no-such-host.invalid", 1).error);
}

// Ten lookups at once all finish.
TEST(WindowsResolver, LookupsRunSideBySide) {
  asio::io_context io;
  int answered = 0;
  for (int i = 0; i < 10; ++i)
    asio::co_spawn(io, bridge::resolveHost("localhost", 1), [&](std::exception_ptr, Resolved r) {
      answered += !r.error && !r.endpoints.empty();
    });
  io.run();
  EXPECT_EQ(answered, 10);
}

// A caller that gives up is answered at once (its executor has nothing left to wait for),
// and its lookup, finishing later on its own thread after the executor is gone, touches
// nothing. Whether the lookup or the cancellation comes first is up to the system; both
// outcomes are whole.
TEST(WindowsResolver, CancelledCallerIsAnsweredAtOnce) {
  int aborted = 0;
  for (int i = 0; i < 20; ++i) {
    asio::io_context io;
    asio::cancellation_signal cancel;
    std::optional<Resolved> out;
    asio::co_spawn(io, bridge::resolveHost("localhost", 2),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, Resolved r) { out = std::move(r); }));
    io.poll();  // up to the lookup
    cancel.emit(asio::cancellation_type::terminal);
    io.run();
    ASSERT_TRUE(out);
    if (out->error == asio::error::operation_aborted) {
      ++aborted;
      EXPECT_TRUE(out->endpoints.empty());
    } else {
      EXPECT_FALSE(out->error) << out->error.message();
    }
  }
  std::printf("%d of 20 lookups were given up before they ended\n", aborted);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace
#endif
