// The assistant as a whole process: start-up, the instance lock, and the ways it ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "http_client.hpp"
#include "process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Process;

namespace {

class Assistant : public testing::Test {
 protected:
  void SetUp() override { tmp_ = testsupport::makeTempDir("za-it"); }
  void TearDown() override { fs::remove_all(tmp_); }

  std::unique_ptr<Process> start(std::vector<std::string> args, const fs::path& cwd = {}) {
    // No display: a start without -b must fail rather than open a window.
    return std::make_unique<Process>(ZA_ASSISTANT_EXE, args,
                                     std::map<std::string, std::optional<std::string>>{
                                         {"TMPDIR", tmp_.string()},
                                         {"APPDATA", (tmp_ / "appdata").string()},
                                         {"DISPLAY", std::nullopt},
                                         {"WAYLAND_DISPLAY", std::nullopt}},
                                     cwd);
  }
  std::unique_ptr<Process> startServing() {
    auto p = start({"-b"});
    EXPECT_TRUE(testsupport::waitForPort(20731, 5s)) << p->err();
    return p;
  }
  fs::path lockFile() const { return tmp_ / "zephal-assistant.lock"; }

  fs::path tmp_;
};

TEST_F(Assistant, BackendOnlyServesAndHoldsTheLock) {
  auto p = startServing();
  EXPECT_TRUE(fs::exists(lockFile()));
  const auto reply = testsupport::get("/resources/web/");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_NE(reply.body.find("<div id=\"app\">"), std::string::npos);
  EXPECT_TRUE(p->running());
  // the request log goes to standard output
  p->kill(SIGTERM);
  EXPECT_EQ(p->wait(5s), 128 + SIGTERM);
  EXPECT_NE(p->out().find("\"GET http://localhost:20731/resources/web/ HTTP/1.1\" from 127.0.0.1:"),
            std::string::npos)
      << p->out();
}

TEST_F(Assistant, SecondCopyEndsAndLeavesTheFirstAlone) {
  auto first = startServing();
  auto second = start({"-b"});
  EXPECT_EQ(second->wait(5s), 1);
  // plain line form when standard error is not a terminal
  EXPECT_TRUE(std::regex_search(
      second->err(),
      std::regex(R"(^time="\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4}" level=fatal )"
                 R"(msg="another instance of Zephal is already running, exiting"\n$)")))
      << second->err();
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(fs::exists(lockFile()));
  EXPECT_EQ(testsupport::get("/resources/web/").status, 200u);
  // Without a window there is nothing to bring forward, so nothing listens for the request.
  EXPECT_FALSE(fs::exists(tmp_ / "zephal-assistant.raise"));
}

TEST_F(Assistant, KilledCopyDoesNotBlockTheNext) {
  {
    auto p = startServing();
    p->kill(SIGKILL);
    p->wait(5s);
  }
  ASSERT_TRUE(fs::exists(lockFile()));
  auto next = startServing();
  EXPECT_TRUE(next->running());
}

TEST_F(Assistant, PlantedLinkInsteadOfTheLockIsRefused) {
  // Another user's link in the shared temporary folder must not make us create their file.
  const auto target = tmp_ / "elsewhere";
  fs::create_symlink(target, lockFile());
  auto p = start({"-b"});
  EXPECT_EQ(p->wait(5s), 1);
  EXPECT_NE(p->err().find("level=fatal msg=\"failed to acquire singleton lock: " + lockFile().string() +
                          " is a symbolic link\""),
            std::string::npos)
      << p->err();
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_TRUE(fs::is_symlink(lockFile()));
}

TEST_F(Assistant, TakenPortEndsWithStatusOne) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(20731);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 4), 0);
  auto p = start({"-b"});
  EXPECT_EQ(p->wait(5s), 1);
  EXPECT_NE(p->err().find("level=fatal msg=\"listen tcp 127.0.0.1:20731: bind: address already in use\""),
            std::string::npos)
      << p->err();
  // a fatal end does not release: the file stays for the next copy to lock again
  EXPECT_TRUE(fs::exists(lockFile()));
  close(s);
}

TEST_F(Assistant, WindowStartWithoutDisplayFailsClearly) {
  auto p = start({});
  EXPECT_EQ(p->wait(10s), 1);
  EXPECT_NE(p->err().find("level=fatal msg=\"running bootstrap failed: "), std::string::npos) << p->err();
}

TEST_F(Assistant, SwitchErrorsAndHelp) {
  auto help = start({"-h"});
  EXPECT_EQ(help->wait(5s), 0);
  EXPECT_NE(help->err().find("  -b\tbackend only mode\n  -d\tenable debug mode\n  -l\tload from local resource\n"),
            std::string::npos);
  auto bad = start({"-x"});
  EXPECT_EQ(bad->wait(5s), 2);
  EXPECT_NE(bad->err().find("flag provided but not defined: -x"), std::string::npos);
  EXPECT_FALSE(fs::exists(lockFile()));
}

TEST_F(Assistant, LocalModeWithoutDirectoryAnswers404) {
  auto p = start({"-b", "-l"}, tmp_);
  ASSERT_TRUE(testsupport::waitForPort(20731, 5s)) << p->err();
  for (const char* target : {"/resources/web/", "/resources/web/favicon.ico"}) {
    const auto reply = testsupport::get(target);
    EXPECT_EQ(reply.status, 404u) << target;
    EXPECT_EQ(reply.body, "404 page not found\n");
  }
}

TEST_F(Assistant, LocalModeServesTheWorkingDirectory) {
  fs::create_directories(tmp_ / "resources/web");
  { std::ofstream(tmp_ / "resources/web/index.html") << "<p>local</p>"; }
  auto p = start({"-l", "-b"}, tmp_);
  ASSERT_TRUE(testsupport::waitForPort(20731, 5s)) << p->err();
  const auto reply = testsupport::get("/resources/web/");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "<p>local</p>");
  EXPECT_TRUE(reply.has("last-modified"));
}

}  // namespace
