#include "TR_Platform.h"

#include <fcntl.h>
#include <malloc.h>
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

int TR_platform_multiTask(TR_World*) { return 0; }
int TR_platform_saveFrame(TR_World*) { return 0; }
void TR_platform_openImageInHelperApp(char const*) {}
int TR_platform_loadQTImage(void**, char*) { return -1; }
int TR_platform_isKesmireDone() { return sKesmireDone; }

TR_rgbColor SMP_shadernode_null(TR_World*, SMP_node*, TR_Globals*, int) { return TR_rgbColor{0.0f, 0.0f, 0.0f}; }

// ---- Random numbers: SFMT-19937 ----

namespace {

enum { kN = 156, kN32 = 624, kN64 = 312, kPos1 = 122, kSL1 = 18, kSL2 = 1, kSR1 = 11, kSR2 = 1 };
const uint32_t kMask[4] = {0xdfffffefU, 0xddfecb7fU, 0xbffaffffU, 0xbffffff6U};
const uint32_t kParity[4] = {0x00000001U, 0x00000000U, 0x00000000U, 0x13c9e684U};

struct W128 {
  uint32_t u[4];
};

// One process-wide state, drawn from on one thread at a time.
W128 sState[kN];
uint32_t* const sState32 = &sState[0].u[0];
int sIndex = kN32;
bool sInitialized = false;
uint32_t sLastSeed = 0;
// Whether the state is still the one sLastSeed made; anything else that
// changes the state clears it, so seeding again really reseeds.
bool sSeedIsState = false;

inline void rshift128(W128* out, W128 const* in, int shift) {
  const uint64_t th = (uint64_t(in->u[3]) << 32) | in->u[2];
  const uint64_t tl = (uint64_t(in->u[1]) << 32) | in->u[0];
  uint64_t oh = th >> (shift * 8);
  uint64_t ol = tl >> (shift * 8);
  ol |= th << (64 - shift * 8);
  out->u[1] = uint32_t(ol >> 32);
  out->u[0] = uint32_t(ol);
  out->u[3] = uint32_t(oh >> 32);
  out->u[2] = uint32_t(oh);
}

inline void lshift128(W128* out, W128 const* in, int shift) {
  const uint64_t th = (uint64_t(in->u[3]) << 32) | in->u[2];
  const uint64_t tl = (uint64_t(in->u[1]) << 32) | in->u[0];
  uint64_t oh = th << (shift * 8);
  uint64_t ol = tl << (shift * 8);
  oh |= tl >> (64 - shift * 8);
  out->u[1] = uint32_t(ol >> 32);
  out->u[0] = uint32_t(ol);
  out->u[3] = uint32_t(oh >> 32);
  out->u[2] = uint32_t(oh);
}

inline void doRecursion(W128* r, W128 const* a, W128 const* b, W128 const* c, W128 const* d) {
  W128 x, y;
  lshift128(&x, a, kSL2);
  rshift128(&y, c, kSR2);
  for (int i = 0; i < 4; ++i)
    r->u[i] = a->u[i] ^ x.u[i] ^ ((b->u[i] >> kSR1) & kMask[i]) ^ y.u[i] ^ (d->u[i] << kSL1);
}

void genRandAll() {
  W128* r1 = &sState[kN - 2];
  W128* r2 = &sState[kN - 1];
  int i = 0;
  for (; i < kN - kPos1; ++i) {
    doRecursion(&sState[i], &sState[i], &sState[i + kPos1], r1, r2);
    r1 = r2;
    r2 = &sState[i];
  }
  for (; i < kN; ++i) {
    doRecursion(&sState[i], &sState[i], &sState[i + kPos1 - kN], r1, r2);
    r1 = r2;
    r2 = &sState[i];
  }
}

void periodCertification() {
  uint32_t inner = 0;
  for (int i = 0; i < 4; ++i) inner ^= sState32[i] & kParity[i];
  for (int i = 16; i > 0; i >>= 1) inner ^= inner >> i;
  if (inner & 1) return;
  for (int i = 0; i < 4; ++i) {
    uint32_t work = 1;
    for (int j = 0; j < 32; ++j) {
      if (work & kParity[i]) {
        sState32[i] ^= work;
        return;
      }
      work <<= 1;
    }
  }
}

inline uint32_t func1(uint32_t x) { return (x ^ (x >> 27)) * uint32_t(1664525U); }
inline uint32_t func2(uint32_t x) { return (x ^ (x >> 27)) * uint32_t(1566083941U); }

}  // namespace

void init_gen_rand(uint32_t seed) {
  if (sInitialized && sSeedIsState && seed == sLastSeed) {
    sIndex = kN32;
    return;
  }
  sState32[0] = seed;
  for (int i = 1; i < kN32; ++i)
    sState32[i] = 1812433253U * (sState32[i - 1] ^ (sState32[i - 1] >> 30)) + uint32_t(i);
  periodCertification();
  sLastSeed = seed;
  sInitialized = true;
  sSeedIsState = true;
  sIndex = kN32;
  genRandAll();
}

