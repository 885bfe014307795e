// The Zephal client simulator as the peer later tests rely on: its announcements, its WinCE
// configuration port and its desktop configuration endpoint.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "form_encode.hpp"
#include "http_client.hpp"
#include "sim.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::GroupListener;
using testsupport::Sim;

namespace {

// "配置失败" in GBK.
const std::string failedGBK = "\xC5\xE4\xD6\xC3\xCA\xA7\xB0\xDC";

// A connection to the configuration port, used as the assistant's bridge uses it: one write
// per command, one read per reply.
class CEConnection {
 public:
  explicit CEConnection(const char* host = "127.0.0.1", unsigned short port = 8888) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host, &a.sin_addr);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
  }
  ~CEConnection() { close(fd_); }
  void send(const std::string& command) { ASSERT_EQ(::send(fd_, command.data(), command.size(), MSG_NOSIGNAL), ssize_t(command.size())); }
  // One read of at most 64 KiB; empty at the end of the stream.
  std::string read() {
    std::string buf(65536, '\0');
    const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? n : 0);
    return buf;
  }
  std::string ask(const std::string& command) {
    send(command);
    return read();
  }

 private:
  int fd_ = -1;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string post(const std::string& path, const std::string& body, const char* host = "127.0.0.1") {
  return "POST " + path + " HTTP/1.1\r\nHost: " + host +
         ":10102\r\nOrigin: http://localhost:20731\r\nContent-Type: application/x-www-form-urlencoded;charset=utf-8\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// One request to the simulator's desktop endpoint on `host`.
testsupport::HttpReply desktop(const std::string& raw, const char* host = "127.0.0.1") {
  return testsupport::exchange(10102, raw, 1, false, host).front();
}

const std::string getConfig =
    "GET /get_config HTTP/1.1\r\nHost: 127.0.0.1:10102\r\nOrigin: http://localhost:20731\r\nConnection: close\r\n\r\n";

}  // namespace

TEST(Sim, CommandLine) {
  {
    Sim sim;
    EXPECT_EQ(sim.readyLine(), "zephal-sim: ready ce=127.0.0.1:8888 http=127.0.0.1:10102 clients=1");
    EXPECT_EQ(sim.stop(), 0) << sim.err();
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {{"--help"}, 0, "--ce-other-cmd-first"},
           {{"--bogus"}, 2, "unknown option --bogus"},
           {{"--interval-ms", "soon"}, 2, "--interval-ms"},
           {{"--bind", "localhost"}, 2, "not an IPv4 address"},
       }) {
    testsupport::Process p(testsupport::simExe(), c.args);
    EXPECT_EQ(p.wait(5s), c.status) << c.args[0];
    EXPECT_NE((c.status == 0 ? p.out() : p.err()).find(c.text), std::string::npos) << p.out() << p.err();
  }
  // a store file it cannot read ends it and is left as it was
  {
    const fs::path dir = testsupport::makeTempDir("sim-bad");
    std::ofstream(dir / "store.json") << "not json";
    testsupport::Process p(testsupport::simExe(), {"--store", (dir / "store.json").string()});
    EXPECT_EQ(p.wait(5s), 1);
    EXPECT_NE(p.err().find("not a JSON object"), std::string::npos) << p.err();
    EXPECT_EQ(slurp(dir / "store.json"), "not json");
    fs::remove_all(dir);
  }
  // a port already taken ends it with status 1 and says why, before any ready line
  Sim first;
  testsupport::Process second(testsupport::simExe(), {});
  EXPECT_EQ(second.wait(5s), 1);
  EXPECT_EQ(second.out().find("ready"), std::string::npos);
  EXPECT_NE(second.err().find("zephal-sim: "), std::string::npos);
}

