// The discovery record's JSON text: writing in field order, reading what clients send.
#include <gtest/gtest.h>

#include "discovery/info.hpp"

namespace {

using discovery::Info;
using discovery::Time;

Info sample() {
  Info i;
  i.Role = "zephal";
  i.FriendlyName = "Line 3 <PLC> & co";
  i.Serial = "u-1";
  i.Version = "v2.1.0";
  i.BuildDate = "2022-12-30";
  i.Runtime = "go1.19";
  i.Address = "10.0.0.7";
  i.Platform = "linux";
  i.Arch = "amd64";
  i.MAC = "00:11:22:33:44:55";
  i.StartedOn = Time::fromUnix(1672386336, 917887000, 8 * 3600);
  return i;
}

TEST(InfoWrite, FieldOrderEscapesAndOmittedEmpties) {
  EXPECT_EQ(discovery::encodeInfo(sample()),
            R"({"role":"zephal","friendly_name":"Line 3 \u003cPLC\u003e \u0026 co","uuid":"u-1","version":"v2.1.0",)"
            R"("build_date":"2022-12-30","runtime":"go1.19","address":"10.0.0.7","platform":"linux","arch":"amd64",)"
            R"("mac":"00:11:22:33:44:55","started_on":"2022-12-30T15:45:36.917887+08:00"})");
  Info empty;
  empty.Serial = "\xE2\x80\xA8\xE2\x80\xA9";
  EXPECT_EQ(discovery::encodeInfo(empty),
            R"({"role":"","uuid":"\u2028\u2029","version":"","build_date":"","runtime":"","platform":"","arch":"",)"
            R"("mac":"","started_on":"0001-01-01T00:00:00Z"})");
}

TEST(InfoTime, FormatAndParseRoundTrip) {
  struct Case {
    const char* text;
    std::int64_t unix;
    std::int32_t nanos;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"2022-12-30T15:45:36.917887+08:00", 1672386336, 917887000, 28800},
      {"2022-12-30T07:45:36Z", 1672386336, 0, 0},
      {"2022-12-30T02:15:36.5-05:30", 1672386336, 500000000, -19800},
      {"2024-02-29T23:59:59.000000001Z", 1709251199, 1, 0},
      {"1969-12-31T23:59:59.999999999Z", -1, 999999999, 0},
      {"0001-01-01T00:00:00Z", Time::kYearOne, 0, 0},
  };
  for (const auto& c : cases) {
    Time t;
    ASSERT_TRUE(discovery::parseTime(c.text, t)) << c.text;
    EXPECT_EQ(t.unixSeconds, c.unix) << c.text;
    EXPECT_EQ(t.nanos, c.nanos) << c.text;
    EXPECT_EQ(t.offsetSeconds, c.offset) << c.text;
    EXPECT_EQ(discovery::formatTime(t), c.text);
  }
  // Forms that read but write back differently: trailing zeros go, a zero offset is Z.
  const std::pair<const char*, const char*> normalised[] = {
      {"2022-12-30T07:45:36.500000Z", "2022-12-30T07:45:36.5Z"},
      {"2022-12-30T07:45:36.000Z", "2022-12-30T07:45:36Z"},
      {"2022-12-30T07:45:36+00:00", "2022-12-30T07:45:36Z"},
      {"2022-12-30T07:45:36.1234567891Z", "2022-12-30T07:45:36.123456789Z"},
  };
  for (const auto& [in, out] : normalised) {
    Time t;
    ASSERT_TRUE(discovery::parseTime(in, t)) << in;
    EXPECT_EQ(discovery::formatTime(t), out);
  }
  for (const char* bad : {"", "2022-12-30", "2022-12-30 07:45:36Z", "2022-12-30T07:45:36", "2022-02-29T00:00:00Z",
                          "2022-12-30T24:00:00Z", "2022-12-30T07:45:36.Z", "2022-12-30t07:45:36Z",
                          "2022-12-30T07:45:36+0800", "2022-12-30T07:45:36Zx", "22-12-30T07:45:36Z"}) {
    Time t;
    EXPECT_FALSE(discovery::parseTime(bad, t)) << bad;
  }
}

