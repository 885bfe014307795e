// What the window tests wait for: the log line of the page having loaded, and the size of the
// window's content area as it first opens.
#pragma once

#include <string>

namespace testsupport {

inline const std::string Loaded = "Window 1 finished loading http://localhost:20731/resources/web/";
constexpr int ContentWidth = 1540, ContentHeight = 950;

}  // namespace testsupport
