/*
 * Runs the same single-threaded checks on the plain and the thread-safe queue through their common
 * base, then puts the thread-safe one under load from several threads. Push answers 0, and Pop
 * answers 0 for an item or 1 for an empty queue. Items are bare pointers, so the addresses of
 * three globals serve, and their values are not read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "BQueue.h"
#include "BThreadSafeQueue.h"
#include "QueueTestSupport.h"

namespace {

struct QueueKind {
  const char* name;
  // The caller owns the new queue. The tests delete it through a BQueue pointer, which needs a
  // virtual destructor in that base.
  std::function<BQueue*()> make;
};

const QueueKind kKinds[] = {
    {"BQueue", [] { return new BQueue(); }},
    {"BThreadSafeQueue", [] { return static_cast<BQueue*>(new BThreadSafeQueue()); }},
};

int a, b, c;

TEST(BQueue, PopsInPushOrderAndAnswersEmpty) {
  for (const QueueKind& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<BQueue> q(k.make());
    void* out = &a;
    EXPECT_EQ(1, q->Pop(&out));
    EXPECT_EQ(&a, out) << "an empty pop leaves *out alone";

    for (int round = 0; round < 3; ++round) {  // refills after running dry
      EXPECT_EQ(0, q->Push(&a));
      EXPECT_EQ(0, q->Push(&b));
      EXPECT_EQ(0, q->Push(&c));
      EXPECT_EQ(0, q->Pop(&out));
      EXPECT_EQ(&a, out);
      // This drops b, which is why the next pop yields c.
      EXPECT_EQ(0, q->Pop(nullptr)) << "a null out-pointer drops the item";
      EXPECT_EQ(0, q->Pop(&out));
      EXPECT_EQ(&c, out);
      EXPECT_EQ(1, q->Pop(&out));
    }
    EXPECT_EQ(0, q->Push(nullptr)) << "a null item is an item like any other";
    // Set to something other than null, so that the null found afterwards must have been written
    // by Pop.
    out = &a;
    EXPECT_EQ(0, q->Pop(&out));
    EXPECT_EQ(nullptr, out);
  }
}

TEST(BQueue, ClearEmptiesAndQueueStaysUsable) {
  for (const QueueKind& k : kKinds) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<BQueue> q(k.make());
    q->Push(&a);
    q->Push(&b);
    q->Clear();
    void* out = nullptr;
    EXPECT_EQ(1, q->Pop(&out));
    EXPECT_EQ(0, q->Push(&c));
    EXPECT_EQ(0, q->Pop(&out));
    EXPECT_EQ(&c, out);
    // Items left at destruction are freed with their nodes (the leak checker
    // watches this).
    q->Push(&a);
  }
}

TEST(BThreadSafeQueue, SeveralProducersAndConsumersLoseAndDuplicateNothing) {
  const queuetest::Load loads[] = {
      {1, 1, 20000, true},
      {4, 1, 5000, true},
      {4, 4, 5000, true},
      {1, 4, 20000, true},
  };
  for (const queuetest::Load& load : loads) {
    SCOPED_TRACE(testing::Message() << load.producers << " producers, " << load.consumers << " consumers");
    BThreadSafeQueue q;
    // The callables hold q by reference, so they must not be used after this iteration ends.
    queuetest::RunLoad(load, [&](void* item) { return q.Push(item); },
                       [&](void** out) { return q.Pop(out); });
  }
}

}  // namespace
