// Registry costs as the number of senders grows: filing one datagram's record, and the whole
// /discovery_list and /discovery_status paths (copy under the lock, sort, encode).
#include <benchmark/benchmark.h>

#include <string>

#include "discovery/registry.hpp"
#include "utils/json.hpp"
#include "web/discovery_list.hpp"
#include "web/discovery_status.hpp"

namespace {

discovery::Info client(int i) {
  discovery::Info r;
  r.Role = "zephal";
  r.FriendlyName = "line " + std::to_string(i);
  r.Serial = "4f1c2e7a-" + std::to_string(i);
  r.Version = "v2.3.1";
  r.BuildDate = "2023-01-05 10:00:00";
  r.Runtime = "go1.19.4";
  r.Address = "127.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
  r.Platform = "linux";
  r.Arch = "amd64";
  r.MAC = "00:0c:29:00:" + std::to_string(i / 256) + ":" + std::to_string(i % 256);
  r.StartedOn = discovery::Time::fromUnix(1672386336 + (i * 7919) % 100000, 0, 8 * 3600);
  r.Interface = i % 2 ? "eth0" : "wlan0";
  r.HeardAt = discovery::Time::fromUnix(1797300003 + i % 10, 917000000, 8 * 3600);
  return r;
}

void fill(discovery::Registry& reg, int n) {
  for (int i = 0; i < n; ++i) reg.updateInfo(client(i));
}

// Re-filing records already present (the steady state: every client once a second).
void BM_updateInfo(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  discovery::Registry reg;
  fill(reg, n);
  std::vector<discovery::Info> records;
  for (int i = 0; i < n; ++i) records.push_back(client(i));
  size_t i = 0;
  for (auto _ : state) {
    reg.updateInfo(records[i]);  // a copy, as the notify handler hands over a fresh record
    if (++i == records.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_updateInfo)->Arg(10)->Arg(1000)->Arg(10000);

void BM_DiscoveredSortEncode(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  discovery::Registry reg;
  fill(reg, n);
  std::string out;
  for (auto _ : state) {
    auto all = reg.Discovered();
    auto& list = all["zephal"];
    discovery::sortNewestFirst(list);
    out.clear();
    utils::JsonWriter w(out);
    w.beginObject().key("success").boolean(true).key("data");
    web::writeZephals(w, list);
    w.endObject();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_DiscoveredSortEncode)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The status reply: the same copy and sort as the list, then interfaces, counts and each
// client's interface and receive time.
void BM_DiscoveryStatusReply(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  discovery::Registry reg;
  fill(reg, n);
  const discovery::PassStatus pass{{{"eth0", "192.168.1.5", true}, {"wlan0", "10.0.0.3", true}, {"lo", "127.0.0.1", true}},
                                   ""};
  std::string out;
  for (auto _ : state) {
    auto list = reg.Discovered("zephal");
    discovery::sortNewestFirst(list);
    out.clear();
    utils::JsonWriter w(out);
    w.beginObject().key("success").boolean(true).key("data");
    web::writeDiscoveryStatus(w, pass, list);
    w.endObject();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_DiscoveryStatusReply)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
