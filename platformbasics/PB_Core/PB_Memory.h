#pragma once

#include <cstddef>
#include <cstdint>

// The clock used to live here; callers that include this header for it keep
// compiling.
#include "PB_Services.h"

// Platform-layer memory. Sized blocks keep their length in the 8 bytes just in
// front of the address handed out, so the layer can keep a running total of
// what it holds (in the globals record) and ask the purge procedure for
// memory back before the total passes the limit. Without a globals record
// everything still works; only the counting and the purge are skipped.

// ---- sized blocks ----

// Null when memory cannot be had (or the size cannot be represented); the
// total is unchanged by a failed call.
void* PB_PtrAlloc(unsigned long len, unsigned char clear);
// Null is ignored.
void PB_PtrFree(void* p);
// Null `p` gives null and allocates nothing. On failure the result is null and
// the old block stays valid and unchanged. When `clear` and the block grew,
// the added bytes are zero-filled.
void* PB_PtrRealloc(void* p, unsigned long len, unsigned char clear);
// The length asked for; `p` must be a live block of this allocator.
unsigned long PB_PtrGetSize(void* p);

// Adds `delta` to the total, for memory the caller obtained elsewhere.
void PB_AdjustMemoryAllocated(long delta);
// Total minus limit, or 0 when that is negative or there is no record.
unsigned long PB_MemoryNeededToPurge();
// True when `len` more bytes fit under the limit, else whether a purge
// released enough. With limit 0 every positive request answers false.
bool PB_PurgeIfNeeded(unsigned long len);
// Runs the purge procedure (not recursively); true only when it answered true
// and the total fell by at least `need`.
bool PB_CallPurgeProc(unsigned long need);
// Always false.
bool PB_FailAllocation(unsigned long len);

// ---- relocatable handles (all tolerate null) ----

char** PB_HandleAlloc(unsigned long len, unsigned char clear);
void PB_HandleFree(char** h);
// The same handle, or null when it cannot be resized (size and contents kept).
char** PB_HandleRealloc(char** h, unsigned long len, unsigned char clear);
unsigned long PB_HandleGetSize(char** h);
// The block's current address, pinned until unlocked.
char* PB_HandleLock(char** h);
bool PB_HandleUnlock(char** h);

// ---- fill, compare, zero ----

void PB_ZeroMemory(void* p, unsigned long len);
void PB_FillMemory(void* p, unsigned char value, unsigned long len);
void PB_FillMemory32(unsigned int* p, unsigned int value, unsigned long count);
void PB_FillMemory16(unsigned short* p, unsigned short value, unsigned long count);
// memcmp's result; 0 when either pointer is null.
int PB_CompareMemory(const void* a, const void* b, unsigned long len);
