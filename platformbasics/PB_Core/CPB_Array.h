#pragma once

#include <cstdint>
#include <cstring>

#include "PB_Memory.h"

// Element policy of the growable arrays: plain elements, moved bytewise.
template <class T, class TArg>
struct CPB_SimpleAlloc {
  typedef T Elem;
};

// Growable array record: count, capacity, a flags word (low 29 bits the
// growth step, 0 meaning "double"; kFixed: the storage is external and
// neither grown nor freed; kZeroFill: new elements are zero-filled) and the
// element pointer. Owned storage comes from the layer's counted allocator.
template <class Alloc>
class CPB_ArrayBase {
 public:
  typedef typename Alloc::Elem Elem;
  enum : uint32_t { kStepMask = 0x1fffffffu, kFixed = 0x20000000u, kZeroFill = 0x40000000u };

  CPB_ArrayBase() : mCount(0), mCapacity(0), mFlags(0), mData(nullptr) {}
  ~CPB_ArrayBase() { Release(); }

  // Makes room for `n` elements. With `grow` only when needed, then to the
  // larger of n and capacity + step (or twice the capacity without a step);
  // without `grow` the capacity becomes exactly n and the count is cut to it.
  // False for n < 0, fixed storage, or when memory cannot be had.
  bool SetSpace(int n, unsigned char grow) {
    if (n < 0 || (mFlags & kFixed)) return false;
    int64_t capacity = n;
    if (grow) {
      if (mCapacity >= n) return true;
      const uint32_t step = mFlags & kStepMask;
      const int64_t stepped = step ? static_cast<int64_t>(mCapacity) + step : static_cast<int64_t>(mCapacity) * 2;
      if (stepped > capacity) capacity = stepped;
      if (capacity > INT32_MAX) capacity = n;
    }
    if (!Reallocate(static_cast<int>(capacity))) return false;
    if (mCount > mCapacity) mCount = mCapacity;
    return true;
  }

  // Resets to empty for a negative count (unless the storage is fixed),
  // reserves `space` elements, sets the growth step, then sets the count
  // (growing and zero-filling as the flags say).
  bool ArrayAlloc(int count, int space, int step, unsigned char /*unused*/) {
    if (count < 0) {
      if (!(mFlags & kFixed)) Release();
      count = 0;
    }
    if (space > mCapacity && !SetSpace(space, 1)) return false;
    mFlags = (mFlags & ~kStepMask) | (static_cast<uint32_t>(step > 0 ? step : 0) & kStepMask);
    return SetCount(count);
  }

  // Sets the number of elements, growing as needed; new elements are
  // zero-filled when the flags ask for it.
  bool SetCount(int count) {
    if (count < 0) return false;
    if (count > mCapacity && !SetSpace(count, 1)) return false;
    if ((mFlags & kZeroFill) && count > mCount)
      std::memset(static_cast<void*>(mData + mCount), 0, sizeof(Elem) * static_cast<size_t>(count - mCount));
    mCount = count;
    return true;
  }

  // Frees owned storage; external storage is only forgotten.
  void Release() {
    if (!(mFlags & kFixed)) PB_PtrFree(mData);
    mData = nullptr;
    mCount = mCapacity = 0;
  }

  int32_t mCount;
  int32_t mCapacity;
  uint32_t mFlags;
  Elem* mData;

 private:
  CPB_ArrayBase(const CPB_ArrayBase&) = delete;
  CPB_ArrayBase& operator=(const CPB_ArrayBase&) = delete;

  bool Reallocate(int capacity) {
    if (capacity == 0) {
      PB_PtrFree(mData);
      mData = nullptr;
      mCapacity = 0;
      return true;
    }
    const unsigned long bytes = sizeof(Elem) * static_cast<unsigned long>(capacity);
    void* p = mData ? PB_PtrRealloc(mData, bytes, 0) : PB_PtrAlloc(bytes, 0);
    if (!p) return false;
    mData = static_cast<Elem*>(p);
    mCapacity = capacity;
    return true;
  }
};

template <class T>
class CPB_Array : public CPB_ArrayBase<CPB_SimpleAlloc<T, T> > {
 public:
  int Count() const { return this->mCount; }
  T& operator[](int i) { return this->mData[i]; }
  const T& operator[](int i) const { return this->mData[i]; }
};
