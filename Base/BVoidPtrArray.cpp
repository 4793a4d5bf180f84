/*
 * Adds searching, reordering and walking to a base array of untyped pointers. The reordering
 * methods find an item by its pointer value, take it out and insert it again, so with duplicates
 * the first occurrence moves, and an absent item leaves the list as it was. The iterator keeps a
 * position counted from 1 and a flag for its first step; Next and Prev choose a direction, and
 * both step functions hand the item over through Deliver.
 */
#include "BVoidPtrArray.h"

BVoidPtrArray::BVoidPtrArray(short initialCapacity) : BPtrArray(initialCapacity, 8) {}

// Starts with an array of its own and then copies the contents into it. The items themselves are
// shared by both arrays.
BVoidPtrArray::BVoidPtrArray(const BVoidPtrArray& other) : BPtrArray(8, 8) { BPtrArray::Copy(other); }

BVoidPtrArray::~BVoidPtrArray() {}

// BDynamicArray does not override this, so copying one through Copy() gives a plain BVoidPtrArray.
BVoidPtrArray* BVoidPtrArray::Copy() { return new BVoidPtrArray(*this); }

// A callback that removes the current item makes the walk miss the next one: in A, B, C, removing
// A during its visit moves B to index 0, and the loop goes on with C at index 1.
void BVoidPtrArray::DoForEach(ItemProc fn) {
  for (long i = 0; i < fCount; ++i) fn(fItems[i]);
}

void BVoidPtrArray::DoForEach1(ItemProc1 fn, void* arg) {
  for (long i = 0; i < fCount; ++i) fn(fItems[i], arg);
}

// Returns the first item for which pred gives non-zero. A stored null that passes the test looks
// the same as no match.
void* BVoidPtrArray::FindItem(TestProc pred) {
  for (long i = 0; i < fCount; ++i) {
    void* item = fItems[i];
    if (pred(item)) return item;
  }
  return nullptr;
}

void* BVoidPtrArray::FindItem1(TestProc1 pred, void* arg) {
  for (long i = 0; i < fCount; ++i) {
    void* item = fItems[i];
    if (pred(item, arg)) return item;
  }
  return nullptr;
}

void* BVoidPtrArray::LastSuccess(TestProc pred) {
  for (long i = fCount - 1; i >= 0; --i) {
    void* item = fItems[i];
    if (pred(item)) return item;
  }
  return nullptr;
}

void* BVoidPtrArray::LastSuccess1(TestProc1 pred, void* arg) {
  for (long i = fCount - 1; i >= 0; --i) {
    void* item = fItems[i];
    if (pred(item, arg)) return item;
  }
  return nullptr;
}

// If after is not in the list, p is not inserted and the caller is not told.
void BVoidPtrArray::InsertAfter(void* p, void* after) {
  long index = FindItemIndex(after);
  if (index >= 0) BPtrArray::InsertAt(static_cast<int>(index + 1), p, 1);
}

void BVoidPtrArray::BringFront(void* p) {
  long index = FindItemIndex(p);
  if (index < 0) return;
  RemoveAt(static_cast<int>(index), 1);
  BPtrArray::InsertAt(0, p, 1);
}

void BVoidPtrArray::SendBack(void* p) {
  long index = FindItemIndex(p);
  if (index < 0) return;
  RemoveAt(static_cast<int>(index), 1);
  Add(p);
}

// Index 0 (already first) and -1 (absent) both end here. In A, B, C, moving C up removes index 2
// and inserts at 1: A, C, B.
void BVoidPtrArray::MoveUp(void* p) {
  long index = FindItemIndex(p);
  if (index <= 0) return;
  RemoveAt(static_cast<int>(index), 1);
  BPtrArray::InsertAt(static_cast<int>(index - 1), p, 1);
}

// After the removal the following item has moved down to index, so index + 1 lies just behind it:
// in A, B, C, moving A down gives B, A, C.
void BVoidPtrArray::MoveDown(void* p) {
  long index = FindItemIndex(p);
  if (index < 0 || index >= fCount - 1) return;
  RemoveAt(static_cast<int>(index), 1);
  BPtrArray::InsertAt(static_cast<int>(index + 1), p, 1);
}

// n is the position p has afterwards, whichever way it moves. In A, B, C, D, moving A to 3 leaves
// B, C, D and inserts at index 2: B, C, A, D.
void BVoidPtrArray::MoveToNth(void* p, long n) {
  long index = FindItemIndex(p);
  if (index < 0 || index == n - 1) return;
  RemoveAt(static_cast<int>(index), 1);
  BPtrArray::InsertAt(static_cast<int>(n - 1), p, 1);
}

void* BVoidPtrArray::NthItem(long n) const {
  if (n <= 0 || n > fCount) return nullptr;
  return fItems[n - 1];
}

// ---- BVoidPtrArrayIterator ----

BVoidPtrArrayIterator::BVoidPtrArrayIterator(BVoidPtrArray* array, long start)
    : fArray(array), fBackward(false), fFirst(true), fPosition(1) {
  Init(start);
}

// fFirst makes the first step deliver the starting position without moving, whether that step is
// Next or Prev. Init can be called again to restart the walk in either direction.
void BVoidPtrArrayIterator::Init(long start) {
  fFirst = true;
  if (start == -1) {
    fBackward = true;
    fPosition = fArray != nullptr ? static_cast<int>(fArray->GetCount()) : 0;
  } else {
    fBackward = false;
    fPosition = 1;
  }
}

int BVoidPtrArrayIterator::Next(void*& item) {
  if (fArray == nullptr || fArray->GetCount() == 0) return 0;
  if (fBackward) return StepBackward(item);
  return StepForward(item, static_cast<int>(fArray->GetCount()));
}

int BVoidPtrArrayIterator::Prev(void*& item) {
  if (fArray == nullptr || fArray->GetCount() == 0) return 0;
  if (fBackward) {
    // Running past the end leaves the position one short of it, so a further
    // Prev delivers the last item once more.
    return StepForward(item, static_cast<int>(fArray->GetCount()) - 1);
  }
  return StepBackward(item);
}

// endPosition is where the iterator rests after running off the end. Going forward over three
// items, the fourth Next returns 0 and rests at 3: another Next returns 0 again, Prev gives item
// 2, and an item appended meanwhile is reached as position 4.
int BVoidPtrArrayIterator::StepForward(void*& item, int endPosition) {
  if (fFirst) {
    fFirst = false;
    return Deliver(item);
  }
  ++fPosition;
  if (fPosition > fArray->GetCount()) {
    fPosition = endPosition;
    return 0;
  }
  return Deliver(item);
}

int BVoidPtrArrayIterator::StepBackward(void*& item) {
  if (fFirst) {
    fFirst = false;
    return Deliver(item);
  }
  // Stays on the first item, so repeated calls keep returning 0 and a step the other way gives
  // item 2.
  if (fPosition <= 1) {
    fPosition = 1;
    return 0;
  }
  --fPosition;
  return Deliver(item);
}

// Positions start at 1, so the returned position is never 0 for a delivered item and can serve as
// a loop condition, even when the item itself is null.
int BVoidPtrArrayIterator::Deliver(void*& item) {
  // The array may have shrunk since the iterator was started (or a backward
  // iterator was started on an empty array): never read outside the items.
  if (fPosition < 1 || fPosition > fArray->GetCount()) return 0;
  item = fArray->GetAt(fPosition - 1);
  return fPosition;
}
