// The desktop window as a whole process under a private X server: first and second start,
// a second start bringing the first window forward, where things land, the window's size and
// place, the ways it ends, the -d menu and the docked inspector, and the browser menu and keys
// that only -d keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "app/host_provision.hpp"
#include "files.hpp"
#include "process.hpp"
#include "build_settings.hpp"
#include "window_fixture.hpp"
#include "window_page.hpp"
#include "x11.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ContentHeight;
using testsupport::ContentWidth;
using testsupport::Loaded;
using testsupport::Process;
using testsupport::readFile;
using testsupport::until;

namespace {

class WindowTest : public testsupport::WindowFixture {
 protected:
  WindowTest() : WindowFixture("za-win") {}

  std::unique_ptr<Process> start(std::vector<std::string> args,
                                 std::map<std::string, std::optional<std::string>> env = {},
                                 const fs::path& cwd = {}) {
    auto all = windowEnv();
    for (auto& [k, v] : env) all[k] = v;
    return std::make_unique<Process>(ZA_ASSISTANT_EXE, args, all, cwd);
  }

  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // Waits until the process log holds `text` (`times` times).
  static bool waitLog(Process& p, const std::string& text, std::chrono::milliseconds limit = 30s,
                      std::size_t times = 1) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count(p.err(), text) >= times) return true;
      if (!p.running()) break;
      std::this_thread::sleep_for(50ms);
    }
    return count(p.err(), text) >= times;
  }
  // Right-clicks a point of the window's content and answers whether a menu popped up
  // (closed again with Escape).
  bool menuAt(const testsupport::XWindow& w, int x, int y) {
    if (!x_->click(w.x + x, w.y + y, 3)) return false;
    const auto menu = x_->waitForPopup(1500ms);
    if (menu) x_->key(menu->id, XK_Escape);
    return menu.has_value();
  }
  std::optional<testsupport::XWindow> window(const std::function<bool(const testsupport::XWindow&)>& accept = {}) {
    return x_->waitFor(build_settings::AppName, 20s, accept);
  }
  fs::path data() const { return tmp_ / "appdata" / build_settings::AppName; }
  fs::path lockFile() const { return tmp_ / "zephal-assistant.lock"; }
};

const std::string Runtime = std::string("runtime ") + build_settings::Platform + "-" + build_settings::Arch;

