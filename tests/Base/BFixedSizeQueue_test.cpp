/*
 * Puts the plain fixed-size queue and its thread-safe variant through one set of checks, each
 * built by a factory and driven through a BFixedSizeQueue pointer. The answers of Push and Pop
 * carry the contract: 0 for success, 2 for a push without room, 1 for a pop with nothing stored.
 * Items are bare addresses, so order is checked by comparing pointers. The last test runs the
 * thread-safe queue alone under concurrent load.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "BFixedSizeQueue.h"
#include "BThreadSafeFixedSizeQueue.h"
#include "QueueTestSupport.h"

namespace {

// The caller owns what make returns. The tests delete it through the base pointer, so
// BFixedSizeQueue needs a virtual destructor.
struct QueueKind {
  const char* name;
  std::function<BFixedSizeQueue*(int)> make;
};

const QueueKind kKinds[] = {
    {"BFixedSizeQueue", [](int n) { return new BFixedSizeQueue(n); }},
    {"BThreadSafeFixedSizeQueue",
     [](int n) { return static_cast<BFixedSizeQueue*>(new BThreadSafeFixedSizeQueue(n)); }},
};

// Only the addresses serve as items; the ints are not read. Eight distinct addresses exceed the
// largest capacity filled with them, so a misplaced item shows.
int items[8];

TEST(BFixedSizeQueue, CapacityThreeKeepsPushOrderAcrossManyWraps) {
  for (const QueueKind& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<BFixedSizeQueue> q(k.make(3));
    int next = 0, expected = 0;
    // next advances even if the push is refused, so this is called only where a slot is free.
    auto push = [&] { return q->Push(&items[next++ % 8]); };
    ASSERT_EQ(0, push());
    ASSERT_EQ(0, push());
    ASSERT_EQ(0, push());
    EXPECT_TRUE(q->IsFull());
    EXPECT_EQ(2, q->Push(&items[7])) << "fourth push into a ring of three";
    EXPECT_EQ(3, q->Count());
    // One pop frees one slot; keep the ring full across many wraps of both
    // indexes, with items leaving in the order they came.
    for (int cycle = 0; cycle < 50; ++cycle) {
      void* out = nullptr;
      ASSERT_EQ(0, q->Pop(&out));
      EXPECT_EQ(&items[expected++ % 8], out);
      ASSERT_EQ(0, push());
      EXPECT_EQ(2, q->Push(&items[0]));
    }
    // After 53 pushes and 50 pops three items remain, the first being items[50 % 8], that is
    // items[2].
    for (int i = 0; i < 3; ++i) {
      void* out = nullptr;
      ASSERT_EQ(0, q->Pop(&out));
      EXPECT_EQ(&items[expected++ % 8], out);
    }
    EXPECT_TRUE(q->IsEmpty());
    EXPECT_EQ(1, q->Pop(nullptr));
  }
}

TEST(BFixedSizeQueue, CapacityOneAlternates) {
  for (const QueueKind& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<BFixedSizeQueue> q(k.make(1));
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(0, q->Push(&items[i % 8]));
      EXPECT_EQ(2, q->Push(&items[0]));
      void* out = nullptr;
      ASSERT_EQ(0, q->Pop(&out));
      EXPECT_EQ(&items[i % 8], out);
      EXPECT_EQ(1, q->Pop(&out));
    }
  }
}

TEST(BFixedSizeQueue, NoRoomAnswersFullAndEmpty) {
  // Capacity 0; a negative capacity is refused and gives the same queue.
  for (const QueueKind& k : kKinds) {
    for (int capacity : {0, -1, -1000000}) {
      SCOPED_TRACE(testing::Message() << k.name << " capacity " << capacity);
      std::unique_ptr<BFixedSizeQueue> q(k.make(capacity));
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(2, q->Push(&items[0]));
        EXPECT_EQ(1, q->Pop(nullptr));
      }
      // Without slots the queue is empty and full at once, so neither answer is the negation of
      // the other.
      EXPECT_TRUE(q->IsEmpty());
      EXPECT_TRUE(q->IsFull());
      EXPECT_EQ(0, q->Count());
    }
  }
}

TEST(BFixedSizeQueue, NullOutDropsAndClearEmptiesWithCapacityKept) {
  for (const QueueKind& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<BFixedSizeQueue> q(k.make(4));
    q->Push(&items[0]);
    q->Push(&items[1]);
    q->Push(&items[2]);
    // This drops items[0], so the next pop must give items[1] and leave one of the three.
    EXPECT_EQ(0, q->Pop(nullptr));
    void* out = nullptr;
    EXPECT_EQ(0, q->Pop(&out));
    EXPECT_EQ(&items[1], out);
    EXPECT_EQ(1, q->Count());

    q->Clear();
    EXPECT_EQ(0, q->Count());
    EXPECT_EQ(1, q->Pop(&out));
    // Four pushes must fit after Clear although three slots had been used before; the fifth is
    // refused.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, q->Push(&items[4 + i]));
    EXPECT_EQ(2, q->Push(&items[0]));
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(0, q->Pop(&out));
      EXPECT_EQ(&items[4 + i], out);
    }
  }
}

TEST(BThreadSafeFixedSizeQueue, SeveralProducersAndConsumersLoseAndDuplicateNothing) {
  const queuetest::Load loads[] = {
      {4, 1, 5000, true},
      {4, 4, 5000, true},
      {1, 4, 20000, true},
  };
  for (int capacity : {1, 16}) {
    for (const queuetest::Load& load : loads) {
      SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", " << load.producers
                                      << " producers, " << load.consumers << " consumers");
      BThreadSafeFixedSizeQueue q(capacity);
      // RunLoad reaches the queue only through these two calls, so both must keep the 0, 1, 2
      // answers.
      queuetest::RunLoad(load, [&](void* item) { return q.Push(item); },
                         [&](void** out) { return q.Pop(out); });
      EXPECT_EQ(0, q.Count());
    }
  }
}

}  // namespace
