// The desktop window host.
#pragma once

#include <optional>
#include <string>

#include "app/host_shell.hpp"

namespace app {

inline constexpr const char* HomePage = "http://localhost:20731/resources/web/index.html";

// The one window, kept by the on-wait step for the rest of the run.
extern std::optional<WindowHandle> mainWindow;

// Shows the page in a native window and returns when the window shell stops: the empty
// text on a normal end, otherwise the failure, naming the step that failed.
std::string runWindow(bool debug);

// Raises and focuses the window when there is one (a second start asks for it); from any thread.
void presentMainWindow();

}  // namespace app
