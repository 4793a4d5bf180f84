/*
 * Stores render objects and attribute records in fixed-size pages, and keeps the depth pyramid
 * that decides whether a rectangle of a bucket is hidden. Growing an array replaces only its table
 * of page pointers, so records keep their addresses, and the old table is freed only once the new
 * one is complete. These resizes take no lock themselves, so callers must keep other threads from
 * indexing meanwhile. The pyramid needs a successful Init; SetZDepth then lowers depths from the
 * finest level upwards, and IsOccluded searches from the coarsest level down.
 */
#include "TR_Stores.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BMutex.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_World.h"

// ---- TR_ObjectArray ----

void TR_ObjectArray::Free() {
  if (fPages) {
    for (int i = 0; i < fPageCount; ++i) free(fPages[i]);
    free(fPages);
  }
  fPages = nullptr;
  fPageCount = 0;
}

// Rounds up to whole pages: 262144 objects take one page and 262145 take two. A failure frees only
// the pages made by this call and leaves the array as it was.
int TR_ObjectArray::ReAlloc(int count) {
  const int pages = count <= 0 ? 0 : (count + kPageSize - 1) / kPageSize;
  if (pages == fPageCount && fPages) return 0;
  if (pages == 0) {
    // Shrinking an array with pages to no objects cannot make a page table.
    if (fPages) return 1;
    return 0;
  }
  TR_Object** table = static_cast<TR_Object**>(calloc(size_t(pages), sizeof(TR_Object*)));
  if (!table) return 1;
  const int kept = std::min(pages, fPageCount);
  for (int i = 0; i < kept; ++i) table[i] = fPages[i];
  for (int i = kept; i < pages; ++i) {
    // One block holds all the objects of the page followed by all their holder records. Zero
    // filling also starts each record with remaining at 0, not kept track of.
    table[i] = static_cast<TR_Object*>(calloc(kPageSize, sizeof(TR_Object) + sizeof(TR_SampleHolders)));
    if (!table[i]) {
      for (int k = kept; k < i; ++k) free(table[k]);
      free(table);
      return 1;
    }
  }
  // When the array shrinks, the pages past the new end go, and pointers to objects in them become
  // invalid.
  for (int i = pages; i < fPageCount; ++i) free(fPages[i]);
  free(fPages);
  fPages = table;
  fPageCount = pages;
  return 0;
}

// Finds the page whose address range contains the object, then takes the record at the same
// position behind the page's objects. The cost grows with the number of pages.
TR_SampleHolders* TR_ObjectArray::Holders(TR_Object const* object) const {
  for (int i = 0; i < fPageCount; ++i) {
    TR_Object* page = fPages[i];
    if (page && object >= page && object < page + kPageSize)
      return reinterpret_cast<TR_SampleHolders*>(page + kPageSize) + (object - page);
  }
  return nullptr;
}

void TR_ObjectArray::MarkForCull(TR_Object* object) { TR_objects_cull(fWorld, object); }

// Objects never move: buckets and split products hold their addresses.
// Each bucket orders its own list when it begins (TR_buckets_beginBucket).
void TR_ObjectArray::SortFrontToBack(int) {}

// ---- TR_AttributeArray ----

int TR_AttributeArray::Alloc(int count) {
  const int pages = count <= 0 ? 0 : (count + kPageSize - 1) / kPageSize;
  if (pages <= fPageCount) return 0;
  TR_Attribute** table = static_cast<TR_Attribute**>(calloc(size_t(pages), sizeof(TR_Attribute*)));
  if (!table) return 1;
  for (int i = 0; i < fPageCount; ++i) table[i] = fPages[i];
  for (int i = fPageCount; i < pages; ++i) {
    table[i] = static_cast<TR_Attribute*>(calloc(kPageSize, sizeof(TR_Attribute)));
    if (!table[i]) {
      for (int k = fPageCount; k < i; ++k) free(table[k]);
      free(table);
      return 1;
    }
  }
  free(fPages);
  fPages = table;
  fPageCount = pages;
  return 0;
}

