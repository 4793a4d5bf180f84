#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace pb {

// Growable array of plain elements (moved bytewise): data from the C
// library's allocator, count and capacity. It owns its storage and frees it
// on destruction. Appending grows the storage to twice the capacity or to
// the size needed, whichever is larger; a failed growth leaves the array as
// it was and reports false.
template <class T>
class TAry {
  static_assert(std::is_trivially_copyable<T>::value, "TAry holds plain elements only");

 public:
  TAry() : mData(nullptr), mCount(0), mCapacity(0) {}
  ~TAry() { std::free(mData); }
  TAry(const TAry&) = delete;
  TAry& operator=(const TAry&) = delete;

  T* Data() { return mData; }
  const T* Data() const { return mData; }
  int32_t Count() const { return mCount; }
  int32_t Capacity() const { return mCapacity; }
  T& operator[](int32_t i) { return mData[i]; }
  const T& operator[](int32_t i) const { return mData[i]; }

  // Makes room for at least `needed` elements by the growth rule.
  bool Reserve(int64_t needed) {
    if (needed < 0 || needed > INT32_MAX) return false;
    if (needed <= mCapacity) return true;
    int64_t capacity = static_cast<int64_t>(mCapacity) * 2;
    if (capacity < needed) capacity = needed;
    if (capacity > INT32_MAX) capacity = needed;
    void* p = std::realloc(mData, sizeof(T) * static_cast<size_t>(capacity));
    if (p == nullptr) return false;
    mData = static_cast<T*>(p);
    mCapacity = static_cast<int32_t>(capacity);
    return true;
  }

  bool Append(const T* items, int64_t n) {
    if (n <= 0) return n == 0;
    if (items == nullptr || !Reserve(static_cast<int64_t>(mCount) + n)) return false;
    std::memcpy(static_cast<void*>(mData + mCount), items, sizeof(T) * static_cast<size_t>(n));
    mCount += static_cast<int32_t>(n);
    return true;
  }

  bool Append(const T& item) { return Append(&item, 1); }

  // Forgets the elements, keeping the storage.
  void Clear() { mCount = 0; }

  T* mData;
  int32_t mCount;
  int32_t mCapacity;
};

}  // namespace pb
