// The window shell as the host drives it: starts the runtime (zephal-window) as a child
// process, talks to it over one loopback TCP connection, and stops when it ends or when the
// process is told to stop by a signal. This is the run step and what it reacts to; the
// child process is runtime_process.hpp, the connection runtime_link.hpp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/host_paths.hpp"
#include "app/host_provision.hpp"
#include "app/runtime_process.hpp"

namespace app {

struct ShellSettings {
  std::string appName;
  HostPaths paths;
  Versions versions;
  bool debug = false;
  std::vector<int> ignoredSignals;
  std::chrono::milliseconds acceptTimeout = std::chrono::seconds(30);
  // The runtime, already loading, when the host could start it early; it is handed its
  // arguments at the start step if it is still the provisioned executable, ended otherwise.
  std::unique_ptr<ParkedRuntime> parked;
};

struct WindowSpec {
  std::string url;
  std::string title;
  std::string icon;
  bool center = true;
  // The content size the on-wait step will ask for, so that the window is created at it and
  // its first layout is the final one; 0 leaves the runtime's default.
  int width = 0;
  int height = 0;
};

class Shell;

// One window of the shell. The operations are queued to the runtime in call order; their
// failures are logged, not reported.
class WindowHandle {
 public:
  WindowHandle(Shell* shell, int id) : shell_(shell), id_(id) {}
  int id() const { return id_; }
  void resizeContent(int width, int height);
  void center();
  // Raises and focuses the window. Safe to call from any thread.
  void present();

 private:
  Shell* shell_;
  int id_;
};

class Shell {
 public:
  // Receives every catchable signal from here on (the process's own fault signals aside).
  explicit Shell(ShellSettings settings);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  using OnWait = std::function<void(std::vector<WindowHandle>&)>;
  // Starts the runtime, opens the windows, calls onWait and blocks until the shell stops.
  // The empty text on a normal end, otherwise what failed.
  std::string run(const Accessors& res, const std::vector<WindowSpec>& windows, OnWait onWait);

 private:
  friend class WindowHandle;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app
