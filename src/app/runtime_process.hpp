// The window runtime as a child process of the host: started in a process group of its
// own, its standard output and error copied into the debug log line by line, its end
// noticed on the event loop and reaped there.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/async_flag.hpp"

namespace app {

// The runtime started before the host needs it, so that its libraries load and its display
// opens while the host's own start-up runs; it waits for its arguments. Dropped without being
// handed over, it is ended and reaped. It also ends when the host dies.
class ParkedRuntime {
 public:
  // Starts `exe` in waiting mode, its web context set up for the site data in `storage`; null
  // (and the reason in the debug log) when it cannot.
  static std::unique_ptr<ParkedRuntime> start(const std::filesystem::path& exe, const std::filesystem::path& storage);
  ~ParkedRuntime();
  ParkedRuntime(const ParkedRuntime&) = delete;
  ParkedRuntime& operator=(const ParkedRuntime&) = delete;
  // Still the file it was started from (not replaced by a new unpacking since).
  bool runs(const std::filesystem::path& exe) const;

 private:
  friend class RuntimeProcess;
  ParkedRuntime() = default;
  void end();
  pid_t pid_ = -1;
  int arguments_ = -1, out_ = -1, err_ = -1;
  std::filesystem::path exe_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  long long mtimeNs_ = 0;
};

class RuntimeProcess {
 public:
  explicit RuntimeProcess(boost::asio::io_context& io);
  RuntimeProcess(const RuntimeProcess&) = delete;
  RuntimeProcess& operator=(const RuntimeProcess&) = delete;

  // Starts argv[0] with the arguments that follow, and hands it the link's `secret` on
  // descriptor windowlink::ArgumentsFd; `onExit` gets its exit code (-1 when a signal ended
  // it) once it has been reaped. The error text, empty on success.
  std::string start(const std::vector<std::string>& argv, const std::string& secret,
                    std::function<void(int code)> onExit);
  // The same with a runtime already started by ParkedRuntime::start from argv[0]: it gets the
  // arguments that follow argv[0], then the secret. False, with the parked runtime ended, when
  // it is no longer there to take them; the caller then starts one.
  bool adopt(std::unique_ptr<ParkedRuntime> parked, const std::vector<std::string>& argv, const std::string& secret,
             std::function<void(int code)> onExit);
  // Started and not yet ended.
  bool running() const { return pid_ > 0 && !exited_; }
  // Ends the process group after `grace` unless the runtime has ended by then.
  void killAfter(std::chrono::steady_clock::duration grace);
  // Ends the process group at once and reaps the runtime, when it still runs.
  void kill();

 private:
  // Watches a started process: its end and its output.
  std::string follow(const std::vector<std::string>& argv, int out, int err);
  boost::asio::awaitable<void> watch();
  boost::asio::awaitable<void> copyOutput(boost::asio::posix::stream_descriptor& from, const char* label);

  boost::asio::io_context& io_;
  boost::asio::posix::stream_descriptor pidfd_, out_, err_;
  boost::asio::steady_timer killTimer_;
  AsyncFlag outputDone_;
  int readersLeft_ = 2;
  std::string exe_;
  std::function<void(int)> onExit_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace app
