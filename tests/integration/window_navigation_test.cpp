// Where the window's links and navigations go, with the real program under a private X server:
// the window keeps showing our page, other sites go to the user's browser (a stand-in for
// xdg-open that writes down what it was given), and nothing but web addresses is handed over.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "build_settings.hpp"
#include "files.hpp"
#include "process.hpp"
#include "window_fixture.hpp"
#include "window_page.hpp"
#include "x11.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::readFile;
using testsupport::until;

namespace {

// Another site on loopback: answers every GET with a small page and keeps the paths asked for.
// /framed is a page whose script asks for /framed-ran, so a frame that really loaded shows.
class OtherSite {
 public:
  OtherSite() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OtherSite() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> hold(mutex_);
    return paths_;
  }
  bool asked(const std::string& path) {
    const auto all = paths();
    return std::find(all.begin(), all.end(), path) != all.end();
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval limit{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string head;
      char buf[4096];
      ssize_t n;
      while (head.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0) head.append(buf, n);
      const auto sp = head.find(' '), sp2 = head.find(' ', sp + 1);
      if (sp != std::string::npos && sp2 != std::string::npos) {
        const std::string path = head.substr(sp + 1, sp2 - sp - 1);
        std::lock_guard<std::mutex> hold(mutex_);
        paths_.push_back(path);
      }
      const std::string body = head.find("GET /framed ") == 0
                                   ? "<html><body>framed<script>fetch('/framed-ran')</script></body></html>"
                                   : "<html><body>another site</body></html>";
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// One row of the test page: what the user clicks, 60 px high, from the top.
constexpr int RowHeight = 60;
enum Row {
  BlankHttps,     // <a target=_blank href=https://…>
  BlankSmb,       // <a target=_blank href=smb://…>
  BlankFile,      // <a target=_blank href=file://…>
  BlankScript,    // <a target=_blank href=javascript:…>
  OpenMailto,     // window.open('mailto:…')
  LinkAway,       // <a href=http://127.0.0.1:port/clicked>, an ordinary link to another site
  ScriptAway,     // location.href = 'http://127.0.0.1:port/scripted'
  Unreachable,    // location.href to a closed port of another origin
  LinkToSmb,      // an ordinary link to smb://…
  Frame,          // an iframe of the other site, added to the page
  Ping,           // fetch('/resources/web/still-here') from the page as it stands
};

std::string testPage(int port, int closedPort) {
  const std::string other = "http://127.0.0.1:" + std::to_string(port);
  return R"html(<!doctype html><html><head><meta charset="utf-8"><title>)html" + std::string(build_settings::AppName) +
         R"html(</title><style>body{margin:0;font:20px sans-serif}
a,button{display:block;box-sizing:border-box;width:600px;height:)html" + std::to_string(RowHeight) +
         R"html(px;margin:0;border:0;padding:0;text-align:left}
iframe{position:absolute;left:700px;top:0;width:300px;height:200px}</style></head><body>
<a target="_blank" href="https://docs.example.org/guide?a=1&b=2">https in a new window</a>
<a target="_blank" href="smb://fileserver/share/x">smb in a new window</a>
<a target="_blank" href="file:///etc/passwd">file in a new window</a>
<a target="_blank" href="javascript:document.title='ran'">script in a new window</a>
<button onclick="window.open('mailto:someone@example.org')">mail in a new window</button>
<a href=")html" + other + R"html(/clicked">another site</a>
<button onclick="location.href=')html" + other + R"html(/scripted'">another site by script</button>
<button onclick="location.href='http://127.0.0.1:)html" + std::to_string(closedPort) + R"html(/unreachable'">unreachable</button>
<a href="smb://fileserver/share/y">smb here</a>
<button onclick="const f=document.createElement('iframe');f.src=')html" + other + R"html(/framed';document.body.append(f)">frame</button>
<button onclick="fetch('/resources/web/still-here?'+(++window.pings||(window.pings=1)))">ping</button>
</body></html>)html";
}

// A loopback port nothing listens on.
int closedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

class WindowNavigation : public testsupport::WindowFixture {
 protected:
  WindowNavigation() : WindowFixture("za-nav") {}
  void SetUp() override {
    WindowFixture::SetUp();
    if (!ready()) return;
    // The user's browser: whatever reaches xdg-open is written down, one address a line.
    fs::create_directories(tmp_ / "bin");
    std::ofstream(tmp_ / "bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << browserLog().string() << "'\n";
    fs::permissions(tmp_ / "bin/xdg-open", fs::perms(0755));
  }

  std::unique_ptr<Process> start(std::vector<std::string> args, const fs::path& cwd = {}) {
    const char* path = std::getenv("PATH");
    auto env = windowEnv();
    env["PATH"] = (tmp_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin");
    return std::make_unique<Process>(ZA_ASSISTANT_EXE, args, env, cwd);
  }
  fs::path browserLog() const { return tmp_ / "browser.log"; }
  std::string browser() const { return readFile(browserLog()); }
  bool clickRow(const testsupport::XWindow& w, Row row) {
    return x_->click(w.x + 100, w.y + row * RowHeight + RowHeight / 2, 1);
  }
};

TEST_F(WindowNavigation, OtherSitesGoToTheBrowserAndOnlyWebAddressesLeave) {
  OtherSite site;
  ASSERT_NE(site.port(), 0);
  const std::string other = "http://127.0.0.1:" + std::to_string(site.port());
  const int closed = closedPort();
  // -l: the page is ours (same origin, same address) but written by the test.
  fs::create_directories(tmp_ / "cwd/resources/web");
  std::ofstream(tmp_ / "cwd/resources/web/index.html") << testPage(site.port(), closed);
  auto p = start({"-l"}, tmp_ / "cwd");
  ASSERT_TRUE(until(30s, [&] { return p->err().find(testsupport::Loaded) != std::string::npos || !p->running(); }));
  ASSERT_NE(p->err().find(testsupport::Loaded), std::string::npos) << p->err();
  const auto w = x_->waitFor(build_settings::AppName, 20s);
  ASSERT_TRUE(w) << p->err();

  // The page is still ours and alive: a click on it reaches our service from the same
  // document (its count of pings goes on).
  int pings = 0;
  auto stillOurs = [&] {
    ++pings;
    if (!clickRow(*w, Ping)) return false;
    const std::string line = "GET http://localhost:20731/resources/web/still-here?" + std::to_string(pings) + " ";
    return until(10s, [&] { return p->out().find(line) != std::string::npos; });
  };
  ASSERT_TRUE(stillOurs()) << p->out();

  // A web address in a new window goes to the browser; no other scheme is handed over.
  ASSERT_TRUE(clickRow(*w, BlankHttps));
  EXPECT_TRUE(until(10s, [&] { return browser() == "https://docs.example.org/guide?a=1&b=2\n"; })) << browser();
  for (Row row : {BlankSmb, BlankFile, BlankScript, OpenMailto, LinkToSmb}) ASSERT_TRUE(clickRow(*w, row));
  EXPECT_TRUE(stillOurs());

  // Away to another site, by a link, by a script, and to one that does not answer: each
  // address goes to the browser, and the window stays on our page.
  ASSERT_TRUE(clickRow(*w, LinkAway));
  EXPECT_TRUE(until(10s, [&] { return browser().find(other + "/clicked\n") != std::string::npos; })) << browser();
  EXPECT_TRUE(stillOurs());
  ASSERT_TRUE(clickRow(*w, ScriptAway));
  EXPECT_TRUE(until(10s, [&] { return browser().find(other + "/scripted\n") != std::string::npos; })) << browser();
  EXPECT_TRUE(stillOurs());
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed) + "/unreachable";
  ASSERT_TRUE(clickRow(*w, Unreachable));
  EXPECT_TRUE(until(10s, [&] { return browser().find(unreachable + "\n") != std::string::npos; })) << browser();
  EXPECT_TRUE(stillOurs());

  // A frame of another site is the page's own business: it loads in place.
  ASSERT_TRUE(clickRow(*w, Frame));
  EXPECT_TRUE(until(10s, [&] { return site.asked("/framed-ran"); }));
  EXPECT_TRUE(stillOurs());

  EXPECT_EQ(browser(), "https://docs.example.org/guide?a=1&b=2\n" + other + "/clicked\n" + other + "/scripted\n" +
                           unreachable + "\n");
  EXPECT_EQ(p->err().find("finished loading http://127.0.0.1"), std::string::npos) << p->err();
  for (const char* dropped : {"smb://fileserver/share/x", "file:///etc/passwd", "mailto:someone@example.org",
                              "smb://fileserver/share/y"})
    EXPECT_NE(p->err().find(dropped), std::string::npos) << dropped << " not mentioned in the debug log";
  p->kill(SIGTERM);
  EXPECT_EQ(p->wait(15s), 0) << p->err();
}

// The login dialog's registration link is an ordinary link of the page: it opens the
// platform's registration page in the browser, and the assistant stays in its window. The
// points clicked are those of the page as built (1540x950 of content): the header's login
// button, the dialog's link, the dialog's close button, the guide's download link.
TEST_F(WindowNavigation, RegistrationLinkOpensInTheBrowser) {
  // The platform addresses this build's page was made with.
  std::map<std::string, std::string> settings;
  std::istringstream env(readFile(fs::path(ZA_ASSISTANT_EXE).parent_path() / "frontend.env"));
  for (std::string line; std::getline(env, line);)
    if (const auto eq = line.find('='); eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
  const std::string auth = settings["VITE_CORVANE_AUTH_ENDPOINT"], web = settings["VITE_CORVANE_WEB_ENDPOINT"];
  ASSERT_FALSE(auth.empty() || web.empty());
  std::string back;
  for (const char c : web + "/oauth/login") back += std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.!~*'()", c) ? std::string(1, c) : fmt::format("%{:02X}", c);
  const std::string registration = auth + "/login?reg=true&&redirect_uri=" + back;
  const std::string download = settings["VITE_CORVANE_DOCS_SITE"] + "/docs/zephal/deploy/download-zephal#zephal-for-windows";

  auto p = start({});
  ASSERT_TRUE(until(30s, [&] { return p->err().find(testsupport::Loaded) != std::string::npos || !p->running(); }));
  const auto w = x_->waitFor(build_settings::AppName, 20s, [](const auto& w) {
    return w.width == testsupport::ContentWidth && w.height == testsupport::ContentHeight;
  });
  ASSERT_TRUE(w) << p->err();
  const auto at = [&](int x, int y) { return x_->click(w->x + x, w->y + y, 1); };
  const auto shot = tmp_ / "window.png";
  auto look = [&] {
    x_->screenshot(shot.string(), w->x, w->y, w->width, w->height);
    return "see " + shot.string();
  };

  std::this_thread::sleep_for(1s);  // the page settles (the first frame is replaced by the app)
  ASSERT_TRUE(at(1424, 38));
  std::this_thread::sleep_for(2s);  // the dialog's code loads and the dialog fades in
  ASSERT_TRUE(at(770, 615));
  EXPECT_TRUE(until(15s, [&] { return browser() == registration + "\n"; })) << browser() << look();

  // Still the assistant: the dialog closes and the guide's download link (a new window)
  // goes to the browser as well.
  ASSERT_TRUE(at(976, 164));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(at(481, 367));
  EXPECT_TRUE(until(10s, [&] { return browser() == registration + "\n" + download + "\n"; })) << browser() << look();
  EXPECT_EQ(p->err().find("finished loading " + auth), std::string::npos) << p->err();
  p->kill(SIGTERM);
  EXPECT_EQ(p->wait(15s), 0) << p->err();
}

}  // namespace
