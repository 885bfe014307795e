// The compact code-page tables and printable ranges written at build time by tools/cptables
// (into the build tree) from the build machine's ICU.
#pragma once

#include <cstddef>
#include <cstdint>

namespace utils::codepage::data {

// A pointer whose character lies beyond the BMP or that names two code points; its entry in
// the 16-bit table is 0.
struct Wide {
  uint16_t pointer;
  char32_t first;
  char32_t second;
};

// Code points first..last (inclusive) that a reader can see, all at or above U+0080.
struct Range {
  char32_t first;
  char32_t last;
};

extern const uint16_t kGbkBmp[];  // PairLayout::pointers() entries, 0 = no character
extern const Wide kGbkWide[];
extern const size_t kGbkWideCount;
extern const uint16_t kBig5Bmp[];
extern const Wide kBig5Wide[];
extern const size_t kBig5WideCount;
extern const Range kPrintRanges[];  // ascending, disjoint
extern const size_t kPrintRangeCount;

}  // namespace utils::codepage::data
