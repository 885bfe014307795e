// The window names the installed desktop entry: its WM_CLASS is the entry's StartupWMClass,
// so docks and task bars show it under the menu's launcher and icon rather than as a stranger.
// Its own icon reaches the window manager too: an image too large for one X request is
// silently left out, which the 1024 px original was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "build_settings.hpp"
#include "process.hpp"
#include "x11.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Process;

namespace {

const fs::path DesktopEntry = fs::path(ZA_SOURCE_DIR) / "packaging" / "com.corvane.ZephalAssistant.desktop";

std::string desktopKey(const std::string& key) {
  std::ifstream in(DesktopEntry);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

TEST(WindowClass, IsTheDesktopEntrysStartupWmClassAndTheIconIsSet) {
  if (!testsupport::xvfbAvailable()) GTEST_SKIP() << "Xvfb is not installed; scripts/setup installs it (package xvfb)";
  const std::string xprop = testsupport::onPath("xprop");
  if (xprop.empty()) GTEST_SKIP() << "xprop is not installed; scripts/setup installs it (package x11-utils)";
  const std::string wanted = desktopKey("StartupWMClass");
  ASSERT_FALSE(wanted.empty()) << DesktopEntry << " has no StartupWMClass";
  // The entry's own name, without ".desktop", is what Wayland compositors match the app id to.
  EXPECT_EQ(wanted + ".desktop", DesktopEntry.filename().string());

  const fs::path tmp = testsupport::makeTempDir("za-class");
  {
    testsupport::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    testsupport::XClient x(xvfb.display());
    ASSERT_TRUE(x.ok());
    Process p(ZA_ASSISTANT_EXE, {},
              {{"TMPDIR", tmp.string()},
               {"APPDATA", (tmp / "appdata").string()},
               {"DISPLAY", xvfb.display()},
               {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    const auto w = x.waitFor(build_settings::AppName, 20s);
    ASSERT_TRUE(w) << "no window\n" << p.err();

    Process prop(xprop, {"-display", xvfb.display(), "-id", std::to_string(w->id), "WM_CLASS"});
    ASSERT_EQ(prop.wait(10s), 0) << prop.err();
    // WM_CLASS(STRING) = "instance", "class": both, since docks differ in which they read.
    std::smatch m;
    const std::string out = prop.out();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("WM_CLASS\\(STRING\\) = \"([^\"]*)\", \"([^\"]*)\""))) << out;
    EXPECT_EQ(m[1], wanted);
    EXPECT_EQ(m[2], wanted);

    // The icon is set once the page is on its way, so it may come a moment after the window.
    std::string icon;
    for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
      Process iconProp(xprop, {"-display", xvfb.display(), "-id", std::to_string(w->id), "-f", "_NET_WM_ICON", "32c",
                               "_NET_WM_ICON"});
      ASSERT_EQ(iconProp.wait(10s), 0) << iconProp.err();
      icon = iconProp.out();
      if (icon.find(" = ") != std::string::npos) break;
      std::this_thread::sleep_for(200ms);
    }
    // _NET_WM_ICON(CARDINAL) = width, height, pixels…
    ASSERT_TRUE(std::regex_search(icon, m, std::regex("= (\\d+), (\\d+), "))) << icon.substr(0, 200);
    EXPECT_EQ(m[1], "256");
    EXPECT_EQ(m[2], "256");

    ASSERT_TRUE(x.close(w->id));
    EXPECT_EQ(p.wait(15s), 0) << p.err();
  }
  fs::remove_all(tmp);
}

}  // namespace
