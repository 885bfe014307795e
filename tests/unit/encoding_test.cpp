#include <gtest/gtest.h>

#include "utils/encoding.hpp"

namespace {

using utils::ConvertBytesToUTF8;

const std::string kFFFD = "\xEF\xBF\xBD";

// Collects what a conversion reports.
struct Reports {
  std::vector<std::string> lines;
  utils::ConversionReport sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

TEST(Encoding, DecodesTable) {
  struct Case {
    const char* name;
    std::string in;
    const char* enc;
    std::string out;
  };
  const std::vector<Case> cases{
      {"empty gbk", "", "gbk", ""},
      {"empty unknown", "", "latin-9", ""},
      {"ascii gbk", "{\"cmd\":\"set_config\"}", "gbk", "{\"cmd\":\"set_config\"}"},
      {"ascii under a capitalised name", "abc", "GBK", "abc"},
      {"utf-8 unchanged, even invalid", "\xC4\xE3\xFF", "utf-8", "\xC4\xE3\xFF"},
      {"empty name unchanged", "\xC4\xE3", "", "\xC4\xE3"},
      {"gbk hello", "\xC4\xE3\xBA\xC3", "gbk", "你好"},
      {"gbk euro", "\x80", "gbk", "€"},
      {"gbk middle dot and em dash", "\xA1\xA4\xA1\xAA", "gbk", "·—"},
      {"gbk lone final lead", "a\xC4", "gbk", "a" + kFFFD},
      {"gbk ascii trail kept", "\xC4\x22}", "gbk", kFFFD + "\"}"},
      {"gbk user-defined area as private use", "\xA2\x40", "gbk", "\xEE\x94\xA6"},
      {"gbk invalid non-ascii trail swallowed", "\xC4\xFFz", "gbk", kFFFD + "z"},
      {"gbk lead 0xff", "\xFF" "a", "gbk", kFFFD + "a"},
      {"gbk four-byte form not recognised", "\x81\x30\x81\x30", "gbk", kFFFD + "0" + kFFFD + "0"},
      {"big5 zhong wen", "\xA4\xA4\xA4\xE5", "big5", "中文"},
      {"big5 letter with mark", "\x88\x62\x88\x64\x88\xA3\x88\xA5", "big5",
       "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C\xC3\xAA\xCC\x84\xC3\xAA\xCC\x8C"},
      {"big5 lone final lead", "\xA4", "big5", kFFFD},
      {"big5 ascii trail kept", "\xA4\x31", "big5", kFFFD + "1"},
      {"big5 unmapped pair with ascii trail", "\x81\x40x", "big5", kFFFD + "@x"},
      {"big5 unmapped non-ascii pair", "\x81\xA1x", "big5", kFFFD + "x"},
      {"big5 0x80 is no euro", "\x80", "big5", kFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reports reports;
    const auto r = ConvertBytesToUTF8(c.in, c.enc, reports.sink());
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.bytes, c.out);
    EXPECT_TRUE(reports.lines.empty());
  }
}

// The caller logs the reported line; the logger quotes the raw bytes in it.
TEST(Encoding, UnsupportedNameFailsAndReportsOnce) {
  Reports reports;
  const auto r = ConvertBytesToUTF8("\xC4\xE3", "GBK", reports.sink());
  EXPECT_EQ(r.bytes, "");
  EXPECT_EQ(r.error, "unsupported encoding \"GBK\"");
  EXPECT_EQ(reports.lines,
            std::vector<std::string>{"Failed to re-encode bytes \xC4\xE3: unsupported encoding \"GBK\""});
  // Without a sink the failure is only answered.
  EXPECT_EQ(ConvertBytesToUTF8("\xC4\xE3", "latin-9", nullptr).error, "unsupported encoding \"latin-9\"");
}

// Every two-byte GBK sequence decodes to valid UTF-8 and never to more than two characters;
// a pair of two non-ASCII bytes is always consumed whole.
TEST(Encoding, EveryGbkPairIsWellFormed) {
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x80; trail <= 0xFF; ++trail) {
      const std::string in{static_cast<char>(lead), static_cast<char>(trail)};
      const auto out = ConvertBytesToUTF8(in, "gbk", nullptr).bytes;
      ASSERT_FALSE(out.empty());
      size_t chars = 0;
      for (unsigned char c : out) chars += (c & 0xC0) != 0x80;
      ASSERT_EQ(chars, 1u) << std::hex << lead << " " << trail;
    }
}

TEST(Encoding, IsASCII) {
  EXPECT_TRUE(utils::isASCII(""));
  EXPECT_TRUE(utils::isASCII(std::string("a\0\x7F", 3)));
  EXPECT_FALSE(utils::isASCII("a\x80"));
}

}  // namespace
