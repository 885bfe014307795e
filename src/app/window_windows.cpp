// The window host on Windows: the resources and the bridge as on Linux, then the page in the
// system's Edge in application mode instead of the window runtime. The run ends with the Edge
// process (its window closed) or with stopWindow.
#include "app/window.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <atomic>

#include "app/host_paths.hpp"
#include "app/host_provision.hpp"
#include "app/host_provision_platform.hpp"
#include "app/window_edge.hpp"
#include "log/log.hpp"
#include "utils/winapi.hpp"
#include "build_settings.hpp"

namespace app {

namespace {

// Set by stopWindow; manual reset, so a stop asked for before the wait still counts.
HANDLE stopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// The Edge process showing the page, 0 when none; read by a raise from another thread.
std::atomic<unsigned long> edgePid{0};

}  // namespace

void EndParkedRuntime::operator()(ParkedRuntime*) const {}

// Edge needs no start ahead: it is installed and loaded by the system.
RuntimeAhead loadRuntimeAhead() { return nullptr; }

void stopWindow() { SetEvent(stopEvent()); }

void presentMainWindow() {
  const unsigned long pid = edgePid.load();
  if (pid == 0 || !edge::raiseWindowOf(pid)) logging::write(logging::Level::Debug, "No window to bring forward yet");
}

std::string runWindow(bool debug, RuntimeAhead) {
  // 1. Derive the paths. (2. The console handler stands in for the signals.)
  HostPaths paths;
  std::string error;
  if (!derivePaths(build_settings::AppName, processEnv(), paths, error))
    return "creating the window shell failed: " + error;
  // 3. The resource accessors. 4. Restore the resources folder.
  const Accessors res = Accessors::embedded();
  if (auto e = restoreResources(paths, res); !e.empty()) return "restoring resources failed: " + e;
  // 5. The bridge as on Linux (there is no runtime to unpack: the window is Edge).
  const Versions versions{build_settings::VersionBridge, build_settings::VersionElectron,
                          std::string(build_settings::Platform) + "-" + build_settings::Arch};
  if (auto e = provision(paths, res, versions); !e.empty()) return "starting the window shell failed: " + e;

  const std::filesystem::path exe = edge::find();
  if (exe.empty()) {
    logging::warnf("Microsoft Edge was not found: the page opens in the default browser and the assistant "
                   "runs as with -b (Ctrl+C ends it): {}",
                   HomePage);
    // ShellExecute may hand the address to a shell extension, which wants COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto opened = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", utils::widen(HomePage).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (opened <= 32) logging::errorf("Opening {} in the default browser failed: error {}", HomePage, opened);
    if (SUCCEEDED(com)) CoUninitialize();
    WaitForSingleObject(stopEvent(), INFINITE);
    return {};
  }

  // 6. The window: Edge's app mode at the final size, centred in the work area.
  const auto args = edge::arguments(HomePage, paths.siteData, debug, edge::centred());
  const std::string shown = provisioning::pathText(exe);
  logging::debugf("Starting {}", utils::narrow(edge::commandLine(exe, args)));
  edge::Browser browser;
  if (auto e = browser.start(exe, args); !e.empty())
    return "starting the window shell failed: starting " + shown + " failed: " + e;
  edgePid = browser.processId();
  // 9. Wait until the window is closed or the run is stopped; 10. the job ends Edge with us.
  const long code = browser.wait(stopEvent());
  edgePid = 0;
  if (code != 0 && code != -1) logging::errorf("'{}' exited with code: {}", shown, code);
  return {};
}

}  // namespace app
