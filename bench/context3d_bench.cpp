// Triangles per second of the software 3D context: random triangles of a
// few hundred pixels each, flat and Gouraud, into a 640 x 480 32-bit bucket
// with the z buffer on.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"

namespace {

// Builds one set of triangles before timing starts, then redraws that same set on each pass; mode
// is the only difference between the two benchmarks.
void DrawTriangles(benchmark::State& state, int mode) {
  CPB_Offscreen img(640, 480, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.AttachBucket(img.mBucket);
  ctx.AllocInternalZBuffer();
  ctx.SetRenderMode(mode);
  // Corners are random, so triangles wind either way round; culling by facing would drop some of
  // them.
  ctx.SetBackFaceCulling(0);
  const int kTriangles = 10000;
  std::mt19937 rng(7);
  // Centres keep 20 pixels from the edges and corners stray at most 15, so x stays within 5 to 635
  // and y within 5 to 475, inside the bucket.
  std::uniform_real_distribution<float> cx(20, 620), cy(20, 460), d(-15, 15), z(0.2f, 1.0f), c(0, 1);
  std::vector<CPB_Point3d> v(3 * kTriangles), colors(3 * kTriangles);
  std::vector<unsigned> idx(3 * kTriangles);
  for (int t = 0; t < kTriangles; ++t) {
    const float x = cx(rng), y = cy(rng), depth = z(rng);
    for (int k = 0; k < 3; ++k) {
      v[3 * t + k] = CPB_Point3d{x + d(rng), y + d(rng), depth};
      colors[3 * t + k] = CPB_Point3d{c(rng), c(rng), c(rng)};
      // No corners are shared: triangle 2 uses indices 6, 7 and 8.
      idx[3 * t + k] = static_cast<unsigned>(3 * t + k);
    }
  }
  ctx.SetVerticesArray(v.data(), 3, static_cast<unsigned>(v.size()));
  ctx.SetColorsArray(colors.data(), 3, static_cast<unsigned>(colors.size()));
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0);
  CPB_Point3d grey{0.5f, 0.5f, 0.5f};
  for (auto _ : state) {
    // Depths left from the last pass would otherwise meet the same triangles again; the clear is
    // part of the measured time.
    ctx.ClearColorAndZ(nullptr);
    ctx.RenderTriangles(idx.data(), static_cast<unsigned>(idx.size()), &grey);
    benchmark::ClobberMemory();
  }
  // kIsRate divides by elapsed seconds: 100 passes in 2 s give 500,000.
  state.counters["triangles_per_s"] =
      benchmark::Counter(static_cast<double>(kTriangles) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Flat(benchmark::State& state) { DrawTriangles(state, 3); }
void BM_Gouraud(benchmark::State& state) { DrawTriangles(state, 0); }

BENCHMARK(BM_Flat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gouraud)->Unit(benchmark::kMillisecond);

}  // namespace
