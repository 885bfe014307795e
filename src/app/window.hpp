// The desktop window host.
#pragma once

#include <string>

namespace app {

// Shows the page in a native window and returns when the window shell stops: the empty
// text on a normal end, otherwise the failure.
std::string runWindow(bool debug);

}  // namespace app
