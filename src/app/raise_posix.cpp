#include "app/raise.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/log.hpp"
#include "utils/syserror.hpp"

namespace fs = std::filesystem;

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// A caller never needs more than the word; anything longer is not a request.
constexpr std::size_t MaxRequest = sizeof(RaiseWord) + 8;

bool socketAddress(const fs::path& path, sockaddr_un& addr) {
  const std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) return false;
  addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool peerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

int remainingMs(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

fs::path raiseSocketPath(const std::string& lockPath) {
  fs::path p(lockPath);
  p.replace_extension(".raise");
  return p / "socket";
}

std::string privateDirectory(const fs::path& dir, bool create) {
  if (create && ::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST)
    return "mkdir " + dir.string() + ": " + utils::errnoText(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) < 0) return "lstat " + dir.string() + ": " + utils::errnoText(errno);
  if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a directory";
  if (st.st_uid != ::geteuid()) return dir.string() + " belongs to another user";
  if ((st.st_mode & 07777) != 0700) return dir.string() + " is open to other users";
  return {};
}

bool isRaiseRequest(std::string_view received) { return received == RaiseWord; }

RaiseListener::RaiseListener(std::function<void()> onRaise, std::chrono::milliseconds readLimit)
    : onRaise_(std::move(onRaise)), readLimit_(readLimit) {}

RaiseListener::~RaiseListener() { close(); }

std::string RaiseListener::listen(const fs::path& socket) {
  if (auto e = privateDirectory(socket.parent_path(), true); !e.empty()) return e;
  sockaddr_un addr;
  if (!socketAddress(socket, addr)) return socket.string() + ": path too long for a socket";
  if (::unlink(socket.c_str()) < 0 && errno != ENOENT) return "remove " + socket.string() + ": " + utils::errnoText(errno);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return "socket: " + utils::errnoText(errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::chmod(socket.c_str(), 0600) < 0 ||
      ::listen(fd, 4) < 0 || ::pipe2(wake_, O_CLOEXEC) < 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(socket.c_str());
    return "listen " + socket.string() + ": " + utils::errnoText(err);
  }
  listenFd_ = fd;
  socket_ = socket;
  thread_ = std::thread([this] { run(); });
  return {};
}

void RaiseListener::close() {
  if (listenFd_ < 0) return;
  if (thread_.joinable()) {
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
    thread_.join();
  }
  ::close(listenFd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listenFd_ = wake_[0] = wake_[1] = -1;
  ::unlink(socket_.c_str());
}

// One caller at a time, each for at most the read limit: a caller that says nothing cannot
// keep the socket for longer, and nothing a caller sends can make us hold more.
void RaiseListener::run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void RaiseListener::serve(int fd) {
  if (!peerIsUs(fd)) {
    logging::write(logging::Level::Debug, "Ignoring a connection to the raise socket from another user");
    return;
  }
  std::string received;
  const auto end = Clock::now() + readLimit_;
  char buf[MaxRequest + 1];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remainingMs(end)) <= 0) return;  // too slow: not a request
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return;
    if (n == 0) break;
    received.append(buf, static_cast<std::size_t>(n));
    if (received.size() > MaxRequest) return;
  }
  if (!isRaiseRequest(received)) return;
  logging::write(logging::Level::Debug, "A second start asks to bring the window forward");
  onRaise_();
}

bool askToRaise(const fs::path& socket, std::chrono::milliseconds limit) {
  // Only a socket that our own user set up in its private directory gets the word.
  if (!privateDirectory(socket.parent_path(), false).empty()) return false;
  sockaddr_un addr;
  if (!socketAddress(socket, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const auto end = Clock::now() + limit;
  bool taken = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
      (errno == EAGAIN || errno == EINPROGRESS)) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, remainingMs(end)) > 0 && (p.revents & POLLOUT) && peerIsUs(fd) &&
        ::send(fd, RaiseWord, std::strlen(RaiseWord), MSG_NOSIGNAL) == static_cast<ssize_t>(std::strlen(RaiseWord)) &&
        ::shutdown(fd, SHUT_WR) == 0) {
      // The copy hangs up once it has acted; wait for that, so we end after the raise began.
      char c;
      for (;;) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, remainingMs(end)) <= 0) break;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        taken = n == 0;
        break;
      }
    }
  }
  ::close(fd);
  return taken;
}

}  // namespace app
