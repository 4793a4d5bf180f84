#pragma once

#include <cstdint>

#include "BVertex.h"

// Lattice noise with turbulence: a table of 65,535 random values read through
// quadratic B-spline interpolation over an integer lattice, driven by a
// shuffled random generator of its own that draws from the C library
// generator (srand/rand). One thread at a time per object.
//
// The fields are open so that a caller can set the frequency, the octave
// offset and the absolute flag of the turbulence.
class BNoise {
 public:
  static const int kLatticeSize = 65535;
  static const int kShuffleSize = 98;  // entries 0 ... 96 are used

  explicit BNoise(int seed);

  // Seeds the shuffle generator; a seed of 0 keeps the C library generator's
  // current state.
  void RandSeed(int seed);
  // The next value of the shuffle generator.
  float Rand01();

  // Sampling step = 1 / depth; a depth below 1 gives 0.25 (a depth of 4).
  void SetSampleDepth(int depth);

  // The noise at p, in [0, 1].
  double Noise(const VERTEX* p) const;
  // The gradient of Noise at p.
  VERTEX Dnoise(const VERTEX* p) const;
  // The octave sum of the noise, clamped to [-1, 1]; 0 at a sampling step of 1.
  double Turbulence(const VERTEX* p) const;

  double mLattice[kLatticeSize];
  double mStep;       // reciprocal of the sample depth
  double mFrequency;  // scale applied to the point before the first octave
  double mOffset;     // added to each octave
  int32_t mAbsolute;  // non-zero: each octave takes its absolute value
  float mShuffle[kShuffleSize];
  float mLast;        // the shuffle generator's most recent output
};
