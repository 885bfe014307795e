/*
 * Re-encodes reply bytes into UTF-8, decoding GBK and Big5 through the code-page tables. Failures
 * come back as error text and are also reported through the optional callback.
 */
#include "utils/encoding.hpp"

#include "utils/codepage.hpp"
#include "utils/quote.hpp"

namespace utils {

namespace {

// Reports the raw bytes when a callback is set, then answers empty bytes with the error.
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
  // ASCII input passes under any encoding name, even an unsupported one, because this check comes
  // first.
  if (encoding.empty() || encoding == "utf-8" || isASCII(bytes)) return {std::move(bytes), {}};
  if (encoding == "gbk" || encoding == "big5") {
    const auto cp = encoding == "gbk" ? codepage::CodePage::gbk : codepage::CodePage::big5;
    const codepage::PairTable& t = codepage::pairTable(cp);
    if (!t.error.empty()) return fail(bytes, t.error, report);
    return {codepage::decodePairs(bytes, t, cp), {}};
  }
  return fail(bytes, "unsupported encoding " + quote(encoding), report);
}

}  // namespace utils
