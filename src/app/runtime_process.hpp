// The window runtime as a child process of the host: started in a process group of its
// own, its standard output and error copied into the debug log line by line, its end
// noticed on the event loop and reaped there.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/async_flag.hpp"

namespace app {

class RuntimeProcess {
 public:
  explicit RuntimeProcess(boost::asio::io_context& io);
  RuntimeProcess(const RuntimeProcess&) = delete;
  RuntimeProcess& operator=(const RuntimeProcess&) = delete;

  // Starts argv[0] with the arguments that follow; `onExit` gets its exit code (-1 when a
  // signal ended it) once it has been reaped. The error text, empty on success.
  std::string start(const std::vector<std::string>& argv, std::function<void(int code)> onExit);
  // Started and not yet ended.
  bool running() const { return pid_ > 0 && !exited_; }
  // Ends the process group after `grace` unless the runtime has ended by then.
  void killAfter(std::chrono::steady_clock::duration grace);
  // Ends the process group at once and reaps the runtime, when it still runs.
  void kill();

 private:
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
