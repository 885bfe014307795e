// The desktop window host.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/host_shell.hpp"

namespace app {

inline constexpr const char* HomePage = "http://localhost:20731/resources/web/index.html";

// The one window, kept by the on-wait step for the rest of the run.
extern std::optional<WindowHandle> mainWindow;

// Starts the window runtime ahead of the run step when it is already unpacked for this
// version, so that it loads while the back end starts; null otherwise.
std::unique_ptr<ParkedRuntime> loadRuntimeAhead();

// Shows the page in a native window and returns when the window shell stops: the empty
// text on a normal end, otherwise the failure, naming the step that failed. `parked`, from
// loadRuntimeAhead, is used when still current.
std::string runWindow(bool debug, std::unique_ptr<ParkedRuntime> parked = nullptr);

// Raises and focuses the window when there is one (a second start asks for it); from any thread.
void presentMainWindow();

}  // namespace app
