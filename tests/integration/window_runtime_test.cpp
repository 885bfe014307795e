// The window runtime (zephal-window) on its own, the test playing its host on the window
// link: what it does with window.create's options before any other command comes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "process.hpp"
#include "x11.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::Process;

namespace {

constexpr const char* Title = "za-runtime-test";
constexpr const char* Secret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class WindowRuntime : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::xvfbAvailable()) GTEST_SKIP() << "Xvfb is not installed; scripts/setup installs it (package xvfb)";
    tmp_ = testsupport::makeTempDir("za-runtime");
    std::ofstream(tmp_ / "entry.js") << "// bridge\n";
    xvfb_ = std::make_unique<testsupport::Xvfb>();
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    x_ = std::make_unique<testsupport::XClient>(xvfb_->display());
    ASSERT_TRUE(x_->ok());
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
  }
  void TearDown() override {
    runtime_.reset();
    x_.reset();
    xvfb_.reset();
    if (!tmp_.empty()) fs::remove_all(tmp_);
  }

  std::vector<std::string> arguments() const {
    return {(tmp_ / "entry.js").string(), fmt::format("127.0.0.1:{}", acceptor_.local_endpoint().port()), "false"};
  }
  // Starts the runtime as its host does, with `args` and the secret or, started ahead,
  // handing them over on descriptor 3 (`handed`: the lines the host writes there before it
  // closes it). The runtime leads a process group of its own, so that whatever it starts can
  // be found.
  void launch(const std::vector<std::string>& args, const std::optional<std::vector<std::string>>& handed = {}) {
    buffer_.clear();  // what an earlier runtime sent after its last reply
    std::vector<std::string> command{"sh", "-c", "exec \"$0\" \"$@\" 3<\"$TEST_HANDED\"", ZA_WINDOW_EXE};
    std::ofstream out(tmp_ / "handed");
    for (const auto& line : handed ? *handed : std::vector<std::string>{Secret}) out << line << "\n";
    out.close();
    command.insert(command.end(), args.begin(), args.end());
    runtime_ = std::make_unique<Process>("/usr/bin/setsid", command,
                                         std::map<std::string, std::optional<std::string>>{
                                             {"DISPLAY", xvfb_->display()},
                                             {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                                             {"TMPDIR", tmp_.string()},
                                             {"TEST_HANDED", (tmp_ / "handed").string()}});
  }
  void start(const std::optional<std::vector<std::string>>& ahead = {}) {
    auto handed = arguments();
    handed.push_back(Secret);
    launch(ahead ? *ahead : arguments(), ahead ? std::optional(handed) : std::nullopt);
    acceptor_.accept(socket_);
    // It proves itself first, with the secret it was handed.
    EXPECT_EQ(next(), json::parse(R"({"event":"hello","secret":")" + std::string(Secret) + "\"}"));
    EXPECT_EQ(next().value("event", ""), "ready");
  }
  // The processes of the runtime's group other than the runtime itself, by name.
  std::vector<std::string> helpers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "stat");
      std::string stat;
      if (!std::getline(in, stat)) continue;
      const auto close = stat.rfind(')');
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      pid_t parent = 0, group = 0;
      rest >> state >> parent >> group;
      const pid_t pid = std::stoi(name);
      if (group == runtime_->pid() && pid != runtime_->pid() && state != "Z")
        names.push_back(stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
    }
    return names;
  }
  // The next message from the runtime.
  json next() {
    boost::system::error_code ec;
    const std::size_t n = asio::read_until(socket_, asio::dynamic_buffer(buffer_), '\n', ec);
    if (ec) return {{"event", "(closed)"}};
    json m = json::parse(buffer_.substr(0, n - 1));
    buffer_.erase(0, n);
    return m;
  }
  // Sends a command and answers its reply, skipping events on the way.
  json request(json command) {
    command["seq"] = ++seq_;
    asio::write(socket_, asio::buffer(command.dump() + "\n"));
    for (;;) {
      json m = next();
      if (m.value("event", "") == "(closed)" || (m.value("event", "") == "reply" && m.value("seq", 0) == seq_)) return m;
    }
  }

  fs::path tmp_;
  std::unique_ptr<testsupport::Xvfb> xvfb_;
  std::unique_ptr<testsupport::XClient> x_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  tcp::socket socket_{io_};
  std::string buffer_;
  int seq_ = 0;
  std::unique_ptr<Process> runtime_;
};

// Given the size the host will resize it to, the window is created at that size, so the page
// is laid out once at its final width; without one it keeps the runtime's default.
TEST_F(WindowRuntime, CreatesTheWindowAtTheSizeItIsGiven) {
  struct Case {
    json size;
    bool ahead;  // started ahead, its arguments handed over on descriptor 3
    int width, height;
  };
  const json sized{{"width", 1540}, {"height", 950}};
  const Case cases[] = {{sized, false, 1540, 950}, {json::object(), false, 800, 600}, {sized, true, 1540, 950}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size.dump() + (c.ahead ? " ahead" : ""));
    if (c.ahead) start(std::vector<std::string>{"--wait-for-arguments", (tmp_ / "webkit").string()});
    else start();
    json create{{"cmd", "window.create"}, {"id", 1}, {"url", "about:blank"}, {"title", Title}, {"center", true}};
    create.update(c.size);
    ASSERT_TRUE(request(create).value("ok", false));
    // No resize is sent: what is on screen is what window.create made.
    const auto w = x_->waitFor(Title, 20s);
    ASSERT_TRUE(w) << runtime_->err();
    EXPECT_EQ(w->width, c.width);
    EXPECT_EQ(w->height, c.height);
    EXPECT_EQ(w->x, (testsupport::Xvfb::Width - c.width) / 2);
    EXPECT_EQ(request({{"cmd", "app.quit"}}).value("ok", false), true);
    EXPECT_EQ(runtime_->wait(15s), 0) << runtime_->err();
    socket_.close();
  }
}

// Started ahead (with the site data folder, so it sets up its web context too) and then not
// needed: the host closes descriptor 3 with nothing written, and it ends with all it started.
TEST_F(WindowRuntime, StartedAheadAndNotNeededItEndsWithAllItStarted) {
  launch({"--wait-for-arguments", (tmp_ / "webkit").string()}, std::vector<std::string>{});
  EXPECT_EQ(runtime_->wait(20s), 0) << runtime_->err();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!helpers().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(helpers(), std::vector<std::string>{});
}

}  // namespace
