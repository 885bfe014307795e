// The host's end of the window link: a listener on 127.0.0.1 that takes the runtime's one
// connection, then one JSON object per line in each direction. Commands go out in the order
// they are given, by asynchronous writes on the host's event loop (which one thread runs);
// each reply is matched to its command by sequence number. What else the runtime sends is
// reported through a callback, as is a connection lost without being asked to close.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace app {

class RuntimeLink {
 public:
  struct Callbacks {
    // Every message but a reply: the event's name, the window it concerns (0: none) and
    // the whole message. What it throws is logged as an invalid event.
    std::function<void(const std::string& name, int window, const nlohmann::json& message)> onEvent;
    // The link failed or the runtime hung up; `reason` says which.
    std::function<void(const std::string& reason)> onLost;
  };

  // A command's reply is awaited for at most `replyLimit`.
  RuntimeLink(boost::asio::io_context& io, Callbacks callbacks,
              std::chrono::milliseconds replyLimit = std::chrono::seconds(10));
  RuntimeLink(const RuntimeLink&) = delete;
  RuntimeLink& operator=(const RuntimeLink&) = delete;

  // Listens on 127.0.0.1, on a port the system picks. The error text, empty on success.
  std::string listen();
  unsigned short port() const;
  // Takes the runtime's connection. None within `limit` is a loss, and so is a second one.
  void accept(std::chrono::milliseconds limit);

  // Sends a command and waits for its reply. Without a reply (none in time, or the link
  // closed) the answer is {"ok": false, "error": why}.
  boost::asio::awaitable<nlohmann::json> request(const char* command, nlohmann::json fields);
  // Stops listening and answers the commands still waiting. With `quit`, the runtime is
  // told to quit first; the connection ends once everything queued has been written.
  void close(bool quit);

 private:
  struct Pending;

  boost::asio::awaitable<void> acceptLoop(std::chrono::milliseconds limit);
  boost::asio::awaitable<void> readLoop();
  void received(const std::string& line);
  void send(const nlohmann::json& message);
  void writeNext();
  void lost(const std::string& reason);
  void shutdown();

  boost::asio::io_context& io_;
  Callbacks callbacks_;
  std::chrono::milliseconds replyLimit_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket socket_;
  std::deque<std::string> queue_;  // lines to write; the front one is being written
  std::map<int, Pending*> pending_;
  int seq_ = 0;
  bool connected_ = false;
  bool closing_ = false;
};

}  // namespace app
