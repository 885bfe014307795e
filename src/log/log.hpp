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
