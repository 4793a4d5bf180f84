#include "MEM.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "PB_Assert.h"

namespace {

const uint32_t kMagic = 0xF1F2F3F4u;
const uint32_t kTrailer = 0xF4F3F2F1u;
const size_t kSafetyBlockSize = 307200;  // 300 KiB given back before an alert

// Lies directly in front of the first element. Stored files and other modules
// read these fields, so their order and widths stay as they are.
struct MemHeader {
  uint32_t magic;
  int64_t count;         // elements in use
  int64_t spare;         // elements allocated behind the count
  int64_t elementSize;   // bytes
  int64_t desiredExtra;  // spare elements to leave after a growth
};
static_assert(sizeof(MemHeader) == 40, "block header layout");

void FreeThunk(void* p) { std::free(p); }
void* MallocThunk(size_t n) { return std::malloc(n); }
void* CallocThunk(size_t n, size_t s) { return std::calloc(n, s); }
void* ReallocThunk(void* p, size_t n) { return std::realloc(p, n); }

MEM_MallocFuncs gFuncs = {FreeThunk, MallocThunk, CallocThunk, ReallocThunk};
MEM_AlertProc gAlertHandler = nullptr;
void* gSafetyBlock = nullptr;

inline MemHeader* HeaderOf(const void* data) {
  return reinterpret_cast<MemHeader*>(
      const_cast<char*>(static_cast<const char*>(data)) - sizeof(MemHeader));
}

inline void* DataOf(MemHeader* h) { return reinterpret_cast<char*>(h) + sizeof(MemHeader); }

// Bytes of a whole allocation holding `capacity` elements; false when the
// size cannot be represented (negative values count as huge).
bool AllocationSize(int64_t capacity, int64_t elementSize, size_t* out) {
  const uint64_t cap = static_cast<uint64_t>(capacity);
  const uint64_t es = static_cast<uint64_t>(elementSize);
  const uint64_t fixed = sizeof(MemHeader) + sizeof(uint32_t);
  const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX) - fixed;
  if (capacity < 0 || elementSize < 0) return false;
  if (es != 0 && cap > limit / es) return false;
  *out = static_cast<size_t>(cap * es + fixed);
  return true;
}

// Sum of two non-negative element counts, false on overflow or a negative one.
bool AddCounts(int64_t a, int64_t b, int64_t* out) {
  if (a < 0 || b < 0 || a > INT64_MAX - b) return false;
  *out = a + b;
  return true;
}

void WriteTrailer(MemHeader* h) {
  char* end = static_cast<char*>(DataOf(h)) + (h->count + h->spare) * h->elementSize;
  std::memcpy(end, &kTrailer, sizeof(kTrailer));
}

// True (after alerting) when an earlier failure blocks further allocation.
bool Refused() {
  if (!gMemAllocFailed) return false;
  MEM_Alert(MEM_ALERT_REFUSED);
  return true;
}

void ReportFailure() {
  MEM_Alert(MEM_ALERT_FAILED);
  gMemAllocFailed = 1;
}

// A new block; on failure the alert is raised and null returned.
void* NewBlock(int64_t count, int64_t spare, int64_t elementSize, int64_t desiredExtra, bool zero) {
  int64_t capacity = 0;
  size_t bytes = 0;
  void* p = nullptr;
  if (AddCounts(count, spare, &capacity) && AllocationSize(capacity, elementSize, &bytes))
    p = zero ? gFuncs.callocFunc(1, bytes) : gFuncs.mallocFunc(bytes);
  if (!p) {
    ReportFailure();
    return nullptr;
  }
  MemHeader* h = static_cast<MemHeader*>(p);
  h->magic = kMagic;
  h->count = count;
  h->spare = spare;
  h->elementSize = elementSize;
  h->desiredExtra = desiredExtra;
  WriteTrailer(h);
  return DataOf(h);
}

}  // namespace

