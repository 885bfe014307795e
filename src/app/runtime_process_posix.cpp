#include "app/runtime_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

#include "link_names.hpp"
#include "log/log.hpp"
#include "utils/fileio.hpp"

extern char** environ;

namespace app {

namespace asio = boost::asio;
using namespace std::chrono_literals;

RuntimeProcess::RuntimeProcess(asio::io_context& io)
    : io_(io), pidfd_(io), out_(io), err_(io), killTimer_(io), outputDone_(io.get_executor()) {}

namespace {

// Starts argv[0] with nothing on its standard input, its standard output and error on pipes
// whose read ends land in `out` and `err`, and `arguments` as its descriptor ArgumentsFd.
// The error text, empty on success.
std::string spawn(const std::vector<std::string>& argv, int arguments, pid_t& pid, int& out, int& err) {
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return std::strerror(errno);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return std::strerror(errno);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_adddup2(&actions, arguments, windowlink::ArgumentsFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, windowlink::ArgumentsFd + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The host catches nearly every signal; the runtime starts with none blocked and all at
  // their defaults.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Its own process group: a terminal's Ctrl+C reaches the host, which closes the window
  // in order, and the group can be ended as a whole.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawn(&pid, argv.at(0).c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    pid = -1;
    return std::strerror(rc);
  }
  out = outPipe[0];
  err = errPipe[0];
  return {};
}

struct stat identity(const std::filesystem::path& exe, bool& ok) {
  struct stat st {};
  ok = ::stat(exe.c_str(), &st) == 0;
  return st;
}

}  // namespace

std::unique_ptr<ParkedRuntime> ParkedRuntime::start(const std::filesystem::path& exe,
                                                    const std::filesystem::path& storage) {
  bool ok = false;
  const struct stat st = identity(exe, ok);
  if (!ok) return nullptr;
  int arguments[2];
  if (::pipe2(arguments, O_CLOEXEC) != 0) return nullptr;
  std::unique_ptr<ParkedRuntime> parked(new ParkedRuntime());
  parked->exe_ = exe;
  parked->dev_ = st.st_dev;
  parked->ino_ = st.st_ino;
  parked->mtimeNs_ = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  const std::string e =
      spawn({exe.string(), windowlink::WaitForArguments, storage.string()}, arguments[0], parked->pid_, parked->out_, parked->err_);
  ::close(arguments[0]);
  parked->arguments_ = arguments[1];
  if (!e.empty()) {
    logging::debugf("Loading {} ahead failed: {}", exe.string(), e);
    return nullptr;
  }
  logging::debugf("Loading {} ahead (pid {})", exe.string(), parked->pid_);
  return parked;
}

ParkedRuntime::~ParkedRuntime() { end(); }

void ParkedRuntime::end() {
  if (arguments_ >= 0) ::close(arguments_);
  if (pid_ > 0) {
    ::killpg(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
  arguments_ = out_ = err_ = -1;
  pid_ = -1;
}

bool ParkedRuntime::runs(const std::filesystem::path& exe) const {
  bool ok = false;
  const struct stat st = identity(exe, ok);
  return ok && exe == exe_ && st.st_dev == dev_ && st.st_ino == ino_ &&
         st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec == mtimeNs_;
}

namespace {

// Writes all of `text` to `fd` and closes it; false (and errno) when the reader is gone.
bool handOver(int fd, const std::string& text) {
  const int e = utils::writeAll(fd, text);
  ::close(fd);
  errno = e;
  return e == 0;
}

}  // namespace

std::string RuntimeProcess::start(const std::vector<std::string>& argv, const std::string& secret,
                                  std::function<void(int)> onExit) {
  exe_ = argv.at(0);
  onExit_ = std::move(onExit);
  int handed[2];
  if (::pipe2(handed, O_CLOEXEC) != 0) return std::strerror(errno);
  int out = -1, err = -1;
  const std::string e = spawn(argv, handed[0], pid_, out, err);
  ::close(handed[0]);
  if (!e.empty()) {
    ::close(handed[1]);
    return e;
  }
  // A few dozen bytes never fill the pipe. A runtime already gone cannot prove itself and
  // its end is reported as usual.
  handOver(handed[1], secret + "\n");
  return follow(argv, out, err);
}

bool RuntimeProcess::adopt(std::unique_ptr<ParkedRuntime> parked, const std::vector<std::string>& argv,
                           const std::string& secret, std::function<void(int)> onExit) {
  std::string text;
  for (std::size_t i = 1; i < argv.size(); ++i) text += argv[i] + "\n";
  text += secret + "\n";
  // A runtime that has already ended (it could not open the display, say) cannot take them:
  // the write fails with EPIPE and the caller starts one the usual way.
  const bool taken = handOver(std::exchange(parked->arguments_, -1), text);
  if (!taken) {
    logging::debugf("{} loaded ahead is gone: {}", parked->exe_.string(), std::strerror(errno));
    return false;
  }
  exe_ = argv.at(0);
  onExit_ = std::move(onExit);
  pid_ = std::exchange(parked->pid_, -1);
  const int out = std::exchange(parked->out_, -1), err = std::exchange(parked->err_, -1);
  return follow(argv, out, err).empty();
}

std::string RuntimeProcess::follow(const std::vector<std::string>& argv, int out, int err) {
  out_.assign(out);
  err_.assign(err);
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (fd < 0) {
    const int e = errno;
    ::killpg(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return std::string("watching the runtime failed: ") + std::strerror(e);
  }
  pidfd_.assign(fd);
  logging::debugf("Started {} (pid {})", fmt::join(argv, " "), pid_);
  asio::co_spawn(io_, watch(), asio::detached);
  asio::co_spawn(io_, copyOutput(out_, "Stdout"), asio::detached);
  asio::co_spawn(io_, copyOutput(err_, "Stderr"), asio::detached);
  return {};
}

void RuntimeProcess::killAfter(std::chrono::steady_clock::duration grace) {
  killTimer_.expires_after(grace);
  killTimer_.async_wait([this](boost::system::error_code e) {
    if (!e && !exited_) ::killpg(pid_, SIGKILL);
  });
}

void RuntimeProcess::kill() {
  if (!running()) return;
  ::killpg(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

asio::awaitable<void> RuntimeProcess::watch() {
  boost::system::error_code ec;
  co_await pidfd_.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0) logging::errorf("'{}' exited with code: {}", exe_, code);
  exited_ = true;
  killTimer_.cancel();
  pidfd_.close(ec);
  if (onExit_) onExit_(code);
  // WebKit's helper processes share the output pipes and end shortly after; do not wait
  // for them for ever.
  asio::steady_timer drain(io_);
  drain.expires_after(1s);
  drain.async_wait([this](boost::system::error_code e) {
    if (e) return;
    boost::system::error_code ignored;
    out_.close(ignored);
    err_.close(ignored);
  });
  co_await outputDone_.wait();
}

asio::awaitable<void> RuntimeProcess::copyOutput(asio::posix::stream_descriptor& from, const char* label) {
  std::string buffer;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await asio::async_read_until(from, asio::dynamic_buffer(buffer), '\n',
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!buffer.empty()) logging::debugf("{} says: {}", label, buffer);
      if (--readersLeft_ == 0) outputDone_.set();
      co_return;
    }
    logging::debugf("{} says: {}", label, std::string_view(buffer).substr(0, n - 1));
    buffer.erase(0, n);
  }
}

}  // namespace app
