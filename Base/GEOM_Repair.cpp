/*
 * Repairs meshes in place: merges identical vertices, marks and purges broken elements, compacts
 * index lists, and makes polygon winding agree. Merging sorts the vertices so that equal ones
 * become neighbours, then renumbers the corners. Purging follows flags: MarkDegeneratedData sets
 * the deleted flag, GEOM_PurgeDeletedElems removes the flagged records, and the two index purges
 * close the gaps that leaves. Winding is corrected either against given corner normals or by
 * spreading from one polygon to its neighbours across shared edges. Many steps limit themselves to
 * the entries a block really holds, because a stored count can exceed it.
 */
#include "GEOM_Repair.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BBitArray.h"
#include "BEdgeDict.h"
#include "GEOM_Internal.h"
#include "GEOM_RepairInternal.h"
#include "MATH.h"
#include "MEM.h"

using namespace geom_internal;

namespace {

// x, then y, then z; a difference of zero (or not a number) goes on to the
// next coordinate.
int CompareCoords(const VERTEX& a, const VERTEX& b) {
  const float d[3] = {a.x - b.x, a.y - b.y, a.z - b.z};
  for (float v : d) {
    // A difference that is not a number fails both tests, which is how it falls through to the
    // next coordinate.
    if (v < 0.0f) return -1;
    if (v > 0.0f) return 1;
  }
  return 0;
}

// Ties are not broken by index, so the order among equal vertices is whatever qsort leaves.
int compareVerts(const void* p, const void* q) {
  return CompareCoords(*static_cast<const SORT_ELEMENT*>(p)->vert,
                       *static_cast<const SORT_ELEMENT*>(q)->vert);
}

// Not-a-number is the one value that differs from itself. This relies on IEEE comparisons, so
// compiler modes that assume such values never occur would break it.
inline bool HasNaN(const VERTEX& v) { return v.x != v.x || v.y != v.y || v.z != v.z; }

// The comparison is exact, without tolerance; 0 and −0 count as equal.
inline bool SameVert(const VERTEX& a, const VERTEX& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Number of entries of a counted index list that can be read, at most n.
long Readable(const void* block, long n) {
  if (!block) return 0;
  // With n = 12 and a block of 8 entries the answer is 8, so loops bounded by it stay inside the
  // block.
  const long have = MEM_NumbBlocks(block);
  return n < have ? n : have;
}

// Unit Newell normal of element e from its own corners, c(n-1) before c0.
VERTEX ElemNormal(const GEOM* g, const ELEMENT* e) {
  VERTEX n = {0.0f, 0.0f, 0.0f};
  const long c = e->numbSets;
  if (c <= 0 || g->numbVerts <= 0) return n;
  // The indices are used unchecked; callers run CornersValid first.
  const long* s = g->sets + e->start;
  // Summing over the edges also works for concave or slightly bent polygons. The unit square
  // (0,0), (1,0), (1,1), (0,1) at z = 0 collects 2 in z, from the edge between its last two
  // corners, so counterclockwise order points towards +z.
  for (long k = 0; k < c; ++k) {
    const VERTEX& p = g->verts[s[k == 0 ? c - 1 : k - 1]];
    const VERTEX& q = g->verts[s[k]];
    n.x += (p.y - q.y) * (p.z + q.z);
    n.y += (p.z - q.z) * (p.x + q.x);
    n.z += (p.x - q.x) * (p.y + q.y);
  }
  const float inv = MATH_FastSqrtInv(n.x * n.x + n.y * n.y + n.z * n.z);
  return VERTEX{n.x * inv, n.y * inv, n.z * inv};
}

bool TextureComplete(const GEOM_TEXTURE* t) {
  return t && t->numbTVerts >= 1 && t->numbTSets >= 1 && t->numbTRanges >= 1;
}

// Reverses element i: vertex indices, and with allIndices also its normal
// and texture indices. Runs outside their lists are left alone.
void ReverseElem(GEOM* g, long i, bool allIndices) {
  const ELEMENT* e = g->ElemAt(i);
  const long f = e->start, c = e->numbSets;
  if (c < 2 || f < 0 || f > g->numbSets - c) return;
  // The run stays where it is, so the element's start and count remain valid: corners 5, 6, 7, 8
  // become 8, 7, 6, 5.
  std::reverse(g->sets + f, g->sets + f + c);
  if (!allIndices) return;
  // The normal indices are parallel to the corners and must turn with them to keep each corner's
  // normal. With fewer than two normals there is nothing to tell apart.
  if (g->numbVNormals >= 2 && f + c <= Readable(g->normalSets, g->numbSets))
    std::reverse(g->normalSets + f, g->normalSets + f + c);
  GEOM_TEXTURE* t = g->texture;
  if (TextureComplete(t) && i < Readable(t->tranges, t->numbTRanges)) {
    // Texture indices have their own start and count per element, so their bounds are checked
    // separately.
    const TEXTURE_RANGE r = t->tranges[i];
    if (r.count >= 2 && r.start >= 0 && r.start <= Readable(t->tsets, t->numbTSets) - r.count)
      std::reverse(t->tsets + r.start, t->tsets + r.start + r.count);
  }
}

// Compacts an index list to the positions marked in `used` (and a parallel
// list with it); entries of the main list outside 0 … limit - 1 become 0.
// prefix receives, for every position p (0 … n), the marked positions
// before p. Returns the new length.
long CompactList(long* list, long* parallel, long n, const BBitArray& used, long limit,
                 std::vector<long>& prefix) {
  // There is one entry more than positions, so that the end of the list can be translated too.
  // With n = 5 and positions 0, 3 and 4 marked, prefix is 0, 1, 1, 1, 2, 3, and a run that started
  // at 3 now starts at 1.
  prefix.assign(static_cast<size_t>(n) + 1, 0);
  long w = 0;
  for (long p = 0; p < n; ++p) {
    prefix[static_cast<size_t>(p)] = w;
    if (list[p] < 0 || list[p] >= limit) list[p] = 0;
    if (!used.GetBit(static_cast<int>(p))) continue;
    // The write position never passes the read position, so compacting in place loses nothing.
    list[w] = list[p];
    if (parallel) parallel[w] = parallel[p];
    ++w;
  }
  prefix[static_cast<size_t>(n)] = w;
  return w;
}

}  // namespace

// ---- exact duplicates ---------------------------------------------------------

int GEOM_SortVerts(long n, VERTEX* verts, VERTEX* sorted, SORT_ELEMENT** order) {
  if (n < 0 || !order || (n > 0 && (!verts || !sorted))) return -1;
  SORT_ELEMENT* recs =
      static_cast<SORT_ELEMENT*>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(SORT_ELEMENT)));
  if (!recs) return -1;
  // A vertex with a coordinate that is not a number equals no vertex, and
  // among the others it would break the order that puts equal vertices next
  // to each other: such vertices go after all the others, sorted apart.
  long numbers = 0;
  for (long k = 0; k < n; ++k) {
    // Each record keeps the vertex's original index and points into verts. With 4 vertices of
    // which number 1 is not a number, the records come out as 0, 2, 3, then 1 before sorting.
    if (!HasNaN(verts[k])) recs[numbers++] = SORT_ELEMENT{k, &verts[k]};
  }
  for (long k = 0, at = numbers; k < n; ++k) {
    if (HasNaN(verts[k])) recs[at++] = SORT_ELEMENT{k, &verts[k]};
  }
  if (numbers > 1) std::qsort(recs, static_cast<size_t>(numbers), sizeof(SORT_ELEMENT), compareVerts);
  if (n - numbers > 1)
    std::qsort(recs + numbers, static_cast<size_t>(n - numbers), sizeof(SORT_ELEMENT), compareVerts);
  for (long k = 0; k < n; ++k) sorted[k] = *recs[k].vert;
  *order = recs;
  return 0;
}