extern "C" {

unsigned char gMemAllocFailed = 0;

void* MEM_Alloc(long count, long elementSize, long extra) {
  if (Refused()) return nullptr;
  return NewBlock(count, extra, elementSize, extra, false);
}

void* MEM_Calloc(long count, long elementSize, long extra) {
  if (Refused()) return nullptr;
  return NewBlock(count, extra, elementSize, extra, true);
}

void MEM_Free(void* block) {
  if (block) gFuncs.freeFunc(HeaderOf(block));
}

bool MEM_IsMemBlock(const void* block) {
  return block && HeaderOf(block)->magic == kMagic;
}

long MEM_NumbBlocks(const void* block) {
  return block ? HeaderOf(block)->count : 0;
}

long MEM_GetTotalNumbBlocks(const void* block) {
  PB_ASSERT(block);
  const MemHeader* h = HeaderOf(block);
  return h->count + h->spare;
}

long MEM_DesiredExtra(const void* block) {
  return block ? HeaderOf(block)->desiredExtra : 0;
}

void MEM_SetDesiredExtra(void* block, long extra) {
  PB_ASSERT(block);
  HeaderOf(block)->desiredExtra = extra;
}

void MEM_Empty(void* block) {
  if (!block) return;
  MemHeader* h = HeaderOf(block);
  h->spare += h->count;
  h->count = 0;
}

void* MEM_Append(void* block, const void* source, long n, short* failed) {
  if (Refused()) {
    if (failed) *failed = 1;
    return nullptr;
  }
  if (failed) *failed = 0;
  if (n == 0) return block;
  PB_ASSERT(block);
  MemHeader* h = HeaderOf(block);
  const int64_t es = h->elementSize;
  const int64_t e = h->desiredExtra;
  if (static_cast<uint64_t>(h->spare) < static_cast<uint64_t>(n)) {
    int64_t spare = 0;
    void* grown = nullptr;
    if (AddCounts(n, e, &spare))
      grown = NewBlock(h->count, spare, es, e, false);
    else
      ReportFailure();  // the size itself is out of range
    if (!grown) {
      if (failed) *failed = 1;
      return block;
    }
    std::memcpy(grown, block, static_cast<size_t>(h->count * es));
    // The source may lie inside the old block, so it is copied before that
    // block goes away.
    std::memcpy(static_cast<char*>(grown) + h->count * es, source, static_cast<size_t>(n * es));
    MEM_Free(block);
    MemHeader* g = HeaderOf(grown);
    g->count += n;
    g->spare -= n;
    return grown;
  }
  std::memmove(static_cast<char*>(block) + h->count * es, source, static_cast<size_t>(n * es));
  h->spare -= n;
  h->count += n;
  return block;
}

void* MEM_Copy(const void* source, void* destination) {
  if (!source) return nullptr;
  if (Refused()) return nullptr;
  const MemHeader* s = HeaderOf(source);
  const int64_t count = s->count;  // read first: destination may be source
  if (destination) {
    PB_ASSERT(HeaderOf(destination)->elementSize == s->elementSize);
    MEM_Empty(destination);
  } else {
    destination = NewBlock(0, count, s->elementSize, 0, false);
    if (!destination) return nullptr;
  }
  if (count == 0) return destination;
  short failed = 0;
  void* copied = MEM_Append(destination, source, count, &failed);
  // A destination too small that could not grow holds none of the source:
  // handing it back would pass an empty block off as the copy. It stays the
  // caller's (emptied) block.
  return failed ? nullptr : copied;
}

void* MEM_TotalSize(void* block, long n) {
  if (Refused()) return nullptr;
  PB_ASSERT(block);
  MemHeader* h = HeaderOf(block);
  const int64_t capacity = h->count + h->spare;
  if (static_cast<uint64_t>(capacity) >= static_cast<uint64_t>(n)) {
    h->spare = capacity - n;
    h->count = n;
    return block;
  }
  void* grown = NewBlock(n, h->desiredExtra, h->elementSize, h->desiredExtra, true);
  if (!grown) return block;
  std::memcpy(grown, block, static_cast<size_t>(h->count * h->elementSize));
  MEM_Free(block);
  return grown;
}

void* MEM_TotalSizeGrowExtra(void* block, long n) {
  PB_ASSERT(block);
  const int64_t count = HeaderOf(block)->count;
  void* result = MEM_TotalSize(block, n);
  if (!result) return block;
  MemHeader* h = HeaderOf(result);
  // A failed growth leaves the block as it was; only a block that now holds
  // n elements has the room to hand out as spare.
  if (h->count != n) return result;
  h->count = count;
  h->spare += n - count;
  return result;
}

void* MEM_TotalSizeRealloc(void* block, long n) {
  if (Refused()) return block;
  PB_ASSERT(block);
  MemHeader* h = HeaderOf(block);
  size_t bytes = 0;
  void* p = AllocationSize(n, h->elementSize, &bytes) ? gFuncs.reallocFunc(h, bytes) : nullptr;
  if (!p) {
    ReportFailure();
    return block;
  }
  h = static_cast<MemHeader*>(p);
  h->count = n;
  h->spare = 0;
  h->desiredExtra = 0;
  WriteTrailer(h);
  return DataOf(h);
}

void* MEM_ReAlloc(void* block, long count, long elementSize, long extra) {
  if (Refused()) return nullptr;
  int64_t capacity = 0;
  size_t bytes = 0;
  MemHeader* old = block ? HeaderOf(block) : nullptr;
  void* p = nullptr;
  if (AddCounts(count, extra, &capacity) && AllocationSize(capacity, elementSize, &bytes))
    p = gFuncs.reallocFunc(old, bytes);
  if (!p) {
    ReportFailure();
    return nullptr;
  }
  MemHeader* h = static_cast<MemHeader*>(p);
  if (!old) h->magic = kMagic;
  h->count = count;
  h->spare = extra;
  h->elementSize = elementSize;
  h->desiredExtra = extra;
  WriteTrailer(h);
  return DataOf(h);
}

bool MEM_Available(long bytes) {
  if (bytes < 1) return true;
  if (Refused()) return false;
  void* p = nullptr;
  if (static_cast<uint64_t>(bytes) <= static_cast<uint64_t>(PTRDIFF_MAX) - kSafetyBlockSize)
    p = gFuncs.mallocFunc(static_cast<size_t>(bytes) + kSafetyBlockSize);
  if (!p) {
    ReportFailure();
    return false;
  }
  gFuncs.freeFunc(p);
  return true;
}

int MEM_Alert(char code) {
  MEM_FreeSafetyBlock();
  return gAlertHandler ? gAlertHandler(code) : 0;
}

MEM_AlertProc MEM_SetAlertHandler(MEM_AlertProc handler) {
  MEM_AlertProc previous = gAlertHandler;
  gAlertHandler = handler;
  MEM_FreeSafetyBlock();
  // Taken straight from the C library so that it goes back to the system
  // whatever allocator is installed at the time it is released.
  gSafetyBlock = std::malloc(kSafetyBlockSize);
  return previous;
}

int MEM_SetMallocFuncs(const MEM_MallocFuncs* newFuncs, MEM_MallocFuncs* oldFuncs) {
  if (oldFuncs) *oldFuncs = gFuncs;
  if (!newFuncs) return -1;
  gFuncs = *newFuncs;
  return 0;
}

void MEM_FreeSafetyBlock(void) {
  std::free(gSafetyBlock);
  gSafetyBlock = nullptr;
}

int MEM_HeapCompact(void) { return 0; }

void MEM_Verify(const void*) {}

}  // extern "C"
