// Reading one request head from bytes, with the same parser and limits the service uses on
// its connections; for tools that check the parser without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/http.hpp"

namespace web {

// Header block limit (request line and header lines) and body limit of the service.
inline constexpr std::size_t maxHeadBytes = std::size_t{1} << 20;
inline constexpr std::uint64_t maxBodyBytes = std::uint64_t{10} << 20;

struct HeadResult {
  // True once a whole head was read; false with refusal 0: more bytes are needed.
  bool complete = false;
  // The status the service answers before closing (400, 413, 431), 0 when none.
  unsigned refusal = 0;
  // Bytes of `bytes` that the head took.
  std::size_t used = 0;
};

// Fills `r` (method, target, version, headers, path and query) from the head at the start
// of `bytes`; the body is not read.
HeadResult parseRequestHead(std::string_view bytes, Request& r);

}  // namespace web