void init_by_array(uint32_t const* key, int keyLength) {
  const int size = kN * 4;
  const int lag = size >= 623 ? 11 : size >= 68 ? 7 : size >= 39 ? 5 : 3;
  const int mid = (size - lag) / 2;
  memset(sState, 0x8b, sizeof(sState));
  int count = keyLength + 1 > kN32 ? keyLength + 1 : kN32;
  uint32_t r = func1(sState32[0] ^ sState32[mid] ^ sState32[kN32 - 1]);
  sState32[mid] += r;
  r += uint32_t(keyLength);
  sState32[mid + lag] += r;
  sState32[0] = r;
  count--;
  int i = 1, j = 0;
  for (; j < count && j < keyLength; ++j) {
    r = func1(sState32[i] ^ sState32[(i + mid) % kN32] ^ sState32[(i + kN32 - 1) % kN32]);
    sState32[(i + mid) % kN32] += r;
    r += key[j] + uint32_t(i);
    sState32[(i + mid + lag) % kN32] += r;
    sState32[i] = r;
    i = (i + 1) % kN32;
  }
  for (; j < count; ++j) {
    r = func1(sState32[i] ^ sState32[(i + mid) % kN32] ^ sState32[(i + kN32 - 1) % kN32]);
    sState32[(i + mid) % kN32] += r;
    r += uint32_t(i);
    sState32[(i + mid + lag) % kN32] += r;
    sState32[i] = r;
    i = (i + 1) % kN32;
  }
  for (j = 0; j < kN32; ++j) {
    r = func2(sState32[i] + sState32[(i + mid) % kN32] + sState32[(i + kN32 - 1) % kN32]);
    sState32[(i + mid) % kN32] ^= r;
    r -= uint32_t(i);
    sState32[(i + mid + lag) % kN32] ^= r;
    sState32[i] = r;
    i = (i + 1) % kN32;
  }
  sIndex = kN32;
  periodCertification();
  sInitialized = true;
  sSeedIsState = false;
}

// Unlike the published generator, running past the end of the state starts
// the same block again instead of regenerating: outputs repeat every 624
// values after each seeding.
uint32_t gen_rand32() {
  if (sIndex >= kN32) sIndex = 0;
  return sState32[sIndex++];
}

uint64_t gen_rand64() {
  if (sIndex >= kN32) sIndex = 0;
  const int word = sIndex / 2;
  const uint64_t value = uint64_t(sState32[word * 2]) | (uint64_t(sState32[word * 2 + 1]) << 32);
  sIndex += 2;
  return value;
}

void gen_rand_array(uint32_t* out, int size) {
  sSeedIsState = false;
  W128* array = reinterpret_cast<W128*>(out);
  W128* r1 = &sState[kN - 2];
  W128* r2 = &sState[kN - 1];
  int i = 0, j = 0;
  for (; i < kN - kPos1; ++i) {
    doRecursion(&array[i], &sState[i], &sState[i + kPos1], r1, r2);
    r1 = r2;
    r2 = &array[i];
  }
  for (; i < kN; ++i) {
    doRecursion(&array[i], &sState[i], &array[i + kPos1 - kN], r1, r2);
    r1 = r2;
    r2 = &array[i];
  }
  for (; i < size - kN; ++i) {
    doRecursion(&array[i], &array[i - kN], &array[i + kPos1 - kN], r1, r2);
    r1 = r2;
    r2 = &array[i];
  }
  for (j = 0; j < 2 * kN - size; ++j) sState[j] = array[j + size - kN];
  for (; i < size; ++i, ++j) {
    doRecursion(&array[i], &array[i - kN], &array[i + kPos1 - kN], r1, r2);
    r1 = r2;
    r2 = &array[i];
    sState[j] = array[i];
  }
}

// The caller's array must hold at least get_min_array_size32() words and a
// multiple of four; shorter requests are refused rather than overrun.
void fill_array32(uint32_t* array, int count) {
  if (!array || count < kN32 || count % 4 != 0) return;
  gen_rand_array(array, count / 4);
  sIndex = kN32;
}

void fill_array64(uint64_t* array, int count) {
  if (!array || count < kN64 || count % 2 != 0) return;
  gen_rand_array(reinterpret_cast<uint32_t*>(array), count / 2);
  sIndex = kN32;
}

char const* get_idstring() { return "SFMT-19937:122-18-1-11-1:dfffffef-ddfecb7f-bffaffff-bffffff6"; }
int get_min_array_size32() { return kN32; }
int get_min_array_size64() { return kN64; }
void sfmt_uninitialize() { sIndex = kN32; }

void TR_platform_srandom(int seed) { init_gen_rand(uint32_t(seed)); }

float TR_platform_random() { return float(double(gen_rand32()) * (1.0 / 4294967295.0)); }

void TR_platform_init() {
  sfmt_uninitialize();
  TR_platform_srandom(1);
  TR_init_noise();
}
