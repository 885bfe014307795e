// The registry: one record per role and address, first-filed order, expiry by a monotonic
// clock, and the order of /discovery_list.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "discovery/registry.hpp"

namespace {

using namespace std::chrono_literals;
using discovery::Clock;
using discovery::Info;
using discovery::Registry;
using discovery::Time;

Info rec(const std::string& role, const std::string& address, const std::string& mac = "") {
  Info i;
  i.Role = role;
  i.Address = address;
  i.MAC = mac;
  return i;
}

std::vector<std::string> addresses(const discovery::Records& all, const std::string& role) {
  std::vector<std::string> out;
  if (auto it = all.find(role); it != all.end())
    for (const auto& r : it->second) out.push_back(r.Address + (r.MAC.empty() ? "" : "/" + r.MAC));
  return out;
}

class RegistryTest : public testing::Test {
 protected:
  Clock::time_point now{std::chrono::hours(1000)};
  Registry reg{[this] { return now; }};
  using V = std::vector<std::string>;
};

TEST_F(RegistryTest, FilesByRoleAndAddressReplacingInPlace) {
  reg.updateInfo(rec("zephal", "10.0.0.1", "a"));
  reg.updateInfo(rec("zephal", "10.0.0.2", "b"));
  reg.updateInfo(rec("zephal", "10.0.0.3", "c"));
  reg.updateInfo(rec("zephal-assistant", "10.0.0.2"));  // same host, another role
  reg.updateInfo(rec("zephal", "10.0.0.2", "b2"));      // second client behind one address
  reg.updateInfo(rec("", "10.0.0.9"));                  // unreadable payload: empty role
  const auto all = reg.Discovered();
  EXPECT_EQ(addresses(all, "zephal"), (V{"10.0.0.1/a", "10.0.0.2/b2", "10.0.0.3/c"}));
  EXPECT_EQ(addresses(all, "zephal-assistant"), (V{"10.0.0.2"}));
  EXPECT_EQ(addresses(all, ""), (V{"10.0.0.9"}));
  EXPECT_EQ(all.size(), 3u);
  // Addresses compare as exact text.
  reg.updateInfo(rec("zephal", "10.0.0.01", "d"));
  EXPECT_EQ(addresses(reg.Discovered(), "zephal").size(), 4u);
}

TEST_F(RegistryTest, ExpiryBoundaryToTheNanosecond) {
  reg.updateInfo(rec("zephal", "old"));
  now += 1ns;
  reg.updateInfo(rec("zephal", "young"));
  now += 10s;  // "old" is 10 s + 1 ns old, "young" exactly 10 s
  reg.sweep();
  EXPECT_EQ(addresses(reg.Discovered(), "zephal"), (V{"young"}));
  now += 1ns;
  reg.sweep();
  // A role left without records goes with its list.
  EXPECT_TRUE(reg.Discovered().empty());
  EXPECT_TRUE(reg.Discovered("zephal").empty());
}

TEST_F(RegistryTest, SweepKeepsOrderAndReheardSendersGoToTheEnd) {
  for (const char* a : {"a", "b", "c", "d"}) reg.updateInfo(rec("zephal", a));
  now += 6s;
  reg.updateInfo(rec("zephal", "b"));
  reg.updateInfo(rec("zephal", "d"));
  now += 5s;
  reg.sweep();  // a and c are 11 s old
  EXPECT_EQ(addresses(reg.Discovered(), "zephal"), (V{"b", "d"}));
  reg.updateInfo(rec("zephal", "a"));
  reg.updateInfo(rec("zephal", "d", "new"));  // the index still points at the right place
  reg.updateInfo(rec("zephal", "e"));
  EXPECT_EQ(addresses(reg.Discovered(), "zephal"), (V{"b", "d/new", "a", "e"}));
}

TEST_F(RegistryTest, CopyIsIndependentOfLaterFiling) {
  reg.updateInfo(rec("zephal", "a", "1"));
  reg.updateInfo(rec("other", "b"));
  auto copy = reg.Discovered();
  auto one = reg.Discovered("zephal");
  reg.updateInfo(rec("zephal", "a", "2"));
  copy["zephal"][0].MAC = "mine";
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].MAC, "1");
  EXPECT_EQ(addresses(reg.Discovered(), "zephal"), (V{"a/2"}));
}

