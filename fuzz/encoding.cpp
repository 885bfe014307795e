// The re-encoder of client replies: the first byte picks the encoding, the rest is the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "utils/encoding.hpp"
#include "utils/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view names[] = {"gbk", "big5", "", "utf-8", "GBK", "latin1"};
  const std::string_view encoding = names[data[0] % std::size(names)];
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool ascii = utils::isASCII(bytes);
  const std::string input = bytes;
  int reports = 0;
  const utils::Converted out =
      utils::ConvertBytesToUTF8(std::move(bytes), encoding, [&reports](const std::string&) { ++reports; });
  // Every failure, and nothing else, is reported once.
  FUZZ_CHECK(reports == (out.error.empty() ? 0 : 1));
  if (ascii) FUZZ_CHECK(out.error.empty() && out.bytes == input);
  if (encoding == "gbk" || encoding == "big5") {
    // Decoded text goes into JSON replies: it must be well-formed UTF-8, whatever came in.
    FUZZ_CHECK(out.error.empty());
    std::string scratch;
    FUZZ_CHECK(utils::validUTF8(out.bytes, scratch).data() == out.bytes.data());
    FUZZ_CHECK(input.empty() == out.bytes.empty());
  }
  return 0;
}
