#pragma once

#include "BCriticalSection.h"

// Double-buffered queue for any number of producers and one consumer.
// Producers push into one inner locked queue while the consumer drains the
// other; when the consumer's side runs dry the two sides are swapped, so
// everything pushed since the last swap becomes poppable in push order.
// It stores the pointers only and never owns what they point to.
class BConcurrentQueue {
 public:
  // Two bounded inner queues of capacity entries each when fixedSize is
  // true, two unbounded ones otherwise (capacity is then not used).
  BConcurrentQueue(bool fixedSize, const int& capacity);
  virtual ~BConcurrentQueue();
  BConcurrentQueue(const BConcurrentQueue&) = delete;
  BConcurrentQueue& operator=(const BConcurrentQueue&) = delete;

  // 0, or 2 when the push side is full or missing.
  virtual int Push(void* item);
  // 0 with the item in *out (dropped when out is null); 1 when both sides
  // are empty; 2 when the pop side is missing.
  virtual int Pop(void** out);

  void SwapPoppersAndPushers();
  // The inner queues: a BThreadSafeFixedSizeQueue for a fixed-size queue,
  // a BThreadSafeQueue otherwise.
  void* GetPoppers();
  void* GetPushers();

 private:
  int PushInto(void* queue, void* item);
  int PopFrom(void* queue, void** out);
  void DeleteQueue(void* queue);

  BCriticalSection fSwapLock;
  void* volatile fPoppers;
  void* volatile fPushers;
  // Which kind the inner queues are; the two kinds share no base class.
  bool fFixedSize;
};
