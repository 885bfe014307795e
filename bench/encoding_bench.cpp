// Cost of re-encoding a client's GBK reply.
#include <benchmark/benchmark.h>

#include "utils/encoding.hpp"

namespace {

void BM_GbkReply(benchmark::State& state) {
  // A reply of the size a client sends: Chinese message text in GBK ("配置失败" repeated).
  std::string reply = "{\"cmd\":\"set_config\",\"success\":false,\"message\":\"";
  while (reply.size() < 4000) reply += "\xC5\xE4\xD6\xC3\xCA\xA7\xB0\xDC";
  reply += "\"}";
  utils::ConvertBytesToUTF8(reply, "gbk", nullptr);  // builds the code table once
  for (auto _ : state) benchmark::DoNotOptimize(utils::ConvertBytesToUTF8(reply, "gbk", nullptr).bytes.data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_GbkReply);

void BM_AsciiReplyPassesThrough(benchmark::State& state) {
  const std::string reply = R"({"cmd":"set_config","success":true})";
  for (auto _ : state) benchmark::DoNotOptimize(utils::ConvertBytesToUTF8(reply, "gbk", nullptr).bytes.data());
}
BENCHMARK(BM_AsciiReplyPassesThrough);

}  // namespace
