#pragma once

// The array of the path code: storage of exactly as many elements as it
// counts, and element access that never fails: an index outside the array
// gives the array's own fallback element (all zero at construction for plain
// records, constructor-made for types holding texts or arrays), so
// unchecked reads see zeros and unchecked writes land there. Zpointer is the
// non-owning pointer its lists of props hold.

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

template <typename T>
class ZIndexed {
 public:
  ZIndexed() : fStorage(nullptr), fElementSize(sizeof(T)), fCount(0) {
    // The fallback element starts with every byte zero, whatever T's own
    // constructor would give.
    ZeroFallback();
  }
  ~ZIndexed() {
    Release();
    FallbackPtr()->~T();
  }
  ZIndexed(const ZIndexed& other) : ZIndexed() { *this = other; }
  ZIndexed& operator=(const ZIndexed& other) {
    if (this == &other) return *this;
    Size(other.Count());
    for (int32_t i = 0; i < static_cast<int32_t>(Count()); ++i) (*this)[i] = other[i];
    return *this;
  }

  uint64_t Count() const { return fCount; }
  uint64_t ElementSize() const { return fElementSize; }

  T& operator[](int32_t index) {
    if (static_cast<uint32_t>(index) < static_cast<uint32_t>(fCount & 0xFFFFFFFFu)) return fStorage[index];
    return *FallbackPtr();
  }
  const T& operator[](int32_t index) const {
    if (static_cast<uint32_t>(index) < static_cast<uint32_t>(fCount & 0xFFFFFFFFu)) return fStorage[index];
    return *reinterpret_cast<const T*>(fFallback);
  }
  T& Fallback() { return *FallbackPtr(); }

  // n fresh elements; the old ones go. The same count keeps the contents.
  void Size(uint64_t n) {
    if (n == fCount) return;
    Release();
    if (n == 0) return;
    T* fresh = Allocate(n);
    if (!fresh) return;  // no storage: the array stays empty
    fStorage = fresh;
    fCount = n;
  }

  // n elements keeping the first ones; the flag is accepted and changes
  // nothing. When storage or an element cannot be had the array keeps its
  // old contents.
  void Size(uint64_t n, bool /*flag*/) {
    if (n == fCount) return;
    if (n == 0) {
      Release();
      return;
    }
    T* fresh = Allocate(n);
    if (!fresh) return;
    const uint64_t kept = n < fCount ? n : fCount;
    for (uint64_t i = 0; i < kept; ++i) fresh[i] = fStorage[i];
    Release();
    fStorage = fresh;
    fCount = n;
  }

 private:
  T* FallbackPtr() { return reinterpret_cast<T*>(fFallback); }
  void ZeroFallback() {
    memset(fFallback, 0, sizeof(fFallback));
    // Plain records are valid with every byte zero; other types (with texts
    // or arrays of their own) start as their constructor makes them.
    if (!std::is_trivially_copyable<T>::value) new (fFallback) T();
  }
  // Storage with every element built by T's constructor; null when storage
  // or an element cannot be had (what was built is destroyed again).
  T* Allocate(uint64_t n) {
    void* raw = ::operator new(static_cast<size_t>(n) * sizeof(T), std::nothrow);
    if (!raw) return nullptr;
    T* items = static_cast<T*>(raw);
    uint64_t built = 0;
    try {
      for (; built < n; ++built) new (items + built) T();
    } catch (const std::bad_alloc&) {
      for (uint64_t i = 0; i < built; ++i) items[i].~T();
      ::operator delete(raw);
      return nullptr;
    } catch (...) {
      for (uint64_t i = 0; i < built; ++i) items[i].~T();
      ::operator delete(raw);
      throw;
    }
    return items;
  }
  void Release() {
    for (uint64_t i = 0; i < fCount; ++i) fStorage[i].~T();
    ::operator delete(fStorage);
    fStorage = nullptr;
    fCount = 0;
  }

  alignas(T) unsigned char fFallback[sizeof(T)];
  T* fStorage;
  uint64_t fElementSize;
  uint64_t fCount;
};

// A pointer that never owns what it points to; null by default.
template <typename T>
class Zpointer {
 public:
  Zpointer() : fPointer(nullptr) {}
  Zpointer(T* pointer) : fPointer(pointer) {}  // NOLINT: stands for the pointer
  operator T*() const { return fPointer; }
  T* operator->() const { return fPointer; }
  Zpointer& operator=(T* pointer) {
    fPointer = pointer;
    return *this;
  }

 private:
  T* fPointer;
};
