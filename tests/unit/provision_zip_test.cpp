// The small ZIP reader the Windows build unpacks the window bridge with: archives as the build
// makes them (CMake's writer, the one behind file(ARCHIVE_CREATE)) come out byte for byte, and
// hostile or damaged ones are refused before anything is written. And the unpacking around it,
// on both systems: what is on disk is the program's own archive, unpacked whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/host_provision.hpp"
#include "app/host_provision_platform.hpp"
#include "app/host_provision_zip.hpp"
#include "files.hpp"

namespace fs = std::filesystem;
using testsupport::readFile;

namespace {

struct Item {
  std::string name;
  std::string content;
  std::uint16_t method = 0;   // 0 stored, 8 deflated, others as given
  std::uint16_t flags = 0;
  std::uint16_t madeBy = 0x031e;  // Unix
  std::uint32_t mode = 0100644;
  long crcDelta = 0;          // added to the true CRC
  long sizeDelta = 0;         // added to the declared size
  bool packed = false;        // content is already in its packed form
};

void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8 & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

std::string deflateRaw(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP archive written field by field, so that it can say what no archiver would.
std::string makeZip(const std::vector<Item>& items) {
  std::string body, dir;
  for (const auto& it : items) {
    const std::string packed = it.method == 8 && !it.packed ? deflateRaw(it.content) : it.content;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(it.content.data()), static_cast<uInt>(it.content.size())) +
        it.crcDelta);
    const auto size = static_cast<std::uint32_t>(it.content.size() + it.sizeDelta);
    const auto offset = static_cast<std::uint32_t>(body.size());
    auto common = [&](std::string& s) {
      put16(s, it.flags);
      put16(s, it.method);
      put32(s, 0);  // time and date
      put32(s, crc);
      put32(s, static_cast<std::uint32_t>(packed.size()));
      put32(s, size);
      put16(s, static_cast<std::uint32_t>(it.name.size()));
      put16(s, 0);
    };
    put32(body, 0x04034b50);
    put16(body, 20);
    common(body);
    body += it.name + packed;
    put32(dir, 0x02014b50);
    put16(dir, it.madeBy);
    put16(dir, 20);
    common(dir);
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk
    put16(dir, 0);  // internal attributes
    put32(dir, it.mode << 16);
    put32(dir, offset);
    dir += it.name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put32(end, 0);
  put16(end, static_cast<std::uint32_t>(items.size()));
  put16(end, static_cast<std::uint32_t>(items.size()));
  put32(end, static_cast<std::uint32_t>(dir.size()));
  put32(end, static_cast<std::uint32_t>(body.size()));
  put16(end, 0);
  return body + dir + end;
}

void writeFile(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Every file and folder below `root`, by relative UTF-8 path; folders map to "/".
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto rel = fs::relative(e.path(), root).generic_u8string();
    out[std::string(rel.begin(), rel.end())] = e.is_directory() ? "/" : readFile(e.path());
  }
  return out;
}

class ZipReader : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = fs::temp_directory_path() /
           ("zip-reader-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(tmp_);
    fs::create_directories(tmp_ / "target");
  }
  void TearDown() override { fs::remove_all(tmp_); }
  std::string unpack(const std::string& archive, bool stripTop) {
    writeFile(tmp_ / "a.zip", archive);
    return app::zip::unpack(tmp_ / "a.zip", tmp_ / "target", stripTop);
  }
  fs::path tmp_;
};

