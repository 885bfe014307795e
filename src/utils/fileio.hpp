// Writing to descriptors and files with the system calls directly, reporting the errno.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace utils {

// Writes all of `bytes` to `fd`: interrupted calls are repeated and short writes continued.
// Answers 0, or the errno of the call that failed.
int writeAll(int fd, std::string_view bytes);

// Which step of writeFile failed ("open", "write" or "close") and its errno; err is 0 on
// success. A failed write still closes the file, and that close is not reported.
struct FileFailure {
  const char* step = "";
  int err = 0;
  explicit operator bool() const { return err != 0; }
};

// Creates or truncates `path` (a new file gets `mode`) and writes all of `bytes`.
FileFailure writeFile(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace utils
