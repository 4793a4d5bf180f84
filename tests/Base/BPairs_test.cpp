/*
 * Checks a set of unordered id pairs stored as rows: the smaller id picks the row, and the row
 * lists the larger ids in rising order. The first tests look at the row counts directly to pin
 * down when rows are made, kept or left alone. The last runs thousands of random operations on the
 * pairs and on a std::set side by side, then compares the two.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "BPairs.h"

namespace {

TEST(Pairs, PairsAreUnordered) {
  BPairs pairs;
  pairs.AddPair(5, 3);
  EXPECT_TRUE(pairs.IsPairExist(3, 5));
  EXPECT_TRUE(pairs.IsPairExist(5, 3));
  EXPECT_FALSE(pairs.IsPairExist(3, 4));
  EXPECT_FALSE(pairs.IsPairExist(5, 5));
  // The same pair in the other order is a duplicate, so row 3 keeps its single entry.
  pairs.AddPair(3, 5);
  EXPECT_EQ(pairs.fRows[3].fCount, 1);
  // An id paired with itself is ignored. Storing it would have made row 4 and raised the count to
  // 5.
  pairs.AddPair(4, 4);
  EXPECT_EQ(pairs.fRows.fCount, 4);
  EXPECT_FALSE(pairs.IsPairExist(4, 4));
  pairs.DelPair(5, 3);
  EXPECT_FALSE(pairs.IsPairExist(3, 5));
}

// The row count is the largest smaller id so far plus 1. The pair (0, 1000) needs only row 0,
// while (1000, 2000) needs row 1000 and so 1001 rows.
TEST(Pairs, OuterCountFollowsTheLargestSmallerId) {
  BPairs pairs;
  EXPECT_EQ(pairs.fRows.fCount, 0);
  pairs.AddPair(0, 1000);
  EXPECT_EQ(pairs.fRows.fCount, 1);
  pairs.AddPair(1000, 2000);
  EXPECT_EQ(pairs.fRows.fCount, 1001);
  EXPECT_TRUE(pairs.IsPairExist(0, 1000));
  EXPECT_TRUE(pairs.IsPairExist(2000, 1000));
  EXPECT_FALSE(pairs.IsPairExist(1000, 3000));
  pairs.DelPairsInvolvingId(1000);
  EXPECT_FALSE(pairs.IsPairExist(0, 1000));
  EXPECT_FALSE(pairs.IsPairExist(1000, 2000));
  EXPECT_EQ(pairs.fRows.fCount, 1001);  // never falls
}

TEST(Pairs, DelPairsInvolvingIdRemovesBothRoles) {
  BPairs pairs;
  pairs.AddPair(3, 5);
  pairs.AddPair(5, 7);
  pairs.AddPair(3, 7);
  // Id 5 appears in row 3 as the larger id and owns row 5 as the smaller one, so both places must
  // be cleared.
  pairs.DelPairsInvolvingId(5);
  EXPECT_FALSE(pairs.IsPairExist(3, 5));
  EXPECT_FALSE(pairs.IsPairExist(5, 7));
  EXPECT_TRUE(pairs.IsPairExist(3, 7));

  // The id has no row of its own: only its role as the larger id counts.
  BPairs other;
  other.AddPair(3, 9);
  ASSERT_EQ(other.fRows.fCount, 4);
  other.DelPairsInvolvingId(9);
  EXPECT_FALSE(other.IsPairExist(3, 9));
  // An unknown id beyond the last row removes nothing and must not make rows up to 500.
  other.DelPairsInvolvingId(500);
  EXPECT_EQ(other.fRows.fCount, 4);
}

// The smaller id is used as a row index, so a pair with a negative id is dropped before it gets
// that far, in either argument position.
TEST(Pairs, NegativeIdsAreIgnored) {
  BPairs pairs;
  pairs.AddPair(-1, 3);
  pairs.AddPair(2, -7);
  EXPECT_EQ(pairs.fRows.fCount, 0);
  EXPECT_FALSE(pairs.IsPairExist(-1, 3));
  pairs.DelPair(-1, 3);
  pairs.DelPairsInvolvingId(-1);
  EXPECT_EQ(pairs.fRows.fCount, 0);
}

// Clear empties the rows but keeps their memory, so filling them again need not allocate. The
// capacity is noted after 20 adds, when the row has had to grow.
TEST(Pairs, ClearKeepsRowStorage) {
  BPairs pairs;
  for (int h = 1; h <= 20; ++h) pairs.AddPair(0, h);
  const long capacity = pairs.fRows[0].fCapacity;
  pairs.Clear();
  EXPECT_EQ(pairs.fRows[0].fCount, 0);
  EXPECT_EQ(pairs.fRows[0].fCapacity, capacity);
  for (int h = 1; h <= 20; ++h) EXPECT_FALSE(pairs.IsPairExist(0, h));
  pairs.AddPair(7, 0);
  EXPECT_TRUE(pairs.IsPairExist(0, 7));
}

// Random adds and removals against a set of ordered pairs; the rows must stay
// sorted without duplicates, and the rows must survive the outer array
// growing many times.
TEST(Pairs, RandomOperationsMatchModel) {
  // The fixed seed gives the same operations on each run, so a failure can be repeated.
  std::mt19937 rng(99);
  BPairs pairs;
  std::set<std::pair<int, int>> model;
  const int kIds = 700;  // rows beyond the first growth step
  auto key = [](int a, int b) { return std::make_pair(std::min(a, b), std::max(a, b)); };
  for (int step = 0; step < 20000; ++step) {
    const int a = static_cast<int>(rng() % kIds);
    // At least a quarter of the steps pair an id with itself, which the container must ignore and
    // the model leaves out.
    const int b = (rng() % 4 == 0) ? a : static_cast<int>(rng() % kIds);
    const unsigned op = rng() % 100;
    if (op < 60) {
      pairs.AddPair(a, b);
      if (a != b) model.insert(key(a, b));
    } else if (op < 92) {
      pairs.DelPair(a, b);
      model.erase(key(a, b));
    } else if (op < 99) {
      ASSERT_EQ(pairs.IsPairExist(a, b), a != b && model.count(key(a, b)) == 1);
    } else {
      pairs.DelPairsInvolvingId(a);
      for (auto it = model.begin(); it != model.end();) {
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        it = (it->first == a || it->second == a) ? model.erase(it) : std::next(it);
      }
    }
  }
  size_t stored = 0;
  for (long r = 0; r < pairs.fRows.fCount; ++r) {
    const BArray<int>& row = pairs.fRows[r];
    for (long k = 0; k < row.fCount; ++k) {
      EXPECT_GT(row.fItems[k], r);
      if (k > 0) {
        EXPECT_LT(row.fItems[k - 1], row.fItems[k]);
      }
      EXPECT_EQ(model.count(std::make_pair(static_cast<int>(r), row.fItems[k])), 1u);
    }
    stored += static_cast<size_t>(row.fCount);
  }
  // Each stored entry is in the model and the rows hold no duplicates, so equal totals mean that
  // both hold the same pairs.
  EXPECT_EQ(stored, model.size());
  for (const auto& p : model) EXPECT_TRUE(pairs.IsPairExist(p.second, p.first));
}

}  // namespace
