#pragma once

#include "BPtrArray.h"

// The object lists of the system. Its own operations address items by
// position from 1 (position 1 is the first item, 0 means none); the
// inherited index operations still count from 0. Items are never owned.
// Positions given to DeleteItem, SetArrayItem, InsertAt and MoveToNth must
// be valid; NthItem and FindIndex answer out-of-range positions themselves.
class BVoidPtrArray : public BPtrArray {
 public:
  typedef void (*ItemProc)(void* item);
  typedef void (*ItemProc1)(void* item, void* arg);
  typedef unsigned char (*TestProc)(void* item);
  typedef unsigned char (*TestProc1)(void* item, void* arg);

  explicit BVoidPtrArray(short initialCapacity = 8);
  BVoidPtrArray(const BVoidPtrArray& other);
  ~BVoidPtrArray() override;

  using BPtrArray::Append;
  using BPtrArray::Copy;
  using BPtrArray::InsertAt;

  // A new array holding the same items; the caller owns it.
  virtual BVoidPtrArray* Copy();

  // Append p; both return its zero-based index.
  int Append(void* p) { return Add(p); }

  void DeleteItem(long n) { RemoveAt(static_cast<int>(n - 1), 1); }
  bool Includes(void* p) { return FindItemIndex(p) >= 0; }
  void SetArrayItem(void* p, long n) { SetAt(static_cast<int>(n - 1), p); }

  // The visits read the count and the storage again before every call, so a
  // callback may append items (they are visited as well).
  void DoForEach(ItemProc fn);
  void DoForEach1(ItemProc1 fn, void* arg);
  void* FindItem(TestProc pred);
  void* FirstSuccess(TestProc pred) { return FindItem(pred); }
  void* FindItem1(TestProc1 pred, void* arg);
  void* FirstSuccess1(TestProc1 pred, void* arg) { return FindItem1(pred, arg); }
  void* LastSuccess(TestProc pred);
  void* LastSuccess1(TestProc1 pred, void* arg);

  // p becomes the item at position n (1 to count + 1).
  void InsertAt(void* p, long n) { BPtrArray::InsertAt(static_cast<int>(n - 1), p, 1); }
  void Prepend(void* p) { BPtrArray::InsertAt(0, p, 1); }
  void InsertAfter(void* p, void* after);
  void BringFront(void* p);
  void SendBack(void* p);
  void MoveUp(void* p);
  void MoveDown(void* p);
  void MoveToNth(void* p, long n);

  void* NthItem(long n) const;
  void* FirstItem() const { return fCount > 0 ? fItems[0] : nullptr; }
  void* LastItem() const { return fCount > 0 ? fItems[fCount - 1] : nullptr; }
  // Position of the first occurrence of p, 0 when absent.
  long FindIndex(void* p) { return FindItemIndex(p) + 1; }
};

// Typed view of a BVoidPtrArray whose items are all of the pointer type T.
template <class T>
class BDynamicArray : public BVoidPtrArray {
 public:
  explicit BDynamicArray(short initialCapacity = 8) : BVoidPtrArray(initialCapacity) {}
  BDynamicArray(const BDynamicArray& other) : BVoidPtrArray(other) {}
  ~BDynamicArray() override {}

  T NthItem(long n) const { return static_cast<T>(BVoidPtrArray::NthItem(n)); }
  T FirstItem() const { return static_cast<T>(BVoidPtrArray::FirstItem()); }
  T LastItem() const { return static_cast<T>(BVoidPtrArray::LastItem()); }
  T GetAt(int index) const { return static_cast<T>(BPtrArray::GetAt(index)); }
};

// Walks a BVoidPtrArray by position. It holds no reference on the array:
// items appended during a forward walk are reached, and a removal shifts the
// items behind it. A backward iterator takes the count when it is started,
// so start it (or restart it with Init) after the array has been filled.
class BVoidPtrArrayIterator {
 public:
  // start -1 walks backward from the last item; any other value walks
  // forward from the first.
  BVoidPtrArrayIterator(BVoidPtrArray* array, long start);
  void Init(long start);

  // Deliver the next item in the iterator's direction (Next) or in the
  // opposite one (Prev) and return its position; 0 at the end or for a null
  // or empty array, leaving item untouched.
  int Next(void*& item);
  int Prev(void*& item);

 private:
  int StepForward(void*& item, int endPosition);
  int StepBackward(void*& item);
  int Deliver(void*& item);

  BVoidPtrArray* fArray;
  bool fBackward;
  bool fFirst;
  int fPosition;
};
