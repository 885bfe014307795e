#include "app/host_shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "utils/jsonparse.hpp"

extern char** environ;

namespace app {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto replyLimit = 10s;
constexpr auto quitGrace = 3s;
constexpr int devtoolsWidth = 700;

// Go-style duration text for the time-out message ("30s", "1.5s").
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}s", static_cast<double>(d.count()) / 1000.0);
}

std::string signalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? fmt::format("SIG{} ({})", abbrev, sig) : fmt::format("signal {}", sig);
}

// A flag that coroutines can wait for: a timer that never expires by itself.
struct Event {
  explicit Event(asio::any_io_executor ex) : timer(ex, asio::steady_timer::time_point::max()) {}
  void set() {
    fired = true;
    timer.cancel();
  }
  awaitable<void> wait() {
    while (!fired) {
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  asio::steady_timer timer;
  bool fired = false;
};

struct Pending {
  explicit Pending(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  json reply;
  bool done = false;
};

}  // namespace

struct Shell::Impl {
  explicit Impl(ShellSettings s)
      : settings(std::move(s)), signals(io), acceptor(io), socket(io), pidfd(io), out(io), err(io),
        readyEvent(io.get_executor()), stopEvent(io.get_executor()), exitEvent(io.get_executor()), killTimer(io) {
    // Every signal but the ones that report this process's own faults: catching those
    // would turn a crash into a hang.
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP || sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL ||
          sig == SIGTRAP || sig == SIGSYS || (sig >= 32 && sig < SIGRTMIN))
        continue;
      boost::system::error_code ec;
      signals.add(sig, ec);
    }
  }

  ShellSettings settings;
  asio::io_context io;
  asio::signal_set signals;
  tcp::acceptor acceptor;
  tcp::socket socket;
  asio::posix::stream_descriptor pidfd, out, err;
  Event readyEvent, stopEvent, exitEvent;
  asio::steady_timer killTimer;
  std::map<int, Pending*> pending;
  int seq = 0;
  int nextWindow = 0;
  pid_t pid = -1;
  int exitCode = 0;
  bool ready = false, stopped = false, stoppedBySignal = false, connected = false;
  std::string stopReason;
  int readersLeft = 2;
  Event outputDone{io.get_executor()};
  std::map<int, int> widthBeforeDevtools;
  std::vector<int> windowIds;

  // ---- stopping

  void stop(const std::string& reason, bool bySignal = false) {
    if (stopped) return;
    stopped = true;
    stopReason = reason;
    stoppedBySignal = bySignal;
    boost::system::error_code ec;
    signals.cancel(ec);
    acceptor.close(ec);
    if (socket.is_open()) {
      if (!exitEvent.fired) send(json{{"cmd", "app.quit"}, {"seq", 0}});
      socket.shutdown(tcp::socket::shutdown_both, ec);
      socket.close(ec);
    }
    for (auto& [s, p] : pending) p->timer.cancel();
    readyEvent.set();
    stopEvent.set();
    if (pid > 0 && !exitEvent.fired) {
      // The runtime quits when told or when the connection drops; make sure it does.
      killTimer.expires_after(quitGrace);
      killTimer.async_wait([this](boost::system::error_code e) {
        if (!e && !exitEvent.fired) ::killpg(pid, SIGKILL);
      });
    }
  }

  // ---- the connection

