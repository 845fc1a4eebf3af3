// Time of masking the logged parameters of a call that carries secrets,
// against the size of the text: every member of the text is a secret, the
// worst case. The reported complexity must stay linear (O(N)).
#include <benchmark/benchmark.h>

#include <string>

#include "tovu_api_tables.h"
#include "tovu_log_masking.h"

namespace {

using namespace velmo::tovu;

// About `bytes` of parameters: an array of objects that each hold a token.
std::string tokenHeavyText(size_t bytes) {
  static const std::string kMember = R"({"token":"007eJxTYBBZ4Lxqz+Ov/1b/Pr+6qPnK3Zy"},)";
  std::string text = "{\"list\":[";
  while (text.size() < bytes) text += kMember;
  text += "{}]}";
  return text;
}

void BM_MaskTokens(benchmark::State& state) {
  const std::string text = tokenHeavyText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string logged = text;
    maskToken(logged);
    benchmark::DoNotOptimize(logged.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MaskTokens)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity(benchmark::oN);

// The path the API engine takes for a call with two maskers.
void BM_MaskForLogTwoMaskers(benchmark::State& state) {
  const std::string text = tokenHeavyText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string logged = text;
    maskForLog("MusicContentCenter_initialize_df70304", logged);
    benchmark::DoNotOptimize(logged.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MaskForLogTwoMaskers)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
