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
  // The offset is seconds east of UTC, so 1672386336 (07:45:36 UTC) plus 28800 is written as
  // 15:45:36+08:00, and 917887000 ns loses its trailing zeros to become .917887.
  i.StartedOn = Time::fromUnix(1672386336, 917887000, 8 * 3600);
  return i;
}

TEST(InfoWrite, FieldOrderEscapesAndOmittedEmpties) {
  EXPECT_EQ(discovery::encodeInfo(sample()),
            R"({"role":"zephal","friendly_name":"Line 3 \u003cPLC\u003e \u0026 co","uuid":"u-1","version":"v2.1.0",)"
            R"("build_date":"2022-12-30","runtime":"go1.19","address":"10.0.0.7","platform":"linux","arch":"amd64",)"
            R"("mac":"00:11:22:33:44:55","started_on":"2022-12-30T15:45:36.917887+08:00"})");
  // A default record drops friendly_name and address while empty, but still writes every other key
  // as "", and its unset time formats as year one in UTC.
  Info empty;
  empty.Serial = "\xE2\x80\xA8\xE2\x80\xA9";
  EXPECT_EQ(discovery::encodeInfo(empty),
            R"({"role":"","uuid":"\u2028\u2029","version":"","build_date":"","runtime":"","platform":"","arch":"",)"
            R"("mac":"","started_on":"0001-01-01T00:00:00Z"})");
}

// Each row must parse to exactly these seconds, nanoseconds and offset and then format back to the
// same text. For example, 02:15:36-05:30 is 07:45:36 UTC, the same instant as the Z row, with
// offset -19800.
TEST(InfoTime, FormatAndParseRoundTrip) {
  struct Case {
    const char* text;
    std::int64_t unix;
    std::int32_t nanos;
    std::int32_t offset;
  };
  // The 1969 row shows that nanoseconds stay non-negative: one nanosecond before the epoch is
  // second -1 plus 999999999 ns, not second 0 minus 1 ns.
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
  // The fourth pair shows that a tenth fraction digit is cut off, not rounded: .1234567891 becomes
  // .123456789.
  for (const auto& [in, out] : normalised) {
    Time t;
    ASSERT_TRUE(discovery::parseTime(in, t)) << in;
    EXPECT_EQ(discovery::formatTime(t), out);
  }
  // Each of these must fail: a date alone, a space or a lowercase t as separator, no offset, 29
  // February in a non-leap year, hour 24, a dot with no digits, an offset without its colon,
  // trailing text, and a two-digit year.
  for (const char* bad : {"", "2022-12-30", "2022-12-30 07:45:36Z", "2022-12-30T07:45:36", "2022-02-29T00:00:00Z",
                          "2022-12-30T24:00:00Z", "2022-12-30T07:45:36.Z", "2022-12-30t07:45:36Z",
                          "2022-12-30T07:45:36+0800", "2022-12-30T07:45:36Zx", "22-12-30T07:45:36Z"}) {
    Time t;
    EXPECT_FALSE(discovery::parseTime(bad, t)) << bad;
  }
}

#ifdef _WIN32
// Windows' struct tm carries no offset: the local fields read back as UTC, less the instant. The
// machine's zone may well be UTC, so a zone east of it too (the C runtime's TZ spelling).
TEST(InfoTime, LocalNowCarriesTheLocalOffset) {
  // Run once under the machine's own zone, then under a fixed zone, so that a machine on UTC
  // cannot pass with an offset that is always zero.
  const auto offsetNow = [] {
    const Time t = Time::nowLocal();
    time_t secs = t.unixSeconds;
    struct tm local{};
    localtime_s(&local, &secs);
    EXPECT_EQ(t.offsetSeconds, _mkgmtime(&local) - secs);
    return t.offsetSeconds;
  };
  offsetNow();
  // In the C runtime's TZ spelling the number counts hours west, so CST-8 is eight hours east: an
  // offset of 28800.
  _putenv_s("TZ", "CST-8");
  _tzset();
  EXPECT_EQ(offsetNow(), 8 * 3600);
  // TZ is emptied and the runtime re-read, so later tests see the machine's zone again.
  _putenv_s("TZ", "");
  _tzset();
}
#else
// tm_gmtoff is already seconds east of UTC, so it can be compared directly with the record's
// offset.
TEST(InfoTime, LocalNowCarriesTheLocalOffset) {
  const Time t = Time::nowLocal();
  time_t secs = t.unixSeconds;
  struct tm local{};
  localtime_r(&secs, &local);
  EXPECT_EQ(t.offsetSeconds, local.tm_gmtoff);
}
#endif

