// The program's own start on Windows: the instance lock in the user's temporary folder, the
// data directory, the environment read in UTF-8. Folder names carry Chinese text, as the
// application's name does, so that nothing passes through the ANSI code page unnoticed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/host_paths.hpp"
#include "app/lock.hpp"
#include "app/options.hpp"
#include "utils/winapi.hpp"
#include "build_settings.hpp"

namespace fs = std::filesystem;

namespace {

const std::string Chinese = "\xe5\x8a\xa9\xe6\x89\x8b";  // 助手

bool fileExists(const std::string& utf8) {
  return GetFileAttributesW(utils::widen(utf8).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Points TMP and TEMP (what GetTempPathW reads first) at a fresh folder with a Chinese name.
class StartFolders : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t buf[MAX_PATH + 2];
    ASSERT_GT(GetTempPathW(MAX_PATH + 2, buf), 0u);
    dir_ = fs::path(buf) / utils::widen("start-" + Chinese + "-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir_);
    for (const wchar_t* name : {L"TMP", L"TEMP", L"APPDATA"}) {
      wchar_t old[MAX_PATH];
      const DWORD n = GetEnvironmentVariableW(name, old, MAX_PATH);
      saved_.emplace_back(name, n ? std::optional<std::wstring>(std::wstring(old, n)) : std::nullopt);
    }
    setTemp(dir_);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void setTemp(const fs::path& dir) {
    SetEnvironmentVariableW(L"TMP", dir.c_str());
    SetEnvironmentVariableW(L"TEMP", dir.c_str());
  }
  std::string dirUtf8() const { return utils::narrow(dir_.wstring()); }

  fs::path dir_;
  std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
};

TEST_F(StartFolders, LockFileLiesInTheTemporaryFolderNamedInUtf8) {
  EXPECT_EQ(app::tempDir(), dirUtf8());
  // A trailing separator in TMP does not reach the lock's path.
  SetEnvironmentVariableW(L"TMP", (dir_.wstring() + L"\\").c_str());
  EXPECT_EQ(app::tempDir(), dirUtf8());
  EXPECT_EQ(app::InstanceLock("zephal-assistant").path(), dirUtf8() + "\\zephal-assistant.lock");
}

// LockFileEx refuses a second handle even in the same process, so two locks here stand for
// two copies of the program.
TEST_F(StartFolders, SecondLockIsRefusedUntilReleaseDeletesTheFile) {
  app::InstanceLock first("zephal-assistant");
  std::string err;
  ASSERT_EQ(first.take(err), app::InstanceLock::TakeResult::Taken) << err;
  EXPECT_TRUE(fileExists(first.path()));
  {
    app::InstanceLock second("zephal-assistant");
    EXPECT_EQ(second.take(err), app::InstanceLock::TakeResult::HeldElsewhere);
    // The refused copy still has the file open while the first one ends.
    EXPECT_EQ(first.release(), "");
  }
  EXPECT_FALSE(fileExists(first.path()));
  EXPECT_EQ(first.release(), "");  // nothing held: nothing to do

  app::InstanceLock third("zephal-assistant");
  EXPECT_EQ(third.take(err), app::InstanceLock::TakeResult::Taken) << err;
  EXPECT_EQ(third.release(), "");
}

TEST_F(StartFolders, LeftoverFileDoesNotBlockAndDestructorUnlocks) {
  { std::ofstream(dir_ / L"zephal-assistant.lock") << "old"; }
  std::string err;
  {
    app::InstanceLock lock("zephal-assistant");
    ASSERT_EQ(lock.take(err), app::InstanceLock::TakeResult::Taken) << err;
  }
  // Ended without release (as a fatal end does): the file stays, the lock does not.
  app::InstanceLock next("zephal-assistant");
  EXPECT_EQ(next.take(err), app::InstanceLock::TakeResult::Taken) << err;
  EXPECT_TRUE(fileExists(next.path()));
}

TEST_F(StartFolders, FailuresNameThePath) {
  app::InstanceLock held("zephal-assistant");
  std::string err;
  ASSERT_EQ(held.take(err), app::InstanceLock::TakeResult::Taken) << err;
  ASSERT_TRUE(DeleteFileW(utils::widen(held.path()).c_str()));
  EXPECT_EQ(held.release().rfind("failed to remove the lock file: remove " + held.path() + ": ", 0), 0u);

  setTemp(dir_ / L"missing" / L"deeper");
  app::InstanceLock lock("zephal-assistant");
  EXPECT_EQ(lock.take(err), app::InstanceLock::TakeResult::OpenFailed);
  EXPECT_EQ(err.rfind("open " + lock.path() + ": ", 0), 0u) << err;
  EXPECT_GT(err.size(), ("open " + lock.path() + ": ").size());
}

TEST_F(StartFolders, EnvironmentIsReadInUtf8) {
  const auto env = app::processEnv();
  SetEnvironmentVariableW(L"APPDATA", utils::widen(dirUtf8()).c_str());
  EXPECT_EQ(env("APPDATA"), dirUtf8());
  SetEnvironmentVariableW(L"APPDATA", L"");
  EXPECT_EQ(env("APPDATA"), std::string());
  SetEnvironmentVariableW(L"APPDATA", nullptr);
  EXPECT_EQ(env("APPDATA"), std::nullopt);
  // Longer than the first buffer.
  const std::wstring longValue(1000, L'\x52a9');
  SetEnvironmentVariableW(L"ZA_LONG", longValue.c_str());
  EXPECT_EQ(env("ZA_LONG"), utils::narrow(longValue));
  SetEnvironmentVariableW(L"ZA_LONG", nullptr);
}

TEST_F(StartFolders, DataDirectoryIsAppdataOrTheExecutablesFolder) {
  const std::string appName = "Corvane\xe4\xba\x91";  // Corvane云
  std::string err;
  const fs::path exeDir = app::executableDir(err);
  ASSERT_FALSE(exeDir.empty()) << err;
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  EXPECT_EQ(exeDir, fs::path(self).parent_path());

  struct Case {
    std::optional<std::string> appdata;
    fs::path expected;
  };
  const Case cases[] = {
      {dirUtf8(), dir_ / utils::widen(appName)},
      {std::string(), exeDir},
      {std::nullopt, exeDir},
  };
  for (const Case& c : cases) {
    const auto env = [&c](const char* name) -> std::optional<std::string> {
      return std::string(name) == "APPDATA" ? c.appdata : std::nullopt;
    };
    EXPECT_EQ(app::dataDirectory(appName, env, err), c.expected) << (c.appdata ? *c.appdata : "unset");
  }

  // The whole layout follows it; Edge's profile lies in webview, no runtime is unpacked.
  SetEnvironmentVariableW(L"APPDATA", dir_.c_str());
  app::HostPaths paths;
  ASSERT_TRUE(app::derivePaths(appName, app::processEnv(), paths, err)) << err;
  EXPECT_EQ(paths.base, exeDir);
  EXPECT_EQ(paths.data, dir_ / utils::widen(appName));
  EXPECT_EQ(paths.checksums, paths.data / L"resources" / L"checksums.json");
  EXPECT_EQ(paths.status, paths.data / L"vendor" / L"status.json");
  EXPECT_EQ(paths.siteData, paths.data / L"webview");
  EXPECT_TRUE(paths.runtimeExe.empty());
}

// The executable itself (ZA_ASSISTANT_EXE, its path here): a GUI program, so that the
// Start-menu shortcut opens no console window.
class Program : public StartFolders {
 protected:
  void SetUp() override {
    StartFolders::SetUp();
    const char* exe = std::getenv("ZA_ASSISTANT_EXE");
    if (!exe || !*exe) GTEST_SKIP() << "ZA_ASSISTANT_EXE names no executable";
    // A path of the build machine: drive Z: under wine.
    std::wstring path = utils::widen(exe);
    for (auto& c : path)
      if (c == L'/') c = L'\\';
    exe_ = path.rfind(L"/", 0) == 0 || path.rfind(L"\\", 0) == 0 ? L"Z:" + path : path;
  }
  std::wstring exe_;
};

// A GUI program, whose imports Windows looks for in System32 alone (the load configuration's
// DependentLoadFlags).
TEST_F(Program, HeadersSayGuiProgramWithImportsFromSystem32) {
  std::ifstream in(fs::path(exe_), std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 4096u);
  const auto u16 = [&file](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1]) << 8); };
  const auto u32 = [&u16](size_t at) { return u16(at) | u16(at + 2) << 16; };
  const size_t pe = u32(0x3c), optional = pe + 24;
  ASSERT_EQ(file.substr(pe, 4), std::string("PE\0\0", 4));
  ASSERT_EQ(u16(optional), 0x20bu);  // PE32+
  EXPECT_EQ(u16(optional + 68), static_cast<unsigned>(IMAGE_SUBSYSTEM_WINDOWS_GUI));

