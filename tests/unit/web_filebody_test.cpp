// Bodies sent from a file with sendfile(2) instead of from memory: the embedded tree from sealed
// in-memory copies of its files, and a tree backed by a file of the test's own. The bytes must be those of
// memory, for whole files and ranges, and a client that reads slowly or hangs up mid-body
// must neither hold up others nor leave anything behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "resources/assets.hpp"
#include "resources/sealedfile.hpp"
#include "support/web_harness.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::request;

// Files held in memory and, shifted by a header of junk, in one temporary file: fileSpan
// answers the file's descriptor, so the service sends from the file.
class FileBackedTree final : public resources::FileTree {
 public:
  explicit FileBackedTree(std::map<std::string, std::string> files) : files_(std::move(files)) {
    char path[] = "/tmp/za-filebody-XXXXXX";
    fd_ = ::mkstemp(path);
    ::unlink(path);
    std::string all(4099, '#');  // an odd offset for every file
    for (auto& [name, bytes] : files_) {
      offsets_[bytes.data()] = all.size();
      all += bytes;
    }
    EXPECT_EQ(::pwrite(fd_, all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
  }
  ~FileBackedTree() override { ::close(fd_); }

  std::optional<resources::FileNode> stat(std::string_view name, std::error_code& ec) const override {
    ec.clear();
    if (name == "." || name == "resources" || name == "resources/web") return resources::FileNode{true, 0, {}};
    if (auto it = files_.find(std::string(name)); it != files_.end())
      return resources::FileNode{false, it->second.size(), {}};
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  std::vector<resources::DirEntry> list(std::string_view, std::error_code& ec) const override {
    ec = std::make_error_code(std::errc::permission_denied);
    return {};
  }
  std::optional<std::string_view> content(std::string_view name, std::string&, std::error_code& ec) const override {
    if (auto c = stat(name, ec); !c || c->dir) return std::nullopt;
    return files_.at(std::string(name));
  }
  std::optional<resources::FileSpan> fileSpan(std::string_view bytes) const override {
    for (const auto& [name, content] : files_)
      if (bytes.data() >= content.data() && bytes.data() + bytes.size() <= content.data() + content.size()) {
        ++spans;
        return resources::FileSpan{fd_, offsets_.at(content.data()) +
                                            static_cast<std::uint64_t>(bytes.data() - content.data())};
      }
    return std::nullopt;
  }

  mutable std::atomic<int> spans{0};  // how often the service asked

 private:
  std::map<std::string, std::string> files_;
  std::map<const char*, std::uint64_t> offsets_;  // where each file's bytes start in the file
  int fd_ = -1;
};

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 997) & 0xff);
  return s;
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The ranges every file-sent body is checked with: the edges, a middle stretch across the
// 64 KiB marks, the tail, and several at once (built in memory, not sent from the file).
void expectRangesMatch(unsigned short port, std::string_view target, std::string_view bytes) {
  const size_t n = bytes.size();
  struct Case {
    std::string range;
    size_t from, length;
  };
  for (const Case& c : {Case{"0-0", 0, 1}, Case{"1-65537", 1, 65537}, Case{fmt::format("{}-", n / 3), n / 3, n - n / 3},
                        Case{"-20000", n - 20000, 20000}, Case{fmt::format("0-{}", n * 2), 0, n}}) {
    SCOPED_TRACE(c.range);
    const auto r = request(port, "GET", target, "Range: bytes=" + c.range + "\r\n");
    EXPECT_EQ(r.status, 206u);
    EXPECT_EQ(r.header("Content-Range"), fmt::format("bytes {}-{}/{}", c.from, c.from + c.length - 1, n));
    EXPECT_TRUE(r.body == bytes.substr(c.from, c.length)) << "body differs, " << r.body.size() << " bytes";
  }
  const auto multi = request(port, "GET", target, fmt::format("Range: bytes=0-99,{}-{}\r\n", n - 50000, n - 1));
  EXPECT_EQ(multi.status, 206u);
  EXPECT_NE(multi.body.find(bytes.substr(n - 50000)), std::string::npos);
  const auto head = request(port, "HEAD", target);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(n));
}

