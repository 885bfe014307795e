// The host's end of the window link, in process, against a runtime's end played by the test
// on a thread of its own: who is let in, command order under writes that fill the socket,
// matching of replies, the reply limit, closing, and each way the link can be lost.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <optional>
#include <thread>

#include "app/async_flag.hpp"
#include "app/runtime_link.hpp"
#include "log_capture.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The runtime's end: blocking calls on the test's own thread.
class Peer {
 public:
  // Connects and, like the runtime, proves itself with `secret` and says it is ready.
  Peer(unsigned short port, const std::string& secret) : Peer(port) {
    send(R"({"event":"hello","secret":")" + secret + R"("})");
    send(R"({"event":"ready"})");
  }
  // Only connects.
  explicit Peer(unsigned short port) : socket_(io_) { socket_.connect({asio::ip::address_v4::loopback(), port}); }
  // The next line, or nullopt once the host has ended the connection.
  std::optional<std::string> line() {
    boost::system::error_code ec;
    const std::size_t n = asio::read_until(socket_, asio::dynamic_buffer(buffer_), '\n', ec);
    if (ec) return std::nullopt;
    std::string text = buffer_.substr(0, n - 1);
    buffer_.erase(0, n);
    return text;
  }
  void send(const std::string& text) { sendRaw(text + "\n"); }
  void sendRaw(const std::string& bytes) {
    boost::system::error_code ignored;  // a host that hung up shows in what the test reads
    asio::write(socket_, asio::buffer(bytes), ignored);
  }
  // Whether the host has ended the connection (within `limit`) without sending a byte.
  bool droppedUnanswered(std::chrono::milliseconds limit) {
    socket_.non_blocking(true);
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      char byte;
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(asio::buffer(&byte, 1), ec);
      if (n > 0) return false;
      if (ec && ec != asio::error::would_block) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  void close() { socket_.close(); }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

json window(int id) { return {{"id", id}}; }

class RuntimeLinkTest : public testing::Test {
 protected:
  // A link that closes itself when lost, as the host does, and with the quit when the event
  // named `closeOn_` comes.
  void open(std::chrono::milliseconds replyLimit, std::chrono::milliseconds acceptLimit,
            std::chrono::milliseconds helloLimit = 5s) {
    link_ = std::make_unique<app::RuntimeLink>(
        io_,
        app::RuntimeLink::Callbacks{
            .onEvent =
                [this](const std::string& name, int window, const json&) {
                  events_.emplace_back(name, window);
                  if (name == "ready") ready_.set();
                  if (name == closeOn_) link_->close(true);
                },
            .onLost =
                [this](const std::string& reason) {
                  losses_.push_back(reason);
                  link_->close(false);
                }},
        replyLimit, helloLimit);
    ASSERT_EQ(link_->listen(), "");
    link_->accept(acceptLimit);
  }
  void spawn(std::function<asio::awaitable<void>()> task) { asio::co_spawn(io_, std::move(task), asio::detached); }

  asio::io_context io_;
  std::unique_ptr<app::RuntimeLink> link_;
  std::vector<std::pair<std::string, int>> events_;
  std::vector<std::string> losses_;
  std::string closeOn_;
  app::AsyncFlag ready_{io_.get_executor()};  // the runtime's end is connected
  testsupport::LogCapture log_;
};

TEST_F(RuntimeLinkTest, CommandsLeaveInCallOrderAndEachReplyFindsItsCommand) {
  open(30s, 10s);
  // Far more than the socket holds at once, so the writes are partial and must queue.
  constexpr int Count = 40;
  const std::string pad(64 * 1024, 'x');
  std::vector<std::string> received;
  std::thread runtime([&, port = link_->port(), secret = link_->secret()] {
    Peer peer(port, secret);
    for (int i = 0; i < Count; ++i) received.push_back(peer.line().value_or("(end)"));
    peer.send(R"({"event":"window.loaded","id":7,"url":"x"})");
    for (int seq = Count; seq >= 1; --seq) peer.send(fmt::format(R"({{"echo":{0},"event":"reply","ok":true,"seq":{0}}})", seq));
    while (auto line = peer.line()) received.push_back(*line);
  });
  std::vector<json> replies(Count);
  int answered = 0;
  for (int i = 0; i < Count; ++i) {
    const json fields{{"id", i}, {"pad", pad}};
    spawn([&, i, fields]() -> asio::awaitable<void> {
      co_await ready_.wait();
      replies[i] = co_await link_->request("window.size", fields);
      if (++answered == Count) link_->close(true);
    });
  }
  io_.run_for(60s);
  runtime.join();

  ASSERT_EQ(received.size(), Count + 1u);
  for (int i = 0; i < Count; ++i) {
    EXPECT_TRUE(received[i] == fmt::format(R"({{"cmd":"window.size","id":{},"pad":"{}","seq":{}}})", i, pad, i + 1))
        << "line " << i << " begins " << received[i].substr(0, 60);
    EXPECT_EQ(replies[i], json::parse(fmt::format(R"({{"echo":{0},"event":"reply","ok":true,"seq":{0}}})", i + 1)));
  }
  // Closing with the quit: it goes out after everything queued, then the connection ends.
  EXPECT_EQ(received.back(), R"({"cmd":"app.quit","seq":0})");
  EXPECT_EQ(events_, (std::vector<std::pair<std::string, int>>{{"ready", 0}, {"window.loaded", 7}}));
  EXPECT_TRUE(losses_.empty());
}

TEST_F(RuntimeLinkTest, ALateReplyIsNotTakenForTheNextCommandAndClosingAnswersWhatWaits) {
  open(300ms, 10s);
  closeOn_ = "window.closed";
  std::vector<std::string> received;
  std::thread runtime([&, port = link_->port(), secret = link_->secret()] {
    Peer peer(port, secret);
    received.push_back(peer.line().value_or("(end)"));  // left unanswered
    received.push_back(peer.line().value_or("(end)"));
    peer.send(R"({"event":"reply","late":true,"ok":true,"seq":1})");
    peer.send(R"({"event":"reply","ok":true,"seq":2})");
    received.push_back(peer.line().value_or("(end)"));  // answered only by closing
    peer.send(R"({"event":"window.closed","id":3})");
    while (auto line = peer.line()) received.push_back(*line);
  });
  json late, next, waiting, afterClose;
  spawn([&]() -> asio::awaitable<void> {
    co_await ready_.wait();
    late = co_await link_->request("window.center", window(1));
    next = co_await link_->request("window.center", window(2));
    waiting = co_await link_->request("window.center", window(3));
    afterClose = co_await link_->request("window.center", window(4));
  });
  io_.run_for(30s);
  runtime.join();

  EXPECT_EQ(late, json::parse(R"({"error":"no reply in time","ok":false})"));
  EXPECT_EQ(next, json::parse(R"({"event":"reply","ok":true,"seq":2})"));
  EXPECT_EQ(waiting, json::parse(R"({"error":"the window shell stopped","ok":false})"));
  EXPECT_EQ(afterClose, waiting);
  EXPECT_EQ(received, (std::vector<std::string>{R"({"cmd":"window.center","id":1,"seq":1})",
                                                R"({"cmd":"window.center","id":2,"seq":2})",
                                                R"({"cmd":"window.center","id":3,"seq":3})",
                                                R"({"cmd":"app.quit","seq":0})"}));
}

// Whatever else reaches the link first is dropped unanswered and changes nothing: the one
// that proves itself is the runtime, and once it is in nobody else can connect.
TEST_F(RuntimeLinkTest, OnlyTheConnectionWithTheSecretIsTakenAndThenTheListenerCloses) {
  open(10s, 20s, 1s);
  ASSERT_EQ(link_->secret().size(), 64u);
  EXPECT_EQ(link_->secret().find_first_not_of("0123456789abcdef"), std::string::npos) << link_->secret();
  std::string secret = link_->secret();
  std::string wrong = secret;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Stray {
    const char* what;
    std::function<void(Peer&)> act;
  };
  const Stray strays[] = {
      {"says nothing", [](Peer&) {}},
      {"a wrong secret", [&](Peer& p) { p.send(R"({"event":"hello","secret":")" + wrong + R"("})"); }},
      {"a short secret", [&](Peer& p) { p.send(R"({"event":"hello","secret":")" + secret.substr(1) + R"("})"); }},
      {"no hello, only the ready event", [](Peer& p) { p.send(R"({"event":"ready"})"); }},
      {"a web browser's request", [](Peer& p) { p.sendRaw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }},
      {"the secret cut short", [&](Peer& p) { p.sendRaw(R"({"event":"hello","secret":")" + secret); }},
      {"hangs up at once", [](Peer& p) { p.close(); }},
  };
  std::vector<std::string> dropped, received;
  bool lateRefused = false;
  std::thread runtime([&, port = link_->port()] {
    std::vector<std::unique_ptr<Peer>> peers;
    for (const auto& stray : strays) {
      peers.push_back(std::make_unique<Peer>(port));
      stray.act(*peers.back());
    }
    // A crowd of connections that say nothing, more than the host holds at once.
    for (int i = 0; i < 100; ++i) peers.push_back(std::make_unique<Peer>(port));
    for (std::size_t i = 1; i < std::size(strays) - 1; ++i)
      if (peers[i]->droppedUnanswered(5s)) dropped.push_back(strays[i].what);
    Peer real(port, secret);
    received.push_back(real.line().value_or("(end)"));
    // The one that said nothing is dropped by the time limit of the hello, or with the rest
    // once the runtime is in.
    if (peers[0]->droppedUnanswered(5s)) dropped.insert(dropped.begin(), strays[0].what);
    for (std::size_t i = std::size(strays); i < peers.size(); ++i)
      if (!peers[i]->droppedUnanswered(5s)) dropped.push_back("a silent one kept");
    try {
      Peer late(port);
    } catch (const boost::system::system_error& e) {
      lateRefused = e.code() == asio::error::connection_refused;
    }
    real.send(R"({"event":"window.closed","id":1})");
    while (auto line = real.line()) received.push_back(*line);
  });
  closeOn_ = "window.closed";
  spawn([&]() -> asio::awaitable<void> {
    co_await ready_.wait();
    const json reply = co_await link_->request("window.center", window(1));
    (void)reply;
  });
  io_.run_for(60s);
  runtime.join();

  EXPECT_EQ(dropped, (std::vector<std::string>{"says nothing", "a wrong secret", "a short secret",
                                               "no hello, only the ready event", "a web browser's request",
                                               "the secret cut short"}));
  EXPECT_TRUE(lateRefused) << "the link still listens once the runtime is in";
  EXPECT_TRUE(losses_.empty()) << losses_.front();
  EXPECT_EQ(events_, (std::vector<std::pair<std::string, int>>{{"ready", 0}, {"window.closed", 1}}));
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.front(), R"({"cmd":"window.center","id":1,"seq":1})");
  EXPECT_EQ(log_.fresh().find("level=error"), std::string::npos);
}

struct Loss {
  const char* what;
  std::chrono::milliseconds acceptLimit;
  std::function<void(unsigned short port, const std::string& secret)> runtime;  // none: nobody connects
  std::string reason;
  std::string logged;  // empty: nothing
};

TEST_F(RuntimeLinkTest, EachWayOfLosingTheLinkIsReportedOnce) {
  const Loss losses[] = {
      {"no connection in time", 200ms, nullptr, "no TCP connection has been accepted in the past 0.2s",
       "level=error msg=\"No TCP connection has been accepted in the past 0.2s\""},
      {"no connection in whole seconds", 1000ms, nullptr, "no TCP connection has been accepted in the past 1s",
       "level=error msg=\"No TCP connection has been accepted in the past 1s\""},
      // Strays do not count as the runtime, so the time still runs out.
      {"only strays in time", 1500ms,
       [](unsigned short port, const std::string& secret) {
         Peer silent(port), wrong(port, std::string(secret.size(), '0'));
         std::this_thread::sleep_for(2s);
       },
       "no TCP connection has been accepted in the past 1.5s",
       "level=error msg=\"No TCP connection has been accepted in the past 1.5s\""},
      {"the runtime hangs up", 10s, [](unsigned short port, const std::string& secret) { Peer(port, secret).close(); },
       "the window runtime closed the connection", ""},
  };
  for (const auto& loss : losses) {
    SCOPED_TRACE(loss.what);
    io_.restart();
    losses_.clear();
    log_.fresh();
    open(10s, loss.acceptLimit);
    std::thread runtime;
    if (loss.runtime) runtime = std::thread(loss.runtime, link_->port(), link_->secret());
    io_.run_for(30s);
    if (runtime.joinable()) runtime.join();
    EXPECT_EQ(losses_, std::vector<std::string>{loss.reason});
    const std::string logged = log_.fresh();
    if (loss.logged.empty()) EXPECT_EQ(logged, "");
    else EXPECT_NE(logged.find(loss.logged), std::string::npos) << logged;
  }
}

}  // namespace