TEST(Sim, AnnouncesItsInfoFromTheBindAddress) {
  GroupListener group;
  {
    Sim sim({"--name", "Line <3> & co", "--mac", "a4bb6d1c2e3f", "--uuid", "SN-1", "--platform", "wince",
             "--version", "v2.0.0", "--build-date", "today", "--runtime", "go1.19", "--arch", "arm",
             "--started-on", "2023-01-02T03:04:05.5+08:00", "--address", "10.9.8.7", "--interval-ms", "100"});
    for (int i = 0; i < 3; ++i) {
      const auto d = group.receive(5s);
      ASSERT_TRUE(d) << "announcement " << i;
      EXPECT_EQ(d->sender, "127.0.0.1");
      EXPECT_EQ(d->payload,
                R"({"role":"zephal","friendly_name":"Line \u003c3\u003e \u0026 co","uuid":"SN-1","version":"v2.0.0",)"
                R"("build_date":"today","runtime":"go1.19","address":"10.9.8.7","platform":"wince","arch":"arm",)"
                R"("mac":"a4bb6d1c2e3f","started_on":"2023-01-02T03:04:05.5+08:00"})");
    }
  }
  // Defaults, from another loopback address: empty name and address left out.
  Sim sim({"--bind", "127.0.0.5", "--name", "", "--role", "zephal-assistant"});
  std::optional<testsupport::Datagram> d;
  while ((d = group.receive(5s)) && d->sender != "127.0.0.5") {
  }
  ASSERT_TRUE(d);
  const json info = json::parse(d->payload);
  EXPECT_EQ(info["role"], "zephal-assistant");
  EXPECT_FALSE(info.contains("friendly_name"));
  EXPECT_FALSE(info.contains("address"));
  EXPECT_EQ(info["mac"], "025a7f000005");
  EXPECT_EQ(info["uuid"], "ZS025A7F000005");
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_TRUE(std::regex_match(info["started_on"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))")))
      << info["started_on"];
  // field order of the wire
  EXPECT_LT(d->payload.find("\"uuid\""), d->payload.find("\"version\""));
  EXPECT_LT(d->payload.find("\"mac\""), d->payload.find("\"started_on\""));
  EXPECT_EQ(sim.readyLine(), "zephal-sim: ready ce=127.0.0.5:8888 http=127.0.0.5:10102 clients=1");
}

TEST(Sim, SwarmAnnouncesDistinctClientsFromDistinctAddresses) {
  GroupListener group;
  Sim sim({"--swarm", "50", "--platform", "windows", "--no-serve"});
  std::set<std::string> senders, macs, names;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (senders.size() < 50 && std::chrono::steady_clock::now() < end) {
    const auto d = group.receive(2s);
    if (!d) continue;
    const json info = json::parse(d->payload);
    if (senders.insert(d->sender).second) {
      macs.insert(info["mac"].get<std::string>());
      names.insert(info["friendly_name"].get<std::string>());
    }
  }
  ASSERT_EQ(senders.size(), 50u);
  EXPECT_EQ(*senders.begin(), "127.1.0.1");
  EXPECT_TRUE(senders.count("127.1.0.50"));
  EXPECT_EQ(macs.size(), 50u);
  EXPECT_EQ(names.size(), 50u);
  EXPECT_TRUE(names.count("zephal-sim-50"));
  EXPECT_EQ(sim.readyLine(), "zephal-sim: ready none clients=50");
}

TEST(Sim, WinCEPortAnswersAndKeepsTheRecord) {
  const fs::path dir = testsupport::makeTempDir("sim-ce");
  const std::string store = (dir / "store.json").string();
  json record;
  {
    Sim sim({"--store", store, "--platform", "wince"});
    CEConnection c;
    // the bridge's resend loop asks again on the same connection
    for (int i = 0; i < 2; ++i) {
      const json reply = json::parse(c.ask(R"({"cmd":"get_config"})"));
      EXPECT_EQ(reply["cmd"], "get_config");
      EXPECT_EQ(reply["success"], true);
      record = reply["data"];
    }
    EXPECT_EQ(record["uuid"], "ZS025A7F000001");
    EXPECT_EQ(record["loglevel"], 2);
    EXPECT_EQ(record["nic0_network_type"], "dhcp");
    record["token"] = "tok-1";
    record["address"] = "mq.example.com";
    record["program2"] = "\\Windows\\计算器.exe";
    EXPECT_EQ(c.ask(json{{"cmd", "set_config"}, {"data", record}}.dump()), R"({"cmd":"set_config","success":true})");
    // a command without data is refused in GBK, the record stays
    const std::string refused = c.ask(R"({"cmd":"set_config"})");
    EXPECT_NE(refused.find(R"("success":false)"), std::string::npos);
    EXPECT_EQ(refused.find("\xE9\x85\x8D"), std::string::npos) << "UTF-8 in a GBK reply";
    // unknown commands are answered, not dropped
    EXPECT_NE(c.ask(R"({"cmd":"reboot"})").find(R"({"cmd":"reboot","success":false)"), std::string::npos);
    EXPECT_EQ(json::parse(CEConnection().ask(R"({"cmd":"get_config"})"))["data"], record);
    EXPECT_EQ(sim.stop(), 0);
  }
  EXPECT_EQ(json::parse(slurp(store))["wince"], record);
  // a restart serves what was stored
  Sim again({"--store", store});
  EXPECT_EQ(json::parse(CEConnection().ask(R"({"cmd":"get_config"})"))["data"], record);
  fs::remove_all(dir);
}

TEST(Sim, WinCEBehaviourSwitches) {
  {
    Sim sim({"--ce-fail-set"});
    CEConnection c;
    // one write per reply, in GBK: the bytes of 配置失败
    EXPECT_EQ(c.ask(R"({"cmd":"set_config","data":{"uuid":"x"}})"),
              R"({"cmd":"set_config","success":false,"message":")" + failedGBK + R"("})");
    EXPECT_EQ(json::parse(c.ask(R"({"cmd":"get_config"})"))["data"]["uuid"], "ZS025A7F000001");
  }
  {
    Sim sim({"--ce-close-without-answer"});
    EXPECT_EQ(CEConnection().ask(R"({"cmd":"get_config"})"), "");
  }
  {
    Sim sim({"--ce-other-cmd-first"});
    CEConnection get;
    EXPECT_EQ(get.ask(R"({"cmd":"get_config"})"), R"({"cmd":"heartbeat","success":true})");
    EXPECT_EQ(json::parse(get.ask(R"({"cmd":"get_config"})"))["cmd"], "get_config");
    CEConnection set;  // read past without asking again: two separate replies
    set.send(R"({"cmd":"set_config","data":{"uuid":"y"}})");
    EXPECT_EQ(set.read(), R"({"cmd":"heartbeat","success":true})");
    EXPECT_EQ(set.read(), R"({"cmd":"set_config","success":true})");
  }
  {
    Sim sim({"--ce-reply-size", "4096", "--ce-delay-ms", "300"});
    CEConnection c;
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = c.ask(R"({"cmd":"get_config"})");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    ASSERT_EQ(reply.size(), 4096u);
    const json parsed = json::parse(reply);
    EXPECT_EQ(parsed["cmd"], "get_config");
    EXPECT_EQ(parsed["data"]["uuid"], "ZS025A7F000001");
  }
  {
    Sim sim({"--ce-reply-size", "4097", "--ce-get-gbk", "--ce-fail-set", "设置被拒绝"});
    const std::string get = CEConnection().ask(R"({"cmd":"get_config"})");
    EXPECT_EQ(get.size(), 4097u);
    EXPECT_NE(get.find("\\Storage Card"), std::string::npos);
    EXPECT_EQ(CEConnection().ask(R"({"cmd":"set_config","data":{}})").size(), 4097u);
  }
}

TEST(Sim, DesktopEndpointReadsAndWritesWithCORS) {
  const fs::path dir = testsupport::makeTempDir("sim-http");
  const std::string store = (dir / "store.json").string();
  {
    Sim sim({"--store", store});
    auto reply = desktop(getConfig);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "http://localhost:20731");
    EXPECT_NE(reply.header("content-type").find("application/json"), std::string::npos);
    json answer = json::parse(reply.body);
    EXPECT_EQ(answer["success"], true);
    ASSERT_TRUE(answer["data"].is_string());  // the record as JSON text
    json record = json::parse(answer["data"].get<std::string>());
    for (const char* section : {"client", "message_queue", "vnc", "development", "canbus"})
      EXPECT_TRUE(record[section].is_object()) << section;
    EXPECT_EQ(record["vnc"]["port"], 5900);
    EXPECT_EQ(record["client"]["friendly_name"], "zephal-sim");

    // the page's preflight
    reply = desktop(
        "OPTIONS /update_config HTTP/1.1\r\nHost: 127.0.0.1:10102\r\nOrigin: http://localhost:20731\r\n"
        "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status / 100, 2u);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "http://localhost:20731");
    EXPECT_NE(reply.header("access-control-allow-methods").find("POST"), std::string::npos);
    EXPECT_NE(reply.header("access-control-allow-headers").find("content-type"), std::string::npos);

    record["message_queue"]["address"] = "mq.example.com";
    record["vnc"]["port"] = "5901";  // edited on the page: goes back as text
    record["extra"] = {{"kept", json::array({1, 2})}};
    reply = desktop(post("/update_config", "payload=" + testsupport::formEncode(record.dump())));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("access-control-allow-origin"), "http://localhost:20731");
    EXPECT_EQ(json::parse(reply.body), json({{"success", true}}));
    EXPECT_EQ(json::parse(json::parse(desktop(getConfig).body)["data"].get<std::string>()), record);

    for (const std::string bad : {"payload=%5B1%5D", "payload=nonsense", "payload=", "other=1"}) {
      const auto r = desktop(post("/update_config", bad));
      EXPECT_EQ(r.status, 200u) << bad;
      const json a = json::parse(r.body);
      EXPECT_EQ(a["success"], false) << bad;
      EXPECT_FALSE(a.value("message", "").empty()) << bad;
    }
    EXPECT_EQ(desktop(post("/elsewhere", "")).status, 404u);
    EXPECT_EQ(sim.stop(), 0);
  }
  // survives a restart; --data-object sends the record as an object; no Origin gives "*"
  Sim again({"--store", store, "--data-object"});
  const auto reply = testsupport::get("/get_config", 10102);
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  const json answer = json::parse(reply.body);
  ASSERT_TRUE(answer["data"].is_object());
  EXPECT_EQ(answer["data"]["message_queue"]["address"], "mq.example.com");
  EXPECT_EQ(answer["data"]["vnc"]["port"], "5901");
  fs::remove_all(dir);
}

TEST(Sim, DesktopFailureSwitches) {
  Sim sim({"--bind", "127.0.0.7", "--http-fail", "--http-status", "503"});
  const auto r = desktop(post("/update_config", "payload=%7B%7D", "127.0.0.7"), "127.0.0.7");
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(r.header("access-control-allow-origin"), "http://localhost:20731");
  EXPECT_EQ(json::parse(r.body), json({{"success", false}, {"message", "配置失败"}}));
  // nothing was stored
  const auto g = desktop("GET /get_config HTTP/1.1\r\nHost: 127.0.0.7:10102\r\nConnection: close\r\n\r\n", "127.0.0.7");
  EXPECT_TRUE(json::parse(json::parse(g.body)["data"].get<std::string>()).contains("client"));
}
