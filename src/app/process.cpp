#include "app/process.hpp"

namespace app {

// Shared by both systems; only Windows ever sets `requested_` (process_windows.cpp).
bool StopRequests::requested() {
  std::lock_guard hold(mutex_);
  return requested_;
}

void StopRequests::wait() {
  std::unique_lock hold(mutex_);
  asked_.wait(hold, [this] { return requested_; });
}

}  // namespace app
