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

// Which of the buckets that hold a polygon can sample it: the buckets whose
// rectangle (widened by the filter) comes within a pixel of the object's
// bound when it was entered, columns c0..c1 and rows r0..r1. The others
// only pass it over. remaining counts the sampling buckets not yet done
// with it; 0 = not kept track of (the object's grids then go with its last
// reference, as any object's), -1 = never to be (entered twice).
struct TR_SampleHolders {
  int32_t remaining;
  int16_t c0, c1, r0, r1;
};

// Paged array of render objects: a page holds 262144 objects allocated as one
// block, so an object never moves while the array grows. Each page's block
// ends with the objects' TR_SampleHolders.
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
  // The object's record of sampling buckets; null for an object that is
  // not one of this array's.
  TR_SampleHolders* Holders(TR_Object const* object) const;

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
  // Flat polygons waiting to be diced may name their four corners in a
  // table of distinct corners instead of holding copies (see
  // TR_objects_shareCorners): such a polygon's data points into
  // cornerIndices, four numbers into cornerTable.
  uint32_t* cornerIndices = nullptr;
  size_t cornerIndexCount = 0;
  TR_SharedCorner* cornerTable = nullptr;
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
  // Whether objects is in the order the bucket renders it in (sorted when
  // the frame's set-up binned it); any entry or removal unsorts it.
  uint8_t ordered = 0;
  // Ray-traced passes finished over this bucket's region; a pass waits for
  // the one before it, so the passes of a region land in order.
  int32_t hiderPassesDone = 0;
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

// Where the next fragment of the buffer goes. Blocks are only ever filled
// forward within a bucket, so two equal marks taken around some work mean
// that it stored no fragment.
struct aB_fillMark {
  aB_block const* block;
  int32_t fill;
  bool operator==(aB_fillMark const& other) const { return block == other.block && fill == other.fill; }
};
inline aB_fillMark aB_mark(aBuffer const* buffer) {
  return buffer ? aB_fillMark{buffer->currentBlock, buffer->blockFill} : aB_fillMark{nullptr, 0};
}

// Sizes the cells from the rectangle; 0, or 2 when memory runs out.
int aB_initABuffer(aBuffer* buffer, int left, int top, int right, int bottom, int depth, TR_World* world);
void aB_disposeABuffer(aBuffer* buffer);

// One level of the depth pyramid: a depth per cell, row by row.
struct TR_ZBuffer {
  TR_ZBuffer() = default;
  ~TR_ZBuffer() { delete[] data; }
  TR_ZBuffer(const TR_ZBuffer&) = delete;
  TR_ZBuffer& operator=(const TR_ZBuffer&) = delete;
  float* data = nullptr;
  int32_t width = 0, height = 0;
};

// A rectangle of level-0 cells, both ends included.
struct PixelRect {
  int32_t x0, y0, x1, y1;
};

// A value made a whole number, held to the int range: one past it is the
// int's end, and one that is no number is the int's least.
inline int TR_saturatedInt(float v) {
  if (!(v > -2147483648.0f)) return INT32_MIN;
  return v < 2147483648.0f ? int(v) : INT32_MAX;
}

// Depth pyramid over the sample cells of one bucket: a conservative maximum,
// so that a coarse cell never holds less than the farthest depth under it
// and an "occluded" answer is always right. 1e38 means nothing drawn.
class TR_HierarchicalZBuffer {
 public:
  TR_HierarchicalZBuffer() = default;
  virtual ~TR_HierarchicalZBuffer();
  TR_HierarchicalZBuffer(const TR_HierarchicalZBuffer&) = delete;
  TR_HierarchicalZBuffer& operator=(const TR_HierarchicalZBuffer&) = delete;
  // Builds and clears the pyramid for an area of width x height cells;
  // non-zero when the area is empty or memory runs out.
  int Init(int width, int height);
  // Every cell to 1e38; level-0 cells outside the area to 0.
  void Clear();
  // Lowers cell (x, y) to z and the coarser levels with it.
  void SetZDepth(int x, int y, float z);
  // 1 when every cell of rows y0..y1 and columns x0..x1 is nearer than z.
  int IsOccluded(int y0, int y1, int x0, int x1, float z) const;
  // The same for cells given as fractions (a bound times the sampling
  // rate), whole by truncation: one past an int is taken to the end of the
  // int range, and a span that is no number is never hidden.
  int IsSpanOccluded(float y0, float y1, float x0, float x1, float z) const;
  int IsOccluded(PixelRect rect, float z, int level) const;
  int Width() const { return width; }
  int Height() const { return height; }

  TR_ZBuffer* levels = nullptr;
  int32_t levelCount = 0;
  int32_t width = 0, height = 0;

 private:
  float Cell(int level, int x, int y) const;
};

// Pre-drawn uniform random floats, drawn after seeding the generator with 1.
class TR_RandomLUT {
 public:
  enum { kSize = 49152 };
  TR_RandomLUT();
  float values[kSize];
};
