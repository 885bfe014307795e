// A second start brings the window forward on Windows: the word through the named pipe named
// after the lock, the user and the session, and only to a pipe a copy of this program serves.
// Windows only (run under wine).
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <string>

#include "app/raise.hpp"
#include "app/window_edge.hpp"
#include "utils/winapi.hpp"

namespace {

using namespace std::chrono_literals;

bool eventually(const std::atomic<int>& n, int want) {
  for (int i = 0; i < 100 && n.load() != want; ++i) std::this_thread::sleep_for(20ms);
  return n.load() == want;
}

// The SID a string like "S-1-5-21-…" and the session a number, as the name carries them.
TEST(RaiseWindows, ThePipeIsNamedAfterTheLockTheUserAndTheSession) {
  const std::wstring name = app::raiseSocketPath("C:\\Users\\技术员\\AppData\\Local\\Temp\\zephal-assistant.lock").wstring();
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  const std::wstring prefix = L"\\\\.\\pipe\\zephal-assistant.S-1-5-";
  const std::wstring suffix = L"." + std::to_wstring(session) + L".raise";
  ASSERT_GT(name.size(), prefix.size() + suffix.size());
  EXPECT_EQ(name.substr(0, prefix.size()), prefix);
  EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
  const std::wstring sid = name.substr(prefix.size() - 6, name.size() - suffix.size() - prefix.size() + 6);
  EXPECT_EQ(sid.find_first_not_of(L"S0123456789-"), std::wstring::npos) << utils::narrow(sid);
  // Another lock, another pipe.
  EXPECT_NE(app::raiseSocketPath("C:\\t\\other.lock"), app::raiseSocketPath("C:\\t\\zephal-assistant.lock"));
}

// A program that took the name first (another user's, or any other program) hears nothing
// from a second start, and the running copy cannot serve that name.
TEST(RaiseWindows, APipeServedByAnotherProgramGetsNothing) {
  const auto pipe = app::raiseSocketPath("C:\\t\\held-" + std::to_string(GetCurrentProcessId()) + ".lock");
  wchar_t self[MAX_PATH];
  const std::filesystem::path dir = std::filesystem::path(std::wstring(self, GetModuleFileNameW(nullptr, self, MAX_PATH))).parent_path();
  const std::filesystem::path result = std::filesystem::temp_directory_path() / (L"held-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove(result);
  std::wstring line = L"\"" + (dir / L"pipe_holder.exe").wstring() + L"\" " + pipe.wstring() + L" \"" + result.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  bool listening = false;
  for (int i = 0; i < 100 && !listening; ++i) {
    listening = WaitNamedPipeW(pipe.c_str(), 50);
    if (!listening) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(listening);

  app::RaiseListener listener([] {});
  EXPECT_NE(listener.listen(pipe), "");
  EXPECT_FALSE(app::askToRaise(pipe, 1s));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(std::filesystem::exists(result));
  EXPECT_EQ(std::filesystem::file_size(result), 0u) << "the holder heard the word";
  std::filesystem::remove(result);
}

TEST(RaiseWindows, TheWordAloneRaisesAndOnlyOneCopyServesTheName) {
  const auto pipe = app::raiseSocketPath("C:\\t\\raise-test-" + std::to_string(GetCurrentProcessId()) + ".lock");
  std::atomic<int> raised{0};
  app::RaiseListener listener([&] { ++raised; }, 300ms);
  ASSERT_EQ(listener.listen(pipe), "");

  EXPECT_TRUE(app::askToRaise(pipe, 1s));
  EXPECT_TRUE(eventually(raised, 1));
  EXPECT_TRUE(app::askToRaise(pipe, 1s));
  EXPECT_TRUE(eventually(raised, 2));

  // Anything but the word, and a caller that says nothing, raise nothing; the pipe serves on.
  for (const char* other : {"raisex", "rais", "RAISE", ""}) {
    const HANDLE h = CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      WaitNamedPipeW(pipe.c_str(), 1000);
      continue;
    }
    DWORD wrote = 0;
    if (*other) WriteFile(h, other, static_cast<DWORD>(strlen(other)), &wrote, nullptr);
    CloseHandle(h);
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(raised.load(), 2);
  EXPECT_TRUE(app::askToRaise(pipe, 2s));
  EXPECT_TRUE(eventually(raised, 3));

  // A second copy cannot take the name over.
  app::RaiseListener second([] {});
  EXPECT_NE(second.listen(pipe), "");

  listener.close();
  EXPECT_FALSE(app::askToRaise(pipe, 200ms));
}

TEST(RaiseWindows, AProcessWithoutAWindowHasNothingToRaise) {
  EXPECT_FALSE(app::edge::raiseWindowOf(GetCurrentProcessId()));
}

}  // namespace

#endif  // _WIN32
