// The parallel loop: BThreadedVoidPtrArray::DoForEach1Parallel over items of
// fixed work (0.1, 1 and 10 microseconds each) at 1, 2, 4, 8, 16 threads and
// one per processor, with the speed-up over one thread for the same work.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "BThread.h"
#include "BThreadedVoidPtrArray.h"
#include "BVoidPtrArray.h"
#include "BenchRatios.h"

namespace {

using benchsupport::Ratios;

// Steps of the work loop in one nanosecond, measured once.
double StepsPerNanosecond() {
  static const double steps = [] {
    uint64_t x = 1;
    const uint64_t n = 20000000;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t k = 0; k < n; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
    benchmark::DoNotOptimize(x);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(n) / ns;
  }();
  return steps;
}

// One item's work: a dependent chain of steps, the same for every item.
void Work(void* item, void* data) {
  uint64_t x = reinterpret_cast<uintptr_t>(item);
  const uint64_t steps = *static_cast<const uint64_t*>(data);
  for (uint64_t k = 0; k < steps; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
  benchmark::DoNotOptimize(x);
}

// Items for a work size: a million of the smallest; fewer of the larger, so
// that one thread takes about a fifth of a second for any size.
long ItemsFor(long workNs) { return workNs <= 100 ? 1000000 : 200000000 / workNs; }

void BM_DoForEach1Parallel(benchmark::State& state) {
  const long workNs = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  const long items = ItemsFor(workNs);
  uint64_t steps = static_cast<uint64_t>(static_cast<double>(workNs) * StepsPerNanosecond());
  if (steps < 1) steps = 1;

  // Room made once: appending to a full list grows it by a fixed step.
  BVoidPtrArray source;
  source.Resize(items);
  for (long i = 0; i < items; ++i) source.Append(reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)));
  if (source.GetCount() != items) {
    state.SkipWithError("cannot size the item list");
    return;
  }
  BThreadedVoidPtrArray view(&source);

  benchsupport::WallClock clock;
  clock.Start();
  for (auto _ : state) view.DoForEach1Parallel(Work, &steps, threads);
  const double perIteration = clock.Seconds() / static_cast<double>(state.iterations());

  const std::string key = "work" + std::to_string(workNs);
  if (threads == 1) Ratios::Record(key, perIteration);
  const double one = Ratios::Seconds(key);
  if (one > 0.0) {
    state.counters["speedup"] = one / perIteration;
    state.counters["per_thread"] = one / perIteration / threads;
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void Arguments(benchmark::internal::Benchmark* b) {
  const int cores = BThread::NumCPUs();
  for (long work : {100L, 1000L, 10000L}) {
    for (int t : {1, 2, 4, 8, 16})
      if (t < cores) b->Args({work, t});
    b->Args({work, cores});
  }
}

}  // namespace

BENCHMARK(BM_DoForEach1Parallel)
    ->Apply(Arguments)
    ->ArgNames({"work_ns", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->UseRealTime();
