// The real assistant (-b) hearing Zephal clients: on loopback, and on a small LAN of network
// namespaces joined by veth pairs.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <thread>

#include "discovery_fixture.hpp"
#include "discovery_peer.hpp"
#include "http_client.hpp"
#include "lan.hpp"
#include "process.hpp"
#include "sim.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Announcer;
using testsupport::clientRecord;
using testsupport::Process;

namespace {

// The simulator's path, or "" when it is not built.
std::string simulator() { return fs::exists(testsupport::simExe()) ? testsupport::simExe() : std::string(); }

class Discovery : public testsupport::DiscoveryTest {
 protected:
  // The reply's data.zephals.
  static json zephals() { return data("/discovery_list").at("zephals"); }

  // Polls until `ok` holds for the list; the last list seen.
  static json waitFor(const std::function<bool(const json&)>& ok, std::chrono::seconds limit, bool* met) {
    return waitUntil(zephals, ok, limit, met);
  }

  static const json* byAddress(const json& z, const std::string& address) {
    if (!z.is_array()) return nullptr;
    for (const auto& r : z)
      if (r.value("address", "") == address) return &r;
    return nullptr;
  }
};

TEST_F(Discovery, ClientsAreListedNewestFirstAndReplacedInPlace) {
  startAssistant();
  EXPECT_TRUE(zephals().is_null());
  // The payload's own address is replaced by the sender's.
  auto a = std::make_unique<Announcer>("127.0.0.1",
                                       clientRecord("aa", "2023-01-01T08:00:00+08:00", R"("address":"6.6.6.6",)"));
  Announcer b("127.0.0.2", clientRecord("bb", "2023-06-01T00:00:00.25Z"));
  bool met = false;
  json z = waitFor([](const json& z) { return z.is_array() && z.size() == 2; }, 20s, &met);
  ASSERT_TRUE(met) << z;
  EXPECT_EQ(z[0].dump(), R"({"address":"127.0.0.2","arch":"amd64","build_date":"b","friendly_name":"line bb",)"
                         R"("mac":"bb","platform":"linux","role":"zephal","runtime":"r",)"
                         R"("started_on":"2023-06-01T00:00:00.25Z","uuid":"u-bb","version":"v2"})");
  EXPECT_EQ(z[1].value("address", ""), "127.0.0.1");
  EXPECT_EQ(z[1].value("started_on", ""), "2023-01-01T08:00:00+08:00");
  // Field order on the wire.
  const std::string body = testsupport::get("/discovery_list").body;
  EXPECT_EQ(body.rfind(R"({"success":true,"data":{"zephals":[{"role":"zephal","friendly_name":"line bb","uuid":"u-bb",)", 0), 0u)
      << body;

  // The client at 127.0.0.1 restarts with new fields: still one record for its address.
  a.reset();
  a = std::make_unique<Announcer>("127.0.0.1", clientRecord("a2", "2024-01-01T00:00:00Z"));
  z = waitFor([](const json& z) { return byAddress(z, "127.0.0.1") && (*byAddress(z, "127.0.0.1"))["mac"] == "a2"; },
              20s, &met);
  ASSERT_TRUE(met) << z;
  ASSERT_EQ(z.size(), 2u) << z;
  EXPECT_EQ(z[0].value("mac", ""), "a2");  // now the newest
  EXPECT_EQ(z[1].value("mac", ""), "bb");
}

TEST_F(Discovery, SilentClientExpiresToNull) {
  startAssistant();
  {
    Announcer a("127.0.0.3", clientRecord("cc", "2023-01-01T00:00:00Z"));
    bool met = false;
    const json z = waitFor([](const json& z) { return byAddress(z, "127.0.0.3") != nullptr; }, 20s, &met);
    ASSERT_TRUE(met) << z;
  }
  const auto silentSince = std::chrono::steady_clock::now();
  // Kept for at least 10 s after the last datagram...
  std::this_thread::sleep_for(9s);
  EXPECT_NE(byAddress(zephals(), "127.0.0.3"), nullptr);
  // ...and gone within about 15 s: null, not an empty list.
  bool met = false;
  const json z = waitFor([](const json& z) { return z.is_null(); }, 12s, &met);
  EXPECT_TRUE(met) << z;
  EXPECT_LT(std::chrono::steady_clock::now() - silentSince, 17s);
}

TEST_F(Discovery, SimulatedClientIsListed) {
  const std::string sim = simulator();
  if (sim.empty()) GTEST_SKIP() << "zephal-sim is not built";
  startAssistant();
  Process p(sim, {"--bind", "127.0.0.4", "--role", "zephal", "--name", "sim one", "--mac", "00:0c:29:aa:bb:cc",
                  "--platform", "wince", "--version", "v9", "--started-on", "2023-03-04T05:06:07+08:00", "--no-serve"});
  bool met = false;
  const json z = waitFor([](const json& z) { return byAddress(z, "127.0.0.4") != nullptr; }, 20s, &met);
  ASSERT_TRUE(met) << z << p.err();
  const json& r = *byAddress(z, "127.0.0.4");
  EXPECT_EQ(r.value("friendly_name", ""), "sim one");
  EXPECT_EQ(r.value("mac", ""), "00:0c:29:aa:bb:cc");
  EXPECT_EQ(r.value("platform", ""), "wince");
  EXPECT_EQ(r.value("started_on", ""), "2023-03-04T05:06:07+08:00");
}

// Two further hosts on veth links: their clients are heard from their own addresses; the
// assistant's own announcements come back on each of its interfaces and are filed, never
// listed.
TEST_F(Discovery, SmallLan) {
  testsupport::Lan lan(2);
  startAssistant();
  Announcer one(lan.hostAddress(1), clientRecord("h1", "2023-01-01T00:00:00Z"), lan.host(1));
  Announcer two(lan.hostAddress(2), clientRecord("h2", "2023-01-02T00:00:00Z"), lan.host(2));
  std::unique_ptr<Process> sim;
  if (const std::string s = simulator(); !s.empty()) {
    lan.inHost(2, "ip addr add 10.0.2.3/24 dev eth0");
    sim = std::make_unique<Process>("/usr/bin/nsenter",
                                    std::vector<std::string>{"--net=/proc/" + std::to_string(lan.host(2)) + "/ns/net", s,
                                                             "--bind", "10.0.2.3", "--mac", "h3", "--started-on",
                                                             "2023-01-03T00:00:00Z", "--no-serve"});
  }
  const size_t expected = sim ? 3 : 2;
  bool met = false;
  const json z = waitFor([expected](const json& z) { return z.is_array() && z.size() == expected; }, 20s, &met);
  ASSERT_TRUE(met) << z << (sim ? sim->out() + sim->err() : "");
  if (sim) {
    EXPECT_EQ(z[0].value("address", ""), "10.0.2.3");
  }
  EXPECT_EQ(z[expected - 2].value("address", ""), "10.0.2.2");
  EXPECT_EQ(z[expected - 2].value("mac", ""), "h2");
  EXPECT_EQ(z[expected - 1].value("address", ""), "10.0.1.2");
  for (const auto& r : z) EXPECT_EQ(r.value("role", ""), "zephal");

  // The assistant's announcements reach the other hosts from our end of each link, TTL 2.
  for (int k : {1, 2})
    EXPECT_EQ(testsupport::receiveOne(lan.host(k), lan.hostAddress(k), R"("role":"zephal-assistant")", 17s),
              lan.ourAddress(k) + " 2");
}

}  // namespace
