/*
 * Keeps pointers in one heap block, where fCount marks the used slots and fCapacity the allocated
 * ones. Calls that add items get their room from Resize, which may move the block, so an address
 * taken with ElementAt or GetItems is stale after such a call. Resize never raises the count
 * itself: the caller fills the slots and then adjusts fCount. Removal only closes the gap and
 * keeps the storage.
 */
#include "BPtrArray.h"

#include <cstring>
#include <utility>

namespace {

void** NewSlots(long n) {
  return new void*[n]();  // every slot null
}

}  // namespace

BPtrArray::BPtrArray(long initialCapacity, int growBy)
    : fItems(NewSlots(initialCapacity)), fCount(0), fCapacity(initialCapacity), fGrowBy(growBy) {}

BPtrArray::~BPtrArray() { delete[] fItems; }

long BPtrArray::FindItemIndex(void* p) {
  for (long i = 0; i < fCount; ++i) {
    if (fItems[i] == p) return i;
  }
  return -1;
}

bool BPtrArray::Resize(long size, bool) {
  if (size == 0) {
    delete[] fItems;
    fItems = nullptr;
    fCount = 0;
    fCapacity = 0;
    return true;
  }
  if (size == fCapacity) return true;
  if (fItems == nullptr) {
    fItems = NewSlots(size);
    fCount = 0;
    fCapacity = size;
    return true;
  }
  if (size > fCapacity) {
    // The step counts from the old capacity, and a larger request wins: with capacity 4 and
    // grow-by 8, a request for 5 gives 12 slots and a request for 20 gives 20.
    long newCapacity = fCapacity + fGrowBy;
    if (newCapacity < size) newCapacity = size;
    void** slots = NewSlots(newCapacity);
    if (fCount > 0) std::memcpy(slots, fItems, sizeof(void*) * fCount);
    delete[] fItems;
    fItems = slots;
    fCapacity = newCapacity;
    return true;
  }
  // Smaller than the storage: keep it, either nulling the slots up to size
  // or dropping the items past it.
  if (fCount < size) {
    // RemoveAt leaves old pointers behind the count, so these slots are cleared before a caller
    // can take them for items.
    std::memset(fItems + fCount, 0, sizeof(void*) * (size - fCount));
  } else {
    fCount = size;
  }
  return true;
}

int BPtrArray::Add(void* p) {
  // After FreeExtra on an empty array or Resize(0) the capacity is 0, so this also allocates the
  // first block again.
  if (fCount >= fCapacity) Resize(fCount + GrowStep());
  fItems[fCount] = p;
  return static_cast<int>(fCount++);
}

void BPtrArray::SetAtGrow(int index, void* p) {
  if (index >= fCapacity) Resize(index + GrowStep());
  fItems[index] = p;
}

int BPtrArray::Append(const BPtrArray& other) {
  long first = fCount;
  long n = other.fCount;
  // Without this test, appending one empty array to another would become Resize(0) and free the
  // storage.
  if (n > 0) {
    Resize(fCount + n);
    // Read other's slots only after the resize: other may be this array.
    std::memcpy(fItems + fCount, other.fItems, sizeof(void*) * n);
    fCount += n;
  }
  return static_cast<int>(first);
}

void BPtrArray::Copy(const BPtrArray& other) {
  if (&other == this) return;
  // An empty source makes this Resize(0), which frees the block; a shorter one keeps the capacity.
  Resize(other.fCount);
  if (other.fCount > 0) std::memcpy(fItems, other.fItems, sizeof(void*) * other.fCount);
  fCount = other.fCount;
}

void BPtrArray::FreeExtra() {
  if (fCount == fCapacity) return;
  void** slots = nullptr;
  if (fCount > 0) {
    slots = NewSlots(fCount);
    std::memcpy(slots, fItems, sizeof(void*) * fCount);
  }
  delete[] fItems;
  fItems = slots;
  fCapacity = fCount;
}

