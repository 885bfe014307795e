// What discovery has heard, grouped by role, with the expiry of senders gone quiet.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "discovery/info.hpp"

namespace discovery {

using Clock = std::chrono::steady_clock;
// Records by role, each list in the order its senders were first filed.
using Records = std::map<std::string, std::vector<Info>>;

// A record older than this goes at the next sweep; one exactly this old stays.
inline constexpr std::chrono::nanoseconds kMaxAge = std::chrono::seconds(10);
inline constexpr std::chrono::seconds kSweepEvery{5};

class Registry {
 public:
  // `now` reads a monotonic clock; tests hand in their own.
  explicit Registry(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  // Files `info` under its role: replaces the record of the same address in place, or
  // appends it.
  void updateInfo(Info info);
  // Drops every record more than kMaxAge old, keeping the order of the rest.
  void sweep();
  // A copy of everything, taken under the read lock.
  Records Discovered() const;

 private:
  struct List {
    std::vector<Info> records;
    // Address -> position in `records`: filing stays O(1) however many senders there are.
    std::unordered_map<std::string, size_t> index;
  };

  std::function<Clock::time_point()> now_;
  mutable std::shared_mutex lock;
  std::map<std::string, List> discovered;
};

// The process's registry, empty from start.
Registry& registry();

void updateInfo(Info info);
Records Discovered();
// The expiry loop: a sweep at once, then one every kSweepEvery; never returns.
boost::asio::awaitable<void> cleanup();

// Newest StartedOn first (instants, offsets ignored).
void sortNewestFirst(std::vector<Info>& records);
// The `data` of /discovery_list: {"zephals":[…]}, or {"zephals":null} when there are none.
void writeZephals(utils::JsonWriter& w, const std::vector<Info>& zephals);

}  // namespace discovery
