#include "discovery/registry.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <utility>
#include <mutex>
#include <shared_mutex>

namespace discovery {

namespace {

// The bytes of text a record holds, as counted against the budget.
std::size_t textBytes(const Info& r) {
  return r.Role.size() + r.FriendlyName.size() + r.Serial.size() + r.Version.size() + r.BuildDate.size() +
         r.Runtime.size() + r.Address.size() + r.Platform.size() + r.Arch.size() + r.MAC.size() +
         r.Interface.size();
}

// Far more than a swarm's records churn between two sweeps.
constexpr std::size_t kTrimAfter = std::size_t{1} << 20;

}  // namespace

void Registry::updateInfo(Info info) {
  const std::size_t size = textBytes(info);
  std::unique_lock guard(lock);
  if (info.Role.size() > limits_.roleBytes) {
    ++dropped_;
    return;
  }
  info.LastSeen = now_();
  auto role = discovered.find(info.Role);
  if (role != discovered.end()) {
    List& list = role->second;
    if (const auto at = list.index.find(info.Address); at != list.index.end()) {
      Info& old = list.records[at->second];
      const std::size_t total = textBytes_ - textBytes(old) + size;
      if (total > limits_.textBytes) {
        ++dropped_;
        return;
      }
      textBytes_ = total;
      old = std::move(info);
      return;
    }
  }
  // A new role's name is held once more, as the key of its list.
  const std::size_t added = size + (role == discovered.end() ? info.Role.size() : 0);
  // A full role refuses newcomers rather than making room: evicting would let a flood of
  // made-up senders push out the clients that keep announcing, and finding whom to evict
  // would cost more than this O(1) check. Room comes back as flood records expire.
  const bool roleFull = role != discovered.end() && role->second.records.size() >= limits_.roleRecords;
  if (roleFull || records_ >= limits_.records || textBytes_ + added > limits_.textBytes) {
    ++dropped_;
    return;
  }
  if (role == discovered.end()) role = discovered.try_emplace(info.Role).first;
  List& list = role->second;
  list.index.emplace(info.Address, list.records.size());
  list.records.push_back(std::move(info));
  ++records_;
  textBytes_ += added;
}

Registry::Swept Registry::sweep() {
  std::unique_lock guard(lock);
  const auto now = now_();
  const std::size_t textBefore = textBytes_;
  for (auto it = discovered.begin(); it != discovered.end();) {
    auto& [role, list] = *it;
    auto& records = list.records;
    const auto kept = std::stable_partition(records.begin(), records.end(),
                                            [now](const Info& r) { return now - r.LastSeen <= kMaxAge; });
    for (auto gone = kept; gone != records.end(); ++gone) textBytes_ -= textBytes(*gone);
    records_ -= static_cast<std::size_t>(records.end() - kept);
    if (kept == records.begin()) {
      // Nothing left: the role goes, and with it all its memory.
      textBytes_ -= role.size();
      it = discovered.erase(it);
      continue;
    }
    if (kept != records.end()) {
      records.erase(kept, records.end());
      list.index.clear();
      for (size_t i = 0; i < records.size(); ++i) list.index.emplace(records[i].Address, i);
    }
    ++it;
  }
  return {std::exchange(dropped_, 0), textBefore - textBytes_};
}

Records Registry::Discovered() const {
  std::shared_lock guard(lock);
  Records copy;
  for (const auto& [role, list] : discovered) copy.emplace(role, list.records);
  return copy;
}

std::vector<Info> Registry::Discovered(const std::string& role) const {
  std::shared_lock guard(lock);
  const auto it = discovered.find(role);
  return it == discovered.end() ? std::vector<Info>{} : it->second.records;
}

Registry& registry() {
  static Registry r;
  return r;
}

void updateInfo(Info info) { registry().updateInfo(std::move(info)); }

Records Discovered() { return registry().Discovered(); }

std::vector<Info> Discovered(const std::string& role) { return registry().Discovered(role); }

boost::asio::awaitable<void> cleanup() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    const auto swept = registry().sweep();
    if (swept.dropped)
      logging::debugf("Discovery: {} records over the registry's limits were not filed", swept.dropped);
#if defined(__GLIBC__)
    // glibc keeps freed heap pages; after a flood has expired they would stay with the process.
    if (swept.freedBytes >= kTrimAfter) malloc_trim(0);
#endif
    timer.expires_after(kSweepEvery);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

void sortNewestFirst(std::vector<Info>& records) {
  std::sort(records.begin(), records.end(), [](const Info& a, const Info& b) { return b.StartedOn.before(a.StartedOn); });
}

}  // namespace discovery
