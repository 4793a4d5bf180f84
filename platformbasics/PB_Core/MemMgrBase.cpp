#include "MemMgrBase.h"

#include <cstdlib>
#include <cstring>

namespace pb {

namespace {

// Header of a block: link to the next block, then the byte size of the
// element area; the elements follow at offset 16.
struct BlockHeader {
  void* next;
  uint32_t bytes;
};
const size_t kBlockHeader = 16;
static_assert(sizeof(BlockHeader) <= kBlockHeader, "block header fits 16 bytes");

int RoundElementSize(int size) {
  if (size < static_cast<int>(sizeof(void*))) size = static_cast<int>(sizeof(void*));
  return (size + 3) & ~3;
}

const int kHashPrimes[] = {31,        61,        127,       251,       509,       1021,
                           2039,      4093,      8191,      16381,     32749,     65521,
                           131071,    262139,    524287,    1048573,   2097143,   4194301,
                           8388593,   16777213,  33554393,  67108859,  134217689, 268435399,
                           536870909, 1073741789, 2147483647};

}  // namespace

MemMgrBase::MemMgrBase(int elementSize, int chunkSize)
    : mFreeCount(0),
      mElementSize(RoundElementSize(elementSize)),
      mChunkSize(chunkSize > 10 ? chunkSize : 10),
      mNextBlockCount(mChunkSize),
      mBlocks(nullptr),
      mFreeList(nullptr),
      mNext(nullptr),
      mRemaining(0) {}

MemMgrBase::~MemMgrBase() { DeallocAllPools(); }

bool MemMgrBase::AllocPool() {
  const uint64_t bytes = static_cast<uint64_t>(mNextBlockCount) * static_cast<uint64_t>(mElementSize);
  if (bytes > UINT32_MAX) return false;
  char* block = static_cast<char*>(std::malloc(kBlockHeader + bytes));
  if (!block) return false;
  BlockHeader header{mBlocks, static_cast<uint32_t>(bytes)};
  std::memcpy(block, &header, sizeof(header));
  mBlocks = block;
  mRemaining = mNextBlockCount;
  mNextBlockCount = mChunkSize;
  mNext = block + kBlockHeader;
  return true;
}

void* MemMgrBase::New() {
  if (mFreeList) {
    void* element = mFreeList;
    void* link;
    std::memcpy(&link, element, sizeof(link));
    mFreeList = link;
    --mFreeCount;
    return element;
  }
  if (mRemaining == 0 && !AllocPool()) return nullptr;
  char* element = mNext;
  mNext += mElementSize;
  --mRemaining;
  return element;
}

int MemMgrBase::SetChunkSize(int n) {
  mChunkSize = n > 10 ? n : 10;
  return mChunkSize;
}

bool MemMgrBase::Reserve(int n) {
  const int64_t needed = static_cast<int64_t>(n) - mRemaining - mFreeCount;
  if (needed > mNextBlockCount) mNextBlockCount = static_cast<int32_t>(needed);
  return true;
}

void MemMgrBase::DeallocAllPools() {
  while (mBlocks) {
    BlockHeader header;
    std::memcpy(&header, mBlocks, sizeof(header));
    std::free(mBlocks);
    mBlocks = header.next;
  }
  mFreeList = nullptr;
  mFreeCount = 0;
  mNext = nullptr;
  mRemaining = 0;
}

int FindHashPrime(int n) {
  for (int p : kHashPrimes)
    if (p >= n) return p;
  return kHashPrimes[sizeof(kHashPrimes) / sizeof(kHashPrimes[0]) - 1];
}

int FindNextHashPrime(int n) {
  for (int p : kHashPrimes)
    if (p > n) return p;
  return kHashPrimes[0];
}

}  // namespace pb
