// The real assistant (-b) telling what discovery can hear through: per client the interface
// its datagrams arrive on, per interface the clients heard through it, and the problem when
// discovery cannot work.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

#include "discovery_fixture.hpp"
#include "discovery_peer.hpp"
#include "group_socket.hpp"
#include "http_client.hpp"
#include "lan.hpp"

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Announcer;
using testsupport::clientRecord;

namespace {

const std::string kNoInterface = "没有可用于发现客户端的网卡（需要已连接、支持组播的 IPv4 网卡）";

class DiscoveryStatus : public testsupport::DiscoveryTest {
 protected:
  static json status() { return data("/discovery_status"); }

  // Polls until `ok` holds; the last status seen.
  static json waitFor(const std::function<bool(const json&)>& ok, std::chrono::seconds limit, bool* met) {
    return waitUntil(status, ok, limit, met);
  }

  // "name address clients" of each interface, in the reply's order.
  static std::vector<std::string> interfaces(const json& s) {
    std::vector<std::string> out;
    for (const auto& i : s.at("interfaces"))
      out.push_back(i.at("name").get<std::string>() + " " + i.at("address").get<std::string>() + " " +
                    std::to_string(i.at("clients").get<int>()));
    return out;
  }
};

// Two links, a client on each, and one whose address belongs to the other link's subnet: the
// interface is where the datagram arrived, never a guess from the address.
TEST_F(DiscoveryStatus, EachClientIsHeardThroughItsOwnLink) {
  testsupport::Lan lan(2);
  // Strict reverse-path filtering would drop the misleading sender before anyone heard it.
  ASSERT_EQ(std::system("sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.lan2.rp_filter=0"), 0);
  ASSERT_EQ(lan.inHost(2, "ip addr add 10.0.1.9/32 dev eth0"), 0);
  startAssistant();
  Announcer one(lan.hostAddress(1), clientRecord("h1"), lan.host(1));
  Announcer two(lan.hostAddress(2), clientRecord("h2"), lan.host(2));
  Announcer misleading("10.0.1.9", clientRecord("h3"), lan.host(2));

  bool met = false;
  json s = waitFor([](const json& s) { return s.at("clients").size() == 3; }, 20s, &met);
  ASSERT_TRUE(met) << s;
  std::map<std::string, std::string> heardThrough;
  for (const auto& c : s.at("clients"))
    heardThrough[c.at("address").get<std::string>()] = c.at("interface").get<std::string>();
  EXPECT_EQ(heardThrough, (std::map<std::string, std::string>{
                              {"10.0.1.2", "lan1"}, {"10.0.2.2", "lan2"}, {"10.0.1.9", "lan2"}}));
  EXPECT_EQ(interfaces(s), (std::vector<std::string>{"lo 127.0.0.1 0", "lan1 10.0.1.1 1", "lan2 10.0.2.1 2"}));
  EXPECT_EQ(s.at("problem"), "");

  // The same clients in the same order as the list.
  const json list = json::parse(testsupport::get("/discovery_list").body).at("data").at("zephals");
  ASSERT_EQ(list.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(s["clients"][i]["address"], list[i]["address"]) << s;

  // Each listener is open while its pass runs and closed in the pause between passes.
  for (bool listening : {true, false}) {
    s = waitFor([listening](const json& s) {
      for (const auto& i : s.at("interfaces"))
        if (i.at("listening") != listening) return false;
      return true;
    }, 20s, &met);
    EXPECT_TRUE(met) << "listening " << listening << ": " << s;
  }
}

// The port held by another program without sharing: the system's error text.
TEST_F(DiscoveryStatus, PortHeldByAnotherProgram) {
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in at = testsupport::groupEndpoint(9999);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << errno;
  startAssistant();
  bool met = false;
  const json s = waitFor([](const json& s) { return s.at("problem") != ""; }, 5s, &met);
  ::close(holder);
  ASSERT_TRUE(met) << s;
  EXPECT_EQ(s.at("problem"), "Address already in use");
  EXPECT_EQ(interfaces(s), std::vector<std::string>{"lo 127.0.0.1 0"});
  EXPECT_EQ(s.at("interfaces")[0].at("listening"), false);
}

// With loopback down nothing qualifies. The page cannot be asked meanwhile (it is served on
// loopback), but the problem stays until the next pass, 5 s after the failed one: loopback
// comes back as soon as the log tells of the failure, and the reply still names it.
TEST_F(DiscoveryStatus, NoQualifyingInterface) {
  startAssistant();
  ASSERT_EQ(std::system("ip link set lo down"), 0);
  const auto end = std::chrono::steady_clock::now() + 25s;
  while (assistant_->err().find("no multicast interface found") == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  ASSERT_NE(assistant_->err().find("no multicast interface found"), std::string::npos) << assistant_->err();
  const json s = status();
  EXPECT_EQ(s.at("problem"), kNoInterface);
  EXPECT_EQ(s.at("interfaces"), json::array());
  EXPECT_EQ(s.at("clients"), json::array());
}

}  // namespace
