#include "app/lock.hpp"

#include <fcntl.h>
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

InstanceLock::TakeResult InstanceLock::take(std::string& error) {
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "open " + path_ + ": " + utils::errnoText(errno);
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
