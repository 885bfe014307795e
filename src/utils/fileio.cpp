#include "utils/fileio.hpp"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "utils/winapi.hpp"
#else
#include <unistd.h>
#endif

#include <cerrno>

namespace utils {

namespace {

#ifdef _WIN32
// The C runtime's descriptors, so that errors stay errno values as on Linux. Files are opened
// in binary mode (no CR/LF translation) and by their UTF-16 name, whatever the code page.
long long writeSome(int fd, std::string_view bytes) {
  return ::_write(fd, bytes.data(), static_cast<unsigned>(std::min<size_t>(bytes.size(), INT_MAX)));
}

// Windows knows only read-only or not: a mode without the owner's write bit makes a new file
// read-only, as it would be for its owner on Linux.
int openForWriting(const std::string& path, mode_t mode) {
  const int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  return ::_wopen(widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, pmode);
}

int closeFile(int fd) { return ::_close(fd); }
#else
long long writeSome(int fd, std::string_view bytes) { return ::write(fd, bytes.data(), bytes.size()); }

int openForWriting(const std::string& path, mode_t mode) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

int closeFile(int fd) { return ::close(fd); }
#endif

}  // namespace

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long long n = writeSome(fd, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

FileFailure writeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = openForWriting(path, mode);
  if (fd < 0) return {"open", errno};
  if (const int err = writeAll(fd, bytes); err != 0) {
    closeFile(fd);
    return {"write", err};
  }
  if (closeFile(fd) != 0) return {"close", errno};
  return {};
}

}  // namespace utils
