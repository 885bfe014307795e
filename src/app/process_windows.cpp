#include "app/process.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/window.hpp"

#include "log/log.hpp"
#include "utils/winapi.hpp"

namespace app {

void prepareProcess() {
  // Asio starts Winsock; a peer that hangs up is a write error on Windows anyway, and there
  // is no descriptor limit to raise.
  ::_setmode(2, _O_BINARY);
}

std::vector<std::string> commandLineArgs(int, char**) {
  std::vector<std::string> args;
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) args.push_back(utils::narrow(argv[i]));
    LocalFree(argv);
  }
  return args;
}

namespace {

std::function<void()> stopAction;
std::atomic<bool> stopRequested{false};

const char* eventName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT: return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT: return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT: return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT: return "CTRL_SHUTDOWN_EVENT";
    default: return nullptr;
  }
}

BOOL WINAPI consoleHandler(DWORD event) {
  const char* name = eventName(event);
  if (!name) return FALSE;
  // As the window host logs the signals it receives on Linux.
  logging::debugf("Received console event {} ({})", name, event);
  if (!stopRequested.exchange(true)) stopAction();
  // Returning would let the system end the process (console close, logoff, shutdown) or
  // carry on as if nothing was asked (Ctrl+C): either way before the lock is released.
  // The process ends while this thread waits.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

StopRequests::StopRequests(std::function<void()> endRun) : endRun_(std::move(endRun)) {
  stopAction = [this] {
    {
      std::lock_guard hold(mutex_);
      requested_ = true;
    }
    asked_.notify_all();
    stopWindow();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    endRun_();
  };
  SetConsoleCtrlHandler(consoleHandler, TRUE);
}

}  // namespace app
