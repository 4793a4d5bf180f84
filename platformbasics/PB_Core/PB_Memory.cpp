#include "PB_Memory.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CPB_Globals.h"
#include "HostHandle.h"

namespace {

// Length stored in front of every sized block.
typedef unsigned long BlockLength;
static_assert(sizeof(BlockLength) == 8, "blocks carry an 8-byte length");
const unsigned long kHeader = sizeof(BlockLength);

char* RawOf(void* p) { return static_cast<char*>(p) - kHeader; }

BlockLength LengthOf(void* p) {
  BlockLength len;
  std::memcpy(&len, RawOf(p), sizeof(len));
  return len;
}

void StoreLength(char* raw, BlockLength len) { std::memcpy(raw, &len, sizeof(len)); }

// Adds a signed change to the total, clamping below at 0.
void AddToTotal(CPB_GlobalsData* g, __int128 delta) {
  if (!g) return;
  __int128 t = static_cast<__int128>(g->mMemoryAllocated) + delta;
  if (t < 0) t = 0;
  if (t > INT64_MAX) t = INT64_MAX;
  g->mMemoryAllocated = static_cast<int64_t>(t);
}

void AddUnsigned(CPB_GlobalsData* g, unsigned long n) { AddToTotal(g, static_cast<__int128>(n)); }
void SubUnsigned(CPB_GlobalsData* g, unsigned long n) { AddToTotal(g, -static_cast<__int128>(n)); }

// Excess of `request` over the limit, as a signed number.
long long Excess(const CPB_GlobalsData* g, unsigned long request) {
  return static_cast<long long>(request + static_cast<unsigned long>(g->mMemoryAllocated) -
                                static_cast<unsigned long>(g->mMemoryLimit));
}

// Asks for memory back before a request; the allocation goes ahead whatever
// the purge achieved.
void PurgeCheck(unsigned long request) {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (!g) return;
  const long long excess = Excess(g, request);
  if (excess > 0) PB_CallPurgeProc(static_cast<unsigned long>(excess));
}

}  // namespace

// ---- sized blocks ----

void* PB_PtrAlloc(unsigned long len, unsigned char clear) {
  if (len > ULONG_MAX - kHeader) return nullptr;
  PurgeCheck(len);
  char* raw = static_cast<char*>(std::malloc(len + kHeader));
  if (!raw) return nullptr;
  StoreLength(raw, len);
  if (clear) std::memset(raw + kHeader, 0, len);
  AddUnsigned(CPB_Globals::Get_(), len);
  return raw + kHeader;
}

void PB_PtrFree(void* p) {
  if (!p) return;
  SubUnsigned(CPB_Globals::Get_(), LengthOf(p));
  std::free(RawOf(p));
}

void* PB_PtrRealloc(void* p, unsigned long len, unsigned char clear) {
  if (!p) return nullptr;
  if (len > ULONG_MAX - kHeader) return nullptr;
  const unsigned long oldLen = LengthOf(p);
  if (len > oldLen) PurgeCheck(len - oldLen);
  char* raw = static_cast<char*>(std::realloc(RawOf(p), len + kHeader));
  if (!raw) return nullptr;
  StoreLength(raw, len);
  if (clear && len > oldLen) std::memset(raw + kHeader + oldLen, 0, len - oldLen);
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (len >= oldLen)
    AddUnsigned(g, len - oldLen);
  else
    SubUnsigned(g, oldLen - len);
  return raw + kHeader;
}

unsigned long PB_PtrGetSize(void* p) { return LengthOf(p); }

void PB_AdjustMemoryAllocated(long delta) {
  AddToTotal(CPB_Globals::Get_(), static_cast<__int128>(delta));
}

unsigned long PB_MemoryNeededToPurge() {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (!g) return 0;
  const __int128 d = static_cast<__int128>(g->mMemoryAllocated) - static_cast<__int128>(g->mMemoryLimit);
  return d > 0 ? static_cast<unsigned long>(d) : 0;
}

bool PB_PurgeIfNeeded(unsigned long len) {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (!g) return false;
  const long long excess = Excess(g, len);
  if (excess <= 0) return true;
  return PB_CallPurgeProc(static_cast<unsigned long>(excess));
}

bool PB_CallPurgeProc(unsigned long need) {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (!g || g->mMemoryLimit == 0 || g->mInPurgeProc == 1) return false;
  g->mInPurgeProc = 1;
  const unsigned long before = static_cast<unsigned long>(g->mMemoryAllocated);
  const bool released = g->mPurgeProc && g->mPurgeProc(need) != 0;
  // The procedure may have torn the record down; read it again.
  g = CPB_Globals::Get_();
  if (!g) return false;
  g->mInPurgeProc = 0;
  const unsigned long after = static_cast<unsigned long>(g->mMemoryAllocated);
  return released && need + after <= before;
}

bool PB_FailAllocation(unsigned long) { return false; }

// ---- handles ----

char** PB_HandleAlloc(unsigned long len, unsigned char clear) {
  PurgeCheck(len);
  char** h = HostHandle_New(len, clear != 0);
  if (!h) return nullptr;
  AddUnsigned(CPB_Globals::Get_(), HostHandle_Size(h));
  return h;
}

void PB_HandleFree(char** h) {
  if (!h) return;
  SubUnsigned(CPB_Globals::Get_(), HostHandle_Size(h));
  HostHandle_Dispose(h);
}

char** PB_HandleRealloc(char** h, unsigned long len, unsigned char clear) {
  if (!h) return nullptr;
  const unsigned long oldLen = HostHandle_Size(h);
  if (len > oldLen) PurgeCheck(len - oldLen);
  if (!HostHandle_SetSize(h, len)) return nullptr;
  const unsigned long newLen = HostHandle_Size(h);
  if (clear && newLen > oldLen) std::memset(*h + oldLen, 0, newLen - oldLen);
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (newLen >= oldLen)
    AddUnsigned(g, newLen - oldLen);
  else
    SubUnsigned(g, oldLen - newLen);
  return h;
}

unsigned long PB_HandleGetSize(char** h) { return HostHandle_Size(h); }

char* PB_HandleLock(char** h) {
  if (!h) return nullptr;
  HostHandle_Lock(h);
  return *h;
}

bool PB_HandleUnlock(char** h) { return h && HostHandle_Unlock(h); }

// ---- fill, compare, zero ----

void PB_ZeroMemory(void* p, unsigned long len) {
  if (p && len) std::memset(p, 0, len);
}

void PB_FillMemory(void* p, unsigned char value, unsigned long len) {
  if (p && len) std::memset(p, value, len);
}

void PB_FillMemory32(unsigned int* p, unsigned int value, unsigned long count) {
  if (!p || !count) return;
  unsigned long i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
#endif
  for (; i < count; ++i) p[i] = value;
}

void PB_FillMemory16(unsigned short* p, unsigned short value, unsigned long count) {
  if (!p || !count) return;
  unsigned long i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi16(static_cast<short>(value));
  for (; i + 8 <= count; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
#endif
  for (; i < count; ++i) p[i] = value;
}

int PB_CompareMemory(const void* a, const void* b, unsigned long len) {
  if (!a || !b) return 0;
  return std::memcmp(a, b, len);
}
