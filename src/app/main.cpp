// Entry point: switches, instance lock, then the web service and discovery, then the
// window (or, with -b, nothing more).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/lock.hpp"
#include "app/options.hpp"
#include "app/process.hpp"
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
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  app::prepareProcess();
  const std::vector<std::string> commandLine = app::commandLineArgs(argc, argv);
  const std::vector<std::string> args(commandLine.size() > 1 ? commandLine.begin() + 1 : commandLine.end(),
                                      commandLine.end());
  const auto parsed = app::parseOptions(commandLine.empty() ? "zephal-assistant" : commandLine.front(), args);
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

  app::StopRequests stops([&lock] { endRun(lock); });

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
    stops.wait();
    endRun(lock);
  }

  // Only a copy with a window has anything to bring forward.
  app::RaiseListener raise(app::presentMainWindow);
  if (auto e = raise.listen(app::raiseSocketPath(lock.path())); !e.empty())
    logging::warnf("A second start cannot bring the window forward: {}", e);

  // A window cut short by a stop request ends the run as a closed window does.
  if (std::string failure = stops.requested() ? "" : app::runWindow(opts.debug, std::move(runtime));
      !failure.empty() && !stops.requested())
    logging::fatalf("running bootstrap failed: {}", failure);

  raise.close();
  // Background tasks end with the process; nothing waits for them.
  endRun(lock);
}