  void send(const json& message) {
    if (!socket.is_open()) return;
    const std::string line = message.dump() + "\n";
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(line), ec);
    if (ec) stop("writing to the runtime failed: " + ec.message());
  }

  awaitable<json> request(const char* cmd, const json& fields) {
    json message = fields;
    const int id = ++seq;
    message["cmd"] = cmd;
    message["seq"] = id;
    Pending p(io.get_executor());
    pending[id] = &p;
    p.timer.expires_after(replyLimit);
    send(message);
    boost::system::error_code ec;
    if (!stopped) co_await p.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    pending.erase(id);
    if (!p.done) {
      json failed{{"ok", false}, {"error", stopped ? "the window shell stopped" : "no reply in time"}};
      co_return failed;
    }
    co_return p.reply;
  }

  static std::string failure(const json& reply) {
    if (reply.value("ok", false)) return {};
    return reply.value("error", std::string("failed"));
  }

  awaitable<void> acceptLoop() {
    asio::steady_timer deadline(io);
    deadline.expires_after(settings.acceptTimeout);
    deadline.async_wait([this](boost::system::error_code e) {
      if (e || connected || stopped) return;
      logging::errorf("No TCP connection has been accepted in the past {}", durationText(settings.acceptTimeout));
      stop("no TCP connection has been accepted in the past " + durationText(settings.acceptTimeout));
    });
    while (!stopped) {
      boost::system::error_code ec;
      tcp::socket peer = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (connected) {
        logging::errorf("Too many TCP connections");
        stop("too many TCP connections");
        break;
      }
      connected = true;
      deadline.cancel();
      peer.set_option(tcp::no_delay(true), ec);
      socket = std::move(peer);
      asio::co_spawn(io, readLoop(), asio::detached);
    }
  }

  awaitable<void> readLoop() {
    std::string buffer;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n =
          co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), '\n',
                                          asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      std::string line = buffer.substr(0, n - 1);
      buffer.erase(0, n);
      json message;
      std::string parseError;
      if (!utils::parseJson(line, message, parseError) || !message.is_object()) {
        logging::errorf("Invalid message from the window runtime: {}", line);
        continue;
      }
      try {
        dispatch(message);
      } catch (const std::exception& e) {  // a malformed event must not end the connection
        logging::errorf("Invalid event from the window runtime: {}: {}", e.what(), line);
      }
    }
    if (!stopped) stop("the window runtime closed the connection");
  }

  void dispatch(const json& m) {
    const std::string name = m.value("event", "");
    const int id = m.value("id", 0);
    if (name == "reply") {
      auto it = pending.find(m.value("seq", -1));
      if (it == pending.end()) return;
      it->second->reply = m;
      it->second->done = true;
      it->second->timer.cancel();
    } else if (name == "ready") {
      logging::debugf("Window runtime {} is ready", m.value("version", ""));
      ready = true;
      readyEvent.set();
    } else if (name == "log") {
      const std::string level = m.value("level", "info"), text = m.value("message", "");
      const auto l = level == "debug"     ? logging::Level::Debug
                     : level == "warning" ? logging::Level::Warning
                     : level == "error"   ? logging::Level::Error
                                          : logging::Level::Info;
      logging::write(l, text);
    } else if (name == "window.created") {
      logging::debugf("Window {} created", id);
    } else if (name == "window.loaded") {
      logging::debugf("Window {} finished loading {}", id, m.value("url", ""));
    } else if (name == "window.closed") {
      logging::debugf("Window {} closed", id);
      std::erase(windowIds, id);
    } else if (name == "window.message") {
      logging::debugf("Message from window {}: {}", id, m.value("message", ""));
    } else if (name == "menu.clicked") {
      // Events are handled on tasks of their own: the handler talks to the runtime again.
      asio::co_spawn(io, onMenu(m), asio::detached);
    } else {
      logging::debugf("Unhandled event from the window runtime: {}", name);
    }
  }

  // The "Debug" item: developer tools on (window 700 px wider) or off (former width back).
  awaitable<void> onMenu(json event) {
    if (event.value("item", "") != "debug") co_return;
    const bool open = event.value("checked", false);
    const std::vector<int> ids = windowIds;
    for (int id : ids) {
      const json target{{"id", id}};
      const json size = co_await request("window.size", target);
      int width = size.value("width", 0), height = size.value("height", 0);
      if (auto e = failure(size); !e.empty()) logging::errorf("Reading the size of window {} failed: {}", id, e);
      const json shown = co_await request(open ? "devtools.show" : "devtools.hide", target);
      if (auto e = failure(shown); !e.empty())
        logging::errorf("{} the developer tools of window {} failed: {}", open ? "Opening" : "Closing", id, e);
      if (open) {
        widthBeforeDevtools[id] = width;
        width += devtoolsWidth;
      } else if (auto it = widthBeforeDevtools.find(id); it != widthBeforeDevtools.end()) {
        width = it->second;
      }
      if (width <= 0 || height <= 0) continue;
      const json resize{{"id", id}, {"width", width}, {"height", height}};
      const json resized = co_await request("window.resize", resize);
      if (auto e = failure(resized); !e.empty()) logging::errorf("Resizing window {} failed: {}", id, e);
    }
  }

  // ---- the runtime process

  std::string spawn() {
    const std::string exe = settings.paths.runtimeExe.string();
    const std::string entry = settings.paths.bridgeEntry.string();
    const std::string address = fmt::format("127.0.0.1:{}", acceptor.local_endpoint().port());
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
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Its own process group: a terminal's Ctrl+C reaches the host, which closes the window
    // in order, and the group can be ended as a whole.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const char* argv[] = {exe.c_str(), entry.c_str(), address.c_str(), "false", nullptr};
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, const_cast<char**>(argv), environ);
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
    out.assign(outPipe[0]);
    err.assign(errPipe[0]);
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
      const int e = errno;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
      return std::string("watching the runtime failed: ") + std::strerror(e);
    }
    pidfd.assign(fd);
    logging::debugf("Started {} {} {} false (pid {})", exe, entry, address, pid);
    return {};
  }

  awaitable<void> watch() {
    boost::system::error_code ec;
    co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, ec));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exitCode != 0) logging::errorf("'{}' exited with code: {}", settings.paths.runtimeExe.string(), exitCode);
    exitEvent.set();
    killTimer.cancel();
    pidfd.close(ec);
    stop(fmt::format("'{}' exited with code: {}", settings.paths.runtimeExe.string(), exitCode));
    // WebKit's helper processes share the output pipes and end shortly after; do not wait
    // for them for ever.
    asio::steady_timer drain(io);
    drain.expires_after(1s);
    drain.async_wait([this](boost::system::error_code e) {
      if (e) return;
      boost::system::error_code ignored;
      out.close(ignored);
      err.close(ignored);
    });
    co_await outputDone.wait();
  }

  awaitable<void> copyOutput(asio::posix::stream_descriptor& from, const char* label) {
    std::string buffer;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = co_await asio::async_read_until(from, asio::dynamic_buffer(buffer), '\n',
                                                            asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!buffer.empty()) logging::debugf("{} says: {}", label, buffer);
        if (--readersLeft == 0) outputDone.set();
        co_return;
      }
      logging::debugf("{} says: {}", label, std::string_view(buffer).substr(0, n - 1));
      buffer.erase(0, n);
    }
  }

  awaitable<void> signalLoop() {
    const auto& ignored = settings.ignoredSignals;
    while (!stopped) {
      boost::system::error_code ec;
      const int sig = co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      if (std::find(ignored.begin(), ignored.end(), sig) == ignored.end())
        logging::debugf("Received signal {}", signalName(sig));
      if (sig == SIGABRT || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM) stop(signalName(sig), true);
    }
  }

  // ---- the run step, from start to close

  awaitable<std::string> runStep(const Accessors& res, const std::vector<WindowSpec>& specs, OnWait onWait) {
    co_await asio::post(io, asio::use_awaitable);  // let signals that came during set-up be seen
    if (stopped) co_return std::string();

    // Start: unpack, listen, start the runtime, accept it and wait until it is ready.
    if (auto e = provision(settings.paths, res, settings.versions); !e.empty())
      co_return "starting the window shell failed: " + e;
    boost::system::error_code ec;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor.open(loopback.protocol(), ec);
    if (!ec) acceptor.bind(loopback, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return "starting the window shell failed: listening on 127.0.0.1 failed: " + ec.message();
    if (auto e = spawn(); !e.empty())
      co_return "starting the window shell failed: starting " + settings.paths.runtimeExe.string() + " failed: " + e;
    asio::co_spawn(io, watch(), asio::detached);
    asio::co_spawn(io, copyOutput(out, "Stdout"), asio::detached);
    asio::co_spawn(io, copyOutput(err, "Stderr"), asio::detached);
    asio::co_spawn(io, acceptLoop(), asio::detached);
    co_await readyEvent.wait();
    if (!ready) {
      if (stoppedBySignal) co_return std::string();
      // Ending before it is ready is a failed start, not a normal end.
      co_await exitEvent.wait();
      co_return "starting the window shell failed: " + stopReason;
    }

    // Create the windows.
    std::vector<WindowHandle> handles;
    for (const auto& spec : specs) {
      const int id = ++nextWindow;
      const json create{{"id", id},
                        {"url", spec.url},
                        {"title", spec.title},
                        {"icon", spec.icon},
                        {"center", spec.center},
                        {"devtools", settings.debug},
                        {"storage", (settings.paths.data / "webkit").string()}};
      const json reply = co_await request("window.create", create);
      if (auto e = failure(reply); !e.empty()) {
        if (stoppedBySignal) co_return std::string();
        co_return "creating the window failed: " + e;
      }
      windowIds.push_back(id);
      handles.emplace_back(owner, id);
    }

    // The developer menu: a label-less entry with the "Debug" check item.
    if (settings.debug) {
      const json menu{{"items",
                       {{{"label", ""},
                         {"submenu",
                          {{{"id", "debug"},
                            {"label", "Debug"},
                            {"type", "checkbox"},
                            {"accelerator", "Control+d"},
                            {"checked", false}}}}}}}};
      const json reply = co_await request("menu.create", menu);
      if (auto e = failure(reply); !e.empty()) {
        if (stoppedBySignal) co_return std::string();
        co_return "creating the developer menu failed: " + e;
      }
    }

    if (onWait && !stopped) onWait(handles);

    // Wait until the shell stops, then close.
    co_await stopEvent.wait();
    co_await exitEvent.wait();
    co_return std::string();
  }

  // A window operation whose failure is only logged.
  awaitable<void> windowOp(const char* cmd, json args) {
    const json reply = co_await request(cmd, args);
    if (auto e = failure(reply); !e.empty()) logging::debugf("{} of window {} failed: {}", cmd, args.value("id", 0), e);
  }

  Shell* owner = nullptr;
};

