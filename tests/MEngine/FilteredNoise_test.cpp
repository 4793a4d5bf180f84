#include "FilteredNoise.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

TEST(FilteredNoiseKernel, WorkedValuesAndRanges) {
  const struct {
    float t, a, want;
  } cases[] = {
      {0.5f, -0.75f, 0.59375f}, {0.0f, -0.75f, 1.0f}, {1.0f, -0.75f, 0.0f}, {2.0f, -0.75f, 0.0f},
      {1.5f, -0.75f, -0.09375f}, {2.5f, -0.75f, 0.0f}, {-0.5f, -0.75f, 0.0f}, {0.5f, -1.0f, 0.625f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.want, cubic(c.t, c.a)) << c.t << " " << c.a;

  // The weights of both filters sum to 1, so a constant passes unchanged.
  float four[4] = {0.3f, 0.3f, 0.3f, 0.3f};
  for (float f : {0.0f, 0.25f, 0.5f, 0.9f}) {
    EXPECT_NEAR(0.3f, cubicFilter4fv(f, four), 1e-6f) << f;
    EXPECT_NEAR(0.3f, cubicFilterFast4fv(f, four), 1e-6f) << f;
  }
  // At f = 0 the a = -0.75 filter gives the second sample exactly.
  EXPECT_EQ(7.0f, cubicFilter4f(0.0f, 1.0f, 7.0f, 3.0f, 5.0f));
  EXPECT_EQ(2.0f, tmpclamp(5.0f, -1.0f, 2.0f));
  EXPECT_EQ(-1.0f, tmpclamp(-5.0f, -1.0f, 2.0f));
  EXPECT_FLOAT_EQ(5.0f, distance(0, 0, 0, 3, 0, 4));
}

TEST(FilteredNoiseKernel, FloorKeepsToTheIntRange) {
  const struct {
    float v;
    int want;
  } cases[] = {{2.5f, 2}, {-2.5f, -3}, {-3.0f, -3}, {0.0f, 0}, {3e9f, INT_MIN}, {-3e9f, INT_MIN},
               {NAN, INT_MIN}, {INFINITY, INT_MIN}};
  for (const auto& c : cases) EXPECT_EQ(c.want, noiseFloor(c.v)) << c.v;
}

TEST(FilteredNoise, LatticeOfOneGivesItsValueEverywhere) {
  std::srand(7);
  FilteredNoise n(1, 1, 1);
  ASSERT_TRUE(n.Valid());
  const float v = n.noise3D(0, 0, 0);
  EXPECT_GE(v, -1.0f);
  EXPECT_LT(v, 1.0f);
  for (int i : {-5, 0, 3, -100000}) {
    EXPECT_EQ(v, n.noise3D(i, i + 1, -i));
    EXPECT_EQ(v, n.noise2D(i, 2));
  }
  for (float u : {-2.7f, 0.0f, 0.4f, 11.9f}) {
    EXPECT_NEAR(v, n.bicubicNoise2D(u, u * 0.5f), 1e-5f) << u;
    EXPECT_NEAR(v, n.bicubicNoise3D(u, 1.3f, -u), 1e-5f) << u;
  }
}

TEST(FilteredNoise, WrapsAndInterpolatesThroughLatticePoints) {
  std::srand(11);
  FilteredNoise n(4, 8, 2);
  ASSERT_TRUE(n.Valid());
  // The index of (i, j, k) is (i & 3) + 4 ((j & 7) + 8 (k & 1)); negatives wrap.
  EXPECT_EQ(n.noise3D(1, 2, 1), n.noise3D(5, 10, 3));
  EXPECT_EQ(n.noise3D(3, 7, 1), n.noise3D(-1, -1, -1));
  EXPECT_EQ(n.noise2D(2, 5), n.noise3D(2, 5, 0));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) EXPECT_EQ(n.noise2D(i, j), n.bicubicNoise2D(float(i), float(j))) << i << j;
  for (float u = -3.0f; u < 3.0f; u += 0.37f) {
    const float b = n.bicubicNoise3D(u, u * 1.7f, u * 0.3f);
    EXPECT_GE(b, -1.0f);
    EXPECT_LE(b, 1.0f);
  }
}

// Cells at the ends of the int range: the smallest int is both a real cell
// and where coordinates beyond the range land. Their neighbours wrap like
// any other index: the cells at -2^31 and 2^31 - 128 read the lattice like
// the cell at 0, the cell at -2^31 + 128 like the cell at 128.
TEST(FilteredNoise, CellsAtTheEndsOfTheIntRange) {
  std::srand(13);
  FilteredNoise n(4, 4, 4);
  ASSERT_TRUE(n.Valid());
  const struct {
    float u;
    float same;  // a coordinate with the same lattice neighbours
  } cases[] = {{-2147483648.0f, 0.0f}, {2147483520.0f, 0.0f}, {-2147483520.0f, 128.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.u);
    EXPECT_EQ(n.bicubicNoise2D(c.same, 1.0f), n.bicubicNoise2D(c.u, 1.0f));
    EXPECT_EQ(n.bicubicNoise2D(1.0f, c.same), n.bicubicNoise2D(1.0f, c.u));
    EXPECT_EQ(n.bicubicNoise3D(c.same, 0.5f, 0.25f), n.bicubicNoise3D(c.u, 0.5f, 0.25f));
    EXPECT_EQ(n.bicubicNoise3D(0.5f, c.same, 0.25f), n.bicubicNoise3D(0.5f, c.u, 0.25f));
    EXPECT_EQ(n.bicubicNoise3D(0.5f, 0.25f, c.same), n.bicubicNoise3D(0.5f, 0.25f, c.u));
  }
  // Beyond the range every coordinate is the smallest int, whose neighbours
  // are read without overflow; the 2D kernel is 0 that far from the cell.
  for (float u : {3e9f, -3e9f}) {
    EXPECT_EQ(0.0f, n.bicubicNoise2D(u, 0.5f)) << u;
    const float b = n.bicubicNoise3D(u, 0.5f, 0.5f);
    EXPECT_TRUE(b == -1.0f || b == 1.0f) << u << " " << b;
  }
}

