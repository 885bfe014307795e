// The single-instance lock: an exclusive record lock on a file in the temporary directory.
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
  std::string path_;
  int fd_ = -1;
};

// $TMPDIR, or /tmp when it is unset or empty.
std::string tempDir();

}  // namespace app