// Each payload is read into a fresh record, and the record is written again to show every field at
// once. The rows show that reading is partial: members before an error stay applied, and wrong
// kinds report an error yet let later members apply. Only input that is not a JSON object applies
// nothing.
TEST(InfoRead, Table) {
  struct Case {
    const char* name;
    std::string payload;
    // This is the text encodeInfo gives after reading, so keys come out in lower case and in field
    // order whatever the payload used.
    std::string written;  // the record after reading, as written again
    bool error;
  };
  // This is the tail of every row whose started_on stays unset.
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
  // A fresh Info for each row keeps one row's fields from leaking into the next.
  for (const auto& c : cases) {
    Info info;
    const std::string err = discovery::readInfo(c.payload, info);
    EXPECT_EQ(discovery::encodeInfo(info), c.written) << c.name;
    // The error check only asks whether readInfo returned any text at all; its wording is not
    // compared.
    EXPECT_EQ(!err.empty(), c.error) << c.name << ": " << err;
  }
}

// Members apply one by one in the order sent; only broken syntax (or hostile depth) makes a
// payload apply nothing. Each row shows the fields it is about.
TEST(InfoRead, MembersInOrderAndLenientValues) {
  // Only the fields a row is about are compared; started_on goes through formatTime, so an unset
  // time reads as the year-one text.
  struct Case {
    const char* name;
    std::string payload;
    std::string role, friendlyName, serial, mac, startedOn;
    bool error;
  };
  const std::string zero = "0001-01-01T00:00:00Z";
  const std::string day = "2023-01-01T00:00:00Z";
  // Inside {"x": ...} these 511 arrays make 512 levels, which is accepted. One more pair of
  // brackets makes 513, which is refused, so nothing applies.
  const std::string deep511 = std::string(511, '[') + std::string(511, ']');
  const Case cases[] = {
      // Numbers beyond double range are still numbers.
      {"huge number in an ignored member", R"({"extra":1e999,"role":"zephal","x":[-1E+99999,{"y":1e-99999}]})",
       "zephal", "", "", "", zero, false},
      {"huge number in a text field is a wrong kind", R"({"uuid":1e999,"role":"zephal","mac":"m"})", "zephal", "", "",
       "m", zero, true},
      // Lone surrogate escapes read as U+FFFD wherever they stand.
      {"lone surrogate in an ignored member", R"({"x":"\ud800","role":"zephal","y":{"\udc00":"\udbff"}})", "zephal",
       "", "", "", zero, false},
      {"surrogates in a text field",
       R"({"friendly_name":"a\ud800b\udc00c\ud800\u0041\ud800\ud83d\ude00","uuid":"\uD83D\uDE00"})", "",
       "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "A\xEF\xBF\xBD\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "", zero,
       false},
      {"escaped names match fields", R"({"r\u006fle":"zephal","m\ud800":"x","\u004dAC":"m"})", "zephal", "", "", "m",
       zero, false},
      // A member named twice applies at each of its positions.
      {"later value of a name wins", R"({"role":"a","mac":"m1","role":"zephal","mac":"m2"})", "zephal", "", "", "m2",
       zero, false},
      {"a bad repeat of started_on stops at its own position",
       R"({"started_on":")" + day + R"(","mac":"m","started_on":"bad","role":"zephal"})", "", "", "", "m", day, true},
      {"a name repeated after a bad started_on is not applied",
       R"({"role":"zephal","started_on":"bad","role":"other"})", "zephal", "", "", "", zero, true},
      // Within the depth limit any value may be skipped; the whole document counts.
      {"512 levels deep", R"({"x":)" + deep511 + R"(,"role":"zephal"})", "zephal", "", "", "", zero, false},
      {"513 levels deep", R"({"x":[)" + deep511 + R"(],"role":"zephal"})", "", "", "", "", zero, true},
      // Broken syntax anywhere applies nothing.
      {"leading zero", R"({"role":"zephal","x":01})", "", "", "", "", zero, true},
      {"unknown escape", R"({"role":"zephal","x":"\x"})", "", "", "", "", zero, true},
      {"short unicode escape", R"({"role":"zephal","x":"\ud80"})", "", "", "", "", zero, true},
      {"control character in a text", "{\"role\":\"zephal\",\"x\":\"a\tb\"}", "", "", "", "", zero, true},
      {"trailing comma", R"({"role":"zephal",})", "", "", "", "", zero, true},
      {"unclosed array", R"({"role":"zephal","x":[1,2})", "", "", "", "", zero, true},
      {"bare word", R"({"role":"zephal","x":nul})", "", "", "", "", zero, true},
      {"number without digits", R"({"role":"zephal","x":-})", "", "", "", "", zero, true},
      {"fraction without digits", R"({"role":"zephal","x":1.e5})", "", "", "", "", zero, true},
  };
  for (const auto& c : cases) {
    Info info;
    const std::string err = discovery::readInfo(c.payload, info);
    EXPECT_EQ(info.Role, c.role) << c.name;
    EXPECT_EQ(info.FriendlyName, c.friendlyName) << c.name;
    EXPECT_EQ(info.Serial, c.serial) << c.name;
    EXPECT_EQ(info.MAC, c.mac) << c.name;
    EXPECT_EQ(discovery::formatTime(info.StartedOn), c.startedOn) << c.name;
    EXPECT_EQ(!err.empty(), c.error) << c.name << ": " << err;
  }
}

