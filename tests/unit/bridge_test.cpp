// The WinCE configuration bridge end to end in-process: the real routes on a test service,
// scripted peers on 127.0.0.x:8888 (each test case runs in its own network namespace).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>

#include "form_encode.hpp"
#include "log_capture.hpp"
#include "support/ce_peer.hpp"
#include "support/memtree.hpp"
#include "support/web_harness.hpp"
#include "bridge/hostport.hpp"
#include "bridge/protocol.hpp"
#include "web/routes.hpp"

namespace {

using testsupport::CEPeer;
using testsupport::LogCapture;
using namespace std::chrono;

class Bridge : public testing::Test {
 protected:
  Bridge()
      : server_(std::make_shared<testsupport::MemTree>(std::map<std::string, std::string_view>{}), false,
                web::apiRoutes()) {}

  std::string get(const std::string& query) {
    return testsupport::request(server_.port(), "GET", "/get_config?" + query).body;
  }
  testsupport::HttpReply post(const std::string& query, const std::string& body,
                              const std::string& extra = "Content-Type: application/x-www-form-urlencoded\r\n") {
    return testsupport::request(server_.port(), "POST", "/update_config?" + query, extra, body);
  }
  static std::string form(const std::string& payload) { return "payload=" + testsupport::formEncode(payload); }


  testsupport::TestServer server_;
};

TEST_F(Bridge, ReadAnswersTheClientsData) {
  CEPeer peer("127.0.0.2", {CEPeer::read(),
                            CEPeer::write(R"({"cmd":"get_config","success":false,"data":{"b":1.50,"a":"<x>"}})" "\n")});
  EXPECT_EQ(get("address=127.0.0.2"), R"({"success":true,"data":{"a":"\u003cx\u003e","b":1.5}})" "\n");
  ASSERT_EQ(peer.received().size(), 1u);
  // Compact, and no line break after it.
  EXPECT_EQ(peer.received()[0], R"({"cmd":"get_config"})");
}

TEST_F(Bridge, ReadRepliesTable) {
  struct Case {
    const char* name;
    std::string reply;
    std::string answer;
  };
  const std::string prefix = R"({"cmd":"get_config","data":{"pad":")";
  const std::string pad(4096 - prefix.size() - 3, 'x');
  const std::string big = prefix + pad + "\"}}";
  const std::vector<Case> cases{
      {"missing data", R"({"cmd":"get_config","success":true})", R"({"success":true,"data":null})"},
      {"keys in any case", R"({"CMD":"get_config","Data":{"k":true}})", R"({"success":true,"data":{"k":true}})"},
      {"exactly 4096 bytes", big, R"({"success":true,"data":{"pad":")" + pad + "\"}}"},
      {"gbk strings are not converted", "{\"cmd\":\"get_config\",\"data\":{\"n\":\"\xC4\xE3\"}}",
       "{\"success\":true,\"data\":{\"n\":\"\uFFFD\uFFFD\"}}"},
      {"two replies in one read", R"({"cmd":"get_config"}{"cmd":"get_config"})", ""},
      {"data of the wrong kind", R"({"cmd":"get_config","data":[1]})", ""},
      {"not json", "hello", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CEPeer peer("127.0.0.3", {CEPeer::read(), CEPeer::write(c.reply)});
    const std::string answer = get("address=127.0.0.3");
    if (c.answer.empty()) {
      EXPECT_EQ(answer.rfind(R"({"success":false,"message":"解析指令回复时出错：)", 0), 0u) << answer;
    } else {
      EXPECT_EQ(answer, c.answer + "\n");
    }
  }
}

TEST_F(Bridge, ReplyLongerThanTheBufferFails) {
  std::string longer = R"({"cmd":"get_config","data":{"pad":")" + std::string(5000, 'y') + "\"}}";
  CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::write(longer)});
  EXPECT_EQ(get("address=127.0.0.2").rfind(R"({"success":false,"message":"解析指令回复时出错：)", 0), 0u);
}

TEST_F(Bridge, ReadAsksAgainAfterAnotherCommand) {
  CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::write(R"({"cmd":"hello"})"), CEPeer::read(),
                            CEPeer::write(R"({"cmd":"get_config","data":{}})")});
  EXPECT_EQ(get("address=127.0.0.2"), R"({"success":true,"data":{}})" "\n");
  EXPECT_EQ(peer.received(), (std::vector<std::string>(2, R"({"cmd":"get_config"})")));
}

