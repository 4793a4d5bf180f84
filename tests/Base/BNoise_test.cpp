/*
 * Checks a seeded noise generator through its public fields: the random lattice, the noise and
 * gradient read from it, and the turbulence that sums several octaves of that noise. Plain tests
 * build their own objects and compare seeds. Fixture tests start from a new object with seed 11,
 * and some overwrite its lattice so that expected values can be worked out by hand. Turbulence
 * also depends on the sample depth, offset and absolute flag, so those are set before it is
 * called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BNoise.h"

namespace {

// The object carries a 65,535-entry lattice: keep it off the stack.
std::unique_ptr<BNoise> MakeNoise(int seed) { return std::make_unique<BNoise>(seed); }

VERTEX V(float x, float y, float z) { return VERTEX{x, y, z}; }

// Returns a reference, so the tests both read and shift a coordinate through it. An axis other
// than 0 or 1 means z.
float& Coord(VERTEX& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// The noise is rebuilt for each test, so a lattice or sample depth changed by one test does not
// reach the next.
class BNoiseLattice : public ::testing::Test {
 protected:
  void SetUp() override { noise = MakeNoise(11); }
  void FillConstant(double v) {
    for (double& e : noise->mLattice) e = v;
  }
  std::unique_ptr<BNoise> noise;
};

TEST(BNoise, ConstructionDefaultsAndDeterministicLattice) {
  auto a = MakeNoise(17);
  auto b = MakeNoise(17);
  auto c = MakeNoise(18);
  EXPECT_EQ(0.25, a->mStep);
  EXPECT_EQ(10.0, a->mFrequency);
  EXPECT_EQ(0.0, a->mOffset);
  EXPECT_EQ(0, a->mAbsolute);
  EXPECT_EQ(0, std::memcmp(a->mLattice, b->mLattice, sizeof a->mLattice));
  EXPECT_NE(0, std::memcmp(a->mLattice, c->mLattice, sizeof a->mLattice));
  // The lower bound sits one step of 1 / RAND_MAX under zero, so an entry may be very slightly
  // negative.
  const double lowest = -1.0 / RAND_MAX;
  for (double e : a->mLattice) {
    ASSERT_GE(e, lowest);
    ASSERT_LE(e, 1.0);
  }
  // The next draw depends on the object's own state: building b and c in between, or drawing from
  // the other object, must not shift it.
  EXPECT_EQ(a->Rand01(), b->Rand01());
}

TEST(BNoise, RandSeedRepeatsTheShuffledSequence) {
  const int seeds[] = {1, 5, 96, 97, 1000, -3};
  auto n = MakeNoise(1);
  for (int seed : seeds) {
    float first[20], second[20];
    n->RandSeed(seed);
    for (float& v : first) v = n->Rand01();
    // Moves the C library generator on, so the second run matches only if RandSeed resets
    // everything that Rand01 draws from.
    std::rand();
    n->RandSeed(seed);
    for (float& v : second) v = n->Rand01();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(first[i], second[i]) << seed << " " << i;
  }
  // Seed 0 continues the C library generator where it stands.
  float first[5], second[5];
  std::srand(77);
  n->RandSeed(0);
  for (float& v : first) v = n->Rand01();
  std::srand(77);
  n->RandSeed(0);
  for (float& v : second) v = n->Rand01();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first[i], second[i]) << i;
}

TEST_F(BNoiseLattice, NoiseReadsEvenEntriesWithQuadraticWeights) {
  // With each entry equal to its index, the result tells which entries were read and with what
  // weights. The coordinates are multiples of 1/8, exact in float, which allows the 1e-9
  // tolerance.
  for (int i = 0; i < BNoise::kLatticeSize; ++i) noise->mLattice[i] = i;
  const struct {
    VERTEX p;
    double expected;
  } cases[] = {
      {V(0, 0, 0), 238.0},
      {V(2, 0, 0), 278.0},  // an odd hash sum reads the even entry below it
      {V(0.25f, 1.5f, -0.75f), 211.375},
      {V(-3.5f, 7.25f, 100.125f), 434.978759765625},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.expected, noise->Noise(&c.p), 1e-9) << c.p.x;
}

// The weights of the entries around a point add up to 1, so a constant lattice must give that
// constant back, and a gradient of zero, at negative and very large coordinates too.
TEST_F(BNoiseLattice, ConstantLatticeGivesConstantNoiseAndFlatGradient) {
  FillConstant(0.625);
  const VERTEX points[] = {V(0, 0, 0), V(-12.3f, 4.56f, 0.5f), V(1e6f, -1e6f, 33.3f)};
  for (const VERTEX& p : points) {
    EXPECT_NEAR(0.625, noise->Noise(&p), 1e-12);
    const VERTEX d = noise->Dnoise(&p);
    EXPECT_NEAR(0.0, d.x, 1e-6);
    EXPECT_NEAR(0.0, d.y, 1e-6);
    EXPECT_NEAR(0.0, d.z, 1e-6);
  }
}

TEST_F(BNoiseLattice, NoiseStaysInRangeAndIsContinuousAcrossCells) {
  for (float x = -5.0f; x < 5.0f; x += 0.37f)
    for (float y = -3.0f; y < 3.0f; y += 0.53f)
      for (float z = -2.0f; z < 2.0f; z += 0.71f) {
        const VERTEX p = V(x, y, z);
        const double n = noise->Noise(&p);
        ASSERT_GE(n, 0.0);
        ASSERT_LE(n, 1.0);
      }
  const float boundaries[] = {-2.0f, -1.0f, 0.0f, 1.0f, 7.0f};
  for (float b : boundaries)
    for (int axis = 0; axis < 3; ++axis) {
      VERTEX below = V(0.3f, 0.6f, 0.9f), above = below, at = below;
      Coord(at, axis) = b;
      // The nearest float below the boundary. Below 0 that is a tiny negative number, which rounds
      // down to -1 although the point has hardly moved.
      Coord(below, axis) = std::nextafter(b, -100.0f);
      const double nb = noise->Noise(&below), na = noise->Noise(&at);
      EXPECT_NEAR(na, nb, 1e-5) << b << " axis " << axis;
      Coord(above, axis) = b + 1e-3f;
      // A step of 1e-3 may change the noise by 1e-2, so slopes up to 10 pass and a jump does not.
      EXPECT_NEAR(na, noise->Noise(&above), 1e-2) << b << " axis " << axis;
    }
}

TEST_F(BNoiseLattice, GradientMatchesFiniteDifferences) {
  const VERTEX points[] = {V(0.3f, 0.4f, 0.6f), V(-2.7f, 5.2f, 1.1f), V(12.45f, -0.35f, -7.8f)};
  const float h = 1e-3f;
  for (const VERTEX& p : points) {
    const VERTEX d = noise->Dnoise(&p);
    const float grad[3] = {d.x, d.y, d.z};
    for (int axis = 0; axis < 3; ++axis) {
      VERTEX lo = p, hi = p;
      Coord(lo, axis) -= h;
      Coord(hi, axis) += h;
      // Divides by the distance really covered, not by 2 * h: near 12.45 floats lie about 1e-6
      // apart, so adding and subtracting h is slightly inexact.
      const double fd = (noise->Noise(&hi) - noise->Noise(&lo)) / (Coord(hi, axis) - Coord(lo, axis));
      EXPECT_NEAR(fd, grad[axis], 1e-3) << p.x << " axis " << axis;
    }
  }
}

TEST_F(BNoiseLattice, TurbulenceSumsOctavesDownToTheSampleStep) {
  const struct {
    double lattice;
    int depth;
    double offset;
    int absolute;
    double expected;
  } cases[] = {
      {0.75, 4, 0, 0, 0.75},       // default depth: octaves 1 and 0.5
      {0.75, 0, 0, 0, 0.75},       // below 1: back to depth 4
      {0.75, 2, 0, 0, 0.5},        // one octave
      {0.75, 8, 0, 0, 0.875},      // three octaves
      {0.75, 1, 0, 0, 0.0},        // step 1: nothing
      {1.0, 4, 0, 0, 1.0},         // 1.5 clamped
      {0.5, 4, -0.75, 0, -1.0},    // -1.125 clamped
      {0.5, 4, -0.5, 1, 0.75},     // absolute octaves
      {0.25, 4, 0, 1, 0.75},       // |-0.5| + |-0.5| / 2
      {0.25, 4, 0, 0, -0.75},
  };
  const VERTEX p = V(0.123f, -4.5f, 9.75f);
  for (const auto& c : cases) {
    FillConstant(c.lattice);
    noise->SetSampleDepth(c.depth);
    noise->mOffset = c.offset;
    noise->mAbsolute = c.absolute;
    EXPECT_NEAR(c.expected, noise->Turbulence(&p), 1e-12) << c.lattice << " depth " << c.depth;
  }
}

// At the default frequency of 10 the first octave reads the point times 10 and the second the
// point times 20 at half weight. The random lattice makes a wrong scale show, which a constant one
// would hide.
TEST_F(BNoiseLattice, TurbulenceScalesThePointByFrequencyPerOctave) {
  noise->SetSampleDepth(4);
  const VERTEX p = V(0.31f, -0.17f, 0.05f);
  const VERTEX q1 = V(p.x * 10, p.y * 10, p.z * 10), q2 = V(p.x * 20, p.y * 20, p.z * 20);
  double expected = 2 * (noise->Noise(&q1) - 0.5) + (2 * (noise->Noise(&q2) - 0.5)) * 0.5;
  expected = std::fmax(-1.0, std::fmin(1.0, expected));
  EXPECT_NEAR(expected, noise->Turbulence(&p), 1e-6);
}

// Coordinates without a cell read the lattice like any other point: the
// noise is a weighted mean of lattice entries, so it stays finite and
// within the entries' range, and so do the gradient and the turbulence.
TEST_F(BNoiseLattice, NonFiniteCoordinatesStayInsideTheLattice) {
  double lowest = noise->mLattice[0], highest = noise->mLattice[0];
  for (double e : noise->mLattice) {
    lowest = std::fmin(lowest, e);
    highest = std::fmax(highest, e);
  }
  // The large finite values matter as well: 1e30 fits no integer cell index, and 3e38 times the
  // frequency of 10 is beyond the range of a float.
  const VERTEX bad[] = {V(NAN, 0, 0),          V(0, INFINITY, 0),  V(0, 0, -INFINITY),
                        V(NAN, NAN, NAN),      V(1e30f, -1e30f, 3e38f), V(-INFINITY, 0.5f, NAN)};
  for (const VERTEX& p : bad) {
    SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
    const double n = noise->Noise(&p);
    EXPECT_TRUE(std::isfinite(n));
    EXPECT_GE(n, lowest - 1e-12);
    EXPECT_LE(n, highest + 1e-12);
    const VERTEX d = noise->Dnoise(&p);
    EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z));
    const double t = noise->Turbulence(&p);
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_GE(t, -1.0);
    EXPECT_LE(t, 1.0);
  }
}

}  // namespace
