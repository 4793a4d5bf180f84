#pragma once

// The paged stores of render objects and attribute records, the buckets, the
// A-buffer, the hierarchical Z-buffer and the random table of a world.

#include <cstdint>
#include <map>
#include <string>

#include "TR_Records.h"

#include "BMutex.h"

class TR_World;

// Holds a lock for its scope; a null lock is not taken.
struct TR_LockGuard {
  explicit TR_LockGuard(BMutex* mutex) : fMutex(mutex) {
    if (fMutex) fMutex->Lock();
  }
  ~TR_LockGuard() {
    if (fMutex) fMutex->Unlock();
  }
  TR_LockGuard(const TR_LockGuard&) = delete;
  TR_LockGuard& operator=(const TR_LockGuard&) = delete;
  BMutex* fMutex;
};

// Paged array of render objects: a page holds 262144 objects allocated as one
// block, so an object never moves while the array grows.
class TR_ObjectArray {
 public:
  enum { kPageShift = 18, kPageSize = 1 << kPageShift };

  TR_ObjectArray() = default;
  ~TR_ObjectArray() { Free(); }
  TR_ObjectArray(const TR_ObjectArray&) = delete;
  TR_ObjectArray& operator=(const TR_ObjectArray&) = delete;

  void SetWorld(TR_World* world) { fWorld = world; }
  bool Valid() const { return fPages != nullptr; }
  void Free();
  // Resizes to hold count objects; non-zero when the page table cannot be
  // allocated (which includes shrinking an array with pages to none).
  int ReAlloc(int count);
  // Releases one reference of the object.
  void MarkForCull(TR_Object* object);
  // Does nothing: objects keep their places, buckets sort their own lists.
  void SortFrontToBack(int count);

  TR_Object* operator[](int index) const { return &fPages[index >> kPageShift][index & (kPageSize - 1)]; }
  int PageCount() const { return fPageCount; }

  BMutex* lock = nullptr;

 private:
  TR_World* fWorld = nullptr;
  TR_Object** fPages = nullptr;
  int fPageCount = 0;
};

struct TR_ObjectStore {
  int32_t count = 0;
  int32_t capacity = 0;
  TR_ObjectArray array;
  BMutex* lock = nullptr;  // owned
};

// Paged array of attribute records (pages of 1024, zero-filled).
class TR_AttributeArray {
 public:
  enum { kPageShift = 10, kPageSize = 1 << kPageShift };

  TR_AttributeArray() = default;
  ~TR_AttributeArray() { Free(); }
  TR_AttributeArray(const TR_AttributeArray&) = delete;
  TR_AttributeArray& operator=(const TR_AttributeArray&) = delete;

  // Resizes to hold count records; non-zero on failure.
  int Alloc(int count);
  bool Valid() const { return fPages != nullptr; }
  void Free();
  TR_Attribute* operator[](int index) const { return &fPages[index >> kPageShift][index & (kPageSize - 1)]; }

  TR_World* world = nullptr;

 private:
  TR_Attribute** fPages = nullptr;
  int fPageCount = 0;
};

struct TR_AttributeStore {
  int32_t count = 0;     // the index the next record takes
  int32_t capacity = 0;
  BMutex* lock = nullptr;  // may be null
  TR_AttributeArray array;
  std::map<std::string, int> names;  // the "identifier" attribute
  TR_World* world = nullptr;
};

// A bucket's list of objects to render with its own recursive lock.
struct TR_Bucket {
  TR_Object** objects = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  BMutex* lock = nullptr;
  uint8_t inUse = 0;
};

struct aB_pixel;
struct aB_block;

// The A-buffer of one bucket: its rectangle in sample units (the bucket
// widened by the filter width), a depth-sorted fragment list per sample
// cell, the fragment blocks and the resolved colour of every cell.
struct aBuffer {
  int32_t left, top, right, bottom;
  int32_t depth;
  aB_pixel** cells;
  TR_World* world;
  int32_t width, height;
  aB_block* firstBlock;
  aB_block* currentBlock;
  int32_t blockFill;
  float* resolved;  // per cell: alpha, red, green, blue
};

// Sizes the cells from the rectangle; 0, or 2 when memory runs out.
int aB_initABuffer(aBuffer* buffer, int left, int top, int right, int bottom, int depth, TR_World* world);
void aB_disposeABuffer(aBuffer* buffer);

// Depth pyramid of one bucket.
class TR_HierarchicalZBuffer {
 public:
  TR_HierarchicalZBuffer() = default;
  ~TR_HierarchicalZBuffer();
  TR_HierarchicalZBuffer(const TR_HierarchicalZBuffer&) = delete;
  TR_HierarchicalZBuffer& operator=(const TR_HierarchicalZBuffer&) = delete;
  // Non-zero on failure.
  int Init(int width, int height);
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }

 private:
  float* fDepth = nullptr;
  int fWidth = 0;
  int fHeight = 0;
};

// Pre-drawn uniform random floats, drawn after seeding the generator with 1.
class TR_RandomLUT {
 public:
  enum { kSize = 49152 };
  TR_RandomLUT();
  float values[kSize];
};
