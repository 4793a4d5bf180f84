#pragma once

// A growable array of plain items kept in pages of its own (mapped from the
// system, not taken from the heap), for the large scratch arrays of the
// frame's set-up passes. The allocator raises the size from which it maps
// blocks of their own to that of the largest such block freed: scratch
// arrays taken from it and freed would leave the render's grids, which
// come after, on heap pages it keeps, and the render's peak grows by
// tens of megabytes.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <class T>
class TR_PageVector {
  static_assert(std::is_trivially_copyable<T>::value, "items are moved as bytes");

 public:
  TR_PageVector() = default;
  explicit TR_PageVector(size_t count) { resize(count); }
  // count items, each a copy of fill.
  TR_PageVector(size_t count, T const& fill) {
    resize(count);
    for (size_t i = 0; i < count; ++i) items_[i] = fill;
  }
  TR_PageVector(TR_PageVector const&) = delete;
  TR_PageVector& operator=(TR_PageVector const&) = delete;
  TR_PageVector(TR_PageVector&& other) noexcept { swap(other); }
  TR_PageVector& operator=(TR_PageVector&& other) noexcept {
    swap(other);
    return *this;
  }
  ~TR_PageVector() {
    if (items_) munmap(items_, capacity_ * sizeof(T));
  }

  void swap(TR_PageVector& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(used_, other.used_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return items_; }
  T const* data() const { return items_; }
  T& operator[](size_t i) { return items_[i]; }
  T const& operator[](size_t i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }
  T const* begin() const { return items_; }
  T const* end() const { return items_ + size_; }

  // Room for count items at least; throws std::bad_alloc when the pages
  // cannot be had.
  void reserve(size_t count) {
    if (count <= capacity_) return;
    const size_t page = 4096;
    const size_t bytes = (count * sizeof(T) + page - 1) / page * page;
    // New pages and a copy rather than a remapping, which the thread
    // checker cannot follow.
    void* grown = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    if (items_) {
      memcpy(grown, static_cast<void const*>(items_), used_ * sizeof(T));
      munmap(items_, capacity_ * sizeof(T));
    }
    items_ = static_cast<T*>(grown);
    capacity_ = bytes / sizeof(T);
  }
  // New items are zero bytes; those past any item there ever was are the
  // system's fresh pages, which are zero untouched.
  void resize(size_t count) {
    if (count > capacity_) reserve(count);
    const size_t dirty = std::min(count, used_);
    if (dirty > size_) memset(static_cast<void*>(items_ + size_), 0, (dirty - size_) * sizeof(T));
    size_ = count;
    used_ = std::max(used_, size_);
  }
  void push_back(T const& item) {
    if (size_ == capacity_) reserve(capacity_ ? 2 * capacity_ : 4096 / sizeof(T) + 1);
    items_[size_++] = item;
    used_ = std::max(used_, size_);
  }

 private:
  T* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t used_ = 0;  // items ever there: the pages past them are untouched
};
