// The window on Windows: Edge found through App Paths and Program Files, started in app mode
// with exactly its arguments inside a job that ends it with us, the run ending with status 0
// when Edge ends. Edge is tests/support/fake_msedge.exe (ZA_FAKE_MSEDGE names it; default:
// beside this program), which records its command line and stays until told to close.
// Windows only: run under wine with a prefix of its own, whose registry the tests may change.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/window.hpp"
#include "app/window_edge.hpp"
#include "build_settings.hpp"
#include "utils/winapi.hpp"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t AppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

fs::path fakeEdge() {
  if (const wchar_t* set = _wgetenv(L"ZA_FAKE_MSEDGE"); set && *set) return set;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / L"fake_msedge.exe";
}

void setAppPath(HKEY root, const std::wstring& value) {
  RegDeleteKeyW(root, AppPaths);
  if (value.empty()) return;
  ASSERT_EQ(RegSetKeyValueW(root, AppPaths, nullptr, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The arguments of a recorded command line as CommandLineToArgvW reads them, in UTF-8.
std::vector<std::string> split(const std::string& line) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(utils::widen(line).c_str(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(utils::narrow(argv[i]));
  LocalFree(argv);
  return out;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool processGone(unsigned long pid) {
  const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  const bool gone = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return gone;
}

class EdgeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = fakeEdge();
    if (!fs::exists(fake_)) GTEST_SKIP() << "no fake msedge.exe at " << fake_.string();
    // A folder with a space and Chinese text, as a user's data folder may well have.
    tmp_ = fs::temp_directory_path() / (L"edge test 数据 " + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    args_ = tmp_ / L"args.txt";
    close_ = tmp_ / L"close";
    SetEnvironmentVariableW(L"FAKE_MSEDGE_ARGS", args_.c_str());
    SetEnvironmentVariableW(L"FAKE_MSEDGE_CLOSE", close_.c_str());
    SetEnvironmentVariableW(L"FAKE_MSEDGE_EXIT", nullptr);
  }
  void TearDown() override {
    setAppPath(HKEY_CURRENT_USER, L"");
    setAppPath(HKEY_LOCAL_MACHINE, L"");
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  fs::path fake_, tmp_, args_, close_;
};

TEST_F(EdgeWindow, FoundThroughAppPathsThenProgramFiles) {
  const fs::path programFiles = tmp_ / L"Program Files";
  const fs::path installed = programFiles / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
  fs::create_directories(installed.parent_path());
  fs::copy_file(fake_, installed);
  const fs::path other = tmp_ / L"other" / L"msedge.exe";
  fs::create_directories(other.parent_path());
  fs::copy_file(fake_, other);
  SetEnvironmentVariableW(L"ProgramFiles(x86)", (tmp_ / L"nothing here").c_str());
  SetEnvironmentVariableW(L"ProgramFiles", programFiles.c_str());

  setAppPath(HKEY_LOCAL_MACHINE, other.wstring());
  setAppPath(HKEY_CURRENT_USER, L"\"" + fake_.wstring() + L"\"");  // quoted, as some installers write it
  EXPECT_EQ(app::edge::find(), fake_);
  setAppPath(HKEY_CURRENT_USER, (tmp_ / L"missing.exe").wstring());
  EXPECT_EQ(app::edge::find(), other);
  setAppPath(HKEY_LOCAL_MACHINE, L"");
  EXPECT_EQ(app::edge::find(), installed);
  SetEnvironmentVariableW(L"ProgramFiles", nullptr);
  EXPECT_EQ(app::edge::find(), fs::path());
}

TEST_F(EdgeWindow, StartedWithExactlyItsArgumentsAndEndingWithItsWindow) {
  const fs::path profile = tmp_ / L"数据" / L"webview";
  const app::edge::Position at = app::edge::centred();
  for (const bool debug : {false, true}) {
    fs::remove(args_);
    fs::remove(close_);
    SetEnvironmentVariableW(L"FAKE_MSEDGE_EXIT", debug ? L"3" : nullptr);
    app::edge::Browser browser;
    ASSERT_EQ(browser.start(fake_, app::edge::arguments(app::HomePage, profile, debug, at)), "");
    ASSERT_TRUE(waitFor([&] { return readAll(args_).find('\n') != std::string::npos; }));
    std::vector<std::string> expected{
        "--app=http://localhost:20731/resources/web/index.html",
        "--user-data-dir=" + utils::narrow(profile.wstring()),
        "--window-size=1540,950",
        "--window-position=" + std::to_string(at.x) + "," + std::to_string(at.y),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-mode",
    };
    if (debug) expected.push_back("--auto-open-devtools-for-tabs");
    auto got = split(readAll(args_).substr(0, readAll(args_).find('\n')));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(fs::path(utils::widen(got.front())), fake_);
    got.erase(got.begin());
    EXPECT_EQ(got, expected);
    // Closing the window ends the process; its exit code is what wait answers.
    std::ofstream(close_) << "";
    EXPECT_EQ(browser.wait(nullptr), debug ? 3 : 0);
  }
  // The position centres the window in the work area.
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(at.x, std::max<long>(area.left, area.left + (area.right - area.left - 1540) / 2));
  EXPECT_EQ(at.y, std::max<long>(area.top, area.top + (area.bottom - area.top - 950) / 2));
}

TEST_F(EdgeWindow, TheJobEndsEdgeWhenWeStopOrGoAway) {
  unsigned long pid = 0;
  {
    app::edge::Browser browser;
    ASSERT_EQ(browser.start(fake_, {"--app=x"}), "");
    pid = browser.processId();
    ASSERT_TRUE(waitFor([&] { return fs::exists(args_); }));
    const HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(browser.wait(stop), -1);
    CloseHandle(stop);
    EXPECT_TRUE(processGone(pid));
  }
  fs::remove(args_);
  {
    app::edge::Browser browser;
    ASSERT_EQ(browser.start(fake_, {"--app=y"}), "");
    pid = browser.processId();
    ASSERT_TRUE(waitFor([&] { return fs::exists(args_); }));
  }  // dropped without waiting: the job closes
  EXPECT_TRUE(processGone(pid));
}

// The whole run step: resources restored and the bridge unpacked into the data folder, Edge
// started on the page with the profile in it, the run ending with Edge, and stopWindow ending
// it from another thread (last: the stop stays set for the rest of the process, as it must).
TEST_F(EdgeWindow, RunWindowEndsWithEdgeOrWhenStopped) {
  setAppPath(HKEY_CURRENT_USER, fake_.wstring());
  const fs::path appdata = tmp_ / L"Roaming";
  SetEnvironmentVariableW(L"APPDATA", appdata.c_str());
  const fs::path data = appdata / utils::widen(build_settings::AppName);

  auto run = std::async(std::launch::async, [] { return app::runWindow(false); });
  ASSERT_TRUE(waitFor([&] { return readAll(args_).find('\n') != std::string::npos; }));
  const auto got = split(readAll(args_).substr(0, readAll(args_).find('\n')));
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[2], "--user-data-dir=" + utils::narrow((data / L"webview").wstring()));
  EXPECT_TRUE(fs::exists(data / L"resources" / L"checksums.json"));
  EXPECT_EQ(nlohmann::json::parse(readAll(data / L"vendor" / L"status.json"))["bridge"]["version"],
            build_settings::VersionBridge);
  std::ofstream(close_) << "";
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(run.get(), "");

  fs::remove(args_);
  fs::remove(close_);
  run = std::async(std::launch::async, [] { return app::runWindow(true); });
  ASSERT_TRUE(waitFor([&] { return fs::exists(args_); }));
  EXPECT_NE(readAll(args_).find("--auto-open-devtools-for-tabs"), std::string::npos);
  app::stopWindow();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(run.get(), "");
  EXPECT_FALSE(fs::exists(close_));
  SetEnvironmentVariableW(L"APPDATA", nullptr);
}

}  // namespace

#endif  // _WIN32
