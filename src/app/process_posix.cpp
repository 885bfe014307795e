#include "app/process.hpp"

#include <signal.h>
#include <sys/resource.h>

namespace app {

void prepareProcess() {
  // A peer that hangs up must not end the process; socket writes report EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
  // Connections, bridge sockets and discovery all need descriptors; the usual soft limit of
  // 1024 is far below what the system allows us.
  if (struct rlimit nofile {}; ::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
    nofile.rlim_cur = nofile.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }
}

std::vector<std::string> commandLineArgs(int argc, char** argv) { return {argv, argv + argc}; }

// Nothing asks: a signal ends a run without a window, or reaches the window host.
StopRequests::StopRequests(std::function<void()> endRun) : endRun_(std::move(endRun)) {}

}  // namespace app
