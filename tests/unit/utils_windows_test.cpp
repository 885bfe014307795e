// The Windows parts of utils, log and resources, run under wine: UTF-16 names, system texts,
// binary files under Chinese names, the log's local time, restored resources.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "log/log.hpp"
#include "resources/bindata.hpp"
#include "utils/fileio.hpp"
#include "utils/syserror.hpp"
#include "utils/winapi.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh folder under the user's temporary folder, with a Chinese name, removed afterwards.
struct TempDir {
  std::wstring path;
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    path = std::wstring(base, n) + L"数据-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64());
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string utf8() const { return utils::narrow(path); }
};

std::string readAll(const std::wstring& path) {
  std::string out;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return "<cannot open>";
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  fclose(f);
  return out;
}

TEST(WindowsText, WidenAndNarrow) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"", L""},
      {"abc", L"abc"},
      {"中文数据", L"中文数据"},
      {"€", L"\u20AC"},
      {"\xF0\xA7\x89\xA7", L"\xD85C\xDE67"},  // beyond the BMP: a surrogate pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::widen(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(utils::narrow(c.wide), c.utf8) << c.utf8;
  }
  // Invalid input is replaced, never dropped.
  EXPECT_EQ(utils::widen("a\xFF" "b"), L"a\uFFFD" L"b");
  EXPECT_EQ(utils::narrow(std::wstring(L"a") + wchar_t(0xD800) + L"b"), "a\xEF\xBF\xBD" "b");
}

TEST(WindowsText, ErrorTextsReadLikeErrnoTexts) {
  for (const DWORD code : {DWORD(ERROR_FILE_NOT_FOUND), DWORD(ERROR_ACCESS_DENIED), DWORD(WSAECONNREFUSED)}) {
    const std::string text = utils::windowsErrorText(code);
    SCOPED_TRACE(text);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), ' ');
    EXPECT_EQ(text, utils::lowerFirst(text));
  }
  EXPECT_EQ(utils::windowsErrorText(0xDEADBEEF), "error 3735928559");
}

// Written as they are (no CR/LF translation), under a Chinese name; failures name the step
// and carry the errno, whose text reads as on Linux.
TEST(WindowsFiles, WriteFileBinaryUnderChineseName) {
  TempDir dir;
  const std::string path = dir.utf8() + "\\配置.txt";
  const std::string bytes("a\r\nb\n\x1A\0c", 8);
  EXPECT_FALSE(utils::writeFile(path, bytes, 0644));
  EXPECT_EQ(readAll(utils::widen(path)), bytes);
  // Truncated by a second, shorter write.
  EXPECT_FALSE(utils::writeFile(path, "x", 0644));
  EXPECT_EQ(readAll(utils::widen(path)), "x");

  const auto missing = utils::writeFile(dir.utf8() + "\\无此目录\\f", "x", 0644);
  EXPECT_STREQ(missing.step, "open");
  EXPECT_EQ(missing.err, ENOENT);
  EXPECT_EQ(utils::errnoText(ENOENT), "no such file or directory");
}

// The local time and its offset name the same instant as UTC does, whatever the zone.
TEST(WindowsLog, TimestampOffsetMatchesTheInstant) {
  for (const std::time_t t : {std::time_t(0), std::time_t(1700000000), std::time_t(1720000000), std::time(nullptr)}) {
    const std::string s = logging::timestamp(std::chrono::system_clock::from_time_t(t));
    SCOPED_TRACE(s);
    int y, mo, d, h, mi, se, ms, oh, om;
    char sign;
    ASSERT_EQ(std::sscanf(s.c_str(), "%d/%d/%d %d:%d:%d.%d %c%2d%2d", &y, &mo, &d, &h, &mi, &se, &ms, &sign, &oh, &om), 10);
    std::tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = mo - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_min = mi;
    local.tm_sec = se;
    const long offset = (sign == '-' ? -1 : 1) * (oh * 60 + om) * 60L;
    EXPECT_EQ(_mkgmtime(&local) - offset, t);
    EXPECT_EQ(ms, 0);
  }
}

// A resource restored into a folder given with backslashes and a Chinese name: the folders
// made, the bytes as embedded, the time as recorded.
TEST(WindowsResources, RestoreAssetUnderChineseFolder) {
  TempDir dir;
  const std::string target = dir.utf8() + "\\还原";
  ASSERT_EQ(resources::RestoreAsset(target, "resources/icon.svg"), "");
  const std::wstring file = utils::widen(target) + L"\\resources\\icon.svg";
  const auto bytes = resources::Asset("resources/icon.svg");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(readAll(file), *bytes);
  struct _stat64 st {};
  ASSERT_EQ(_wstat64(file.c_str(), &st), 0);
  const auto info = resources::AssetInfo("resources/icon.svg");
  ASSERT_TRUE(info);
  EXPECT_EQ(st.st_mtime, std::chrono::system_clock::to_time_t(info->ModTime()));
}

}  // namespace
#endif
