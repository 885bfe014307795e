// The page in the window, clicked for real: "导出" on the client settings page writes the CSV
// into the user's download folder, and a copy button puts its text on the X clipboard.
//
// The page is the one the build embeds, served from disk (-l) with a small script beside it
// that only watches: it says where the things to click are and what each toast reads, over
// the bridge's message channel, which the host writes into its log. The clicks themselves go
// through XTEST, so the page gets a real user gesture, as it does from a user.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "build_settings.hpp"
#include "files.hpp"
#include "process.hpp"
#include "resources_build.hpp"
#include "sim.hpp"
#include "window_page.hpp"
#include "x11.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ContentHeight;
using testsupport::ContentWidth;
using testsupport::Loaded;
using testsupport::Process;
using testsupport::readFile;

namespace {

// Reports, every 100 ms, the centre of each thing the test clicks (when it changed, "none"
// while it is not there) and each toast's text as it appears, URI-encoded.
constexpr const char* Watcher = R"js((() => {
  const say = (text) => window.zephal.sendMessage('watch ' + text)
  const visible = (e) => e && e.getClientRects().length > 0 && !e.disabled && !e.classList.contains('is-loading')
  const targets = {
    settings: () => [...document.querySelectorAll('.el-menu-item')].find((e) => e.textContent.includes('客户端设置')),
    export: () => document.querySelector('.settings .toolbar button.export'),
    'copy-ip': () => document.querySelector('.settings .clients button[aria-label="复制IP地址"]'),
    'copy-mac': () => document.querySelector('.settings .clients button[aria-label="复制MAC地址"]'),
  }
  const last = {}
  setInterval(() => {
    for (const [name, find] of Object.entries(targets)) {
      const e = find()
      let at = 'none'
      if (visible(e)) {
        const r = e.getBoundingClientRect()
        at = `${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)}`
      }
      if (at !== last[name]) say(`at ${name} ${(last[name] = at)}`)
    }
  }, 100)
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes)
        if (node.classList?.contains('el-message')) setTimeout(() => say('toast ' + encodeURIComponent(node.textContent.trim())), 50)
  }).observe(document.body, { childList: true, subtree: true })
})()
)js";


std::string uriDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}


class WindowPageTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::xvfbAvailable()) GTEST_SKIP() << "Xvfb is not installed; scripts/setup installs it (package xvfb)";
    tmp_ = testsupport::makeTempDir("za-winpage");
    home_ = tmp_ / "home";
    fs::create_directories(home_);
    // The built page, and the watcher beside it (written when the window opens).
    site_ = tmp_ / "site";
    fs::create_directories(site_ / "resources");
    fs::copy(ZA_FRONTEND_OUT, site_ / "resources/web", fs::copy_options::recursive);
    const fs::path index = site_ / "resources/web/index.html";
    std::string html = readFile(index);
    const auto end = html.rfind("</body>");
    ASSERT_NE(end, std::string::npos) << html;
    html.insert(end, "<script src=\"./watch.js\"></script>");
    std::ofstream(index, std::ios::binary | std::ios::trunc) << html;

    xvfb_ = std::make_unique<testsupport::Xvfb>();
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    x_ = std::make_unique<testsupport::XClient>(xvfb_->display());
    ASSERT_TRUE(x_->ok()) << "cannot open " << xvfb_->display() << " (libX11/libXtst missing?)";
  }
  void TearDown() override {
    stopAssistant();
    x_.reset();
    xvfb_.reset();
    if (!tmp_.empty()) fs::remove_all(tmp_);
  }

  void stopAssistant() {
    if (assistant_ && assistant_->running()) {
      assistant_->kill(SIGTERM);
      EXPECT_EQ(assistant_->wait(15s), 0) << log();
    }
    assistant_.reset();
  }

  // Starts the assistant with its window, a home of its own, and the page on the client
  // settings page once a client is listed there. `before` runs ahead of the page's own code.
  void openSettings(const std::string& before = "") {
    std::ofstream(site_ / "resources/web/watch.js", std::ios::trunc) << before << ";\n" << Watcher;
    assistant_ = std::make_unique<Process>(
        ZA_ASSISTANT_EXE, std::vector<std::string>{"-l"},
        std::map<std::string, std::optional<std::string>>{{"HOME", home_.string()},
                                                          {"XDG_CONFIG_HOME", std::nullopt},
                                                          {"TMPDIR", tmp_.string()},
                                                          {"APPDATA", (tmp_ / "appdata").string()},
                                                          {"DISPLAY", xvfb_->display()},
                                                          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                                          {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
        site_);
    ASSERT_TRUE(waitLog(Loaded)) << log();
    window_ = x_->waitFor(build_settings::AppName, 20s,
                          [](const auto& w) { return w.width == ContentWidth && w.height == ContentHeight; });
    ASSERT_TRUE(window_) << log();
    click("settings");
    // The copy buttons come with the client's row.
    ASSERT_TRUE(until(20s, [&] { return at("copy-ip").has_value(); })) << log();
  }

  std::string log() const { return assistant_ ? assistant_->err() : ""; }
  bool waitLog(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return until(limit, [&] { return log().find(text) != std::string::npos; });
  }
  bool until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end || !assistant_->running()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // Where the watcher last saw `target`, in page pixels; nullopt when it is not there.
  std::optional<std::pair<int, int>> at(const std::string& target) {
    const std::string text = log();
    const std::regex said("watch at " + target + R"( (none|(\d+) (\d+)))");
    std::smatch last;
    for (std::sregex_iterator it(text.begin(), text.end(), said), end; it != end; ++it) last = *it;
    if (last.empty() || last[1] == "none") return std::nullopt;
    return std::pair{std::stoi(last[2]), std::stoi(last[3])};
  }
  // Clicks `target` with the pointer, once the watcher has seen it.
  void click(const std::string& target) {
    // Where it stays for half a second: lines that arrive late (the discovery status) move
    // the table down.
    std::optional<std::pair<int, int>> place;
    ASSERT_TRUE(until(20s, [&] {
      const auto before = at(target);
      std::this_thread::sleep_for(500ms);
      return before && (place = at(target)) == before;
    })) << target << " not shown, or never still\n" << log();
    const auto [px, py] = *place;
    ASSERT_TRUE(x_->click(window_->x + px, window_->y + py, 1));
  }
  // The texts of the toasts shown so far, oldest first.
  std::vector<std::string> toasts() {
    const std::string text = log();
    const std::regex said(R"(watch toast ([^"\s]*))");
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), said), end; it != end; ++it) out.push_back(uriDecode((*it)[1]));
    return out;
  }
  std::optional<std::string> waitToast(std::size_t seenBefore, std::chrono::milliseconds limit = 15s) {
    if (!until(limit, [&] { return toasts().size() > seenBefore; })) return std::nullopt;
    return toasts()[seenBefore];
  }
  // A screenshot of the window, kept when ZA_TEST_SHOTS names a folder.
  void shoot(const std::string& name) {
    const char* dir = std::getenv("ZA_TEST_SHOTS");
    if (!dir || !*dir) return;
    std::this_thread::sleep_for(600ms);  // a toast fades in
    fs::create_directories(dir);
    EXPECT_TRUE(x_->screenshot((fs::path(dir) / (name + ".png")).string(), window_->x, window_->y, window_->width,
                               window_->height));
  }

  fs::path tmp_, home_, site_;
  std::unique_ptr<testsupport::Xvfb> xvfb_;
  std::unique_ptr<testsupport::XClient> x_;
  std::unique_ptr<Process> assistant_;
  std::optional<testsupport::XWindow> window_;
};

