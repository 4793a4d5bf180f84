/*
 * Does the index arithmetic of a ring whose head and tail wrap at the capacity. _AllocBuffer
 * starts over with an empty ring, while _Reserve1 enlarges the present one and keeps its order.
 */
#include "TQueueBase.h"

#include <cstdlib>
#include <cstring>

namespace pb {

TQueueBase::TQueueBase() : mBuffer(nullptr), mCapacity(0), mHead(0), mTail(0) {}

TQueueBase::~TQueueBase() { std::free(mBuffer); }

int TQueueBase::Count() const {
  if (mCapacity == 0) return 0;
  return ((mTail - mHead) % mCapacity + mCapacity) % mCapacity;
}

void* TQueueBase::_AllocBuffer(int count, int elementSize) {
  std::free(mBuffer);
  mBuffer = nullptr;
  mCapacity = 0;
  mHead = mTail = 0;
  if (count <= 0 || elementSize <= 0) return nullptr;
  mBuffer = std::malloc(static_cast<size_t>(count) * static_cast<size_t>(elementSize));
  if (mBuffer) mCapacity = count;
  return mBuffer;
}

bool TQueueBase::_Reserve1(int elementSize) {
  // One slot stays free, since a full ring would have tail equal to head and count as empty.
  if (Count() + 1 < mCapacity) return true;
  const int increase = mCapacity > 2 ? mCapacity : 2;
  const int64_t newCapacity = static_cast<int64_t>(mCapacity) + increase;
  void* grown = nullptr;
  if (elementSize > 0 && newCapacity <= INT32_MAX)
    grown = std::realloc(mBuffer, static_cast<size_t>(newCapacity) * static_cast<size_t>(elementSize));
  if (!grown) {
    std::free(mBuffer);
    mBuffer = nullptr;
    mCapacity = mHead = mTail = 0;
    return false;
  }
  char* b = static_cast<char*>(grown);
  // The front part of a wrapped ring must move to the new end: with capacity 4, head 3 and tail 2,
  // growth to 8 moves slot 3 to slot 7, still three elements.
  if (mTail < mHead) {
    std::memmove(b + static_cast<size_t>(mHead + increase) * elementSize,
                 b + static_cast<size_t>(mHead) * elementSize,
                 static_cast<size_t>(mCapacity - mHead) * elementSize);
    mHead += increase;
  }
  mBuffer = grown;
  mCapacity = static_cast<int32_t>(newCapacity);
  return true;
}

}  // namespace pb
