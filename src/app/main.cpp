// Entry point: switches, instance lock, then the web service and discovery, then the
// window (or, with -b, nothing more).
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#else
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/console.hpp"
#include "app/lock.hpp"
#include "app/options.hpp"
#include "app/raise.hpp"
#include "app/window.hpp"
#include "discovery/discovery.hpp"
#include "log/log.hpp"
#include "resources/assets.hpp"
#include "build_settings.hpp"  // the build settings, generated at configure time
#include "web/disktree.hpp"
#include "web/server.hpp"

namespace asio = boost::asio;

namespace {

// The normal end: release the instance lock, then end with status 0 without waiting for the
// background tasks. Runs once; a second caller (on Windows the console handler's thread,
// racing the entry point) waits here until the process is gone.
[[noreturn]] void endRun(app::InstanceLock& lock) {
  static std::mutex once;
  once.lock();
  if (std::string err = lock.release(); !err.empty()) logging::errorf("Failed to unlock instance: {}", err);
  std::cout.flush();
  ::_exit(0);
}

#ifdef _WIN32
// A stop asked for from the console (Ctrl+C, its window closed, logoff, shutdown).
struct ConsoleStop {
  std::mutex mutex;
  std::condition_variable asked;
  bool requested = false;

  bool wasRequested() {
    std::lock_guard hold(mutex);
    return requested;
  }
};
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Asio starts Winsock; a peer that hangs up is a write error on Windows anyway, and there
  // is no descriptor limit to raise.
  (void)argc;
  (void)argv;
  // The process log's lines end in LF as on Linux, also when it goes to a file.
  ::_setmode(2, _O_BINARY);
  const std::vector<std::string> commandLine = app::commandLineArgs();
  const std::vector<std::string> args(commandLine.size() > 1 ? commandLine.begin() + 1 : commandLine.end(),
                                      commandLine.end());
  const auto parsed = app::parseOptions(commandLine.empty() ? "zephal-assistant" : commandLine.front(), args);
#else
  // A peer that hangs up must not end the process; socket writes report EPIPE instead.
  ::signal(SIGPIPE, SIG_IGN);
  // Connections, bridge sockets and discovery all need descriptors; the usual soft limit of
  // 1024 is far below what the system allows us.
  if (struct rlimit nofile {}; ::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
    nofile.rlim_cur = nofile.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }

  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = app::parseOptions(argc > 0 ? argv[0] : "zephal-assistant", args);
#endif
  if (parsed.exitCode >= 0) {
    std::cerr << parsed.output << std::flush;
    return parsed.exitCode;
  }
  const app::Options& opts = parsed.options;

  app::InstanceLock lock("zephal-assistant");
  std::string lockError;
  switch (lock.take(lockError)) {
    case app::InstanceLock::TakeResult::Taken: break;
    case app::InstanceLock::TakeResult::HeldElsewhere:
      // The user most likely looks for the window they already have: bring it forward.
      app::askToRaise(app::raiseSocketPath(lock.path()), std::chrono::seconds(1));
      logging::fatal("another instance of Zephal is already running, exiting");
    case app::InstanceLock::TakeResult::OpenFailed:
      logging::fatalf("failed to acquire singleton lock: {}", lockError);
  }

#ifdef _WIN32
  // Windows has no signals to reach the window host: the console's stop requests end the
  // window (or, with -b, the wait below), and the run then ends as when the window closes.
  // Should the entry point not get there in time, the handler's thread ends the run itself
  // (a closed console window leaves the process about five seconds).
  ConsoleStop consoleStop;
  app::onConsoleStop([&consoleStop, &lock] {
    {
      std::lock_guard hold(consoleStop.mutex);
      consoleStop.requested = true;
    }
    consoleStop.asked.notify_all();
    app::stopWindow();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    endRun(lock);
  });
#endif

  // The window runtime takes longer to load its libraries and open the display than the
  // back end takes to start: when it is already unpacked it starts now and waits for its
  // arguments, which the window host hands it at its start step.
  auto runtime = opts.backend ? nullptr : app::loadRuntimeAhead();

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  const unsigned poolSize = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < poolSize; ++i) pool.emplace_back([&io] { io.run(); });
  discovery::init(io.get_executor());

  auto files = opts.local ? web::diskTree("resources/web") : resources::assets();
  asio::co_spawn(io, web::Serve(files, opts.local), [](std::exception_ptr e, std::string error) {
    if (e) {
      try { std::rethrow_exception(e); } catch (const std::exception& ex) { error = ex.what(); }
    }
    logging::fatal(error);
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  namespace bs = build_settings;
  asio::co_spawn(io, discovery::Discover({bs::Version, bs::BuiltAt, bs::Platform, bs::Arch}), asio::detached);

  if (opts.backend) {
#ifdef _WIN32
    std::unique_lock hold(consoleStop.mutex);
    consoleStop.asked.wait(hold, [&consoleStop] { return consoleStop.requested; });
    hold.unlock();
    endRun(lock);
#else
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
  }

  // Only a copy with a window has anything to bring forward.
  app::RaiseListener raise(app::presentMainWindow);
  if (auto e = raise.listen(app::raiseSocketPath(lock.path())); !e.empty())
    logging::warnf("A second start cannot bring the window forward: {}", e);

#ifdef _WIN32
  // A window cut short by a stop request ends the run as a closed window does.
  const bool stopped = consoleStop.wasRequested();
  if (std::string failure = stopped ? "" : app::runWindow(opts.debug, std::move(runtime));
      !failure.empty() && !consoleStop.wasRequested())
    logging::fatalf("running bootstrap failed: {}", failure);
#else
  if (std::string failure = app::runWindow(opts.debug, std::move(runtime)); !failure.empty())
    logging::fatalf("running bootstrap failed: {}", failure);
#endif

  raise.close();
  // Background tasks end with the process; nothing waits for them.
  endRun(lock);
}
