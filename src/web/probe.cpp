#include "web/probe.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "bridge/dial.hpp"
#include "utils/syserror.hpp"
#include "web/origin.hpp"
#include "web/response.hpp"

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// As long as the bridge waits for a client before giving up on it.
constexpr auto kProbeLimit = 3s;

std::string wholeSeconds(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

asio::awaitable<ProbeOutcome> probeTcp(std::string host, unsigned short port,
                                       std::chrono::steady_clock::duration limit) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  tcp::socket socket(co_await asio::this_coro::executor);
  const bridge::Dialed dialed = co_await bridge::dial(socket, host, port, limit);
  boost::system::error_code ignored;
  socket.close(ignored);
  switch (dialed.failure) {
    case bridge::Dialed::Failure::lookup:
      co_return ProbeOutcome{false, {}, "无法解析主机名：" + host + "（" + utils::lowerFirst(dialed.error.message()) + "）"};
    case bridge::Dialed::Failure::timeout:
      co_return ProbeOutcome{false, {}, "连接超时（" + wholeSeconds(limit) + " 秒）"};
    case bridge::Dialed::Failure::connect:
      if (dialed.error == asio::error::connection_refused) co_return ProbeOutcome{false, dialed.connecting, "连接被拒绝"};
      co_return ProbeOutcome{false, dialed.connecting, "连接失败：" + utils::lowerFirst(dialed.error.message())};
    case bridge::Dialed::Failure::none:
      break;
  }
  co_return ProbeOutcome{true, dialed.connecting, ""};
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
