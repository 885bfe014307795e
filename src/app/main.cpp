// Entry point: switches, instance lock, then the web service and discovery, then the
// window (or, with -b, nothing more).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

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

int main(int argc, char** argv) {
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
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  // Only a copy with a window has anything to bring forward.
  app::RaiseListener raise(app::presentMainWindow);
  if (auto e = raise.listen(app::raiseSocketPath(lock.path())); !e.empty())
    logging::warnf("A second start cannot bring the window forward: {}", e);

  if (std::string failure = app::runWindow(opts.debug, std::move(runtime)); !failure.empty())
    logging::fatalf("running bootstrap failed: {}", failure);

  raise.close();
  if (std::string err = lock.release(); !err.empty()) logging::errorf("Failed to unlock instance: {}", err);
  // Background tasks end with the process; nothing waits for them.
  std::cout.flush();
  ::_exit(0);
}