void TR_AttributeArray::Free() {
  if (fPages) {
    for (int i = 0; i < fPageCount; ++i) free(fPages[i]);
    free(fPages);
  }
  fPages = nullptr;
  fPageCount = 0;
}

// ---- Z-buffer, random table ----

namespace {
constexpr float kNothingDrawn = 1e38f;
}

TR_HierarchicalZBuffer::~TR_HierarchicalZBuffer() { delete[] levels; }

// The members are reset before anything can fail, so after a failure levelCount is 0, SetZDepth
// does nothing and the occlusion tests answer 0.
int TR_HierarchicalZBuffer::Init(int w, int h) {
  delete[] levels;
  levels = nullptr;
  levelCount = 0;
  width = height = 0;
  if (w <= 0 || h <= 0 || w > 65536 || h > 65536) return 1;
  const float largest = std::max(float(std::max(w, h)), 1e-8f);
  // Enough levels for the finest square to cover the longer side, down to a single cell. For 100 x
  // 60, log2 of 100 is about 6.64, which rounds up to 7 and gives 8 levels with sides 128, 64 and
  // so on to 1.
  const int count = int(std::ceil(std::log(largest) * 1.4426950216293335f) + 1.0f);
  levels = new (std::nothrow) TR_ZBuffer[size_t(count)];
  if (!levels) return 1;
  for (int i = 0; i < count; ++i) {
    const int side = 1 << (count - 1 - i);
    levels[i].data = new (std::nothrow) float[size_t(side) * size_t(side)];
    if (!levels[i].data) {
      // Levels not reached yet hold null data, so deleting the whole array is fine at any point of
      // the loop.
      delete[] levels;
      levels = nullptr;
      return 1;
    }
    levels[i].width = levels[i].height = side;
  }
  levelCount = count;
  width = w;
  height = h;
  Clear();
  return 0;
}

void TR_HierarchicalZBuffer::Clear() {
  for (int i = 0; i < levelCount; ++i)
    std::fill(levels[i].data, levels[i].data + size_t(levels[i].width) * size_t(levels[i].height), kNothingDrawn);
  if (levelCount <= 0) return;
  // Cells beyond the bucket count as covered.
  TR_ZBuffer& fine = levels[0];
  // Nothing is drawn out there, so leaving 1e38 would keep every parent cell on the border at 1e38
  // for good. For 100 x 60 this zeroes columns 100 to 127 and rows 60 to 127.
  for (int y = 0; y < fine.height; ++y)
    for (int x = 0; x < fine.width; ++x)
      if (x >= width || y >= height) fine.data[size_t(y) * size_t(fine.width) + size_t(x)] = 0.0f;
}

float TR_HierarchicalZBuffer::Cell(int level, int x, int y) const {
  TR_ZBuffer const& l = levels[level];
  // Outside the grid nothing counts as drawn, so such a cell cannot hide anything.
  if (x < 0 || y < 0 || x >= l.width || y >= l.height) return kNothingDrawn;
  return l.data[size_t(y) * size_t(l.width) + size_t(x)];
}

void TR_HierarchicalZBuffer::SetZDepth(int x, int y, float z) {
  if (levelCount <= 0) return;
  // Depths only fall until the next Clear. The negated form also turns away a z that is not a
  // number.
  if (!(Cell(0, x, y) > z)) return;
  TR_ZBuffer& fine = levels[0];
  if (x >= 0 && y >= 0 && x < fine.width && y < fine.height) fine.data[size_t(y) * size_t(fine.width) + size_t(x)] = z;
  // The walk stops at the first coarser cell that does not drop; the finer
  // levels decide wherever the coarser ones have not caught up.
  for (int level = 1; level < levelCount; ++level) {
    TR_ZBuffer& l = levels[level];
    for (int c = 0; c < l.width; ++c)
      for (int r = 0; r < l.height; ++r) {
        // A parent takes the farthest of its four children, as it may hide only what lies behind
        // all of them. Children 5, 7, 3 and 1e38 give 1e38, so the parent cannot drop until the
        // fourth is drawn.
        const float candidate = std::max(std::max(Cell(level - 1, 2 * c, 2 * r), Cell(level - 1, 2 * c + 1, 2 * r)),
                                         std::max(Cell(level - 1, 2 * c, 2 * r + 1),
                                                  Cell(level - 1, 2 * c + 1, 2 * r + 1)));
        float& cell = l.data[size_t(r) * size_t(l.width) + size_t(c)];
        if (!(cell > candidate)) return;
        cell = candidate;
      }
  }
}