Shell::Shell(ShellSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {
  impl_->owner = this;
}

Shell::~Shell() = default;

std::string Shell::run(const Accessors& res, const std::vector<WindowSpec>& windows, OnWait onWait) {
  Impl& s = *impl_;
  std::string result;
  asio::co_spawn(s.io, s.signalLoop(), asio::detached);
  asio::co_spawn(s.io, s.runStep(res, windows, std::move(onWait)),
                 [&s, &result](std::exception_ptr e, std::string r) {
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       r = std::string("the window shell failed: ") + ex.what();
                     }
                   }
                   result = std::move(r);
                   // Close: whatever still runs is cancelled.
                   s.stop(result.empty() ? "closing" : result);
                 });
  s.io.run();
  if (s.pid > 0 && !s.exitEvent.fired) {
    ::killpg(s.pid, SIGKILL);
    ::waitpid(s.pid, nullptr, 0);
  }
  return result;
}

void WindowHandle::resizeContent(int width, int height) {
  auto& s = *shell_->impl_;
  const json args{{"id", id_}, {"width", width}, {"height", height}, {"content", true}};
  asio::co_spawn(s.io, s.windowOp("window.resize", args), asio::detached);
}

void WindowHandle::center() {
  auto& s = *shell_->impl_;
  const json args{{"id", id_}};
  asio::co_spawn(s.io, s.windowOp("window.center", args), asio::detached);
}

}  // namespace app
