// GET /discovery_list over what the notify handler filed in the process's registry.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "discovery/discovery.hpp"
#include "web/handlers.hpp"

namespace {

// Runs the handler coroutine on its own io_context until it finishes. It checks the status and
// JSON content type on every call and returns only the body.
std::string discoveryList() {
  boost::asio::io_context io;
  web::Request r;
  r.method = "GET";
  r.target = r.path = "/discovery_list";
  web::Reply w;
  boost::asio::co_spawn(io, web::discoveryList(r, w), boost::asio::detached);
  io.run();
  EXPECT_EQ(w.status, 200u);
  EXPECT_EQ(w.contentType, "application/json; charset=utf-8");
  return std::string(w.body);
}

// One case: the registry is the process's own.
TEST(DiscoveryList, ClientsNewestFirstInTheEnvelope) {
  // With nothing heard yet, zephals is null, not an empty array.
  EXPECT_EQ(discoveryList(), "{\"success\":true,\"data\":{\"zephals\":null}}\n");

  // Only other roles: still null.
  discovery::notify("127.0.0.1", R"({"role":"zephal-assistant","started_on":"2023-01-01T00:00:00Z"})");
  // Neither a record with another role nor a payload that is not JSON shows up in the list.
  discovery::notify("127.0.0.5", "not json at all");
  EXPECT_EQ(discoveryList(), "{\"success\":true,\"data\":{\"zephals\":null}}\n");

  // The first record has an empty friendly_name and no started_on, so its listed form omits the
  // name and carries year one.
  discovery::notify("10.0.0.1", R"({"role":"zephal","friendly_name":"","mac":"m1"})");
  discovery::notify("10.0.0.2",
                    R"({"role":"zephal","address":"6.6.6.6","mac":"m2","started_on":"2023-01-01T08:00:00+08:00"})");
  discovery::notify("10.0.0.3", R"({"role":"zephal","mac":"m3","started_on":"2023-01-01T00:00:00.5Z"})");
  const std::string tail = R"("version":"","build_date":"","runtime":"",)";
  EXPECT_EQ(discoveryList(),
            R"({"success":true,"data":{"zephals":[)"
            R"({"role":"zephal","uuid":"",)" + tail + R"("address":"10.0.0.3","platform":"","arch":"","mac":"m3","started_on":"2023-01-01T00:00:00.5Z"},)"
            R"({"role":"zephal","uuid":"",)" + tail + R"("address":"10.0.0.2","platform":"","arch":"","mac":"m2","started_on":"2023-01-01T08:00:00+08:00"},)"
            R"({"role":"zephal","uuid":"",)" + tail + R"("address":"10.0.0.1","platform":"","arch":"","mac":"m1","started_on":"0001-01-01T00:00:00Z"})"
            "]}}\n");

  // Re-heard with new fields: replaced, still one record per address.
  discovery::notify("10.0.0.1", R"({"role":"zephal","mac":"m1b","started_on":"2024-01-01T00:00:00Z"})");
  const std::string body = discoveryList();
  EXPECT_EQ(body.find("\"m1\""), std::string::npos) << body;
  EXPECT_LT(body.find("\"m1b\""), body.find("\"m3\"")) << body;
}

TEST(OwnInfo, AssistantRecord) {
  // The four strings fill version, build date, platform and arch. rfind at position 0 serves as a
  // prefix check on the fixed opening keys.
  const auto info = discovery::ownInfo({"v1.0.1", "built", "freebsd", "arm64"});
  const std::string text = discovery::encodeInfo(info);
  EXPECT_EQ(text.rfind(R"({"role":"zephal-assistant","uuid":"","version":"v1.0.1","build_date":"built","runtime":")", 0), 0u)
      << text;
  // The runtime value is filled in by ownInfo itself, so only its presence is checked.
  EXPECT_FALSE(info.Runtime.empty());
  EXPECT_NE(text.find(R"("platform":"freebsd","arch":"arm64","mac":"","started_on":")"), std::string::npos)
      << text;
  // The own record has no address, so that key is omitted entirely.
  EXPECT_EQ(text.find("address"), std::string::npos);
  // Only the offset can be compared with a fresh local time; the instant moves between the two
  // calls.
  EXPECT_EQ(info.StartedOn.offsetSeconds, discovery::Time::nowLocal().offsetSeconds);
}

}  // namespace
