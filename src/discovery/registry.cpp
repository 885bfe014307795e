#include "discovery/registry.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>

namespace discovery {

void Registry::updateInfo(Info info) {
  std::unique_lock guard(lock);
  info.LastSeen = now_();
  List& list = discovered[info.Role];
  const auto [it, added] = list.index.try_emplace(info.Address, list.records.size());
  if (added)
    list.records.push_back(std::move(info));
  else
    list.records[it->second] = std::move(info);
}

void Registry::sweep() {
  std::unique_lock guard(lock);
  const auto now = now_();
  for (auto& [role, list] : discovered) {
    auto& records = list.records;
    const auto kept = std::stable_partition(records.begin(), records.end(),
                                            [now](const Info& r) { return now - r.LastSeen <= kMaxAge; });
    if (kept == records.end()) continue;
    records.erase(kept, records.end());
    list.index.clear();
    for (size_t i = 0; i < records.size(); ++i) list.index.emplace(records[i].Address, i);
  }
}

Records Registry::Discovered() const {
  std::shared_lock guard(lock);
  Records copy;
  for (const auto& [role, list] : discovered) copy.emplace(role, list.records);
  return copy;
}

Registry& registry() {
  static Registry r;
  return r;
}

void updateInfo(Info info) { registry().updateInfo(std::move(info)); }

Records Discovered() { return registry().Discovered(); }

boost::asio::awaitable<void> cleanup() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    registry().sweep();
    timer.expires_after(kSweepEvery);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

void sortNewestFirst(std::vector<Info>& records) {
  std::sort(records.begin(), records.end(), [](const Info& a, const Info& b) { return b.StartedOn.before(a.StartedOn); });
}

void writeZephals(utils::JsonWriter& w, const std::vector<Info>& zephals) {
  w.beginObject().key("zephals");
  if (zephals.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& info : zephals) writeInfo(w, info);
    w.endArray();
  }
  w.endObject();
}

}  // namespace discovery
