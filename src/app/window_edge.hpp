// The window on Windows: the system's Edge in application mode (a window with the page and
// no browser controls), started in a job object so that it ends with us. Declared on every
// system; defined only in the Windows build (window_edge_windows.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace app::edge {

// The window's outer size in pixels, as Edge is told.
inline constexpr int Width = 1540, Height = 950;

// msedge.exe: the default value of the App Paths key (HKCU, then HKLM), then
// %ProgramFiles(x86)% and %ProgramFiles% \Microsoft\Edge\Application\msedge.exe. Empty when
// none of them names an existing file.
std::filesystem::path find();

// The top-left corner that centres a Width x Height window in the primary monitor's work
// area (the screen without the task bar), never left of or above it.
struct Position {
  int x = 0, y = 0;
};
Position centred();

// Edge's arguments for the page (the program itself not included): the app window, its
// profile folder, size and position, no first-run pages or default-browser question, no
// staying in the background once the window is closed, and with `debug` the developer tools
// opened with it.
std::vector<std::string> arguments(const std::string& url, const std::filesystem::path& profile, bool debug,
                                   Position at);

// `args` as one Windows command line (quoted as CommandLineToArgvW reads it back).
std::wstring commandLine(const std::filesystem::path& exe, const std::vector<std::string>& args);

// One Edge process in a job object that ends it (and every process it started) when the job
// is closed: by stop(), by the destructor, or by the system when this process ends.
class Browser {
 public:
  Browser();
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Starts `exe` with `args`. The error text, or "".
  std::string start(const std::filesystem::path& exe, const std::vector<std::string>& args);
  // Waits until the process ends, or `stopped` (a Windows event handle) is set; answers the
  // process's exit code, or -1 when it was stopped (the process is then ended).
  long wait(void* stopped);
  // The process id (0 before start).
  unsigned long processId() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Brings the top-level window of process `pid` forward. False when it has none.
bool raiseWindowOf(unsigned long pid);

}  // namespace app::edge
