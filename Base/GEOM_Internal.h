#pragma once

// Helpers shared by the GEOM_ sources for counted blocks of mesh arrays. Not
// part of the library's interface.

#include <cstring>

#include "GEOM.h"
#include "MEM.h"

namespace geom_internal {

// Spare elements a mesh array leaves after each growth, so that building a
// mesh element by element seldom reallocates.
const long kGeomSpare = 256;

template <class T>
T* NewBlock(long n) {
  T* b = static_cast<T*>(MEM_Calloc(n, sizeof(T), 0));
  if (b) MEM_SetDesiredExtra(b, kGeomSpare);
  return b;
}

// Brings block to exactly n elements (made zero-filled when missing, contents
// kept otherwise). false when the block does not hold n elements afterwards;
// the block pointer stays usable either way.
template <class T>
bool SizeBlock(T*& block, long n) {
  if (n < 0) return false;
  if (!block) {
    block = NewBlock<T>(n);
    return block != nullptr;
  }
  void* b = MEM_TotalSize(block, n);
  if (!b) return false;
  block = static_cast<T*>(b);
  return MEM_NumbBlocks(b) == n;
}

// Makes dst a copy of the counted block src (dst made when missing); false
// when the copy is incomplete.
template <class T>
bool CopyBlock(T*& dst, const T* src) {
  if (!src) return false;
  const bool made = dst == nullptr;
  void* r = MEM_Copy(src, dst);
  if (!r) return false;
  dst = static_cast<T*>(r);
  if (made) MEM_SetDesiredExtra(dst, kGeomSpare);
  return MEM_NumbBlocks(r) == MEM_NumbBlocks(src);
}

// Copies up to n elements between counted blocks, never past either count.
template <class T>
void CopyItems(T* dst, const T* src, long n) {
  if (!dst || !src) return;
  if (MEM_NumbBlocks(src) < n) n = MEM_NumbBlocks(src);
  if (MEM_NumbBlocks(dst) < n) n = MEM_NumbBlocks(dst);
  if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(T));
}

// True when a mesh's constructor made all its arrays.
inline bool Constructed(const GEOM* g) {
  return g->verts && g->elems && g->pnormals && g->sets && g->normalSets && g->vnormals;
}

// True when element e's corners all lie in the corner list and use vertices
// of the mesh. Elements read from files or built by callers can break either.
inline bool CornersValid(const GEOM* g, const ELEMENT* e) {
  if (e->numbSets < 0 || e->start < 0 || e->start > g->numbSets - e->numbSets) return false;
  for (long k = 0; k < e->numbSets; ++k) {
    const long v = g->sets[e->start + k];
    if (v < 0 || v >= g->numbVerts) return false;
  }
  return true;
}

}  // namespace geom_internal
