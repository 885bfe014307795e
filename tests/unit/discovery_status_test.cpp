// GET /discovery_status: the interfaces of the last pass, the problem, and per listed client the
// interface it arrived on and when it was last heard.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <nlohmann/json.hpp>

#include "discovery/discovery.hpp"
#include "discovery/registry.hpp"
#include "web/discovery_status.hpp"
#include "web/handlers.hpp"

namespace {

using nlohmann::json;

discovery::Info heard(const std::string& address, const std::string& interface, discovery::Time at) {
  discovery::Info r;
  r.Role = "zephal";
  r.Address = address;
  r.Interface = interface;
  r.HeardAt = at;
  return r;
}

std::string write(const discovery::PassStatus& pass, const std::vector<discovery::Info>& zephals) {
  std::string out;
  utils::JsonWriter w(out);
  web::writeDiscoveryStatus(w, pass, zephals);
  return out;
}

TEST(DiscoveryStatusReply, FieldsInOrderCountsPerInterfaceWholeSeconds) {
  const discovery::PassStatus pass{{{"eth0", "192.168.1.5", true}, {"wlan0", "10.0.0.3", false}, {"lo", "127.0.0.1", true}},
                                   ""};
  const auto t = discovery::Time::fromUnix(1797300003, 917000000, 8 * 3600);  // 2026-12-15T10:00:03.917+08:00
  const std::vector<discovery::Info> zephals = {heard("192.168.1.20", "eth0", t), heard("10.0.0.9", "wlan0", t),
                                                heard("192.168.1.21", "eth0", discovery::Time::fromUnix(1797300000, 0, 0)),
                                                heard("172.16.0.4", "", t)};
  EXPECT_EQ(write(pass, zephals),
            R"({"interfaces":[{"name":"eth0","address":"192.168.1.5","listening":true,"clients":2},)"
            R"({"name":"wlan0","address":"10.0.0.3","listening":false,"clients":1},)"
            R"({"name":"lo","address":"127.0.0.1","listening":true,"clients":0}],"problem":"","clients":[)"
            R"({"address":"192.168.1.20","interface":"eth0","last_seen":"2026-12-15T10:00:03+08:00"},)"
            R"({"address":"10.0.0.9","interface":"wlan0","last_seen":"2026-12-15T10:00:03+08:00"},)"
            R"({"address":"192.168.1.21","interface":"eth0","last_seen":"2026-12-15T02:00:00Z"},)"
            R"({"address":"172.16.0.4","interface":"","last_seen":"2026-12-15T10:00:03+08:00"}]})");
}

TEST(DiscoveryStatusReply, ProblemWithNothingElse) {
  EXPECT_EQ(write({{}, std::string(discovery::kNoInterfaceProblem)}, {}),
            R"({"interfaces":[],"problem":"没有可用于发现客户端的网卡（需要已连接、支持组播的 IPv4 网卡）","clients":[]})");
}

std::string get(web::Handler handler, const std::string& path) {
  boost::asio::io_context io;
  web::Request r;
  r.method = "GET";
  r.target = r.path = path;
  web::Reply w;
  boost::asio::co_spawn(io, handler(r, w), boost::asio::detached);
  io.run();
  EXPECT_EQ(w.status, 200u);
  EXPECT_EQ(w.contentType, "application/json; charset=utf-8");
  return std::string(w.body);
}

// Through the process's registry: the clients are exactly the list's, in its order, each with
// the interface notify was given and a receive time of now.
TEST(DiscoveryStatusReply, SameClientsAndOrderAsTheList) {
  discovery::notify("10.7.0.1", R"({"role":"zephal","mac":"s1","started_on":"2023-01-01T00:00:00Z"})", "eth1");
  discovery::notify("10.7.0.2", R"({"role":"zephal","mac":"s2","started_on":"2024-01-01T00:00:00Z"})", "eth0");
  discovery::notify("10.7.0.3", R"({"role":"zephal-assistant","started_on":"2025-01-01T00:00:00Z"})", "eth0");
  const auto before = discovery::Time::nowLocal();
  discovery::notify("10.7.0.1", R"({"role":"zephal","mac":"s1b","started_on":"2023-01-01T00:00:00Z"})", "eth2");

  const json list = json::parse(get(web::discoveryList, "/discovery_list"))["data"]["zephals"];
  const json doc = json::parse(get(web::discoveryStatus, "/discovery_status"));
  ASSERT_EQ(doc["success"], true);
  const json& clients = doc["data"]["clients"];
  ASSERT_EQ(clients.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(clients[i]["address"], list[i]["address"]) << i;
  for (const auto& c : clients) {
    if (c["address"] == "10.7.0.1") {
      EXPECT_EQ(c["interface"], "eth2");  // the latest arrival counts
      discovery::Time seen;
      ASSERT_TRUE(discovery::parseTime(c["last_seen"].get<std::string>(), seen)) << c;
      EXPECT_EQ(seen.offsetSeconds, before.offsetSeconds);
      EXPECT_LE(before.unixSeconds - seen.unixSeconds, 0) << c;
      EXPECT_LE(seen.unixSeconds - before.unixSeconds, 5) << c;
    }
    if (c["address"] == "10.7.0.2") {
      EXPECT_EQ(c["interface"], "eth0");
    }
    EXPECT_NE(c["address"], "10.7.0.3");
  }
}

}  // namespace
