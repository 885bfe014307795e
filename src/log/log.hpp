// The process logger: one levelled text logger on standard error for the whole back end.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>

namespace logging {

enum class Level { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

// One finished line in the plain (key=value) or coloured (terminal) form.
std::string formatLine(Level level, std::string_view message,
                       std::chrono::system_clock::time_point when, bool coloured);
// "2022/12/30 15:45:36.917 +0800", in local time.
std::string timestamp(std::chrono::system_clock::time_point when);

// Where entries go; by default standard error, coloured when it is a terminal.
void setOutput(int fd, bool coloured);

#ifdef _WIN32
// Entries into the file `path` (plain lines, appended), created with its folder when missing.
// Before a line would take it past `maxBytes` the file becomes <path>.1, an older <path>.1
// becomes <path>.2, and so on up to <path>.<keep>, the oldest being dropped: the log never takes
// more than about (keep + 1) x maxBytes. For a program started without a console (log_windows.cpp).
// Answers the error, or "" (then the file takes every later entry). An empty `path` closes the
// file and sends entries to the descriptor again.
std::string setOutputFile(const std::wstring& path, unsigned long long maxBytes, int keep);
// Every finished line goes to `sink` instead of a descriptor (nullptr: back to the descriptor).
// Called under the logger's lock, one line at a time.
void setSink(void (*sink)(std::string_view line));
#endif

void write(Level level, std::string_view message);
// Writes the entry, then ends the process at once with status 1: nothing arranged for the
// normal end runs.
[[noreturn]] void fatal(std::string_view message);

template <typename... A>
void errorf(fmt::format_string<A...> f, A&&... a) { write(Level::Error, fmt::format(f, std::forward<A>(a)...)); }
template <typename... A>
void warnf(fmt::format_string<A...> f, A&&... a) { write(Level::Warning, fmt::format(f, std::forward<A>(a)...)); }
template <typename... A>
void infof(fmt::format_string<A...> f, A&&... a) { write(Level::Info, fmt::format(f, std::forward<A>(a)...)); }
template <typename... A>
void debugf(fmt::format_string<A...> f, A&&... a) { write(Level::Debug, fmt::format(f, std::forward<A>(a)...)); }
template <typename... A>
[[noreturn]] void fatalf(fmt::format_string<A...> f, A&&... a) { fatal(fmt::format(f, std::forward<A>(a)...)); }

}  // namespace logging