int TR_HierarchicalZBuffer::IsOccluded(int y0, int y1, int x0, int x1, float z) const {
  auto clampTo = [](int v, int limit) { return v < 0 ? 0 : (v > limit ? limit : v); };
  y0 = clampTo(y0, height), y1 = clampTo(y1, height);
  x0 = clampTo(x0, width), x1 = clampTo(x1, width);
  // A span whose ends coincide after clamping is reported as not hidden. The product needs 64 bits
  // because 65536 * 65536 does not fit an int.
  if (int64_t(y1 - y0) * int64_t(x1 - x0) == 0) return 0;
  return IsOccluded(PixelRect{x0, y0, x1, y1}, z, levelCount - 1);
}

int TR_HierarchicalZBuffer::IsSpanOccluded(float y0, float y1, float x0, float x1, float z) const {
  // Must come before the conversion, which would turn such a value into the least int and then, by
  // clamping, into a valid 0.
  if (std::isnan(y0) || std::isnan(y1) || std::isnan(x0) || std::isnan(x1)) return 0;
  return IsOccluded(TR_saturatedInt(y0), TR_saturatedInt(y1), TR_saturatedInt(x0), TR_saturatedInt(x1), z);
}

// Answers 1 as soon as z lies behind the cell covering the rectangle; otherwise it splits the
// rectangle among the four child cells, all of which must hide their part. The caller must pass a
// level whose single cell covers the rectangle, as only the cell at its top left corner is read.
int TR_HierarchicalZBuffer::IsOccluded(PixelRect rect, float z, int level) const {
  if (level < 0 || level >= levelCount) return 0;
  if (z > Cell(level, rect.x0 >> level, rect.y0 >> level)) return 1;
  if (level == 0) return 0;
  const int h = 1 << (level - 1);
  // The first column and row of the right and lower children. At level 4, columns 5 to 9 lie in
  // cell 0, so h = 8 and mx = 8: the left part is 5 to 7 and the right part 8 to 9.
  const int mx = ((rect.x0 >> level) << level) + h, my = ((rect.y0 >> level) << level) + h;
  const bool top = rect.y0 < my, bottom = rect.y1 >= my, left = rect.x0 < mx, right = rect.x1 >= mx;
  const int topEnd = std::min(my - 1, rect.y1), bottomStart = std::max(my, rect.y0);
  const int leftEnd = std::min(mx - 1, rect.x1), rightStart = std::max(mx, rect.x0);
  if (top && left && !IsOccluded(PixelRect{rect.x0, rect.y0, leftEnd, topEnd}, z, level - 1)) return 0;
  if (top && right && !IsOccluded(PixelRect{rightStart, rect.y0, rect.x1, topEnd}, z, level - 1)) return 0;
  if (bottom && left && !IsOccluded(PixelRect{rect.x0, bottomStart, leftEnd, rect.y1}, z, level - 1)) return 0;
  if (bottom && right && !IsOccluded(PixelRect{rightStart, bottomStart, rect.x1, rect.y1}, z, level - 1)) return 0;
  return 1;
}

TR_RandomLUT::TR_RandomLUT() {
  // Seeding comes before the draws so that the table does not depend on numbers drawn earlier.
  TR_platform_srandom(1);
  for (float& value : values) value = TR_platform_random();
}
