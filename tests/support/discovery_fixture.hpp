// What the discovery tests share: the real assistant (-b) in a home of its own, started when a
// test is ready for it and ended with the test; its replies polled until they show what the
// test waits for; the record a Zephal client announces.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "process.hpp"

namespace testsupport {

// A Zephal client's announcement: the client `mac` started at `startedOn`; `extra` (members
// each followed by a comma) goes in before "platform".
std::string clientRecord(const std::string& mac, const std::string& startedOn = "2023-01-01T00:00:00Z",
                         const std::string& extra = "");

class DiscoveryTest : public testing::Test {
 protected:
  // The assistant multicasts on every interface, so these tests skip outside netns-run.
  void SetUp() override;
  void TearDown() override;

  void startAssistant();

  // The "data" of a successful reply to GET `target`.
  static nlohmann::json data(const std::string& target);

  // Fetches until `ok` holds for what came, or `limit` has passed; the last one fetched.
  static nlohmann::json waitUntil(const std::function<nlohmann::json()>& fetch,
                                  const std::function<bool(const nlohmann::json&)>& ok,
                                  std::chrono::seconds limit, bool* met);

  std::filesystem::path tmp_;
  std::unique_ptr<Process> assistant_;
};

}  // namespace testsupport
