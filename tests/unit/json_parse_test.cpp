// Parsing JSON from outside: the depth limit, and the error texts that reach users and logs.
#include <gtest/gtest.h>

#include "utils/json.hpp"
#include "utils/jsonparse.hpp"
#include "bridge/protocol.hpp"

namespace {

std::string nested(size_t depth, const std::string& open, const std::string& close, const std::string& inner = "1") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonParse, DepthLimitAtExactly512) {
  struct Case {
    const char* name;
    std::string open, close;
    size_t levels;  // opened by one repetition
  };
  const Case shapes[] = {{"arrays", "[", "]", 1}, {"objects", R"({"k":)", "}", 1}, {"mixed", R"([{"k":)", "}]", 2}};
  for (const auto& c : shapes) {
    nlohmann::json doc;
    std::string error;
    const std::string atLimit = nested(utils::kMaxJsonDepth / c.levels, c.open, c.close);
    ASSERT_TRUE(utils::parseJson(atLimit, doc, error)) << c.name << ": " << error;
    // What was accepted can be written back as it came.
    std::string out;
    EXPECT_EQ(utils::encodeJSON(doc, out), "") << c.name;
    EXPECT_EQ(out, atLimit + "\n") << c.name;

    nlohmann::json untouched = "kept";
    EXPECT_FALSE(utils::parseJson("[" + atLimit + "]", untouched, error)) << c.name;
    EXPECT_EQ(error, "JSON nested deeper than 512 levels") << c.name;
    EXPECT_EQ(untouched, "kept") << c.name;
  }
}

TEST(JsonParse, PayloadsAndRepliesRefuseDepthWithoutRecursing) {
  // 30,000 levels in 60 KB: refused while reading, long before anything walks the value.
  const std::string deep = R"({"a":)" + nested(30000, "[", "]") + "}";
  nlohmann::json data;
  std::string error;
  EXPECT_FALSE(bridge::parsePayload(deep, data, error));
  EXPECT_EQ(error, "JSON nested deeper than 512 levels");
  bridge::ResponseCE reply;
  EXPECT_FALSE(bridge::parseResponseCE(R"({"cmd":"get_config","data":{"x":)" + nested(2040, "[", "]") + "}}", reply, error));
  EXPECT_EQ(error, "JSON nested deeper than 512 levels");

  // Other failures keep nlohmann's text without its tag and without quoting the input.
  for (const char* bad : {R"({"token":"secret"x})", "", "[1,", "1e999"}) {
    EXPECT_FALSE(bridge::parsePayload(bad, data, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

}  // namespace
