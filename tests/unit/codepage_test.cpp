// The tables generated at build time (what Windows decodes and quotes with) against ICU (what
// Linux uses): every pair, every byte sequence the decoder can see, every code point.
#include <gtest/gtest.h>

#include "utils/codepage.hpp"
#include "utils/encoding.hpp"
#include "utils/quote.hpp"
#include "utils/unicode_icu.hpp"

namespace {

using utils::codepage::CodePage;

struct Page {
  CodePage cp;
  const char* name;
};
const Page kPages[] = {{CodePage::gbk, "gbk"}, {CodePage::big5, "big5"}};

TEST(CodePageTables, MatchIcuPointerByPointer) {
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.name);
    const auto& generated = utils::codepage::generatedTable(page.cp);
    const auto icu = utils::codepage::icuTable(page.cp);
    ASSERT_EQ(icu.error, "");
    ASSERT_EQ(generated.first.size(), utils::codepage::layoutOf(page.cp).pointers());
    EXPECT_EQ(generated.first, icu.first);
    EXPECT_EQ(generated.second, icu.second);
  }
}

// Every one- and two-byte input, and each pair followed by an ASCII letter (a trail that must
// not be swallowed) or a lead left alone at the end, decodes alike.
TEST(CodePageTables, DecodeEverySequenceLikeIcu) {
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.name);
    const auto& table = utils::codepage::generatedTable(page.cp);
    for (int a = 0x80; a <= 0xFF; ++a) {
      const std::string one{static_cast<char>(a)};
      ASSERT_EQ(utils::codepage::decodePairs(one, table, page.cp),
                utils::ConvertBytesToUTF8(one, page.name, nullptr).bytes) << std::hex << a;
      for (int b = 0; b <= 0xFF; ++b) {
        for (const std::string& in : {one + static_cast<char>(b), one + static_cast<char>(b) + "a",
                                      one + static_cast<char>(b) + one}) {
          const auto icu = utils::ConvertBytesToUTF8(in, page.name, nullptr);
          ASSERT_EQ(icu.error, "");
          ASSERT_EQ(utils::codepage::decodePairs(in, table, page.cp), icu.bytes)
              << std::hex << a << " " << b << " (" << in.size() << " bytes)";
        }
      }
    }
  }
}

TEST(CodePageTables, DocumentedEdgeCases) {
  const std::string kFFFD = "\xEF\xBF\xBD";
  struct Case {
    CodePage cp;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {CodePage::gbk, "\x80", "€"},
      {CodePage::gbk, "a\xC4", "a" + kFFFD},             // lone final lead
      {CodePage::gbk, "\xC4\x22}", kFFFD + "\"}"},        // ASCII trail not swallowed
      {CodePage::gbk, "\xC4\xFFz", kFFFD + "z"},          // invalid non-ASCII pair
      {CodePage::gbk, "\xC4\xE3\xBA\xC3", "你好"},
      {CodePage::big5, "\x80", kFFFD},
      {CodePage::big5, "\xA4", kFFFD},
      {CodePage::big5, "\x81\x40x", kFFFD + "@x"},
      {CodePage::big5, "\xA4\xA4\xA4\xE5", "中文"},
      {CodePage::big5, "\x88\x62", "\xC3\x8A\xCC\x84"},   // letter and combining mark
      {CodePage::big5, "\x87\x45", "\xF0\xA7\x89\xA7"},  // beyond the BMP
  };
  for (const auto& c : cases)
    EXPECT_EQ(utils::codepage::decodePairs(c.in, utils::codepage::generatedTable(c.cp), c.cp), c.out)
        << testing::PrintToString(c.in);
}

TEST(CodePageTables, PrintableRangesMatchIcu) {
  size_t differ = 0;
  for (char32_t r = 0; r <= 0x10FFFF; ++r)
    if (utils::codepage::generatedIsPrint(r) != utils::isPrintRune(r) && ++differ <= 10)
      ADD_FAILURE() << std::hex << static_cast<unsigned>(r);
  EXPECT_EQ(differ, 0u);
  // A few fixed points, so that both agreeing on nonsense would show.
  EXPECT_TRUE(utils::codepage::generatedIsPrint(U'中'));
  EXPECT_TRUE(utils::codepage::generatedIsPrint(U'€'));
  EXPECT_FALSE(utils::codepage::generatedIsPrint(0x85));    // C1 control
  EXPECT_FALSE(utils::codepage::generatedIsPrint(0x200B));  // zero width space (format)
  EXPECT_FALSE(utils::codepage::generatedIsPrint(0xE000));  // private use
  EXPECT_FALSE(utils::codepage::generatedIsPrint(0xA0));    // no-break space
}

}  // namespace
