/*
 * Checks a queue built from two sides: pushes fill one, pops drain the other, and a pop that finds
 * its side empty swaps them. The single-threaded tests follow the side pointers and return codes,
 * where 0 is success, 1 is empty and 2 is full. The last test runs producers and a consumer
 * together through a shared load helper.
 */
#include <gtest/gtest.h>

#include "BConcurrentQueue.h"
#include "BThreadSafeFixedSizeQueue.h"
#include "QueueTestSupport.h"

namespace {

int A, B, C;

TEST(BConcurrentQueue, FixedSizeSidesSwapWhenThePopSideRunsDry) {
  BConcurrentQueue q(true, 2);
  void* firstPoppers = q.GetPoppers();
  void* firstPushers = q.GetPushers();
  ASSERT_NE(firstPoppers, firstPushers);

  EXPECT_EQ(0, q.Push(&A));
  EXPECT_EQ(0, q.Push(&B));
  // The size of 2 holds per side: A and B fill the push side, and the empty pop side gives no
  // extra room until a pop swaps them.
  EXPECT_EQ(2, q.Push(&C)) << "push side full while nothing was popped";

  void* out = nullptr;
  EXPECT_EQ(0, q.Pop(&out));
  EXPECT_EQ(&A, out);
  EXPECT_EQ(firstPushers, q.GetPoppers()) << "the first pop swapped the sides";
  EXPECT_EQ(firstPoppers, q.GetPushers());
  EXPECT_EQ(0, q.Pop(&out));
  EXPECT_EQ(&B, out);

  // C lands on the side drained first, so the pop after it finds its own side empty and swaps a
  // second time.
  EXPECT_EQ(0, q.Push(&C));
  EXPECT_EQ(0, q.Pop(&out));
  EXPECT_EQ(&C, out);
  EXPECT_EQ(firstPoppers, q.GetPoppers()) << "swapped back";
  EXPECT_EQ(1, q.Pop(&out));
}

TEST(BConcurrentQueue, ExplicitSwapExchangesSides) {
  BConcurrentQueue q(true, 4);
  void* poppers = q.GetPoppers();
  void* pushers = q.GetPushers();
  q.SwapPoppersAndPushers();
  EXPECT_EQ(pushers, q.GetPoppers());
  EXPECT_EQ(poppers, q.GetPushers());
  EXPECT_EQ(0, static_cast<BThreadSafeFixedSizeQueue*>(q.GetPoppers())->Count());
}

TEST(BConcurrentQueue, UnboundedNeverAnswersFullAndKeepsOrderForOneThread) {
  BConcurrentQueue q(false, 1);
  static int items[1000];
  for (int& i : items) ASSERT_EQ(0, q.Push(&i));
  void* out = nullptr;
  for (int k = 0; k < 500; ++k) {
    ASSERT_EQ(0, q.Pop(&out));
    EXPECT_EQ(&items[k], out);
  }
  // Pushes after a swap land on the other side and follow the rest.
  ASSERT_EQ(0, q.Push(&A));
  for (int k = 500; k < 1000; ++k) {
    ASSERT_EQ(0, q.Pop(&out));
    EXPECT_EQ(&items[k], out);
  }
  // A is still queued here; a null out pointer discards it yet reports success, which leaves the
  // queue empty for the next pop.
  EXPECT_EQ(0, q.Pop(nullptr));
  EXPECT_EQ(1, q.Pop(&out));
}

TEST(BConcurrentQueue, SeveralProducersOneConsumerLoseAndDuplicateNothing) {
  // Around a swap a producer may still push into the side being drained, so
  // only exactly-once delivery is promised, not order.
  const queuetest::Load load{4, 1, 5000, false};
  for (bool fixedSize : {false, true}) {
    SCOPED_TRACE(fixedSize ? "fixed size" : "unbounded");
    BConcurrentQueue q(fixedSize, 8);
    queuetest::RunLoad(load, [&](void* item) { return q.Push(item); },
                       [&](void** out) { return q.Pop(out); });
  }
}

}  // namespace
