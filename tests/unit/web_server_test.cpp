// The service as a whole: filters and their order, routing, the handler machinery, the
// request log, concurrency and listening.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <future>
#include <regex>

#include "support/memtree.hpp"
#include "support/web_harness.hpp"
#include "web/response.hpp"
#include "web/server.hpp"

namespace {

namespace asio = boost::asio;
using testsupport::exchange;
using testsupport::request;

constexpr std::string_view page = "<html>page</html>\n";

std::shared_ptr<const resources::FileTree> files() {
  return std::make_shared<testsupport::MemTree>(
      std::map<std::string, std::string_view>{{"resources/web/index.html", page}, {"resources/web/app.js", "x"}});
}

// What a test handler saw of its request.
struct Seen {
  std::string query, form, origin, peer, body;
};

std::vector<web::Route> testRoutes(Seen* seen) {
  return {
      {"GET", "/echo",
       [seen](const web::Request& r, web::Reply& w) -> asio::awaitable<void> {
         seen->query = r.queryValue("address");
         seen->origin = std::string(r.header("origin"));
         seen->peer = r.peer;
         web::writeJSON(w, r, web::Response{true, "", {{"b", 1}, {"a", "<&>"}}});
         co_return;
       }},
      {"POST", "/form",
       [seen](const web::Request& r, web::Reply& w) -> asio::awaitable<void> {
         seen->form = r.formValue("payload");
         seen->body = r.body;
         web::writeJSON(w, r, web::Response{false, "配置下发失败", nullptr});
         co_return;
       }},
      {"GET", "/nan",
       [](const web::Request& r, web::Reply& w) -> asio::awaitable<void> {
         web::writeJSON(w, r, web::Response{true, "", {{"v", std::nan("")}}});
         co_return;
       }},
      {"GET", "/crash",
       [](const web::Request&, web::Reply&) -> asio::awaitable<void> {
         throw std::runtime_error("boom");
         co_return;
       }},
      {"GET", "/slow",
       [](const web::Request& r, web::Reply& w) -> asio::awaitable<void> {
         asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1500));
         co_await t.async_wait(asio::use_awaitable);
         web::writeJSON(w, r, web::Response{true, "", nullptr});
       }},
  };
}

class Service : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    seen = new Seen;
    server = new testsupport::TestServer(files(), false, testRoutes(seen));
  }
  static void TearDownTestSuite() {
    delete server;
    delete seen;
  }
  static unsigned short port() { return server->port(); }
  static testsupport::TestServer* server;
  static Seen* seen;
};
testsupport::TestServer* Service::server = nullptr;
Seen* Service::seen = nullptr;

void expectNoCache(const testsupport::HttpReply& r) {
  EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store, no-transform, must-revalidate, private, max-age=0");
  EXPECT_EQ(r.header("Pragma"), "no-cache");
  EXPECT_EQ(r.header("X-Accel-Expires"), "0");
  // The epoch in local time; the zone abbreviation closes it.
  EXPECT_TRUE(std::regex_match(r.header("Expires"),
                               std::regex(R"((Thu|Wed), (01|31) (Jan|Dec) 19(70|69) \d\d:\d\d:\d\d [A-Za-z0-9+-]+)")))
      << r.header("Expires");
}