// Small limits show the rules; the defaults are checked against real and hostile loads below.
TEST_F(RegistryTest, LimitsDropNewRecordsButAllowReplacing) {
  Registry small{[this] { return now; }, discovery::Limits{8, 3, 60}};
  auto sized = [](const std::string& role, const std::string& address, size_t mac) {
    return rec(role, address, std::string(mac, 'm'));
  };
  small.updateInfo(rec("zephal", "a"));         // 6 + 1 bytes, and the role's 6 once more: 13
  small.updateInfo(rec("123456789", "b"));      // role too long
  small.updateInfo(rec("12345678", "c"));       // at the role limit: 8 + 1 + 8, 30 in all
  small.updateInfo(sized("zephal", "d", 30));   // 37 more would make 67 bytes
  small.updateInfo(sized("zephal", "a", 5));    // replacing grows 5 bytes: 35 in all
  small.updateInfo(sized("zephal", "a", 40));   // replacing beyond the budget
  EXPECT_EQ(addresses(small.Discovered(), "zephal"), (V{"a/mmmmm"}));
  EXPECT_EQ(addresses(small.Discovered(), "12345678"), (V{"c"}));
  small.updateInfo(rec("zephal", "e"));
  small.updateInfo(rec("zephal", "f"));  // a fourth record
  small.updateInfo(rec("zephal", "e", "x"));  // at the record cap, replacing still works
  EXPECT_EQ(addresses(small.Discovered(), "zephal"), (V{"a/mmmmm", "e/x"}));
  EXPECT_EQ(small.sweep().dropped, 4u);  // each refusal counted once, then the count starts over
  EXPECT_EQ(small.sweep().dropped, 0u);
  // Expired records give their room back.
  now += 11s;
  EXPECT_EQ(small.sweep().freedBytes, 43u);  // all that was counted, roles' names included
  small.updateInfo(sized("zephal", "d", 30));
  small.updateInfo(rec("x", "1"));
  small.updateInfo(rec("x", "2"));
  EXPECT_EQ(addresses(small.Discovered(), "zephal"), (V{"d/" + std::string(30, 'm')}));
  EXPECT_EQ(addresses(small.Discovered(), "x"), (V{"1", "2"}));
  EXPECT_EQ(small.sweep().dropped, 0u);
}