TEST(FileBodies, EmbeddedFilesGoOutOfSealedCopiesByteForByte) {
  const auto tree = resources::assets();
  testsupport::TestServer server(tree, false);
  std::string holder;
  std::error_code ec;
  std::vector<std::string> dirs{"resources/web"}, files;
  while (!dirs.empty()) {
    const std::string dir = dirs.back();
    dirs.pop_back();
    for (const auto& e : tree->list(dir, ec)) (e.dir ? dirs : files).push_back(dir + "/" + e.name);
  }
  ASSERT_GE(files.size(), 3u);
  std::string largest;
  size_t fromFile = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string_view bytes = *tree->content(name, holder, ec);
    if (bytes.size() > (largest.empty() ? 0 : tree->content(largest, holder, ec)->size())) largest = name;
    if (bytes.size() >= web::sendFromFileMinBytes) {
      // The path under test is taken: a copy holds the bytes where the tree says, and a part
      // of the file is found in the same copy.
      const auto span = tree->fileSpan(bytes);
      ASSERT_TRUE(span);
      const auto tail = tree->fileSpan(bytes.substr(100));
      ASSERT_TRUE(tail);
      EXPECT_EQ(tail->fd, span->fd);
      EXPECT_EQ(tail->offset, span->offset + 100);
      std::string onDisk(bytes.size(), '\0');
      ASSERT_EQ(::pread(span->fd, onDisk.data(), onDisk.size(), static_cast<off_t>(span->offset)),
                static_cast<ssize_t>(bytes.size()));
      EXPECT_TRUE(onDisk == bytes);
      ++fromFile;
    }
    if (name.ends_with("/index.html")) continue;  // answered by a redirect
    const auto r = request(server.port(), "GET", "/" + name);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_TRUE(r.body == bytes) << "body differs, " << r.body.size() << " of " << bytes.size() << " bytes";
  }
  EXPECT_GT(fromFile, 0u);
  expectRangesMatch(server.port(), "/" + largest, *tree->content(largest, holder, ec));
  EXPECT_TRUE(server.logMatches(fmt::format("\"GET http://localhost:{}/{} HTTP/1.1\" from [^ ]+ - 200 {}B in ",
                                            server.port(), largest, tree->content(largest, holder, ec)->size())));
}

TEST(FileBodies, SealedCopyHoldsTheBytesAndCannotChange) {
  const std::string bytes = "bytes sent to many clients, which nobody may change meanwhile";
  const int fd = resources::sealedCopy(bytes);
  ASSERT_GE(fd, 0);
  std::string back(bytes.size() + 1, '\0');
  ASSERT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(back.substr(0, bytes.size()), bytes);
  EXPECT_LT(::pwrite(fd, "X", 1, 0), 0);
  EXPECT_NE(::ftruncate(fd, 1), 0);
  EXPECT_NE(::ftruncate(fd, 1 << 20), 0);
  ::close(fd);
}

class FileBacked : public ::testing::Test {
 protected:
  static constexpr size_t bigSize = 6 << 20;
  void SetUp() override {
    tree_ = std::make_shared<FileBackedTree>(std::map<std::string, std::string>{
        {"resources/web/big.bin", pattern(bigSize, 1)},
        {"resources/web/mid.js", pattern(web::sendFromFileMinBytes, 2)},
        {"resources/web/small.txt", pattern(web::sendFromFileMinBytes - 1, 3)}});
    server_ = std::make_unique<testsupport::TestServer>(tree_, false);
  }
  unsigned short port() const { return server_->port(); }
  std::string content(const std::string& name) const {
    std::string holder;
    std::error_code ec;
    return std::string(*tree_->content(name, holder, ec));
  }
  tcp::socket connectSmallBuffer(asio::io_context& io) const {
    tcp::socket s(io);
    s.open(tcp::v4());
    s.set_option(asio::socket_base::receive_buffer_size(4096));
    s.connect({asio::ip::address_v4::loopback(), port()});
    return s;
  }

