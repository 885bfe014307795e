// Bytes of the program's memory copied into an anonymous in-memory file that nothing can
// change any more, for sendfile(2): the kernel sends them from its own page-aligned pages,
// which costs less per reply than sending the same bytes from the executable file (where they
// start anywhere in a page) or copying them out of memory.
#pragma once

#include <string_view>

namespace resources {

// The open file holding `bytes` from offset 0, sealed against writes and size changes; -1 when
// the system offers no such file (always on Windows, which sends embedded files from memory).
// The caller owns the descriptor.
int sealedCopy(std::string_view bytes);

}  // namespace resources