TEST_F(Bridge, ChangeReadsAgainWithoutResending) {
  CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::write(R"({"cmd":"get_config"})"), CEPeer::sleep(50),
                            CEPeer::write(R"({"cmd":"set_config","success":true,"message":"ignored"})")});
  EXPECT_EQ(post("address=127.0.0.2", form(R"({"z":1,"a":{"y":[1,2e0,"&"],"x":null}})")).body,
            R"({"success":true,"data":null})" "\n");
  EXPECT_EQ(peer.received(),
            (std::vector<std::string>{R"({"cmd":"set_config","data":{"a":{"x":null,"y":[1,2,"\u0026"]},"z":1}})"}));
}

TEST_F(Bridge, ChangePayloads) {
  for (const char* payload : {"{}", "null"}) {
    SCOPED_TRACE(payload);
    CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::write(R"({"cmd":"set_config","success":true})")});
    EXPECT_EQ(post("address=127.0.0.2", form(payload)).body, R"({"success":true,"data":null})" "\n");
    EXPECT_EQ(peer.received(), (std::vector<std::string>{R"({"cmd":"set_config"})"}));
  }
  for (const char* payload : {"", "[]", "\"text\"", "3", "{"}) {
    SCOPED_TRACE(payload);
    CEPeer peer("127.0.0.2", {});
    const std::string answer = post("address=127.0.0.2", form(payload)).body;
    EXPECT_EQ(answer.rfind(R"({"success":false,"message":"解析配置失败：)", 0), 0u) << answer;
    EXPECT_EQ(peer.accepted(), 0);
  }
}

TEST_F(Bridge, GbkFailureMessageArrivesAsUtf8) {
  // {"cmd":"set_config","success":false,"message":"配置失败"} in GBK
  const std::string gbk = "{\"cmd\":\"set_config\",\"success\":false,\"message\":\"\xC5\xE4\xD6\xC3\xCA\xA7\xB0\xDC\"}";
  {
    CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::write(gbk)});
    LogCapture log;
    EXPECT_EQ(post("address=127.0.0.2", form("{}")).body,
              R"({"success":false,"message":"配置失败","data":null})" "\n");
    EXPECT_NE(log.text().find("level=error msg=\"配置失败\""), std::string::npos) << log.text();
  }
  CEPeer peer("127.0.0.2", {CEPeer::read(),
                            CEPeer::write("{\"cmd\":\"set_config\",\"success\":true,\"message\":\"\xB3\xC9\xB9\xA6\"}")});
  EXPECT_EQ(post("address=127.0.0.2", form("{}")).body, R"({"success":true,"data":null})" "\n");
}

TEST_F(Bridge, FormValuesFromBodyFirstAndFromMultipart) {
  CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::write(R"({"cmd":"set_config","success":true})")});
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"address\"\r\n\r\n127.0.0.2\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"payload\"\r\n\r\n{\"k\":\"v\"}\r\n--XyZ--\r\n";
  EXPECT_EQ(post("address=127.0.0.99", body, "Content-Type: multipart/form-data; boundary=XyZ\r\n").body,
            R"({"success":true,"data":null})" "\n");
  EXPECT_EQ(peer.received(), (std::vector<std::string>{R"({"cmd":"set_config","data":{"k":"v"}})"}));
}

TEST_F(Bridge, EmptyAddressConnectsNowhereAndLogsNothing) {
  LogCapture log;
  const std::string expected = R"({"success":false,"message":"目标地址不能为空","data":null})" "\n";
  EXPECT_EQ(get(""), expected);
  EXPECT_EQ(get("address="), expected);
  EXPECT_EQ(post("", "payload=").body, expected);
  EXPECT_EQ(log.text(), "");
}

TEST_F(Bridge, ConnectFailures) {
  struct Case {
    std::string address;
    std::string message;
  };
  const std::vector<Case> cases{
      {"127.0.0.9", "连接主机失败：dial tcp 127.0.0.9:8888: connect: connection refused"},
      {"127.0.0.9:80", "连接主机失败：dial tcp: address 127.0.0.9:80:8888: too many colons in address"},
      {"::1", "连接主机失败：dial tcp: address ::1:8888: too many colons in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    LogCapture log;
    const auto start = steady_clock::now();
    EXPECT_EQ(get("address=" + c.address), R"({"success":false,"message":")" + c.message + R"(","data":null})" "\n");
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    EXPECT_NE(log.text().find("level=error msg=\"" + c.message + "\""), std::string::npos) << log.text();
  }
}

TEST_F(Bridge, UnansweredConnectGivesUpAfterThreeSeconds) {
  testsupport::SilentPort silent("127.0.0.4");
  const auto start = steady_clock::now();
  EXPECT_EQ(get("address=127.0.0.4"),
            R"({"success":false,"message":"连接主机失败：dial tcp 127.0.0.4:8888: i/o timeout","data":null})" "\n");
  const auto took = steady_clock::now() - start;
  EXPECT_GT(took, milliseconds(2900));
  EXPECT_LT(took, milliseconds(4000));
}

TEST_F(Bridge, ClientClosingWithoutAnswer) {
  CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::close()});
  EXPECT_EQ(get("address=127.0.0.2"),
            R"({"success":false,"message":"读取指令回复时出错：EOF","data":null})" "\n");
}

