#pragma once

// The scanline engine's thin platform layer: memory with out-of-memory
// reports, private heaps, files and lines, printing through the current
// world, folder settings, fixed stubs and the random number generator.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "TR_Records.h"

class TR_World;

// ---- Memory ----
void* TR_platform_malloc(TR_World* world, unsigned long size);
void* TR_platform_calloc(TR_World* world, unsigned long count, unsigned long size);
void* TR_platform_realloc(TR_World* world, void* block, unsigned long size);
void TR_platform_memmove(void* destination, void const* source, unsigned long length);
void TR_platform_free(TR_World* world, void* block);

// A private heap: destroying it frees every block allocated from it.
struct TR_PlatformHeap;
TR_PlatformHeap* TR_PlatformHeapCreate();
void TR_PlatformHeapDestroy(TR_PlatformHeap* heap);
void* TR_HeapAlloc(TR_PlatformHeap* heap, unsigned long size);
void TR_HeapFree(TR_PlatformHeap* heap, void* block);
// Bytes currently allocated from the heap.
uint64_t TR_PlatformHeapBytesInUse(TR_PlatformHeap const* heap);
// The machine's memory size (at most the 32-bit maximum) minus the bytes
// in use by the allocator and all private heaps; never below 0.
int32_t TR_platform_getAvailableVirtualMemory();

// ---- Files and lines ----
FILE* TR_platform_fopen(char const* path, char const* mode);
char* TR_platform_fgets(char* buffer, int length, FILE* file);
int TR_platform_deleteFile(char const* path);
// Moves a file, replacing a destination that exists; across file systems the
// file is copied next to the destination and renamed over it. False for a
// missing source or a move that failed, which leaves the source in place.
bool TR_platform_moveFile(char const* source, char const* destination);
void TR_platformLib_pathToUniversalPath(char* path);
char* TR_platform_pathToPlatformPath(char* path);

// ---- Printing and settings ----
void TR_platform_print(char const* text);
void TR_platform_setWorldPtr(TR_World* world);
TR_World* TR_platform_getWorldPtr();
void TR_platform_setHomeDir(char const* path);
char const* TR_platform_getHomeDir();
void TR_platform_setFullPathDir(char const* path);
char const* TR_platform_getFullPathDir();
void TR_platform_setVRefNum(int16_t vRefNum);
int16_t TR_platform_getVRefNum();
void TR_platform_setDirID(int64_t dirID);
int64_t TR_platform_getDirID();

// ---- Waiting on another thread ----

// One round of waiting for a word another render thread is about to
// release (an object being diced, a vertex being shaded). The holders finish
// within microseconds, so the first rounds only pause the processor; later
// rounds give it up, so that a holder which was descheduled on a busy
// machine gets to run. Giving it up from the first round cost a whole
// scheduler slice per wait whenever other processes were runnable.
void TR_platform_waitRound(int& round);

// ---- Fixed stubs ----
int TR_platform_multiTask(TR_World* world);
int TR_platform_saveFrame(TR_World* world);
void TR_platform_openImageInHelperApp(char const* path);
int TR_platform_loadQTImage(void** image, char* path);
int TR_platform_isKesmireDone();

// ---- Render threads (answer "no render running" while none exists) ----
uint8_t TR_platform_pauseThreads(TR_World* world);
void TR_platform_resumeThreads(TR_World* world);
void TR_platform_stopThreads(TR_World* world);
void TR_threadErrorCallback(TR_World* world, char const* text);

// ---- Random numbers ----
void TR_platform_init();
void TR_platform_srandom(int seed);
float TR_platform_random();

// SFMT-19937 with the engine's differences (see the implementation).
void init_gen_rand(uint32_t seed);
void init_by_array(uint32_t const* key, int count);
uint32_t gen_rand32();
uint64_t gen_rand64();
void fill_array32(uint32_t* array, int count);
void fill_array64(uint64_t* array, int count);
// Generates size128 words of 128 bits into array (advancing the state).
void gen_rand_array(uint32_t* array, int size128);
char const* get_idstring();
int get_min_array_size32();
int get_min_array_size64();
void sfmt_uninitialize();

// The evaluator of nodes whose component is unknown: black.
TR_rgbColor SMP_shadernode_null(TR_World* world, SMP_node* node, TR_Globals* globals, int thread);
