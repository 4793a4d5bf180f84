/*
 * Checks the ring storage of TQueueBase through a small int queue: when capacity grows, whether
 * order survives growth, and what direct allocation leaves behind.
 */
#include <gtest/gtest.h>

#include "TQueueBase.h"

namespace {

// A queue of ints over the base storage.
struct IntQueue : pb::TQueueBase {
  bool Push(int v) {
    // Must come first: growing can change mBuffer, mTail and mCapacity, which the next lines read.
    if (!_Reserve1(sizeof(int))) return false;
    static_cast<int*>(mBuffer)[mTail] = v;
    mTail = (mTail + 1) % mCapacity;
    return true;
  }
  // Needs a non-empty queue, since nothing here checks.
  int Pop() {
    const int v = static_cast<int*>(mBuffer)[mHead];
    mHead = (mHead + 1) % mCapacity;
    return v;
  }
};

TEST(TQueueBase, CapacityLadder) {
  IntQueue q;
  EXPECT_EQ(0, q.mCapacity);
  ASSERT_TRUE(q.Push(1));
  EXPECT_EQ(2, q.mCapacity);
  ASSERT_TRUE(q.Push(2));
  EXPECT_EQ(4, q.mCapacity);
  ASSERT_TRUE(q.Push(3));
  EXPECT_EQ(4, q.mCapacity);
  ASSERT_TRUE(q.Push(4));
  EXPECT_EQ(8, q.mCapacity) << "never filled completely";
  EXPECT_EQ(4, q.Count());
}

TEST(TQueueBase, GrowthKeepsWrappedOrder) {
  IntQueue q;
  for (int i = 0; i < 3; ++i) q.Push(i);  // capacity 4
  EXPECT_EQ(0, q.Pop());
  EXPECT_EQ(1, q.Pop());
  q.Push(3);
  // The push of 3 used slot 3, so this lands in slot 0, leaving tail 1 and head 2.
  q.Push(4);  // wraps: tail before head
  ASSERT_LT(q.mTail, q.mHead);
  q.Push(5);  // grows while wrapped
  EXPECT_EQ(8, q.mCapacity);
  for (int want = 2; want <= 5; ++want) EXPECT_EQ(want, q.Pop());
  EXPECT_EQ(0, q.Count());
}

TEST(TQueueBase, AllocBuffer) {
  pb::TQueueBase q;
  EXPECT_NE(nullptr, q._AllocBuffer(5, 4));
  // The requested count is kept exactly, not rounded to a power of two.
  EXPECT_EQ(5, q.mCapacity);
  EXPECT_EQ(nullptr, q._AllocBuffer(0, 4));
  EXPECT_EQ(0, q.mCapacity);
}

}  // namespace
