/*
 * Builds the build-time decoding tables once per code page from compact data, answers printability
 * from the generated ranges, and decodes GBK or Big5 bytes to UTF-8 through a PairTable.
 */
#include "utils/codepage.hpp"

#include <algorithm>

#include "utils/codepage_data.hpp"
#include "utils/utf8.hpp"

namespace utils::codepage {

namespace {

// The 16-bit table is copied whole, and then each wide entry overwrites its pointer's first code
// point and sets its second. Every other second stays 0.
PairTable expand(const PairLayout& layout, const uint16_t* bmp, const data::Wide* wide, size_t wideCount) {
  PairTable t;
  t.first.assign(bmp, bmp + layout.pointers());
  t.second.assign(layout.pointers(), 0);
  for (size_t i = 0; i < wideCount; ++i) {
    t.first[wide[i].pointer] = wide[i].first;
    t.second[wide[i].pointer] = wide[i].second;
  }
  return t;
}

}  // namespace

const PairTable& generatedTable(CodePage cp) {
  if (cp == CodePage::gbk) {
    static const PairTable gbk = expand(kGbk, data::kGbkBmp, data::kGbkWide, data::kGbkWideCount);
    return gbk;
  }
  // Any value other than gbk selects Big5. Each static is built on first use only.
  static const PairTable big5 = expand(kBig5, data::kBig5Bmp, data::kBig5Wide, data::kBig5WideCount);
  return big5;
}

bool generatedIsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const data::Range* end = data::kPrintRanges + data::kPrintRangeCount;
  // upper_bound finds the first range starting above r, so only the range before it can hold r.
  // With ranges {5..9} and {20..30}, r=25 lands past {20..30} and passes because 25 <= 30.
  const data::Range* it = std::upper_bound(data::kPrintRanges, end, r,
                                           [](char32_t v, const data::Range& range) { return v < range.first; });
  return it != data::kPrintRanges && r <= (it - 1)->last;
}

std::string decodePairs(std::string_view in, const PairTable& t, CodePage cp) {
  const PairLayout& layout = layoutOf(cp);
  const bool euro = cp == CodePage::gbk;
  std::string out;
  out.reserve(in.size() * 3 / 2);
  for (size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == 0x80 && euro) {
      appendUTF8(out, 0x20AC);
      ++i;
      continue;
    }
    // A byte outside 0x81–0xFE, or a lead with nothing after it, becomes one U+FFFD and consumes
    // one byte.
    if (c < 0x81 || c > 0xFE || i + 1 >= in.size()) {
      appendUTF8(out, 0xFFFD);
      ++i;
      continue;
    }
    const auto next = static_cast<unsigned char>(in[i + 1]);
    const int trail = layout.trailOf(next);
    if (trail < 0) {
      appendUTF8(out, 0xFFFD);
      // An ASCII follower is left to be decoded on its own, while a high follower is consumed with
      // the lead.
      i += next < 0x80 ? 1 : 2;
      continue;
    }
    // For example, GBK lead 0x82 with trail 0x80 has trail index 63, so p = 1*190 + 63 = 253.
    const size_t p = (c - 0x81) * layout.trails() + static_cast<size_t>(trail);
    if (t.first[p] == 0) {
      appendUTF8(out, 0xFFFD);
      i += next < 0x80 ? 1 : 2;
      continue;
    }
    appendUTF8(out, t.first[p]);
    if (t.second[p]) appendUTF8(out, t.second[p]);
    i += 2;
  }
  return out;
}

}  // namespace utils::codepage
