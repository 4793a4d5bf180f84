#include "GEOM_EdgeList.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "BParallelRanges.h"
#include "CPB_EdgeList.h"
#include "MEM.h"

namespace {

template <class T>
bool MakeZeroed(T*& block, long n) {
  block = static_cast<T*>(MEM_Calloc(n, sizeof(T), 0));
  return block != nullptr;
}

// Appends rec to the record block and links it after the last record. When
// the block had to move, every address link is derived again from the
// indices, so the links never point into released memory.
EDGE* AppendRecord(EDGELIST* list, const EDGE& rec) {
  EDGE* before = list->edges;
  short failed = 0;
  void* b = MEM_Append(list->edges, &rec, 1, &failed);
  if (!b || failed) return nullptr;
  list->edges = static_cast<EDGE*>(b);
  const int32_t n = list->numbEdges;
  EDGE* e = list->edges;
  if (list->edges != before) {
    for (int32_t i = 0; i < n; ++i) {
      e[i].prev = i > 0 ? &e[i - 1] : nullptr;
      e[i].next = i + 1 < n ? &e[i + 1] : nullptr;
      e[i].twin = e[i].twinIndex >= 0 && e[i].twinIndex < n ? &e[e[i].twinIndex] : nullptr;
    }
  }
  EDGE* added = &e[n];
  added->index = n;
  added->next = nullptr;
  added->twin = nullptr;
  added->prev = n > 0 ? &e[n - 1] : nullptr;
  if (n > 0) e[n - 1].next = added;
  list->numbEdges = n + 1;
  return added;
}

// Records the element's edges will make: c - 1 for lines, c for polygons,
// none for point sets.
long RecordsOf(const ELEMENT* e) {
  if (e->type == GEOM_ELEM_POINTS || e->numbSets <= 0) return 0;
  return e->type == GEOM_ELEM_LINE ? e->numbSets - 1 : e->numbSets;
}

// A vertex of the mesh that the list was built for (the pair table has
// room for the vertex count at build).
bool ValidVert(const EDGELIST* list, const GEOM* g, long v) {
  return v >= 0 && v < g->numbVerts && v < static_cast<long>(list->numbVerts);
}

// The records element el's sides make, in the order they are made: one per
// side from each corner to the next, and for polygons one more from the last
// corner back to the first. Point sets, empty elements and elements whose
// corners lie outside the corner list (they would be read from beyond it)
// make none.
long SidesOf(const GEOM* g, const ELEMENT* el) {
  const long c = el->numbSets;
  if (el->type == GEOM_ELEM_POINTS || c <= 0) return 0;
  if (el->start < 0 || el->start > g->numbSets - c) return 0;
  const bool closed = el->type == GEOM_ELEM_POLY || el->type == GEOM_ELEM_POLY_O;
  return c - 1 + (closed ? 1 : 0);
}

// Calls side(a, b, line) for each side of element el, in record order.
template <class Side>
void ForEachSide(const GEOM* g, const ELEMENT* el, Side side) {
  if (SidesOf(g, el) == 0) return;
  const long c = el->numbSets;
  const long* v = g->sets + el->start;
  const bool line = el->type == GEOM_ELEM_LINE;
  for (long k = 0; k + 1 < c; ++k) side(v[k], v[k + 1], line);
  if (el->type == GEOM_ELEM_POLY || el->type == GEOM_ELEM_POLY_O) side(v[c - 1], v[0], false);
}

// Writes the records of elements [first, end), the first of them at record
// `at`, each linked to its neighbours in the block of `total` records and
// without a twin yet. Edges with a vertex outside the mesh get a record too.
void WriteRecords(EDGE* e, long total, const GEOM* g, long first, long end, long at) {
  for (long i = first; i < end; ++i) {
    ForEachSide(g, g->ElemAt(i), [&](long a, long b, bool line) {
      EDGE& r = e[at];
      r.a = static_cast<int32_t>(a);
      r.b = static_cast<int32_t>(b);
      r.elem = static_cast<int32_t>(i);
      r.twinIndex = -1;
      r.flags = line ? EDGE_FLAG_LINE : 0u;
      r.index = static_cast<int32_t>(at);
      r.next = at + 1 < total ? &e[at + 1] : nullptr;
      r.prev = at > 0 ? &e[at - 1] : nullptr;
      r.twin = nullptr;
      ++at;
    });
  }
}

// Elements a thread of the record writing takes at least: below a few of
// those per thread starting threads costs more than the writing.
const long kElemsPerThread = 65536;

// Fills the record block (room for every record made beforehand) with one
// record per element edge, in element order, and registers each edge whose
// vertices lie in the mesh in the vertex-pair table. The records are
// written by several threads for a big mesh: a fresh block's pages are
// most of their cost, and those are taken in at the same time; the pair
// table is then filled in record order on this thread. false when the
// table cannot grow or the records would not fit their 32-bit indices.
bool FillEdges(EDGELIST* list, const GEOM* g) {
  const long ne = g->numbElems;
  const int ranges = BRangeCount(ne, kElemsPerThread);
  // The first record of each range of elements, and the total behind them.
  long firstRecord[kBMaxRanges + 1] = {};
  BForEachRange(ne, kElemsPerThread, [&](int range, long first, long end) {
    long n = 0;
    for (long i = first; i < end; ++i) n += SidesOf(g, g->ElemAt(i));
    firstRecord[range + 1] = n;
  });
  for (int r = 0; r < ranges; ++r) firstRecord[r + 1] += firstRecord[r];
  const long total = firstRecord[ranges];
  if (total > INT32_MAX || total > MEM_GetTotalNumbBlocks(list->edges)) return false;
  EDGE* e = list->edges;
  BForEachRange(ne, kElemsPerThread, [&](int range, long first, long end) {
    WriteRecords(e, total, g, first, end, firstRecord[range]);
  });
  void* counted = MEM_TotalSize(list->edges, total);
  if (counted != list->edges || MEM_NumbBlocks(counted) != total) return false;
  list->numbEdges = static_cast<int32_t>(total);

  CPB_EdgeList& table = *list->pairTable;
  long at = 0;
  for (long i = 0; i < ne; ++i) {
    bool ok = true;
    ForEachSide(g, g->ElemAt(i), [&](long a, long b, bool) {
      if (ok && ValidVert(list, g, a) && ValidVert(list, g, b))
        ok = table.AddEdge(static_cast<unsigned>(a), static_cast<unsigned>(b), static_cast<unsigned>(i),
                           static_cast<unsigned>(at));
      ++at;
    });
    if (!ok) return false;
  }
  return true;
}

void PairTwins(EDGELIST* list, const GEOM* g) {
  const CPB_EdgeList& t = *list->pairTable;
  EDGE* e = list->edges;
  const int32_t n = list->numbEdges;
  auto valid = [n](int32_t r) { return r >= 0 && r < n; };
  for (int32_t k = 0; k < t.mEdges.mCount; ++k) {
    const CPB_EdgeList::SEdge& s = t.mEdges.mData[k];
    const int32_t i1 = t.mValues.mData[k].first, i2 = t.mValues.mData[k].second;
    if (s.face1 >= 0 && s.face1 < g->numbElems && valid(i1) && valid(i2)) {
      e[i1].twinIndex = i2;
      e[i1].twin = &e[i2];
    }
    if (s.face2 >= 0 && s.face2 < g->numbElems && valid(i1) && valid(i2)) {
      e[i2].twinIndex = i1;
      e[i2].twin = &e[i1];
    }
  }
}

}  // namespace

