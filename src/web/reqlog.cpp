#include "web/reqlog.hpp"

#include <fmt/format.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "utils/fileio.hpp"
#else
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace web {

namespace {

constexpr std::string_view reset = "\x1b[0m";

struct Output {
  std::mutex mu;
  int fd = 1;
  std::atomic<bool> coloured{false};
  std::time_t prefixSecond = -1;
  char prefix[32] = {};
  size_t prefixLen = 0;

  Output() {
#ifdef _WIN32
    // Lines end in "\n" as on Linux: the C runtime's text mode would write "\r\n" to files.
    ::_setmode(1, _O_BINARY);
    // A console shows colours once it takes VT mode; files, pipes and consoles that refuse it
    // get plain lines.
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(1));
    DWORD mode = 0;
    coloured = h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) &&
               ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
                ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING));
#else
    struct stat st {};
    coloured = ::fstat(1, &st) == 0 && S_ISCHR(st.st_mode);
#endif
  }
};

Output& output() {
  static Output o;
  return o;
}

void appendColoured(std::string& out, bool coloured, std::string_view colour, std::string_view text) {
  if (coloured) out += colour;
  out += text;
  if (coloured) out += reset;
}

// Digits of v before position w of buf; returns the new start.
size_t fmtInt(char* buf, size_t w, std::uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// The fraction v / 10^prec without trailing zeros (nor a lone point); v becomes the quotient.
size_t fmtFrac(char* buf, size_t w, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const std::uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

}  // namespace

void appendDuration(std::string& out, std::chrono::nanoseconds d) {
  char buf[40];
  size_t w = sizeof buf;
  const std::int64_t n = d.count();
  const bool neg = n < 0;
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  if (u < 1000000000ull) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) {
      out += "0s";
      return;
    }
    if (u < 1000ull) {
      buf[--w] = 'n';
    } else if (u < 1000000ull) {
      prec = 3;
      buf[--w] = '\xb5';  // µ in UTF-8
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9);
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  out.append(buf + w, sizeof buf - w);
}

void appendRequestLine(std::string& out, const Request& r, unsigned status, std::uint64_t bytes,
                       std::chrono::nanoseconds elapsed, bool coloured) {
  appendColoured(out, coloured, "\x1b[36m", "\"");
  if (coloured) out += "\x1b[35;1m";
  out += r.method;
  out += ' ';
  if (coloured) {
    out += reset;
    out += "\x1b[36m";
  }
  out += "http://";
  out += r.header("Host");
  out += r.target;
  out += r.version == 10 ? " HTTP/1.0\" " : " HTTP/1.1\" ";
  if (coloured) out += reset;
  out += "from ";
  out += r.peer;
  out += " - ";

  std::string_view statusColour = status < 200   ? "\x1b[34;1m"
                                  : status < 300 ? "\x1b[32;1m"
                                  : status < 400 ? "\x1b[36;1m"
                                  : status < 500 ? "\x1b[33;1m"
                                                 : "\x1b[31;1m";
  if (coloured) out += statusColour;
  fmt::format_to(std::back_inserter(out), "{:03}", status);
  if (coloured) {
    out += reset;
    out += "\x1b[34;1m";
  }
  fmt::format_to(std::back_inserter(out), " {}B", bytes);
  if (coloured) out += reset;
  out += " in ";
  using namespace std::chrono_literals;
  if (coloured) out += elapsed < 500ms ? "\x1b[32m" : elapsed < 5s ? "\x1b[33m" : "\x1b[31m";
  appendDuration(out, elapsed);
  if (coloured) out += reset;
  out += '\n';
}

void logRequest(const Request& r, unsigned status, std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
  Output& o = output();
  thread_local std::string line;
  line.clear();
  appendRequestLine(line, r, status, bytes, elapsed, o.coloured.load(std::memory_order_relaxed));

  std::lock_guard lock(o.mu);
  const std::time_t now = std::time(nullptr);
  if (now != o.prefixSecond) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    const auto res = fmt::format_to_n(o.prefix, sizeof o.prefix - 1, "{:04}/{:02}/{:02} {:02}:{:02}:{:02} ",
                                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                      tm.tm_min, tm.tm_sec);
    o.prefixLen = res.size;
    o.prefixSecond = now;
  }
#ifdef _WIN32
  // No writev: the prefix joins the line, still one write.
  line.insert(0, o.prefix, o.prefixLen);
  utils::writeAll(o.fd, line);  // nowhere to report a broken log
#else
  iovec iov[2] = {{o.prefix, o.prefixLen}, {line.data(), line.size()}};
  int n = 2;
  iovec* v = iov;
  while (n > 0) {
    const ssize_t written = ::writev(o.fd, v, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a broken log
    }
    auto left = static_cast<size_t>(written);
    while (n > 0 && left >= v->iov_len) {
      left -= v->iov_len;
      ++v;
      --n;
    }
    if (n > 0) {
      v->iov_base = static_cast<char*>(v->iov_base) + left;
      v->iov_len -= left;
    }
  }
#endif
}

void setRequestLogOutput(int fd, bool coloured) {
  Output& o = output();
  std::lock_guard lock(o.mu);
  o.fd = fd;
  o.coloured = coloured;
}

}  // namespace web
