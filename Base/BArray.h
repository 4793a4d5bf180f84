#pragma once

#include <functional>
#include <memory>
#include <new>
#include <utility>

// By-value growable array, indexed from 0. The storage is made with array
// new, so every element of it is default-constructed when the storage is made
// and destroyed when it is freed; elements past the count are not part of the
// array. It grows by grow-by + 1 elements when full and shrinks to its count
// when removals leave it at most half full.
//
// Code reads fCount and the elements (fItems[i], or operator[]) directly;
// indexes are not checked there.
template <class T>
class BArray {
 public:
  explicit BArray(long initialCapacity = 8, short growBy = 4);
  BArray(const BArray& other);
  BArray& operator=(const BArray& other);
  virtual ~BArray() { delete[] fItems; }

  // n 0 frees the storage. Otherwise a storage of exactly n elements replaces
  // the old one; the count becomes the smaller of count and n, and with keep
  // the elements are carried over. false (and an empty array) when the
  // storage cannot be made.
  bool Resize(long n, bool keep);

  bool Append(const T& x);
  // false and no change when index is outside 0 to count.
  bool Insert(long index, const T& x);
  // false and no change when index is outside 0 to count - 1.
  bool Remove(long index);

  void QuickSort(long lo, long hi);
  void InsertionSort(long start, long n);

  // Exchanges the two arrays' storage, counts and grow-by, copying nothing.
  void Swap(BArray& other) {
    std::swap(fGrowBy, other.fGrowBy);
    std::swap(fCapacity, other.fCapacity);
    std::swap(fCount, other.fCount);
    std::swap(fItems, other.fItems);
  }

  long GetCount() const { return fCount; }
  long GetCapacity() const { return fCapacity; }
  T& operator[](long index) { return fItems[index]; }
  const T& operator[](long index) const { return fItems[index]; }

  long fGrowBy;
  long fCapacity;
  long fCount;
  T* fItems;

 private:
  // Elements added when the storage is full; at least one, so a full array
  // always gains room whatever grow-by was set to.
  long GrowStep() const { return fGrowBy + 1 > 0 ? fGrowBy + 1 : 1; }
  // Moves the elements into storage GrowStep() larger, with x at index (the
  // count is the caller's to raise). The new storage is complete before the
  // old one goes, so x may be one of this array's own elements and a failure
  // leaves the array unchanged.
  void GrowInserting(long index, const T& x);
  bool Holds(const T& x) const {
    std::less<const T*> before;
    return fItems != nullptr && !before(&x, fItems) && before(&x, fItems + fCount);
  }
};

template <class T>
BArray<T>::BArray(long initialCapacity, short growBy)
    : fGrowBy(growBy), fCapacity(0), fCount(0), fItems(nullptr) {
  if (initialCapacity <= 0) return;
  try {
    fItems = new T[initialCapacity];
    fCapacity = initialCapacity;
  } catch (const std::bad_alloc&) {
    fItems = nullptr;
  }
}

template <class T>
BArray<T>::BArray(const BArray& other)
    : fGrowBy(other.fGrowBy), fCapacity(0), fCount(0), fItems(nullptr) {
  if (other.fCount <= 0) return;
  std::unique_ptr<T[]> storage;
  try {
    storage.reset(new T[other.fCount]);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (long i = 0; i < other.fCount; ++i) storage[i] = other.fItems[i];
  fItems = storage.release();
  fCapacity = other.fCount;
  fCount = other.fCount;
}

template <class T>
BArray<T>& BArray<T>::operator=(const BArray& other) {
  if (&other == this) return *this;
  Resize(other.fCount, false);
  if (fCapacity != other.fCount) return *this;
  for (long i = 0; i < other.fCount; ++i) fItems[i] = other.fItems[i];
  fCount = other.fCount;
  return *this;
}

template <class T>
bool BArray<T>::Resize(long n, bool keep) {
  if (n == 0) {
    delete[] fItems;
    fItems = nullptr;
    fCount = 0;
    fCapacity = 0;
    return true;
  }
  if (n == fCapacity) return true;
  std::unique_ptr<T[]> storage;
  try {
    storage.reset(new T[n]);
  } catch (const std::bad_alloc&) {
    delete[] fItems;
    fItems = nullptr;
    fCount = 0;
    fCapacity = 0;
    return false;
  }
  long newCount = fCount < n ? fCount : n;
  if (keep) {
    for (long i = 0; i < newCount; ++i) storage[i] = fItems[i];
  }
  delete[] fItems;
  fItems = storage.release();
  fCapacity = n;
  fCount = newCount;
  return true;
}

template <class T>
void BArray<T>::GrowInserting(long index, const T& x) {
  long newCapacity = fCapacity + GrowStep();
  std::unique_ptr<T[]> storage(new T[newCapacity]);
  for (long i = 0; i < index; ++i) storage[i] = fItems[i];
  storage[index] = x;
  for (long i = index; i < fCount; ++i) storage[i + 1] = fItems[i];
  delete[] fItems;
  fItems = storage.release();
  fCapacity = newCapacity;
}

template <class T>
bool BArray<T>::Append(const T& x) {
  if (fCount < fCapacity) {
    fItems[fCount] = x;
  } else {
    GrowInserting(fCount, x);
  }
  ++fCount;
  return true;
}

template <class T>
bool BArray<T>::Insert(long index, const T& x) {
  if (index < 0 || index > fCount) return false;
  if (fCount < fCapacity) {
    if (Holds(x)) {
      // Shifting would move x under the reference: insert a copy instead.
      T copy;
      copy = x;
      return Insert(index, copy);
    }
    for (long k = fCount; k > index; --k) fItems[k] = fItems[k - 1];
    fItems[index] = x;
  } else {
    GrowInserting(index, x);
  }
  ++fCount;
  return true;
}

template <class T>
bool BArray<T>::Remove(long index) {
  if (fCount == 0 || index < 0 || index >= fCount) return false;
  long before = fCount;
  for (long k = index; k + 1 < fCount; ++k) fItems[k] = fItems[k + 1];
  --fCount;
  if (before <= fCapacity / 2) Resize(fCount, true);
  return true;
}

template <class T>
void BArray<T>::InsertionSort(long start, long n) {
  long end = start + n;
  for (long k = start + 1; k < end; ++k) {
    T taken;
    taken = fItems[k];
    long j = k;
    while (j > start && taken < fItems[j - 1]) {
      fItems[j] = fItems[j - 1];
      --j;
    }
    fItems[j] = taken;
  }
}

template <class T>
void BArray<T>::QuickSort(long lo, long hi) {
  using std::swap;
  T* a = fItems;
  while (lo + 10 <= hi) {
    long mid = (lo + hi) / 2;
    if (a[mid] < a[lo]) swap(a[mid], a[lo]);
    if (a[hi] < a[lo]) swap(a[hi], a[lo]);
    if (a[hi] < a[mid]) swap(a[hi], a[mid]);
    swap(a[mid], a[hi - 1]);
    // The pivot stays at hi - 1 until the partition is done.
    const T& pivot = a[hi - 1];
    long i = lo;
    long j = hi - 1;
    for (;;) {
      ++i;
      while (i < hi - 1 && a[i] < pivot) ++i;
      while (j > lo && pivot < a[--j]) {
      }
      if (i < j) {
        swap(a[i], a[j]);
      } else {
        break;
      }
    }
    swap(a[i], a[hi - 1]);
    QuickSort(lo, i - 1);
    lo = i + 1;
  }
  InsertionSort(lo, hi - lo + 1);
}