EDGELIST* EDGE_BuildEdgeList(GEOM* geom) {
  if (!geom) return nullptr;
  EDGELIST* list = static_cast<EDGELIST*>(MEM_Calloc(1, sizeof(EDGELIST), 0));
  if (!list) return nullptr;
  const long ne = geom->numbElems, nv = geom->numbVerts;
  bool ok = MakeZeroed(list->displayNormals, ne) && MakeZeroed(list->elemFlags, ne) &&
            MakeZeroed(list->elemBytes, ne) && MakeZeroed(list->verts, nv) &&
            MakeZeroed(list->baseVerts, nv) && MakeZeroed(list->vertW, nv) &&
            MakeZeroed(list->worldVerts, nv) && MakeZeroed(list->screenVerts, nv) &&
            MakeZeroed(list->pnormals, ne);
  if (ok && nv > 0) {
    std::memcpy(list->verts, geom->verts, static_cast<size_t>(nv) * sizeof(VERTEX));
    std::memcpy(list->baseVerts, geom->verts, static_cast<size_t>(nv) * sizeof(VERTEX));
  }
  list->numbVerts = static_cast<uint32_t>(nv);
  if (ok) {
    ok = GEOM_SetBackfacing(geom, list->pnormals) == 0;
    if (ok) list->vnormals = GEOM_MakeVertexNormals(geom, list->pnormals, nullptr);
    ok = ok && list->vnormals != nullptr;
  }
  if (!ok) {
    gMemAllocFailed = 1;
    EDGE_FreeEdgeList(list);
    return nullptr;
  }
  return list;
}

