#include "app/process.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/host_paths.hpp"
#include "app/window.hpp"

#include "log/log.hpp"
#include "utils/winapi.hpp"
#include "build_settings.hpp"

namespace app {

namespace {

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Descriptor `fd` of the C library (and with it stdout or stderr) writes to `h`, through a
// handle of its own (`h` stays open for the caller).
void reopen(int fd, HANDLE h) {
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) return;
  const int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(own), _O_WRONLY | _O_BINARY);
  if (opened < 0) {
    CloseHandle(own);
    return;
  }
  if (opened != fd) {
    ::_dup2(opened, fd);
    ::_close(opened);
  }
}

// The log and the request log of a program without a console of its own (it is a GUI
// program, so the Start-menu shortcut opens no console window). Handles it was given (a pipe,
// a file, a console) are used as they are. Started from a terminal without them, it writes
// into the terminal's console, and Ctrl+C there reaches it as before. Started from the desktop,
// the log goes into <data folder>\logs\zephal-assistant.log, 1 MiB at most, two older ones kept.
void attachOutput() {
  if (usable(GetStdHandle(STD_ERROR_HANDLE))) {
    // Given a pipe or a file by a program in a console: Ctrl+C in that console still counts.
    AttachConsole(ATTACH_PARENT_PROCESS);
    return;
  }
  // (Already on a console, as wine puts a GUI program a console program starts: that one.)
  if (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED) {
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (usable(console)) {
      SetStdHandle(STD_OUTPUT_HANDLE, console);
      SetStdHandle(STD_ERROR_HANDLE, console);
      reopen(1, console);
      reopen(2, console);
      return;
    }
  }
  std::string error;
  const std::filesystem::path data = dataDirectory(build_settings::AppName, processEnv(), error);
  if (data.empty()) return;
  logging::setOutputFile((data / L"logs" / L"zephal-assistant.log").wstring(), 1 << 20, 2);
}

}  // namespace

void prepareProcess() {
  // DLLs loaded from here on come from System32 alone: never from our own folder (Downloads,
  // say), the current one or PATH. (The loader's search for our imports is set at link time.)
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  attachOutput();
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
