// The noise library: lattice zeros, octave counting of the fractal sums,
// the ranges of turbulence, and the wrapping of the jitter tables.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "TR_Noise.h"
#include "TR_Platform.h"
#include "TR_Shading.h"

namespace {

TR_point3f Scaled(TR_point3f p, float s) { return TR_point3f{p.x * s, p.y * s, p.z * s}; }

TEST(Noise, ZeroOnTheLatticeAndBoundedBetween) {
  TR_init_noise();
  for (int x = -3; x <= 3; ++x)
    for (int y = -2; y <= 2; ++y) {
      const TR_point3f p{float(x), float(y), float(x - y)};
      EXPECT_EQ(TR_noise_noise3(p), 0.0f) << x << "," << y;
      EXPECT_EQ(TR_noise_noise3_improved(p), 0.0f) << x << "," << y;
      EXPECT_EQ(TR_noise_noise2(TR_point2f{float(x), float(y)}), 0.0f);
      EXPECT_EQ(TR_noise_noise1(float(x)), 0.0f);
    }
  bool nonZero = false;
  for (int i = 0; i < 200; ++i) {
    const TR_point3f p{i * 0.37f - 20.0f, i * 0.11f, 3.3f - i * 0.05f};
    const float a = TR_noise_noise3(p), b = TR_noise_noise3_improved(p);
    EXPECT_LE(std::fabs(a), 1.5f);
    EXPECT_LE(std::fabs(b), 1.5f);
    nonZero = nonZero || (a != 0 && b != 0);
    // The same point always gives the same value.
    EXPECT_EQ(a, TR_noise_noise3(p));
  }
  EXPECT_TRUE(nonZero);
}

TEST(Noise, ImprovedLowerDimensionsTakeFixedCoordinates) {
  const TR_point2f a{1.3f, 7.0f}, b{1.3f, -2.5f};
  EXPECT_EQ(TR_noise_noise1_improved(a), TR_noise_noise1_improved(b));
  EXPECT_EQ(TR_noise_noise1_improved(a), TR_noise_noise3_improved(TR_point3f{1.3f, 0.5f, 0.5f}));
  EXPECT_EQ(TR_noise_noise2_improved(a), TR_noise_noise3_improved(TR_point3f{1.3f, 7.0f, 0.5f}));
}

TEST(Noise, FractionalBrownianMotionCountsOctaves) {
  const TR_point3f P{0.31f, 1.7f, -0.45f};
  const float H = 0.5f, lac = 2.0f;
  const float n0 = TR_noise_noise3(P), n1 = TR_noise_noise3(Scaled(P, 2)), n2 = TR_noise_noise3(Scaled(P, 4));
  // Below one octave the count is raised to 1 and has no remainder.
  EXPECT_FLOAT_EQ(TR_noise_fBm(P, H, lac, 0.5f), n0);
  EXPECT_FLOAT_EQ(TR_noise_fBm(P, H, lac, 2.0f), n0 + n1 * std::pow(2.0f, -H));
  // 2.5 octaves: two whole ones and half of the third.
  EXPECT_NEAR(TR_noise_fBm(P, H, lac, 2.5f), n0 + n1 * std::pow(2.0f, -H) + 0.5f * n2 * std::pow(4.0f, -H), 1e-6);
  // The improved twin sums improved noise.
  EXPECT_FLOAT_EQ(TR_noise_fBm_improved(P, H, lac, 1.0f), TR_noise_noise3_improved(P));
  // Multifractal: a product of octaves.
  EXPECT_FLOAT_EQ(TR_noise_multiFractal(P, 0, lac, 2.0f, 0.7f), 0.7f * n0 * 0.7f * n1);
  // The count is at most 27 and an infinite lacunarity stops the sum.
  EXPECT_EQ(TR_noise_fBm(P, H, lac, 27.0f), TR_noise_fBm(P, H, lac, 90.0f));
  EXPECT_TRUE(std::isfinite(TR_noise_fBm(P, -1.0f, 1e30f, 10.0f)));
}

// Counts and weights that are no number, or whose octaves overflow, give
// the finite sum of the octaves that could be taken, never NaN.
TEST(Noise, FractalSumsStayFiniteForCountsAndWeightsOfNoNumber) {
  const TR_point3f P{0.31f, 1.7f, -0.45f};
  const struct {
    const char* name;
    float got, want;
  } cases[] = {
      {"fBm, NaN count", TR_noise_fBm(P, 0.5f, 2.0f, NAN), TR_noise_fBm(P, 0.5f, 2.0f, 1.0f)},
      {"improved fBm, NaN count", TR_noise_fBm_improved(P, 0.5f, 2.0f, NAN), TR_noise_fBm_improved(P, 0.5f, 2.0f, 1.0f)},
      {"multifractal, NaN count", TR_noise_multiFractal(P, 0, 2.0f, NAN, 0.7f),
       TR_noise_multiFractal(P, 0, 2.0f, 1.0f, 0.7f)},
      {"improved multifractal, NaN count", TR_noise_multiFractal_improved(P, 0, 3.0f, NAN, 1.3f),
       TR_noise_multiFractal_improved(P, 0, 3.0f, 1.0f, 1.3f)},
      // The weight of the half octave overflows: the two whole ones remain.
      {"fBm, overflowing last half octave", TR_noise_fBm(P, -1.0f, 1e20f, 2.5f), TR_noise_fBm(P, -1.0f, 1e20f, 2.0f)},
      {"improved fBm, overflowing last half octave", TR_noise_fBm_improved(P, -1.0f, 1e20f, 2.5f),
       TR_noise_fBm_improved(P, -1.0f, 1e20f, 2.0f)},
      // H of no number: only the first octave (frequency 1) has a weight.
      {"fBm, NaN H", TR_noise_fBm(P, NAN, 2.0f, 2.5f), TR_noise_fBm(P, 0.5f, 2.0f, 1.0f)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(std::isfinite(c.got));
    EXPECT_EQ(c.got, c.want);
    EXPECT_NE(c.want, 0.0f);
  }
}

TEST(Noise, TurbulenceAndFractalSumRanges) {
  const TR_point3f P{0.73f, -1.2f, 2.05f};
  EXPECT_EQ(TR_noise_turbulence(P, 0.5f), 0.05f);
  EXPECT_EQ(TR_noise_turbulence_improved(P, 0.9f), 0.05f);
  EXPECT_EQ(TR_noise_fractalsum(P, 0.5f), 0.0f);
  EXPECT_EQ(TR_noise_filteredfractalsum(P, 0.1f, 0.5f), 0.0f);
  // frequency 4: octaves at 4, 2 and 1.
  const float sum = std::fabs(TR_noise_noise3(Scaled(P, 4))) / 4 + std::fabs(TR_noise_noise3(Scaled(P, 2))) / 2 +
                    std::fabs(TR_noise_noise3(P));
  const float t = TR_noise_turbulence(P, 4.0f);
  EXPECT_NEAR(t, std::fmin(0.95f, std::fmax(0.05f, sum * 0.9f + 0.05f)), 1e-6);
  EXPECT_FLOAT_EQ(TR_noise_fractalsum(P, 2.0f), TR_noise_noise3(Scaled(P, 2)) / 2 + TR_noise_noise3(P));
  for (int i = 0; i < 50; ++i) {
    const TR_point3f q{i * 0.21f, i * -0.13f, 1.0f + i * 0.07f};
    const float a = TR_noise_turbulence_improved(q, 8.0f);
    EXPECT_GE(a, 0.05f);
    EXPECT_LE(a, 0.95f);
    const float f = TR_noise_filteredturbulence(q, 0.05f, 4.0f, 2.0f, 0.5f);
    EXPECT_GE(f, 0.5f);
    EXPECT_LE(f, 0.95f);
  }
  EXPECT_EQ(TR_noise_filteredturbulence_improved(P, 0.05f, 0.0f, 2.0f, 0.5f), 0.5f);
  // Widths and gains of no number, or an amplitude that overflows, keep
  // the octaves summed so far: in range, and the same as fewer octaves.
  const struct {
    const char* name;
    float got, want;
  } filtered[] = {
      {"NaN width", TR_noise_filteredturbulence(P, NAN, 4.0f, 2.0f, 0.5f), 0.5f},
      {"NaN gain", TR_noise_filteredturbulence(P, 0.05f, 4.0f, 2.0f, NAN),
       TR_noise_filteredturbulence(P, 0.05f, 1.0f, 2.0f, 0.5f)},
      {"infinite gain", TR_noise_filteredturbulence_improved(P, 0.05f, 3.0f, 2.0f, INFINITY),
       TR_noise_filteredturbulence_improved(P, 0.05f, 1.0f, 2.0f, 0.5f)},
      {"overflowing gain", TR_noise_filteredturbulence(P, 0.05f, 5.0f, 2.0f, 1e30f),
       TR_noise_filteredturbulence(P, 0.05f, 2.0f, 2.0f, 1e30f)},
  };
  for (auto const& c : filtered) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
    EXPECT_GE(c.got, 0.5f);
    EXPECT_LE(c.got, 0.95f);
  }
  // A filtered fractal sum under a width of no number takes no octave.
  EXPECT_EQ(TR_noise_filteredfractalsum(P, NAN, 4.0f), 0.0f);
  EXPECT_EQ(TR_noise_filteredfractalsum_improved(P, NAN, 4.0f), 0.0f);
  EXPECT_NE(TR_noise_filteredfractalsum(P, 0.01f, 4.0f), 0.0f);
  EXPECT_EQ(TR_noise_filteredfBm(P, 0.05f, 0.0f, 2.0f, 0.5f), 0.0f);
  // A wide filter fades every octave out.
  EXPECT_EQ(TR_noise_filteredfBm(P, 1.0f, 3.0f, 2.0f, 0.5f), 0.0f);
  EXPECT_FLOAT_EQ(TR_noise_filteredfBm(P, 0.0f, 1.0f, 2.0f, 0.5f), TR_noise_noise3(P));
}

// Both noises repeat every 256 units along each axis, and a coordinate too
// large for an int is a whole multiple of 256: far out (or at an infinity
// or NaN) the noise is what it is at 0 on that axis, never unbounded.
TEST(Noise, FarOutTheNoiseIsThatOfTheSameSpotInTheFirstPeriod) {
  const float far[] = {3e9f, -1e10f, 6.5e20f, -3e38f, INFINITY, -INFINITY, NAN};
  const struct {
    const char* name;
    float (*noise)(TR_point3f);
  } kinds[] = {{"classic", TR_noise_noise3}, {"improved", TR_noise_noise3_improved}};
  for (auto const& kind : kinds)
    for (const float v : far) {
      SCOPED_TRACE(testing::Message() << kind.name << " noise at " << v);
      EXPECT_EQ(kind.noise(TR_point3f{v, 0.3f, 0.7f}), kind.noise(TR_point3f{0, 0.3f, 0.7f}));
      EXPECT_EQ(kind.noise(TR_point3f{0.45f, v, -0.2f}), kind.noise(TR_point3f{0.45f, 0, -0.2f}));
      EXPECT_EQ(kind.noise(TR_point3f{1.6f, 2.25f, v}), kind.noise(TR_point3f{1.6f, 2.25f, 0}));
    }
}

// Classic noise is offset by 4096 before its cell is taken; far below
// -4096 it must still be the same continuous, bounded pattern, repeating
// every 256 units like everywhere else.
TEST(Noise, ClassicNoiseBelowItsOffsetIsContinuousAndBounded) {
  const struct {
    const char* name;
    float (*noise)(float);
  } kinds[] = {
      {"1D", [](float x) { return TR_noise_noise1(x); }},
      {"2D", [](float x) { return TR_noise_noise2(TR_point2f{x, 0.3f}); }},
      {"3D", [](float x) { return TR_noise_noise3(TR_point3f{0.45f, x, 0.7f}); }},
  };
  for (auto const& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (int k = -4400; k <= -4097; ++k) {
      SCOPED_TRACE(k);
      const float x = float(k);
      // Across a lattice line the pattern does not jump.
      EXPECT_NEAR(kind.noise(x - 0.002f), kind.noise(x + 0.002f), 0.02f);
      // Inside a cell it stays in range and matches the cell 256 units up.
      for (const float f : {0.25f, 0.5f, 0.875f}) {
        const float n = kind.noise(x + f);
        EXPECT_LE(std::fabs(n), 1.5f);
        EXPECT_NEAR(n, kind.noise(x + 256.0f * 2 + f), 1e-3f);
      }
    }
  }
}

// An octave count that overflowed to infinity sums the octaves of the
// largest finite frequency (and ends); a NaN count sums none.
TEST(Noise, AnInfiniteFrequencySumsTheOctavesOfTheLargestFiniteOne) {
  const TR_point3f P{0.73f, -1.2f, 2.05f};
  const struct {
    const char* name;
    float (*sum)(TR_point3f, float);
    float none;
  } sums[] = {
      {"turbulence", TR_noise_turbulence, 0.05f},
      {"improved turbulence", TR_noise_turbulence_improved, 0.05f},
      {"fractal sum", TR_noise_fractalsum, 0.0f},
      {"improved fractal sum", TR_noise_fractalsum_improved, 0.0f},
      {"filtered fractal sum", [](TR_point3f p, float f) { return TR_noise_filteredfractalsum(p, 0.01f, f); }, 0.0f},
  };
  for (auto const& s : sums) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.sum(P, INFINITY), s.sum(P, FLT_MAX));
    EXPECT_EQ(s.sum(P, NAN), s.none);
  }
}

