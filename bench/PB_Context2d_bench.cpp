// Filling random closed paths through CPB_Context2d::RenderFill into a
// 1024 x 1024 32-bit bucket at oversampling 1, 2, 4 and 8. Reports spans
// (runs of drawn pixels on a row) and pixels drawn per second; both are
// counted once from the image of a single pass, outside the timing.
//
// Stroking one long open path of 100,000 points with round joins, whose
// pieces cross each other again and again in the middle of the bucket:
// thousands of edges are active on every sub-scanline. Reports points
// stroked per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "CPB_Context2d.h"

namespace {

const int kSize = 1024;
const int kPaths = 64;

struct Path {
  std::vector<CPB_Point2d> points;
};

std::vector<Path> MakePaths() {
  std::mt19937 rng(20261218);
  std::uniform_int_distribution<int> count(8, 64);
  std::uniform_real_distribution<float> centre(100.0f, 924.0f), radius(20.0f, 300.0f), unit(0.0f, 1.0f);
  std::vector<Path> paths(kPaths);
  for (Path& p : paths) {
    const int n = count(rng);
    const float cx = centre(rng), cy = centre(rng);
    for (int i = 0; i < n; ++i) {
      // Star-like outlines: random radii around the centre, some crossing.
      const float a = 6.2831853f * (static_cast<float>(i) + unit(rng)) / static_cast<float>(n);
      const float r = radius(rng);
      p.points.push_back(CPB_Point2d{cx + r * std::cos(a), cy + r * std::sin(a)});
    }
  }
  return paths;
}

struct Target {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(static_cast<size_t>(kSize) * kSize);
  CPB_PixelBucket bucket;
  Target() {
    std::memset(static_cast<void*>(&bucket), 0, sizeof(bucket));
    bucket.mBaseAddr = reinterpret_cast<unsigned char*>(pixels.data());
    bucket.mRowBytes = kSize * 4;
    bucket.mWidth = bucket.mHeight = kSize;
    bucket.mDepth = 32;
    bucket.mPixelBits = 32;
    bucket.mBytesPerPixel = 4;
    bucket.mTopDown = 1;
    bucket.mValid = 1;
    bucket.UpdateDerived();
  }
};

void Fill(CPB_Context2d& ctx, std::vector<Path>& paths) {
  uint32_t colour = 0x00336699u;
  for (Path& p : paths) {
    ctx.SetFillColor(colour);
    colour += 0x00051321u;
    ctx.RenderFill(static_cast<unsigned int>(p.points.size()), p.points.data(), nullptr);
  }
}

void BM_RenderFillRandomPaths(benchmark::State& state) {
  const unsigned level = static_cast<unsigned>(state.range(0));
  std::vector<Path> paths = MakePaths();
  Target target;
  CPB_Context2d ctx;
  ctx.AttachBucket(target.bucket);
  ctx.SetAntiAlias(level);
  ctx.SetFillRule(0);

  // Spans and pixels of one pass, each path drawn alone onto a clear image.
  double spans = 0, pixels = 0;
  for (Path& p : paths) {
    std::fill(target.pixels.begin(), target.pixels.end(), 0u);
    ctx.SetFillColor(0x00ffffffu);
    ctx.RenderFill(static_cast<unsigned int>(p.points.size()), p.points.data(), nullptr);
    for (int y = 0; y < kSize; ++y) {
      bool inRun = false;
      for (int x = 0; x < kSize; ++x) {
        const bool on = target.pixels[static_cast<size_t>(y) * kSize + x] != 0;
        if (on) pixels += 1;
        if (on && !inRun) spans += 1;
        inRun = on;
      }
    }
  }
  for (auto _ : state) {
    Fill(ctx, paths);
    benchmark::DoNotOptimize(target.pixels.data());
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["spans_per_s"] = benchmark::Counter(spans * iterations, benchmark::Counter::kIsRate);
  state.counters["pixels_per_s"] = benchmark::Counter(pixels * iterations, benchmark::Counter::kIsRate);
  state.counters["paths"] = kPaths;
}

void BM_RenderStrokeLongPath(benchmark::State& state) {
  const unsigned level = static_cast<unsigned>(state.range(0));
  const int kPoints = 100000;
  std::vector<CPB_Point2d> points(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    const float t = static_cast<float>(i);
    points[static_cast<size_t>(i)] = CPB_Point2d{512.0f + 140.0f * std::cos(t * 0.01f), 512.0f + 140.0f * std::sin(t * 0.0137f)};
  }
  Target target;
  CPB_Context2d ctx;
  ctx.AttachBucket(target.bucket);
  ctx.SetAntiAlias(level);
  ctx.SetStrokeColor(0x00ffffffu);
  ctx.SetStrokeRadius(4.0f);
  ctx.SetJoinType(0);
  ctx.SetCapType(0);
  for (auto _ : state) {
    ctx.RenderStroke(static_cast<unsigned int>(points.size()), points.data(), nullptr);
    benchmark::DoNotOptimize(target.pixels.data());
  }
  state.counters["points_per_s"] =
      benchmark::Counter(static_cast<double>(kPoints) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RenderStrokeLongPath)->Arg(0)->Arg(8)->ArgName("aa")->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RenderFillRandomPaths)->Arg(0)->Arg(2)->Arg(4)->Arg(8)->ArgName("aa")->Unit(benchmark::kMillisecond);

}  // namespace
