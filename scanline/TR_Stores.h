#pragma once

// The paged stores of render objects and attribute records, the buckets, the
// A-buffer, the hierarchical Z-buffer and the random table of a world.

#include <cstdint>
#include <map>
#include <string>

#include "TR_Records.h"

class BMutex;
class TR_World;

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
  // Sorts the first count objects by their sort depth, nearest first.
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
};

// The A-buffer of one bucket: its raster rectangle in sample units and the
// sample depth. Its cells belong to the resolve step of the pipeline.
struct aBuffer {
  int32_t left, top, right, bottom;
  int32_t depth;
  void** cells;
  TR_World* world;
};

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
