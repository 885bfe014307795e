// The two double-byte code pages clients answer in (GBK, Big5), decoded by table. On Linux
// the tables come from ICU when first needed; on Windows (no ICU there) from tables that the
// build machine's ICU wrote at build time, so both decode every byte alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace utils::codepage {

// Where the pairs of a double-byte code page lie: leads 0x81–0xFE, trails 0x40–0x7E and then
// highFirst–0xFE. A pair's pointer counts the trails of every lead before it.
struct PairLayout {
  unsigned char highFirst;
  constexpr size_t trails() const { return 0x3F + (0xFF - highFirst); }
  constexpr size_t pointers() const { return 126 * trails(); }
  // The trail's place among the lead's trails, or -1 when it is none.
  constexpr int trailOf(unsigned char c) const {
    if (c >= 0x40 && c <= 0x7E) return c - 0x40;
    if (c >= highFirst && c <= 0xFE) return c - highFirst + 0x3F;
    return -1;
  }
  constexpr void pairOf(size_t p, unsigned char& lead, unsigned char& trail) const {
    lead = static_cast<unsigned char>(0x81 + p / trails());
    const size_t t = p % trails();
    trail = static_cast<unsigned char>(t < 0x3F ? 0x40 + t : highFirst + (t - 0x3F));
  }
};

enum class CodePage { gbk, big5 };

constexpr PairLayout kGbk{0x80};   // 190 trails a lead
constexpr PairLayout kBig5{0xA1};  // 157 trails a lead
constexpr const PairLayout& layoutOf(CodePage cp) { return cp == CodePage::gbk ? kGbk : kBig5; }

// One code point per (lead, trail) pointer, 0 where the pair names no character. A few Big5
// pointers name two code points (a letter and its combining mark).
struct PairTable {
  std::vector<char32_t> first;
  std::vector<char32_t> second;
  std::string error;  // set when the table could not be made (ICU without the converter)
};

// The table this platform decodes with, made once.
const PairTable& pairTable(CodePage cp);

// The tables generated at build time (what Windows decodes with); built on every platform so
// that they can be compared with ICU's.
const PairTable& generatedTable(CodePage cp);
// isPrintRune by the generated ranges.
bool generatedIsPrint(char32_t r);

// Decodes `in` one byte or one pair at a time. A pair that names no character decodes to one
// U+FFFD, except that an ASCII follower is never swallowed: then the lead alone becomes U+FFFD
// and the follower is read afresh. A lone final lead is U+FFFD; 0x80 is the euro sign in GBK.
std::string decodePairs(std::string_view in, const PairTable& table, CodePage cp);

}  // namespace utils::codepage
