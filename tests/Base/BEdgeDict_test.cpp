/*
 * Checks a hash table that maps an unordered pair of indices to the first two elements added for
 * it. Add and Enter both create entries, Find looks them up in either index order, and the table
 * grows as pairs go in so that fewer than half its slots are used. The tests go from single
 * entries and slot numbers to growth, where every stored element must still be found.
 */
#include <gtest/gtest.h>

#include "BEdgeDict.h"

namespace {

TEST(BEdgeDict, AddRecordsTwoElementsPerUnorderedPair) {
  BEdgeDict d(17);
  EXPECT_EQ(0, d.Add(10, 7, 3));
  EXPECT_EQ(0, d.Add(11, 3, 7));
  EXPECT_EQ(0, d.Add(12, 7, 3));  // third element: not recorded
  EXPECT_EQ(1, d.Count());
  BEdgeDict::Entry* e = d.Find(3, 7);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(e, d.Find(7, 3));
  EXPECT_EQ(3, e->lo);
  EXPECT_EQ(7, e->hi);
  EXPECT_EQ(10, e->elem1);
  EXPECT_EQ(11, e->elem2);
  // A pair of equal indices is refused with -1 and leaves no entry behind.
  EXPECT_EQ(-1, d.Add(13, 4, 4));
  EXPECT_EQ(nullptr, d.Find(4, 4));
  EXPECT_EQ(nullptr, d.Find(1, 2));
}

TEST(BEdgeDict, SlotFollowsTheHash) {
  BEdgeDict d(17);
  // 3 × 1400627 + 5 × 79823 = 4600996 ≡ 14; 5 × 1400627 + 3 × 79823 ≡ 9 (mod 17).
  EXPECT_EQ(14, d.HashFunc(3, 5));
  EXPECT_EQ(9, d.HashFunc(5, 3));
  // The remainder of a negative hash is negative; the slot is its magnitude.
  BEdgeDict ten(10);
  // The magnitude of the remainder makes this slot 7.
  EXPECT_EQ(7, ten.HashFunc(-1, 0));  // -1400627 % 10 = -7
  // Large indices wrap in 64 bits instead of overflowing.
  const int s = d.HashFunc(0x7fffffffffffffffL, 0x7fffffffffffffffL);
  EXPECT_GE(s, 0);
  EXPECT_LT(s, 17);
}

TEST(BEdgeDict, DoublesBeforeHalfFullKeepingElements) {
  BEdgeDict d(4);
  // 2 × 0 + 2 is below 4, so the first pair fits without growth.
  ASSERT_EQ(0, d.Add(1, 0, 1));
  EXPECT_EQ(4, d.Size());
  ASSERT_EQ(0, d.Add(2, 1, 2));  // 2 × 1 + 2 >= 4: doubles first
  EXPECT_EQ(8, d.Size());
  EXPECT_EQ(2, d.Count());
  ASSERT_NE(nullptr, d.Find(0, 1));
  EXPECT_EQ(1, d.Find(0, 1)->elem1);
  EXPECT_EQ(2, d.Find(2, 1)->elem1);
}

TEST(BEdgeDict, SizeBelowOneBecomesOne) {
  BEdgeDict d(0);
  EXPECT_EQ(1, d.Size());
  EXPECT_EQ(nullptr, d.Find(1, 2));
  EXPECT_EQ(0, d.Add(5, 1, 2));
  EXPECT_EQ(5, d.Find(1, 2)->elem1);
}

TEST(BEdgeDict, ManyPairsSurviveGrowthAndReHash) {
  BEdgeDict d(1);
  const long n = 2000;
  for (long i = 0; i < n; ++i) ASSERT_EQ(0, d.Add(i, i, i + 1)) << i;
  // The same pairs with their indices swapped: they fill elem2 of the existing entries, so the
  // count stays at n.
  for (long i = 0; i < n; ++i) ASSERT_EQ(0, d.Add(i + n, i + 1, i));
  EXPECT_EQ(n, d.Count());
  EXPECT_LT(2 * d.Count(), d.Size());
  d.ReHash(3);  // far too small: grows again as pairs go in
  EXPECT_EQ(n, d.Count());
  EXPECT_LT(2 * d.Count(), d.Size());
  for (long i = 0; i < n; ++i) {
    BEdgeDict::Entry* e = d.Find(i + 1, i);
    ASSERT_NE(nullptr, e) << i;
    EXPECT_EQ(i, e->elem1);
    EXPECT_EQ(i + n, e->elem2);
  }
  // Both indices occur in stored pairs, but never together.
  EXPECT_EQ(nullptr, d.Find(0, 2));
}

// A new entry starts with -1 in both element fields, meaning none recorded yet. Eight slots hold
// this one pair without growing, so the two pointers can be compared.
TEST(BEdgeDict, EnterReturnsTheSameEntryWithoutCountingTwice) {
  BEdgeDict d(8);
  BEdgeDict::Entry* a = d.Enter(9, 2);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(-1, a->elem1);
  EXPECT_EQ(-1, a->elem2);
  EXPECT_EQ(a, d.Enter(2, 9));
  EXPECT_EQ(1, d.Count());
}

}  // namespace
