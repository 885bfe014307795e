// A second start brings the window forward on Windows: the word through the named pipe named
// after the lock. Windows only (run under wine).
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/raise.hpp"
#include "app/window_edge.hpp"

namespace {

using namespace std::chrono_literals;

bool eventually(const std::atomic<int>& n, int want) {
  for (int i = 0; i < 100 && n.load() != want; ++i) std::this_thread::sleep_for(20ms);
  return n.load() == want;
}

TEST(RaiseWindows, ThePipeIsNamedAfterTheLockAndLocal) {
  EXPECT_EQ(app::raiseSocketPath("C:\\Users\\技术员\\AppData\\Local\\Temp\\zephal-assistant.lock").wstring(),
            L"\\\\.\\pipe\\C__Users_技术员_AppData_Local_Temp_zephal-assistant.raise");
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