TEST_F(ZipReader, UnpacksWhatTheBuildsArchiverWritesByteForByte) {
  if (std::system("cmake --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "cmake is not on PATH";
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 251);
  const fs::path src = tmp_ / "src" / "bridge-0.49.0";
  writeFile(src / "main.js", "// bridge\n");
  writeFile(src / "lib" / "blob.bin", binary);
  writeFile(src / "lib" / "empty.txt", "");
  writeFile(src / fs::path(u8"资源") / fs::path(u8"说明.txt"), "中文");
  fs::create_directories(src / "emptydir");
  const std::string cmd = "cd '" + (tmp_ / "src").string() + "' && cmake -E tar cf ../made.zip --format=zip bridge-0.49.0";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string made = readFile(tmp_ / "made.zip");

  ASSERT_EQ(unpack(made, false), "");
  EXPECT_EQ(tree(tmp_ / "target"), tree(tmp_ / "src"));
  fs::remove_all(tmp_ / "target");
  fs::create_directories(tmp_ / "target");
  ASSERT_EQ(unpack(made, true), "");
  EXPECT_EQ(tree(tmp_ / "target"), tree(src));
}

TEST_F(ZipReader, StoredAndDeflatedEntriesOfOneTopFolder) {
  const std::string text(5000, 'z');
  Item chinese{"top/资源/说明.txt", "中文", 8};
  chinese.flags = 1 << 11;  // the name is UTF-8
  ASSERT_EQ(unpack(makeZip({{"top/", ""}, {"top/a.txt", text, 8}, {"top/./sub/b.txt", "b"}, chinese}), true), "");
  EXPECT_EQ(tree(tmp_ / "target"), (std::map<std::string, std::string>{{"a.txt", text},
                                                                       {"sub", "/"},
                                                                       {"sub/b.txt", "b"},
                                                                       {"资源", "/"},
                                                                       {"资源/说明.txt", "中文"}}));
}

TEST_F(ZipReader, HostileNamesAreRefusedAndNothingIsWritten) {
  struct Case {
    std::vector<Item> items;
    bool stripTop;
    std::string why;
  };
  Item link{"top/link", "../../etc"};
  link.mode = 0120777;
  const Case cases[] = {
      {{{"../escaped", "x"}}, false, "a \"..\" component"},
      {{{"a/../../escaped", "x"}}, false, "a \"..\" component"},
      {{{"/tmp/absolute-escape", "x"}}, false, "an absolute path"},
      {{{"C:/Windows/escape", "x"}}, false, "a drive letter or stream name"},
      {{{"C:escape", "x"}}, false, "a drive letter or stream name"},
      {{{"ok.txt:hidden", "x"}}, false, "a drive letter or stream name"},
      {{{"a\\..\\..\\escaped", "x"}}, false, "a backslash"},
      {{{"\\\\server\\share\\x", "x"}}, false, "a backslash"},
      {{{"top/.. /escaped", "x"}}, false, "a component ending in a dot or space"},
      {{{"top/.../escaped", "x"}}, false, "a component ending in a dot or space"},
      {{{"top/con.", "x"}}, false, "a component ending in a dot or space"},
      {{{"top/\x01name", "x"}}, false, "a control character"},
      {{{"top/CON", "x"}}, false, "a device name"},
      {{{"top/nul.txt", "x"}}, false, "a device name"},
      {{{"com1/x", "x"}}, false, "a device name"},
      {{{"top/\xff\xfe", "x"}}, false, "a name that is not UTF-8"},
      {{{"top/\xed\xa0\x80", "x"}}, false, "a name that is not UTF-8"},  // a surrogate
      {{{"", "x"}}, false, "an empty name"},
      {{{"./", "x"}}, false, "no name"},
      {{{"top/fine.txt", "x"}, link}, false, "a symbolic link"},
      {{{"top/a", "a"}, {"other/b", "b"}}, true, "a second top folder"},
  };
  for (const auto& c : cases) {
    const std::string err = unpack(makeZip(c.items), c.stripTop);
    EXPECT_NE(err.find("it would land outside"), std::string::npos) << c.items.back().name << ": " << err;
    EXPECT_NE(err.find("(" + c.why + ")"), std::string::npos) << c.items.back().name << ": " << err;
    EXPECT_TRUE(fs::is_empty(tmp_ / "target")) << c.items.back().name;
  }
  EXPECT_FALSE(fs::exists(tmp_ / "escaped"));
  EXPECT_FALSE(fs::exists("/tmp/absolute-escape"));
}

TEST_F(ZipReader, DamagedOrUnsupportedArchivesFail) {
  Item badCrc{"a", "content"};
  badCrc.crcDelta = 1;
  Item longer{"a", std::string(300, 'x'), 8};
  longer.sizeDelta = -1;
  Item garbage{"a", "\xff\xff\xff not deflate data", 8};
  garbage.packed = true;
  Item shorter{"a", std::string(300, 'x'), 8};
  shorter.sizeDelta = 1;
  Item storedLie{"a", "content"};
  storedLie.sizeDelta = 2;
  Item bzip2{"a", "content", 12};
  Item encrypted{"a", "content"};
  encrypted.flags = 1;
  const std::string good = makeZip({{"a", "content"}});
  const struct {
    std::string archive;
    std::string error;
  } cases[] = {
      {makeZip({badCrc}), "damaged entry a (checksum differs)"},
      {makeZip({longer}), "damaged entry a (size differs)"},
      {makeZip({garbage}), "damaged entry a (bad deflate data)"},
      {makeZip({shorter}), "damaged entry a (size differs)"},
      {makeZip({storedLie}), "damaged entry a (stored sizes differ)"},
      {makeZip({bzip2}), "a: compression method 12 is not supported"},
      {makeZip({encrypted}), "encrypted entry a is not supported"},
      {good.substr(0, good.size() - 1), "no end of central directory"},
      {good.substr(20), "damaged ZIP archive"},
      {"not a zip", "not a ZIP archive"},
  };
  for (const auto& c : cases) {
    const std::string err = unpack(c.archive, false);
    EXPECT_NE(err.find(c.error), std::string::npos) << c.error << " / " << err;
    EXPECT_FALSE(fs::exists(tmp_ / "target" / "a")) << c.error;
  }
}

// Provisioning with archives made up by the test. The runtime folder is given on every system
// (the Windows program has none), so both packages go the same way here under wine as on Linux.
class Provision : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = fs::temp_directory_path() /
           ("provision-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(tmp_);
    paths_.data = tmp_;
    paths_.vendor = tmp_ / "vendor";
    paths_.status = paths_.vendor / "status.json";
    paths_.windowBridgeDir = paths_.vendor / "zephal-bridge";
    paths_.entryScript = paths_.windowBridgeDir / "main.js";
    paths_.runtimeDir = paths_.vendor / "zephal-window-test";
    paths_.runtimeExe = paths_.runtimeDir / "zephal-window";
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // One build's archives: the same versions, content told apart by `build`.
  struct Build {
    std::string bridge, runtime;
    app::Accessors res;
  };
  static Build build(const std::string& name) {
    Build b{makeZip({{"zephal-bridge-0.49.0/main.js", "// bridge of " + name, 8},
                     {"zephal-bridge-0.49.0/lib/util.js", "// util of " + name}}),
            makeZip({{"zephal-window", "helper of " + name + std::string(4000, '.'), 8, 0, 0x031e, 0100755}}),
            {}};
    b.res.asset = [bridge = b.bridge, runtime = b.runtime](std::string_view n) -> utils::Result<std::string> {
      if (n == "shell/bridge.zip") return bridge;
      if (n == "shell/runtime.zip") return runtime;
      return utils::Result<std::string>::failure("Asset " + std::string(n) + " not found");
    };
    return b;
  }
  // What the helper and the bridge script hold.
  std::pair<std::string, std::string> running() const {
    return {readFile(paths_.runtimeExe), readFile(paths_.entryScript)};
  }
  static std::pair<std::string, std::string> of(const std::string& name) {
    return {"helper of " + name + std::string(4000, '.'), "// bridge of " + name};
  }

  const app::Versions versions{"0.49.0", "11.4.3", "test"};
  fs::path tmp_;
  app::HostPaths paths_;
};

// Build B with a changed helper and bridge but the same version settings replaces what build A
// unpacked; what status.json holds besides its own records stays.
TEST_F(Provision, AnotherArchiveOfTheSameVersionIsUnpackedAgain) {
  const Build a = build("A"), b = build("B");
  ASSERT_EQ(app::provision(paths_, a.res, versions), "");
  EXPECT_EQ(running(), of("A"));
  EXPECT_TRUE(app::provisioned(paths_, versions, a.res));
  EXPECT_FALSE(app::provisioned(paths_, versions, b.res));

  auto status = nlohmann::json::parse(readFile(paths_.status));
  status["kept"] = {{"by", "another program"}};
  status["bridge"]["note"] = "kept";
  writeFile(paths_.status, status.dump());
  ASSERT_EQ(app::provision(paths_, b.res, versions), "");
  EXPECT_EQ(running(), of("B"));
  EXPECT_TRUE(app::provisioned(paths_, versions, b.res));
  const auto after = nlohmann::json::parse(readFile(paths_.status));
  EXPECT_EQ(after["kept"], status["kept"]);
  EXPECT_EQ(after["bridge"]["note"], "kept");
  EXPECT_EQ(after["bridge"]["archive"], app::provisioning::md5Base64(b.bridge));
  EXPECT_EQ(after["runtime"]["test"]["archive"], app::provisioning::md5Base64(b.runtime));
}

// Whatever a damaged folder or a start ended half-way through unpacking left, the next start
// unpacks again and ends with exactly what a first start makes, leftovers gone.
TEST_F(Provision, DamagedOrHalfUnpackedFoldersAreUnpackedAgain) {
  const Build a = build("A"), b = build("B");
  ASSERT_EQ(app::provision(paths_, b.res, versions), "");
  const auto clean = tree(paths_.vendor);
  const std::string goodStatus = readFile(paths_.status);
  const fs::path bridgeArchive = paths_.vendor / "zephal-bridge-0.49.0.zip";
  const fs::path runtimeArchive = paths_.vendor / "zephal-window-test-11.4.3.zip";
  const fs::path unpacking = paths_.vendor / "zephal-window-test.unpacking";
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"helper truncated", [&] { fs::resize_file(paths_.runtimeExe, 100); }},
      {"helper missing", [&] { fs::remove(paths_.runtimeExe); }},
      {"helper emptied", [&] { writeFile(paths_.runtimeExe, ""); }},
      {"bridge file changed", [&] { writeFile(paths_.windowBridgeDir / "lib" / "util.js", "// changed"); }},
      {"bridge folder missing", [&] { fs::remove_all(paths_.windowBridgeDir); }},
      {"recorded by version alone, as earlier releases did",
       [&] {
         writeFile(paths_.status, R"({"bridge":{"version":"0.49.0"},"runtime":{"test":{"version":"11.4.3"}}})");
       }},
      {"recorded with no files", [&] {
         auto s = nlohmann::json::parse(goodStatus);
         s["runtime"]["test"].erase("files");
         writeFile(paths_.status, s.dump());
       }},
      // Ended after the folder was removed, while the archive was being written.
      {"ended writing the archive", [&] {
         fs::remove_all(paths_.runtimeDir);
         writeFile(runtimeArchive.string() + ".part", b.runtime.substr(0, 50));
       }},
      // Ended while unpacking: a half-written folder beside the final one, which is gone.
      {"ended unpacking", [&] {
         fs::remove_all(paths_.runtimeDir);
         writeFile(runtimeArchive, b.runtime);
         writeFile(unpacking / "zephal-window", "helper of B");
       }},
      // Ended after the folder was in place but before status.json was written: it still
      // records build A.
      {"ended before recording", [&] {
         ASSERT_EQ(app::provision(paths_, a.res, versions), "");
         const std::string recordedA = readFile(paths_.status);
         fs::remove_all(paths_.vendor);
         ASSERT_EQ(app::provision(paths_, b.res, versions), "");
         writeFile(paths_.status, recordedA);
       }},
      // A folder and an archive of build A, left under build B's names.
      {"another build's leftover archive", [&] {
         fs::remove_all(paths_.runtimeDir);
         fs::remove_all(paths_.windowBridgeDir);
         writeFile(runtimeArchive, a.runtime);
         writeFile(bridgeArchive, a.bridge);
       }},
      {"status.json cut short", [&] { writeFile(paths_.status, goodStatus.substr(0, goodStatus.size() / 2)); }},
      {"status.json missing", [&] { fs::remove(paths_.status); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    EXPECT_FALSE(app::provisioned(paths_, versions, b.res));
    ASSERT_EQ(app::provision(paths_, b.res, versions), "");
    EXPECT_EQ(running(), of("B"));
    EXPECT_EQ(tree(paths_.vendor), clean);
    EXPECT_TRUE(app::provisioned(paths_, versions, b.res));
  }
}

// The checksums' digest form, through OpenSSL on Linux and BCrypt/CryptBinaryToString on Windows.
TEST(Provisioning, Md5InStandardBase64) {
  EXPECT_EQ(app::provisioning::md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(app::provisioning::md5Base64("The quick brown fox jumps over the lazy dog"), "nhB9nTcrtoJr2B01QqQZ1g==");
  EXPECT_EQ(app::provisioning::md5Base64(std::string("\0\xff\x80", 3)).size(), 24u);
}

}  // namespace
