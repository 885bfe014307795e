// Static delivery through the running service: redirects, index pages, listings, content
// types, ranges, over the in-memory tree and a directory on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "support/memtree.hpp"
#include "support/web_harness.hpp"
#include "web/disktree.hpp"
#include "web/mime.hpp"

namespace {

using testsupport::request;

constexpr std::string_view indexHtml = "<!doctype html><title>Corvane</title>\n";
constexpr std::string_view script = "console.log('hello, 0123456789');\n";

// 1,000 bytes: room for more distinct ranges than the service honours.
const std::string& thousand() {
  static const std::string content = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  return content;
}

std::shared_ptr<const resources::FileTree> embedded() {
  return std::make_shared<testsupport::MemTree>(std::map<std::string, std::string_view>{
      {"resources/web/thousand.txt", thousand()},
      {"resources/web/index.html", indexHtml},
      {"resources/web/favicon.ico", "\x00\x00\x01\x00"},
      {"resources/web/assets/index-67c96f7f.js", script},
      {"resources/web/assets/index-64f7756e.css", "body{}"},
      {"resources/web/assets/LOGO.PNG", "\x89PNG"},
      {"resources/web/empty.txt", ""},
      {"resources/web/odd/a&b <c>.txt", "x"},
      {"resources/web/odd/x:y", "x"},
      {"resources/web/odd/q?#.txt", "x"},
      {"resources/web/odd/sub/f", "x"},
  });
}

class EmbeddedFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new testsupport::TestServer(embedded(), false); }
  static void TearDownTestSuite() { delete server; }
  static unsigned short port() { return server->port(); }
  static testsupport::TestServer* server;
};
testsupport::TestServer* EmbeddedFiles::server = nullptr;

TEST_F(EmbeddedFiles, CanonicalRedirects) {
  struct Case {
    const char* target;
    const char* location;
  };
  for (const Case& c : {Case{"/resources/web/index.html", "./"},
                        Case{"/resources/web/index.html?v=2", "./?v=2"},
                        Case{"/resources/web", "web/"},
                        Case{"/resources/web/assets?x", "assets/?x"},
                        Case{"/resources/web/favicon.ico/", "../favicon.ico"},
                        Case{"/resources/web/odd/sub/index.html", "./"}}) {
    SCOPED_TRACE(c.target);
    const auto r = request(port(), "GET", c.target);
    EXPECT_EQ(r.status, 301u);
    EXPECT_EQ(r.header("Location"), c.location);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Content-Length"), "0");
  }
}

TEST_F(EmbeddedFiles, DirectoryAnswersItsIndexWithEmptyContentType) {
  const auto r = request(port(), "GET", "/resources/web/");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, indexHtml);
  EXPECT_TRUE(r.has("Content-Type"));
  EXPECT_EQ(r.header("Content-Type"), "");
  EXPECT_FALSE(r.has("Last-Modified"));  // embedded files carry no time
  EXPECT_EQ(r.header("Content-Length"), std::to_string(indexHtml.size()));
}

TEST_F(EmbeddedFiles, ForcedContentTypes) {
  struct Case {
    const char* target;
    std::string type;
  };
  const std::string ico(web::typeByExtension(".ico"));
  EXPECT_NE(ico, "");
  for (const Case& c : {Case{"/resources/web/assets/index-67c96f7f.js", "application/javascript"},
                        Case{"/resources/web/assets/index-64f7756e.css", "text/css; charset=utf-8"},
                        Case{"/resources/web/assets/index-64f7756e.css?v=1", ""},
                        Case{"/resources/web/favicon.ico", ico},
                        Case{"/resources/web/assets/LOGO.PNG", "image/png"},
                        Case{"/resources/web/empty.txt", "text/plain; charset=utf-8"}}) {
    SCOPED_TRACE(c.target);
    const auto r = request(port(), "GET", c.target);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Type"), c.type);
  }
  EXPECT_EQ(request(port(), "GET", "/resources/web/assets/index-67c96f7f.js").body, script);
}

// Pages (the app's HTML and the listings) may not be put in another site's frame; other
// files carry no such headers.
TEST_F(EmbeddedFiles, PagesForbidFraming) {
  struct Case {
    const char* method;
    const char* target;
    bool page;
  };
  for (const Case& c : {Case{"GET", "/resources/web/", true}, Case{"HEAD", "/resources/web/", true},
                        Case{"GET", "/resources/web/odd/", true}, Case{"GET", "/resources/web/favicon.ico", false},
                        Case{"GET", "/resources/web/assets/index-67c96f7f.js", false}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto r = request(port(), c.method, c.target);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Security-Policy"), c.page ? "frame-ancestors 'none'" : "<absent>");
    EXPECT_EQ(r.header("X-Frame-Options"), c.page ? "DENY" : "<absent>");
  }
}

TEST_F(EmbeddedFiles, ListingsAreSortedAndEscaped) {
  auto r = request(port(), "GET", "/resources/");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "<pre>\n<a href=\"web/\">web/</a>\n</pre>\n");

  r = request(port(), "GET", "/resources/web/odd/");
  EXPECT_EQ(r.body,
            "<pre>\n"
            "<a href=\"a&b%20%3Cc%3E.txt\">a&amp;b &lt;c&gt;.txt</a>\n"
            "<a href=\"q%3F%23.txt\">q?#.txt</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"./x:y\">x:y</a>\n"
            "</pre>\n");
}

