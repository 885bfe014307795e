#include "app/runtime_link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "link_names.hpp"
#include "log/log.hpp"
#include "utils/jsonparse.hpp"

namespace app {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using nlohmann::json;
namespace names = windowlink;

namespace {

// A limit as the time-out message gives it: whole seconds as "30s", otherwise seconds with
// their fraction ("1.5s").
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}s", static_cast<double>(d.count()) / 1000.0);
}

}  // namespace

struct RuntimeLink::Pending {
  explicit Pending(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  json reply;
  bool done = false;
};

RuntimeLink::RuntimeLink(asio::io_context& io, Callbacks callbacks, std::chrono::milliseconds replyLimit)
    : io_(io), callbacks_(std::move(callbacks)), replyLimit_(replyLimit), acceptor_(io), socket_(io) {}

std::string RuntimeLink::listen() {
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
  asio::co_spawn(io_, acceptLoop(limit), asio::detached);
}

awaitable<void> RuntimeLink::acceptLoop(std::chrono::milliseconds limit) {
  asio::steady_timer deadline(io_);
  deadline.expires_after(limit);
  deadline.async_wait([this, limit](boost::system::error_code e) {
    if (e || connected_ || closing_) return;
    logging::errorf("No TCP connection has been accepted in the past {}", durationText(limit));
    lost("no TCP connection has been accepted in the past " + durationText(limit));
  });
  while (!closing_) {
    boost::system::error_code ec;
    tcp::socket peer = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (connected_) {
      logging::errorf("Too many TCP connections");
      lost("too many TCP connections");
      break;
    }
    connected_ = true;
    deadline.cancel();
    peer.set_option(tcp::no_delay(true), ec);
    socket_ = std::move(peer);
    asio::co_spawn(io_, readLoop(), asio::detached);
  }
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
