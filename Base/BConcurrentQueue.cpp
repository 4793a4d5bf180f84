/*
 * Passes pointers from producers to a consumer through two inner queues kept as void pointers,
 * with a flag set at construction telling which class to cast them to. Push uses one side; Pop
 * drains the other and swaps the two when it finds nothing. The pointers go through the atomic
 * helpers, and a swap also takes a lock.
 */
#include "BConcurrentQueue.h"

#include "BAtomic.h"
#include "BQueue.h"
#include "BThreadSafeFixedSizeQueue.h"
#include "BThreadSafeQueue.h"

BConcurrentQueue::BConcurrentQueue(bool fixedSize, const int& capacity)
    : fPoppers(nullptr), fPushers(nullptr), fFixedSize(fixedSize) {
  if (fixedSize) {
    BAtomicSet(&fPoppers, new BThreadSafeFixedSizeQueue(capacity));
    BAtomicSet(&fPushers, new BThreadSafeFixedSizeQueue(capacity));
  } else {
    BAtomicSet(&fPoppers, new BThreadSafeQueue());
    BAtomicSet(&fPushers, new BThreadSafeQueue());
  }
}

BConcurrentQueue::~BConcurrentQueue() {
  DeleteQueue(BAtomicGet(&fPoppers));
  DeleteQueue(BAtomicGet(&fPushers));
}

// The cast is unchecked: queue must be of the kind fFixedSize names, so the flag has to keep its
// constructor value.
int BConcurrentQueue::PushInto(void* queue, void* item) {
  if (fFixedSize) return static_cast<BThreadSafeFixedSizeQueue*>(queue)->Push(item);
  return static_cast<BThreadSafeQueue*>(queue)->Push(item);
}

int BConcurrentQueue::PopFrom(void* queue, void** out) {
  if (fFixedSize) return static_cast<BThreadSafeFixedSizeQueue*>(queue)->Pop(out);
  return static_cast<BThreadSafeQueue*>(queue)->Pop(out);
}

void BConcurrentQueue::DeleteQueue(void* queue) {
  if (fFixedSize)
    delete static_cast<BThreadSafeFixedSizeQueue*>(queue);
  else
    delete static_cast<BThreadSafeQueue*>(queue);
}

int BConcurrentQueue::Push(void* item) {
  void* pushers = BAtomicGet(&fPushers);
  if (pushers == nullptr) return kBQueueFull;
  return PushInto(pushers, item);
}

int BConcurrentQueue::Pop(void** out) {
  void* poppers = BAtomicGet(&fPoppers);
  if (poppers == nullptr) return kBQueueFull;
  const int result = PopFrom(poppers, out);
  if (result != kBQueueEmpty) return result;

  // Swapping only when the pop side is empty keeps push order. With A and B pushed, the first Pop
  // swaps and returns A, the second returns B without a swap.
  SwapPoppersAndPushers();
  poppers = BAtomicGet(&fPoppers);
  if (poppers == nullptr) return kBQueueFull;
  return PopFrom(poppers, out);
}

// The lock keeps two swaps from interleaving; Push and Pop read the pointers without it.
void BConcurrentQueue::SwapPoppersAndPushers() {
  fSwapLock.Enter();
  void* poppers = BAtomicGet(&fPoppers);
  void* pushers = BAtomicGet(&fPushers);
  BAtomicSet(&fPoppers, pushers);
  BAtomicSet(&fPushers, poppers);
  fSwapLock.Leave();
}

void* BConcurrentQueue::GetPoppers() { return BAtomicGet(&fPoppers); }

void* BConcurrentQueue::GetPushers() { return BAtomicGet(&fPushers); }
