#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "resources_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using restest::readFile;
using restest::TempDir;

int resgen(const fs::path& manifest, const fs::path& out) {
  const std::string command = std::string("'") + ZA_RESGEN_EXE + "' '" + manifest.string() + "' '" +
                              out.string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> outputs(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).generic_string();
    // The cache keys and the manifest are bookkeeping, not output.
    if (e.is_directory() || rel.ends_with(".key") || rel == "resources.manifest") continue;
    std::string bytes = readFile(e.path());
    // The assembler text names its own folder; nothing else may differ.
    for (size_t at; (at = bytes.find(dir.string())) != std::string::npos;)
      bytes.replace(at, dir.string().size(), "<out>");
    files[rel] = std::move(bytes);
  }
  return files;
}

TEST(Resgen, RepeatsItsOutputByteForByte) {
  TempDir first, second;
  ASSERT_EQ(resgen(ZA_RESGEN_MANIFEST, first.path()), 0);
  ASSERT_EQ(resgen(ZA_RESGEN_MANIFEST, second.path()), 0);
  const auto a = outputs(first.path());
  EXPECT_EQ(a, outputs(second.path()));
  // The build's own output (made incrementally) is the same as a fresh one.
  EXPECT_EQ(a, outputs(ZA_RESGEN_OUT));

  // Each member: no file name, header time 0, and the whole content in one member.
  size_t members = 0;
  for (const auto& [name, bytes] : a) {
    if (!name.ends_with(".gz")) continue;
    ++members;
    ASSERT_GE(bytes.size(), 18u) << name;
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << name;
    EXPECT_EQ(bytes[3], 0) << name << ": no name, comment or extra field";
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << name;
  }
  EXPECT_EQ(members, restest::expectedTable().size());
}

TEST(Resgen, TakesAnEntrysOwnTimeAndRejectsBadTables) {
  TempDir dir;
  const fs::path file = dir.path() / "payload.bin";
  std::ofstream(file) << "payload";
  const auto run = [&](const std::string& lines) {
    std::ofstream(dir.path() / "m") << "epoch 1672386335\n" << lines;
    return resgen(dir.path() / "m", dir.path() / "out");
  };

  ASSERT_EQ(run("file shell/bridge.zip=" + file.string() + "@1672386267\nfile a/b=" + file.string() + "\n"), 0);
  const std::string table = readFile(dir.path() / "out/resources_table.cpp");
  EXPECT_THAT(table, ::testing::HasSubstr("\"shell/bridge.zip\", 7, 1672386267)"));
  EXPECT_THAT(table, ::testing::HasSubstr("\"a/b\", 7, 1672386335)"));

  for (const std::string& bad : {
           "file a/b=" + file.string() + "\nfile a/b=" + file.string() + "\n",    // twice
           "file a=" + file.string() + "\nfile a/b=" + file.string() + "\n",      // file and folder
           "file a/../b=" + file.string() + "\n",                                 // escapes
           "file /a=" + file.string() + "\n",                                     // leading slash
           "file a\\b=" + file.string() + "\n",                                   // backslash
           "file a/missing=" + (dir.path() / "missing").string() + "\n",          // no such file
           "dir web=" + (dir.path() / "missing").string() + "\n",                 // no such folder
       })
    EXPECT_NE(run(bad), 0) << bad;
}

}  // namespace
