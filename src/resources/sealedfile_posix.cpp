/*
 * Copies bytes into an anonymous memory file, then seals it against writes, growth, shrinking and
 * further seals. Any failure closes the descriptor and answers -1.
 */
#include "resources/sealedfile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace resources {

int sealedCopy(std::string_view bytes) {
  const int fd = ::memfd_create("zephal-resource", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes also counts as failure, so the loop cannot spin.
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace resources