TEST_F(Bridge, RepliesToOtherCommandsAreBounded) {
  std::vector<CEPeer::Step> steps;
  for (int i = 0; i < 8; ++i) {
    steps.push_back(CEPeer::read());
    steps.push_back(CEPeer::write(R"({"cmd":"noise"})"));
  }
  CEPeer peer("127.0.0.2", steps);
  const std::string answer = get("address=127.0.0.2");
  EXPECT_EQ(answer.rfind(R"({"success":false,"message":"读取指令回复时出错：8 replies to other commands)", 0), 0u) << answer;
  EXPECT_EQ(peer.received().size(), 8u);
}

TEST_F(Bridge, SilentClientIsGivenUpAfterTenSeconds) {
  CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::sleep(11000)});
  const auto start = steady_clock::now();
  EXPECT_EQ(get("address=127.0.0.2"),
            R"({"success":false,"message":"读取指令回复时出错：no reply within 10 s","data":null})" "\n");
  EXPECT_GT(steady_clock::now() - start, milliseconds(9900));
}

TEST_F(Bridge, ClientTakingNoDataIsGivenUpAfterTenSeconds) {
  // Several MB fill both ends' socket buffers, so the write cannot finish while the peer holds.
  CEPeer peer("127.0.0.2", {CEPeer::hold(15000)});
  const std::string payload = R"({"pad":")" + std::string(9 << 20, 'x') + R"("})";
  LogCapture log;
  const std::string message = "发送指令时出错：request not sent within 10 s";
  EXPECT_EQ(post("address=127.0.0.2", form(payload)).body,
            R"({"success":false,"message":")" + message + R"(","data":null})" "\n");
  // The write starts once connected; reading and logging the payload before it take their time.
  ASSERT_EQ(peer.accepted(), 1);
  const auto took = steady_clock::now() - peer.acceptedAt();
  EXPECT_GT(took, milliseconds(9900));
  EXPECT_LT(took, milliseconds(12000));
  EXPECT_NE(log.text().find("level=error msg=\"" + message + "\""), std::string::npos);
}

TEST_F(Bridge, ResetConnectionNamesTheClient) {
  const auto message = [](const std::string& body) { return nlohmann::json::parse(body).value("message", ""); };
  const auto failure = testing::MatchesRegex(
      R"(读取指令回复时出错：read tcp 127\.0\.0\.1:[1-9][0-9]*->127\.0\.0\.2:8888: connection reset by peer)");
  {
    CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::reset()});
    EXPECT_THAT(message(get("address=127.0.0.2")), failure);
  }
  CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::reset()});
  EXPECT_THAT(message(post("address=127.0.0.2", form("{}")).body), failure);
}

TEST_F(Bridge, ForeignOriginMayNotChange) {
  CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::write(R"({"cmd":"set_config","success":true})")});
  const auto refused = post("address=127.0.0.2", form("{}"),
                            "Content-Type: application/x-www-form-urlencoded\r\nOrigin: http://evil.example\r\n");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(peer.accepted(), 0);
  const auto allowed = post("address=127.0.0.2", form("{}"),
                            "Content-Type: application/x-www-form-urlencoded\r\nOrigin: http://localhost:20731\r\n");
  EXPECT_EQ(allowed.body, R"({"success":true,"data":null})" "\n");
}

