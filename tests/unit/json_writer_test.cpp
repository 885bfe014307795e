// The wire form of JSON the front end and the clients read byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/json.hpp"
#include "web/response.hpp"

namespace {

std::string str(std::string_view s) {
  std::string out;
  utils::appendJsonString(out, s);
  return out;
}

std::string num(double v) {
  std::string out;
  EXPECT_TRUE(utils::appendJsonNumber(out, v));
  return out;
}

TEST(JsonWriter, StringEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string_view("\b\f\x01\x1f\0", 5), R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"配置 é €", "\"配置 é €\""},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      {"a\xffz", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                          // cut short
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},                // a surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                          // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},      // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                // 4-byte emoji
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(str(in), out) << out;
}

TEST(JsonWriter, Numbers) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-42, "-42"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {123456789012345678.0, "123456789012345680"},
      {12345678901234567890.0, "12345678901234567000"},
      {999999999999999999999.0, "1e+21"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1.25e-6, "0.00000125"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {1672386335, "1672386335"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(num(v), text) << text;
}

TEST(JsonWriter, UnsupportedValuesFail) {
  const std::pair<double, const char*> cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"}};
  for (const auto& [v, error] : cases) {
    std::string out = "kept";
    EXPECT_EQ(utils::encodeJSON({{"a", {1, v}}}, out), error);
    EXPECT_EQ(out, "kept");
  }
}

TEST(JsonWriter, DocumentValues) {
  const std::pair<nlohmann::json, const char*> cases[] = {
      {nullptr, "null\n"},
      {true, "true\n"},
      {nlohmann::json::object(), "{}\n"},
      {nlohmann::json::array(), "[]\n"},
      {{{"zeta", 1}, {"Alpha", 2}, {"alpha", 3}, {"é", 4}, {"_", 5}},
       R"({"Alpha":2,"_":5,"alpha":3,"zeta":1,"é":4})"
       "\n"},
      {{{"b", {{"y", nullptr}, {"x", {1, "2", false}}}}, {"a<", 1.5}},
       R"({"a\u003c":1.5,"b":{"x":[1,"2",false],"y":null}})"
       "\n"},
      {nlohmann::json::parse(R"({"n":18446744073709551615,"m":-9223372036854775808,"i":42})"),
       R"({"i":42,"m":-9223372036854776000,"n":18446744073709552000})"
       "\n"},
  };
  for (const auto& [v, text] : cases) {
    std::string out;
    EXPECT_EQ(utils::encodeJSON(v, out), "");
    EXPECT_EQ(out, text);
  }
}

TEST(JsonWriter, StreamingRecordKeepsFieldOrder) {
  std::string out;
  utils::JsonWriter w(out);
  w.beginObject().key("name").string("z<").key("port").integer(9223372036854775807).key("list").beginArray();
  w.number(1).null().beginObject().endObject().boolean(false).endArray();
  w.key("data").value({{"b", 1}, {"a", 2}}).key("empty").beginArray().endArray().endObject().newline();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(out,
            R"({"name":"z\u003c","port":9223372036854775807,"list":[1,null,{},false],"data":{"a":2,"b":1},"empty":[]})"
            "\n");
}

TEST(JsonWriter, FirstFailureStops) {
  std::string out;
  utils::JsonWriter w(out);
  w.beginArray().number(INFINITY).number(NAN).endArray();
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "json: unsupported value: +Inf");
}

TEST(Envelope, OmissionRules) {
  const std::pair<web::Response, const char*> cases[] = {
      {{true, "", nullptr}, R"({"success":true,"data":null})"},
      {{false, "连接失败", nullptr}, R"({"success":false,"message":"连接失败","data":null})"},
      {{true, "", {{"zephals", nlohmann::json::array()}}}, R"({"success":true,"data":{"zephals":[]}})"},
      {{true, "<ok>", {{"b", 2}, {"a", 0.5}}}, R"({"success":true,"message":"\u003cok\u003e","data":{"a":0.5,"b":2}})"},
  };
  for (const auto& [v, text] : cases) {
    std::string out;
    utils::JsonWriter w(out);
    web::encodeResponse(w, v);
    EXPECT_EQ(out, text);
  }
}

}  // namespace
