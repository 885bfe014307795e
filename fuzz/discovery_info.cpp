// The record reader against whatever a LAN peer can multicast.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "discovery/info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  discovery::Info info;
  discovery::readInfo(payload, info);
  const std::string text = discovery::encodeInfo(info);
  // What we file is sent on to the page and to other peers: it must read back to itself.
  discovery::Info again;
  FUZZ_CHECK(discovery::readInfo(text, again).empty());
  FUZZ_CHECK(discovery::encodeInfo(again) == text);
  return 0;
}
