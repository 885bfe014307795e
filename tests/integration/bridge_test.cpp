// The assistant's configuration bridge against the client simulator, both real processes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "dns_peer.hpp"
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
    start(ZA_ASSISTANT_EXE, {"-b"});
  }
  void start(const std::string& exe, const std::vector<std::string>& args) {
    assistant_ = std::make_unique<testsupport::Process>(
        exe, args, std::map<std::string, std::optional<std::string>>{{"TMPDIR", tmp_.string()}});
    ASSERT_TRUE(testsupport::waitForPort(20731, 5s)) << assistant_->err();
  }
  void TearDown() override { fs::remove_all(tmp_); }

  nlohmann::json get(const std::string& address) {
    return nlohmann::json::parse(testsupport::get("/get_config?address=" + address).body);
  }
  nlohmann::json post(const std::string& address, const std::string& payload) {
    const auto reply = testsupport::request(
        testsupport::kAssistantPort, "POST", "/update_config?address=" + address,
        "Connection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n",
        "payload=" + testsupport::formEncode(payload));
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

// Credentials in any letter case, however deep, stay out of the log: in the line of the
// change and in the debug line of a reply that could not be read.
TEST_F(BridgeWithSim, TokensInAnyLetterCaseNeverReachTheLog) {
  const fs::path store = tmp_ / "client.json";
  {
    testsupport::Sim sim({"--bind", "127.0.0.7", "--platform", "wince", "--no-announce", "--store", store.string()});
    const auto saved = post("127.0.0.7", R"({"Token":"s3cr3t-a","nic":{"deep":[{"TOKEN":"s3cr3t-b","port":"9883"}]}})");
    EXPECT_EQ(saved["success"], true) << saved;
  }
  // The stored record comes back padded past one read: unreadable, so it is logged.
  testsupport::Sim sim({"--bind", "127.0.0.7", "--platform", "wince", "--no-announce", "--store", store.string(),
                        "--ce-reply-size", "6000"});
  EXPECT_EQ(get("127.0.0.7")["success"], false);
  const std::string err = assistant_->err();
  EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
  EXPECT_NE(err.find(R"(level=info msg="{\"cmd\":\"set_config\",\"data\":{\"Token\":\"******\",\"nic\":{\"deep\":[{\"TOKEN\":\"******\",\"port\":\"9883\"}]}}}")"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(R"(level=debug msg="{\"cmd\":\"get_config\")"), std::string::npos) << err;
  EXPECT_NE(err.find(R"(\"Token\":\"******\")"), err.rfind(R"(\"Token\":\"******\")")) << err;
  std::ifstream in(store);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("s3cr3t-b"), std::string::npos);  // the client got them all the same
}

// The assistant asks the test's own DNS server, which answers some names, reports one missing
// and never answers any other.
class BridgeWithDns : public BridgeWithSim {
 protected:
  void SetUp() override {
    tmp_ = testsupport::makeTempDir("za-bridge-dns");
    const fs::path conf = tmp_ / "resolv.conf";
    std::ofstream(conf) << "nameserver 127.0.0.53\n";
    start(ZA_SOURCE_DIR "/tests/support/with-resolv-conf", {conf.string(), ZA_ASSISTANT_EXE, "-b"});
  }
  static std::string message(const nlohmann::json& answer) { return answer.value("message", ""); }

  testsupport::DnsPeer dns_{"127.0.0.53", {{"sim.test", "127.0.0.7"}, {"v6.test", "::1"}}, {"missing.test"}};
};

TEST_F(BridgeWithDns, UnansweredLookupsEndAtTheConnectLimitSideBySide) {
  testsupport::Sim sim({"--bind", "127.0.0.7", "--platform", "wince", "--no-announce"});
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  std::vector<std::future<std::pair<std::string, clock::duration>>> slow;
  for (int i = 1; i <= 4; ++i)
    slow.push_back(std::async(std::launch::async, [i, start] {
      auto body = testsupport::get("/get_config?address=slow-" + std::to_string(i) + ".test").body;
      return std::make_pair(body, clock::now() - start);
    }));
  std::this_thread::sleep_for(300ms);
  const auto healthyStart = clock::now();
  const std::string healthy = testsupport::get("/get_config?address=127.0.0.7").body;
  EXPECT_EQ(healthy.rfind(R"({"success":true,)", 0), 0u) << healthy;
  EXPECT_LT(clock::now() - healthyStart, 2s) << "a request by address waited for the lookups";
  for (int i = 1; i <= 4; ++i) {
    const auto [answer, took] = slow[i - 1].get();
    EXPECT_EQ(answer, R"({"success":false,"message":"连接主机失败：dial tcp slow-)" + std::to_string(i) +
                          R"(.test:8888: i/o timeout","data":null})" "\n");
    EXPECT_GT(took, 2900ms);
    EXPECT_LT(took, 4000ms) << "lookup " << i;
  }
}

TEST_F(BridgeWithDns, NamesFromDnsAndTheHostsFile) {
  testsupport::Sim sim({"--bind", "127.0.0.7", "--platform", "wince", "--no-announce"});
  struct Case {
    std::string address;
    std::string message;  // empty: success
  };
  const std::vector<Case> cases{
      {"sim.test", ""},
      {"missing.test", "连接主机失败：dial tcp: lookup missing.test: host not found (authoritative)"},
      // from the hosts file, where nothing listens
      {"localhost", "连接主机失败：dial tcp localhost:8888: connect: connection refused"},
      {"127.0.0.7", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = get(c.address);
    EXPECT_EQ(answer["success"], c.message.empty()) << answer;
    EXPECT_EQ(message(answer), c.message);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  std::set<std::string> asked;
  for (const auto& name : dns_.asked()) asked.insert(name);
  EXPECT_EQ(asked, (std::set<std::string>{"sim.test", "missing.test"}));
}

TEST_F(BridgeWithDns, NameWithAnIpv6AddressOnly) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(8888);
  a.sin6_addr = in6addr_loopback;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  auto answer = std::async(std::launch::async, [this] { return get("v6.test"); });
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 3000), 1) << "no connection to [::1]:8888";
  const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  const std::string reply = R"({"cmd":"get_config","data":{"via":"v6"}})";
  send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
  EXPECT_EQ(answer.get(), nlohmann::json::parse(R"({"success":true,"data":{"via":"v6"}})"));
  close(c);
  close(fd);
}

}  // namespace
