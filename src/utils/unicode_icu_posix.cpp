// Linux decodes and classifies with the system's ICU.
#include "utils/unicode_icu.hpp"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <array>
#include <memory>

#include "utils/quote.hpp"

namespace utils::codepage {

namespace {

// Decodes each valid pair of the code page with ICU, stopping at (not substituting) unmapped
// pairs, so that those become U+FFFD by our own rule.
PairTable buildTable(const char* icuName, const PairLayout& layout) {
  const size_t pointers = layout.pointers();
  PairTable t;
  t.first.assign(pointers, 0);
  t.second.assign(pointers, 0);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open(icuName, &status), ucnv_close);
  if (U_FAILURE(status)) {
    t.error = std::string("cannot open the ") + icuName + " decoder: " + u_errorName(status);
    return t;
  }
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  for (size_t p = 0; p < pointers; ++p) {
    unsigned char pair[2];
    layout.pairOf(p, pair[0], pair[1]);
    UChar buf[8];
    status = U_ZERO_ERROR;
    ucnv_reset(cnv.get());
    const int32_t n = ucnv_toUChars(cnv.get(), buf, 8, reinterpret_cast<const char*>(pair), 2, &status);
    if (U_FAILURE(status) || n <= 0) continue;
    std::array<char32_t, 2> cps{0, 0};
    int k = 0;
    for (int32_t i = 0; i < n && k < 2; ++i) {
      char32_t c = buf[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (buf[++i] - 0xDC00);
      cps[k++] = c;
    }
    if (cps[0] == 0xFFFD || cps[0] == 0x1A) continue;  // ICU's own substitutes
    t.first[p] = cps[0];
    t.second[p] = cps[1];
  }
  return t;
}

PairTable big5() {
  PairTable b = buildTable("Big5-HKSCS", kBig5);
  // The four pointers that stand for a letter with a combining mark.
  const std::array<std::array<char32_t, 3>, 4> pairs{{{1133, 0x00CA, 0x0304},
                                                      {1135, 0x00CA, 0x030C},
                                                      {1164, 0x00EA, 0x0304},
                                                      {1166, 0x00EA, 0x030C}}};
  if (b.error.empty())
    for (const auto& [p, a, m] : pairs) {
      b.first[p] = a;
      b.second[p] = m;
    }
  // ICU maps some Hong Kong pointers into the private use area; those name no character here.
  for (size_t p = 0; p < b.first.size(); ++p)
    if (b.first[p] >= 0xE000 && b.first[p] <= 0xF8FF) b.first[p] = b.second[p] = 0;
  return b;
}

}  // namespace

PairTable icuTable(CodePage cp) { return cp == CodePage::gbk ? buildTable("GBK", kGbk) : big5(); }

bool icuIsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION:
    case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

const PairTable& pairTable(CodePage cp) {
  if (cp == CodePage::gbk) {
    static const PairTable gbk = icuTable(CodePage::gbk);
    return gbk;
  }
  static const PairTable big5 = icuTable(CodePage::big5);
  return big5;
}

}  // namespace utils::codepage

namespace utils {

bool isPrintRune(char32_t r) { return codepage::icuIsPrint(r); }

}  // namespace utils
