/*
 * Wraps the base ring's Push and Pop in one lock and returns their results unchanged.
 */
#include "BThreadSafeFixedSizeQueue.h"

BThreadSafeFixedSizeQueue::BThreadSafeFixedSizeQueue(const int& capacity)
    : BFixedSizeQueue(capacity) {}

BThreadSafeFixedSizeQueue::~BThreadSafeFixedSizeQueue() {
  // Clear has to run in this body: fLock is destroyed before the base destructor starts.
  fLock.Enter();
  Clear();
  fLock.Leave();
}

int BThreadSafeFixedSizeQueue::Push(void* item) {
  fLock.Enter();
  const int result = BFixedSizeQueue::Push(item);
  fLock.Leave();
  return result;
}

int BThreadSafeFixedSizeQueue::Pop(void** out) {
  fLock.Enter();
  const int result = BFixedSizeQueue::Pop(out);
  fLock.Leave();
  return result;
}
