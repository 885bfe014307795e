#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "resources/bindata.hpp"
#include "resources/embedded.hpp"
#include "resources_fixture.hpp"

namespace {

using namespace resources;
using restest::readFile;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

const auto kEpoch = std::chrono::system_clock::time_point(std::chrono::seconds(ZA_RESOURCE_EPOCH_VALUE));

std::string gzipOf(std::string_view bytes) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, bytes.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(ResourceTable, HoldsEveryBuiltFileWithItsBytesAndInformation) {
  const auto expected = restest::expectedTable();
  std::vector<std::string> names;
  for (const auto& [name, fn] : _bindata) names.push_back(name);
  std::vector<std::string> wanted;
  for (const auto& [name, path] : expected) wanted.push_back(name);
  EXPECT_THAT(names, UnorderedElementsAreArray(wanted));

  for (const auto& [name, path] : expected) {
    SCOPED_TRACE(name);
    const std::string bytes = readFile(path);
    auto content = Asset(name);
    ASSERT_TRUE(content) << content.error();
    EXPECT_TRUE(*content == bytes);
    auto info = AssetInfo(name);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->Name(), name);  // the full name, not the last element
    EXPECT_EQ(info->Size(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(info->Mode(), 0644u);
    // the bridge archive keeps a time of its own
    EXPECT_EQ(info->ModTime(), name == "shell/bridge.zip"
                                   ? std::chrono::system_clock::time_point(std::chrono::seconds(ZA_BRIDGE_EPOCH_VALUE))
                                   : kEpoch);
    EXPECT_FALSE(info->IsDir());
  }
}

TEST(ResourceTable, BackslashNamesReadTheSameAndMessagesKeepTheNameAsGiven) {
  auto slashed = Asset("resources/web/index.html");
  auto backslashed = Asset("resources\\web\\index.html");
  ASSERT_TRUE(slashed && backslashed);
  EXPECT_EQ(*backslashed, *slashed);
  EXPECT_EQ(AssetInfo("resources\\web\\index.html")->Name(), "resources/web/index.html");

  EXPECT_EQ(Asset("resources\\web\\nope.html").error(), "Asset resources\\web\\nope.html not found");
  EXPECT_EQ(AssetInfo("resources\\nope").error(), "AssetInfo resources\\nope not found");
  // Folders have no content.
  EXPECT_EQ(Asset("resources/web").error(), "Asset resources/web not found");
  EXPECT_EQ(AssetInfo("resources/web").error(), "AssetInfo resources/web not found");
  EXPECT_EQ(Asset("/resources/icon.png").error(), "Asset /resources/icon.png not found");
}

TEST(ResourceTable, ReadFailuresAreWrappedWithTheNameAsGiven) {
  const bindataTable table = {
      {"resources/bad.txt", [] { return bindataAsset("not gzip at all", "resources/bad.txt", 3, 0); }},
  };
  EXPECT_EQ(assetFrom(table, "resources\\bad.txt").error(),
            "Asset resources\\bad.txt can't read by error: Read \"resources/bad.txt\": gzip: invalid header");
  EXPECT_EQ(assetInfoFrom(table, "resources/bad.txt").error(),
            "AssetInfo resources/bad.txt can't read by error: Read \"resources/bad.txt\": gzip: invalid header");
}

TEST(ResourceTable, AssetDirWalksTheTreeOneNamedPartAtATime) {
  std::set<std::string> top, webChildren;
  for (const auto& [name, path] : restest::expectedTable()) {
    top.insert(name.substr(0, name.find('/')));
    if (name.rfind("resources/web/", 0) == 0) {
      const std::string rest = name.substr(14);
      webChildren.insert(rest.substr(0, rest.find('/')));
    }
  }
  EXPECT_THAT(*AssetDir(""), UnorderedElementsAreArray(top));
  EXPECT_THAT(*AssetDir("resources"),
              UnorderedElementsAre("icon.icns", "icon.ico", "icon.png", "icon.svg", "web"));
  EXPECT_THAT(*AssetDir("resources\\web"), UnorderedElementsAreArray(webChildren));

  // An empty part names no child; a file has no children.
  for (const char* name : {"resources/", "/resources", "resources//web", "resources/icon.png",
                           "resources/web/index.html", "nope", "resources/nope"}) {
    auto dir = AssetDir(name);
    EXPECT_FALSE(dir) << name;
    EXPECT_EQ(dir.error(), std::string("Asset ") + name + " not found");
  }
}

TEST(BindataRead, DecompressesWholeMembersAndReportsBrokenOnesWithTheQuotedName) {
  const std::string text(100000, 'z');
  const std::string member = gzipOf(text);
  EXPECT_EQ(*bindataRead(member, "n"), text);
  // Members read on one after another, as a gzip reader does.
  EXPECT_EQ(*bindataRead(member + gzipOf("tail"), "n"), text + "tail");
  EXPECT_EQ(*bindataRead(gzipOf(""), "n"), "");

  std::string badCrc = member;
  badCrc[badCrc.size() - 8] ^= 0x55;
  std::string badBody = member;
  badBody[12] = '\xff';
  badBody[13] = '\xff';
  const struct {
    std::string data;
    std::string error;
  } cases[] = {
      {"", "Read \"n\": EOF"},
      {"plain text, not gzip", "Read \"n\": gzip: invalid header"},
      {member.substr(0, 5), "Read \"n\": unexpected EOF"},
      {member.substr(0, member.size() / 2), "Read \"n\": unexpected EOF"},
      {member.substr(0, member.size() - 1), "Read \"n\": unexpected EOF"},
      {badCrc, "Read \"n\": gzip: invalid checksum"},
      {member + "garbage!!", "Read \"n\": gzip: invalid header"},
  };
  for (const auto& c : cases) EXPECT_EQ(bindataRead(c.data, "n").error(), c.error) << c.error;
  EXPECT_THAT(bindataRead(badBody, "n").error(), ::testing::StartsWith("Read \"n\": flate: corrupt input"));
  // %q: quotes, backslashes and control characters escaped.
  EXPECT_EQ(bindataRead("x", "a\"b\\c\n").error(), "Read \"a\\\"b\\\\c\\n\": unexpected EOF");
}

TEST(FilePath, JoinsCleanedPartsUnderTheFolder) {
  const struct {
    const char* dir;
    const char* name;
    const char* path;
  } cases[] = {
      {"/data/app", "resources\\web\\index.html", "/data/app/resources/web/index.html"},
      {"/data/app/", "resources//web/./index.html", "/data/app/resources/web/index.html"},
      {"rel", "a/b/../c", "rel/a/c"},
      {"/data", "", "/data"},
      {"", "resources", "resources"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_filePath(c.dir, c.name), c.path) << c.dir << " + " << c.name;
}

}  // namespace
