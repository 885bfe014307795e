// The window host's disk work, in process: the data directory, the resource restore by
// checksums, and unpacking the runtime and bridge once per version and archive.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/host_paths.hpp"
#include "app/host_provision.hpp"
#include "app/host_provision_platform.hpp"
#include "files.hpp"
#include "log_capture.hpp"
#include "process.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::readFile;

namespace {

void writeAll(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

struct ZipEntry {
  std::string name;
  std::string content{};
  std::string symlink{};  // set: a symbolic link to this target
  unsigned mode = 0755;
};

std::string makeZip(const std::vector<ZipEntry>& entries) {
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, e.mode);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.symlink.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

class HostDisk : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = testsupport::makeTempDir("za-host");
    std::string error;
    ASSERT_TRUE(app::derivePaths("App", [this](const char* n) -> std::optional<std::string> {
      if (std::string(n) == "APPDATA") return tmp_.string();
      return std::nullopt;
    }, paths_, error)) << error;
  }
  void TearDown() override { fs::remove_all(tmp_); }
  // The log written since the last call.
  std::string log() { return log_.fresh(); }
  std::string restore() { return app::restoreResources(paths_, app::Accessors::embedded()); }

  // Accessors whose archives are made up by the test.
  app::Accessors fake(std::string bridge, std::string runtime) {
    auto res = app::Accessors::embedded();
    res.asset = [bridge, runtime](std::string_view n) -> resources::Result<std::string> {
      if (n == "shell/bridge.zip") return bridge;
      if (n == "shell/runtime.zip" && !runtime.empty()) return runtime;
      return resources::Result<std::string>::failure("Asset " + std::string(n) + " not found");
    };
    return res;
  }
  const app::Versions versions{"0.49.0", "11.4.3", "linux-amd64"};

  fs::path tmp_;
  app::HostPaths paths_;
  testsupport::LogCapture log_;
};

// Each entry of a ZIP archive with its recorded mode (type bits included) and time.
std::map<std::string, std::pair<unsigned, long>> zipModes(const std::string& zip) {
  std::map<std::string, std::pair<unsigned, long>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK) {
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK)
      out[archive_entry_pathname(e)] = {archive_entry_mode(e), static_cast<long>(archive_entry_mtime(e))};
  }
  archive_read_free(a);
  return out;
}

// Every file and folder under `root`, with its permission bits.
std::map<std::string, unsigned> modesUnder(const fs::path& root) {
  std::map<std::string, unsigned> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    out[fs::relative(e.path(), root).string()] = st.st_mode & 07777;
  }
  return out;
}

