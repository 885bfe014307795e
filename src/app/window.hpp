// The desktop window host.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace app {

inline constexpr const char* HomePage = "http://localhost:20731/resources/web/index.html";

class WindowHandle;   // host_shell.hpp
class ParkedRuntime;  // runtime_process.hpp

// The one window, kept by the on-wait step for the rest of the run (the window runtime's; on
// Windows the window is the system's Edge and has no handle).
extern std::optional<WindowHandle> mainWindow;

// The window runtime started ahead; always empty on Windows.
struct EndParkedRuntime {
  void operator()(ParkedRuntime* runtime) const;
};
using RuntimeAhead = std::unique_ptr<ParkedRuntime, EndParkedRuntime>;

// Starts the window runtime ahead of the run step when it is already unpacked for this
// version, so that it loads while the back end starts; null otherwise.
RuntimeAhead loadRuntimeAhead();

// Shows the page in a native window and returns when the window is gone: the empty text on a
// normal end, otherwise the failure, naming the step that failed. `parked`, from
// loadRuntimeAhead, is used when still current.
std::string runWindow(bool debug, RuntimeAhead parked = nullptr);

// Makes runWindow return soon, as if the window had been closed; from any thread (a console
// handler on Windows). On Linux the window host reacts to the signals themselves and this is
// not needed; it stops nothing there.
void stopWindow();

// Raises and focuses the window when there is one (a second start asks for it); from any thread.
void presentMainWindow();

}  // namespace app