TEST(InfoTime, LocalNowCarriesTheLocalOffset) {
  const Time t = Time::nowLocal();
  time_t secs = t.unixSeconds;
  struct tm local{};
  localtime_r(&secs, &local);
  EXPECT_EQ(t.offsetSeconds, local.tm_gmtoff);
}

TEST(InfoRead, Table) {
  struct Case {
    const char* name;
    std::string payload;
    std::string written;  // the record after reading, as written again
    bool error;
  };
  const std::string unset = R"("started_on":"0001-01-01T00:00:00Z"})";
  const Case cases[] = {
      {"full record keeps the sender's offset",
       R"({"role":"zephal","friendly_name":"a","uuid":"u","version":"v","build_date":"b","runtime":"r",)"
       R"("address":"1.2.3.4","platform":"wince","arch":"arm","mac":"m","started_on":"2023-01-02T03:04:05.6+08:00"})",
       R"({"role":"zephal","friendly_name":"a","uuid":"u","version":"v","build_date":"b","runtime":"r",)"
       R"("address":"1.2.3.4","platform":"wince","arch":"arm","mac":"m","started_on":"2023-01-02T03:04:05.6+08:00"})",
       false},
      {"keys in any letter case; unknown keys ignored",
       R"({"ROLE":"zephal","Friendly_Name":"f","MAC":"m","extra":1,"LastSeen":"2023-01-01T00:00:00Z"})",
       R"({"role":"zephal","friendly_name":"f","uuid":"","version":"","build_date":"","runtime":"","platform":"",)"
       R"("arch":"","mac":"m",)" + unset,
       false},
      {"a case variant sets the field in its turn",
       R"({"role":"exact","Role":"variant"})",
       R"({"role":"variant","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","mac":"",)" + unset,
       false},
      {"null and wrong kinds leave fields unset; reading goes on",
       R"({"role":null,"uuid":5,"version":true,"build_date":{"a":1},"runtime":[1],"mac":"m","started_on":null})",
       R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","mac":"m",)" + unset,
       true},
      {"a bad started_on ends the reading there",
       R"({"role":"zephal","started_on":"yesterday","mac":"m"})",
       R"({"role":"zephal","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","mac":"",)" + unset,
       true},
      {"a started_on that is no text ends the reading too",
       R"({"mac":"m","started_on":1672386336,"role":"zephal"})",
       R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","mac":"m",)" + unset,
       true},
      {"plain text applies nothing", "hello",
       R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","mac":"",)" + unset,
       true},
      {"an array applies nothing", R"([{"role":"zephal"}])",
       R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","mac":"",)" + unset,
       true},
      {"trailing bytes make it no JSON", R"({"role":"zephal"}x)",
       R"({"role":"","uuid":"","version":"","build_date":"","runtime":"","platform":"","arch":"","mac":"",)" + unset,
       true},
      {"invalid UTF-8 in a text becomes U+FFFD", "{\"role\":\"zephal\",\"friendly_name\":\"\xC4\xE3\xBA\xC3\"}",
       "{\"role\":\"zephal\",\"friendly_name\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"uuid\":\"\",\"version\":\"\","
       "\"build_date\":\"\",\"runtime\":\"\",\"platform\":\"\",\"arch\":\"\",\"mac\":\"\"," + unset,
       false},
  };
  for (const auto& c : cases) {
    Info info;
    const std::string err = discovery::readInfo(c.payload, info);
    EXPECT_EQ(discovery::encodeInfo(info), c.written) << c.name;
    EXPECT_EQ(!err.empty(), c.error) << c.name << ": " << err;
  }
}

TEST(InfoRead, WrittenRecordReadsBackUnchanged) {
  const Info original = sample();
  Info copy;
  EXPECT_EQ(discovery::readInfo(discovery::encodeInfo(original), copy), "");
  EXPECT_EQ(discovery::encodeInfo(copy), discovery::encodeInfo(original));
}

}  // namespace