  const unsigned rva = u32(optional + 112 + IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG * 8);
  const unsigned size = u32(optional + 112 + IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG * 8 + 4);
  ASSERT_NE(rva, 0u) << "no load configuration";
  ASSERT_GE(size, offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, Reserved1) + 2);
  size_t at = 0;
  const size_t sections = optional + u16(pe + 20);
  for (unsigned i = 0; i < u16(pe + 6); ++i) {
    const size_t h = sections + 40 * i;
    const unsigned start = u32(h + 12), length = u32(h + 8), raw = u32(h + 20);
    if (rva >= start && rva < start + length) at = raw + (rva - start);
  }
  ASSERT_NE(at, 0u);
  ASSERT_LT(at + size, file.size());
  EXPECT_EQ(u32(at), size);
  // DependentLoadFlags (Reserved1 in MinGW's header).
  EXPECT_EQ(u16(at + offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, Reserved1)), static_cast<unsigned>(LOAD_LIBRARY_SEARCH_SYSTEM32));
}

// Started from the desktop (no console, no standard handles), it logs into its data folder:
// here the refusal of a second copy, the lock being held.
TEST_F(Program, WithoutAConsoleItLogsIntoItsDataFolder) {
  const fs::path appdata = dir_ / L"Roaming";
  SetEnvironmentVariableW(L"APPDATA", appdata.c_str());
  app::InstanceLock held("zephal-assistant");
  std::string err;
  ASSERT_EQ(held.take(err), app::InstanceLock::TakeResult::Taken) << err;
  // Our own console is not the parent's console it could attach to.
  FreeConsole();
  std::wstring line = L"\"" + exe_ + L"\" -b";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe_.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                             &si, &pi))
      << GetLastError();
  CloseHandle(pi.hThread);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 1u);
  const fs::path log = appdata / utils::widen(build_settings::AppName) / L"logs" / L"zephal-assistant.log";
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("level=fatal msg=\"another instance of Zephal is already running, exiting\"\n"),
            std::string::npos)
      << utils::narrow(log.wstring()) << ": " << text;
  EXPECT_EQ(held.release(), "");
}

TEST(StartOptions, UsageAndSwitchesAsOnLinux) {
  const auto help = app::parseOptions("zephal-assistant.exe", {"-h"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output,
            "Usage of zephal-assistant.exe:\n  -b\tbackend only mode\n  -d\tenable debug mode\n"
            "  -l\tload from local resource\n");
  const auto parsed = app::parseOptions("zephal-assistant.exe", {"--b", "-d=true", "rest"});
  EXPECT_EQ(parsed.exitCode, -1);
  EXPECT_TRUE(parsed.options.backend && parsed.options.debug && !parsed.options.local);
}

}  // namespace