TEST_F(Bridge, TokensNeverReachTheLog) {
  LogCapture log;
  {
    CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::write(R"({"cmd":"set_config","success":true})")});
    post("address=127.0.0.2", form(R"({"message_queue":{"token":"s3cr3t-1","port":"9883"}})"));
    EXPECT_EQ(peer.received(),
              (std::vector<std::string>{R"({"cmd":"set_config","data":{"message_queue":{"port":"9883","token":"s3cr3t-1"}}})"}));
  }
  {
    CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::write(R"({"cmd":"set_config","success":false,"message":"bad {\"Token\":\"s3cr3t-2\"}"})")});
    post("address=127.0.0.2", form(R"({"message_queue":{"Token":"s3cr3t-3","port":"9883"},"TOKEN":"s3cr3t-4"})"));
  }
  for (const char* reply : {R"({"cmd":"get_config","data":{"token":"s3cr3t-5"}} x)",
                            R"({"cmd":"get_config","data":{"a":{"TOKEN":"s3cr3t-6","Token":7}}} x)"}) {
    CEPeer peer("127.0.0.2", {CEPeer::read(), CEPeer::write(reply)});
    get("address=127.0.0.2");
  }
  const std::string text = log.text();
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  for (const char* line :
       {R"(level=info msg="{\"cmd\":\"set_config\",\"data\":{\"message_queue\":{\"port\":\"9883\",\"token\":\"******\"}}}")",
        R"(level=info msg="{\"cmd\":\"set_config\",\"data\":{\"TOKEN\":\"******\",\"message_queue\":{\"Token\":\"******\",\"port\":\"9883\"}}}")",
        R"(level=error msg="bad {\"Token\":\"******\"}")",
        R"(level=debug msg="{\"cmd\":\"get_config\",\"data\":{\"a\":{\"TOKEN\":\"******\",\"Token\":******}}} x")"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(BridgeProtocol, MaskTokens) {
  struct Case { std::string in, out; };
  const std::vector<Case> cases{
      {R"({"token":"abc"})", R"({"token":"******"})"},
      {R"({"token" : "a\"b","x":1})", R"({"token" : "******","x":1})"},
      {R"({"a":{"token":12},"token":null})", R"({"a":{"token":******},"token":******})"},
      {R"({"name":"token","token":{"k":[1,2]}})", R"({"name":"token","token":******})"},
      {R"({"token":"cut)", R"({"token":"******")"},
      // any letter case, at any depth, however the name is escaped
      {R"({"Token":"a","TOKEN":"b","tOkEn":"c"})", R"({"Token":"******","TOKEN":"******","tOkEn":"******"})"},
      {R"({"a":[{"b":{"ToKeN":"deep"}}]})", R"({"a":[{"b":{"ToKeN":"******"}}]})"},
      {R"({"\u0054oken":"a","to\u006Ben":"b","\u0074\u006f\u006b\u0065\u006e":1})",
       R"({"\u0054oken":"******","to\u006Ben":"******","\u0074\u006f\u006b\u0065\u006e":******})"},
      {"{\"to\u212Aen\":\"kelvin\"}", "{\"to\u212Aen\":\"******\"}"},
      {R"({"to\u212aen":"kelvin"})", R"({"to\u212aen":"******"})"},
      // not names: values, longer names, names inside strings
      {R"({"x":"Token","tokens":"a","my_token":"b"})", R"({"x":"Token","tokens":"a","my_token":"b"})"},
      {R"({"x":"{\"Token\":\"in a string\"}"})", R"({"x":"{\"Token\":\"in a string\"}"})"},
      // the value ends where JSON says, strings with brackets and commas included
      {R"({"TOKEN":{"a":"},]"},"port":"9883"})", R"({"TOKEN":******,"port":"9883"})"},
      // text that is not JSON: a reply cut short, garbage around it
      {R"(garbage {"Token": "abc", "x" )", R"(garbage {"Token": "******", "x" )"},
      {R"({"TOKEN":"abc\)", R"({"TOKEN":"******")"},
      {R"({"TOKEN":)", R"({"TOKEN":******)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::maskTokens(c.in), c.out) << c.in;
}

TEST(BridgeAddress, SplitHostPort) {
  struct Case {
    std::string in, host, error;  // no error: split into `host` and port 8888
  };
  const std::vector<Case> cases{
      {"127.0.0.1:8888", "127.0.0.1", ""},
      {"name.test:8888", "name.test", ""},
      {":8888", "", ""},
      {"[::1]:8888", "::1", ""},
      {"[fe80::1%eth0]:8888", "fe80::1%eth0", ""},
      {"name.test", "", "address name.test: missing port in address"},
      {"[::1]", "", "address [::1]: missing port in address"},
      {"[::1:8888", "", "address [::1:8888: missing ']' in address"},
      {"::1:8888", "", "address ::1:8888: too many colons in address"},
      {"127.0.0.9:80:8888", "", "address 127.0.0.9:80:8888: too many colons in address"},
      {"a]b:8888", "", "address a]b:8888: unexpected bracket in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string host = "?", port = "?", error;
    const bool ok = bridge::splitHostPort(c.in, host, port, error);
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error, c.error);
    if (ok) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, "8888");
    }
  }
}

}  // namespace