TEST(Noise, JitterTablesWrapAndIgnoreSigns) {
  EXPECT_EQ(TR_noise_jitter1D(-3, 5), TR_noise_jitter1D(3, 5));
  EXPECT_EQ(TR_noise_jitter1D(3, 5), TR_noise_jitter1D(3 + 256, -(5 + 512)));
  EXPECT_NE(TR_noise_jitter1D(3, 5), TR_noise_jitter1D(5, 3));
  float a[2], b[2];
  TR_noise_jitter2D(0, 7, -9, a);
  TR_noise_jitter2D(1, 7 + 256, 9, b);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  TR_noise_jitter3D(1, -2, 3, a);
  TR_noise_jitter3D(65, 2, 3 + 128, b);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  for (int i = 0; i < 256; i += 17) {
    const float v = TR_noise_jitter1D(i, 255 - i);
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
  // The extreme ints wrap like any other: the most negative one has the
  // magnitude 2^31, whose low bits are all 0, and the largest positive
  // one ends in all ones.
  EXPECT_EQ(TR_noise_jitter1D(INT_MIN, 5), TR_noise_jitter1D(0, 5));
  EXPECT_EQ(TR_noise_jitter1D(5, INT_MIN), TR_noise_jitter1D(5, 0));
  EXPECT_EQ(TR_noise_jitter1D(INT_MAX, -INT_MAX), TR_noise_jitter1D(255, 255));
  TR_noise_jitter2D(0, INT_MIN, INT_MIN, a);
  TR_noise_jitter2D(0, 0, 256, b);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  TR_noise_jitter3D(INT_MIN, INT_MAX, INT_MIN, a);
  TR_noise_jitter3D(64, 63, 0, b);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  // Every table starts with the first draws after seeding with 1.
  TR_platform_srandom(1);
  const float first = TR_platform_random(), second = TR_platform_random();
  EXPECT_EQ(TR_noise_jitter1D(0, 0), first);
  EXPECT_EQ(TR_noise_jitter1D(1, 0), second);
  TR_noise_jitter3D(0, 0, 0, a);
  EXPECT_EQ(a[0], first);
  EXPECT_EQ(a[1], second);
}

}  // namespace
