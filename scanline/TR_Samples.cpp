/*
 * Turns one integer generator into repeatable sample patterns: permutations and jitter use up its
 * draws in a fixed order, so adding or moving a draw changes the patterns after it.
 * SamplerFactory::init draws M points for each set and keeps the slice of its pass; it has to run
 * after the 1D and 2D requests and before Sampler::init. Samplers read those shared sets through a
 * counted handle and use their own generator just to choose sets.
 */
#include "TR_Samples.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace trsamples {

namespace {
// Schrage's split, 2147483647 = 127773 * 16807 + 2836, keeps both products within 32 bits. 0 maps
// to 0, so a seed must not be 0.
int32_t step(int32_t s) {
  s = 16807 * (s % 127773) - 2836 * (s / 127773);
  return s < 0 ? s + 2147483647 : s;
}
}  // namespace

void Random::setSeed(int32_t s) {
  seed = s;
  // The first eight steps (j = 39 to 32) are discarded; the other 32 fill the table from its end.
  for (int j = 39; j >= 0; --j) {
    seed = step(seed);
    if (j < 32) table[j] = seed;
  }
  state = table[0];
}

int32_t Random::getInt() {
  seed = step(seed);
  // The previous output, below 2^31, divided by 2^26 picks a slot from 0 to 31, which is handed
  // out and refilled from the plain sequence.
  const int k = state / 67108864;
  state = table[k];
  table[k] = seed;
  return state;
}

float Random::getFloat() { return std::min(float(double(getInt()) * 4.656612873077393e-10), 0.9999998807907104f); }

void Random::permute(int* values, int n) {
  for (int i = 0; i < n; ++i) std::swap(values[i], values[getInt() % n]);
}

namespace {
// A value of the last stratum can round up to 1 in float32 (i / b plus the
// largest jitter of the last column); it is held to the largest float below
// 1, so that a sample never lands on the next pixel's edge.
float belowOne(float v) { return std::min(v, 0.99999994f); }
}  // namespace

void multiJittered(Vec2<float>* points, int N, Random& random) {
  // The root is rounded up: N = 64 gives 8, N = 128 gives 12. Each cell gets a coarse stratum of
  // width 1 / b per axis and, through the shuffled numbers, a finer one of width 1 / (b * b).
  int b = int(std::sqrt(double(N)));
  if (b * b < N) ++b;
  std::vector<Vec2<float>> grid(size_t(b) * size_t(b), Vec2<float>{0, 0});
  std::vector<int> numbers(static_cast<size_t>(b));
  for (int i = 0; i < b; ++i) numbers[size_t(i)] = i;
  const float bb = float(b) * float(b);
  for (int i = 0; i < b; ++i) {
    random.permute(numbers.data(), b);
    for (int j = 0; j < b; ++j)
      grid[size_t(i * b + j)].x = belowOne(float(i) / float(b) + (float(numbers[size_t(j)]) + random.getFloat()) / bb);
  }
  for (int i = 0; i < b; ++i) {
    random.permute(numbers.data(), b);
    for (int j = 0; j < b; ++j)
      grid[size_t(j * b + i)].y = belowOne(float(i) / float(b) + (float(numbers[size_t(j)]) + random.getFloat()) / bb);
  }
  std::vector<int> list(static_cast<size_t>(N));
  for (int k = 0; k < N; ++k) list[size_t(k)] = k;
  // Shuffling spreads neighbouring cells over the list, since init hands a pass a run of
  // consecutive points.
  random.permute(list.data(), N);
  for (int k = 0; k < N; ++k) {
    const int e = list[size_t(k)];
    points[k] = grid[size_t((e / b) * b + e % b)];
  }
}

namespace {
// Stratified values: one per stratum of width 1 / M, in shuffled order.
void stratified(std::vector<float>& out, int M, Random& random) {
  std::vector<int> list(static_cast<size_t>(M));
  for (int j = 0; j < M; ++j) list[size_t(j)] = j;
  random.permute(list.data(), M);
  out.assign(size_t(M), 0.0f);
  for (int j = 0; j < M; ++j) out[size_t(list[size_t(j)])] = belowOne((float(j) + random.getFloat()) / float(M));
}
}  // namespace

SamplerFactory::SamplerFactory(int perPixel, int sets) : samplesPerPixel(perPixel), sampleSets(sets) {}

SamplerFactory::~SamplerFactory() { reset(); }

