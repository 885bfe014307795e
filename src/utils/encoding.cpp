#include "utils/encoding.hpp"

#include <unicode/ucnv.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/quote.hpp"
#include "utils/utf8.hpp"

namespace utils {

namespace {

// Where the pairs of a double-byte code page lie: leads 0x81–0xFE, trails 0x40–0x7E and then
// highFirst–0xFE. A pair's pointer counts the trails of every lead before it.
struct PairLayout {
  unsigned char highFirst;
  size_t trails() const { return 0x3F + (0xFF - highFirst); }
  size_t pointers() const { return 126 * trails(); }
  // The trail's place among the lead's trails, or -1 when it is none.
  int trailOf(unsigned char c) const {
    if (c >= 0x40 && c <= 0x7E) return c - 0x40;
    if (c >= highFirst && c <= 0xFE) return c - highFirst + 0x3F;
    return -1;
  }
  void pairOf(size_t p, unsigned char& lead, unsigned char& trail) const {
    lead = static_cast<unsigned char>(0x81 + p / trails());
    const size_t t = p % trails();
    trail = static_cast<unsigned char>(t < 0x3F ? 0x40 + t : highFirst + (t - 0x3F));
  }
};

constexpr PairLayout kGbk{0x80};   // 190 trails a lead
constexpr PairLayout kBig5{0xA1};  // 157 trails a lead

// A two-byte code table decoded once through ICU: one code point per (lead, trail) pointer,
// 0 where the pair names no character. A few Big5 pointers name two code points.
struct PairTable {
  std::vector<char32_t> first;
  std::vector<char32_t> second;
  std::string error;  // set when ICU could not open the converter
};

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

const PairTable& gbkTable() {
  static const PairTable t = buildTable("GBK", kGbk);
  return t;
}

const PairTable& big5Table() {
  static const PairTable t = [] {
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
  }();
  return t;
}

// The decoding loop shared by both: one byte or one pair at a time. A pair that names no
// character decodes to one U+FFFD, except that an ASCII follower is never swallowed: then the
// lead alone becomes U+FFFD and the follower is read afresh.
std::string decodePairs(std::string_view in, const PairTable& t, const PairLayout& layout, bool euro) {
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
    if (c < 0x81 || c > 0xFE || i + 1 >= in.size()) {
      appendUTF8(out, 0xFFFD);
      ++i;
      continue;
    }
    const auto next = static_cast<unsigned char>(in[i + 1]);
    const int trail = layout.trailOf(next);
    if (trail < 0) {
      appendUTF8(out, 0xFFFD);
      i += next < 0x80 ? 1 : 2;
      continue;
    }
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

Converted fail(const std::string& bytes, std::string error, const ConversionReport& report) {
  if (report) report("Failed to re-encode bytes " + bytes + ": " + error);
  return {{}, std::move(error)};
}

}  // namespace

bool isASCII(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

Converted ConvertBytesToUTF8(std::string bytes, std::string_view encoding, const ConversionReport& report) {
  if (encoding.empty() || encoding == "utf-8" || isASCII(bytes)) return {std::move(bytes), {}};
  if (encoding == "gbk") {
    const PairTable& t = gbkTable();
    if (!t.error.empty()) return fail(bytes, t.error, report);
    return {decodePairs(bytes, t, kGbk, true), {}};
  }
  if (encoding == "big5") {
    const PairTable& t = big5Table();
    if (!t.error.empty()) return fail(bytes, t.error, report);
    return {decodePairs(bytes, t, kBig5, false), {}};
  }
  return fail(bytes, "unsupported encoding " + quote(encoding), report);
}

}  // namespace utils
