// Renders a fixed scene through the scanline render API: a tessellated
// sphere of about 4,000 polygons filling most of a 640 x 480 frame, diced to
// micropolygons at shading rate 1, lit by one point light, 3 x 3 samples,
// 32 x 32 buckets; once per render-thread count.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "BThread.h"
#include "ScanlineSphere.h"
#include "TR_Ri.h"

namespace {

void Quiet(char const*) {}

// Builds the scene and renders it; the seconds of the render alone.
double RenderSphere(int threads) {
  TR_World* world = nullptr;
  TR_HostFuncs host{};
  host.print = Quiet;
  TR_RiBegin(&world, &host);
  TR_RiInitAttributes(world);
  TR_RiFrameBegin(world, 1);
  TR_RiFormat(world, 640, 480, 1.0f);
  world->bucketSize[0] = world->bucketSize[1] = 32.0f;
  TR_RiPixelSamples(world, 3, 3);
  float fov = 60.0f;
  TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
  world->numThreads = threads;
  // Scanline hider only: no ray-traceable primitives are built.
  world->rayAccelerator = 0;
  TR_RiWorldBegin(world);
  float from[3] = {-4.0f, 4.0f, -2.0f}, intensity = 1.0f, colour[3] = {1, 1, 1};
  TR_RiLightSource(world, "pointlight", "from", from, "intensity", &intensity, "lightcolor", colour, nullptr);
  TR_RiShadingRate(world, 1.0f);
  // 64 segments around by 32 rings: 2,048 quadrilaterals split into two
  // triangles each, about 4,000 polygons.
  benchsupport::AddSphere(world);
  const auto start = std::chrono::steady_clock::now();
  TR_RiFrameEnd(world);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  TR_RiEnd(world);
  return seconds;
}

// Seconds per render with one thread, measured by the first run.
double sOneThread = 0;

void BM_ScanlineRender(benchmark::State& state) {
  const int threads = int(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    const double render = RenderSphere(threads);
    state.SetIterationTime(render);
    seconds += render;
  }
  const double each = seconds / double(state.iterations());
  if (threads == 1) sOneThread = each;
  state.counters["pixels/s"] = 640.0 * 480.0 / each;
  if (sOneThread > 0) {
    state.counters["speed-up"] = sOneThread / each;
    state.counters["speed-up/threads"] = sOneThread / each / threads;
  }
}

void ThreadCounts(benchmark::internal::Benchmark* b) {
  int cores = BThread::NumCPUs();
  if (cores > 32) cores = 32;
  for (int n = 1; n < cores; n *= 2) b->Arg(n);
  b->Arg(cores);
}

BENCHMARK(BM_ScanlineRender)->Apply(ThreadCounts)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
