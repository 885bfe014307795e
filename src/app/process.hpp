// What the entry point needs of the operating system: process-wide settings, the command
// line, and the requests from outside to stop. One implementation per system
// (process_posix.cpp, process_windows.cpp).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace app {

// Settings made before anything else runs. Linux: a peer that hangs up is a write error, not
// SIGPIPE, and the descriptor limit is raised to what the system allows. Windows: the process
// log in binary mode (lines end in LF, as on Linux).
void prepareProcess();

// The command line in UTF-8, program name first. Windows reads the UTF-16 one: `main`'s own
// arguments come in the ANSI code page, which cannot hold every name.
std::vector<std::string> commandLineArgs(int argc, char** argv);

// Requests from outside to end the run as a closed window ends it (status 0, lock released):
// on Windows Ctrl+C, Ctrl+Break, the console window closed, logoff and shutdown. On Linux
// none come: signals reach the window host, or end a run without a window.
class StopRequests {
 public:
  // From here on a request stops the window (stopWindow) and wakes wait(); should the entry
  // point not have ended the run three seconds later, `endRun` ends it on the requesting
  // thread (a closed console window leaves the process about five seconds).
  explicit StopRequests(std::function<void()> endRun);
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  bool requested();
  // Returns once a request has come (never, where none can).
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable asked_;
  bool requested_ = false;
  std::function<void()> endRun_;
};

}  // namespace app