int GEOM_RemoveDuplicateVerts(long n, VERTEX* sorted, SORT_ELEMENT* order, VERTEX* unique,
                              long* map, long* uniqueCount) {
  if (n <= 0 || !sorted || !order || !unique || !map || !uniqueCount) return -1;
  long last = 0;
  unique[0] = sorted[0];
  map[order[0].index] = 0;
  for (long k = 1; k < n; ++k) {
    // Comparing with the last kept vertex is enough because equal ones are adjacent. If sorted
    // holds A, A, B from original indices 2, 0, 1, then map[2] and map[0] are 0, map[1] is 1, and
    // the count is 2. A vertex with a not-a-number coordinate matches nothing and gets its own
    // entry.
    if (!SameVert(sorted[k], unique[last])) unique[++last] = sorted[k];
    map[order[k].index] = last;
  }
  *uniqueCount = last + 1;
  return 0;
}

int GEOM_CleanupGeometry(GEOM* geom) {
  if (!geom) return -1;
  const long n = geom->numbVerts;
  VERTEX* sorted = static_cast<VERTEX*>(MEM_Alloc(n, sizeof(VERTEX), 0));
  if (!sorted) return -2;
  SORT_ELEMENT* order = nullptr;
  if (GEOM_SortVerts(n, geom->verts, sorted, &order) != 0) {
    MEM_Free(sorted);
    return -3;
  }
  long* map = static_cast<long*>(MEM_Calloc(n, sizeof(long), 0));
  // The parent index of every vertex moves with the vertex.
  long* parents = nullptr;
  // A parent list shorter than the vertices is left untouched, since it cannot be renumbered
  // completely.
  const bool hasParents = geom->parentVertIndexes && MEM_NumbBlocks(geom->parentVertIndexes) >= n;
  if (map && hasParents) parents = static_cast<long*>(MEM_Alloc(n, sizeof(long), 0));
  if (!map || (hasParents && !parents)) {
    MEM_Free(map);
    MEM_Free(sorted);
    std::free(order);
    return -4;
  }
  // This value stands when the mesh has no vertices to merge.
  int result = -5;
  long count = 0;
  // The unique vertices are written straight over geom->verts. That works because the merge reads
  // the sorted copy and the index in each record, not the record's vert pointer, which refers to
  // the array being overwritten.
  if (n > 0 && GEOM_RemoveDuplicateVerts(n, sorted, order, geom->verts, map, &count) == 0) {
    if (hasParents) {
      // The old parents are copied first, because the loop below writes into slots whose previous
      // values it still has to read.
      std::memcpy(parents, geom->parentVertIndexes, static_cast<size_t>(n) * sizeof(long));
      // Backwards, so each survivor keeps the parent of its first copy.
      for (long k = n - 1; k >= 0; --k) geom->parentVertIndexes[map[order[k].index]] = parents[order[k].index];
      SizeBlock(geom->parentVertIndexes, count);
    }
    if (count < n) SizeBlock(geom->verts, count);
    geom->numbVerts = count;
    const long sets = Readable(geom->sets, geom->numbSets);
    for (long i = 0; i < sets; ++i) {
      const long v = geom->sets[i];
      // The index is tested against the old count n, the length of map; out-of-range indices stay
      // as they are. Merging can leave one vertex on two neighbouring corners, which
      // MarkDegeneratedData later treats as degenerate.
      if (v >= 0 && v < n) geom->sets[i] = map[v];
    }
    result = 0;
  }
  MEM_Free(parents);
  MEM_Free(map);
  MEM_Free(sorted);
  std::free(order);
  return result;
}

