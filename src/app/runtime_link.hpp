// The host's end of the window link: a listener on 127.0.0.1 that takes the runtime's one
// connection - the one that opens with this run's secret; others are dropped unheard and the
// listener closes once the runtime is in - then one JSON object per line in each direction. Commands go out in the order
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
#include <list>
#include <map>
#include <memory>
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

  // A command's reply is awaited for at most `replyLimit`; a connection must prove itself
  // within `helloLimit`.
  RuntimeLink(boost::asio::io_context& io, Callbacks callbacks,
              std::chrono::milliseconds replyLimit = std::chrono::seconds(10),
              std::chrono::milliseconds helloLimit = std::chrono::seconds(5));
  RuntimeLink(const RuntimeLink&) = delete;
  RuntimeLink& operator=(const RuntimeLink&) = delete;

  // Makes this run's secret and listens on 127.0.0.1, on a port the system picks. The error
  // text, empty on success.
  std::string listen();
  unsigned short port() const;
  // What the runtime must be handed (windowlink::helloLine).
  const std::string& secret() const { return secret_; }
  // Takes the runtime's connection: the first one that opens with the secret. Any other is
  // closed without a word and changes nothing; none from the runtime within `limit` is a loss.
  void accept(std::chrono::milliseconds limit);

  // Sends a command and waits for its reply. Without a reply (none in time, or the link
  // closed) the answer is {"ok": false, "error": why}.
  boost::asio::awaitable<nlohmann::json> request(const char* command, nlohmann::json fields);
  // Stops listening and answers the commands still waiting. With `quit`, the runtime is
  // told to quit first; the connection ends once everything queued has been written.
  void close(bool quit);

 private:
  struct Pending;
  struct Candidate;

  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> hear(std::shared_ptr<Candidate> candidate);
  void admit(boost::asio::ip::tcp::socket runtime);
  void dropCandidates();
  boost::asio::awaitable<void> readLoop();
  void received(const std::string& line);
  void send(const nlohmann::json& message);
  void writeNext();
  void lost(const std::string& reason);
  void shutdown();

  boost::asio::io_context& io_;
  Callbacks callbacks_;
  std::chrono::milliseconds replyLimit_;
  std::chrono::milliseconds helloLimit_;
  std::string secret_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer deadline_;  // for the runtime to connect
  boost::asio::steady_timer admission_; // for room among the candidates
  std::list<std::shared_ptr<Candidate>> candidates_;  // connected, not yet heard; oldest first
  int refused_ = 0;
  boost::asio::ip::tcp::socket socket_;
  std::deque<std::string> queue_;  // lines to write; the front one is being written
  std::map<int, Pending*> pending_;
  int seq_ = 0;
  bool connected_ = false;
  bool closing_ = false;
};

}  // namespace app
