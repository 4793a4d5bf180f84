#pragma once

#include <cstdint>

namespace pb {

// Storage of a ring queue of equal elements; the typed queues built on it
// supply the element size. It holds (tail - head) modulo capacity elements
// and is never filled completely. Belongs to one thread at a time.
class TQueueBase {
 public:
  TQueueBase();
  ~TQueueBase();

  // Room for `count` elements (the old storage and contents are dropped);
  // null on failure, with capacity 0.
  void* _AllocBuffer(int count, int elementSize);
  // Makes room for one more element. On failure the queue is emptied, its
  // storage released, and the result is false.
  bool _Reserve1(int elementSize);

  int Count() const;

  void* mBuffer;
  int32_t mCapacity;
  int32_t mHead;
  int32_t mTail;

 private:
  TQueueBase(const TQueueBase&) = delete;
  TQueueBase& operator=(const TQueueBase&) = delete;
};

}  // namespace pb
