#include "web/probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bridge/resolver.hpp"
#include "utils/syserror.hpp"
#include "web/origin.hpp"
#include "web/response.hpp"

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// As long as the bridge waits for a client before giving up on it.
constexpr auto kProbeLimit = 3s;

asio::awaitable<ProbeOutcome> attempt(const std::string& host, unsigned short port) {
  const bridge::Resolved found = co_await bridge::resolveHost(host, port);
  if (found.error)
    co_return ProbeOutcome{false, {}, "无法解析主机名：" + host + "（" + utils::lowerFirst(found.error.message()) + "）"};
  tcp::socket socket(co_await asio::this_coro::executor);
  const auto start = std::chrono::steady_clock::now();
  auto [ec, ep] = co_await asio::async_connect(socket, found.endpoints, use_tuple);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  boost::system::error_code ignored;
  socket.close(ignored);
  if (ec == asio::error::connection_refused) co_return ProbeOutcome{false, took, "连接被拒绝"};
  if (ec) co_return ProbeOutcome{false, took, "连接失败：" + utils::lowerFirst(ec.message())};
  co_return ProbeOutcome{true, took, ""};
}

asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(use_tuple);
}

std::string wholeSeconds(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

asio::awaitable<ProbeOutcome> probeTcp(std::string host, unsigned short port,
                                       std::chrono::steady_clock::duration limit) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto result = co_await (attempt(host, port) || sleepFor(limit));
  if (result.index() == 1) co_return ProbeOutcome{false, {}, "连接超时（" + wholeSeconds(limit) + " 秒）"};
  co_return std::get<0>(std::move(result));
}

asio::awaitable<void> probe(const Request& r, Reply& w) {
  if (refusedForeignOrigin(r, w)) co_return;
  const std::string port = r.queryValue("port");
  if (port != "8888" && port != "10102") {
    writeJSON(w, r, Response{false, "只能检测客户端端口 8888 或 10102", nullptr});
    co_return;
  }
  const std::string address = r.queryValue("address");
  if (address.empty()) {
    writeJSON(w, r, Response{false, "目标地址不能为空", nullptr});
    co_return;
  }
  const ProbeOutcome got = co_await probeTcp(address, static_cast<unsigned short>(std::stoi(port)), kProbeLimit);
  if (!got.reachable) {
    writeJSON(w, r, Response{false, got.error, nullptr});
    co_return;
  }
  writeJSONWith(w, r, [&](utils::JsonWriter& j) {
    j.beginObject().key("success").boolean(true).key("data").beginObject();
    j.key("reachable").boolean(true).key("ms").integer(got.took.count()).endObject().endObject();
  });
}

}  // namespace web
