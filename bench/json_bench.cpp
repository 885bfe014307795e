// In-process costs of the wire JSON writer: the envelope of a client list and a long string
// with characters that need escaping.
#include <benchmark/benchmark.h>

#include "utils/json.hpp"
#include "web/response.hpp"

namespace {

nlohmann::json clientList(int n) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back({{"role", "zephal"},
                    {"address", "192.168.1." + std::to_string(i % 250)},
                    {"friendly_name", "车间终端 <" + std::to_string(i) + ">"},
                    {"mac", "00:1a:2b:3c:4d:" + std::to_string(10 + i % 89)},
                    {"version", "v2.3.1"},
                    {"platform", "windows"},
                    {"arch", "amd64"},
                    {"started_on", "2022-12-30T15:45:36.917887+08:00"},
                    {"port", 10102 + i}});
  }
  return list;
}

void BM_EnvelopeWithClients(benchmark::State& state) {
  web::Response r{true, "", {{"zephals", clientList(static_cast<int>(state.range(0)))}}};
  std::string out;
  for (auto _ : state) {
    out.clear();
    utils::JsonWriter w(out);
    web::encodeResponse(w, r);
    w.newline();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_EnvelopeWithClients)->Arg(10)->Arg(1000);

void BM_EscapedString(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "设备 <a href=\"x\">&amp;</a>\t\u2028";
  std::string out;
  for (auto _ : state) {
    out.clear();
    utils::appendJsonString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EscapedString);

void BM_Numbers(benchmark::State& state) {
  const double values[] = {0, 1, -3.5, 1e21, 1e-7, 123456.789, 0.1 + 0.2, 9007199254740993.0};
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (double v : values) utils::appendJsonNumber(out, v);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Numbers);

}  // namespace

BENCHMARK_MAIN();
