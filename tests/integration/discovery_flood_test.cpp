// The real assistant (-b) under a flood of made-up clients: the list it serves stays bounded,
// and the clients that keep announcing stay on it throughout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "discovery_fixture.hpp"
#include "http_client.hpp"
#include "sim.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How many times `needle` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

class DiscoveryFlood : public testsupport::DiscoveryTest {};

// 20 clients on 127.0.9.1–20 announce every second; once they are listed, a swarm of 12,000
// more with 200-character names floods in from 127.1.0.1 on (one simulator, a datagram a
// second from each address). The list is read for 20 s: it never holds more than 10,000
// records, it does fill up, and none of the 20 is ever missing.
TEST_F(DiscoveryFlood, AnnouncingClientsStayListedAndTheListStaysBounded) {
  if (!fs::exists(testsupport::simExe())) GTEST_SKIP() << "zephal-sim is not built";
  startAssistant();
  testsupport::Sim clients({"--swarm", "20", "--swarm-base", "127.0.9.1", "--no-serve"});
  const std::string ours = R"("address":"127.0.9.)";
  bool met = false;
  waitUntil([] { return nlohmann::json(occurrences(testsupport::get("/discovery_list").body, R"("address":"127.0.9.)")); },
            [](const nlohmann::json& n) { return n == 20; }, 25s, &met);
  ASSERT_TRUE(met) << "the 20 clients were not all listed";

  testsupport::Sim flood({"--swarm", "12000", "--swarm-base", "127.1.0.1", "--no-serve", "--name", std::string(200, 'f')});
  size_t most = 0;
  int reads = 0;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    const auto reply = testsupport::get("/discovery_list");
    ASSERT_EQ(reply.status, 200u);
    const size_t listed = occurrences(reply.body, R"("address":)");
    ASSERT_EQ(occurrences(reply.body, ours), 20u) << "a client went missing after " << reads << " reads, with " << listed
                                                  << " listed";
    ASSERT_LE(listed, 10000u);
    most = std::max(most, listed);
    ++reads;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(most, 10000u) << "the flood never filled the list";
  EXPECT_TRUE(flood.running()) << flood.err();
  EXPECT_GT(reads, 20);
}

}  // namespace
