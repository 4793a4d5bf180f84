// Balancing a kd tree over points that come in order along their widest
// axis (a polyline, a grid stored row by row) against the same points in a
// shuffled order: the two should take about as long, growing like n log n.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BKdTree.h"
#include "BenchRatios.h"

namespace {

using benchsupport::Ratios;
using benchsupport::WallClock;

std::vector<VERTEX> LinePoints(long n, bool shuffled) {
  std::vector<VERTEX> pts(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) pts[static_cast<size_t>(i)] = VERTEX{static_cast<float>(i), 0.001f * (i % 7), 0.0f};
  if (shuffled) std::shuffle(pts.begin(), pts.end(), std::mt19937(11));
  return pts;
}

double BalanceOnce(const std::vector<VERTEX>& pts) {
  BKdTree<int> tree;
  tree.items = static_cast<Item<int>*>(std::malloc((pts.size() + 1) * sizeof(Item<int>)));
  tree.maxCount = pts.size();
  for (size_t i = 0; i < pts.size(); ++i) tree.Store(pts[i], static_cast<int>(i));
  WallClock clock;
  clock.Start();
  tree.Balance();
  const double seconds = clock.Seconds();
  benchmark::DoNotOptimize(tree.items[1].payload);
  std::free(tree.items);
  return seconds;
}

void Balance(benchmark::State& state, bool shuffled) {
  const long n = state.range(0);
  const std::vector<VERTEX> pts = LinePoints(n, shuffled);
  double total = 0;
  long runs = 0;
  for (auto _ : state) {
    const double s = BalanceOnce(pts);
    state.SetIterationTime(s);
    total += s;
    ++runs;
  }
  const std::string key = std::to_string(n);
  if (shuffled) {
    Ratios::Record("shuffled/" + key, total / runs);
  } else {
    Ratios::Report(state, "x_shuffled", total / runs, "shuffled/" + key);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_BalanceShuffledLine(benchmark::State& state) { Balance(state, true); }
void BM_BalanceOrderedLine(benchmark::State& state) { Balance(state, false); }

BENCHMARK(BM_BalanceShuffledLine)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->UseManualTime();
BENCHMARK(BM_BalanceOrderedLine)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->UseManualTime();

}  // namespace
