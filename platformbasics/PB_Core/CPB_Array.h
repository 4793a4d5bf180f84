#pragma once

#include <cstdint>
#include <cstring>

#include "PB_Assert.h"
#include "PB_Memory.h"

// Element policy of the growable arrays: plain elements, moved bytewise and
// never constructed or destroyed.
template <class T, class TArg>
struct CPB_SimpleAlloc {
  typedef T Elem;
};

// Growable array record: count, capacity, a flags word (low 29 bits the
// growth step, 0 meaning "double"; kFixed: the storage is external and
// neither resized nor freed; kZeroFill: elements that come into use by
// raising the count are cleared; the top bit is kept but never read) and the
// element pointer. Owned storage comes from the layer's tracked allocator.
//
// Every failure is a false result that leaves the array usable; a negative
// size, a change asked of external storage and a failed allocation are also
// reported to the assertion sink.
template <class Alloc>
class CPB_ArrayBase {
 public:
  typedef typename Alloc::Elem Elem;
  enum : uint32_t { kStepMask = 0x1fffffffu, kFixed = 0x20000000u, kZeroFill = 0x40000000u, kSpare = 0x80000000u };

  // Empty, zero-fill on, doubling growth.
  CPB_ArrayBase() : mCount(0), mCapacity(0), mFlags(kZeroFill), mData(nullptr) {}
  ~CPB_ArrayBase() { Release(); }

  // With `grow`: nothing when the capacity already holds n, else the
  // capacity becomes at least n and at least capacity + step (twice the
  // capacity without a step). Without `grow` the capacity becomes exactly n,
  // cutting the count when it shrinks. New storage is not cleared.
  bool SetSpace(int n, unsigned char grow) {
    if (n < 0 || (mFlags & kFixed)) {
      PB_CallAssert_(__FILE__, __LINE__);
      return false;
    }
    int64_t want = n;
    if (grow) {
      if (mCapacity >= n) return true;
      const uint32_t step = mFlags & kStepMask;
      const int64_t stepped = step ? static_cast<int64_t>(mCapacity) + step : static_cast<int64_t>(mCapacity) * 2;
      if (stepped > want) want = stepped;
      if (want > INT32_MAX) want = n;
    }
    if (want == mCapacity) return true;
    const int target = static_cast<int>(want);
    if (mCount > target) mCount = target;
    return Reallocate(target);
  }

  // Empties the array, ensures `space` elements, sets the growth step (the
  // low 29 bits of `step`), then sets the count, zero-filling new elements.
  // A negative count is refused (after the first three steps).
  bool ArrayAlloc(int count, int space, int step, unsigned char /*unused*/) {
    if (!(mFlags & kFixed)) mCount = 0;
    if (!SetSpace(space, 1)) return false;
    mFlags = (mFlags & ~kStepMask) | (static_cast<uint32_t>(step) & kStepMask);
    if (count < 0 || (mFlags & kFixed)) {
      PB_CallAssert_(__FILE__, __LINE__);
      return false;
    }
    if (count > mCount) {
      if (!SetSpace(count, 1)) return false;
      if (mFlags & kZeroFill)
        std::memset(static_cast<void*>(mData + mCount), 0, sizeof(Elem) * static_cast<size_t>(count - mCount));
    }
    mCount = count;
    return true;
  }

  // Sets the number of elements in use; raising it grows the storage (and
  // clears the new elements with zero-fill on), lowering it keeps storage.
  bool SetCount(int n) {
    if (n < 0 || (mFlags & kFixed)) {
      PB_CallAssert_(__FILE__, __LINE__);
      return false;
    }
    if (n > mCount) {
      if (!SetSpace(n, 1)) return false;
      if (mFlags & kZeroFill)
        std::memset(static_cast<void*>(mData + mCount), 0, sizeof(Elem) * static_cast<size_t>(n - mCount));
    }
    mCount = n;
    return true;
  }

  // Adds one element at the end.
  bool Append(const Elem& value) {
    if (mCount == INT32_MAX || !SetSpace(mCount + 1, 1)) return false;
    std::memcpy(static_cast<void*>(mData + mCount), &value, sizeof(Elem));
    ++mCount;
    return true;
  }

  // Lays the array over memory it does not own: what it owned is released
  // first; it never resizes or frees `items` afterwards.
  void SetExternal(Elem* items, int count, int capacityInElements) {
    Release();
    mData = items;
    mCount = count < 0 ? 0 : count;
    mCapacity = capacityInElements > mCount ? capacityInElements : mCount;
    mFlags |= kFixed;
  }

  // Frees owned storage (external storage is only forgotten); the array ends
  // empty with the external bit cleared.
  void Release() {
    if (!(mFlags & kFixed) && mData && mCapacity) PB_PtrFree(mData);
    mData = nullptr;
    mCount = mCapacity = 0;
    mFlags &= ~kFixed;
  }

  int Count() const { return mCount; }
  Elem& operator[](int i) {
    if (i < 0 || i >= mCount) PB_CallAssert_(__FILE__, __LINE__);
    return mData[i];
  }
  const Elem& operator[](int i) const {
    if (i < 0 || i >= mCount) PB_CallAssert_(__FILE__, __LINE__);
    return mData[i];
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
      if (mData) PB_PtrFree(mData);
      mData = nullptr;
      mCapacity = 0;
      return true;
    }
    // The byte size must stay below 2^31.
    const uint64_t bytes = static_cast<uint64_t>(sizeof(Elem)) * static_cast<uint64_t>(capacity);
    if (bytes >= 0x80000000ull) {
      PB_CallAssert_(__FILE__, __LINE__);
      return false;
    }
    void* p = mData ? PB_PtrRealloc(mData, static_cast<unsigned long>(bytes), 0)
                    : PB_PtrAlloc(static_cast<unsigned long>(bytes), 0);
    if (!p) {
      PB_CallAssert_(__FILE__, __LINE__);
      return false;
    }
    mData = static_cast<Elem*>(p);
    mCapacity = capacity;
    return true;
  }
};

// The owning form: its destructor releases owned storage.
template <class T>
class CPB_Array : public CPB_ArrayBase<CPB_SimpleAlloc<T, T> > {
 public:
  ~CPB_Array() { this->Release(); }
};
