#pragma once

#include "BVoidPtrArray.h"

// A view of another BVoidPtrArray for running a function over its items on
// several threads. It takes over the source's item storage and count as they
// are when the view is made, without copying the items; its own storage is
// set aside and put back when the view is destroyed, so destroying the view
// never frees the source's storage.
//
// The source must outlive the view and must not grow, shrink or reallocate
// while the view exists; the view itself is only read.
class BThreadedVoidPtrArray : public BVoidPtrArray {
 public:
  typedef void (*ParallelProc)(void* item, void* data);

  explicit BThreadedVoidPtrArray(BVoidPtrArray* source);
  ~BThreadedVoidPtrArray() override;
  BThreadedVoidPtrArray(const BThreadedVoidPtrArray&) = delete;
  BThreadedVoidPtrArray& operator=(const BThreadedVoidPtrArray&) = delete;

  // Calls fn(item, data) once for every item, on worker threads, and returns
  // when every call has finished. threadCount 0 means one worker per
  // processor; it must not be negative. fn runs concurrently with itself:
  // the items are distinct, data is shared by every call. An exception
  // thrown by a call does not keep the other items from theirs; the first
  // one thrown is thrown again here once every call has finished.
  void DoForEach1Parallel(ParallelProc fn, void* data, int threadCount);

 private:
  void** fSharedItems;  // the source's storage, read by the workers
  void** fOwnItems;     // this array's own storage, set aside
  long fOwnCapacity;
};
