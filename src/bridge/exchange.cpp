#include "bridge/exchange.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <optional>

#include "bridge/await.hpp"
#include "bridge/dial.hpp"
#include "bridge/hostport.hpp"
#include "log/log.hpp"
#include "utils/encoding.hpp"
#include "utils/syserror.hpp"

namespace bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr unsigned short kPort = 8888;
// Covers the name lookup as well as the connection itself.
constexpr auto kConnectLimit = 3s;
// After connecting, a client gets this long to take each request and for each reply, and this
// many replies to some other command, before we give up on it.
constexpr auto kReadLimit = 10s;
constexpr int kOtherReplyLimit = 8;
constexpr size_t kReplyBuffer = 4096;

std::string endpointText(const tcp::endpoint& ep) {
  const auto a = ep.address();
  return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(ep.port());
}

// A connection to a client with both ends as they were when it was made: once the client has
// reset it, the socket can no longer tell who it was.
struct Link {
  tcp::socket socket;
  tcp::endpoint local, remote;
};

std::string netError(std::string_view op, const Link& link, const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return "EOF";
  return std::string(op) + " tcp " + endpointText(link.local) + "->" + endpointText(link.remote) + ": " +
         utils::lowerFirst(ec.message());
}

// Looks the client up and connects within kConnectLimit. Empty on success, else the reason.
asio::awaitable<std::string> connect(Link& link, const std::string& address) {
  const std::string hostport = address + ":" + std::to_string(kPort);
  // The port is always ours (the last colon's), so only the host needs a look.
  std::string host, port, error;
  if (!splitHostPort(hostport, host, port, error)) co_return "dial tcp: " + error;
  const Dialed dialed = co_await dial(link.socket, host, kPort, kConnectLimit);
  switch (dialed.failure) {
    case Dialed::Failure::lookup:
      co_return "dial tcp: lookup " + host + ": " + utils::lowerFirst(dialed.error.message());
    case Dialed::Failure::connect:
      co_return "dial tcp " + hostport + ": connect: " + utils::lowerFirst(dialed.error.message());
    case Dialed::Failure::timeout:
      co_return "dial tcp " + hostport + ": i/o timeout";
    case Dialed::Failure::none:
      break;
  }
  boost::system::error_code ignored;
  link.local = link.socket.local_endpoint(ignored);
  link.remote = dialed.remote;
  co_return std::string();
}

std::string seconds(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// Reads once into `buf`: the bytes of one reply, or the reason there are none.
asio::awaitable<std::string> readOnce(Link& link, std::array<char, kReplyBuffer>& buf, size_t& n) {
  auto result = co_await (link.socket.async_read_some(asio::buffer(buf), use_tuple) || sleepFor(kReadLimit));
  if (result.index() == 1) co_return "no reply within " + seconds(kReadLimit);
  const auto [ec, got] = std::get<0>(result);
  n = got;
  if (ec) co_return netError("read", link, ec);
  co_return std::string();
}

// A client that stops taking data would otherwise hold the request for ever.
asio::awaitable<std::string> writeAll(Link& link, const std::string& bytes) {
  auto result = co_await (asio::async_write(link.socket, asio::buffer(bytes), use_tuple) || sleepFor(kReadLimit));
  if (result.index() == 1) co_return "request not sent within " + seconds(kReadLimit);
  if (const auto [ec, n] = std::get<0>(result); ec) co_return netError("write", link, ec);
  co_return std::string();
}

void closeQuietly(Link& link) {
  boost::system::error_code ignored;
  link.socket.shutdown(tcp::socket::shutdown_both, ignored);
  link.socket.close(ignored);
}

// One command and how the client's replies to it are read.
struct Command {
  std::string name;            // the "cmd" of the reply that ends the exchange
  std::string request;         // the command as sent
  bool gbkReplies = false;     // the reply's texts come in GBK, the client's code page
  bool logUnreadable = false;  // a reply that cannot be read goes to the debug log, tokens masked
};

// What the talk over an open connection came to, with the reply that could not be read when
// it is to be logged.
struct Talk {
  Outcome outcome;
  std::optional<std::string> unreadable;
};

Talk failed(std::string message) { return Talk{Outcome{std::move(message), {}}, std::nullopt}; }

asio::awaitable<Talk> talk(Link& link, const Command& command, bool resend) {
  std::array<char, kReplyBuffer> buf;
  for (int others = 0;; ++others) {
    if (others == 0 || resend) {
      if (std::string err = co_await writeAll(link, command.request); !err.empty())
        co_return failed("发送指令时出错：" + err);
    }
    size_t n = 0;
    std::string err = co_await readOnce(link, buf, n);
    if (!err.empty()) co_return failed("读取指令回复时出错：" + err);
    std::string_view bytes(buf.data(), n);
    utils::Converted text;
    if (command.gbkReplies) {
      // The report quotes the reply as it came.
      text = utils::ConvertBytesToUTF8(std::string(bytes), "gbk",
                                       [](const std::string& line) { logging::errorf("{}", maskTokens(line)); });
      if (!text.error.empty()) {
        logging::errorf("{}", text.error);
        text.bytes.assign(bytes);
      }
      bytes = text.bytes;
    }
    Talk done;
    if (!parseResponseCE(bytes, done.outcome.reply, err)) {
      done.outcome.error = "解析指令回复时出错：" + err;
      if (command.logUnreadable) done.unreadable.emplace(bytes);
      co_return done;
    }
    if (done.outcome.reply.Command == command.name) co_return done;
    if (others + 1 == kOtherReplyLimit)
      co_return failed("读取指令回复时出错：" + std::to_string(kOtherReplyLimit) +
                       " replies to other commands, none to " + command.name);
  }
}

// Connects, sends the command and reads until the client answers it. After a reply to another
// command, `resend` asks again before reading on: right for a read, which does no harm twice,
// wrong for a change, which the client would apply twice.
asio::awaitable<Outcome> exchange(const std::string& address, const Command& command, bool resend) {
  // Not awaited inside the braces: g++ 12 destroys such a temporary twice.
  const auto executor = co_await asio::this_coro::executor;
  Link link{tcp::socket(executor), {}, {}};
  if (std::string err = co_await connect(link, address); !err.empty()) {
    Outcome out{"连接主机失败：" + err, {}};
    logging::errorf("{}", out.error);
    co_return out;
  }
  Talk done = co_await talk(link, command, resend);
  closeQuietly(link);
  if (!done.outcome.error.empty()) {
    logging::errorf("{}", done.outcome.error);
    if (done.unreadable) logging::debugf("{}", maskTokens(*done.unreadable));
  }
  co_return std::move(done.outcome);
}

}  // namespace

asio::awaitable<Outcome> getConfig(const std::string& address) {
  const Command command{.name = "get_config",
                        .request = writeRequestCE(RequestCE{"get_config", nullptr}),
                        .logUnreadable = true};
  co_return co_await exchange(address, command, true);
}

asio::awaitable<Outcome> setConfig(const std::string& address, nlohmann::json data) {
  const Command command{.name = "set_config",
                        .request = writeRequestCE(RequestCE{"set_config", std::move(data)}),
                        .gbkReplies = true};
  logging::infof("{}", maskTokens(command.request));
  Outcome out = co_await exchange(address, command, false);
  // The client's own words may quote the configuration it refused.
  if (out.error.empty() && !out.reply.Success) logging::errorf("{}", maskTokens(out.reply.Message));
  co_return out;
}

}  // namespace bridge
