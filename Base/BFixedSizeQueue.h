#pragma once

#include "BQueue.h"

// Bounded ring of pointers, for one thread. The count, not the indexes, tells
// a full ring from an empty one. It never owns what the pointers point to.
class BFixedSizeQueue {
 public:
  // A negative capacity, or one that cannot be allocated, gives a queue of
  // capacity 0: every Push answers full and every Pop empty.
  explicit BFixedSizeQueue(const int& capacity);
  virtual ~BFixedSizeQueue();
  BFixedSizeQueue(const BFixedSizeQueue&) = delete;
  BFixedSizeQueue& operator=(const BFixedSizeQueue&) = delete;

  // 0, or 2 when full.
  virtual int Push(void* item);
  // 0 with the oldest item in *out (dropped when out is null); 1 when empty.
  virtual int Pop(void** out);
  virtual bool IsEmpty();
  virtual bool IsFull();
  virtual int Count();
  // Drops every item; the capacity stays and the queue stays usable.
  virtual void Clear();

 private:
  void** fItems;
  int fReadIndex;
  int fWriteIndex;
  int fCapacity;
  int fCount;
};
