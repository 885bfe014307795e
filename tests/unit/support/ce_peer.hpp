// A scripted WinCE configuration port for tests: listens on ADDRESS:8888 and, for one
// connection, plays its steps in order while recording what it was sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class CEPeer {
 public:
  struct Step {
    enum Kind { Read, Write, Close, Reset, Sleep, Hold } kind;
    std::string bytes;  // Write: what to send in one write
    int ms = 0;         // Sleep
  };
  static Step read() { return {Step::Read, {}, 0}; }
  static Step write(std::string b) { return {Step::Write, std::move(b), 0}; }
  static Step close() { return {Step::Close, {}, 0}; }
  // Closes with SO_LINGER 0, so the other side sees the connection reset.
  static Step reset() { return {Step::Reset, {}, 0}; }
  static Step sleep(int ms) { return {Step::Sleep, {}, ms}; }
  // Neither reads nor writes for `ms`, or until the peer is destroyed if sooner.
  static Step hold(int ms) { return {Step::Hold, {}, ms}; }

  CEPeer(const std::string& address, std::vector<Step> steps, int backlog = 8) : steps_(std::move(steps)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8888);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, backlog) != 0)
      throw std::runtime_error("peer cannot listen on " + address);
    if (!steps_.empty()) thread_ = std::thread([this] { run(); });
  }
  ~CEPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  std::vector<std::string> received() const {
    std::lock_guard l(m_);
    return received_;
  }
  int accepted() const { return accepted_; }
  // When the connection was accepted (valid once accepted() is 1).
  std::chrono::steady_clock::time_point acceptedAt() const {
    std::lock_guard l(m_);
    return acceptedAt_;
  }
  // True once the connection was seen closed by the other side (read returned 0).
  bool sawClose() const { return sawClose_; }

 private:
  bool waitReadable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  void run() {
    if (!waitReadable(fd_)) return;
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    {
      std::lock_guard l(m_);
      acceptedAt_ = std::chrono::steady_clock::now();
    }
    ++accepted_;
    bool closed = false;
    for (const Step& s : steps_) {
      if (s.kind == Step::Read) {
        if (!waitReadable(c)) break;
        char buf[8192];
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) { sawClose_ = true; break; }
        std::lock_guard l(m_);
        received_.emplace_back(buf, n);
      } else if (s.kind == Step::Write) {
        ::send(c, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL);
      } else if (s.kind == Step::Sleep) {
        std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
      } else if (s.kind == Step::Hold) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.ms);
        while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else {
        if (s.kind == Step::Reset) {
          const linger l{1, 0};
          setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(c);
        closed = true;
        break;
      }
    }
    if (!closed) {
      // Wait for the bridge to hang up, so tests can check that it does.
      if (waitReadable(c)) {
        char b;
        if (::read(c, &b, 1) == 0) sawClose_ = true;
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  std::vector<Step> steps_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<bool> sawClose_{false};
  mutable std::mutex m_;
  std::vector<std::string> received_;
  std::chrono::steady_clock::time_point acceptedAt_;
};

// An address whose port 8888 takes no connection and refuses none, as a black hole would: a
// peer that never accepts, with its queue of length 0 already filled by one connection, so the
// kernel drops every further handshake.
class SilentPort {
 public:
  explicit SilentPort(const std::string& address) : peer_(address, {}, 0) {
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8888);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("cannot fill the queue of " + address);
  }
  ~SilentPort() { ::close(filler_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

 private:
  CEPeer peer_;
  int filler_ = -1;
};

}  // namespace testsupport
