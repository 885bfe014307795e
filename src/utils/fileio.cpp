#include "utils/fileio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace utils {

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

FileFailure writeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return {"open", errno};
  if (const int err = writeAll(fd, bytes); err != 0) {
    ::close(fd);
    return {"write", err};
  }
  if (::close(fd) != 0) return {"close", errno};
  return {};
}

}  // namespace utils
