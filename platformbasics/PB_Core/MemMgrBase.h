#pragma once

#include <cstdint>

namespace pb {

// Pool of equal small records: memory comes a whole block of elements at a
// time, and returned elements are handed out again first. Belongs to one
// thread at a time.
class MemMgrBase {
 public:
  // Element size rounded up to a multiple of 4 (and never smaller than the
  // free-list link); at least 10 elements per block.
  MemMgrBase(int elementSize, int chunkSize);
  ~MemMgrBase();

  // A free element, or null when memory cannot be had.
  void* New();
  // Returns an element to the free list; its contents are not cleared.
  void Delete(void* element) {
    void* link = mFreeList;
    __builtin_memcpy(element, &link, sizeof(link));
    mFreeList = element;
    ++mFreeCount;
  }

  // Makes a new block at once; never-used elements of the previous block are
  // abandoned until all blocks are released.
  bool AllocPool();
  // Stores and returns max(n, 10).
  int SetChunkSize(int n);
  // Makes the next new block big enough for `n` more elements.
  bool Reserve(int n);
  // Releases every block.
  void DeallocAllPools();

  int32_t mFreeCount;
  int32_t mElementSize;
  int32_t mChunkSize;
  int32_t mNextBlockCount;
  void* mBlocks;
  void* mFreeList;
  char* mNext;
  int32_t mRemaining;

 private:
  MemMgrBase(const MemMgrBase&) = delete;
  MemMgrBase& operator=(const MemMgrBase&) = delete;
};

// Hash-table sizes: the largest primes below the powers of two from 2^5 to
// 2^31. The smallest one >= n (31 for anything up to 31).
int FindHashPrime(int n);
// The smallest one > n; wraps to 31 after the last.
int FindNextHashPrime(int n);

}  // namespace pb
