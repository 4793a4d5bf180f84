/*
 * Looks up texture handles by 64-bit id in one array sorted by that id. Searches go through
 * FindIndex, which tries the last hit first; Add takes its insertion position from the same binary
 * search, and so keeps the order that later searches depend on. Add and Delete shift the handles
 * behind the position they change, so earlier indices and pointers go stale.
 */
#include "CPB_TextureManager.h"

#include <cstring>

CPB_TextureManager::CPB_TextureManager() : CPB_TextureManager(0, 32) {}

CPB_TextureManager::CPB_TextureManager(int capacity, unsigned step)
    : mAllocated(0), mSorted(1), mLastHit(0xffffffffu), mRefCount(0), mFreedMaps(0) {
  Alloc(capacity < 0 ? 0u : static_cast<unsigned>(capacity), step);
}

CPB_TextureManager::~CPB_TextureManager() { Free(); }

bool CPB_TextureManager::Alloc(unsigned capacity, unsigned step) {
  mAllocated = 0;
  mSorted = 1;
  mLastHit = 0xffffffffu;
  mRefCount = 0;
  if (!mHandles.ArrayAlloc(0, static_cast<int>(capacity & 0x7fffffffu), static_cast<int>(step), 1)) return false;
  mAllocated = 1;
  return true;
}

void CPB_TextureManager::Free() {
  if (mAllocated) mHandles.Release();
  mAllocated = 0;
}

void CPB_TextureManager::DeleteAll() {
  if (!(mHandles.mFlags & decltype(mHandles)::kFixed)) mHandles.mCount = 0;
}

// Halves [lo, hi) until the id is met or one candidate is left. For ids 10, 20, 30 and a search
// for 25, mid goes 1, 2, 1 and ends at 2, the place before 30.
int CPB_TextureManager::BinSearch(uint64_t id) const {
  const int count = mHandles.mCount;
  int mid = count >> 1;
  if (count > 0) {
    int lo = 0, hi = count;
    while (hi > lo) {
      const uint64_t at = mHandles.mData[mid].mID;
      if (at == id) break;
      if (at < id) {
        if (lo == mid) {
          ++mid;
          break;
        }
        lo = mid;
      } else {
        if (hi == mid) {
          --mid;
          break;
        }
        hi = mid;
      }
      mid = (hi + lo) >> 1;
    }
  }
  return mid < 0 ? 0 : (mid > count ? count : mid);
}

unsigned CPB_TextureManager::FindIndex(uint64_t id) {
  const uint32_t count = static_cast<uint32_t>(mHandles.mCount);
  // Checking both the range and the id makes a stale mLastHit harmless after handles have moved or
  // gone.
  if (mLastHit < count && mHandles.mData[mLastHit].mID == id) return mLastHit;
  if (mSorted) {
    const int p = BinSearch(id);
    if (p < mHandles.mCount && mHandles.mData[p].mID == id) return mLastHit = static_cast<uint32_t>(p);
    return 0xffffffffu;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (mHandles.mData[i].mID == id) return mLastHit = i;
  return 0xffffffffu;
}

CPB_TextureHandle* CPB_TextureManager::Get(uint64_t id) {
  const unsigned i = FindIndex(id);
  return i == 0xffffffffu ? nullptr : &mHandles.mData[i];
}

int CPB_TextureManager::Add(uint64_t id, unsigned value, CPB_MipMap* map) {
  if (FindIndex(id) != 0xffffffffu) return 0;
  const int count = mHandles.mCount;
  const int p = BinSearch(id);
  if (count == INT32_MAX || !mHandles.SetSpace(count + 1, 1)) return kErrGrow;
  // Read after SetSpace, since growing may move the storage; p is an index and stays valid.
  CPB_TextureHandle* h = mHandles.mData;
  if (p < count) std::memmove(static_cast<void*>(h + p + 1), h + p, sizeof(*h) * static_cast<size_t>(count - p));
  h[p] = CPB_TextureHandle{0, 1, id, value, map};
  mHandles.mCount = count + 1;
  return 0;
}

int CPB_TextureManager::Delete(uint64_t id) {
  const unsigned i = FindIndex(id);
  if (i == 0xffffffffu) return kErrAbsent;
  CPB_TextureHandle* h = mHandles.mData;
  // Other uses remain, so the handle keeps its place.
  if (h[i].mUseCount != 1) {
    --h[i].mUseCount;
    return 0;
  }
  const int count = mHandles.mCount;
  std::memmove(static_cast<void*>(h + i), h + i + 1, sizeof(*h) * static_cast<size_t>(count - 1 - static_cast<int>(i)));
  mHandles.mCount = count - 1;
  return 0;
}
