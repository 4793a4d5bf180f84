/*
 * Serialises the base queue's Push and Pop with one lock.
 */
#include "BThreadSafeQueue.h"

BThreadSafeQueue::BThreadSafeQueue() {}

BThreadSafeQueue::~BThreadSafeQueue() {
  fLock.Enter();
  Clear();
  fLock.Leave();
}

int BThreadSafeQueue::Push(void* item) {
  fLock.Enter();
  // The qualified name reaches the base version; plain Push would recurse.
  const int result = BQueue::Push(item);
  fLock.Leave();
  return result;
}

int BThreadSafeQueue::Pop(void** out) {
  fLock.Enter();
  const int result = BQueue::Pop(out);
  fLock.Leave();
  return result;
}