bool EDGE_MakeRecords(EDGELIST* list, const GEOM* geom) {
  if (!list) return false;
  if (list->edges) return true;
  if (!geom) return false;
  // Room for every record up front, so the block never moves while it is
  // filled. Well-formed meshes need at most one record per corner.
  long needed = 0;
  for (long i = 0; i < geom->numbElems; ++i) needed += RecordsOf(geom->ElemAt(i));
  const long room = needed > geom->numbSets ? needed : geom->numbSets;
  EDGE* records = static_cast<EDGE*>(MEM_Alloc(0, sizeof(EDGE), room));
  CPB_EdgeList* table = records ? new (std::nothrow) CPB_EdgeList() : nullptr;
  bool ok = table != nullptr;
  if (ok) {
    list->edges = records;
    list->pairTable = table;
    ok = table->Begin(list->numbVerts) && FillEdges(list, geom);
  }
  if (ok) {
    PairTwins(list, geom);
    table->End();
    return true;
  }
  // The table allocates outside the counted blocks; its failures count too.
  gMemAllocFailed = 1;
  MEM_Free(records);
  delete table;
  list->edges = nullptr;
  list->numbEdges = 0;
  list->pairTable = nullptr;
  return false;
}

long EDGE_RecordCount(const EDGELIST* list, const GEOM* geom) {
  if (!list) return 0;
  if (list->edges || !geom) return list->numbEdges;
  long n = 0;
  for (long i = 0; i < geom->numbElems; ++i) n += SidesOf(geom, geom->ElemAt(i));
  return n;
}

void EDGE_FreeEdgeList(EDGELIST* list) {
  if (!list) return;
  MEM_Free(list->edges);
  MEM_Free(list->displayNormals);
  MEM_Free(list->elemFlags);
  MEM_Free(list->elemBytes);
  MEM_Free(list->verts);
  MEM_Free(list->vertW);
  MEM_Free(list->worldVerts);
  MEM_Free(list->screenVerts);
  MEM_Free(list->baseVerts);
  MEM_Free(list->pnormals);
  MEM_Free(list->bumpSpaces);
  MEM_Free(list->vnormals);
  delete list->pairTable;
  for (void* r : list->reserved) MEM_Free(r);
  MEM_Free(list);
}

EDGE* EDGE_AddEdge(EDGELIST* list, int32_t a, int32_t b, int32_t elem) {
  if (!list || !list->edges) return nullptr;
  const EDGE rec = {a, b, elem, -1, 0u, 0, nullptr, nullptr, nullptr};
  return AppendRecord(list, rec);
}

void EDGE_GetZMinMax(EDGELIST* list, float* zMin, float* zMax) {
  float lo = 1000000.0f, hi = -1000000.0f;
  if (list && list->verts) {
    long n = static_cast<long>(list->numbVerts);
    if (MEM_NumbBlocks(list->verts) < n) n = MEM_NumbBlocks(list->verts);
    for (long i = 0; i < n; ++i) {
      const float z = list->verts[i].z;
      if (z < lo) lo = z;
      if (z > hi) hi = z;
    }
  }
  if (zMin) *zMin = lo;
  if (zMax) *zMax = hi;
}

void EDGE_ComputeSmoothBitsFromNormals() {}
