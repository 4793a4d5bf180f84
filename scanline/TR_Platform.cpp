#include "TR_Platform.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "BPath.h"
#include "Sfmt19937.h"
#include "HostMemorySize.h"
#include "TR_Ray.h"
#include "TR_Shading.h"
#include "TR_World.h"

namespace {

// The world that printing and error reports go through. Reports may come
// from several render threads at once, so the pointer is atomic.
std::atomic<TR_World*> sCurrentWorld{nullptr};

char sHomeDir[1024];
char sFullPathDir[1024];
int16_t sVRefNum = 0;
int64_t sDirID = 0;
int sKesmireDone = 0;

}  // namespace

// ---- Memory ----

void* TR_platform_malloc(TR_World* world, unsigned long size) {
  if (size == 0) return nullptr;
  void* block = malloc(size);
  if (!block) TR_RiErrorPrint(world, 1, 3, "Completely out of memory!");
  return block;
}

void* TR_platform_calloc(TR_World* world, unsigned long count, unsigned long size) {
  if (count == 0 || size == 0) return nullptr;
  void* block = calloc(count, size);
  if (!block) TR_RiErrorPrint(world, 3, 3, "Completely out of memory!");
  return block;
}

void* TR_platform_realloc(TR_World*, void* block, unsigned long size) { return realloc(block, size); }

void TR_platform_memmove(void* destination, void const* source, unsigned long length) {
  memmove(destination, source, length);
}

void TR_platform_free(TR_World*, void* block) {
  if (block) free(block);
}

// A private heap is an arena: every block carries a header that links it
// into its heap, so destroying the heap frees whatever is left in it.
struct TR_HeapBlock {
  TR_HeapBlock* prev;
  TR_HeapBlock* next;
  unsigned long size;
  unsigned long pad;  // keeps the payload 16-byte aligned
};

struct TR_PlatformHeap {
  std::mutex lock;
  TR_HeapBlock* first = nullptr;
  uint64_t bytesInUse = 0;
};

TR_PlatformHeap* TR_PlatformHeapCreate() { return new (std::nothrow) TR_PlatformHeap; }

void TR_PlatformHeapDestroy(TR_PlatformHeap* heap) {
  if (!heap) return;
  TR_HeapBlock* block = heap->first;
  while (block) {
    TR_HeapBlock* next = block->next;
    free(block);
    block = next;
  }
  delete heap;
}

void* TR_HeapAlloc(TR_PlatformHeap* heap, unsigned long size) {
  if (!heap) return nullptr;
  TR_HeapBlock* block = static_cast<TR_HeapBlock*>(malloc(sizeof(TR_HeapBlock) + size));
  if (!block) return nullptr;
  block->size = size;
  block->prev = nullptr;
  std::lock_guard<std::mutex> guard(heap->lock);
  block->next = heap->first;
  if (heap->first) heap->first->prev = block;
  heap->first = block;
  heap->bytesInUse += size;
  return block + 1;
}

void TR_HeapFree(TR_PlatformHeap* heap, void* payload) {
  if (!heap || !payload) return;
  TR_HeapBlock* block = static_cast<TR_HeapBlock*>(payload) - 1;
  {
    std::lock_guard<std::mutex> guard(heap->lock);
    if (block->prev)
      block->prev->next = block->next;
    else
      heap->first = block->next;
    if (block->next) block->next->prev = block->prev;
    heap->bytesInUse -= block->size;
  }
  free(block);
}

uint64_t TR_PlatformHeapBytesInUse(TR_PlatformHeap const* heap) { return heap ? heap->bytesInUse : 0; }

int32_t TR_platform_getAvailableVirtualMemory() {
  // Private heaps allocate through malloc, so the allocator's count holds them.
  uint64_t memory = HostMemorySize();
  if (memory > uint64_t(INT32_MAX)) memory = INT32_MAX;
  const struct mallinfo2 info = mallinfo2();
  const uint64_t inUse = info.uordblks + info.hblkhd;
  return inUse >= memory ? 0 : int32_t(memory - inUse);
}

// ---- Files and lines ----

FILE* TR_platform_fopen(char const* path, char const* mode) {
  if (!mode || !path) return nullptr;
  char buffer[4104];
  // Paths longer than the buffer are not opened rather than cut short.
  if (strlen(path) >= sizeof(buffer)) return nullptr;
  strcpy(buffer, path);
  return TR_fopen(buffer, mode);
}

char* TR_platform_fgets(char* buffer, int length, FILE* file) {
  if (!buffer || length <= 0 || !file) return nullptr;
  int count = 0;
  bool ended = false;
  while (count < length - 1) {
    const int c = fgetc(file);
    if (c == EOF) break;
    if (c == '\n' || c == '\r') {
      ended = true;
      break;
    }
    buffer[count++] = char(c);
  }
  buffer[count] = 0;
  // A last line without a line end is still a line.
  if (!ended && count == 0 && feof(file)) return nullptr;
  return buffer;
}

int TR_platform_deleteFile(char const* path) {
  if (!path) return 0;
  // unlink removes a final symbolic link itself, never what it points at.
  return unlink(path) == 0 ? 1 : 0;
}