// ---- degenerate and deleted data ------------------------------------------------

void geom_internal::MarkDegeneratedData(GEOM* geom) {
  if (!geom) return;
  const long numMtls = geom->NumMaterials();
  for (long i = 0; i < geom->numbElems; ++i) {
    ELEMENT* e = geom->ElemAt(i);
    // Material numbers are settled before the geometry tests, for deleted elements as well.
    if (static_cast<long>(e->material) >= numMtls) e->material = 0;
  }
  const long sets = Readable(geom->sets, geom->numbSets);
  for (long i = 0; i < geom->numbElems; ++i) {
    ELEMENT* e = geom->ElemAt(i);
    // Elements with fewer than two corners have no pair to test and are not marked.
    if ((e->flags & GEOM_ELEM_DELETED) || e->numbSets < 2) continue;
    for (long j = 0; j + 1 < e->numbSets; ++j) {
      const long p = e->start + j;
      bool bad = p < 0 || p + 1 >= sets;
      if (!bad) {
        const long a = geom->sets[p], b = geom->sets[p + 1];
        // Two neighbouring corners on the same vertex condemn the element. Corners 3, 3, 5 are
        // marked, while 3, 4, 3 are not, since the pair of last and first corner is not compared.
        bad = a < 0 || a >= geom->numbVerts || b < 0 || b >= geom->numbVerts || a == b;
      }
      if (bad) {
        e->flags |= GEOM_ELEM_DELETED;
        break;
      }
    }
  }
  GEOM_TEXTURE* t = geom->texture;
  if (t) {
    // Ranges are matched to elements by position, so a differing count or a short block makes the
    // whole record meaningless and it is freed.
    if (t->numbTRanges != geom->numbElems || Readable(t->tranges, t->numbTRanges) != t->numbTRanges) {
      GEOM_TexFree(geom);
    } else {
      const long tsets = Readable(t->tsets, t->numbTSets);
      for (long i = 0; i < t->numbTRanges; ++i) {
        TEXTURE_RANGE& r = t->tranges[i];
        for (long k = 0; k + 1 < r.count; ++k) {
          const long p = r.start + k;
          bool bad = p < 0 || p + 1 >= tsets;
          if (!bad) {
            const long a = t->tsets[p], b = t->tsets[p + 1];
            // Unlike vertex indices, neighbouring texture indices may be equal. A bad range is
            // emptied and its element stays.
            bad = a < 0 || a >= t->numbTVerts || b < 0 || b >= t->numbTVerts;
          }
          if (bad) {
            r.count = 0;
            break;
          }
        }
      }
    }
  }
}

