// The log of a program started without a console: a file that is rotated by size. Windows only
// (run under wine).
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "log/log.hpp"

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The line numbers a file holds, in order.
std::vector<int> numbers(const fs::path& p) {
  std::vector<int> got;
  std::istringstream in(contents(p));
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find("line-"); at != std::string::npos) got.push_back(std::stoi(line.substr(at + 5)));
  return got;
}

TEST(LogFile, RotatedBySizeKeepingTwoOlderFiles) {
  const fs::path dir = fs::temp_directory_path() / (L"log-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(dir);
  const fs::path log = dir / L"logs" / L"zephal-assistant.log";
  struct Restore {
    ~Restore() { logging::setOutputFile(L"", 0, 0); }
  } restore;
  // An earlier run's lines are kept and counted.
  fs::create_directories(log.parent_path());
  std::ofstream(log, std::ios::binary) << std::string(600, 'x') << "\n";
  ASSERT_EQ(logging::setOutputFile(log.wstring(), 1000, 2), "");
  for (int i = 0; i < 40; ++i) logging::infof("line-{} {}", i, std::string(50, 'y'));

  for (const auto& p : {log, fs::path(log.wstring() + L".1"), fs::path(log.wstring() + L".2")}) {
    ASSERT_TRUE(fs::exists(p)) << p.string();
    EXPECT_LE(fs::file_size(p), 1000u) << p.string();
  }
  EXPECT_FALSE(fs::exists(log.wstring() + L".3"));
  // Oldest in .2, newest in the file itself, nothing lost between them; lines whole.
  const auto older = numbers(log.wstring() + L".2"), old = numbers(log.wstring() + L".1"), now = numbers(log);
  ASSERT_FALSE(older.empty());
  ASSERT_FALSE(old.empty());
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(old.front(), older.back() + 1);
  EXPECT_EQ(now.front(), old.back() + 1);
  EXPECT_EQ(now.back(), 39);
  EXPECT_EQ(contents(log).back(), '\n');
  EXPECT_NE(contents(log).find("level=info msg=\"line-39 "), std::string::npos) << contents(log);
  logging::setOutputFile(L"", 0, 0);
  fs::remove_all(dir);
}

}  // namespace

#endif  // _WIN32