namespace {

// Copies source into a new file beside destination, then renames it over
// destination so a reader never sees half a file.
bool CopyAcross(char const* source, char const* destination, mode_t mode) {
  const int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string temp = std::string(destination) + ".moveXXXXXX";
  const int out = mkstemp(&temp[0]);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = copyFileBytes(in, out);
  close(in);
  if (ok) ok = fchmod(out, mode & 07777) == 0;
  if (close(out) != 0) ok = false;
  if (ok) ok = rename(temp.c_str(), destination) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  return unlink(source) == 0;
}

}  // namespace

bool TR_platform_moveFile(char const* source, char const* destination) {
  if (!source || !destination || !*source || !*destination) return false;
  struct stat info;
  if (lstat(source, &info) != 0) return false;
  if (rename(source, destination) == 0) return true;
  if (errno != EXDEV || !S_ISREG(info.st_mode)) return false;
  return CopyAcross(source, destination, info.st_mode);
}

void TR_platformLib_pathToUniversalPath(char* path) {
  if (!path) return;
  for (char* c = path; *c; ++c)
    if (*c == ':') *c = '/';
}

char* TR_platform_pathToPlatformPath(char* path) { return path; }

// ---- Printing and settings ----

void TR_platform_print(char const* text) {
  TR_World* world = sCurrentWorld.load();
  if (!world || !text) return;
  if (world->hostFuncs.print) {
    world->hostFuncs.print(text);
    return;
  }
  if (world->previewMode) return;
  fputs(text, stdout);
  fflush(stdout);
}

void TR_platform_setWorldPtr(TR_World* world) { sCurrentWorld.store(world); }
TR_World* TR_platform_getWorldPtr() { return sCurrentWorld.load(); }

void TR_platform_setHomeDir(char const* path) {
  snprintf(sHomeDir, sizeof(sHomeDir), "%s", path ? path : "");
}
char const* TR_platform_getHomeDir() { return sHomeDir; }
void TR_platform_setFullPathDir(char const* path) {
  snprintf(sFullPathDir, sizeof(sFullPathDir), "%s", path ? path : "");
}
char const* TR_platform_getFullPathDir() { return sFullPathDir; }
void TR_platform_setVRefNum(int16_t vRefNum) { sVRefNum = vRefNum; }
int16_t TR_platform_getVRefNum() { return sVRefNum; }
void TR_platform_setDirID(int64_t dirID) { sDirID = dirID; }
int64_t TR_platform_getDirID() { return sDirID; }

// ---- Fixed stubs ----

void TR_platform_waitRound(int& round) {
  // About 50 microseconds of pausing before the first yield.
  if (round < 64) {
    ++round;
#if defined(__x86_64__) || defined(__i386__)
    for (int i = 0; i < 32; ++i) __builtin_ia32_pause();
#endif
    return;
  }
  sched_yield();
}

int TR_platform_multiTask(TR_World*) { return 0; }
int TR_platform_saveFrame(TR_World*) { return 0; }
void TR_platform_openImageInHelperApp(char const*) {}
int TR_platform_loadQTImage(void**, char*) { return -1; }
int TR_platform_isKesmireDone() { return sKesmireDone; }

TR_rgbColor SMP_shadernode_null(TR_World*, SMP_node*, TR_Globals*, int) { return TR_rgbColor{0.0f, 0.0f, 0.0f}; }

// ---- Random numbers: SFMT-19937 ----

namespace {

// One process-wide generator, drawn from on one thread at a time.
Sfmt19937 sGenerator;

}  // namespace

void init_gen_rand(uint32_t seed) { sGenerator.init_gen_rand(seed); }
void init_by_array(uint32_t const* key, int keyLength) { sGenerator.init_by_array(key, keyLength); }
uint32_t gen_rand32() { return sGenerator.gen_rand32(); }
uint64_t gen_rand64() { return sGenerator.gen_rand64(); }
// The generator's recursion runs over a whole state's worth of 128-bit
// words and reads back that far: a shorter array was written past its end
// (and read before its start). It is refused, as the fill calls refuse one.
void gen_rand_array(uint32_t* out, int size) {
  if (!out || size < Sfmt19937::kN) return;
  sGenerator.gen_rand_array(out, size);
}
void fill_array32(uint32_t* array, int count) { sGenerator.fill_array32(array, count); }
void fill_array64(uint64_t* array, int count) { sGenerator.fill_array64(array, count); }

char const* get_idstring() { return "SFMT-19937:122-18-1-11-1:dfffffef-ddfecb7f-bffaffff-bffffff6"; }
int get_min_array_size32() { return Sfmt19937::kN32; }
int get_min_array_size64() { return Sfmt19937::kN64; }
void sfmt_uninitialize() { sGenerator.uninitialize(); }

void TR_platform_srandom(int seed) { init_gen_rand(uint32_t(seed)); }

float TR_platform_random() { return sGenerator.random_float(); }

void TR_platform_init() {
  sfmt_uninitialize();
  TR_platform_srandom(1);
  TR_init_noise();
}