void Geom_RemoveDegeneratedData(GEOM* geom) {
  if (!geom) return;
  MarkDegeneratedData(geom);
  GEOM_PurgeDeletedElems(geom);
}

void GEOM_PurgeDeletedElems(GEOM* geom) {
  if (!geom || !geom->elems) return;
  const long n = geom->numbElems;
  auto deleted = [geom](long i) { return (geom->ElemAt(i)->flags & GEOM_ELEM_DELETED) != 0; };
  // Texture ranges first, while the flags are still where they were; ranges
  // beyond the elements have no element to lose.
  GEOM_TEXTURE* t = geom->texture;
  if (t && t->tranges) {
    const long nr = Readable(t->tranges, t->numbTRanges);
    long w = 0;
    for (long r = 0; r < nr; ++r) {
      if (r < n && deleted(r)) continue;
      t->tranges[w++] = t->tranges[r];
    }
    t->numbTRanges = w;
    SizeBlock(t->tranges, w);
  }
  // Element records vary in size with the number of group words, so they are moved as raw bytes of
  // this size instead of by struct assignment.
  const long size = geom->ElemRecordSize();
  const bool movePn = Readable(geom->pnormals, n) == n;
  long w = 0;
  for (long i = 0; i < n; ++i) {
    if (deleted(i)) continue;
    if (w != i) {
      // Since w is below i, records still to be examined are not overwritten and their deleted
      // flags can be read in turn.
      std::memmove(geom->ElemAt(w), geom->ElemAt(i), static_cast<size_t>(size));
      if (movePn) geom->pnormals[w] = geom->pnormals[i];
    }
    ++w;
  }
  if (w != n) {
    void* b = MEM_TotalSize(geom->elems, w);  // shrinking keeps the room as spare
    // If resizing returns null the old, larger block stays in use with the smaller count.
    if (b) geom->elems = static_cast<ELEMENT*>(b);
    geom->numbElems = w;
    SizeBlock(geom->pnormals, w);
  }
  // Removed elements leave their corners and texture indices behind without an owner; these two
  // calls drop them.
  GEOM_PurgeUnusedSets(geom);
  GEOM_PurgeUnusedTSets(geom);
}

