// The registry: one record per role and address, first-filed order, expiry by a monotonic
// clock, and the order of /discovery_list.
#include <gtest/gtest.h>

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
  const auto all = reg.Discovered();
  // The role stays, with an empty list.
  ASSERT_EQ(all.count("zephal"), 1u);
  EXPECT_TRUE(all.at("zephal").empty());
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
  auto copy = reg.Discovered();
  reg.updateInfo(rec("zephal", "a", "2"));
  copy["zephal"][0].MAC = "mine";
  EXPECT_EQ(addresses(reg.Discovered(), "zephal"), (V{"a/2"}));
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