// Coordinates that are not numbers, infinite or huge give 0 in both noises,
// in every position, never a value outside [-1, 1].
TEST(FilteredNoise, CoordinatesThatAreNoNumbersOrHugeGiveZero) {
  std::srand(17);
  FilteredNoise n(4, 4, 4);
  ASSERT_TRUE(n.Valid());
  for (float bad : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3.4e38f}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(0.0f, n.bicubicNoise2D(bad, 0.5f));
    EXPECT_EQ(0.0f, n.bicubicNoise2D(0.5f, bad));
    EXPECT_EQ(0.0f, n.bicubicNoise3D(bad, 0.5f, 0.25f));
    EXPECT_EQ(0.0f, n.bicubicNoise3D(0.5f, bad, 0.25f));
    EXPECT_EQ(0.0f, n.bicubicNoise3D(0.5f, 0.25f, bad));
  }
}

TEST(FilteredNoise, SizesThatAreNotPowersOfTwoAreRefused) {
  for (int bad : {0, -4, 3, 12}) {
    FilteredNoise n(bad, 4, 4);
    EXPECT_FALSE(n.Valid()) << bad;
    EXPECT_EQ(0.0f, n.noise3D(1, 1, 1));
    EXPECT_EQ(0.0f, n.bicubicNoise2D(0.5f, 0.5f));
    MERecordingNoiseSink sink;
    n.SetTextureSink(&sink);
    EXPECT_EQ(0, n.createNoiseTexture3D(4, 4, 4, 1.0f, 1.0f, FilteredNoise::kNoiseSigned));
    EXPECT_EQ(0, sink.fUploads);
  }
}

TEST(FilteredNoise, TextureModes) {
  std::srand(3);
  FilteredNoise n(8, 8, 8);
  MERecordingNoiseSink sink;
  n.SetTextureSink(&sink);
  for (int mode = 0; mode <= 4; ++mode) {
    ASSERT_EQ(kNoiseTextureName, n.createNoiseTexture3D(8, 6, 3, 2.0f, 1.0f, FilteredNoise::NoiseMode(mode)))
        << mode;
    EXPECT_EQ(kNoiseTextureName, sink.fName);
    ASSERT_EQ(8u * 6 * 3, sink.fBytes.size());
    EXPECT_EQ(6, sink.fHeight);
  }
  // Mode 4 is the same in every slice; at gy = 0 the value is 2 |gx|.
  const auto& b = sink.fBytes;
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(b[i], b[48 + i]);
    EXPECT_EQ(b[i], b[96 + i]);
  }
  FilteredNoise radial(2, 2, 2);
  radial.SetTextureSink(&sink);
  // width 1, height 1, scale 1: x = y = -0.5, gx = gy = -1, 2 sqrt(3) clamps to 1.
  ASSERT_EQ(kNoiseTextureName, radial.createNoiseTexture3D(1, 1, 2, 1.0f, 0.5f, FilteredNoise::kNoiseRadial));
  EXPECT_EQ(127, sink.fBytes[0]);

  // Mode 3 reads the lattice without interpolation; an amplitude of 4 holds at 255.
  std::srand(5);
  FilteredNoise lattice(2, 2, 2);
  lattice.SetTextureSink(&sink);
  ASSERT_EQ(kNoiseTextureName, lattice.createNoiseTexture3D(2, 2, 2, 1.0f, 4.0f, FilteredNoise::kNoiseLattice));
  const float v0 = lattice.noise3D(0, 0, 0);  // x = -0.5 truncates to 0
  const float want = std::fmin(255.0f, std::fmax(0.0f, (v0 + 1.0f) * 0.5f) * 4.0f * 255.0f);
  EXPECT_EQ(static_cast<int>(want), sink.fBytes[0]);
}

TEST(FilteredNoise, UnknownModeAndReseeding) {
  std::srand(1);
  FilteredNoise n(4, 4, 4);
  MERecordingNoiseSink sink;
  n.SetTextureSink(&sink);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, n.createNoiseTexture3D(4, 4, 4, 1.0f, 1.0f, FilteredNoise::NoiseMode(9)));
  EXPECT_EQ("Noise mode not supported\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(0, sink.fUploads);
  EXPECT_EQ(0, n.fTextureName);
  // The generator is reseeded with 250673 either way.
  const int after = std::rand();
  std::srand(250673);
  EXPECT_EQ(std::rand(), after);
  // A volume too large to hold is refused before anything is allocated.
  EXPECT_EQ(0, n.createNoiseTexture3D(1 << 12, 1 << 12, 1 << 12, 1.0f, 1.0f, FilteredNoise::kNoiseSigned));
  EXPECT_EQ(0, n.createNoiseTexture3D(0, 4, 4, 1.0f, 1.0f, FilteredNoise::kNoiseSigned));
}

}  // namespace
