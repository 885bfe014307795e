// What discovery has heard, grouped by role, with the expiry of senders gone quiet.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "discovery/info.hpp"
#include "utils/sharedmutex.hpp"

namespace discovery {

using Clock = std::chrono::steady_clock;
// Records by role, each list in the order its senders were first filed.
using Records = std::map<std::string, std::vector<Info>>;

// A record older than this goes at the next sweep; one exactly this old stays.
inline constexpr std::chrono::nanoseconds kMaxAge = std::chrono::seconds(10);
inline constexpr std::chrono::seconds kSweepEvery{5};

// What the LAN can make the registry hold. Real roles are a dozen bytes and a real record a
// few hundred; a swarm of 10,000 clients takes about 10,000 records and 4 MB, so these sit
// ten times above it while a flood of made-up senders stays within tens of MiB.
struct Limits {
  std::size_t roleBytes = 256;
  std::size_t records = 100'000;
  // The text of all records together: a datagram can carry ~64 KB, and records × that
  // would be no bound at all.
  std::size_t textBytes = std::size_t{32} << 20;
  // Records of any one role, "zephal" above all: every one of them goes to the page with
  // each poll, so a flood must not grow the list it draws. A real LAN has far fewer.
  std::size_t roleRecords = 10'000;
};

class Registry {
 public:
  // `now` reads a monotonic clock; tests hand in their own.
  explicit Registry(std::function<Clock::time_point()> now = Clock::now, Limits limits = {})
      : now_(std::move(now)), limits_(limits) {}

  // Files `info` under its role: replaces the record of the same address in place, or
  // appends it. A record that would take the registry past its limits is dropped (and
  // counted) instead; replacing one in place is still allowed within the byte budget, so a
  // sender already listed keeps its place however many new ones are refused.
  void updateInfo(Info info);
  struct Swept {
    std::size_t dropped = 0;     // records refused over the limits since the previous sweep
    std::size_t freedBytes = 0;  // text of the records (and roles) this sweep removed
  };
  // Drops every record more than kMaxAge old, keeping the order of the rest, and every role
  // left without records.
  Swept sweep();
  // A copy of everything, taken under the read lock.
  Records Discovered() const;
  // A copy of one role's list (empty when the role has none), taken under the read lock.
  std::vector<Info> Discovered(const std::string& role) const;

 private:
  struct List {
    std::vector<Info> records;
    // Address -> position in `records`: filing stays O(1) however many senders there are.
    std::unordered_map<std::string, size_t> index;
  };

  std::function<Clock::time_point()> now_;
  const Limits limits_;
  mutable utils::SharedMutex lock;
  std::map<std::string, List> discovered;
  // Totals over `discovered`, and the records refused since the last sweep; all under `lock`.
  std::size_t records_ = 0;
  std::size_t textBytes_ = 0;
  std::size_t dropped_ = 0;
};

// The process's registry, empty from start.
Registry& registry();

void updateInfo(Info info);
Records Discovered();
std::vector<Info> Discovered(const std::string& role);
// The expiry loop: a sweep at once, then one every kSweepEvery; never returns.
boost::asio::awaitable<void> cleanup();

// Newest StartedOn first (instants, offsets ignored).
void sortNewestFirst(std::vector<Info>& records);

}  // namespace discovery
