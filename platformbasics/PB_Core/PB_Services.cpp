/*
 * Clock readings, a guarded callback, a small value table, string helpers and a checksum, built on
 * the C library and the shared globals record. The callback and the table look the record up on
 * each call and answer false, 0 or null when it is absent; the other functions keep no state here.
 * A table entry must be allocated before a value can be stored in it, and freeing it drops the
 * value.
 */
#include "PB_Services.h"

#include <ctime>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "CPB_Globals.h"

uint32_t PB_Microseconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(tv.tv_sec) * 1000000u + static_cast<uint32_t>(tv.tv_usec);
}

uint32_t PB_Milliseconds() { return PB_Microseconds() / 1000u; }

// Seconds and nanoseconds are scaled separately in 64 bits, since nanoseconds times 60 can exceed
// 32 bits: 2.5 s gives 120 + 30 = 150.
uint32_t PB_Ticks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * 60u +
                         static_cast<uint64_t>(ts.tv_nsec) * 60u / 1000000000u;
  return static_cast<uint32_t>(ticks);
}

void PB_Sleep(unsigned int ms) { usleep(static_cast<useconds_t>(ms * 1000u)); }

// ---- busy procedure ----

bool PB_CallBusyProc() {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (!g || g->mInBusyProc || !g->mBusyProc) return false;
  // Set before the call, so a busy procedure that calls back into this function gets false instead
  // of recursing.
  g->mInBusyProc = 1;
  g->mBusyProc();
  // The procedure may have torn the record down.
  if (CPB_GlobalsData* after = CPB_Globals::Get_()) after->mInBusyProc = 0;
  return true;
}

// ---- threads ----

unsigned long PB_GetCurrentThreadId() { return 1; }
int PB_BeginThread(void (*)(void*), unsigned int, void*) { return 0; }
int PB_EndThread() { return 0; }

// ---- value table ----

namespace {

// Shared gate of the table functions: null covers both an index out of range and an absent record.
CPB_TlsEntry* TlsEntry(unsigned int i) {
  if (i >= kPB_TlsCount) return nullptr;
  CPB_GlobalsData* g = CPB_Globals::Get_();
  return g ? &g->mTls[i] : nullptr;
}

}  // namespace

bool PB_TlsAlloc(unsigned int i) {
  CPB_TlsEntry* e = TlsEntry(i);
  if (!e || e->mAllocated) return false;
  e->mAllocated = 1;
  return true;
}

bool PB_TlsAllocated(unsigned int i) {
  const CPB_TlsEntry* e = TlsEntry(i);
  return e && e->mAllocated;
}

int PB_TlsAllocated() {
  CPB_GlobalsData* g = CPB_Globals::Get_();
  if (!g) return 0;
  int n = 0;
  for (const CPB_TlsEntry& e : g->mTls) n += e.mAllocated ? 1 : 0;
  return n;
}

void* PB_TlsGetValue(unsigned int i) {
  const CPB_TlsEntry* e = TlsEntry(i);
  return e && e->mAllocated ? e->mValue : nullptr;
}

bool PB_TlsSetValue(unsigned int i, void* value) {
  CPB_TlsEntry* e = TlsEntry(i);
  if (!e || !e->mAllocated) return false;
  e->mValue = value;
  return true;
}

bool PB_TlsFree(unsigned int i) {
  CPB_TlsEntry* e = TlsEntry(i);
  if (!e || !e->mAllocated) return false;
  e->mAllocated = 0;
  // PB_TlsAlloc leaves mValue alone, so clearing it here keeps the old pointer from the entry's
  // next user.
  e->mValue = nullptr;
  return true;
}

// ---- strings ----

bool PB_CToPString(char* cstr, unsigned char* pstr, int size) {
  if (!cstr || !pstr || size < 1) return false;
  if (size > 256) size = 256;  // the length byte holds at most 255
  size_t n = std::strlen(cstr);
  // With size 5 and "abcdefg", n becomes 4: the length byte plus "abcd" fill the buffer, and no
  // terminator is written.
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  pstr[0] = static_cast<unsigned char>(n);
  std::memcpy(pstr + 1, cstr, n);
  return true;
}

bool PB_PToCString(unsigned char* pstr, char* cstr, int size) {
  if (!pstr || !cstr || size < 1) return false;
  size_t n = pstr[0];
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  // The length is already in n and memmove allows overlap, so a buffer can be converted in place.
  std::memmove(cstr, pstr + 1, n);
  cstr[n] = '\0';
  return true;
}

char* PB_strcpy(char* dst, const char* src) {
  if (!dst || !src) return nullptr;
  return std::strcpy(dst, src);
}

char* PB_strcat(char* dst, const char* src) {
  if (!dst || !src) return nullptr;
  return std::strcat(dst, src);
}

int PB_strcmp(const char* a, const char* b) {
  if (!a || !b) return 0;
  return std::strcmp(a, b);
}

unsigned long PB_strlen(const char* s) { return s ? std::strlen(s) : 0; }

bool PB_tolower(char* s) {
  if (!s) return false;
  // The unsigned char cast keeps bytes above 127 from reaching tolower as negative values, which
  // it does not accept.
  for (; *s; ++s) *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
  return true;
}

bool PB_toupper(char* s) {
  if (!s) return false;
  for (; *s; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
  return true;
}

// ---- checksum ----

uint32_t PB_Checksum(char* data, unsigned int len) {
  if (!data) return 0;
  const uint32_t n = len / 4;
  const uint32_t t = len % 4;
  uint32_t sum = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  for (uint32_t i = 0; i < n; ++i) {
    // Assembling the word from bytes makes the result independent of alignment and host byte
    // order.
    const unsigned char* b = bytes + 4 * i;
    const uint32_t w = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                       static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    sum += w + (n - 1 - i);
  }
  for (uint32_t j = 0; j < t; ++j) {
    // Bytes 01 00 00 00 02 FF give 1 + 0 for the word, then 2 + 1 and -1 + 0, so the sum is 3.
    const int8_t c = static_cast<int8_t>(bytes[4 * n + j]);
    sum += static_cast<uint32_t>(static_cast<int32_t>(c)) + (t - 1 - j);
  }
  return sum;
}
