#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "log/log.hpp"
#include "log_capture.hpp"
#include "utils/quote.hpp"

namespace {

using namespace std::chrono;
using logging::Level;

// 2022-12-30 07:45:36.917 UTC
const system_clock::time_point kWhen = system_clock::from_time_t(1672386336) + milliseconds(917);

// The C runtime of Windows knows no zone database: its TZ names the offset itself (west of
// UTC positive). Neither zone has summer time at the end of December.
#ifdef _WIN32
constexpr const char* kShanghai = "CST-8";
constexpr const char* kStJohns = "NST3:30";
void setZone(const char* tz) {
  _putenv_s("TZ", tz);
  _tzset();
}
void unsetZone() {
  _putenv_s("TZ", "");
  _tzset();
}
#else
constexpr const char* kShanghai = "Asia/Shanghai";
constexpr const char* kStJohns = "America/St_Johns";
void setZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}
void unsetZone() {
  unsetenv("TZ");
  tzset();
}
#endif

class LogLine : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setZone(kShanghai);
  }
  void TearDown() override {
    if (had_) setZone(saved_.c_str());
    else unsetZone();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(LogLine, Timestamp) {
  EXPECT_EQ(logging::timestamp(kWhen), "2022/12/30 15:45:36.917 +0800");
  setZone(kStJohns);  // a negative offset with minutes
  EXPECT_EQ(logging::timestamp(kWhen), "2022/12/30 04:15:36.917 -0330");
}

TEST_F(LogLine, PlainForm) {
  const std::string t = "time=\"2022/12/30 15:45:36.917 +0800\" ";
  struct Case { Level level; std::string msg; std::string rest; };
  const std::vector<Case> cases{
      {Level::Info, "ready", "level=info msg=ready\n"},
      {Level::Warning, "a-b.c_d/e@f^g+h", "level=warning msg=a-b.c_d/e@f^g+h\n"},
      {Level::Error, "two words", "level=error msg=\"two words\"\n"},
      {Level::Debug, "", "level=debug\n"},
      {Level::Fatal, "say \"hi\"\\", "level=fatal msg=\"say \\\"hi\\\"\\\\\"\n"},
      {Level::Panic, "tab\there\nnl", "level=panic msg=\"tab\\there\\nnl\"\n"},
      {Level::Info, "设备", "level=info msg=\"设备\"\n"},
      {Level::Info, std::string("bad\xff\x01", 5), "level=info msg=\"bad\\xff\\x01\"\n"},
      {Level::Info, "x\u2028y\u3000z", "level=info msg=\"x\\u2028y\\u3000z\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(logging::formatLine(c.level, c.msg, kWhen, false), t + c.rest);
  }
}

TEST_F(LogLine, ColouredForm) {
  const std::string ts = "[2022/12/30 15:45:36.917 +0800] ";
  EXPECT_EQ(logging::formatLine(Level::Info, "ready\n", kWhen, true),
            "\x1b[36mINFO\x1b[0m" + ts + "ready" + std::string(39, ' ') + " \n");
  EXPECT_EQ(logging::formatLine(Level::Error, "x", kWhen, true).substr(0, 13), "\x1b[31mERRO\x1b[0m");
  EXPECT_EQ(logging::formatLine(Level::Warning, "x", kWhen, true).substr(0, 13), "\x1b[33mWARN\x1b[0m");
  EXPECT_EQ(logging::formatLine(Level::Debug, "x", kWhen, true).substr(0, 13), "\x1b[37mDEBU\x1b[0m");
  EXPECT_EQ(logging::formatLine(Level::Fatal, "x", kWhen, true).substr(0, 13), "\x1b[31mFATA\x1b[0m");
  // padding counts characters, not bytes
  const std::string cn = logging::formatLine(Level::Info, "设备", kWhen, true);
  EXPECT_EQ(cn, "\x1b[36mINFO\x1b[0m" + ts + "设备" + std::string(42, ' ') + " \n");
  // a long message is not cut
  const std::string longMsg(60, 'm');
  EXPECT_EQ(logging::formatLine(Level::Info, longMsg, kWhen, true), "\x1b[36mINFO\x1b[0m" + ts + longMsg + " \n");
}

TEST(LogWrite, TraceIsDroppedAndFatalEndsTheProcess) {
  std::string out;
  {
    testsupport::LogCapture capture;
    logging::write(Level::Trace, "hidden");
    logging::write(Level::Debug, "shown");
    out = capture.text();
  }
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("level=debug msg=shown\n"), std::string::npos);

  EXPECT_EXIT(logging::fatal("gone"), testing::ExitedWithCode(1), "level=fatal msg=gone");
}

}  // namespace
