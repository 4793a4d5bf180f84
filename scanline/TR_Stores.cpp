#include "TR_Stores.h"

#include <algorithm>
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
    table[i] = static_cast<TR_Object*>(calloc(kPageSize, sizeof(TR_Object)));
    if (!table[i]) {
      for (int k = kept; k < i; ++k) free(table[k]);
      free(table);
      return 1;
    }
  }
  for (int i = pages; i < fPageCount; ++i) free(fPages[i]);
  free(fPages);
  fPages = table;
  fPageCount = pages;
  return 0;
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

TR_HierarchicalZBuffer::~TR_HierarchicalZBuffer() { free(fDepth); }

int TR_HierarchicalZBuffer::Init(int width, int height) {
  free(fDepth);
  fDepth = nullptr;
  fWidth = fHeight = 0;
  if (width <= 0 || height <= 0) return 1;
  fDepth = static_cast<float*>(calloc(size_t(width) * size_t(height), sizeof(float)));
  if (!fDepth) return 1;
  fWidth = width;
  fHeight = height;
  return 0;
}

TR_RandomLUT::TR_RandomLUT() {
  TR_platform_srandom(1);
  for (float& value : values) value = TR_platform_random();
}
