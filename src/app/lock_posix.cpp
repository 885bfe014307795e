#include "app/lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "utils/syserror.hpp"

namespace app {

std::string tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return (dir && *dir) ? dir : "/tmp";
}

InstanceLock::InstanceLock(std::string name)
    : path_((std::filesystem::path(tempDir()) / (name + ".lock")).lexically_normal().string()) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// What makes the file at `path` unfit to be our lock, or an empty text. The temporary folder
// is shared: another user may have put a link, a FIFO or a file of theirs under our name.
std::string unfitLock(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return path + " is a symbolic link";
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (st.st_uid != ::geteuid()) return path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  return {};
}

}  // namespace

InstanceLock::TakeResult InstanceLock::take(std::string& error) {
  // No following a link, no waiting on a FIFO for a writer.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    error = ::lstat(path_.c_str(), &st) == 0 ? unfitLock(path_, st) : std::string();
    if (error.empty()) error = "open " + path_ + ": " + utils::errnoText(err);
    return TakeResult::OpenFailed;
  }
  struct stat st {};
  if (::fstat(fd, &st) < 0) {
    error = "stat " + path_ + ": " + utils::errnoText(errno);
    ::close(fd);
    return TakeResult::OpenFailed;
  }
  if (error = unfitLock(path_, st); !error.empty()) {
    ::close(fd);
    return TakeResult::OpenFailed;
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &fl) < 0) {
    const int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES) return TakeResult::HeldElsewhere;
    error = "lock " + path_ + ": " + utils::errnoText(err);
    return TakeResult::OpenFailed;
  }
  fd_ = fd;
  return TakeResult::Taken;
}

std::string InstanceLock::release() {
  if (fd_ < 0) return {};
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd_, F_SETLK, &fl) < 0) return "failed to unlock the lock file: " + utils::errnoText(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) < 0) return "failed to close the lock file: close " + path_ + ": " + utils::errnoText(errno);
  if (::unlink(path_.c_str()) < 0)
    return "failed to remove the lock file: remove " + path_ + ": " + utils::errnoText(errno);
  return {};
}

}  // namespace app
