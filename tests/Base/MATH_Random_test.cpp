#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "MATH_Random.h"

namespace {

// The whole fast table in entry order, read through the seeded index.
std::vector<double> ReadFastTable() {
  MATH_RandomSeed(816);  // index 0: the next value is entry 1
  std::vector<double> table(817);
  for (int i = 1; i <= 816; ++i) table[i] = MATH_RandomFast();
  table[0] = MATH_RandomFast();
  return table;
}

TEST(MathRandom, PlainValuesFollowTheCLibraryGenerator) {
  MATH_RandomSeed(1234);
  const double a = MATH_Random();
  const double b = MATH_Random2(-2.0, 6.0);
  std::srand(1234);
  const int ra = std::rand();
  const int rb = std::rand();
  EXPECT_EQ(ra / 2147483647.0, a);
  EXPECT_EQ(-2.0 + (rb / 2147483647.0) * 8.0, b);
  EXPECT_GE(a, 0.0);
  EXPECT_LE(a, 1.0);
}

TEST(MathRandom, SeedPlacesTheFastIndex) {
  const std::vector<double> table = ReadFastTable();
  for (double v : table) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }

  MATH_RandomSeed(815);  // the next values are entry 816, then entry 0
  EXPECT_EQ(table[816], MATH_RandomFast());
  EXPECT_EQ(table[0], MATH_RandomFast());
  EXPECT_EQ(table[1], MATH_RandomFast());

  const struct {
    unsigned long seed;
    int next;
  } cases[] = {{0, 1}, {816, 1}, {817, 2}, {5, 6}, {816 * 3 + 10, 11}, {4000000000ul, 4000000000ul % 816 + 1}};
  for (const auto& c : cases) {
    MATH_RandomSeed(c.seed);
    EXPECT_EQ(table[c.next], MATH_RandomFast()) << c.seed;
  }

  MATH_RandomSeed(20);
  EXPECT_EQ(3.0 + 4.0 * table[21], MATH_Random2Fast(3.0, 7.0));
}

TEST(MathRandom, FastSequencesRepeatAfterTheSameSeed) {
  double first[10], second[10];
  MATH_RandomSeed(7);
  for (double& v : first) v = MATH_Random2Fast(0, 1);
  MATH_Random();  // the C library generator moving on does not matter
  MATH_RandomSeed(7);
  for (double& v : second) v = MATH_Random2Fast(0, 1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(first[i], second[i]) << i;
}

// In a fresh process: the first fast call fills the table from the C library
// generator's current state, 817 values, and the generator moves on by that.
TEST(MathRandomDeathTest, FirstFastCallFillsTheTableFromRand) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::srand(42);
        std::vector<double> expected(817);
        for (double& v : expected) v = std::rand() / 2147483647.0;
        const int after = std::rand();
        MATH_RandomSeed(42);  // index 42
        bool ok = MATH_RandomFast() == expected[43];
        ok = ok && std::rand() == after;
        MATH_RandomSeed(815);
        ok = ok && MATH_RandomFast() == expected[816] && MATH_RandomFast() == expected[0];
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
