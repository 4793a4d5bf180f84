#include "BNoise.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

const int kShuffleUsed = 97;

// A fresh value of the C library generator, scaled to about [0, 1].
float FreshValue() { return static_cast<float>((std::rand() - 1) / static_cast<double>(RAND_MAX)); }

// Per axis: the lattice hashes of the three points that shape the cell and
// the quadratic B-spline weights (or their derivatives) at the fraction.
struct Axis {
  int hash[3];
  double w[3];
  double dw[3];
};

Axis MakeAxis(float coordinate, double prime) {
  Axis a;
  // A non-finite coordinate has no cell and no place in one: it reads the
  // first entry at the cell's start, with finite weights.
  const bool finite = std::isfinite(coordinate);
  const double c = finite ? std::floor(static_cast<double>(coordinate)) : 0.0;
  const double f = finite ? static_cast<double>(coordinate) - c : 0.0;
  for (int k = 0; k < 3; ++k) {
    const double g = (c + k) * 0.6180339;
    const double h = std::floor((g - std::floor(g)) * prime);
    a.hash[k] = finite && h >= 0.0 && h < prime ? static_cast<int>(h) : 0;
  }
  a.w[0] = 0.5 - f + f * f / 2.0;
  a.w[1] = f + 0.5 - f * f;
  a.w[2] = f * f / 2.0;
  a.dw[0] = f - 1.0;
  a.dw[1] = 1.0 - 2.0 * f;
  a.dw[2] = f;
  return a;
}

// Sum over the 27 lattice points with the given weights per axis.
double WeightedSum(const double* lattice, const Axis& x, const double* wx, const Axis& y,
                   const double* wy, const Axis& z, const double* wz) {
  double sum = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        sum += wx[i] * wy[j] * wz[k] * lattice[(x.hash[i] + y.hash[j] + z.hash[k]) & 0xFFFE];
  return sum;
}

}  // namespace

BNoise::BNoise(int seed)
    : mLattice(), mStep(0.25), mFrequency(10.0), mOffset(0.0), mAbsolute(0), mShuffle(), mLast(0.0f) {
  RandSeed(seed);
  for (int i = 0; i < kLatticeSize; ++i) mLattice[i] = Rand01();
}

void BNoise::RandSeed(int seed) {
  if (seed != 0) std::srand(static_cast<unsigned>(seed));
  for (int i = 0; i < kShuffleUsed; ++i) std::rand();
  for (int i = 0; i < kShuffleUsed; ++i) mShuffle[i] = FreshValue();
  if (seed >= 1 && seed <= kShuffleUsed - 1) {
    // Through a 64-bit integer: the product reaches 2^31 and may be slightly
    // negative, neither of which a 32-bit conversion could take.
    const long long reseed = static_cast<long long>(static_cast<double>(mShuffle[seed]) * 2147483648.0);
    std::srand(static_cast<unsigned>(reseed));
  }
  mLast = FreshValue();
}

float BNoise::Rand01() {
  int j = static_cast<int>(mLast * 96.0f);
  if (j < 0 || j > kShuffleUsed - 1) {
    std::fprintf(stderr, "betterRand: This cannot happen: j = %d\n", j);
    j = 0;
  }
  mLast = mShuffle[j];
  mShuffle[j] = FreshValue();
  return mLast;
}

void BNoise::SetSampleDepth(int depth) { mStep = depth < 1 ? 0.25 : 1.0 / depth; }

double BNoise::Noise(const VERTEX* p) const {
  const Axis x = MakeAxis(p->x, 173.0);
  const Axis y = MakeAxis(p->y, 263.0);
  const Axis z = MakeAxis(p->z, 337.0);
  return WeightedSum(mLattice, x, x.w, y, y.w, z, z.w);
}

VERTEX BNoise::Dnoise(const VERTEX* p) const {
  const Axis x = MakeAxis(p->x, 173.0);
  const Axis y = MakeAxis(p->y, 263.0);
  const Axis z = MakeAxis(p->z, 337.0);
  VERTEX d;
  d.x = static_cast<float>(WeightedSum(mLattice, x, x.dw, y, y.w, z, z.w));
  d.y = static_cast<float>(WeightedSum(mLattice, x, x.w, y, y.dw, z, z.w));
  d.z = static_cast<float>(WeightedSum(mLattice, x, x.w, y, y.w, z, z.dw));
  return d;
}

double BNoise::Turbulence(const VERTEX* p) const {
  if (mStep >= 1.0) return 0.0;
  double s = 1.0;
  double sum = 0.0;
  do {
    VERTEX q;
    q.x = static_cast<float>(p->x * mFrequency / s);
    q.y = static_cast<float>(p->y * mFrequency / s);
    q.z = static_cast<float>(p->z * mFrequency / s);
    double term = 2.0 * (Noise(&q) - 0.5) + mOffset;
    if (mAbsolute) term = std::fabs(term);
    sum += term * s;
    s /= 2.0;
  } while (s > mStep);
  if (sum < -1.0) return -1.0;
  if (sum > 1.0) return 1.0;
  return sum;
}