// One client on the list, with a Chinese name that has to come through the file intact.
std::unique_ptr<testsupport::Sim> announce() {
  return std::make_unique<testsupport::Sim>(std::vector<std::string>{
      "--bind", "127.0.0.7", "--name", "产线-7", "--platform", "linux", "--mac", "025a7f000007", "--no-serve",
      "--interval-ms", "300"});
}

TEST_F(WindowPageTest, ExportWritesTheCsvIntoTheDownloadFolder) {
  struct Case {
    const char* what;
    const char* userDirs;  // contents of ~/.config/user-dirs.dirs; none when null
    const char* folder;    // the download folder, under the home
  };
  const Case cases[] = {
      {"the folder user-dirs.dirs names", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n", "下载"},
      {"without user-dirs.dirs", nullptr, "Downloads"},
  };
  auto sim = announce();
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (run++) {
      stopAssistant();
      fs::remove_all(home_);
      fs::create_directories(home_);
    }
    if (c.userDirs) {
      fs::create_directories(home_ / ".config");
      std::ofstream(home_ / ".config/user-dirs.dirs") << c.userDirs;
    }
    openSettings();
    if (HasFatalFailure()) return;
    const std::size_t seen = toasts().size();
    click("export");
    const auto toast = waitToast(seen);
    ASSERT_TRUE(toast) << log();
    shoot(std::string("export-") + c.folder);

    // The toast names the file, which is in the download folder and holds the list.
    const std::string prefix = "已导出到 ";
    ASSERT_EQ(toast->rfind(prefix, 0), 0u) << *toast;
    const fs::path file = toast->substr(prefix.size());
    EXPECT_EQ(file.parent_path(), home_ / c.folder);
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(客户端列表-\d{8}-\d{6}\.csv)"))) << file;
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    const std::string csv = readFile(file);
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF" "MAC地址,IP地址,设备名称,操作系统,客户端版本,客户端启动时间,网卡,最后发现\r\n", 0), 0u)
        << csv;
    EXPECT_NE(csv.find("\r\n02-5A-7F-00-00-07,127.0.0.7,产线-7,"), std::string::npos) << csv;
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ / c.folder), fs::directory_iterator()), 1);
  }
}

TEST_F(WindowPageTest, CopyButtonsPutTheirTextOnTheClipboard) {
  const std::string xclip = testsupport::onPath("xclip");
  if (xclip.empty()) GTEST_SKIP() << "xclip is not installed; scripts/setup installs it";
  auto sim = announce();
  auto clipboard = [&] {
    Process reader(xclip, {"-o", "-selection", "clipboard"}, {{"DISPLAY", xvfb_->display()}});
    reader.wait(5s);
    return reader.out();
  };
  // The asynchronous clipboard, which this WebKitGTK grants to a click; and the copy command
  // that the page falls back on where a runtime has none.
  const std::pair<const char*, const char*> runtimes[] = {
      {"asynchronous clipboard", ""},
      {"copy command", "delete Navigator.prototype.clipboard"},
  };
  for (const auto& [what, before] : runtimes) {
    SCOPED_TRACE(what);
    stopAssistant();
    openSettings(before);
    if (HasFatalFailure()) return;
    // Twice, so the second text is seen to replace the first.
    const std::pair<const char*, const char*> copies[] = {{"copy-ip", "127.0.0.7"}, {"copy-mac", "02-5A-7F-00-00-07"}};
    for (const auto& [button, text] : copies) {
      SCOPED_TRACE(button);
      const std::size_t seen = toasts().size();
      click(button);
      EXPECT_EQ(waitToast(seen).value_or("(none)"), "已复制") << log();
      EXPECT_EQ(clipboard(), text);
      shoot(std::string(before[0] ? "copy-command-" : "copy-") + button);
    }
  }
}

}  // namespace
