// The assistant's configuration bridge against the client simulator, both real processes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "form_encode.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "sim.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class BridgeWithSim : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = testsupport::makeTempDir("za-bridge");
    assistant_ = std::make_unique<testsupport::Process>(
        ZA_ASSISTANT_EXE, std::vector<std::string>{"-b"},
        std::map<std::string, std::optional<std::string>>{{"TMPDIR", tmp_.string()}});
    ASSERT_TRUE(testsupport::waitForPort(20731, 5s)) << assistant_->err();
  }
  void TearDown() override { fs::remove_all(tmp_); }

  nlohmann::json get(const std::string& address) {
    return nlohmann::json::parse(testsupport::get("/get_config?address=" + address).body);
  }
  nlohmann::json post(const std::string& address, const std::string& payload) {
    const std::string body = "payload=" + testsupport::formEncode(payload);
    const auto reply = testsupport::rawRequest(
        "POST /update_config?address=" + address + " HTTP/1.1\r\nHost: localhost:20731\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body);
    return nlohmann::json::parse(reply.body);
  }

  fs::path tmp_;
  std::unique_ptr<testsupport::Process> assistant_;
};

TEST_F(BridgeWithSim, ReadChangeAndReadBack) {
  const fs::path store = tmp_ / "client.json";
  testsupport::Sim sim({"--bind", "127.0.0.7", "--platform", "wince", "--no-announce", "--store", store.string()});
  const auto first = get("127.0.0.7");
  ASSERT_EQ(first["success"], true) << first;
  ASSERT_TRUE(first["data"].is_object()) << first;

  nlohmann::json changed = first["data"];
  changed["zz_marker"] = "改过了 <&>";
  const auto saved = post("127.0.0.7", changed.dump());
  EXPECT_EQ(saved, nlohmann::json::parse(R"({"success":true,"data":null})"));

  const auto again = get("127.0.0.7");
  EXPECT_EQ(again["data"]["zz_marker"], "改过了 <&>");
  std::ifstream in(store);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("zz_marker"), std::string::npos);
  // the write is logged with its text, at info level
  EXPECT_NE(assistant_->err().find("level=info msg=\"{\\\"cmd\\\":\\\"set_config\\\""), std::string::npos);
}

TEST_F(BridgeWithSim, ClientRefusalArrivesInUtf8) {
  testsupport::Sim sim({"--bind", "127.0.0.8", "--platform", "wince", "--no-announce", "--ce-fail-set", "存储空间不足"});
  EXPECT_EQ(post("127.0.0.8", "{}"),
            nlohmann::json::parse(R"({"success":false,"message":"存储空间不足","data":null})"));
  EXPECT_NE(assistant_->err().find("level=error msg=\"存储空间不足\""), std::string::npos) << assistant_->err();
}

TEST_F(BridgeWithSim, ReadAsksAgainWhenTheFirstReplyIsAnotherCommand) {
  testsupport::Sim sim({"--bind", "127.0.0.9", "--platform", "wince", "--no-announce", "--ce-other-cmd-first", "2"});
  EXPECT_EQ(get("127.0.0.9")["success"], true);
}

}  // namespace
