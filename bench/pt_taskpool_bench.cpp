// Throughput of the path tracer's shared worker pool: 100,000 tasks of fixed
// work (about 10 microseconds each) pushed to one task pool and waited for,
// with one worker and with one worker per logical processor. The speed-up
// of the second over the first should reach at least 0.85 x the processors.

#include <benchmark/benchmark.h>
#include <time.h>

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

// The calling thread's processor time in seconds.
double thread_cpu_seconds()
{
	timespec ts;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Seconds per run with one thread, kept for the speed-up of the later runs.
double single_thread_seconds = 0.0;

void BM_TaskPool(benchmark::State& state)
{
	using clock = std::chrono::steady_clock;
	const int threads = state.range(0) == 0 ? zav::system_cpu_thread_count() : (int)state.range(0);
	const int iterations = calibrated_iterations();
	const int num_tasks = 100000;

	// The waiting thread works too, so one worker fewer keeps the count (and
	// one thread alone needs no workers).
	if (threads > 1) zav::TaskScheduler::init(threads - 1);
	double push_seconds = 0.0, push_cpu_seconds = 0.0, total_seconds = 0.0;
	for (auto _ : state) {
		auto t0 = clock::now();
		const double cpu0 = thread_cpu_seconds();
		zav::TaskPool pool;
		for (int i = 0; i < num_tasks; i++) pool.push([iterations](int) { sink += work(iterations); });
		auto t1 = clock::now();
		push_cpu_seconds += thread_cpu_seconds() - cpu0;
		pool.wait_work();
		push_seconds += std::chrono::duration<double>(t1 - t0).count();
		total_seconds += std::chrono::duration<double>(clock::now() - t0).count();
	}
	if (threads > 1) zav::TaskScheduler::exit();

	const double per_run = total_seconds / (double)state.iterations();
	if (threads == 1) single_thread_seconds = per_run;
	state.counters["threads"] = threads;
	// The pushing thread's time per task: the workers starve once it exceeds
	// the task's length divided by the workers.
	// On a loaded machine the pushing thread also waits for a processor:
	// push_cpu_ns is what it spent itself.
	state.counters["push_ns"] = push_seconds * 1e9 / ((double)state.iterations() * num_tasks);
	state.counters["push_cpu_ns"] = push_cpu_seconds * 1e9 / ((double)state.iterations() * num_tasks);
	if (single_thread_seconds > 0.0) {
		state.counters["speedup"] = single_thread_seconds / per_run;
		state.counters["per_thread"] = single_thread_seconds / per_run / threads;
	}
	state.SetItemsProcessed(state.iterations() * num_tasks);
}

BENCHMARK(BM_TaskPool)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
