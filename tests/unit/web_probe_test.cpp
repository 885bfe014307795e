// GET /probe in-process: the real routes on a test service, listeners on 127.0.0.x (each test
// case runs in its own network namespace).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/ce_peer.hpp"
#include "support/memtree.hpp"
#include "support/web_harness.hpp"
#include "web/routes.hpp"

namespace {

using testsupport::CEPeer;
using namespace std::chrono;

// A listening socket nobody accepts on: tells whether a connection came in.
class Listener {
 public:
  Listener(const std::string& address, unsigned short port) {
    const bool v6 = address.find(':') != std::string::npos;
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage s{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&s);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&s);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      inet_pton(AF_INET, address.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&s), len) != 0 || listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on " + address);
  }
  ~Listener() { close(fd_); }
  bool connected() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
};

class Probe : public testing::Test {
 protected:
  Probe() : server_(std::make_shared<testsupport::MemTree>(std::map<std::string, std::string_view>{}), false,
                    web::apiRoutes()) {}

  testsupport::HttpReply call(const std::string& query, const std::string& extra = "") {
    return testsupport::request(server_.port(), "GET", "/probe?" + query, extra);
  }
  nlohmann::json probe(const std::string& query) { return nlohmann::json::parse(call(query).body); }

  testsupport::TestServer server_;
};

TEST_F(Probe, OpenPortsAreReachableAndNothingIsSent) {
  {
    CEPeer peer("127.0.0.2", {CEPeer::read()});
    const auto got = probe("address=127.0.0.2&port=8888");
    EXPECT_EQ(got["success"], true) << got;
    EXPECT_EQ(got["data"]["reachable"], true) << got;
    ASSERT_TRUE(got["data"]["ms"].is_number_integer()) << got;
    EXPECT_GE(got["data"]["ms"].get<int>(), 0);
    EXPECT_LT(got["data"]["ms"].get<int>(), 1000);
    // The peer's read saw the connection closed, with no byte before it.
    for (int i = 0; i < 100 && !peer.sawClose(); ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(peer.sawClose());
    EXPECT_TRUE(peer.received().empty());
  }
  struct Case {
    std::string listen, address;
  };
  // Host names come from the hosts file here; brackets around an IPv6 literal are allowed.
  for (const Case& c : {Case{"127.0.0.3", "127.0.0.3"}, Case{"127.0.0.1", "localhost"}, Case{"::1", "[::1]"},
                        Case{"::1", "::1"}}) {
    SCOPED_TRACE(c.address);
    Listener l(c.listen, 10102);
    const auto got = probe("address=" + c.address + "&port=10102");
    EXPECT_EQ(got["success"], true) << got;
    EXPECT_EQ(got["data"]["reachable"], true) << got;
  }
}

TEST_F(Probe, ClosedPortIsRefusedAtOnce) {
  const auto start = steady_clock::now();
  EXPECT_EQ(call("address=127.0.0.9&port=10102").body,
            R"({"success":false,"message":"连接被拒绝","data":null})" "\n");
  EXPECT_LT(steady_clock::now() - start, milliseconds(500));
}

TEST_F(Probe, SilentAddressTimesOutAfterThreeSeconds) {
  testsupport::SilentPort silent("127.0.0.4");
  const auto start = steady_clock::now();
  EXPECT_EQ(call("address=127.0.0.4&port=8888").body,
            R"({"success":false,"message":"连接超时（3 秒）","data":null})" "\n");
  const auto took = steady_clock::now() - start;
  EXPECT_GT(took, milliseconds(2900));
  EXPECT_LT(took, milliseconds(4000));
}

TEST_F(Probe, OnlyTheClientPortsAreProbed) {
  Listener other("127.0.0.2", 8889);
  Listener web("127.0.0.2", 80);
  Listener open("127.0.0.2", 10102);
  const std::string refused = R"({"success":false,"message":"只能检测客户端端口 8888 或 10102","data":null})" "\n";
  for (const char* query : {"address=127.0.0.2", "address=127.0.0.2&port=", "address=127.0.0.2&port=8889",
                            "address=127.0.0.2&port=80", "address=127.0.0.2&port=abc", "address=127.0.0.2&port=010102",
                            "address=127.0.0.2&port=10102%20", "address=127.0.0.2&port=+10102",
                            "address=127.0.0.2&port=10102.0", "address=127.0.0.2&port=76638"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(call(query).body, refused);
  }
  EXPECT_FALSE(other.connected());
  EXPECT_FALSE(web.connected());
  EXPECT_FALSE(open.connected());
  EXPECT_EQ(call("port=10102").body, R"({"success":false,"message":"目标地址不能为空","data":null})" "\n");
}

TEST_F(Probe, ForeignOriginIsForbiddenAndConnectsNowhere) {
  Listener open("127.0.0.2", 10102);
  for (const char* origin : {"http://evil.example", "http://localhost:8080", "null", ""}) {
    SCOPED_TRACE(origin);
    const auto reply = call("address=127.0.0.2&port=10102", std::string("Origin: ") + origin + "\r\n");
    EXPECT_EQ(reply.status, 403u);
    EXPECT_FALSE(open.connected());
  }
  const auto own = call("address=127.0.0.2&port=10102", "Origin: http://localhost:20731\r\n");
  EXPECT_EQ(nlohmann::json::parse(own.body)["success"], true) << own.body;
}

}  // namespace
