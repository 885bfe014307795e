#include "discovery_fixture.hpp"

#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "netns.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string clientRecord(const std::string& mac, const std::string& startedOn, const std::string& extra) {
  return R"({"role":"zephal","friendly_name":"line )" + mac + R"(","uuid":"u-)" + mac +
         R"(","version":"v2","build_date":"b","runtime":"r",)" + extra +
         R"("platform":"linux","arch":"amd64","mac":")" + mac + R"(","started_on":")" + startedOn + R"("})";
}

void DiscoveryTest::SetUp() {
  if (!inPrivateNetns()) GTEST_SKIP() << "the assistant multicasts on every interface: run through ctest";
  tmp_ = makeTempDir("za-disc");
}

void DiscoveryTest::TearDown() {
  assistant_.reset();
  if (!tmp_.empty()) fs::remove_all(tmp_);
}

void DiscoveryTest::startAssistant() {
  assistant_ = std::make_unique<Process>(
      ZA_ASSISTANT_EXE, std::vector<std::string>{"-b"},
      std::map<std::string, std::optional<std::string>>{{"TMPDIR", tmp_.string()},
                                                        {"APPDATA", (tmp_ / "appdata").string()}});
  ASSERT_TRUE(waitForPort(kAssistantPort, 5s)) << assistant_->err();
}

json DiscoveryTest::data(const std::string& target) {
  const auto reply = get(target);
  EXPECT_EQ(reply.status, 200u);
  const json doc = json::parse(reply.body);
  EXPECT_EQ(doc.at("success"), true);
  EXPECT_FALSE(doc.contains("message"));
  return doc.at("data");
}

json DiscoveryTest::waitUntil(const std::function<json()>& fetch, const std::function<bool(const json&)>& ok,
                              std::chrono::seconds limit, bool* met) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    json got = fetch();
    *met = ok(got);
    if (*met || std::chrono::steady_clock::now() > end) return got;
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace testsupport
