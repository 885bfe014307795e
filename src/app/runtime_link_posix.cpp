#include "app/runtime_link.hpp"

#include <sys/random.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "link_names.hpp"
#include "log/log.hpp"
#include "utils/jsonparse.hpp"

namespace app {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using nlohmann::json;
namespace names = windowlink;

using namespace std::chrono_literals;

namespace {

// Connections held at once while they have yet to send the hello, and how long each is
// surely kept: enough for a flood to cost little and for the runtime, whose hello follows its
// connect at once, never to be the one dropped.
constexpr std::size_t MaxCandidates = 64;
constexpr auto MinHearing = 250ms;

// Compares in time that does not depend on where the texts differ, so that answers give no
// hint of how much of a guess was right.
bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

// A limit as the time-out message gives it: whole seconds as "30s", otherwise seconds with
// their fraction ("1.5s").
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}s", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

// A connection that has yet to show it is the runtime.
struct RuntimeLink::Candidate {
  explicit Candidate(asio::any_io_executor ex) : socket(ex), timer(ex) {}
  tcp::socket socket;
  asio::steady_timer timer;  // its time to send the hello
  std::chrono::steady_clock::time_point since;
};

struct RuntimeLink::Pending {
  explicit Pending(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  json reply;
  bool done = false;
};

RuntimeLink::RuntimeLink(asio::io_context& io, Callbacks callbacks, std::chrono::milliseconds replyLimit,
                         std::chrono::milliseconds helloLimit)
    : io_(io),
      callbacks_(std::move(callbacks)),
      replyLimit_(replyLimit),
      helloLimit_(helloLimit),
      acceptor_(io),
      deadline_(io),
      admission_(io),
      socket_(io) {}

std::string RuntimeLink::listen() {
  unsigned char bytes[names::SecretBytes];
  for (std::size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("making the window link's secret failed: ") + std::strerror(errno);
    got += static_cast<std::size_t>(n);
  }
  secret_.clear();
  for (unsigned char b : bytes) secret_ += fmt::format("{:02x}", b);
  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor_.open(loopback.protocol(), ec);
  if (!ec) acceptor_.bind(loopback, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "listening on 127.0.0.1 failed: " + ec.message();
  return {};
}

unsigned short RuntimeLink::port() const { return acceptor_.local_endpoint().port(); }

void RuntimeLink::accept(std::chrono::milliseconds limit) {
  deadline_.expires_after(limit);
  deadline_.async_wait([this, limit](boost::system::error_code e) {
    if (e || connected_ || closing_) return;
    logging::errorf("No TCP connection has been accepted in the past {}", durationText(limit));
    lost("no TCP connection has been accepted in the past " + durationText(limit));
  });
  asio::co_spawn(io_, acceptLoop(), asio::detached);
}

awaitable<void> RuntimeLink::acceptLoop() {
  while (!closing_ && !connected_) {
    boost::system::error_code ec;
    // A full table makes room by dropping its oldest, but only once that one has had time to
    // speak: a flood then cannot push the runtime out between its connect and its first line.
    if (candidates_.size() >= MaxCandidates) {
      const auto oldest = candidates_.front();
      admission_.expires_at(oldest->since + MinHearing);
      co_await admission_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (closing_ || connected_) break;
      if (!candidates_.empty() && candidates_.front() == oldest) {
        boost::system::error_code ignored;
        oldest->socket.close(ignored);
        candidates_.pop_front();
      }
      continue;
    }
    auto candidate = std::make_shared<Candidate>(io_.get_executor());
    co_await acceptor_.async_accept(candidate->socket, asio::redirect_error(asio::use_awaitable, ec));
    if (closing_ || connected_ || ec == asio::error::operation_aborted || !acceptor_.is_open()) break;
    if (ec) {
      // Out of descriptors, say: try again shortly rather than spin or give up.
      admission_.expires_after(100ms);
      co_await admission_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    candidate->since = std::chrono::steady_clock::now();
    candidates_.push_back(candidate);
    asio::co_spawn(io_, hear(std::move(candidate)), asio::detached);
  }
}

awaitable<void> RuntimeLink::hear(std::shared_ptr<Candidate> candidate) {
  const std::string expected = names::helloLine(secret_);
  candidate->timer.expires_after(helloLimit_);
  candidate->timer.async_wait([weak = std::weak_ptr<Candidate>(candidate)](boost::system::error_code e) {
    boost::system::error_code ignored;
    if (auto c = weak.lock(); c && !e) c->socket.close(ignored);
  });
  // Exactly as many bytes as the hello has: what comes after it is the runtime's first event.
  std::string hello(expected.size(), '\0');
  boost::system::error_code ec;
  co_await asio::async_read(candidate->socket, asio::buffer(hello), asio::redirect_error(asio::use_awaitable, ec));
  candidate->timer.cancel();
  candidates_.remove(candidate);
  if (!ec && !closing_ && !connected_ && sameBytes(hello, expected)) {
    admit(std::move(candidate->socket));
    co_return;
  }
  // Not the runtime: gone without an answer, and nothing else changes.
  ++refused_;
  boost::system::error_code ignored;
  candidate->socket.close(ignored);
}

void RuntimeLink::admit(tcp::socket runtime) {
  connected_ = true;
  boost::system::error_code ec;
  // Nothing else can reach the link from now on.
  acceptor_.close(ec);
  deadline_.cancel();
  admission_.cancel();
  const int others = refused_ + static_cast<int>(candidates_.size());
  dropCandidates();
  if (others > 0) logging::debugf("Dropped {} connections to the window link that were not the runtime", others);
  runtime.set_option(tcp::no_delay(true), ec);
  socket_ = std::move(runtime);
  asio::co_spawn(io_, readLoop(), asio::detached);
}

void RuntimeLink::dropCandidates() {
  boost::system::error_code ignored;
  for (auto& c : candidates_) {
    c->timer.cancel();
    c->socket.close(ignored);
  }
  candidates_.clear();
}

awaitable<void> RuntimeLink::readLoop() {
  std::string buffer;
  while (!closing_) {
    boost::system::error_code ec;
    const std::size_t n = co_await asio::async_read_until(socket_, asio::dynamic_buffer(buffer), '\n',
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec || closing_) break;
    const std::string line = buffer.substr(0, n - 1);
    buffer.erase(0, n);
    received(line);
  }
  if (!closing_) lost("the window runtime closed the connection");
}

void RuntimeLink::received(const std::string& line) {
  json message;
  std::string parseError;
  if (!utils::parseJson(line, message, parseError) || !message.is_object()) {
    logging::errorf("Invalid message from the window runtime: {}", line);
    return;
  }
  try {
    const std::string name = message.value(names::EventKey, "");
    const int window = message.value("id", 0);
    if (name != names::event::Reply) {
      callbacks_.onEvent(name, window, message);
      return;
    }
    auto it = pending_.find(message.value(names::SequenceKey, -1));
    if (it == pending_.end()) return;
    it->second->reply = std::move(message);
    it->second->done = true;
    it->second->timer.cancel();
  } catch (const std::exception& e) {  // a malformed event must not end the connection
    logging::errorf("Invalid event from the window runtime: {}: {}", e.what(), line);
  }
}

awaitable<json> RuntimeLink::request(const char* command, json fields) {
  json message = std::move(fields);
  const int id = ++seq_;
  message[names::CommandKey] = command;
  message[names::SequenceKey] = id;
  send(message);
  Pending p(io_.get_executor());
  pending_[id] = &p;
  p.timer.expires_after(replyLimit_);
  boost::system::error_code ec;
  if (!closing_) co_await p.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  pending_.erase(id);
  if (!p.done) co_return json{{"ok", false}, {"error", closing_ ? "the window shell stopped" : "no reply in time"}};
  co_return p.reply;
}

void RuntimeLink::send(const json& message) {
  if (!socket_.is_open() || closing_) return;
  queue_.push_back(message.dump() + "\n");
  if (queue_.size() == 1) writeNext();
}

void RuntimeLink::writeNext() {
  asio::async_write(socket_, asio::buffer(queue_.front()), [this](boost::system::error_code ec, std::size_t) {
    queue_.pop_front();
    if (ec) {
      queue_.clear();
      if (closing_) shutdown();
      else lost("writing to the runtime failed: " + ec.message());
    } else if (!queue_.empty()) {
      writeNext();
    } else if (closing_) {
      shutdown();
    }
  });
}

void RuntimeLink::close(bool quit) {
  if (closing_) return;
  boost::system::error_code ec;
  acceptor_.close(ec);
  deadline_.cancel();
  admission_.cancel();
  dropCandidates();
  if (quit) send(json{{names::CommandKey, names::command::AppQuit}, {names::SequenceKey, 0}});
  closing_ = true;
  // What is queued, the quit among it, still goes out; then the runtime sees the end.
  if (socket_.is_open() && queue_.empty()) shutdown();
  for (auto& [seq, p] : pending_) p->timer.cancel();
}

void RuntimeLink::shutdown() {
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

void RuntimeLink::lost(const std::string& reason) {
  if (callbacks_.onLost) callbacks_.onLost(reason);
}

}  // namespace app