void GEOM_PurgeUnusedSets(GEOM* geom) {
  if (!geom || !geom->sets) return;
  const long n = Readable(geom->sets, geom->numbSets);
  BBitArray used(static_cast<int>(n));
  for (long i = 0; i < geom->numbElems; ++i) {
    const ELEMENT* e = geom->ElemAt(i);
    for (long k = 0; k < e->numbSets; ++k) used.SetBit(static_cast<int>(e->start + k));
  }
  // The normal indices run parallel to the vertex indices and move with them.
  long* normals = Readable(geom->normalSets, n) == n ? geom->normalSets : nullptr;
  std::vector<long> prefix;
  const long w = CompactList(geom->sets, normals, n, used, geom->numbVerts, prefix);
  geom->numbSets = w;
  SizeBlock(geom->sets, w);
  if (geom->normalSets) SizeBlock(geom->normalSets, w);
  for (long i = 0; i < geom->numbElems; ++i) {
    ELEMENT* e = geom->ElemAt(i);
    // Each corner of an element was marked, so its run stays contiguous and the count needs no
    // change. A start equal to n, as an empty element at the end can have, is covered by the extra
    // prefix entry.
    e->start = e->start >= 0 && e->start <= n ? prefix[static_cast<size_t>(e->start)] : 0;
  }
}

void GEOM_PurgeUnusedTSets(GEOM* geom) {
  if (!geom || !geom->texture || !geom->texture->tsets) return;
  GEOM_TEXTURE* t = geom->texture;
  const long n = Readable(t->tsets, t->numbTSets);
  const long nr = Readable(t->tranges, t->numbTRanges);
  BBitArray used(static_cast<int>(n));
  for (long r = 0; r < nr; ++r) {
    for (long k = 0; k < t->tranges[r].count; ++k)
      used.SetBit(static_cast<int>(t->tranges[r].start + k));
  }
  std::vector<long> prefix;
  const long w = CompactList(t->tsets, nullptr, n, used, t->numbTVerts, prefix);
  t->numbTSets = w;
  SizeBlock(t->tsets, w);
  for (long r = 0; r < nr; ++r) {
    long& s = t->tranges[r].start;
    // Ranges of count 0 mark nothing; they only need a start inside the shortened list.
    s = s >= 0 && s < n ? prefix[static_cast<size_t>(s)] : 0;
  }
}

// ---- groups ---------------------------------------------------------------------

void GEOM_CheckElemGroups(GEOM* geom) {
  if (!geom) return;
  const long words = geom->GroupWords();
  for (long i = 0; i < geom->numbElems; ++i) {
    ELEMENT* e = geom->ElemAt(i);
    // Both flags are cleared before the deleted test, so deleted elements end up with neither.
    e->flags &= ~(GEOM_ELEM_NO_GROUP | GEOM_ELEM_MULTI_GROUP);
    if (e->flags & GEOM_ELEM_DELETED) continue;
    int bits = 0;
    // The low 32 bits of each word hold groups; the mask keeps higher bits out of the count. Words
    // 0x1 and 0x4 add up to 2, which means several groups.
    for (long w = 0; w < words; ++w) bits += __builtin_popcountl(e->groups[w] & 0xffffffffUL);
    if (bits == 0) e->flags |= GEOM_ELEM_NO_GROUP;
    if (bits >= 2) e->flags |= GEOM_ELEM_MULTI_GROUP;
  }
}

// ---- winding ----------------------------------------------------------------------

int GEOM_ComputeMaxNumEdges(GEOM* geom, long* maxCorners) {
  if (!maxCorners) return -1;
  *maxCorners = 0;
  if (!geom) return -1;
  for (long i = 0; i < geom->numbElems; ++i)
    *maxCorners = std::max(*maxCorners, geom->ElemAt(i)->numbSets);
  return 0;
}

int GEOM_FlipPolygonWinding(GEOM* geom, long /*maxCorners: reversal works in place*/) {
  if (!geom) return 0;
  for (long i = 0; i < geom->numbElems; ++i) ReverseElem(geom, i, true);
  // Reversed corners turn the face normals round, so stored polygon normals are flagged as stale.
  geom->flags |= GEOM_POLYNORMALS_DIRTY;
  return 0;
}

