/*
 * Compares the generator with known MT19937 outputs and pins down its edge cases: drawing
 * unseeded, a zero range, reseeding and the float form. Each generator keeps its own sequence, so
 * an expected value depends on how many draws came before it.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "BRandom.h"

namespace {

// Outputs of MT19937 with the original seeding, by seed and draw number.
struct Reference {
  unsigned seed;
  int draw;  // 0-based
  unsigned value;
};
// MT19937 regenerates its state every 624 draws, so draws 623 and 624 sit on either side of the
// first regeneration, and draw 1299 comes after the second at 1248.
const Reference kReference[] = {
    {4357, 0, 3510405877u},   {4357, 1, 4290933890u}, {4357, 2, 2191955339u},
    {4357, 3, 564929546u},    {4357, 4, 152112058u},  {4357, 623, 730882493u},
    {4357, 624, 2222118351u}, {4357, 999, 1309179303u}, {4357, 1299, 1495935118u},
    {1, 0, 3796174982u},      {1, 1, 4182529786u},    {1, 2, 2180050607u},
    {12345, 0, 2505241820u},  {12345, 1, 4267588480u}, {12345, 2, 2524958330u},
};

unsigned Draw(BRandom& r, int draw) {
  unsigned y = 0;
  // The range acts as a remainder, so this one passes each raw output through unchanged, except
  // 4294967295 itself, which becomes 0.
  for (int i = 0; i <= draw; ++i) y = r.Random(4294967295u);
  return y;
}

TEST(BRandom, MatchesTheReferenceOutputs) {
  for (const Reference& ref : kReference) {
    BRandom r;
    r.SetRandomSeed(ref.seed);
    EXPECT_EQ(ref.seed, r.GetRandomSeed());
    EXPECT_EQ(ref.value, Draw(r, ref.draw)) << "seed " << ref.seed << " draw " << ref.draw;
  }
}

TEST(BRandom, NeverSeededDrawsAsSeed4357) {
  BRandom r;
  // Seeding waits for the first draw: until then the seed reads 1, afterwards 4357.
  EXPECT_EQ(1u, r.GetRandomSeed());
  EXPECT_EQ(3510405877u % 1000u, r.Random(1000));
  EXPECT_EQ(4357u, r.GetRandomSeed());
  EXPECT_EQ(4290933890u, r.Random(4294967295u));
}

TEST(BRandom, ZeroRangeDrawsNothing) {
  BRandom r;
  r.SetRandomSeed(4357);
  // Zero ranges leave the sequence where it is, so Random(7) still gets draw 0, Random(1) uses up
  // draw 1 and the last call gets draw 2.
  EXPECT_EQ(0u, r.Random(0));
  EXPECT_EQ(0u, r.Random(0));
  EXPECT_EQ(3510405877u % 7u, r.Random(7));
  EXPECT_EQ(0u, r.Random(1));  // draws, reduces to 0
  EXPECT_EQ(2191955339u, r.Random(4294967295u));
}

TEST(BRandom, ReseedingRestartsTheSequence) {
  BRandom r;
  r.SetRandomSeed(1);
  Draw(r, 700);  // past a regeneration
  r.SetRandomSeed(4357);
  EXPECT_EQ(3510405877u, r.Random(4294967295u));
}

TEST(BRandom, FloatValuesLieAboveZeroAndAtMostOne) {
  BRandom r;
  r.SetRandomSeed(4357);
  EXPECT_EQ((3510405877.0f + 0.5f) * 2.3283064365386963e-10f, r.Random());
  r.SetRandomSeed(99);
  for (int i = 0; i < 200000; ++i) {
    const float v = r.Random();
    ASSERT_GT(v, 0.0f);
    ASSERT_LE(v, 1.0f);
  }
}

TEST(BRandom, RandomizeSeedsFromTheClock) {
  BRandom r;
  const unsigned before = static_cast<unsigned>(std::time(nullptr));
  r.Randomize();
  const unsigned after = static_cast<unsigned>(std::time(nullptr));
  EXPECT_GE(r.GetRandomSeed(), before);
  EXPECT_LE(r.GetRandomSeed(), after);
  BRandom same;
  same.SetRandomSeed(r.GetRandomSeed());
  EXPECT_EQ(same.Random(4294967295u), r.Random(4294967295u));
}

}  // namespace
