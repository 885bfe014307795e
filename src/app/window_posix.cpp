#include "app/window.hpp"

#include <signal.h>

#include <mutex>

#include "app/host_paths.hpp"
#include "app/host_provision.hpp"
#include "app/host_shell.hpp"
#include "defs/defs.hpp"
#include "log/log.hpp"
#include "build_settings.hpp"

namespace app {

std::optional<WindowHandle> mainWindow;

namespace {
// Guards mainWindow against a raise asked for from another thread while the shell sets it or
// goes away.
std::mutex mainWindowMutex;
}  // namespace

void presentMainWindow() {
  std::lock_guard hold(mainWindowMutex);
  if (mainWindow) mainWindow->present();
  else logging::write(logging::Level::Debug, "No window to bring forward yet");
}

namespace {

// The shell's settings for this program; false with `error` set when its paths cannot be derived.
bool shellSettings(bool debug, ShellSettings& settings, std::string& error) {
  settings.appName = build_settings::AppName;
  settings.debug = debug;
  settings.ignoredSignals = defs::IgnoredSignals;
  settings.versions = {build_settings::VersionBridge, build_settings::VersionElectron,
                       std::string(build_settings::Platform) + "-" + build_settings::Arch};
  return derivePaths(settings.appName, processEnv(), settings.paths, error);
}

}  // namespace

void EndParkedRuntime::operator()(ParkedRuntime* runtime) const { delete runtime; }

RuntimeAhead loadRuntimeAhead() {
  ShellSettings settings;
  std::string error;
  if (!shellSettings(false, settings, error) || !provisioned(settings.paths, settings.versions)) return nullptr;
  return RuntimeAhead(ParkedRuntime::start(settings.paths.runtimeExe, settings.paths.siteData).release());
}

// The shell takes its signals itself.
void stopWindow() {}

std::string runWindow(bool debug, RuntimeAhead parked) {
  std::string result;
  {
    // 1. Create the shell: derive its paths. 2. It takes over signal handling.
    ShellSettings settings;
    std::string error;
    if (!shellSettings(debug, settings, error)) return "creating the window shell failed: " + error;
    settings.parked.reset(parked.release());
    const HostPaths paths = settings.paths;
    Shell shell(std::move(settings));

    // 3. The resource accessors for its two archives. 4. Restore the resources folder.
    const Accessors res = Accessors::embedded();
    if (auto e = restoreResources(paths, res); !e.empty()) return "restoring resources failed: " + e;

    // 5.-10. Start, create the window, the developer menu, the on-wait step, wait, close.
    constexpr int Width = 1540, Height = 950;
    const std::vector<WindowSpec> windows{
        {HomePage, build_settings::AppName, (paths.resources / "icon.png").string(), true, Width, Height}};
    result = shell.run(res, windows, [](std::vector<WindowHandle>& created) {
      std::lock_guard hold(mainWindowMutex);
      mainWindow = created.front();
      mainWindow->resizeContent(Width, Height);
      mainWindow->center();
    });
    // The handle points into the shell, which ends with this block.
    std::lock_guard hold(mainWindowMutex);
    mainWindow.reset();
  }
  // The shell handed signal handling back to the defaults; the web service still writes to
  // sockets whose peers may be gone.
  ::signal(SIGPIPE, SIG_IGN);
  return result;
}

}  // namespace app
