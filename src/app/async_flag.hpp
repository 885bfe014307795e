// A flag that coroutines on one event loop can wait for.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace app {

// A timer that never expires by itself: setting the flag cancels it, which wakes the waiters.
class AsyncFlag {
 public:
  explicit AsyncFlag(boost::asio::any_io_executor ex) : timer_(ex, boost::asio::steady_timer::time_point::max()) {}

  void set() {
    fired_ = true;
    timer_.cancel();
  }
  bool fired() const { return fired_; }

  boost::asio::awaitable<void> wait() {
    while (!fired_) {
      boost::system::error_code ec;
      co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
  }

 private:
  boost::asio::steady_timer timer_;
  bool fired_ = false;
};

}  // namespace app