TEST_F(WindowTest, FirstStartUnpacksOpensCentredAndClosesCleanly) {
  auto p = start({});
  ASSERT_TRUE(waitLog(*p, Loaded)) << p->err();
  // 1540x950 of content (no menu without -d), centred on the 1920x1080 screen.
  auto w = window([](const auto& w) { return w.width == ContentWidth && w.height == ContentHeight; });
  ASSERT_TRUE(w) << p->err();
  EXPECT_EQ(w->x, (testsupport::Xvfb::Width - ContentWidth) / 2);
  EXPECT_EQ(w->y, (testsupport::Xvfb::Height - ContentHeight) / 2);

  // What landed on disk.
  EXPECT_TRUE(fs::is_regular_file(data() / "resources/web/index.html"));
  EXPECT_TRUE(fs::is_regular_file(data() / "resources/icon.png"));
  const std::string sums = readFile(data() / "resources/checksums.json");
  const auto parsed = nlohmann::json::parse(sums);
  std::map<std::string, std::string> computed;
  ASSERT_EQ(app::computeChecksums(app::Accessors::embedded(), computed), "");
  EXPECT_EQ(parsed, nlohmann::json(computed));
  EXPECT_EQ(sums.back(), '\n');
  EXPECT_LT(sums.find("\"resources/icon.icns\""), sums.find("\"resources/web/favicon.ico\""));
  EXPECT_TRUE(fs::is_regular_file(data() / "vendor/zephal-bridge/main.js"));
  EXPECT_TRUE(fs::is_regular_file(data() / "vendor/zephal-bridge/package.json"));
  const auto exe = data() / ("vendor/zephal-window-" + std::string(build_settings::Platform) + "-" + build_settings::Arch) /
                   "zephal-window";
  EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
  const auto status = nlohmann::json::parse(readFile(data() / "vendor/status.json"));
  EXPECT_EQ(status["bridge"]["version"], build_settings::VersionBridge);
  EXPECT_EQ(status["runtime"][std::string(build_settings::Platform) + "-" + build_settings::Arch]["version"],
            build_settings::VersionElectron);
  for (const auto& e : fs::directory_iterator(data() / "vendor"))
    EXPECT_NE(e.path().extension(), ".zip") << "temporary archive left behind: " << e.path();

  // Closing the window the way a window manager does ends the process normally.
  ASSERT_TRUE(x_->close(w->id));
  EXPECT_EQ(p->wait(15s), 0) << p->err();
  EXPECT_FALSE(fs::exists(lockFile()));
  EXPECT_EQ(p->err().find("level=fatal"), std::string::npos) << p->err();
  EXPECT_EQ(p->err().find("level=error"), std::string::npos) << p->err();

  // Second start: nothing to restore or unpack; an interrupt closes the window and ends it.
  auto again = start({});
  ASSERT_TRUE(waitLog(*again, Loaded)) << again->err();
  const std::string log = again->err();
  EXPECT_NE(log.find("Skipping restoring resources..."), std::string::npos) << log;
  EXPECT_NE(log.find("bridge has already been provisioned to version " + std::string(build_settings::VersionBridge) +
                     ", moving on..."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(Runtime + " has already been provisioned to version " + build_settings::VersionElectron +
                     ", moving on..."),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Provisioning"), std::string::npos) << log;
  again->kill(SIGINT);
  EXPECT_EQ(again->wait(15s), 0) << again->err();
  EXPECT_FALSE(fs::exists(lockFile()));
  EXPECT_NE(again->err().find("Received signal SIGINT (2)"), std::string::npos);
  EXPECT_FALSE(x_->waitFor(build_settings::AppName, 2s)) << "the window outlived the process";
}

TEST_F(WindowTest, SecondStartEndsButBringsTheWindowForward) {
  auto first = start({});
  ASSERT_TRUE(waitLog(*first, Loaded)) << first->err();
  auto w = window([](const auto& w) { return w.width == ContentWidth && w.height == ContentHeight; });
  ASSERT_TRUE(w) << first->err();

  // The user turned to another program, whose window now covers ours and has the focus.
  const unsigned long other = x_->openOther(0, 0, testsupport::Xvfb::Width, testsupport::Xvfb::Height);
  ASSERT_NE(other, 0u);
  auto stackIndex = [&](unsigned long id) {
    const auto all = x_->toplevels();
    const auto it = std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.id == id; });
    return it == all.end() ? -1 : static_cast<int>(it - all.begin());
  };
  ASSERT_EQ(x_->focusedToplevel(), other);
  ASSERT_GT(stackIndex(other), stackIndex(w->id));

  // The second start still ends with the one fatal line and status 1 ...
  auto second = start({});
  EXPECT_EQ(second->wait(10s), 1) << second->err();
  EXPECT_TRUE(std::regex_search(second->err(), std::regex(R"(^time="[^"]+" level=fatal )"
                                                           R"(msg="another instance of Zephal is already running, exiting"\n$)")))
      << second->err();
  // ... and our window is on top again, with the focus.
  EXPECT_TRUE(waitLog(*first, "window 1: brought to the front", 10s)) << first->err();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end && x_->focusedToplevel() != w->id) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(x_->focusedToplevel(), w->id);
  EXPECT_GT(stackIndex(w->id), stackIndex(other));

  // Nothing the second start did touched the first: it runs on and still ends normally.
  EXPECT_TRUE(first->running());
  ASSERT_TRUE(x_->close(w->id));
  EXPECT_EQ(first->wait(15s), 0) << first->err();
  EXPECT_FALSE(fs::exists(lockFile()));
  EXPECT_FALSE(fs::exists(tmp_ / "zephal-assistant.raise/socket"));
  EXPECT_EQ(first->err().find("level=warning"), std::string::npos) << first->err();
}

