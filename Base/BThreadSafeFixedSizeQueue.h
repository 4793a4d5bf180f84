#pragma once

#include "BCriticalSection.h"
#include "BFixedSizeQueue.h"

// Bounded ring whose every Push and Pop runs under a lock, for any number of
// pushing and popping threads. IsEmpty, IsFull, Count and Clear take no lock
// and are exact only while no other thread works on the queue.
class BThreadSafeFixedSizeQueue : public BFixedSizeQueue {
 public:
  explicit BThreadSafeFixedSizeQueue(const int& capacity);
  ~BThreadSafeFixedSizeQueue() override;

  int Push(void* item) override;
  int Pop(void** out) override;

 private:
  BCriticalSection fLock;
};