TEST_F(Service, EveryReplyForbidsCaching) {
  struct Case {
    const char* method;
    const char* target;
    const char* extra;
    unsigned status;
  };
  for (const Case& c : {Case{"GET", "/resources/web/", "", 200}, Case{"GET", "/none", "", 404},
                        Case{"GET", "/resources/web/index.html", "", 301}, Case{"PROPFIND", "/", "", 405},
                        Case{"GET", "/echo", "", 200}, Case{"GET", "/", "Host: evil.example\r\n", 403},
                        Case{"HEAD", "/resources/web/app.js", "", 200}, Case{"GET", "/crash", "", 500}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto r = request(port(), c.method, c.target, c.extra);
    EXPECT_EQ(r.status, c.status);
    expectNoCache(r);
  }
  const char* tz = std::getenv("TZ");
  if ((tz == nullptr || std::string(tz).empty() || std::string(tz) == "UTC") && access("/etc/localtime", F_OK) != 0) {
    EXPECT_EQ(request(port(), "GET", "/").header("Expires"), "Thu, 01 Jan 1970 00:00:00 UTC");
  }
}

TEST_F(Service, Routing) {
  // Unknown methods: 405 with no body, after the filters.
  auto r = request(port(), "PROPFIND", "/resources/web/");
  EXPECT_EQ(r.status, 405u);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_EQ(request(port(), "get", "/echo").status, 405u);
  // An API path with another method falls through to the files.
  r = request(port(), "POST", "/echo");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(request(port(), "GET", "/form").status, 404u);
  EXPECT_EQ(request(port(), "GET", "/echo/").status, 404u);
  // The query does not take part in matching; the decoded path does.
  EXPECT_EQ(request(port(), "GET", "/%65cho?x=1").status, 200u);
}

TEST_F(Service, HandlersSeeTheRequestAndAnswerInTheEnvelope) {
  auto r = request(port(), "GET", "/echo?address=192.168.1.20&x=%3C", "Origin: http://localhost:20731\r\n");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, "{\"success\":true,\"data\":{\"a\":\"\\u003c\\u0026\\u003e\",\"b\":1}}\n");
  EXPECT_EQ(seen->query, "192.168.1.20");
  EXPECT_EQ(seen->origin, "http://localhost:20731");
  EXPECT_TRUE(std::regex_match(seen->peer, std::regex(R"(127\.0\.0\.1:\d+)"))) << seen->peer;

  r = request(port(), "POST", "/form?payload=fromquery",
              "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n",
              "payload=%7B%22a%22%3A+1%7D&other=2");
  EXPECT_EQ(r.body, "{\"success\":false,\"message\":\"配置下发失败\",\"data\":null}\n");
  EXPECT_EQ(seen->form, "{\"a\": 1}");
  EXPECT_EQ(seen->body, "payload=%7B%22a%22%3A+1%7D&other=2");
  // Without a form body the query's value counts.
  request(port(), "POST", "/form?payload=q%2B1");
  EXPECT_EQ(seen->form, "q+1");

  r = request(port(), "GET", "/nan");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "json: unsupported value: NaN\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(Service, CrashGuardAnswers500AndTheServiceGoesOn) {
  // Both on one connection: the connection survives the fault as well.
  const auto replies = exchange(port(),
                                fmt::format("GET /crash HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                            "GET /resources/web/app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                                2);
  EXPECT_EQ(replies[0].status, 500u);
  EXPECT_EQ(replies[0].body, "");
  EXPECT_EQ(replies[1].status, 200u);
  EXPECT_EQ(replies[1].body, "x");
  EXPECT_TRUE(server->logMatches(R"("GET http://localhost/crash HTTP/1\.1" from 127\.0\.0\.1:\d+ - 000 0B in )"));
}

TEST_F(Service, SlowHandlerHoldsUpNothingElse) {
  auto slow = std::async(std::launch::async, [] { return request(port(), "GET", "/slow"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The file arrives while the slow handler still waits.
  EXPECT_EQ(request(port(), "GET", "/resources/web/app.js").status, 200u);
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(slow.get().body, "{\"success\":true,\"data\":null}\n");
}

TEST_F(Service, HostCheck) {
  struct Case {
    std::string host;  // the Host line, or empty for none
    const char* version;
    unsigned status;
  };
  for (const Case& c : {Case{"Host: localhost:20731", "1.1", 200}, Case{"Host: 127.0.0.1", "1.1", 200},
                        Case{"Host: [::1]:20731", "1.1", 200}, Case{"Host: LocalHost", "1.1", 200},
                        Case{"Host: evil.example", "1.1", 403}, Case{"Host: localhost.evil.example:20731", "1.1", 403},
                        Case{"Host: 127.0.0.2:20731", "1.1", 403}, Case{"Host: [::2]", "1.1", 403},
                        Case{"Host: [::1]x", "1.1", 403}, Case{"Host: ", "1.1", 403}, Case{"", "1.1", 403},
                        Case{"", "1.0", 200}, Case{"Host: evil.example", "1.0", 403}}) {
    SCOPED_TRACE(c.host + " HTTP/" + c.version);
    std::string raw = fmt::format("GET /resources/web/app.js HTTP/{}\r\n", c.version);
    if (!c.host.empty()) raw += c.host + "\r\n";
    raw += "\r\n";
    const auto r = exchange(port(), raw).front();
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r.body, "403 Forbidden\n");
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  EXPECT_TRUE(server->logMatches(R"("GET http://evil\.example/resources/web/app\.js HTTP/1\.1" from [^ ]+ - 403 14B in )"));
}

// A browser marks where a request comes from even when it sends no Origin (an <img>, a
// no-cors fetch): API routes refuse other sites before their handler runs, files are served.
TEST_F(Service, CrossSiteRequestsReachNoHandler) {
  struct Case {
    std::string site;  // the Sec-Fetch-Site line, or empty for none
    unsigned status;
  };
  int n = 0;
  for (const Case& c : {Case{"", 200}, Case{"Sec-Fetch-Site: same-origin", 200}, Case{"Sec-Fetch-Site: none", 200},
                        Case{"Sec-Fetch-Site: same-site", 403}, Case{"Sec-Fetch-Site: cross-site", 403},
                        Case{"Sec-Fetch-Site: ", 403}}) {
    SCOPED_TRACE(c.site);
    const std::string extra = c.site.empty() ? "" : c.site + "\r\n";
    const std::string address = "case" + std::to_string(++n);
    seen->query.clear();
    auto r = request(port(), "GET", "/echo?address=" + address, extra);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(seen->query, c.status == 200 ? address : "");
    if (c.status == 403) {
      EXPECT_EQ(r.body, "403 Forbidden\n");
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      seen->form = "untouched";
      EXPECT_EQ(request(port(), "POST", "/form", extra + "Content-Type: application/x-www-form-urlencoded\r\n",
                        "payload=x")
                    .status,
                403u);
      EXPECT_EQ(seen->form, "untouched");
    }
    r = request(port(), "GET", "/resources/web/app.js", extra);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "x");
  }
}

TEST_F(Service, RequestLogLine) {
  request(port(), "GET", "/none?a=1&b=%20");
  EXPECT_TRUE(server->logMatches(fmt::format(
      R"((^|\n)\d{{4}}/\d\d/\d\d \d\d:\d\d:\d\d "GET http://localhost:{}/none\?a=1&b=%20 HTTP/1\.1" from 127\.0\.0\.1:\d+ - 404 19B in \d+(\.\d+)?(ns|µs|ms|s)\n)",
      port())))
      << server->log();
  request(port(), "HEAD", "/resources/web/app.js");
  EXPECT_TRUE(server->logMatches(R"("HEAD http://localhost:\d+/resources/web/app\.js HTTP/1\.1" from [^ ]+ - 200 0B in )"));
}

TEST_F(Service, KeepAlivePipeliningAndClose) {
  const auto replies = exchange(port(),
                                "GET /resources/web/app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                "GET /none HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                "GET /echo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                                3);
  EXPECT_EQ(replies[0].status, 200u);
  EXPECT_EQ(replies[1].status, 404u);
  EXPECT_EQ(replies[2].status, 200u);
  EXPECT_EQ(replies[2].header("Connection"), "close");
  const auto old = exchange(port(), "GET /resources/web/app.js HTTP/1.0\r\nConnection: keep-alive\r\n\r\n").front();
  EXPECT_EQ(old.header("Connection"), "keep-alive");
  // A body announced with Expect: 100-continue is asked for, then read.
  const auto posted = exchange(port(),
                               "POST /form HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\npayload=7",
                               2);
  EXPECT_EQ(posted[0].status, 100u);
  EXPECT_EQ(posted[1].status, 200u);
  EXPECT_EQ(seen->form, "7");
}

TEST_F(Service, RequestsOfAnyShapeWithinTheLimitsAreAnsweredQuickly) {
  const auto repeat = [](std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* what;
    std::string raw;
  };
  const Case cases[] = {
      {"40,000 If-None-Match lines",
       "GET /resources/web/app.js HTTP/1.1\r\nHost: localhost\r\n" + repeat("If-None-Match: x\r\n", 40000) + "\r\n"},
      {"every removed header, interleaved",
       "GET /resources/web/app.js HTTP/1.1\r\nHost: localhost\r\n" +
           repeat("ETag: a\r\nIf-Match: b\r\nIf-Range: c\r\nIf-Modified-Since: d\r\n", 6000) + "\r\n"},
      {"many lines an API handler looks through",
       "GET /echo HTTP/1.1\r\nHost: localhost\r\n" + repeat("Origin-X: y\r\n", 60000) + "\r\n"},
      {"a long path of dot segments",
       "GET /resources/web/" + repeat("a/../", 150000) + "app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"},
      {"a long query", "GET /echo?" + repeat("a=%41&", 150000) + "address=1 HTTP/1.1\r\nHost: localhost\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.raw.size(), size_t{1} << 20);
    const auto start = std::chrono::steady_clock::now();
    const auto r = exchange(port(), c.raw).front();
    EXPECT_EQ(r.status, 200u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST_F(Service, UnreadableRequestsAreAnsweredBeforeClosing) {
  struct Case {
    const char* what;
    std::string raw;
    unsigned status;
  };
  const std::string post = "POST /form HTTP/1.1\r\nHost: localhost\r\n";
  const Case cases[] = {
      {"announced body over the limit", post + "Content-Length: 10485761\r\n\r\n", 413},
      {"chunk over the limit", post + "Transfer-Encoding: chunked\r\n\r\nA00001\r\n", 413},
      {"malformed chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", 400},
      {"malformed chunk end", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", 400},
      {"malformed escape in the path", "GET /%zz HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = exchange(port(), c.raw).front();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Connection"), "close");
  }
}

TEST_F(Service, ListensOnIPv6LoopbackToo) {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(asio::ip::tcp::v6(), ec);
  if (!ec) probe.bind({asio::ip::address_v6::loopback(), 0}, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here";
  const auto r = exchange(port(), "GET /resources/web/app.js HTTP/1.1\r\nHost: [::1]\r\n\r\n", 1, false, "::1");
  EXPECT_EQ(r.front().status, 200u);
  EXPECT_TRUE(server->logMatches(R"(from \[::1\]:\d+ - 200)"));
}

// Connections are shared out among the service's threads: many kept-alive connections are each
// served more than once, and stopping the service with all of them open, one of them waiting
// on a slow handler, ends at once and closes every one.
TEST(ServeThreads, OpenConnectionsOnEveryThreadAreServedAndStoppingClosesThem) {
  Seen seen;
  auto server = std::make_unique<testsupport::TestServer>(files(), false, testRoutes(&seen));
  asio::io_context io;
  const auto statusOf = [](asio::ip::tcp::socket& s) {
    std::string in;
    const size_t head = asio::read_until(s, asio::dynamic_buffer(in), "\r\n\r\n");
    std::smatch m;
    const std::string h = in.substr(0, head);
    if (!std::regex_search(h, m, std::regex("Content-Length: (\\d+)"))) return 0u;
    if (const size_t want = head + std::stoul(m[1]); in.size() < want)
      asio::read(s, asio::dynamic_buffer(in), asio::transfer_exactly(want - in.size()));
    return static_cast<unsigned>(std::stoul(h.substr(9, 3)));
  };
  std::vector<asio::ip::tcp::socket> conns;
  for (int i = 0; i < 16; ++i) {
    conns.emplace_back(io).connect({asio::ip::address_v4::loopback(), server->port()});
    for (int round = 0; round < 2; ++round) {
      asio::write(conns.back(), asio::buffer(std::string_view("GET /resources/web/app.js HTTP/1.1\r\nHost: localhost\r\n\r\n")));
      EXPECT_EQ(statusOf(conns.back()), 200u) << "connection " << i;
    }
  }
  asio::write(conns.front(), asio::buffer(std::string_view("GET /slow HTTP/1.1\r\nHost: localhost\r\n\r\n")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto stopping = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1000));
  for (auto& c : conns) {
    char byte;
    boost::system::error_code ec;
    c.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  }
}

TEST(ServeListen, PortTakenIsReported) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  const unsigned short port = taken.local_endpoint().port();
  std::string error;
  asio::co_spawn(io, web::Serve(files(), false, port), [&](std::exception_ptr, std::string e) { error = e; });
  io.run();
  EXPECT_EQ(error, fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", port));
}

}  // namespace
