#pragma once

#include "BCriticalSection.h"
#include "BQueue.h"

// Unbounded queue whose every Push and Pop runs under a lock, for any number
// of pushing and popping threads. Clear takes no lock: call it only while no
// other thread works on the queue.
class BThreadSafeQueue : public BQueue {
 public:
  BThreadSafeQueue();
  ~BThreadSafeQueue() override;

  int Push(void* item) override;
  int Pop(void** out) override;

 private:
  BCriticalSection fLock;
};