// Drops the 1D and 2D requests too; they must be made again before the next init.
void SamplerFactory::reset() {
  for (float* v : fValues1D) delete[] v;
  for (Vec2<float>* v : fValues2D) delete[] v;
  fValues1D.clear();
  fValues2D.clear();
  samples.clear();
  num1D = num2D = 0;
}

bool SamplerFactory::init(int pass) {
  const int S = samplesPerPixel;
  if (!validSampleCount(S)) {
    fError = "Number of samples per pixel have to be a power of two.";
    return false;
  }
  for (float* v : fValues1D) delete[] v;
  for (Vec2<float>* v : fValues2D) delete[] v;
  fValues1D.clear();
  fValues2D.clear();
  const int M = std::max(64, S);
  const int64_t slice = int64_t(pass) * S;
  // With S = 16, M is 64: passes 0 to 3 take offsets 0, 16, 32 and 48 of patterns drawn from one
  // seed, and pass 4 returns to offset 0 with seed 5897. S divides M, so off + j stays below M.
  const int off = int(slice % M);
  Random random;
  const int64_t quotient = slice / M;
  random.setSeed(quotient == 0 ? 1 : int32_t(std::llabs(quotient * 5897)));
  samples.assign(size_t(std::max(0, sampleSets)), std::vector<PrecomputedSample>(size_t(S)));
  const size_t m = static_cast<size_t>(M);
  std::vector<Vec2<float>> offsets(m), lens(m), two(m);
  std::vector<float> times, one;
  for (auto& set : samples) {
    multiJittered(offsets.data(), M, random);
    stratified(times, M, random);
    multiJittered(lens.data(), M, random);
    for (int j = 0; j < S; ++j) {
      PrecomputedSample& s = set[size_t(j)];
      s.pixelOffset = offsets[size_t(off + j)];
      s.time = times[size_t(off + j)];
      s.lens = lens[size_t(off + j)];
      s.samples1D = num1D > 0 ? new float[size_t(num1D)]() : nullptr;
      s.samples2D = num2D > 0 ? new Vec2<float>[size_t(num2D)]() : nullptr;
      if (s.samples1D) fValues1D.push_back(s.samples1D);
      if (s.samples2D) fValues2D.push_back(s.samples2D);
    }
    for (int d = 0; d < num1D; ++d) {
      stratified(one, M, random);
      for (int j = 0; j < S; ++j) set[size_t(j)].samples1D[d] = one[size_t(off + j)];
    }
    for (int d = 0; d < num2D; ++d) {
      multiJittered(two.data(), M, random);
      for (int j = 0; j < S; ++j) set[size_t(j)].samples2D[d] = two[size_t(off + j)];
    }
  }
  return true;
}

Sampler* SamplerFactory::create() { return new Sampler(this); }

void Sampler::init(Vec2<int> res, Vec2<int> first, Vec2<int> last, int p) {
  resolution = res;
  begin = first;
  end = last;
  pass = p;
  // Seeding from the rectangle's origin makes its choice of sets independent of the order in which
  // rectangles are rendered.
  const int32_t s = int32_t(uint32_t(first.x) * 91711u + uint32_t(first.y) * 81551u);
  // The magnitude in 32-bit arithmetic, where the smallest int stays itself
  // (its negation as an int is undefined; origin 22836, 652 gives it).
  const int32_t magnitude = s < 0 ? int32_t(0u - uint32_t(s)) : s;
  random.setSeed(s == 0 ? 1 : magnitude);
  pixel = begin;
  sampleIndex = 0;
  setIndex = factory->sampleSets > 0 ? random.getInt() % factory->sampleSets : 0;
  finished = factory->samples.empty();
}

void Sampler::proceed(PrecomputedSample& sample) {
  if (finished) return;
  // The copy shares the factory's samples1D and samples2D arrays, which last until its next init
  // or reset.
  sample = factory->samples[size_t(setIndex)][size_t(sampleIndex)];
  sample.pixel = pixel;
  sample.raster = Vec2<float>{float(pixel.x) + sample.pixelOffset.x, float(pixel.y) + sample.pixelOffset.y};
  sample.resolution = resolution;
  if (++sampleIndex < factory->samplesPerPixel) return;
  sampleIndex = 0;
  setIndex = random.getInt() % factory->sampleSets;
  // The end corner is inclusive.
  if (++pixel.x > end.x) {
    pixel.x = begin.x;
    if (++pixel.y > end.y) finished = true;
  }
}

}  // namespace trsamples