// 32735 levels of arrays or objects follow started_on and are never closed. The tooDeep out-flag
// must be set, and even role, sent before started_on, is not applied, unlike a shallow bad
// started_on.
TEST(InfoRead, HostileStartedOnIsRefusedCheaply) {
  // Depth beyond the limit: nothing applies and the caller learns why.
  for (const std::string nest : {"[", "{\"a\":"}) {
    std::string payload = R"({"role":"zephal","started_on":)";
    for (int i = 0; i < 32735; ++i) payload += nest;
    bool tooDeep = false;
    Info info;
    const std::string err = discovery::readInfo(payload, info, &tooDeep);
    EXPECT_TRUE(tooDeep) << err;
    EXPECT_EQ(info.Role, "");
  }
  // A shallow document is not "too deep", whatever else is wrong with it.
  bool tooDeep = false;
  Info info;
  // This is broken and unclosed, but only three levels deep, so the failure must not be reported
  // as depth.
  discovery::readInfo("[[[", info, &tooDeep);
  EXPECT_FALSE(tooDeep);
  // A bad started_on's error text shows no more than a short prefix of the value.
  for (const std::string& value : {"\"" + std::string(60000, '9') + "\"", std::string(400, '[') + std::string(400, ']')}) {
    Info i;
    const std::string err = discovery::readInfo(R"({"role":"zephal","started_on":)" + value + "}", i);
    EXPECT_FALSE(err.empty());
    EXPECT_LT(err.size(), 100u) << err.substr(0, 200);
    EXPECT_EQ(i.Role, "zephal");
  }
}

// A record written by encodeInfo must read back with no error text and write out byte for byte the
// same.
TEST(InfoRead, WrittenRecordReadsBackUnchanged) {
  const Info original = sample();
  Info copy;
  EXPECT_EQ(discovery::readInfo(discovery::encodeInfo(original), copy), "");
  EXPECT_EQ(discovery::encodeInfo(copy), discovery::encodeInfo(original));
}

}  // namespace
