#pragma once
// What the bridge's coroutines share: awaiting an operation for its error code instead of an
// exception, and a plain wait.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace bridge {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Waits `d` on the calling coroutine's executor; ends early, without an error, when cancelled.
boost::asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration d);

}  // namespace bridge
