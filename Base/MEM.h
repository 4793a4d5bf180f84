#pragma once

#include <cstddef>

// Counted memory blocks: arrays of fixed-size elements used as plain C arrays.
// The pointer handed out is the address of the first element; a header in
// front of it keeps the number of elements in use, the spare elements behind
// them, the element size and the spare count to leave after a growth.
//
// Allocation failure is handled once for the whole process: the first failure
// sets gMemAllocFailed, gives back the safety reserve and calls the alert
// handler; from then on every allocating call refuses at once (alerting with
// code 0) until the host program clears the flag.

extern "C" {

// Set to 1 by the first failed allocation; only host programs clear it.
extern unsigned char gMemAllocFailed;

// Alert codes passed to the alert handler.
enum {
  MEM_ALERT_REFUSED = 0,  // refused because gMemAllocFailed is set
  MEM_ALERT_FAILED = 1    // an allocation has just failed
};

typedef int (*MEM_AlertProc)(char code);

// The allocator functions every block is taken from, in this order.
struct MEM_MallocFuncs {
  void (*freeFunc)(void*);
  void* (*mallocFunc)(size_t);
  void* (*callocFunc)(size_t, size_t);
  void* (*reallocFunc)(void*, size_t);
};

void* MEM_Alloc(long count, long elementSize, long extra);
void* MEM_Calloc(long count, long elementSize, long extra);
void MEM_Free(void* block);

bool MEM_IsMemBlock(const void* block);
long MEM_NumbBlocks(const void* block);
long MEM_GetTotalNumbBlocks(const void* block);
long MEM_DesiredExtra(const void* block);
void MEM_SetDesiredExtra(void* block, long extra);

void MEM_Empty(void* block);
void* MEM_Append(void* block, const void* source, long n, short* failed);
void* MEM_Copy(const void* source, void* destination);
void* MEM_TotalSize(void* block, long n);
void* MEM_TotalSizeGrowExtra(void* block, long n);
void* MEM_TotalSizeRealloc(void* block, long n);
void* MEM_ReAlloc(void* block, long count, long elementSize, long extra);

bool MEM_Available(long bytes);
int MEM_Alert(char code);
MEM_AlertProc MEM_SetAlertHandler(MEM_AlertProc handler);
int MEM_SetMallocFuncs(const MEM_MallocFuncs* newFuncs, MEM_MallocFuncs* oldFuncs);
void MEM_FreeSafetyBlock(void);
int MEM_HeapCompact(void);
void MEM_Verify(const void* block);

}  // extern "C"