TEST_F(RegistryTest, DefaultLimitsHoldASwarmButNotAFlood) {
  for (int i = 0; i < 10000; ++i) {
    Info r = rec("zephal", "127.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "00:0c:29:00:00:00");
    r.FriendlyName = "line " + std::to_string(i);
    r.Serial = "4f1c2e7a-9b3d-4c1e-8f2a-" + std::to_string(100000000000 + i);
    r.Version = "v2.3.1";
    r.BuildDate = "2023-01-05 10:00:00";
    r.Runtime = "go1.19.4";
    r.Platform = "linux";
    r.Arch = "amd64";
    reg.updateInfo(std::move(r));
  }
  EXPECT_EQ(reg.sweep().dropped, 0u);
  EXPECT_EQ(reg.Discovered("zephal").size(), 10000u);

  // 10,000 senders with 60 KB roles, then 10,000 with 60 KB names: 1.2 GB offered.
  size_t filedText = 0;
  for (int i = 0; i < 10000; ++i) reg.updateInfo(rec(std::string(60000, 'r') + std::to_string(i), "10.9.0.1"));
  for (int i = 0; i < 10000; ++i) {
    Info r = rec("flood", "10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    r.FriendlyName.assign(60000, 'n');
    reg.updateInfo(std::move(r));
  }
  const auto all = reg.Discovered();
  EXPECT_EQ(all.size(), 2u);  // no role of 60 KB was filed
  for (const auto& r : all.at("flood")) filedText += r.FriendlyName.size();
  EXPECT_LE(filedText, discovery::Limits{}.textBytes);
  EXPECT_GT(reg.sweep().dropped, 10000u);
  // Once all of it expires nothing stays.
  now += 11s;
  reg.sweep();
  EXPECT_TRUE(reg.Discovered().empty());
}

// A flood of made-up senders against 20 clients that announce every second, on the fake
// clock with the sweep's own rhythm: the "zephal" list never grows past 10,000 and never
// loses one of the 20, whether the flood repeats its senders (a swarm) or never does.
TEST_F(RegistryTest, FloodNeitherGrowsTheClientListNorPushesClientsOut) {
  auto client = [](int i) { return "192.168.7." + std::to_string(i); };
  for (int i = 1; i <= 20; ++i) reg.updateInfo(rec("zephal", client(i)));
  for (const bool repeating : {true, false}) {
    SCOPED_TRACE(repeating ? "a swarm of 12,000 repeating senders" : "12,000 new senders a second");
    int next = 0;
    for (int second = 0; second < 30; ++second) {
      if (second % 5 == 0) reg.sweep();
      for (int k = 0; k < 12000; ++k) {
        const int n = repeating ? k : next++;
        reg.updateInfo(rec("zephal", "10." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 255) + "." +
                                         std::to_string(n & 255)));
        if (k % 600 == 0) reg.updateInfo(rec("zephal", client(1 + k / 600)));  // spread over the second
      }
      const auto listed = reg.Discovered("zephal");
      ASSERT_EQ(listed.size(), 10000u) << "second " << second;
      std::set<std::string> at;
      for (const auto& r : listed) at.insert(r.Address);
      for (int i = 1; i <= 20; ++i) ASSERT_TRUE(at.count(client(i))) << client(i) << " missing at second " << second;
      now += 1s;
    }
  }
  // Other roles have limits of their own: the assistant's own record still goes in.
  reg.updateInfo(rec("zephal-assistant", "127.0.0.1"));
  EXPECT_EQ(reg.Discovered("zephal-assistant").size(), 1u);
}

// While the role is full a newcomer is refused, not filed in anyone's place; once the flood
// stops and its records expire, it gets in.
TEST_F(RegistryTest, FullRoleTakesNewcomersOnceTheFloodExpires) {
  discovery::Limits limits;
  limits.roleRecords = 3;
  Registry small{[this] { return now; }, limits};
  for (const char* a : {"f1", "f2", "f3"}) small.updateInfo(rec("zephal", a));
  now += 6s;
  small.updateInfo(rec("zephal", "new"));
  small.updateInfo(rec("zephal", "f2", "again"));  // a listed sender is still updated
  small.updateInfo(rec("other", "new"));
  EXPECT_EQ(addresses(small.Discovered(), "zephal"), (V{"f1", "f2/again", "f3"}));
  EXPECT_EQ(addresses(small.Discovered(), "other"), (V{"new"}));
  EXPECT_EQ(small.sweep().dropped, 1u);
  now += 5s;  // f1 and f3 are 11 s old
  small.sweep();
  small.updateInfo(rec("zephal", "new"));
  EXPECT_EQ(addresses(small.Discovered(), "zephal"), (V{"f2/again", "new"}));
}

TEST(RegistryConcurrency, FilingSweepingAndReadingTogether) {
  Registry reg;  // the real monotonic clock
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const auto all = reg.Discovered();
      if (auto it = all.find("zephal"); it != all.end()) {
        for (const auto& r : it->second) ASSERT_FALSE(r.Address.empty());
      }
      reg.sweep();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&reg, w] {
      for (int i = 0; i < 20000; ++i) reg.updateInfo(rec("zephal", std::to_string((i * 7 + w) % 500)));
    });
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(reg.Discovered().at("zephal").size(), 500u);
}

TEST(SortNewestFirst, InstantsNotTexts) {
  auto at = [](const std::string& mac, std::int64_t unix, std::int32_t offset) {
    Info i;
    i.MAC = mac;
    i.StartedOn = Time::fromUnix(unix, 0, offset);
    return i;
  };
  std::vector<Info> v{at("unset", Time::kYearOne, 0), at("early", 1000, 14 * 3600), at("late", 2000, -12 * 3600),
                      at("middle", 1500, 0)};
  discovery::sortNewestFirst(v);
  std::vector<std::string> order;
  for (const auto& i : v) order.push_back(i.MAC);
  EXPECT_EQ(order, (std::vector<std::string>{"late", "middle", "early", "unset"}));
}

}  // namespace
