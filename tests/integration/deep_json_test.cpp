// Deeply nested JSON from a local page and from the LAN, sent to the real assistant (-b) running
// on a 1 MiB stack: refused or ignored, and the process keeps answering.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "discovery_peer.hpp"
#include "form_encode.hpp"
#include "http_client.hpp"
#include "netns.hpp"
#include "process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class DeepJson : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::inPrivateNetns())
      GTEST_SKIP() << "the assistant multicasts on every interface: run through ctest";
    tmp_ = testsupport::makeTempDir("za-deep");
    // A small stack makes any recursion on the input's depth show at once.
    assistant_ = std::make_unique<testsupport::Process>(
        "/bin/bash", std::vector<std::string>{"-c", "ulimit -s 1024 && exec \"$0\" -b", ZA_ASSISTANT_EXE},
        std::map<std::string, std::optional<std::string>>{{"TMPDIR", tmp_.string()},
                                                          {"APPDATA", (tmp_ / "appdata").string()}});
    ASSERT_TRUE(testsupport::waitForPort(20731, 5s)) << assistant_->err();
  }
  void TearDown() override {
    assistant_.reset();
    if (!tmp_.empty()) fs::remove_all(tmp_);
  }

  void expectAlive() {
    ASSERT_TRUE(assistant_->running()) << assistant_->err();
    EXPECT_EQ(testsupport::get("/discovery_list").status, 200u);
  }

  static json post(const std::string& payload) {
    const auto reply = testsupport::request(
        testsupport::kAssistantPort, "POST", "/update_config?address=127.0.0.1",
        "Connection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n",
        "payload=" + testsupport::formEncode(payload));
    return json::parse(reply.body, nullptr, false);
  }

  fs::path tmp_;
  std::unique_ptr<testsupport::Process> assistant_;
};

TEST_F(DeepJson, PayloadBeyondTheLimitIsRefusedAndOneAtTheLimitGoesOn) {
  const json refused = post(R"({"a":)" + nested(30000) + "}");
  ASSERT_TRUE(refused.is_object()) << "no answer; the assistant runs: " << assistant_->running();
  EXPECT_EQ(refused.value("success", true), false) << refused;
  EXPECT_EQ(refused.value("message", "").rfind("解析配置失败：JSON nested deeper than 512 levels", 0), 0u) << refused;
  expectAlive();
  // 512 levels are read, written into the command and logged; only the connect fails here.
  const json accepted = post(R"({"a":)" + nested(511) + "}");
  EXPECT_EQ(accepted.value("message", "").rfind("连接主机失败：", 0), 0u) << accepted;
  expectAlive();
}

TEST_F(DeepJson, DatagramBeyondTheLimitIsIgnored) {
  // 32,735 levels fill one datagram of 65,485 bytes.
  const std::string deep = R"({"role":"zephal","started_on":)" + nested(32735) + "}";
  ASSERT_LE(deep.size(), 65507u);
  testsupport::Announcer hostile("127.0.0.2", deep, 0, 200ms);
  testsupport::Announcer client("127.0.0.3", R"({"role":"zephal","mac":"m"})");
  // Once the client is listed, the same listener has had the hostile datagrams too.
  json z;
  const auto end = std::chrono::steady_clock::now() + 20s;
  do {
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(assistant_->running()) << assistant_->err();
    z = json::parse(testsupport::get("/discovery_list").body).at("data").at("zephals");
  } while (!z.is_array() && std::chrono::steady_clock::now() < end);
  std::this_thread::sleep_for(1s);
  expectAlive();
  z = json::parse(testsupport::get("/discovery_list").body).at("data").at("zephals");
  ASSERT_EQ(z.size(), 1u) << z.dump().substr(0, 300);
  EXPECT_EQ(z[0].value("address", ""), "127.0.0.3");
}

}  // namespace
