// A private X server (Xvfb) per test, and a small X client for looking at and driving the
// windows on it. libX11 and libXtst are loaded at run time, so the tests need no X
// libraries to link.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The program's full path when it is on PATH, else "".
std::string onPath(const std::string& name);

// True when an Xvfb executable is on PATH.
bool xvfbAvailable();

class Xvfb {
 public:
  // Starts Xvfb on a free display number (-displayfd), screen 1920x1080.
  Xvfb();
  ~Xvfb();  // ends it by PID
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& error() const { return error_; }

  static constexpr int Width = 1920;
  static constexpr int Height = 1080;

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

struct XWindow {
  unsigned long id = 0;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool popup = false;  // override-redirect: a menu or tooltip, placed by its program
};

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Mapped top-level windows with their names (_NET_WM_NAME, else WM_NAME), popups included,
  // bottom of the stack first.
  std::vector<XWindow> toplevels();
  // Waits for a mapped top-level window called `name` that satisfies `accept`.
  std::optional<XWindow> waitFor(const std::string& name, std::chrono::milliseconds limit,
                                 const std::function<bool(const XWindow&)>& accept = {});
  // Asks the window to close the way a window manager does: WM_DELETE_WINDOW.
  bool close(unsigned long window);
  // Focuses the window and types a key (an X keysym) through XTEST, holding `modifiers`
  // (keysyms such as XK_Control_L) meanwhile.
  bool key(unsigned long window, unsigned long keysym, const std::vector<unsigned long>& modifiers = {});
  // Moves the pointer to a point of the screen and clicks `button` (3: the right one).
  bool click(int x, int y, unsigned int button);
  // Waits for a mapped popup at least `minSize` pixels wide and high (smaller ones are
  // toolkit helpers, never shown on screen).
  std::optional<XWindow> waitForPopup(std::chrono::milliseconds limit, int minSize = 20);
  // Maps a plain window of this client's own on top of the others and gives it the focus: the
  // user has turned to another program.
  unsigned long openOther(int x, int y, int width, int height);
  // The top-level window that holds the keyboard focus (0 when none does).
  unsigned long focusedToplevel();
  // With a window manager running: the window it calls active (_NET_ACTIVE_WINDOW), with its
  // name; nullopt when it names none.
  std::optional<XWindow> activeWindow();
  // Asks the window manager to minimise the window, as its title bar button does.
  bool iconify(unsigned long window);
  // Whether the window and all its ancestors are mapped.
  bool viewable(unsigned long window);
  // Whether a window manager has announced itself (_NET_SUPPORTING_WM_CHECK on the root).
  bool windowManagerRuns();
  // Saves a part of the screen (all of it when `width` or `height` is 0) as a PNG file.
  bool screenshot(const std::string& pngPath, int left = 0, int top = 0, int width = 0, int height = 0);

 private:
  void* display_ = nullptr;
};

}  // namespace testsupport