  std::shared_ptr<FileBackedTree> tree_;
  std::unique_ptr<testsupport::TestServer> server_;
};

TEST_F(FileBacked, BodiesFromTheFileEqualMemoryAndKeepTheConnectionUsable) {
  for (const char* name : {"big.bin", "mid.js", "small.txt"}) {
    SCOPED_TRACE(name);
    const std::string bytes = content(std::string("resources/web/") + name);
    const int before = tree_->spans;
    const auto r = request(port(), "GET", std::string("/resources/web/") + name);
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(r.body == bytes) << "body differs, " << r.body.size() << " bytes";
    // From the threshold on the body leaves from the file; below it, with the head.
    EXPECT_EQ(tree_->spans - before, bytes.size() >= web::sendFromFileMinBytes ? 1 : 0);
  }
  expectRangesMatch(port(), "/resources/web/big.bin", content("resources/web/big.bin"));

  // Pipelined: file-sent bodies and a small one in one go, answered in order.
  const std::string get = "GET /resources/web/{} HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const auto replies = testsupport::exchange(
      port(), fmt::format(fmt::runtime(get), "mid.js") + fmt::format(fmt::runtime(get), "small.txt") +
                  fmt::format(fmt::runtime(get), "big.bin") + fmt::format(fmt::runtime(get), "mid.js"),
      4);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_TRUE(replies[0].body == content("resources/web/mid.js"));
  EXPECT_TRUE(replies[1].body == content("resources/web/small.txt"));
  EXPECT_TRUE(replies[2].body == content("resources/web/big.bin"));
  EXPECT_TRUE(replies[3].body == content("resources/web/mid.js"));
}

TEST_F(FileBacked, SlowReaderGetsEverythingAndHoldsUpNobody) {
  asio::io_context io;
  tcp::socket slow = connectSmallBuffer(io);
  const std::string get = "GET /resources/web/big.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  asio::write(slow, asio::buffer(get));
  // It reads a little now and then; meanwhile others are served at once.
  std::string got;
  char buf[4096];
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(50ms);
    got.append(buf, slow.read_some(asio::buffer(buf)));
    const auto start = Clock::now();
    EXPECT_EQ(request(port(), "GET", "/resources/web/mid.js").body.size(), web::sendFromFileMinBytes);
    EXPECT_LT(Clock::now() - start, 2s);
  }
  boost::system::error_code ec;
  for (size_t n; (n = slow.read_some(asio::buffer(buf), ec)) > 0 || !ec;) got.append(buf, n);
  const size_t headEnd = got.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_TRUE(got.substr(headEnd + 4) == content("resources/web/big.bin")) << got.size() << " bytes";
}

TEST_F(FileBacked, ClientsHangingUpMidBodyLeaveNothingBehind) {
  // Warm up: the service's own descriptors (listeners, pool) are counted before.
  EXPECT_EQ(request(port(), "GET", "/resources/web/mid.js").status, 200u);
  const size_t before = openDescriptors();
  {
    asio::io_context io;
    std::vector<tcp::socket> quitters;
    for (int i = 0; i < 8; ++i) {
      quitters.push_back(connectSmallBuffer(io));
      asio::write(quitters.back(),
                  asio::buffer(std::string_view("GET /resources/web/big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")));
      char buf[1000];
      quitters.back().read_some(asio::buffer(buf));
      if (i % 2 == 0) quitters.back().set_option(asio::socket_base::linger(true, 0));  // a reset
    }
  }  // all closed mid-body
  // Their sessions end: the count comes back, and the service goes on.
  size_t now = 0;
  for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(20ms))
    if ((now = openDescriptors()) <= before) break;
  EXPECT_LE(now, before);
  EXPECT_TRUE(request(port(), "GET", "/resources/web/big.bin").body == content("resources/web/big.bin"));
  EXPECT_TRUE(server_->logMatches("\"GET http://localhost/resources/web/big.bin HTTP/1.1\" from [^ ]+ - 200 " +
                                  std::to_string(bigSize) + "B in "));
}

}  // namespace
