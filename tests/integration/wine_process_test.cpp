// The Windows executable as a whole process under wine: how Windows ends it, and its HTTP
// service seen from outside. Runs when ZA_TEST_ASSISTANT names the executable and the
// assistant is started through tests/support/wine-run inside a session (the Windows build's
// CTest does both); skipped in the native run, where the process tests cover the same ground.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "group_socket.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Process;

namespace {

class WindowsAssistant : public testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("ZA_TEST_ASSISTANT");
    if (!exe || !*exe) GTEST_SKIP() << "the Windows executable runs only under wine (make test-windows)";
    tmp_ = testsupport::makeTempDir("za-wine");
  }
  void TearDown() override {
    if (!tmp_.empty()) fs::remove_all(tmp_);
  }

  // %TEMP% and %APPDATA% are folders of tmp_ (wine-run links them there).
  std::unique_ptr<Process> start(std::vector<std::string> args) {
    return std::make_unique<Process>(ZA_ASSISTANT_EXE, args,
                                     std::map<std::string, std::optional<std::string>>{
                                         {"TMPDIR", tmp_.string()},
                                         {"APPDATA", (tmp_ / "appdata").string()}});
  }
  std::unique_ptr<Process> startServing() {
    auto p = start({"-b"});
    EXPECT_TRUE(testsupport::waitForPort(testsupport::kAssistantPort, 10s)) << p->err();
    return p;
  }
  fs::path lockFile() const { return tmp_ / "zephal-assistant.lock"; }
  // Standard error with line ends as on Linux: the C runtime's descriptors are in text mode on
  // Windows and end each line written to a file or pipe with CR LF.
  static std::string lines(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  }

  fs::path tmp_;
};

// Ctrl+C reaches the console handler (wine turns SIGINT into CTRL_C_EVENT): a clean end with
// status 0, the lock released, and the next copy starts.
TEST_F(WindowsAssistant, CtrlCEndsWithStatusZeroAndReleasesTheLock) {
  auto p = startServing();
  ASSERT_TRUE(fs::exists(lockFile()));
  p->kill(SIGINT);
  EXPECT_EQ(p->wait(10s), 0) << p->err();
  EXPECT_FALSE(fs::exists(lockFile()));
  auto next = startServing();
  EXPECT_TRUE(next->running());
}

// LockFileEx against a second copy, and the first keeps serving.
TEST_F(WindowsAssistant, SecondCopyIsRefused) {
  auto first = startServing();
  auto second = start({"-b"});
  EXPECT_EQ(second->wait(10s), 1);
  EXPECT_NE(lines(second->err()).find(
                "level=fatal msg=\"another instance of Zephal is already running, exiting\"\n"),
            std::string::npos)
      << second->err();
  EXPECT_TRUE(first->running());
  EXPECT_EQ(testsupport::get("/resources/web/").status, 200u);
}

TEST_F(WindowsAssistant, Help) {
  auto help = start({"-h"});
  EXPECT_EQ(help->wait(10s), 0);
  EXPECT_NE(lines(help->err()).find("  -b\tbackend only mode\n  -d\tenable debug mode\n  -l\tload from local resource\n"),
            std::string::npos)
      << help->err();
  EXPECT_FALSE(fs::exists(lockFile()));
}

// The page on both loopback addresses and nowhere else; foreign Hosts and Origins refused.
TEST_F(WindowsAssistant, HttpRules) {
  auto p = startServing();
  const auto page = testsupport::get("/resources/web/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("<div id=\"app\""), std::string::npos);

  const auto overIpv6 = testsupport::exchange(testsupport::kAssistantPort,
                                              "GET /resources/web/ HTTP/1.1\r\nHost: [::1]:20731\r\n"
                                              "Connection: close\r\n\r\n",
                                              1, false, "::1");
  EXPECT_EQ(overIpv6.front().status, 200u);
  // Bound to 127.0.0.1 itself, not to the whole loopback network or every address.
  EXPECT_THROW(testsupport::exchange(testsupport::kAssistantPort,
                                     "GET /resources/web/ HTTP/1.1\r\nHost: localhost\r\n\r\n", 1, false,
                                     "127.0.0.2"),
               std::exception);

  struct Case {
    const char* method;
    const char* target;
    const char* extra;
    bool refused;
  };
  const char* form = "Content-Type: application/x-www-form-urlencoded\r\n";
  for (const Case& c : {Case{"GET", "/resources/web/", "Host: evil.example\r\n", true},
                        Case{"GET", "/resources/web/", "Host: 127.0.0.2:20731\r\n", true},
                        Case{"GET", "/resources/web/", "Host: localhost:20731\r\n", false},
                        Case{"POST", "/update_config?address=127.0.0.9", "Origin: http://evil.example\r\n", true},
                        Case{"POST", "/update_config?address=127.0.0.9", "Origin: http://localhost:20731\r\n", false}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.extra);
    const bool post = std::string_view(c.method) == "POST";
    const auto r = testsupport::request(testsupport::kAssistantPort, c.method, c.target,
                                        std::string(c.extra) + (post ? form : "") + "Connection: close\r\n",
                                        post ? "payload=%7B%7D" : "");
    if (c.refused) {
      EXPECT_EQ(r.status, 403u);
      EXPECT_EQ(r.body, "403 Forbidden\n");
    } else {
      EXPECT_NE(r.status, 403u);
    }
  }
}

// Our announcements reach the group through loopback, from the discovery port, as the
// assistant's own record.
TEST_F(WindowsAssistant, AnnouncementsReachTheGroup) {
  const in_addr loopback{htonl(INADDR_LOOPBACK)};
  const int fd = testsupport::groupSocket(testsupport::groupEndpoint().sin_addr, testsupport::kDiscoveryPort,
                                          loopback, loopback);
  ASSERT_GE(fd, 0) << errno;
  timeval tv{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  auto p = startServing();
  nlohmann::json record;
  sockaddr_in from{};
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (record.is_null() && std::chrono::steady_clock::now() < end) {
    char buf[4096];
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    auto doc = nlohmann::json::parse(std::string(buf, static_cast<size_t>(n)), nullptr, false);
    if (doc.is_object() && doc.value("role", "") == "zephal-assistant") record = doc;
  }
  close(fd);
  ASSERT_FALSE(record.is_null()) << "no announcement heard";
  EXPECT_EQ(ntohs(from.sin_port), testsupport::kDiscoveryPort);
  EXPECT_EQ(record.value("platform", ""), "windows");
}

}  // namespace
