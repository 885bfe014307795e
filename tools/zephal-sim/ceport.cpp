// The WinCE configuration port: one JSON object per command, one JSON object per reply in a
// single write. The stream marks no message ends, so a command is taken to end where its
// outermost brace closes.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "sim.hpp"

namespace zsim {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto npos = std::string::npos;
constexpr size_t maxCommand = 1 << 20;

// Index just past the first JSON object in `buf`; 0 while it is incomplete; npos when the
// bytes cannot start one.
size_t objectEnd(std::string_view buf) {
  size_t i = buf.find_first_not_of(" \t\r\n");
  if (i == npos) return 0;
  if (buf[i] != '{') return npos;
  int depth = 0;
  bool inString = false, escaped = false;
  for (; i < buf.size(); ++i) {
    const char c = buf[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return 0;
}

// The bytes of a reply: GBK when asked, padded to `size` bytes with a "padding" member when
// that is possible (the assistant ignores members it does not know).
std::string encodeReply(Record reply, bool gbk, int size) {
  auto encode = [gbk](const Record& r) { return gbk ? toGBK(dumpRecord(r)) : dumpRecord(r); };
  std::string bytes = encode(reply);
  if (size <= 0) return bytes;
  reply["padding"] = "";
  const std::string base = encode(reply);
  if (base.size() > static_cast<size_t>(size)) {
    say(fmt::format("zephal-sim: ce reply of {} bytes cannot be padded to {}", bytes.size(), size));
    return bytes;
  }
  reply["padding"] = std::string(size - base.size(), 'x');
  return encode(reply);
}

class Session {
 public:
  Session(tcp::socket socket, Context& ctx) : socket_(std::move(socket)), ctx_(ctx), timer_(socket_.get_executor()) {
    boost::system::error_code ec;
    const auto ep = socket_.remote_endpoint(ec);
    peer_ = ec ? "?" : fmt::format("{}:{}", ep.address().to_string(), ep.port());
    othersLeft_ = ctx.options.ceOtherFirst;
  }

  asio::awaitable<void> run() {
    const Options& o = ctx_.options;
    for (;;) {
      size_t end = 0;
      while ((end = objectEnd(buffer_)) == 0) {
        if (buffer_.size() > maxCommand) co_return;
        char chunk[8192];
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;  // the assistant closes once it has its answer
        buffer_.append(chunk, n);
      }
      if (end == npos) {
        say(fmt::format("zephal-sim: ce not a JSON object from {}", peer_));
        Record reply{{"cmd", ""}, {"success", false}, {"message", "指令格式错误"}};
        const std::string bytes = encodeReply(reply, true, o.ceReplySize);
        co_await send(bytes);
        co_return;
      }
      const Record command = Record::parse(buffer_.substr(0, end), nullptr, false);
      buffer_.erase(0, end);
      std::string cmd;
      if (command.is_object() && command.contains("cmd") && command["cmd"].is_string())
        cmd = command["cmd"].get<std::string>();

      if (o.ceCloseWithoutAnswer) {
        say(fmt::format("zephal-sim: ce {} from {}: closed without answer", cmd, peer_));
        co_return;
      }
      if (o.ceDelayMs > 0) co_await pause(o.ceDelayMs);
      if (othersLeft_ > 0) {
        // get_config is asked again by the assistant after a reply of another command; any
        // other command is only read past, so its replies follow each other here, apart far
        // enough not to arrive in one read.
        const bool resent = cmd == "get_config";
        do {
          --othersLeft_;
          say(fmt::format("zephal-sim: ce {} from {}: answered heartbeat", cmd, peer_));
          Record other{{"cmd", "heartbeat"}, {"success", true}};
          const std::string bytes = encodeReply(other, false, o.ceReplySize);
          co_await send(bytes);
          if (!resent) co_await pause(100);
        } while (!resent && othersLeft_ > 0);
        if (resent) continue;
      }
      Record reply;
      std::string note;
      bool gbk = true;
      if (cmd == "get_config") {
        reply = Record{{"cmd", cmd}, {"success", true}, {"data", ctx_.store.wince()}};
        gbk = o.ceGetGbk;
      } else if (cmd == "set_config") {
        reply = setConfig(command, note);
      } else {
        reply = Record{{"cmd", cmd}, {"success", false}, {"message", "不支持的指令"}};
      }
      const std::string bytes = encodeReply(reply, gbk, o.ceReplySize);
      say(fmt::format("zephal-sim: ce {} from {}: success {}{}, {} bytes", cmd.empty() ? "?" : cmd, peer_,
                      reply["success"].get<bool>(), note, bytes.size()));
      co_await send(bytes);
    }
  }

 private:
  Record setConfig(const Record& command, std::string& note) {
    const Options& o = ctx_.options;
    if (o.ceFailSet) return Record{{"cmd", "set_config"}, {"success", false}, {"message", *o.ceFailSet}};
    if (!command.contains("data") || !command["data"].is_object()) {
      note = " (no data)";
      return Record{{"cmd", "set_config"}, {"success", false}, {"message", "配置数据无效"}};
    }
    const Record& data = command["data"];
    note = fmt::format(" ({} members stored)", data.size());
    if (auto err = ctx_.store.setWince(data); !err.empty()) {
      say("zephal-sim: " + err);
      return Record{{"cmd", "set_config"}, {"success", false}, {"message", "保存配置失败：" + err}};
    }
    return Record{{"cmd", "set_config"}, {"success", true}};
  }

  asio::awaitable<void> pause(int ms) {
    timer_.expires_after(std::chrono::milliseconds(ms));
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  // One reply, one write. Callers pass named locals (g++ 12 mishandles temporaries in a
  // co_await expression).
  asio::awaitable<void> send(const std::string& bytes) {
    co_await asio::async_write(socket_, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  }

  tcp::socket socket_;
  Context& ctx_;
  asio::steady_timer timer_;
  std::string peer_;
  std::string buffer_;
  int othersLeft_ = 0;
};

asio::awaitable<void> runSession(tcp::socket socket, Context& ctx) {
  Session session(std::move(socket), ctx);
  co_await session.run();
}

}  // namespace

asio::awaitable<void> serveCE(tcp::acceptor acceptor, Context& ctx) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer backoff(ex);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than give up the port.
      say("zephal-sim: ce accept failed: " + ec.message());
      backoff.expires_after(std::chrono::milliseconds(100));
      co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    asio::co_spawn(ex, runSession(std::move(socket), ctx), asio::detached);
  }
}

}  // namespace zsim