int GEOM_MakePolyWindingConsistent(GEOM* geom, long /*maxCorners*/, int clockwise,
                                   VERTEX* normals, long* cornerNormals) {
  // cornerNormals runs parallel to the corner list and holds indices into normals. Negative ones
  // make the element be skipped; the caller must keep the others below the length of normals.
  if (!normals || !cornerNormals) return 1;
  if (!geom) return 0;
  for (long i = 0; i < geom->numbElems; ++i) {
    const ELEMENT* e = geom->ElemAt(i);
    // Fewer than three corners give no normal to compare.
    if (e->numbSets < 3) continue;
    const long f = e->start;
    if (f < 0 || f + 2 >= geom->numbSets) continue;
    VERTEX p[3];
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      const long v = geom->sets[f + k];
      ok = v >= 0 && v < geom->numbVerts && cornerNormals[f + k] >= 0;
      if (ok) p[k] = geom->verts[v];
    }
    if (!ok) continue;
    // Taking the last of the three points as origin gives the opposite sign. For (0,0,0), (1,0,0),
    // (0,1,0) n is (0,0,1) normally and (0,0,−1) with clockwise.
    const VERTEX& o = clockwise ? p[2] : p[0];
    // (P1 - P0) × (P2 - P0), or (P1 - P2) × (P0 - P2) for clockwise fronts.
    const VERTEX& w = clockwise ? p[0] : p[2];
    const VERTEX u = {p[1].x - o.x, p[1].y - o.y, p[1].z - o.z};
    const VERTEX v = {w.x - o.x, w.y - o.y, w.z - o.z};
    const VERTEX n = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    VERTEX ref = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 3; ++k) {
      // The three normals are summed, not averaged, because only the sign of the dot product
      // matters.
      const VERTEX& r = normals[cornerNormals[f + k]];
      ref.x += r.x;
      ref.y += r.y;
      ref.z += r.z;
    }
    const float dot = n.x * ref.x + n.y * ref.y + n.z * ref.z;
    // Written as a negation so that a result that is not a number also reverses the element;
    // exactly 0 leaves it alone.
    if (!(dot >= 0.0f)) ReverseElem(geom, i, true);
  }
  geom->flags |= GEOM_POLYNORMALS_DIRTY;
  return 0;
}

void TryFixOrientation(GEOM* geom, long element, VECT4D& plane) {
  if (!geom || element < 0 || element >= geom->numbElems) return;
  const ELEMENT* e = geom->ElemAt(element);
  if (e->type != GEOM_ELEM_POLY || (e->flags & GEOM_ELEM_DELETED)) return;
  if (!CornersValid(geom, e)) return;
  const VERTEX n = ElemNormal(geom, e);
  // Only the plane's direction counts, not d. A perpendicular neighbour, with a product of 0, goes
  // on to be reversed.
  if (n.x * plane.a + n.y * plane.b + n.z * plane.c > 0.0f) return;
  // This turns the vertex indices alone, and polygons of more than 119 corners keep their winding.
  if (e->numbSets >= 1 && e->numbSets <= 119) ReverseElem(geom, element, false);
}

