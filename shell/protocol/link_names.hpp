// The names on the window link, the one loopback connection between the window host (in
// zephal-assistant) and its runtime (zephal-window). Every line is one JSON object: the host
// sends commands {"cmd": NAME, "seq": N, ...}, the runtime answers each with
// {"event": "reply", "seq": N, "ok": true|false, ...} and sends events of its own as
// {"event": NAME, ...}. Both programs take the names from here, so neither side can drift.
#pragma once

#include <string>
#include <string_view>

namespace windowlink {

// Started with this argument (and, optionally, the folder of the page's site data, so that
// it can set up its web context too), the runtime loads its libraries and opens the display,
// then waits for its real arguments, one per line, on descriptor ArgumentsFd; the host hands
// them over once its own start-up reaches the runtime's start. End of file before any
// argument: the host went on without it, and it ends quietly.
inline constexpr char WaitForArguments[] = "--wait-for-arguments";
inline constexpr int ArgumentsFd = 3;

// The link listens on loopback, where any local process or web page can reach it, so the
// runtime proves it is the host's own child: the host makes a secret for each run and hands
// it over on descriptor ArgumentsFd, never on the command line or in the environment (both
// readable by others) - the only line there when the runtime is started with its arguments,
// the line after them when it was started ahead. Its first line on the link is Hello with
// that secret; a connection that does not begin with exactly those bytes is dropped.
inline constexpr std::size_t SecretBytes = 32;  // random bytes, sent as lower-case hex
inline std::string helloLine(std::string_view secret) {
  return std::string(R"({"event":"hello","secret":")").append(secret).append("\"}\n");
}

// Members that frame every message.
inline constexpr char CommandKey[] = "cmd";
inline constexpr char SequenceKey[] = "seq";
inline constexpr char EventKey[] = "event";

// Host to runtime.
namespace command {
// With "width" and "height", the window is created with that content size (else 800x600).
inline constexpr char WindowCreate[] = "window.create";
inline constexpr char WindowResize[] = "window.resize";
inline constexpr char WindowCenter[] = "window.center";
inline constexpr char WindowSize[] = "window.size";
// Raise and focus the window, as when the user picks it.
inline constexpr char WindowPresent[] = "window.present";
inline constexpr char DevtoolsShow[] = "devtools.show";
inline constexpr char DevtoolsHide[] = "devtools.hide";
inline constexpr char MenuCreate[] = "menu.create";
inline constexpr char AppQuit[] = "app.quit";
}  // namespace command

// Runtime to host.
namespace event {
inline constexpr char Reply[] = "reply";
inline constexpr char Ready[] = "ready";
inline constexpr char Log[] = "log";
inline constexpr char WindowCreated[] = "window.created";
inline constexpr char WindowLoaded[] = "window.loaded";
inline constexpr char WindowClosed[] = "window.closed";
inline constexpr char WindowMessage[] = "window.message";
inline constexpr char MenuClicked[] = "menu.clicked";
}  // namespace event

// Levels of a log event; the host files anything else under info.
namespace level {
inline constexpr char Debug[] = "debug";
inline constexpr char Info[] = "info";
inline constexpr char Warning[] = "warning";
inline constexpr char Error[] = "error";
}  // namespace level

}  // namespace windowlink
