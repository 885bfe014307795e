// The Zephal client simulator as a test peer, and a listener on the discovery group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

namespace testsupport {

// Path of the built simulator: tools/zephal-sim/zephal-sim beside the assistant.
std::string simExe();

// Runs `zephal-sim ARGS...` until destroyed. The constructor returns once the simulator has
// printed its ready line (all its sockets bound) and throws std::runtime_error, with what the
// simulator printed, when it ends or stays silent instead.
class Sim {
 public:
  explicit Sim(const std::vector<std::string>& args = {},
               std::chrono::milliseconds readyLimit = std::chrono::seconds(10));
  ~Sim();  // SIGTERM by PID; SIGKILL if it has not ended 5 s later
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Sends SIGTERM and waits: the exit status, 128+signal when killed, nullopt on time-out.
  std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(5));
  pid_t pid() const { return process_->pid(); }
  bool running() { return process_->running(); }
  // The line starting with "zephal-sim: ready".
  const std::string& readyLine() const { return ready_; }
  std::string out() const { return process_->out(); }
  std::string err() const { return process_->err(); }
  // Waits until standard output (one line per served request) contains `text`.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  std::unique_ptr<Process> process_;
  std::string ready_;
};

// One datagram heard on 239.255.255.250:9999.
struct Datagram {
  std::string sender;  // dotted decimal, no port
  std::string payload;
};

// A socket bound to 239.255.255.250:9999 with address reuse, joined on the interface with
// address `iface`, as a discovery listener is.
class GroupListener {
 public:
  explicit GroupListener(const char* iface = "127.0.0.1");
  ~GroupListener();
  GroupListener(const GroupListener&) = delete;
  GroupListener& operator=(const GroupListener&) = delete;
  // The next datagram, or nullopt when none arrives within `limit`.
  std::optional<Datagram> receive(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

}  // namespace testsupport
