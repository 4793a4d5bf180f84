#pragma once

#include <cstddef>
#include <cstdint>

// Platform-layer memory blocks. Each block keeps its size just in front of the
// address handed out, so the layer can keep a running count of what is
// allocated and call a purge procedure before it would pass its limit.

void* PB_PtrAlloc(unsigned long size, unsigned char clear);
void PB_PtrFree(void* p);
// Resizes a block of PB_PtrAlloc. Null on failure (the old block stays valid);
// a null block gives null.
void* PB_PtrRealloc(void* block, unsigned long size, unsigned char zeroNew);
void PB_ZeroMemory(void* p, unsigned long n);

// Size recorded for a block of PB_PtrAlloc (0 for null).
unsigned long PB_PtrSize(const void* p);

// Bytes currently allocated through PB_PtrAlloc.
unsigned long PB_AllocatedBytes();

// The purge procedure is called with the number of bytes wanted when a new
// block would take the count past the limit. A limit of 0 means no limit.
typedef void (*PB_PurgeProc)(unsigned long bytesWanted);
void PB_SetMemoryLimit(unsigned long limit, PB_PurgeProc purge);

// Wall-clock milliseconds that wrap about every 71.6 minutes; used as a
// changing seed, never for measuring.
uint32_t PB_Milliseconds();
