// The single-instance lock: an exclusive lock on a file in the temporary directory (a record
// lock with fcntl on POSIX systems, LockFileEx on Windows).
#pragma once

#include <string>

namespace app {

class InstanceLock {
 public:
  enum class TakeResult { Taken, HeldElsewhere, OpenFailed };

  explicit InstanceLock(std::string name);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  const std::string& path() const { return path_; }
  // On OpenFailed, `error` holds the system's message with the path.
  TakeResult take(std::string& error);
  // Unlocks, closes and deletes the file, stopping at the first failure; answers the error
  // text or an empty one.
  std::string release();

 private:
  std::string path_;  // UTF-8 on every system
#ifdef _WIN32
  void* handle_ = nullptr;  // the open file's HANDLE
#else
  int fd_ = -1;
#endif
};

// $TMPDIR, or /tmp when it is unset or empty. On Windows the user's temporary folder as
// GetTempPathW gives it (TMP, TEMP, USERPROFILE, then the Windows folder), without the
// trailing backslash.
std::string tempDir();

}  // namespace app
