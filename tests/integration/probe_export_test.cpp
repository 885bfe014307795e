// The reachability check and the export against the real assistant: simulated clients, the
// test's own DNS server, and a HOME of its own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dns_peer.hpp"
#include "form_encode.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "sim.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class ProbeAndExport : public testing::Test {
 protected:
  void SetUp() override {
    tmp_ = testsupport::makeTempDir("za-probe");
    fs::create_directories(tmp_ / "home");
    const fs::path conf = tmp_ / "resolv.conf";
    std::ofstream(conf) << "nameserver 127.0.0.53\n";
    assistant_ = std::make_unique<testsupport::Process>(
        ZA_SOURCE_DIR "/tests/support/with-resolv-conf", std::vector<std::string>{conf.string(), ZA_ASSISTANT_EXE, "-b"},
        std::map<std::string, std::optional<std::string>>{
            {"TMPDIR", tmp_.string()}, {"HOME", (tmp_ / "home").string()}, {"XDG_CONFIG_HOME", std::nullopt}});
    ASSERT_TRUE(testsupport::waitForPort(testsupport::kAssistantPort, 5s)) << assistant_->err();
  }
  void TearDown() override { fs::remove_all(tmp_); }

  static nlohmann::json probe(const std::string& address, int port) {
    return nlohmann::json::parse(
        testsupport::get("/probe?address=" + address + "&port=" + std::to_string(port)).body);
  }

  fs::path tmp_;
  std::unique_ptr<testsupport::Process> assistant_;
  testsupport::DnsPeer dns_{"127.0.0.53", {{"sim.test", "127.0.0.7"}}, {"missing.test"}};
};

TEST_F(ProbeAndExport, ProbesClientsByAddressAndName) {
  testsupport::Sim wince({"--bind", "127.0.0.7", "--platform", "wince", "--no-announce"});
  testsupport::Sim desktop({"--bind", "127.0.0.8", "--platform", "windows", "--no-announce"});
  for (const auto& [address, port] : std::vector<std::pair<std::string, int>>{
           {"127.0.0.7", 8888}, {"sim.test", 8888}, {"127.0.0.8", 10102}}) {
    SCOPED_TRACE(address);
    const auto got = probe(address, port);
    EXPECT_EQ(got["success"], true) << got;
    EXPECT_EQ(got["data"]["reachable"], true) << got;
  }
  struct Case {
    std::string address;
    int port;
    std::string message;
  };
  const std::vector<Case> failing{
      {"127.0.0.9", 8888, "连接被拒绝"},
      {"missing.test", 8888, "无法解析主机名：missing.test（host not found (authoritative)）"},
      {"127.0.0.7", 22, "只能检测客户端端口 8888 或 10102"},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(probe(c.address, c.port),
              (nlohmann::json{{"success", false}, {"message", c.message}, {"data", nullptr}}));
  }
  // A name the DNS server never answers: the limit covers the lookup.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe("silent.test", 10102)["message"], "连接超时（3 秒）");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GT(took, 2900ms);
  EXPECT_LT(took, 4000ms);
}

TEST_F(ProbeAndExport, ExportLandsInTheDownloadFolder) {
  const std::string csv = "\xEF\xBB\xBF" "地址,名称\r\n127.0.0.7,前台电脑\r\n";
  const auto reply = testsupport::request(
      testsupport::kAssistantPort, "POST", "/export",
      "Connection: close\r\nOrigin: http://localhost:20731\r\nContent-Type: application/x-www-form-urlencoded\r\n",
      "name=" + testsupport::formEncode("客户端列表-20261215-103000.csv") + "&content=" + testsupport::formEncode(csv));
  const fs::path file = tmp_ / "home" / "Downloads" / "客户端列表-20261215-103000.csv";
  EXPECT_EQ(nlohmann::json::parse(reply.body)["data"]["path"], file.string()) << reply.body;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), csv);
}

}  // namespace
