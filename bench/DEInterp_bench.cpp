// Keyframe curve evaluation: a long spline curve read frame by frame (as
// playback does) and at random frames (as scrubbing and caching do).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "DEInterp.h"
#include "DEMovie.h"

namespace {

constexpr int kFrames = 10000;
constexpr int kKeyStep = 5;

struct SplineCurve {
  SplineCurve() : movie(nullptr), curve(false) {
    movie.IMovie(kFrames, 1072);
    for (int f = 0; f < kFrames; f += kKeyStep)
      curve.SetKeyFrame(f, static_cast<float>((f * 7919) % 113) * 0.1f, nullptr);
    for (int i = 0; i < curve.GetNumbKeys(); ++i) {
      curve.SetKeyFlag(i, kKeySpline);
      if (i % 50 == 49) curve.BreakKey(i);  // several spline runs
    }
    curve.FrameValue(1.5f);  // builds the segments once
  }
  DEMovie movie;
  DEInterp curve;
};

void BM_FrameValueSequential(benchmark::State& state) {
  SplineCurve c;
  float t = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.curve.FrameValue(t));
    t += 0.5f;
    if (t >= kFrames) t = 0.0f;
  }
}
BENCHMARK(BM_FrameValueSequential);

void BM_FrameValueRandom(benchmark::State& state) {
  SplineCurve c;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pick(0.0f, static_cast<float>(kFrames - 1));
  std::vector<float> frames(4096);
  for (float& f : frames) f = pick(rng);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.curve.FrameValue(frames[i]));
    i = (i + 1) & (frames.size() - 1);
  }
}
BENCHMARK(BM_FrameValueRandom);

}  // namespace
