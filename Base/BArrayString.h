#pragma once

#include <cstddef>
#include <cstdint>

#include "BString.h"
#include "PB_Assert.h"

// A growable array of strings, indexed from 0. Each slot holds one reference
// to a string buffer: adding shares the buffer (whatever thread made it) and
// copies no text. A sorted array keeps its strings in ascending strcmp order
// and finds them by binary search. No locks: one thread at a time. A string
// added from another thread must not be changed or released on its owner
// thread while the array holds it, since reference counts are not atomic.
class BArrayString {
 public:
  explicit BArrayString(bool sorted = false);
  BArrayString(const BArrayString& other);
  BArrayString& operator=(const BArrayString& other);
  ~BArrayString();

  // Adds every string of other in order (through Add, so a sorted array
  // sorts them). Meant for an empty array.
  void Copy(const BArrayString& other);

  // Sorted: inserts at the binary-search position (before an equal string);
  // unsorted: appends. Returns the index of the new string.
  int64_t Add(const BString& s);
  // Stores s at index (at most the count), moving later strings up. Ignores
  // the sorted flag.
  void Insert(const BString& s, size_t index);
  // Releases the string at index and closes the gap; past the end: nothing.
  void RemoveAt(size_t index);
  void Remove(size_t index) { RemoveAt(index); }
  // Removes the first string equal to text (strcmp); absent: nothing.
  void Remove(const char* text);

  // Sorted: binary search with strcmp, the flags ignored. Unsorted: scans
  // from the front or from the back, comparing with strcmp (exact) or without
  // regard to ASCII case. The index, or -1.
  int32_t Index(const char* text, bool exact = true, bool fromEnd = false) const;
  // Index of the first string that contains text, or -1.
  int32_t SubStrIndex(const char* text) const;

  // Sort the strings with cmp called on their texts. Sorting a sorted array
  // in any other order than ascending strcmp leaves later binary searches
  // wrong: the array stays marked sorted.
  void Sort(int (*cmp)(const char*, const char*));
  void DoSort(int (*cmp)(const char*, const char*));
  void Sort(bool descending);

  bool operator==(const BArrayString& other) const;

  // Releases every string; the storage stays.
  void Empty();
  // Releases every string and frees the storage.
  void Clear();
  // Releases every string (each slot is left empty) without changing the
  // count; the release step of Empty, Clear and the destructor.
  void Free();
  // Releases every string; with a capacity below n the storage becomes
  // exactly n slots.
  void Alloc(size_t n);
  // When full: 16 slots for an empty array, 16 more below a count of 16,
  // otherwise half the count more, at most 4096.
  void Grow();
  // Cuts the storage to exactly the count.
  void Shrink();

  size_t GetSize() const { return m_count; }
  size_t GetCapacity() const { return m_capacity; }
  bool IsSorted() const { return m_sorted; }

  BString& operator[](size_t i) {
    PB_ASSERT(i < m_count);
    return m_items[i];
  }
  const BString& operator[](size_t i) const {
    PB_ASSERT(i < m_count);
    return m_items[i];
  }

 private:
  // Binary search in strcmp order: true with the index of an equal string,
  // false with the insertion position.
  bool Search(const char* text, size_t* pos) const;
  // Replaces the storage by exactly n slots keeping the first m_count.
  void Reallocate(size_t n);

  uint64_t m_capacity;
  BString* m_items;
  uint64_t m_count;
  bool m_sorted;
};