TEST_F(EmbeddedFiles, MissingFile) {
  for (const char* target : {"/nothing", "/resources/web/assets/none.js", "/resources/web/favicon.ico/x"}) {
    SCOPED_TRACE(target);
    const auto r = request(port(), "GET", target);
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, "404 page not found\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(EmbeddedFiles, PathsAreDecodedAndCleaned) {
  EXPECT_EQ(request(port(), "GET", "/resources/web/assets/%69ndex-67c96f7f.js").body, script);
  EXPECT_EQ(request(port(), "GET", "/resources/../resources//web/./assets/x/../index-67c96f7f.js").body, script);
  EXPECT_EQ(request(port(), "GET", "/../../resources/web/assets/index-67c96f7f.js").body, script);
  EXPECT_EQ(request(port(), "GET", "/resources/web/%zz").status, 400u);
}

TEST_F(EmbeddedFiles, ConditionalHeadersAreIgnored) {
  const auto r = request(port(), "GET", "/resources/web/assets/index-67c96f7f.js",
                         "If-None-Match: *\r\nIf-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"
                         "If-Match: \"nope\"\r\nIf-Unmodified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, script);
  // If-Range is dropped as well, so the range is honoured whatever it names.
  const auto ranged = request(port(), "GET", "/resources/web/assets/index-67c96f7f.js",
                              "Range: bytes=0-6\r\nIf-Range: \"other\"\r\n");
  EXPECT_EQ(ranged.status, 206u);
  EXPECT_EQ(ranged.body, "console");
}

TEST_F(EmbeddedFiles, RangesAndHead) {
  const std::string size = std::to_string(script.size());
  const char* js = "/resources/web/assets/index-67c96f7f.js";
  struct Case {
    const char* range;
    unsigned status;
    std::string body;
    std::string contentRange;
  };
  for (const Case& c : {Case{"bytes=0-6", 206, "console", "bytes 0-6/" + size},
                        Case{"bytes=-3", 206, std::string(script.substr(script.size() - 3)), "bytes " + std::to_string(script.size() - 3) + "-" +
                                                              std::to_string(script.size() - 1) + "/" + size},
                        Case{"bytes=12-", 206, std::string(script.substr(12)),
                             "bytes 12-" + std::to_string(script.size() - 1) + "/" + size},
                        Case{"bytes=999-", 416, "invalid range: failed to overlap\n", "bytes */" + size},
                        Case{"bytes=5-1", 416, "invalid range\n", "<absent>"},
                        Case{"bytes=0-999,0-999", 200, std::string(script), "<absent>"},
                        // Overlapping ranges would send some bytes twice: the whole file instead.
                        Case{"bytes=0-1,1-2", 200, std::string(script), "<absent>"},
                        Case{"bytes=5-9,0-0,0-0", 200, std::string(script), "<absent>"},
                        Case{"bytes=-5,0-0,28-", 200, std::string(script), "<absent>"}}) {
    SCOPED_TRACE(c.range);
    const auto r = request(port(), "GET", js, std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Range"), c.contentRange);
    if (c.status != 416) {
      EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    }
  }
  // An empty file ignores the range.
  EXPECT_EQ(request(port(), "GET", "/resources/web/empty.txt", "Range: bytes=0-1\r\n").status, 200u);

  const auto multi = request(port(), "GET", js, "Range: bytes=0-1,8-9\r\n");
  EXPECT_EQ(multi.status, 206u);
  const std::string type = multi.header("Content-Type");
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(multi.body, "--" + boundary + "\r\nContent-Range: bytes 0-1/" + size +
                            "\r\nContent-Type: application/javascript\r\n\r\nco\r\n--" + boundary +
                            "\r\nContent-Range: bytes 8-9/" + size +
                            "\r\nContent-Type: application/javascript\r\n\r\nlo\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(multi.header("Content-Length"), std::to_string(multi.body.size()));

  // Up to 100 distinct ranges are honoured; beyond that the file is sent whole.
  const auto oneByteRanges = [](int count) {
    std::string header = "Range: bytes=";
    for (int i = 0; i < count; ++i) header += fmt::format("{}{}-{}", i == 0 ? "" : ",", i * 2, i * 2);
    return header + "\r\n";
  };
  const auto many = request(port(), "GET", "/resources/web/thousand.txt", oneByteRanges(100));
  EXPECT_EQ(many.status, 206u);
  EXPECT_EQ(many.header("Content-Type").rfind("multipart/byteranges", 0), 0u);
  const auto tooMany = request(port(), "GET", "/resources/web/thousand.txt", oneByteRanges(101));
  EXPECT_EQ(tooMany.status, 200u);
  EXPECT_EQ(tooMany.body, thousand());
  EXPECT_EQ(request(port(), "GET", "/resources/web/thousand.txt", oneByteRanges(50000)).body, thousand());

  const auto head = request(port(), "HEAD", js);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), size);
  EXPECT_EQ(head.header("Accept-Ranges"), "bytes");
}

TEST_F(EmbeddedFiles, EveryStandardMethodReachesTheFiles) {
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(request(port(), method, "/resources/web/assets/index-67c96f7f.js").body, script);
  }
}

// The -l mode: the directory resources/web on disk, with the prefix stripped.
class DiskFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("web-disk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "assets");
    std::ofstream(root / "index.html") << indexHtml;
    std::ofstream(root / "assets" / "app.js") << script;
    std::filesystem::last_write_time(root / "index.html",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

TEST_F(DiskFiles, ServesUnderThePrefix) {
  testsupport::TestServer server(web::diskTree(root.string()), true);
  const auto port = server.port();
  EXPECT_EQ(request(port, "GET", "/index.html").status, 404u);
  EXPECT_EQ(request(port, "GET", "/index.html").body, "404 page not found\n");
  auto r = request(port, "GET", "/resources/web/index.html");
  EXPECT_EQ(r.status, 301u);
  EXPECT_EQ(r.header("Location"), "./");
  r = request(port, "GET", "/resources/web/");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, indexHtml);
  EXPECT_TRUE(r.has("Last-Modified"));
  EXPECT_NE(r.header("Last-Modified").find(" GMT"), std::string::npos);
  r = request(port, "GET", "/resources/web/assets/app.js", "Range: bytes=0-6\r\n");
  EXPECT_EQ(r.status, 206u);
  EXPECT_EQ(r.body, "console");
  EXPECT_EQ(r.header("Content-Type"), "application/javascript");
  r = request(port, "GET", "/resources/web/assets/");
  EXPECT_EQ(r.body, "<pre>\n<a href=\"app.js\">app.js</a>\n</pre>\n");
  EXPECT_EQ(request(port, "GET", "/resources/web/../../etc/passwd").status, 404u);
  // A NUL can be in no name on disk, and no name is longer than the file system allows.
  const std::string longName = "/resources/web/assets/" + std::string(256, 'a') + ".js";
  for (const std::string& target : {std::string("/resources/web/assets/app.js%00"), std::string("/resources/web/%00/app.js"),
                                   std::string("/resources/web/a%00b"), longName}) {
    SCOPED_TRACE(target);
    r = request(port, "GET", target);
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, "404 page not found\n");
  }
}

TEST_F(DiskFiles, TreeRefusesNamesOutsideTheRoot) {
  auto tree = web::diskTree(root.string());
  std::error_code ec;
  std::string holder;
  for (const char* name : {"../index.html", "assets/../../x", "/etc/passwd", "assets//app.js", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(tree->stat(name, ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(tree->content(name, holder, ec));
  }
  auto node = tree->stat("assets/app.js", ec);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->size, script.size());
  EXPECT_TRUE(node->modTime);
  EXPECT_EQ(tree->content("assets/app.js", holder, ec).value_or(""), script);
  EXPECT_EQ(tree->stat(".", ec)->dir, true);
  tree->stat("assets/app.js/x", ec);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST_F(DiskFiles, FilesOfEverySizeComeWholeFromOneLookup) {
  testsupport::TestServer server(web::diskTree(root.string()), true);
  // Sizes around the one-read guess (the size fstat tells) and past a page.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + i % 53);
    const std::string name = "f" + std::to_string(size) + ".txt";
    std::ofstream(root / name, std::ios::binary) << bytes;
    const auto r = request(server.port(), "GET", "/resources/web/" + name);
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(r.body == bytes) << r.body.size() << " bytes";
    EXPECT_TRUE(r.has("Last-Modified"));
    const auto head = request(server.port(), "HEAD", "/resources/web/" + name);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(size));
    EXPECT_EQ(head.header("Last-Modified"), r.header("Last-Modified"));
  }
  // A folder looked up as if a file is still redirected or listed, not read.
  EXPECT_EQ(request(server.port(), "GET", "/resources/web/assets").status, 301u);
  EXPECT_EQ(request(server.port(), "GET", "/resources/web/assets/app.js/").header("Location"), "../app.js");
  // A folder named like an index page is listed as a folder.
  std::filesystem::create_directories(root / "sub" / "index.html");
  const auto sub = request(server.port(), "GET", "/resources/web/sub/");
  EXPECT_EQ(sub.status, 200u);
  EXPECT_EQ(sub.body, "<pre>\n</pre>\n");
}

}  // namespace
