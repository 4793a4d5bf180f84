// A tile-heavy batch render through the path tracer's render session: a
// 1280 x 720 frame in 32 x 32 tiles (920 tiles) at 4 samples, on one thread
// and on one worker per logical processor. The kernel entry is a stand-in
// doing fixed arithmetic per sample (about 1 microsecond a call). The
// speed-up of the all-core run over the one-thread run should reach at
// least 0.85 x the processors.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "BenchRatios.h"
#include "device/device_kernel.h"
#include "render/session.h"
#include "scene/scene.h"
#include "util/util_system.h"

namespace {

int iterations_per_call = 1000;

uint32_t work(uint32_t seed, int iterations)
{
	uint32_t x = seed | 1u;
	for (int i = 0; i < iterations; i++) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
	}
	return x;
}

// Calibrated once so that one call of the entry takes about 1 microsecond.
void calibrate()
{
	static bool done = false;
	if (done) return;
	using clock = std::chrono::steady_clock;
	std::atomic<uint32_t> sink(0);
	int n = 1000;
	for (;;) {
		auto t0 = clock::now();
		for (int r = 0; r < 100; r++) sink += work(r, n);
		double us = std::chrono::duration<double, std::micro>(clock::now() - t0).count() / 100.0;
		if (us > 50.0) {
			iterations_per_call = std::max(1, (int)(n / us));
			break;
		}
		n *= 2;
	}
	done = true;
}

void path_trace(zav::KernelGlobals*, float* buffer, unsigned int* rng_state, int sample, int x, int y, int offset,
                int stride)
{
	int index = offset + x + y * stride;
	uint32_t v = work(rng_state[index] + (uint32_t)sample, iterations_per_call);
	buffer[index] += (float)(v & 0xff) * (1.0f / 255.0f);
}

void convert_to_byte(zav::KernelGlobals*, zav::uchar4*, float*, float, int, int, int, int) {}
void convert_to_half_float(zav::KernelGlobals*, zav::uchar4*, float*, float, int, int, int, int) {}
void shader(zav::KernelGlobals*, zav::uint4*, zav::float4*, float*, int, int, int, int, int) {}

void install_stand_in()
{
	zav::KernelFunctions f;
	f.path_trace = path_trace;
	f.convert_to_byte = convert_to_byte;
	f.convert_to_half_float = convert_to_half_float;
	f.shader = shader;
	zav::kernel_functions_register(zav::KERNEL_BUILD_PORTABLE, f);
	zav::kernel_functions_register(zav::KERNEL_BUILD_NATIVE, f);
}

void BM_SessionBatchRender(benchmark::State& state)
{
	calibrate();
	install_stand_in();
	const int threads = state.range(0) == 0 ? zav::system_cpu_thread_count() : (int)state.range(0);

	benchsupport::WallClock clock;
	clock.Start();
	for (auto _ : state) {
		zav::SessionParams params;
		params.background = true;
		params.samples = 4;
		params.tile_size = zav::make_int2(32, 32);
		params.threads = threads;

		zav::Session session(params);
		session.scene = new zav::Scene(zav::SceneParams(), params.device);
		std::atomic<int> tiles(0);
		session.write_render_tile_cb = [&](zav::RenderTile&) { tiles++; };

		zav::BufferParams buffer_params;
		buffer_params.width = buffer_params.full_width = 1280;
		buffer_params.height = buffer_params.full_height = 720;
		session.reset(buffer_params, 4);
		session.start();
		session.wait();
		if (tiles.load() != 920) state.SkipWithError("not every tile was rendered");
	}
	const double seconds = clock.Seconds() / (double)state.iterations();

	state.counters["threads"] = threads;
	state.SetItemsProcessed(state.iterations() * 1280 * 720 * 4);
	if (state.range(0) == 1) {
		benchsupport::Ratios::Record("one thread", seconds);
	}
	else {
		const double one = benchsupport::Ratios::Seconds("one thread");
		if (one > 0.0) {
			state.counters["speedup"] = one / seconds;
			state.counters["speedup_per_thread"] = one / seconds / threads;
		}
	}
}

BENCHMARK(BM_SessionBatchRender)->Arg(1)->Arg(8)->Arg(16)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
