// The process's own start on Windows: its arguments, and the console's requests to stop.
// Declared on every platform; defined only in the Windows build (the POSIX build needs
// neither: its arguments are bytes already, and its signals end it or reach the window host).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace app {

// The command line in UTF-8, program name first, read from the UTF-16 one: `main`'s own
// arguments come in the ANSI code page, which cannot hold every name.
std::vector<std::string> commandLineArgs();

// Ctrl+C, Ctrl+Break, closing the console window, logging off and shutting down: the first
// of them runs `stop` on the console handler's own thread, and that handler never returns,
// so the process does not end before the program ends it (for the window's close the
// system waits about five seconds, then ends the process itself). Later requests wait too.
void onConsoleStop(std::function<void()> stop);

}  // namespace app
