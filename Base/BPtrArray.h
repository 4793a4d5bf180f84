#pragma once

// Growable array of untyped pointers, indexed from 0. The array never owns
// what its items point to: destroying or clearing it frees only the slots.
// Index arguments are the caller's to keep in range; only GetAt on an empty
// array is answered (with null).
class BPtrArray {
 public:
  typedef int (*CompareProc)(void* a, void* b);

  BPtrArray(long initialCapacity, int growBy);
  virtual ~BPtrArray();
  BPtrArray(const BPtrArray&) = delete;
  BPtrArray& operator=(const BPtrArray&) = delete;

  // Index of the first slot equal to p, -1 when there is none.
  virtual long FindItemIndex(void* p);

  // size 0 frees the storage; a larger size grows by at least the grow-by
  // step and nulls the new slots; a smaller one keeps the storage and drops
  // the items at the end. The flag is accepted for callers and ignored.
  bool Resize(long size, bool keep = true);

  int Add(void* p);
  // Stores p at index, growing the storage first when index is past it; the
  // count is left as it is.
  void SetAtGrow(int index, void* p);
  // Appends every item of other; returns the index of the first one.
  int Append(const BPtrArray& other);
  void Copy(const BPtrArray& other);
  // Shrinks the storage to exactly the count (freed when the count is 0).
  void FreeExtra();

  void InsertAt(int index, void* p, int n = 1);
  void InsertAt(int index, BPtrArray* other);
  void RemoveAt(int index, int n = 1);
  void Remove(void* p);

  void* GetAt(int index) const;
  void SetAt(int index, void* p) { fItems[index] = p; }
  void** ElementAt(int index) { return &fItems[index]; }

  // A negative comparison result puts the first argument before the second.
  // A null comparison leaves the array as it is.
  void InsertionSort(int start, int n, CompareProc cmp);
  void QuickSort(int lo, int hi, CompareProc cmp);
  void QuickSort(CompareProc cmp);

  long GetCount() const { return fCount; }
  long GetCapacity() const { return fCapacity; }
  int GetGrowBy() const { return fGrowBy; }
  void** GetItems() const { return fItems; }

 protected:
  // Slots added when the storage is full; never less than one, so a full
  // array always gains room.
  long GrowStep() const { return fGrowBy > 0 ? fGrowBy : 1; }

  void** fItems;
  long fCount;
  long fCapacity;
  int fGrowBy;
};