void BPtrArray::InsertAt(int index, void* p, int n) {
  if (n <= 0) return;
  if (index < fCapacity) {
    Resize(fCount + n);
    if (index < fCount) {
      // The ranges overlap, hence memmove: with count 5, index 1 and n 2, slots 1 to 4 move to 3
      // to 6.
      std::memmove(fItems + index + n, fItems + index, sizeof(void*) * (fCount - index));
    }
  } else {
    // Only an append to a full array gets here.
    Resize(index + n + GrowStep());
  }
  for (int k = 0; k < n; ++k) fItems[index + k] = p;
  fCount += n;
}

void BPtrArray::InsertAt(int index, BPtrArray* other) {
  if (other == nullptr || other->fCount == 0) return;
  long n = other->fCount;
  if (other == this) {
    // Inserting an array into itself: work from a snapshot of the items.
    void** snapshot = NewSlots(n);
    std::memcpy(snapshot, fItems, sizeof(void*) * n);
    Resize(fCount + n);
    std::memmove(fItems + index + n, fItems + index, sizeof(void*) * (fCount - index));
    std::memcpy(fItems + index, snapshot, sizeof(void*) * n);
    delete[] snapshot;
  } else {
    Resize(fCount + n);
    if (index < fCount) {
      std::memmove(fItems + index + n, fItems + index, sizeof(void*) * (fCount - index));
    }
    std::memcpy(fItems + index, other->fItems, sizeof(void*) * n);
  }
  fCount += n;
}

void BPtrArray::RemoveAt(int index, int n) {
  if (n <= 0) return;
  // Items behind the removed run: count 6, index 1 and n 2 leave 3, which move from slot 3 to slot
  // 1.
  long tail = fCount - (index + n);
  if (tail > 0) std::memmove(fItems + index, fItems + index + n, sizeof(void*) * tail);
  fCount -= n;
}

void BPtrArray::Remove(void* p) {
  long index = FindItemIndex(p);
  if (index >= 0) RemoveAt(static_cast<int>(index), 1);
}

void* BPtrArray::GetAt(int index) const {
  if (fCount == 0 || fItems == nullptr) return nullptr;
  return fItems[index];
}

void BPtrArray::InsertionSort(int start, int n, CompareProc cmp) {
  if (cmp == nullptr) return;
  int end = start + n;
  for (int k = start + 1; k < end; ++k) {
    void* taken = fItems[k];
    int j = k;
    // Only a strictly smaller item moves forward, so equal items keep their order here.
    while (j > start && cmp(taken, fItems[j - 1]) < 0) {
      fItems[j] = fItems[j - 1];
      --j;
    }
    fItems[j] = taken;
  }
}

void BPtrArray::QuickSort(int lo, int hi, CompareProc cmp) {
  if (cmp == nullptr) return;
  void** a = fItems;
  // Ranges of 11 or more items are partitioned; 10 or fewer fall through to the insertion sort
  // below.
  while (lo + 10 <= hi) {
    int mid = (lo + hi) / 2;
    // These three swaps order the first, middle and last items, so the pivot is their median; it
    // then waits at hi - 1, outside the scans.
    if (cmp(a[mid], a[lo]) < 0) std::swap(a[mid], a[lo]);
    if (cmp(a[hi], a[lo]) < 0) std::swap(a[hi], a[lo]);
    if (cmp(a[hi], a[mid]) < 0) std::swap(a[hi], a[mid]);
    void* pivot = a[mid];
    std::swap(a[mid], a[hi - 1]);
    int i = lo;
    int j = hi - 1;
    for (;;) {
      ++i;
      while (i < hi - 1 && cmp(a[i], pivot) < 0) ++i;
      while (j > lo && cmp(pivot, a[--j]) < 0) {
      }
      if (i < j) {
        std::swap(a[i], a[j]);
      } else {
        break;
      }
    }
    std::swap(a[i], a[hi - 1]);
    // Recurses into the left part only; the loop carries on with the right part.
    QuickSort(lo, i - 1, cmp);
    lo = i + 1;
  }
  InsertionSort(lo, hi - lo + 1, cmp);
}

void BPtrArray::QuickSort(CompareProc cmp) { QuickSort(0, static_cast<int>(fCount) - 1, cmp); }