void GEOM_TryRepairPolyWindingRecursively(GEOM* geom, long element, BBitArray& visited,
                                          BEdgeDict* edges) {
  if (!geom || !edges) return;
  // The recursion, with an explicit stack: one frame per polygon being
  // visited, resuming at its next corner pair and face.
  struct Frame {
    long elem;
    long pair;  // corner pair k (k, k + 1)
    int face;   // 0: first face of the pair's entry next, 1: second
    VECT4D plane;
  };
  std::vector<Frame> stack;
  // Elements without a bit in the visited set cannot be marked, so they are
  // never entered (they could otherwise be visited without end).
  auto visitable = [&](long e) {
    return e >= 0 && e < geom->numbElems && e < visited.GetSize() &&
           !visited.GetBit(static_cast<int>(e));
  };
  auto enter = [&](long e) {
    if (!visitable(e)) return;
    // The mark is set before the checks, so lines, deleted and invalid elements are looked at once
    // and never again.
    visited.SetBit(static_cast<int>(e));
    const ELEMENT* el = geom->ElemAt(e);
    if (el->type != GEOM_ELEM_POLY || (el->flags & GEOM_ELEM_DELETED)) return;
    if (!CornersValid(geom, el)) return;
    VECT4D plane = {0.0f, 0.0f, 0.0f, 1.0f};
    if (geom->numbVerts > 0 && el->numbSets > 0) {
      const VERTEX n = ElemNormal(geom, el);
      plane.a = n.x;
      plane.b = n.y;
      plane.c = n.z;
    }
    if (el->numbSets < 2) return;
    stack.push_back(Frame{e, 0, 0, plane});
  };
  enter(element);
  while (!stack.empty()) {
    Frame& fr = stack.back();
    const ELEMENT* el = geom->ElemAt(fr.elem);
    // Pairs run from corner 0 to the last but one: a polygon a, b, c, d looks up ab, bc and cd.
    if (fr.pair + 1 >= el->numbSets) {
      stack.pop_back();
      continue;
    }
    const long* s = geom->sets + el->start;
    const BEdgeDict::Entry* entry = edges->Find(s[fr.pair], s[fr.pair + 1]);
    long next = -1;
    if (entry) {
      while (fr.face < 2 && next < 0) {
        const long f = fr.face == 0 ? entry->elem1 : entry->elem2;
        ++fr.face;
        // The polygon's own number turns up in its edges' entries too, but it is already marked
        // visited and so is passed over. −1 stands for no face.
        if (f != -1 && visitable(f)) next = f;
      }
    }
    // The position is moved on before the neighbour is entered, so the frame resumes correctly
    // later. After taking the first face, face is 1 and the pair stays; the second face is tried
    // when control returns.
    if (!entry || fr.face >= 2) {
      fr.pair += 1;
      fr.face = 0;
    }
    if (next >= 0) {
      VECT4D plane = fr.plane;  // fr may move when the stack grows
      // The neighbour is turned before it is entered, because enter computes its plane from the
      // corner order it finds, and that plane is the reference for the next neighbours. The
      // starting element itself is not turned.
      TryFixOrientation(geom, next, plane);
      enter(next);
    }
  }
}

// ---- queries and flags ------------------------------------------------------------

bool GEOM_VertInGroup(GEOM* geom, long vertex, unsigned long mask, long word) {
  if (!geom || word < 0 || word >= geom->GroupWords()) return false;
  for (long i = 0; i < geom->numbElems; ++i) {
    const ELEMENT* e = geom->ElemAt(i);
    // Any one bit of mask is enough, and the deleted flag is not considered.
    if (!(e->groups[word] & mask)) continue;
    if (e->start < 0 || e->start > geom->numbSets - e->numbSets) continue;
    for (long k = 0; k < e->numbSets; ++k) {
      if (geom->sets[e->start + k] == vertex) return true;
    }
  }
  return false;
}

void GEOM_FindUsedVerts(GEOM* geom, BBitArray& used) {
  if (!geom) return;
  used.SetSize(static_cast<int>(geom->numbVerts));
  used.ClearAllBits();
  const long n = Readable(geom->sets, geom->numbSets);
  // The whole corner list is scanned, so corners that belong to no element also count as uses.
  for (long i = 0; i < n; ++i) {
    const long v = geom->sets[i];
    if (v >= 0 && v < geom->numbVerts) used.SetBit(static_cast<int>(v));
  }
}

void GEOM_VertsCenter(VERTEX* verts, long n, VERTEX* centre) {
  if (!centre) return;
  *centre = VERTEX{0.0f, 0.0f, 0.0f};
  if (!verts || n <= 0) return;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  for (long i = 0; i < n; ++i) {
    x += verts[i].x;
    y += verts[i].y;
    z += verts[i].z;
  }
  const float inv = 1.0f / static_cast<float>(n);
  *centre = VERTEX{x * inv, y * inv, z * inv};
}

bool GEOM_IsShared(GEOM* geom) { return geom && (geom->flags & GEOM_SHARED) != 0; }

void GEOM_SetShared(GEOM* geom, bool shared) {
  if (!geom) return;
  if (shared) {
    geom->flags |= GEOM_SHARED;
  } else {
    geom->flags &= ~GEOM_SHARED;
  }
}

void GEOM_SetPolyNormalsClean(GEOM* geom) {
  // Meant to follow a recomputation of the polygon normals; the two whole-mesh winding functions
  // above set the flag again.
  if (geom) geom->flags &= ~GEOM_POLYNORMALS_DIRTY;
}

bool GEOM_PolyNormalsDirty(GEOM* geom) {
  return geom && (geom->flags & GEOM_POLYNORMALS_DIRTY) != 0;
}
