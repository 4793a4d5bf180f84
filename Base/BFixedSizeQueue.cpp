/*
 * Keeps pointers in a ring that Push fills at the write index and Pop empties at the read index,
 * oldest first. With capacity 0 the queue is full and empty at once, so neither method reaches the
 * array or the division by fCapacity.
 */
#include "BFixedSizeQueue.h"

#include "PB_Assert.h"
#include "PB_Memory.h"

BFixedSizeQueue::BFixedSizeQueue(const int& capacity)
    : fItems(nullptr), fReadIndex(0), fWriteIndex(0), fCapacity(0), fCount(0) {
  PB_ASSERT(capacity >= 0);
  if (capacity > 0) {
    fItems = static_cast<void**>(
        PB_PtrAlloc(static_cast<unsigned long>(capacity) * sizeof(void*), 0));
    if (fItems != nullptr) fCapacity = capacity;
  }
}

BFixedSizeQueue::~BFixedSizeQueue() { PB_PtrFree(fItems); }

int BFixedSizeQueue::Push(void* item) {
  if (IsFull()) return kBQueueFull;
  fItems[fWriteIndex] = item;
  ++fCount;
  // The index wraps at the end: with capacity 3, slot 2 is followed by slot 0.
  fWriteIndex = (fWriteIndex + 1) % fCapacity;
  return kBQueueOK;
}

int BFixedSizeQueue::Pop(void** out) {
  if (IsEmpty()) return kBQueueEmpty;
  if (out != nullptr) *out = fItems[fReadIndex];
  --fCount;
  fReadIndex = (fReadIndex + 1) % fCapacity;
  return kBQueueOK;
}

bool BFixedSizeQueue::IsEmpty() { return fCount == 0; }

bool BFixedSizeQueue::IsFull() { return fCount == fCapacity; }

int BFixedSizeQueue::Count() { return fCount; }

void BFixedSizeQueue::Clear() {
  fCount = 0;
  fReadIndex = 0;
  fWriteIndex = 0;
}
