// BFileSearch::SplitPathStrForRightmostKeyword on content names of 1,000 to
// 1,000,000 components ("/b" repeated, about 2 bytes each): once with a
// "Runtime" folder at the front, once with none. A lookup of a name not found
// at once splits it several times, and scene files may name content by paths
// of any length, so the time per component must stay flat as names grow.

#include <benchmark/benchmark.h>

#include <string>

#include "BFileSearch.h"
#include "BString.h"

namespace {

std::string Middle(int components) {
  std::string middle;
  middle.reserve(static_cast<size_t>(components) * 2);
  for (int i = 0; i < components; ++i) middle += "/b";
  return middle;
}

void Split(benchmark::State& state, bool withKeyword) {
  const int components = static_cast<int>(state.range(0));
  const std::string path =
      withKeyword ? "/zz_content/Runtime" + Middle(components) + "/x.obj" : "zz_content" + Middle(components) + "/x.obj";
  const BString text(path.c_str());
  const BString keyword("runtime");
  for (auto _ : state) {
    BString before, after;
    benchmark::DoNotOptimize(
        BFileSearch::SplitPathStrForRightmostKeyword(text, keyword, false, &before, &after, '/'));
  }
  state.counters["per_component"] = benchmark::Counter(
      static_cast<double>(components),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SplitWithRuntimeFolder(benchmark::State& state) { Split(state, true); }
void BM_SplitWithoutRuntimeFolder(benchmark::State& state) { Split(state, false); }

BENCHMARK(BM_SplitWithRuntimeFolder)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitWithoutRuntimeFolder)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);

}  // namespace
