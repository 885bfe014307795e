#include "app/host_shell.hpp"

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "app/async_flag.hpp"
#include "app/runtime_link.hpp"
#include "app/runtime_process.hpp"
#include "link_names.hpp"
#include "log/log.hpp"

namespace app {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;
namespace command = windowlink::command;
namespace event = windowlink::event;
namespace level = windowlink::level;

namespace {

constexpr auto quitGrace = 3s;
constexpr int devtoolsWidth = 700;

std::string signalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? fmt::format("SIG{} ({})", abbrev, sig) : fmt::format("signal {}", sig);
}

std::string failure(const json& reply) {
  if (reply.value("ok", false)) return {};
  return reply.value("error", std::string("failed"));
}

}  // namespace

// The run step and what it reacts to: signals, the runtime's events and its end.
struct Shell::Impl {
  explicit Impl(ShellSettings s)
      : settings(std::move(s)),
        signals(io),
        process(io),
        link(io, {.onEvent = [this](const std::string& name, int id, const json& m) { onEvent(name, id, m); },
                  .onLost = [this](const std::string& reason) { stop(reason); }}) {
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
  RuntimeProcess process;
  RuntimeLink link;
  AsyncFlag readyEvent{io.get_executor()}, stopEvent{io.get_executor()}, exitEvent{io.get_executor()};
  int nextWindow = 0;
  bool ready = false, stopped = false, stoppedBySignal = false;
  std::string stopReason;
  std::map<int, int> widthBeforeDevtools;
  std::vector<int> windowIds;
  Shell* owner = nullptr;

  void stop(const std::string& reason, bool bySignal = false) {
    if (stopped) return;
    stopped = true;
    stopReason = reason;
    stoppedBySignal = bySignal;
    boost::system::error_code ec;
    signals.cancel(ec);
    link.close(!exitEvent.fired());
    readyEvent.set();
    stopEvent.set();
    // The runtime quits when told or when the connection drops; make sure it does.
    if (process.running()) process.killAfter(quitGrace);
  }

  void exited(int code) {
    exitEvent.set();
    stop(fmt::format("'{}' exited with code: {}", settings.paths.runtimeExe.string(), code));
  }

  void onEvent(const std::string& name, int id, const json& m) {
    if (name == event::Ready) {
      logging::debugf("Window runtime {} is ready", m.value("version", ""));
      ready = true;
      readyEvent.set();
    } else if (name == event::Log) {
      const std::string l = m.value("level", level::Info), text = m.value("message", "");
      logging::write(l == level::Debug     ? logging::Level::Debug
                     : l == level::Warning ? logging::Level::Warning
                     : l == level::Error   ? logging::Level::Error
                                           : logging::Level::Info,
                     text);
    } else if (name == event::WindowCreated) {
      logging::debugf("Window {} created", id);
    } else if (name == event::WindowLoaded) {
      logging::debugf("Window {} finished loading {}", id, m.value("url", ""));
    } else if (name == event::WindowClosed) {
      logging::debugf("Window {} closed", id);
      std::erase(windowIds, id);
    } else if (name == event::WindowMessage) {
      logging::debugf("Message from window {}: {}", id, m.value("message", ""));
    } else if (name == event::MenuClicked) {
      // Events are handled on tasks of their own: the handler talks to the runtime again.
      asio::co_spawn(io, onMenu(m), asio::detached);
    } else {
      logging::debugf("Unhandled event from the window runtime: {}", name);
    }
  }

  // The "Debug" item: developer tools on (window 700 px wider) or off (former width back).
  awaitable<void> onMenu(json clicked) {
    if (clicked.value("item", "") != "debug") co_return;
    const bool open = clicked.value("checked", false);
    const std::vector<int> ids = windowIds;
    for (int id : ids) {
      const json target{{"id", id}};
      const json size = co_await link.request(command::WindowSize, target);
      int width = size.value("width", 0), height = size.value("height", 0);
      if (auto e = failure(size); !e.empty()) logging::errorf("Reading the size of window {} failed: {}", id, e);
      const json shown = co_await link.request(open ? command::DevtoolsShow : command::DevtoolsHide, target);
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
      const json resized = co_await link.request(command::WindowResize, resize);
      if (auto e = failure(resized); !e.empty()) logging::errorf("Resizing window {} failed: {}", id, e);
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

  // The run step, from start to close.
  awaitable<std::string> runStep(const Accessors& res, const std::vector<WindowSpec>& specs, OnWait onWait) {
    co_await asio::post(io, asio::use_awaitable);  // let signals that came during set-up be seen
    if (stopped) co_return std::string();

    // Start: unpack, listen, start the runtime, accept it and wait until it is ready.
    if (auto e = provision(settings.paths, res, settings.versions); !e.empty())
      co_return "starting the window shell failed: " + e;
    if (auto e = link.listen(); !e.empty()) co_return "starting the window shell failed: " + e;
    const std::string exe = settings.paths.runtimeExe.string();
    const std::vector<std::string> argv{exe, settings.paths.entryScript.string(),
                                        fmt::format("127.0.0.1:{}", link.port()), "false"};
    auto onExit = [this](int code) { exited(code); };
    auto parked = std::move(settings.parked);
    const bool handedOver = parked && parked->runs(settings.paths.runtimeExe) &&
                            process.adopt(std::move(parked), argv, link.secret(), onExit);
    parked.reset();  // one that could not take over is ended before the usual start
    if (!handedOver) {
      if (auto e = process.start(argv, link.secret(), onExit); !e.empty())
        co_return "starting the window shell failed: starting " + exe + " failed: " + e;
    }
    link.accept(settings.acceptTimeout);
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
      json create{{"id", id},
                  {"url", spec.url},
                  {"title", spec.title},
                  {"icon", spec.icon},
                  {"center", spec.center},
                  {"devtools", settings.debug},
                  {"storage", settings.paths.siteData.string()}};
      if (spec.width > 0 && spec.height > 0) {
        create["width"] = spec.width;
        create["height"] = spec.height;
      }
      const json reply = co_await link.request(command::WindowCreate, create);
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
      const json reply = co_await link.request(command::MenuCreate, menu);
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
    const json reply = co_await link.request(cmd, args);
    if (auto e = failure(reply); !e.empty()) logging::debugf("{} of window {} failed: {}", cmd, args.value("id", 0), e);
  }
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
  s.process.kill();
  return result;
}

void WindowHandle::resizeContent(int width, int height) {
  auto& s = *shell_->impl_;
  const json args{{"id", id_}, {"width", width}, {"height", height}, {"content", true}};
  asio::co_spawn(s.io, s.windowOp(command::WindowResize, args), asio::detached);
}

void WindowHandle::center() {
  auto& s = *shell_->impl_;
  const json args{{"id", id_}};
  asio::co_spawn(s.io, s.windowOp(command::WindowCenter, args), asio::detached);
}

void WindowHandle::present() {
  auto& s = *shell_->impl_;
  const json args{{"id", id_}};
  asio::co_spawn(s.io, s.windowOp(command::WindowPresent, args), asio::detached);
}

}  // namespace app
