// The reader-writer lock of shared state (the registry). On Windows the toolchain's
// std::shared_mutex sits on winpthreads' read-write lock, which now and then lets a reader in
// beside a writer; the system's slim reader-writer lock serves there instead.
#pragma once

#ifdef _WIN32
namespace utils {

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* srw_ = nullptr;  // an SRWLOCK: one pointer, unlocked when zero
};

}  // namespace utils
#else
#include <shared_mutex>

namespace utils {
using SharedMutex = std::shared_mutex;
}  // namespace utils
#endif