// Where a window manager decides about focus (and may refuse a program that grabs it), the
// request must still count as the user's: the manager makes our window the active one, shown
// again if it was minimised.
TEST_F(WindowTest, UnderAWindowManagerASecondStartMakesOurWindowTheActiveOne) {
  const std::string openbox = testsupport::onPath("openbox");
  if (openbox.empty()) GTEST_SKIP() << "openbox is not installed";
  Process wm(openbox, {}, {{"DISPLAY", xvfb_->display()}, {"HOME", tmp_.string()},
                           {"XDG_CONFIG_HOME", (tmp_ / "wm-config").string()},
                           {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
  ASSERT_TRUE(until(10s, [&] { return x_->windowManagerRuns(); })) << wm.err();

  auto first = start({});
  ASSERT_TRUE(waitLog(*first, Loaded)) << first->err();
  std::optional<testsupport::XWindow> ours;
  ASSERT_TRUE(until(10s, [&] { return (ours = x_->activeWindow()) && ours->name == build_settings::AppName; }));

  // Twice: once behind another program's window, once minimised as well.
  for (const bool minimised : {false, true}) {
    SCOPED_TRACE(minimised ? "minimised" : "covered");
    const unsigned long other = x_->openOther(100, 100, 800, 600);
    ASSERT_TRUE(until(10s, [&] { auto a = x_->activeWindow(); return a && a->id == other; }));
    if (minimised) {
      ASSERT_TRUE(x_->iconify(ours->id));
      ASSERT_TRUE(until(10s, [&] { return !x_->viewable(ours->id); }));
    }

    auto second = start({});
    EXPECT_EQ(second->wait(10s), 1) << second->err();
    EXPECT_TRUE(until(10s, [&] { auto a = x_->activeWindow(); return a && a->id == ours->id; }))
        << "active: " << (x_->activeWindow() ? x_->activeWindow()->name : "none") << "\n" << first->err();
    EXPECT_TRUE(until(5s, [&] { return x_->viewable(ours->id); }));
  }

  first->kill(SIGTERM);
  EXPECT_EQ(first->wait(15s), 0) << first->err();
  wm.kill(SIGTERM);
}

TEST_F(WindowTest, DebugMenuTogglesTheInspectorAndTheWidth) {
  auto p = start({"-d"});
  ASSERT_TRUE(waitLog(*p, Loaded)) << p->err();
  // The menu bar sits on top of the 1540x950 content.
  auto w = window([](const auto& w) { return w.width == ContentWidth && w.height > ContentHeight; });
  ASSERT_TRUE(w) << p->err();
  const int height = w->height;
  EXPECT_LE(height, ContentHeight + 40);
  EXPECT_EQ(w->y, (testsupport::Xvfb::Height - height) / 2);
  // The developer keeps the browser's menu on the page.
  EXPECT_TRUE(menuAt(*w, ContentWidth * 3 / 4, height / 2));

  // Twice, the second time after the first closing. Each time the page keeps its 1540 px and
  // the inspector, with the divider before it, takes the 700 px the window grew by.
  const std::regex docked(R"(window 1: page (\d+) px wide, developer tools (\d+) px beside a (\d+) px divider)");
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    ASSERT_TRUE(x_->key(w->id, XK_d, {XK_Control_L}));
    EXPECT_TRUE(waitLog(*p, "window 1: developer tools opened", 15s, opening)) << p->err();
    EXPECT_TRUE(window([&](const auto& w) { return w.width == ContentWidth + 700 && w.height == height; }))
        << p->err();
    ASSERT_TRUE(waitLog(*p, "px divider", 15s, opening)) << p->err();
    const std::string log = p->err();
    std::smatch layout;
    for (std::sregex_iterator it(log.begin(), log.end(), docked), end; it != end; ++it) layout = *it;
    ASSERT_FALSE(layout.empty()) << log;
    EXPECT_EQ(std::stoi(layout[1]), ContentWidth) << log;
    EXPECT_EQ(std::stoi(layout[2]) + std::stoi(layout[3]), 700) << log;
    EXPECT_LE(std::stoi(layout[3]), 2) << log;

    ASSERT_TRUE(x_->key(w->id, XK_d, {XK_Control_L}));
    EXPECT_TRUE(waitLog(*p, "window 1: developer tools closed", 15s, opening)) << p->err();
    EXPECT_TRUE(window([&](const auto& w) { return w.width == ContentWidth && w.height == height; })) << p->err();
  }

  ASSERT_TRUE(x_->close(w->id));
  EXPECT_EQ(p->wait(15s), 0) << p->err();
  EXPECT_EQ(p->err().find("level=error"), std::string::npos) << p->err();
}

TEST_F(WindowTest, WithoutDebugThePageHasOnlyTheEditMenuAndNoReloadKeys) {
  // A page of our own, served from disk (-l): a text field on the left half, nothing on the right.
  const fs::path site = tmp_ / "site";
  fs::create_directories(site / "resources/web");
  std::ofstream(site / "resources/web/index.html")
      << "<!doctype html><meta charset=\"utf-8\"><body style=\"margin:0\">"
         "<textarea style=\"position:fixed;left:0;top:0;width:50%;height:100%;margin:0;border:0\"></textarea>";
  auto p = start({"-l"}, {}, site);
  ASSERT_TRUE(waitLog(*p, Loaded)) << p->err();
  auto w = window([](const auto& w) { return w.width == ContentWidth && w.height == ContentHeight; });
  ASSERT_TRUE(w) << p->err();

  EXPECT_FALSE(menuAt(*w, ContentWidth * 3 / 4, ContentHeight / 2)) << "a browser menu outside the text field";
  EXPECT_TRUE(menuAt(*w, ContentWidth / 4, ContentHeight / 2)) << "no edit menu in the text field";

  // Neither reload key loads the page again (which would drop the login the page holds).
  ASSERT_TRUE(x_->key(w->id, XK_F5));
  ASSERT_TRUE(x_->key(w->id, XK_r, {XK_Control_L}));
  ASSERT_TRUE(x_->key(w->id, XK_r, {XK_Control_L, XK_Shift_L}));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(count(p->err(), Loaded), 1u) << p->err();

  ASSERT_TRUE(x_->close(w->id));
  EXPECT_EQ(p->wait(15s), 0) << p->err();
}

TEST_F(WindowTest, UnwritableDataDirectoryEndsWithStatusOne) {
  // A regular file where the data directory's parent should be: not writable, even for root.
  std::ofstream(tmp_ / "blocker") << "x";
  auto p = start({}, {{"APPDATA", (tmp_ / "blocker").string()}});
  EXPECT_EQ(p->wait(15s), 1) << p->err();
  EXPECT_NE(p->err().find("level=fatal msg=\"running bootstrap failed: restoring resources failed: "),
            std::string::npos)
      << p->err();
  EXPECT_TRUE(fs::exists(lockFile()));
}

TEST_F(WindowTest, WithoutAppdataTheXdgDataHomeIsUsed) {
  auto p = start({}, {{"APPDATA", std::nullopt}, {"XDG_DATA_HOME", (tmp_ / "xdg").string()}});
  ASSERT_TRUE(waitLog(*p, Loaded)) << p->err();
  EXPECT_TRUE(fs::exists(tmp_ / "xdg" / build_settings::AppName / "resources/checksums.json"));
  EXPECT_TRUE(fs::exists(tmp_ / "xdg" / build_settings::AppName / "vendor/status.json"));
  EXPECT_FALSE(fs::exists(data()));
  p->kill(SIGTERM);
  EXPECT_EQ(p->wait(15s), 0) << p->err();
}

}  // namespace
