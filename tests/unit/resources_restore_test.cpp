#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "resources/bindata.hpp"
#include "resources_fixture.hpp"

namespace {

using namespace resources;
namespace fs = std::filesystem;
using restest::readFile;
using restest::TempDir;

mode_t currentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

std::map<std::string, fs::path> restoredFiles(const fs::path& root) {
  std::map<std::string, fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) files[fs::relative(e.path(), root).generic_string()] = e.path();
  return files;
}

TEST(RestoreAssets, WritesTheWholeFolderWithModesTimesAndBytes) {
  TempDir dir;
  // A longer stale file must be replaced, not overwritten in part.
  fs::create_directories(dir.path() / "resources/web");
  std::ofstream(dir.path() / "resources/web/index.html") << std::string(100000, '#');

  ASSERT_EQ(RestoreAssets(dir.str(), "resources"), "");

  // Everything under resources/, nothing of shell/.
  auto expected = restest::expectedTable();
  std::erase_if(expected, [](const auto& e) { return e.first.rfind("resources/", 0) != 0; });
  const auto restored = restoredFiles(dir.path());
  ASSERT_EQ(restored.size(), expected.size());
  for (const auto& [name, source] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(restored.count(name), 1u);
    const fs::path& path = restored.at(name);
    struct stat st {};  // before reading, which moves the access time
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(readFile(path) == readFile(source));
    EXPECT_EQ(st.st_mtim.tv_sec, ZA_RESOURCE_EPOCH_VALUE);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_atim.tv_sec, ZA_RESOURCE_EPOCH_VALUE);
    if (name != "resources/web/index.html") {  // an existing file keeps its mode
      EXPECT_EQ(st.st_mode & 07777, 0644u & ~currentUmask());
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "resources/web/assets").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u & ~currentUmask());
}

TEST(RestoreAssets, WritesOneFileOrNothing) {
  TempDir dir;
  EXPECT_EQ(RestoreAssets(dir.str(), "resources\\icon.svg"), "");
  EXPECT_EQ(readFile(dir.path() / "resources/icon.svg"), readFile(ZA_ICON_SVG));
  EXPECT_EQ(restoredFiles(dir.path()).size(), 1u);

  TempDir empty;
  EXPECT_EQ(RestoreAssets(empty.str(), "nope/thing"), "Asset nope/thing not found");
  EXPECT_EQ(RestoreAsset(empty.str(), "resources/web"), "Asset resources/web not found");
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST(RestoreAssets, PassesTheSystemsErrorUpAndKeepsWhatWasWritten) {
  TempDir dir;
  // A file where the web folder must go: the icons come first and stay.
  fs::create_directories(dir.path() / "resources");
  std::ofstream(dir.path() / "resources/web") << "in the way";
  EXPECT_EQ(RestoreAssets(dir.str(), "resources"),
            "mkdir " + (dir.path() / "resources/web").string() + ": not a directory");
  EXPECT_TRUE(fs::exists(dir.path() / "resources/icon.png"));
}

TEST(RestoreAssets, ReportsAFolderItMayNotWriteInto) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir locked;
  fs::permissions(locked.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(RestoreAsset(locked.str(), "resources/icon.svg"),
            "mkdir " + (locked.path() / "resources").string() + ": permission denied");
}

}  // namespace
