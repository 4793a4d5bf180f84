// Throughput of the path tracer's shared worker pool: 100,000 tasks of fixed
// work (about 10 microseconds each) pushed to one task pool and waited for,
// with one worker and with one worker per logical processor. The speed-up
// of the second over the first should reach at least 0.85 x the processors.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "util/util_system.h"
#include "util/util_task.h"

namespace {

std::atomic<uint64_t> sink(0);

// Fixed arithmetic work, calibrated once to take about 10 microseconds.
uint64_t work(int iterations)
{
	uint64_t x = 0x9E3779B97F4A7C15ull;
	for (int i = 0; i < iterations; i++) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
	}
	return x;
}

int calibrated_iterations()
{
	static int iterations = [] {
		using clock = std::chrono::steady_clock;
		int n = 1000;
		for (;;) {
			auto t0 = clock::now();
			for (int r = 0; r < 10; r++) sink += work(n);
			double us = std::chrono::duration<double, std::micro>(clock::now() - t0).count() / 10.0;
			if (us > 2000.0) return (int)(n * 10.0 / us);
			n *= 2;
		}
	}();
	return iterations;
}

void BM_TaskPool(benchmark::State& state)
{
	const int threads = state.range(0) == 0 ? zav::system_cpu_thread_count() : (int)state.range(0);
	const int iterations = calibrated_iterations();
	const int num_tasks = 100000;

	// The waiting thread works too, so one worker fewer keeps the count (and
	// one thread alone needs no workers).
	if (threads > 1) zav::TaskScheduler::init(threads - 1);
	for (auto _ : state) {
		zav::TaskPool pool;
		for (int i = 0; i < num_tasks; i++) pool.push([iterations](int) { sink += work(iterations); });
		pool.wait_work();
	}
	if (threads > 1) zav::TaskScheduler::exit();

	state.counters["threads"] = threads;
	state.SetItemsProcessed(state.iterations() * num_tasks);
}

BENCHMARK(BM_TaskPool)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
