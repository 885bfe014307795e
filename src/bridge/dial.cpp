#include "bridge/dial.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bridge/await.hpp"
#include "bridge/resolver.hpp"

namespace bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<Dialed> resolveAndConnect(tcp::socket& socket, const std::string& host, unsigned short port) {
  Dialed out;
  const Resolved found = co_await resolveHost(host, port);
  if (found.error) {
    out.failure = Dialed::Failure::lookup;
    out.error = found.error;
    co_return out;
  }
  const auto start = std::chrono::steady_clock::now();
  auto [ec, ep] = co_await asio::async_connect(socket, found.endpoints, use_tuple);
  out.connecting = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  out.error = ec;
  if (ec) out.failure = Dialed::Failure::connect;
  out.remote = ep;
  co_return out;
}

}  // namespace

asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(use_tuple);
}

asio::awaitable<Dialed> dial(tcp::socket& socket, const std::string& host, unsigned short port,
                             std::chrono::steady_clock::duration limit) {
  auto result = co_await (resolveAndConnect(socket, host, port) || sleepFor(limit));
  if (result.index() == 0) co_return std::get<0>(std::move(result));
  Dialed out;
  out.failure = Dialed::Failure::timeout;
  co_return out;
}

}  // namespace bridge