TEST(HostPaths, DataDirectoryFollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{{"APPDATA", "/a"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/a/App"},
      {{{"APPDATA", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/App"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}}, "/h/.local/share/App"},
      {{{"HOME", "/h"}}, "/h/.local/share/App"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto dir = app::dataDirectory("App", [&c](const char* n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    }, error);
    EXPECT_EQ(dir, c.want) << c.want;
  }
}

TEST_F(HostDisk, RestoreFollowsTheRecordedChecksums) {
  ASSERT_EQ(restore(), "");
  EXPECT_NE(log().find("Resources folder doesn't exist, restoring resources..."), std::string::npos);
  std::map<std::string, std::string> sums;
  ASSERT_EQ(app::computeChecksums(app::Accessors::embedded(), sums), "");
  const auto stored = json::parse(readFile(paths_.checksums));
  EXPECT_EQ(stored, json(sums));
  // MD5 of the 625-byte page, standard Base64 with padding.
  EXPECT_EQ(stored["resources/web/index.html"].get<std::string>().size(), 24u);

  ASSERT_EQ(restore(), "");
  EXPECT_NE(log().find("msg=\"Skipping restoring resources...\""), std::string::npos);

  // A deleted restored file is not noticed: only the checksums are compared.
  fs::remove(paths_.resources / "icon.png");
  ASSERT_EQ(restore(), "");
  EXPECT_NE(log().find("Skipping restoring resources..."), std::string::npos);
  EXPECT_FALSE(fs::exists(paths_.resources / "icon.png"));

  // A changed checksum restores everything and rewrites the file.
  auto changed = stored;
  changed["resources/icon.png"] = "AAAAAAAAAAAAAAAAAAAAAA==";
  writeAll(paths_.checksums, changed.dump());
  ASSERT_EQ(restore(), "");
  const std::string l = log();
  EXPECT_NE(l.find("Unmarshaled checksum (AAAAAAAAAAAAAAAAAAAAAA==) != computed checksum (" +
                   sums["resources/icon.png"] + ") for path resources/icon.png, restoring resources..."),
            std::string::npos)
      << l;
  EXPECT_NE(l.find("Removing " + paths_.resources.string()), std::string::npos);
  EXPECT_NE(l.find("Restoring resources in " + paths_.resources.string()), std::string::npos);
  EXPECT_TRUE(fs::exists(paths_.resources / "icon.png"));
  EXPECT_EQ(json::parse(readFile(paths_.checksums)), json(sums));
}

TEST_F(HostDisk, EachChecksumMismatchForcesARestore) {
  ASSERT_EQ(restore(), "");
  const auto good = json::parse(readFile(paths_.checksums));
  const std::string count = std::to_string(good.size());
  auto extra = good;
  extra["resources/gone.txt"] = "x";
  auto renamed = good;
  renamed.erase("resources/icon.svg");
  renamed["resources/other.svg"] = good["resources/icon.svg"];
  struct Case {
    std::function<void()> change;
    std::string message;
  } cases[] = {
      {[&] { fs::remove(paths_.checksums); }, "Checksums file doesn't exist, restoring resources..."},
      {[&] { fs::remove_all(paths_.resources); }, "Resources folder doesn't exist, restoring resources..."},
      {[&] { writeAll(paths_.checksums, extra.dump()); },
       std::to_string(good.size() + 1) + " paths in unmarshaled checksums != " + count +
           " paths in computed checksums, restoring resources..."},
      {[&] { writeAll(paths_.checksums, renamed.dump()); },
       "Path resources/icon.svg doesn't exist in unmarshaled checksums, restoring resources..."},
  };
  for (const auto& c : cases) {
    log();
    c.change();
    ASSERT_EQ(restore(), "");
    EXPECT_NE(log().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(json::parse(readFile(paths_.checksums)), good);
  }
  // A checksum file that is not JSON stops the start.
  writeAll(paths_.checksums, "{not json");
  EXPECT_NE(restore().find("json decoding from " + paths_.checksums.string() + " failed"), std::string::npos);
}

TEST_F(HostDisk, ProvisionsOncePerVersion) {
  const std::string bridge = makeZip({{"zephal-bridge-0.49.0/main.js", "// bridge"},
                                      {"zephal-bridge-0.49.0/lib/x.js", "x"}});
  const std::string runtime = makeZip({{"zephal-window", "#!/bin/sh\n"}});
  const auto res = fake(bridge, runtime);
  ASSERT_EQ(app::provision(paths_, res, versions), "");
  const std::string first = log();
  EXPECT_NE(first.find("Provisioning bridge..."), std::string::npos) << first;
  EXPECT_EQ(readFile(paths_.entryScript), "// bridge");
  EXPECT_EQ(readFile(paths_.windowBridgeDir / "lib/x.js"), "x");
  EXPECT_TRUE((fs::status(paths_.runtimeExe).permissions() & fs::perms::owner_exec) != fs::perms::none);
  // Beside each version: the MD5 of the archive unpacked and of each file unpacked from it.
  using app::provisioning::md5Base64;
  const auto status = json::parse(readFile(paths_.status));
  EXPECT_EQ(status, (json{{"bridge",
                           {{"version", "0.49.0"},
                            {"archive", md5Base64(bridge)},
                            {"files", {{"main.js", md5Base64("// bridge")}, {"lib/x.js", md5Base64("x")}}}}},
                          {"runtime",
                           {{"linux-amd64",
                             {{"version", "11.4.3"},
                              {"archive", md5Base64(runtime)},
                              {"files", {{"zephal-window", md5Base64("#!/bin/sh\n")}}}}}}}}));

  ASSERT_EQ(app::provision(paths_, res, versions), "");
  const std::string second = log();
  EXPECT_NE(second.find("bridge has already been provisioned to version 0.49.0, moving on..."), std::string::npos);
  EXPECT_NE(second.find("runtime linux-amd64 has already been provisioned to version 11.4.3, moving on..."),
            std::string::npos);

  // A new runtime version unpacks the runtime again, and only it.
  const app::Versions newer{"0.49.0", "11.4.4", "linux-amd64"};
  ASSERT_EQ(app::provision(paths_, res, newer), "");
  const std::string third = log();
  EXPECT_NE(third.find("Provisioning runtime linux-amd64..."), std::string::npos);
  EXPECT_EQ(third.find("Provisioning bridge..."), std::string::npos);
}

// What lands on disk is the user's: the recorded modes pass through the umask, as for any
// file the user makes, and never carry more than plain read/write/execute bits.
TEST_F(HostDisk, UnpackedModesFollowTheUmask) {
  struct Case {
    mode_t umask;
    unsigned program, file, folder;
  } cases[] = {{077, 0700, 0600, 0700}, {022, 0755, 0644, 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    fs::remove_all(paths_.vendor);
    const mode_t saved = umask(c.umask);
    // The archives this build carries, and one recording what no build should.
    const std::string err = app::provision(paths_, app::Accessors::embedded(), versions);
    const std::string wild = (tmp_ / "wild").string();
    fs::create_directory(wild);
    writeAll(tmp_ / "wild.zip", makeZip({{"top/setuid", "x", "", 04777}, {"top/open", "x", "", 0666}}));
    const std::string wildErr = app::unpackZip(tmp_ / "wild.zip", wild, true);
    umask(saved);
    ASSERT_EQ(err, "");
    ASSERT_EQ(wildErr, "");

    EXPECT_EQ(modesUnder(paths_.runtimeDir),
              (std::map<std::string, unsigned>{{paths_.runtimeExe.filename().string(), c.program}}));
    EXPECT_EQ(modesUnder(paths_.windowBridgeDir),
              (std::map<std::string, unsigned>{{"main.js", c.file}, {"package.json", c.file}}));
    for (const auto& dir : {paths_.runtimeDir, paths_.windowBridgeDir})
      EXPECT_EQ(fs::status(dir).permissions(), fs::perms(c.folder)) << dir;
    EXPECT_EQ(modesUnder(wild), (std::map<std::string, unsigned>{{"setuid", c.program}, {"open", c.file}}));
    fs::remove_all(wild);
  }
}

// The archives record modes of our choosing, whatever the build tree had: the ones this build
// carries, and what the build's archiving step makes of a checkout with odd modes.
TEST(ShellArchives, RecordOnlyNormalisedModes) {
  const auto runtime = resources::Asset("shell/runtime.zip");
  const auto bridge = resources::Asset("shell/bridge.zip");
  ASSERT_TRUE(runtime && bridge);
  using Modes = std::map<std::string, std::pair<unsigned, long>>;
  EXPECT_EQ(zipModes(*runtime), (Modes{{"zephal-window", {0100755, 1672386335}}}));
  EXPECT_EQ(zipModes(*bridge), (Modes{{"zephal-bridge-0.49.0/main.js", {0100644, 1672386267}},
                                     {"zephal-bridge-0.49.0/package.json", {0100644, 1672386267}}}));

  if (std::system("cmake --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "cmake is not on PATH";
  const fs::path stage = testsupport::makeTempDir("za-zip");
  fs::create_directories(stage / "top/sub");
  const std::pair<const char*, unsigned> made[] = {{"prog", 0700}, {"top/wide.js", 0777}, {"top/sub/x", 0600}};
  for (const auto& [name, mode] : made) {
    writeAll(stage / name, name);
    fs::permissions(stage / name, fs::perms(mode));
  }
  fs::permissions(stage / "top/sub", fs::perms(0700));
  const std::string cmd = "cd '" + stage.string() + "' && cmake -DOUT=out.zip -DMTIME=1672386267 "
                          "'-DPATHS=top;prog' -DPROGRAMS=prog -P '" ZA_SOURCE_DIR "/shell/zip.cmake'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(zipModes(readFile(stage / "out.zip")), (Modes{{"prog", {0100755, 1672386267}},
                                                          {"top/sub/x", {0100644, 1672386267}},
                                                          {"top/wide.js", {0100644, 1672386267}}}));
  fs::remove_all(stage);
}

TEST_F(HostDisk, CorruptStatusLeftoverArchiveAndFailures) {
  const std::string embedded = makeZip({{"zephal-bridge-0.49.0/main.js", "// embedded"}});
  const auto res = fake(embedded, "");
  const fs::path leftover = paths_.vendor / "zephal-bridge-0.49.0.zip";
  struct Case {
    std::string leftover;
    bool reused;
  } cases[] = {
      // A complete archive left by an interrupted run is used as it is when it is this
      // program's archive; one of another build with the same version in its name is not.
      {embedded, true},
      {makeZip({{"top/main.js", "// another build"}}), false},
  };
  for (const auto& c : cases) {
    fs::create_directories(paths_.vendor);
    writeAll(paths_.status, "{oops");
    writeAll(leftover, c.leftover);
    const std::string err = app::provision(paths_, res, versions);
    const std::string l = log();
    EXPECT_NE(l.find("level=error msg=\"json decoding from " + paths_.status.string() + " failed"), std::string::npos) << l;
    EXPECT_EQ(l.find("zephal-bridge-0.49.0.zip already exists, skipping disembed...") != std::string::npos, c.reused) << l;
    EXPECT_EQ(readFile(paths_.entryScript), "// embedded");
    EXPECT_FALSE(fs::exists(leftover));
    // The runtime archive is missing: the step fails, yet the bridge stays recorded.
    EXPECT_NE(err.find("provisioning runtime linux-amd64 failed: Asset shell/runtime.zip not found"), std::string::npos)
        << err;
    const auto status = json::parse(readFile(paths_.status));
    EXPECT_EQ(status["bridge"]["version"], "0.49.0");
    EXPECT_EQ(status["bridge"]["archive"], app::provisioning::md5Base64(embedded));
    EXPECT_FALSE(status.contains("runtime"));
  }
}

TEST_F(HostDisk, EntriesOutsideTheTargetAreRefused) {
  const std::vector<std::vector<ZipEntry>> bad = {
      {{"../escaped", "x"}},
      {{"/tmp/absolute-escape", "x"}},
      {{"a/../../escaped", "x"}},
      {{"link", "", "../../"}, {"link/escaped", "x"}},
      {{"abs", "", "/etc"}},
  };
  const fs::path target = tmp_ / "t" / "target";
  for (const auto& entries : bad) {
    fs::remove_all(tmp_ / "t");
    fs::create_directories(target);
    writeAll(tmp_ / "evil.zip", makeZip(entries));
    const std::string err = app::unpackZip(tmp_ / "evil.zip", target, false);
    EXPECT_NE(err.find("it would land outside " + target.string()), std::string::npos) << entries[0].name << ": " << err;
    EXPECT_FALSE(fs::exists(tmp_ / "t" / "escaped"));
    EXPECT_FALSE(fs::exists(tmp_ / "escaped"));
  }
  EXPECT_FALSE(fs::exists("/tmp/absolute-escape"));
  // With the top folder stripped, a second top folder is not unpacked either.
  fs::remove_all(tmp_ / "t");
  fs::create_directories(target);
  writeAll(tmp_ / "two.zip", makeZip({{"top/a", "a"}, {"other/b", "b"}}));
  EXPECT_NE(app::unpackZip(tmp_ / "two.zip", target, true).find("refusing other/b"), std::string::npos);
}

}  // namespace
