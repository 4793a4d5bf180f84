#include "PB_Memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

namespace {

// The header keeps the block's size; 16 bytes keep the user area aligned
// for any scalar or SSE type.
struct alignas(16) BlockHeader {
  unsigned long size;
};
static_assert(sizeof(BlockHeader) == 16, "header keeps 16-byte alignment");

std::atomic<unsigned long> gAllocated{0};
std::atomic<unsigned long> gLimit{0};
std::atomic<PB_PurgeProc> gPurge{nullptr};

BlockHeader* HeaderOf(const void* p) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(p)) -
                                        sizeof(BlockHeader));
}

void PurgeIfNeeded(unsigned long wanted) {
  const unsigned long limit = gLimit.load(std::memory_order_relaxed);
  if (limit == 0) return;
  if (gAllocated.load(std::memory_order_relaxed) + wanted > limit) {
    if (PB_PurgeProc purge = gPurge.load(std::memory_order_relaxed)) purge(wanted);
  }
}

}  // namespace

void* PB_PtrAlloc(unsigned long size, unsigned char clear) {
  if (size > ~0UL - sizeof(BlockHeader)) return nullptr;
  PurgeIfNeeded(size);
  void* raw = clear ? std::calloc(1, sizeof(BlockHeader) + size)
                    : std::malloc(sizeof(BlockHeader) + size);
  if (!raw) return nullptr;
  auto* h = static_cast<BlockHeader*>(raw);
  h->size = size;
  gAllocated.fetch_add(size, std::memory_order_relaxed);
  return h + 1;
}

void PB_PtrFree(void* p) {
  if (!p) return;
  BlockHeader* h = HeaderOf(p);
  gAllocated.fetch_sub(h->size, std::memory_order_relaxed);
  std::free(h);
}

void* PB_PtrRealloc(void* block, unsigned long size, unsigned char zeroNew) {
  if (!block) return nullptr;
  if (size > ~0UL - sizeof(BlockHeader)) return nullptr;
  BlockHeader* h = HeaderOf(block);
  const unsigned long oldSize = h->size;
  if (size > oldSize) PurgeIfNeeded(size - oldSize);
  auto* n = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + size));
  if (!n) return nullptr;
  n->size = size;
  char* data = reinterpret_cast<char*>(n + 1);
  if (zeroNew && size > oldSize) std::memset(data + oldSize, 0, size - oldSize);
  if (size >= oldSize)
    gAllocated.fetch_add(size - oldSize, std::memory_order_relaxed);
  else
    gAllocated.fetch_sub(oldSize - size, std::memory_order_relaxed);
  return data;
}

void PB_ZeroMemory(void* p, unsigned long n) {
  if (p && n) std::memset(p, 0, n);
}

unsigned long PB_PtrSize(const void* p) { return p ? HeaderOf(p)->size : 0; }

unsigned long PB_AllocatedBytes() { return gAllocated.load(std::memory_order_relaxed); }

void PB_SetMemoryLimit(unsigned long limit, PB_PurgeProc purge) {
  gPurge.store(purge, std::memory_order_relaxed);
  gLimit.store(limit, std::memory_order_relaxed);
}

uint32_t PB_Milliseconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  const uint32_t micros = static_cast<uint32_t>(tv.tv_sec) * 1000000u + static_cast<uint32_t>(tv.tv_usec);
  return micros / 1000u;
}
