#include "log/log.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <ctime>
#include <mutex>

#include "utils/fileio.hpp"
#include "utils/quote.hpp"
#ifdef _WIN32
#include "utils/winapi.hpp"
#endif

namespace logging {

namespace {

constexpr Level kThreshold = Level::Debug;

std::mutex gMutex;
std::atomic<int> gFd{2};  // standard error
std::atomic<int> gColoured{-1};  // -1: decide from the descriptor on first use
#ifdef _WIN32
std::atomic<int> gConsole{-1};  // is gFd a console: -1 until the first line asks
std::atomic<void (*)(std::string_view)> gSink{nullptr};
#endif

constexpr std::string_view kWords[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
constexpr std::string_view kShort[] = {"PANI", "FATA", "ERRO", "WARN", "INFO", "DEBU", "TRAC"};
constexpr int kColours[] = {31, 31, 31, 33, 36, 37, 37};

bool bare(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!ok) return false;
  }
  return true;
}

void appendValue(std::string& out, std::string_view v) {
  if (bare(v)) out += v;
  else out += utils::quote(v);
}

#ifdef _WIN32
// Colours on Windows need the console's VT mode; a console that refuses it, or a descriptor
// that is no console (file, pipe, NUL), is written like a Linux file: without colours.
bool colourTerminal(int fd) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// A console shows the bytes it is given in its own code page (936 or 437, seldom UTF-8): our
// UTF-8 lines go to it as UTF-16, so Chinese reads right whatever page the console runs.
// False when `fd` is no console; the caller then writes the bytes. Whether it is one is asked
// once per descriptor, not for every line.
bool writeConsole(int fd, std::string_view line) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  int console = gConsole.load();
  if (console < 0) {
    DWORD mode = 0;
    console = h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) ? 1 : 0;
    gConsole = console;
  }
  if (console == 0) return false;
  const std::wstring wide = utils::widen(line);
  DWORD written = 0;
  return ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}

// The local time of `t` and its offset from UTC in minutes (the zone's bias at that instant,
// summer time included): the local fields read as UTC, less the instant itself.
long localTime(time_t t, tm& local) {
  localtime_s(&local, &t);
  tm copy = local;
  return static_cast<long>((::_mkgmtime(&copy) - t) / 60);
}
#else
bool colourTerminal(int fd) { return ::isatty(fd) != 0; }

long localTime(time_t t, tm& local) {
  localtime_r(&t, &local);
  return local.tm_gmtoff / 60;
}
#endif

// Width in characters, as a reader counts them (UTF-8 lead bytes).
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto secs = time_point_cast<seconds>(when);
  auto ms = duration_cast<milliseconds>(when - secs).count();
  time_t t = system_clock::to_time_t(secs);
  if (ms < 0) { ms += 1000; --t; }
  tm local{};
  long off = localTime(t, local);
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:03} {}{:02}{:02}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms,
                     sign, off / 60, off % 60);
}

std::string formatLine(Level level, std::string_view message, std::chrono::system_clock::time_point when,
                       bool coloured) {
  const auto i = static_cast<int>(level);
  std::string out;
  out.reserve(64 + message.size());
  if (coloured) {
    std::string_view msg = message;
    if (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
    out += fmt::format("\x1b[{}m{}\x1b[0m[{}] ", kColours[i], kShort[i], timestamp(when));
    out += msg;
    for (size_t w = runeCount(msg); w < 44; ++w) out += ' ';
    out += ' ';
  } else {
    out += "time=";
    appendValue(out, timestamp(when));
    out += " level=";
    out += kWords[i];
    if (!message.empty()) {
      out += " msg=";
      appendValue(out, message);
    }
  }
  out += '\n';
  return out;
}

void setOutput(int fd, bool coloured) {
  gFd = fd;
  gColoured = coloured ? 1 : 0;
#ifdef _WIN32
  gConsole = -1;
#endif
}

#ifdef _WIN32
void setSink(void (*sink)(std::string_view)) {
  std::lock_guard lock(gMutex);
  gSink = sink;
  if (sink) gColoured = 0;
}
#endif

void write(Level level, std::string_view message) {
  if (level > kThreshold) return;
  const auto now = std::chrono::system_clock::now();
  int coloured = gColoured.load();
  if (coloured < 0) {
    coloured = colourTerminal(gFd.load()) ? 1 : 0;
    gColoured = coloured;
  }
  const std::string line = formatLine(level, message, now, coloured != 0);
  std::lock_guard lock(gMutex);
  // Nowhere to report a failure to write the log.
#ifdef _WIN32
  if (auto sink = gSink.load()) return sink(line);
  if (writeConsole(gFd.load(), line)) return;
#endif
  utils::writeAll(gFd.load(), line);
}

void fatal(std::string_view message) {
  write(Level::Fatal, message);
  ::_exit(1);
}

}  // namespace logging
