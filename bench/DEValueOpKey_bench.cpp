// A key value operation's curve read from a file: keys added in ascending x
// (the order a scene file lists them), then the curve made once. The time
// per key should not grow with the number of keys.
#include <benchmark/benchmark.h>

#include "DEValueOperation.h"

namespace {

void BM_AddKeysAscending(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    DEValueOpKey op;
    op.ClearKeys();
    for (int i = 0; i < n; ++i) op.AddKey(static_cast<float>(i), static_cast<float>(i % 7));
    benchmark::DoNotOptimize(op.NumKeys());
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AddKeysAscending)->RangeMultiplier(4)->Range(1 << 12, 1 << 20)->Complexity();

}  // namespace
