// POST /export in-process: the real routes on a test service, HOME pointed at a temporary
// folder for each case.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "files.hpp"
#include "form_encode.hpp"
#include "support/memtree.hpp"
#include "support/web_harness.hpp"
#include "web/export.hpp"
#include "web/routes.hpp"

namespace {

namespace fs = std::filesystem;

// Non-ASCII text, leading bytes and CRLF line ends, so the tests can check that the export writes
// the content byte for byte.
const std::string kCsv = "\xEF\xBB\xBF" "地址,名称\r\n192.168.1.20,前台电脑\r\n";

// Returns nullopt when the variable is unset, so restoreEnv can tell an unset variable from an
// empty one.
std::optional<std::string> saveEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
void restoreEnv(const char* name, const std::optional<std::string>& v) {
  if (v) setenv(name, v->c_str(), 1);
  else unsetenv(name);
}

using testsupport::readFile;

class Export : public testing::Test {
 protected:
  // The service gets an empty file tree and only the API routes; HOME points at a fresh folder and
  // XDG_CONFIG_HOME is cleared, so user-dirs.dirs is looked for under HOME/.config.
  Export() : server_(std::make_shared<testsupport::MemTree>(std::map<std::string, std::string_view>{}), false,
                     web::apiRoutes()) {
    std::string templ = (fs::temp_directory_path() / "za-export-XXXXXX").string();
    home_ = mkdtemp(templ.data());
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  ~Export() override {
    restoreEnv("HOME", home_env_);
    restoreEnv("XDG_CONFIG_HOME", config_env_);
    fs::remove_all(home_);
  }

  // The ofstream truncates, so each call replaces the whole file; DownloadFolderLines relies on
  // this to run its cases one after another.
  void userDirs(const std::string& text, const fs::path& config = {}) {
    const fs::path dir = config.empty() ? home_ / ".config" : config;
    fs::create_directories(dir);
    std::ofstream(dir / "user-dirs.dirs") << text;
  }
  // Extra headers such as Origin go after Content-Type; both fields are form-encoded, so Chinese
  // names and CRLF survive.
  testsupport::HttpReply post(const std::string& name, const std::string& content, const std::string& extra = "") {
    return testsupport::request(server_.port(), "POST", "/export",
                                "Content-Type: application/x-www-form-urlencoded\r\n" + extra,
                                "name=" + testsupport::formEncode(name) + "&content=" + testsupport::formEncode(content));
  }
  nlohmann::json exported(const std::string& name, const std::string& content = kCsv) {
    return nlohmann::json::parse(post(name, content).body);
  }
  static size_t filesIn(const fs::path& dir) {
    if (!fs::exists(dir)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  // Declared before home_ and server_, so they are initialised first and capture the caller's
  // values before the constructor body overwrites them.
  std::optional<std::string> home_env_ = saveEnv("HOME"), config_env_ = saveEnv("XDG_CONFIG_HOME");
  fs::path home_;
  // The folder is looked up on each request, not at startup: JsonBodyAndXdgConfigHome sets
  // XDG_CONFIG_HOME after this server is already running.
  testsupport::TestServer server_;
};

TEST_F(Export, WritesIntoTheDownloadFolderOfUserDirs) {
  userDirs("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  const std::string name = "客户端列表-20261215-103000.csv";
  const auto got = exported(name);
  const fs::path expected = home_ / "下载" / name;
  EXPECT_EQ(got, nlohmann::json::parse(R"({"success":true,"data":{"path":")" + expected.string() + "\"}}")) << got;
  EXPECT_EQ(readFile(expected), kCsv);
  struct stat st{};
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  // The file gets mode 0644, whatever mode the hidden temporary file had.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Nothing but the file: the hidden one it was written as is gone.
  EXPECT_EQ(filesIn(home_ / "下载"), 1u);
}

TEST_F(Export, JsonBodyAndXdgConfigHome) {
  const fs::path config = home_ / "elsewhere";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  userDirs("XDG_DOWNLOAD_DIR=\"" + (home_ / "out").string() + "\"\n", config);
  const nlohmann::json body{{"name", "设备列表.csv"}, {"content", kCsv}};
  const auto reply = testsupport::request(server_.port(), "POST", "/export",
                                          "Content-Type: application/json; charset=utf-8\r\n", body.dump());
  EXPECT_EQ(nlohmann::json::parse(reply.body)["data"]["path"], (home_ / "out" / "设备列表.csv").string()) << reply.body;
  EXPECT_EQ(readFile(home_ / "out" / "设备列表.csv"), kCsv);
}

// Every case rewrites the file: an unset, commented, relative or malformed line falls back to
// HOME/Downloads, the last valid line wins, and a bare "$HOME" gives HOME itself.
TEST_F(Export, DownloadFolderLines) {
  struct Case {
    const char* file;
    std::string folder;  // under HOME
  };
  const std::vector<Case> cases{
      {"", "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Dl\"", "/Dl"},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Dl\\\"\"  ", "/My \"Dl\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"", "/b"},
      {"#XDG_DOWNLOAD_DIR=\"$HOME/a\"", "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"relative/a\"", "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/a\"", "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated", "/Downloads"},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/a\"", "/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    userDirs(c.file);
    EXPECT_EQ(web::downloadFolder(), home_.string() + c.folder);
  }
  // A value that is already absolute is taken as it stands, without any $HOME prefix.
  userDirs("XDG_DOWNLOAD_DIR=\"/srv/dl\"");
  EXPECT_EQ(web::downloadFolder(), "/srv/dl");
}

TEST_F(Export, FallsBackToDownloadsAndCreatesIt) {
  const auto got = exported("a.csv");
  EXPECT_EQ(got["data"]["path"], (home_ / "Downloads" / "a.csv").string()) << got;
  EXPECT_EQ(readFile(home_ / "Downloads" / "a.csv"), kCsv);
}

// A taken name gets " (n)" before the extension, counting from 2, and the earlier files are left
// unchanged.
TEST_F(Export, NeverOverwrites) {
  EXPECT_EQ(exported("列表.csv", "first")["success"], true);
  EXPECT_EQ(exported("列表.csv", "second")["data"]["path"], (home_ / "Downloads" / "列表 (2).csv").string());
  EXPECT_EQ(exported("列表.csv", "third")["data"]["path"], (home_ / "Downloads" / "列表 (3).csv").string());
  EXPECT_EQ(readFile(home_ / "Downloads" / "列表.csv"), "first");
  EXPECT_EQ(readFile(home_ / "Downloads" / "列表 (2).csv"), "second");
  EXPECT_EQ(readFile(home_ / "Downloads" / "列表 (3).csv"), "third");
  EXPECT_EQ(filesIn(home_ / "Downloads"), 3u);
}

// The name limit counts bytes: 197 x's plus ".csv" make 201, which is refused, while the 196 + 4 =
// 200 at the end is accepted.
TEST_F(Export, RefusedRequestsWriteNothing) {
  const std::string invalid = "文件名无效：不能含有 / 或 \\ 和控制字符，也不能以 . 开头";
  struct Case {
    std::string name, content, message;
  };
  const std::vector<Case> cases{
      {"", kCsv, "文件名不能为空"},
      {"../a.csv", kCsv, invalid},
      {"sub/a.csv", kCsv, invalid},
      {"/tmp/a.csv", kCsv, invalid},
      {"a\\b.csv", kCsv, invalid},
      {".", kCsv, invalid},
      {"..", kCsv, invalid},
      {".csv", kCsv, invalid},
      {".hidden.csv", kCsv, invalid},
      {std::string("a\0b.csv", 7), kCsv, invalid},
      {"a\nb.csv", kCsv, invalid},
      {"a\x7f.csv", kCsv, invalid},
      {"a\xff.csv", kCsv, invalid},
      {"a.txt", kCsv, "文件名须以 .csv 结尾"},
      {"a.csv.sh", kCsv, "文件名须以 .csv 结尾"},
      {std::string(197, 'x') + ".csv", kCsv, "文件名过长（最多 200 字节）"},
      {"a.csv", "", "导出内容不能为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nlohmann::json::parse(post(c.name, c.content).body),
              (nlohmann::json{{"success", false}, {"message", c.message}, {"data", nullptr}}));
  }
  // Beyond the content limit (as JSON, which the body limit lets through).
  const nlohmann::json big{{"name", "big.csv"}, {"content", std::string(web::kMaxExportBytes + 1, 'x')}};
  // A content one byte over kMaxExportBytes is refused before anything is written.
  EXPECT_EQ(testsupport::request(server_.port(), "POST", "/export", "Content-Type: application/json\r\n", big.dump()).body,
            R"({"success":false,"message":"导出内容过大（最多 8 MiB）","data":null})" "\n");
  // None of the refused requests above got far enough to create the download folder.
  EXPECT_FALSE(fs::exists(home_ / "Downloads"));
  // Exactly at the name limit, any letter case of the extension.
  EXPECT_EQ(exported(std::string(196, 'x') + ".CSV")["success"], true);
}

// A foreign Origin gets a 403 and no folder; a loopback Origin, port included, is accepted.
TEST_F(Export, ForeignOriginIsForbidden) {
  EXPECT_EQ(post("a.csv", kCsv, "Origin: http://evil.example\r\n").status, 403u);
  EXPECT_FALSE(fs::exists(home_ / "Downloads"));
  EXPECT_EQ(nlohmann::json::parse(post("a.csv", kCsv, "Origin: http://127.0.0.1:20731\r\n").body)["success"], true);
}

// A regular file sits where the folder should be, so creating it fails, and the message gives the
// path and the errno text.
TEST_F(Export, UnwritableFolderSaysWhy) {
  std::ofstream(home_ / "file") << "x";
  userDirs("XDG_DOWNLOAD_DIR=\"$HOME/file/dl\"\n");
  const auto got = exported("a.csv");
  EXPECT_EQ(got["success"], false);
  EXPECT_EQ(got["message"], "保存文件失败：" + (home_ / "file" / "dl").string() + ": not a directory") << got;
}

}  // namespace
