// The window link against what else can reach a loopback port: other local programs and web
// pages. The real program and runtime under a private X server; the runtime is held back at
// its start (a wrapper in its place waits for the test's word), so that strays reach the
// link before it does as well as after.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "build_settings.hpp"
#include "files.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "provisioned.hpp"
#include "window_fixture.hpp"
#include "window_page.hpp"
#include "x11.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ContentHeight;
using testsupport::ContentWidth;
using testsupport::Process;
using testsupport::until;

namespace {

// Put where the runtime goes: waits for the file "go" before it becomes the runtime.
constexpr const char* HeldRuntime = R"sh(#!/bin/sh
: > "$HOLD_DIR/held"
while [ ! -e "$HOLD_DIR/go" ]; do sleep 0.02; done
exec "$0.real" "$@"
)sh";

// The inodes of the sockets a process holds.
std::set<unsigned long> socketInodes(pid_t pid) {
  std::set<unsigned long> inodes;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(std::stoul(target.substr(8)));
  }
  return inodes;
}

// The ports on 127.0.0.1 that the process listens on besides the web service's, found as any
// local user finds them: in /proc/net/tcp (what `ss -ltnp` shows).
std::vector<unsigned short> otherListeners(pid_t pid) {
  const auto mine = socketInodes(pid);
  std::vector<unsigned short> ports;
  std::istringstream table(testsupport::readFile("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state != "0A" || !local.starts_with("0100007F:") || !mine.count(inode)) continue;
    const auto port = static_cast<unsigned short>(std::stoul(local.substr(9), nullptr, 16));
    if (port != testsupport::kAssistantPort) ports.push_back(port);
  }
  return ports;
}

// A plain TCP connection to 127.0.0.1; -1 when refused.
int connectTo(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end has ended the connection (within 5 s) without sending a byte.
bool endedUnanswered(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// What a stray sends, as far as it gets.
void sendTo(int fd, const std::string& bytes) {
  if (fd >= 0) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

class StrayLink : public testsupport::WindowFixture {
 protected:
  StrayLink() : WindowFixture("za-stray") {}
  void SetUp() override {
    WindowFixture::SetUp();
    if (!ready()) return;
    // Unpacked by the program itself (a start without a display ends once that is done), then
    // the runtime swapped for the wrapper that holds it.
    Process unpacking(ZA_ASSISTANT_EXE, {},
                      {{"TMPDIR", tmp_.string()}, {"APPDATA", (tmp_ / "appdata").string()}, {"DISPLAY", std::nullopt}});
    ASSERT_TRUE(unpacking.wait(30s)) << unpacking.err();
    const fs::path exe = tmp_ / "appdata" / build_settings::AppName / "vendor" /
                         ("zephal-window-" + std::string(build_settings::Platform) + "-" + build_settings::Arch) /
                         "zephal-window";
    ASSERT_TRUE(fs::exists(exe)) << unpacking.err();
    fs::rename(exe, exe.string() + ".real");
    std::ofstream(exe) << HeldRuntime;
    ::chmod(exe.c_str(), 0755);
    testsupport::recordRuntimeAsUnpacked(tmp_ / "appdata" / build_settings::AppName);
  }
  void TearDown() override {
    assistant_.reset();
    WindowFixture::TearDown();
  }

  // Starts the assistant and waits until its runtime is held and its link listens; the link's port.
  unsigned short startHeld() {
    auto env = windowEnv();
    env["HOLD_DIR"] = tmp_.string();
    assistant_ = std::make_unique<Process>(ZA_ASSISTANT_EXE, std::vector<std::string>{}, env);
    std::vector<unsigned short> ports;
    EXPECT_TRUE(until(20s, [&] {
      ports = otherListeners(assistant_->pid());
      return fs::exists(tmp_ / "held") && !ports.empty();
    })) << assistant_->err();
    EXPECT_EQ(ports.size(), 1u);
    return ports.empty() ? 0 : ports.front();
  }
  void release() { std::ofstream(tmp_ / "go") << ""; }

  // The window, open at its size with the page loaded.
  std::optional<testsupport::XWindow> windowUp() {
    if (!until(30s, [&] { return assistant_->err().find(testsupport::Loaded) != std::string::npos || !assistant_->running(); }) ||
        !assistant_->running())
      return std::nullopt;
    return x_->waitFor(build_settings::AppName, 20s,
                       [](const auto& w) { return w.width == ContentWidth && w.height == ContentHeight; });
  }

  // What must hold after strays came: it runs and serves, the window stays, the link no
  // longer listens, and closing the window ends it normally.
  void stillServesAndEndsNormally(const testsupport::XWindow& w, unsigned short link) {
    std::this_thread::sleep_for(1s);  // the time an ended shell would need to go
    ASSERT_TRUE(assistant_->running()) << assistant_->err();
    EXPECT_EQ(testsupport::get("/discovery_list").status, 200u);
    EXPECT_TRUE(x_->waitFor(build_settings::AppName, 2s));
    EXPECT_EQ(otherListeners(assistant_->pid()), std::vector<unsigned short>{});
    EXPECT_EQ(connectTo(link), -1) << "the link still takes connections once the runtime is in";
    // The strays did reach the link (this is no pass by default).
    EXPECT_NE(assistant_->err().find("connections to the window link that were not the runtime"), std::string::npos);
    ASSERT_TRUE(x_->close(w.id));
    EXPECT_EQ(assistant_->wait(15s), 0) << assistant_->err();
    EXPECT_EQ(assistant_->err().find("level=fatal"), std::string::npos) << assistant_->err();
    EXPECT_EQ(assistant_->err().find("level=error"), std::string::npos) << assistant_->err();
  }

  std::unique_ptr<Process> assistant_;
};

TEST_F(StrayLink, LocalConnectionsNeitherTakeTheRuntimesPlaceNorEndTheProgram) {
  const unsigned short link = startHeld();
  ASSERT_NE(link, 0);

  // Before the runtime: connections that say nothing, one whose first line is a hello with a
  // guessed secret, one that pretends to be a ready runtime, a browser's request, and a burst
  // of connections that hang up at once.
  std::vector<int> strays;
  for (int i = 0; i < 100; ++i) strays.push_back(connectTo(link));
  strays.push_back(connectTo(link));
  sendTo(strays.back(), R"({"event":"hello","secret":")" + std::string(64, 'a') + "\"}\n");
  strays.push_back(connectTo(link));
  sendTo(strays.back(), "{\"event\":\"ready\",\"version\":\"0\"}\n");
  strays.push_back(connectTo(link));
  sendTo(strays.back(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  for (int i = 0; i < 500; ++i) {
    if (const int fd = connectTo(link); fd >= 0) ::close(fd);
  }
  release();
  const auto w = windowUp();
  ASSERT_TRUE(w) << assistant_->err();

  // Each stray was ended by the host without a byte.
  for (int fd : strays) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(endedUnanswered(fd));
    ::close(fd);
  }
  // After: the port, as found before, is tried again, repeatedly.
  for (int i = 0; i < 20; ++i) {
    const int fd = connectTo(link);
    if (fd >= 0) {
      sendTo(fd, "x\n");
      ::close(fd);
    }
  }
  stillServesAndEndsNormally(*w, link);
}

// An ordinary page of another site in Chromium, knocking on every port of the ephemeral range
// (narrowed in this private namespace to keep it short) with no-cors fetches: once while the
// runtime is held, once with the window open.
TEST_F(StrayLink, APortScanningPageEndsNothing) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed; scripts/setup installs it";
  const std::string node = testsupport::onPath("node");
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  // Only ever inside the test's own network namespace.
  ASSERT_STREQ(std::getenv("ZA_NETNS_INNER"), "1") << "run through tests/support/netns-run";
  constexpr unsigned short From = 40000, To = 40999;
  std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << From << " " << To << "\n";
  ASSERT_EQ(testsupport::readFile("/proc/sys/net/ipv4/ip_local_port_range"), "40000\t40999\n");

  const unsigned short link = startHeld();
  ASSERT_GE(link, From);
  ASSERT_LE(link, To);
  auto scan = [&] {
    Process page(node, {std::string(ZA_SOURCE_DIR) + "/tests/support/port-scan-page.mjs", std::to_string(From),
                        std::to_string(To)});
    EXPECT_EQ(page.wait(90s), 0) << page.out() << page.err();
    // Every port was knocked on.
    const std::string out = page.out();
    const auto result = nlohmann::json::parse(out.substr(0, out.find('\n')), nullptr, false);
    EXPECT_EQ(result.value("scanned", 0), To - From + 1) << out << page.err();
  };
  scan();
  release();
  const auto w = windowUp();
  ASSERT_TRUE(w) << assistant_->err();
  scan();
  stillServesAndEndsNormally(*w, link);
}

}  // namespace
