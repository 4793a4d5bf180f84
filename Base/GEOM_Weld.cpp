#include "GEOM_Weld.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <utility>
#include <vector>

#include "GEOM_Elements.h"
#include "GEOM_Internal.h"
#include "GEOM_Measure.h"
#include "GEOM_Repair.h"
#include "GEOM_RepairInternal.h"
#include "MATH.h"
#include "MEM.h"

using namespace geom_internal;

namespace {

const VERTEX kUp = {0.0f, 0.0f, 1.0f};

inline const WELD_RECORD* Rec(const void* p) { return static_cast<const WELD_RECORD*>(p); }

// The first of n components whose difference exceeds the tolerance decides.
int CompareWithin(const float* a, const float* b, int n) {
  const float t = GEOM_WeldTolerance();
  for (int i = 0; i < n; ++i) {
    const float d = a[i] - b[i];
    if (std::fabs(d) > t) return d < 0.0f ? -1 : 1;
  }
  return 0;
}

const float* Components(const WELD_RECORD* r) { return &r->x; }

template <class T>
bool AppendItems(T*& block, const T* data, long n) {
  if (n <= 0) return n == 0;
  short failed = 0;
  void* b = MEM_Append(block, data, n, &failed);
  if (!b) return false;
  block = static_cast<T*>(b);
  return !failed;
}

template <class T>
void Reserve(T*& block, long total) {
  if (!block) return;
  void* b = MEM_TotalSizeGrowExtra(block, total);
  if (b) block = static_cast<T*>(b);
}

void SetExtra(void* block, long n) {
  if (block) MEM_SetDesiredExtra(block, n);
}

long Readable(const void* block, long n) {
  if (!block) return 0;
  const long have = MEM_NumbBlocks(block);
  return n < have ? n : have;
}

bool ValidCorners(const GEOM* g, const ELEMENT* e) {
  if (e->numbSets < 0 || e->start < 0 || e->start > g->numbSets - e->numbSets) return false;
  for (long k = 0; k < e->numbSets; ++k) {
    const long v = g->sets[e->start + k];
    if (v < 0 || v >= g->numbVerts) return false;
  }
  return true;
}

VERTEX UnitTriangleNormal(const VERTEX& a, const VERTEX& b, const VERTEX& c) {
  const VERTEX u = {b.x - a.x, b.y - a.y, b.z - a.z};
  const VERTEX v = {c.x - a.x, c.y - a.y, c.z - a.z};
  VERTEX n = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const float inv = MATH_FastSqrtInv(n.x * n.x + n.y * n.y + n.z * n.z);
  n.x *= inv;
  n.y *= inv;
  n.z *= inv;
  return n;
}

}  // namespace

// ---- comparisons ----------------------------------------------------------------

int vertSortX(const void* a, const void* b) {
  const float d = Rec(a)->x - Rec(b)->x;
  if (d < 0.0f) return -1;
  if (d > 0.0f) return 1;
  return 0;
}

int vertMapCompare(const void* a, const void* b) {
  return CompareWithin(Components(Rec(a)), Components(Rec(b)), 6);
}

int vertMapCompareNoNorm(const void* a, const void* b) {
  return CompareWithin(Components(Rec(a)), Components(Rec(b)), 3);
}

bool vertSame(const WELD_RECORD* a, const WELD_RECORD* b) {
  const float t = GEOM_WeldTolerance();
  return std::fabs(a->x - b->x) <= t && std::fabs(a->y - b->y) <= t && std::fabs(a->z - b->z) <= t;
}

int indexCompare(const void* a, const void* b) {
  const long d = Rec(a)->source - Rec(b)->source;
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// ---- welding ------------------------------------------------------------------------

int GEOM_Weld(GEOM* geom, VERTEX* attributes, const char* group, long* map) {
  if (!geom) return -1;
  const long n = geom->numbVerts;
  WELD_RECORD* recs = static_cast<WELD_RECORD*>(MEM_Calloc(n, sizeof(WELD_RECORD), 0));
  if (!recs) return -2;
  for (long j = 0; j < n; ++j) {
    WELD_RECORD& r = recs[j];
    r.x = geom->verts[j].x;
    r.y = geom->verts[j].y;
    r.z = geom->verts[j].z;
    if (attributes) {
      r.a = attributes[j].x;
      r.b = attributes[j].y;
      r.c = attributes[j].z;
    }
    r.source = r.target = j;
  }
  // A vertex whose x is not a number matches nothing, but among the others
  // it would break the x order the sweep relies on: such records go after
  // all the others.
  long numbers = 0;
  for (long j = 0; j < n; ++j) {
    if (recs[j].x == recs[j].x) std::swap(recs[numbers++], recs[j]);
  }
  if (numbers > 1) std::qsort(recs, static_cast<size_t>(numbers), sizeof(WELD_RECORD), vertSortX);
  // Sweep: each record is compared with the following ones whose x lies
  // within the tolerance. Anchors go in x order, so an anchor's target is
  // final before it is handed on. The window takes x differences equal to
  // the tolerance too, as the match itself does: a strict window would pass
  // over records that match, so a weld at tolerance 0 (exact duplicates
  // only) merged nothing at all.
  const float t = GEOM_WeldTolerance();
  for (long j = 1; j < n; ++j) {
    const WELD_RECORD& anchor = recs[j - 1];
    for (long k = j; k < n && std::fabs(recs[k].x - anchor.x) <= t; ++k) {
      const bool match = attributes ? vertMapCompare(&recs[k], &anchor) == 0
                                    : vertSame(&recs[k], &anchor);
      if (match) recs[k].target = anchor.target;
    }
  }
  if (n > 1) std::qsort(recs, static_cast<size_t>(n), sizeof(WELD_RECORD), indexCompare);

  auto redirect = [&](long p) {
    const long v = geom->sets[p];
    if (v >= 0 && v < n) geom->sets[p] = recs[v].target;
  };
  if (group) {
    long slot = -1;
    for (long k = 0; *group && k < geom->numbGroups && slot < 0; ++k) {
      const char* name = geom->GroupName(k);
      if (name && *name && std::strcmp(name, group) == 0) slot = k;
    }
    if (slot >= 0) {
      const long word = slot / 32;
      const unsigned long bit = 1ul << (slot % 32);
      for (long i = 0; i < geom->numbElems; ++i) {
        const ELEMENT* e = geom->ElemAt(i);
        if (!(e->groups[word] & bit)) continue;
        if (e->start < 0 || e->start > geom->numbSets - e->numbSets) continue;
        for (long k = 0; k < e->numbSets; ++k) redirect(e->start + k);
      }
    }
  } else {
    const long sets = Readable(geom->sets, geom->numbSets);
    for (long p = 0; p < sets; ++p) redirect(p);
  }
  // The map is written with attributes too: the caller asked for it either
  // way.
  if (map) {
    for (long i = 0; i < n; ++i) map[i] = recs[i].target;
  }
  MEM_Free(recs);

  if (geom->numbVNormals >= 2 && SizeBlock(geom->vnormals, 1)) {
    // Welded meshes get their normals computed again.
    geom->vnormals[0] = kUp;
    geom->numbVNormals = 1;
    const long sets = Readable(geom->normalSets, geom->numbSets);
    for (long p = 0; p < sets; ++p) geom->normalSets[p] = 0;
  }
  return 0;
}

int GEOM_WeldVertex(GEOM* geom, VERTEX* attributes, long* map) {
  return GEOM_Weld(geom, attributes, nullptr, map);
}

int GEOM_WeldGroup(GEOM* geom, VERTEX* attributes, const char* group) {
  // An absent name names no group (a null one would mean the whole mesh).
  return GEOM_Weld(geom, attributes, group ? group : "", nullptr);
}

// ---- tessellation ------------------------------------------------------------------

void GEOM_Tessellate(GEOM* geom, long cornerLimit, VERTEX** perElement) {
  if (!geom || !geom->elems) return;
  // Below 3 a clipped triangle would itself be clipped again without end.
  if (cornerLimit < 3) cornerLimit = 3;
  long maxCorners = 0;
  GEOM_ComputeMaxNumEdges(geom, &maxCorners);
  std::vector<VERTEX> pos;
  try {
    pos.resize(static_cast<size_t>(maxCorners));
  } catch (const std::bad_alloc&) {
    return;
  }
  VERTEX* per = perElement ? *perElement : nullptr;
  GEOM_TEXTURE* tex = geom->texture;

  if (cornerLimit == 3) {
    long extra = 0;
    for (long i = 0; i < geom->numbElems; ++i) {
      const ELEMENT* e = geom->ElemAt(i);
      if (!(e->flags & GEOM_ELEM_DELETED) && e->type != GEOM_ELEM_LINE && e->numbSets >= 4)
        extra += e->numbSets - 2;
    }
    Reserve(geom->sets, geom->numbSets + 3 * extra);
    Reserve(geom->normalSets, geom->numbSets + 3 * extra);
    Reserve(geom->elems, geom->numbElems + extra);
    Reserve(geom->pnormals, geom->numbElems + extra);
    if (tex) {
      Reserve(tex->tsets, tex->numbTSets + 3 * extra);
      Reserve(tex->tranges, tex->numbTRanges + extra);
    }
  }
  SetExtra(geom->verts, 500);
  SetExtra(geom->sets, 1000);
  SetExtra(geom->elems, 1000);
  SetExtra(geom->normalSets, 1000);
  SetExtra(geom->pnormals, 1000);
  SetExtra(per, 1000);
  if (tex) {
    SetExtra(tex->tverts, 500);
    SetExtra(tex->tsets, 1000);
    SetExtra(tex->tranges, 1000);
  }
  const bool texComplete = tex && tex->numbTVerts >= 1 && tex->numbTSets >= 1 && tex->numbTRanges >= 1;
  std::vector<unsigned long> groups(static_cast<size_t>(geom->GroupWords()));

  // A polygon loses one corner per visit: the clipped triangle and the rest
  // are added, the polygon itself is dropped and the rest is visited again
  // after everything added before it. A rest that will be split again is
  // held here rather than added to the mesh, so that a polygon of n corners
  // does not leave n rests of up to n corners each in the arrays (memory and
  // copying that grow with the square of n); the elements that stay, and
  // their order, are the same as when every rest is added and visited.
  struct Piece {
    std::vector<long> v, n, t;  // vertex, normal and texture indices
    bool withTex = false;
    char type = GEOM_ELEM_POLY;
    unsigned short material = 0;
    unsigned long smooth = 0;
    std::vector<unsigned long> groups;
    VERTEX entry = {0.0f, 0.0f, 0.0f};
    long clip = -1;
    long origin = -1;  // the polygon of the mesh the piece comes from
  };
  const long original = geom->numbElems;
  std::vector<long> originOf;  // of each element added, from original on
  // The first corner whose triangle turns with the polygon and holds no
  // other corner of it, or -1. A triangle that turns the right way may still
  // reach over a notch of a concave polygon (an arrow head's), and the
  // pieces would then overlap and cover more than the polygon; only corners
  // that turn against the polygon can lie in such a triangle. When every
  // turning triangle holds a corner (a polygon that crosses itself), the
  // first one that turns the right way is clipped all the same.
  std::vector<long> against;
  auto findClip = [&](const std::vector<long>& v) -> long {
    const long n = static_cast<long>(v.size());
    for (long k = 0; k < n; ++k) pos[static_cast<size_t>(k)] = geom->verts[v[static_cast<size_t>(k)]];
    VECT4D plane = {0.0f, 0.0f, 0.0f, 0.0f};
    GEOM_GetNormal(pos.data(), n, &plane, true);
    const double nx = plane.a, ny = plane.b, nz = plane.c;
    // Which side of the directed line a-b the point p lies on, seen along
    // the polygon's normal (> 0: the inner side).
    auto side = [&](const VERTEX& a, const VERTEX& b, const VERTEX& q) {
      const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
      const double wx = double(q.x) - a.x, wy = double(q.y) - a.y, wz = double(q.z) - a.z;
      return nx * (uy * wz - uz * wy) + ny * (uz * wx - ux * wz) + nz * (ux * wy - uy * wx);
    };
    auto same = [](const VERTEX& a, const VERTEX& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    against.clear();
    for (long k = 0; k < n; ++k) {
      if (side(pos[(k + n - 1) % n], pos[k], pos[(k + 1) % n]) <= 0.0) against.push_back(k);
    }
    long first = -1;
    for (long k = 0; k < n; ++k) {
      const VERTEX& a = pos[k];
      const VERTEX& b = pos[(k + 1) % n];
      const VERTEX& c = pos[(k + 2) % n];
      const VERTEX tn = UnitTriangleNormal(a, b, c);
      if (!(tn.x * plane.a + tn.y * plane.b + tn.z * plane.c > 0.0f)) continue;
      if (first < 0) first = k;
      bool holds = false;
      for (size_t r = 0; r < against.size() && !holds; ++r) {
        const long j = against[r];
        if (j == k || j == (k + 1) % n || j == (k + 2) % n) continue;
        const VERTEX& q = pos[j];
        if (same(q, a) || same(q, b) || same(q, c)) continue;
        holds = side(a, b, q) >= 0.0 && side(b, c, q) >= 0.0 && side(c, a, q) >= 0.0;
      }
      if (!holds) return k;
    }
    return first;
  };
  // Adds a piece as an element, with its entry in the caller's array.
  auto add = [&](const Piece& p) -> bool {
    // Room first, so that noting the origin cannot fail once the element is in.
    if (originOf.size() == originOf.capacity()) originOf.reserve(2 * originOf.size() + 16);
    const long count = static_cast<long>(p.v.size());
    unsigned long* g = p.groups.empty() ? nullptr : const_cast<unsigned long*>(p.groups.data());
    bool ok = GEOM_AddElemAsSets(geom, const_cast<long*>(p.v.data()), count,
                                 p.withTex ? const_cast<long*>(p.t.data()) : nullptr, p.withTex ? count : 0,
                                 p.type, g, static_cast<short>(p.material), const_cast<long*>(p.n.data()),
                                 p.smooth) == 1;
    while (original + static_cast<long>(originOf.size()) < geom->numbElems) originOf.push_back(p.origin);
    if (ok && per) {
      short failed = 0;
      void* b = MEM_Append(per, &p.entry, 1, &failed);
      if (b) per = static_cast<VERTEX*>(b);
      if (!b || failed) {
        geom->ElemAt(geom->numbElems - 1)->flags |= GEOM_ELEM_DELETED;
        ok = false;
      }
    }
    return ok;
  };
  // Splits a piece whose corner to clip is known: adds the triangle, then
  // adds the rest when no visit would split it, else hands it back in rest.
  // False when memory ran out; whatever part was added is dropped then.
  auto split = [&](const Piece& p, Piece& rest, bool& restHeld) -> bool {
    const long n = static_cast<long>(p.v.size());
    Piece tri;
    tri.withTex = p.withTex;
    tri.type = p.type;
    tri.material = p.material;
    tri.smooth = p.smooth;
    tri.groups = p.groups;
    tri.entry = p.entry;
    tri.origin = p.origin;
    rest = tri;
    for (long k = 0; k < 3; ++k) {
      const size_t c = static_cast<size_t>((p.clip + k) % n);
      tri.v.push_back(p.v[c]);
      tri.n.push_back(p.n[c]);
      tri.t.push_back(p.withTex ? p.t[c] : 0);
    }
    for (long k = 0; k < n - 1; ++k) {
      const size_t c = static_cast<size_t>((p.clip + 2 + k) % n);
      rest.v.push_back(p.v[c]);
      rest.n.push_back(p.n[c]);
      rest.t.push_back(p.withTex ? p.t[c] : 0);
    }
    restHeld = n - 1 > cornerLimit && (rest.clip = findClip(rest.v)) >= 0;
    const long before = geom->numbElems;
    const bool ok = add(tri) && (restHeld || add(rest));
    if (!ok) {
      for (long added = before; added < geom->numbElems; ++added) geom->ElemAt(added)->flags |= GEOM_ELEM_DELETED;
    }
    return ok;
  };

  std::deque<Piece> held;
  bool outOfMemory = false;
  for (long i = 0; i < original && !outOfMemory; ++i) {
    const ELEMENT* e = geom->ElemAt(i);
    const long n = e->numbSets;
    if ((e->flags & GEOM_ELEM_DELETED) || e->type == GEOM_ELEM_LINE || n <= cornerLimit) continue;
    if (n > maxCorners || !ValidCorners(geom, e)) continue;
    Piece p;
    try {
      p.origin = i;
      p.type = e->type;
      p.material = e->material;
      p.smooth = e->smooth;
      p.groups.assign(e->groups, e->groups + groups.size());
      const bool hasNormals = Readable(geom->normalSets, geom->numbSets) >= e->start + n;
      for (long k = 0; k < n; ++k) {
        p.v.push_back(geom->sets[e->start + k]);
        p.n.push_back(hasNormals ? geom->normalSets[e->start + k] : 0);
      }
      if (texComplete && i < Readable(tex->tranges, tex->numbTRanges)) {
        const TEXTURE_RANGE r = tex->tranges[i];
        p.withTex = r.count == n && r.start >= 0 && r.start <= Readable(tex->tsets, tex->numbTSets) - n;
        for (long k = 0; p.withTex && k < n; ++k) p.t.push_back(tex->tsets[r.start + k]);
      }
      if (!p.withTex) p.t.assign(static_cast<size_t>(n), 0);
      p.entry = per && i < MEM_NumbBlocks(per) ? per[i] : VERTEX{0.0f, 0.0f, 0.0f};
      p.clip = findClip(p.v);
      if (p.clip < 0) continue;
      Piece rest;
      bool restHeld = false;
      // Out of memory: the polygon stays as it is.
      if (!split(p, rest, restHeld)) {
        outOfMemory = true;
        break;
      }
      geom->ElemAt(i)->flags |= GEOM_ELEM_DELETED;
      if (restHeld) held.push_back(std::move(rest));
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  }
  while (!held.empty() && !outOfMemory) {
    try {
      Piece rest;
      bool restHeld = false;
      if (!split(held.front(), rest, restHeld)) {
        outOfMemory = true;
        break;
      }
      held.pop_front();
      if (restHeld) held.push_back(std::move(rest));
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  }
  // Out of memory: the rests not yet split are kept as they are, or, when
  // even that fails, their polygon is kept whole instead of its pieces.
  for (const Piece& p : held) {
    bool added = false;
    try {
      added = add(p);
    } catch (const std::bad_alloc&) {
    }
    if (added) continue;
    geom->ElemAt(p.origin)->flags &= ~static_cast<unsigned long>(GEOM_ELEM_DELETED);
    for (long k = 0; k < static_cast<long>(originOf.size()) && original + k < geom->numbElems; ++k)
      if (originOf[static_cast<size_t>(k)] == p.origin) geom->ElemAt(original + k)->flags |= GEOM_ELEM_DELETED;
  }

  MarkDegeneratedData(geom);
  if (per) {
    // The caller's array loses the entries of the purged elements too.
    const long count = MEM_NumbBlocks(per);
    long w = 0;
    for (long i = 0; i < count; ++i) {
      if (i < geom->numbElems && (geom->ElemAt(i)->flags & GEOM_ELEM_DELETED)) continue;
      per[w++] = per[i];
    }
    void* b = MEM_TotalSize(per, w);
    if (b) per = static_cast<VERTEX*>(b);
    *perElement = per;
  }
  GEOM_PurgeDeletedElems(geom);
  GEOM_VerifyAndFix(geom);
}

// ---- builders -----------------------------------------------------------------------

void GEOM_AddCoords(GEOM* geom, VERTEX* verts, T_VERTEX* texture, int n, char type,
                    VERTEX* normals) {
  if (!geom || !verts || n <= 0 || !geom->verts) return;
  long* vIdx = static_cast<long*>(MEM_Alloc(n, sizeof(long), 0));
  long* nIdx = static_cast<long*>(MEM_Calloc(n, sizeof(long), 0));
  long* tIdx = static_cast<long*>(MEM_Alloc(n, sizeof(long), 0));
  auto done = [&]() {
    MEM_Free(vIdx);
    MEM_Free(nIdx);
    MEM_Free(tIdx);
  };
  if (!vIdx || !nIdx || !tIdx) return done();
  // New indices count from the ends of the arrays they index.
  const long firstVert = geom->numbVerts;
  if (!AppendItems(geom->verts, verts, n)) return done();
  geom->numbVerts += n;
  if (normals) {
    const long firstNormal = geom->numbVNormals;
    if (!AppendItems(geom->vnormals, normals, n)) return done();
    geom->numbVNormals += n;
    for (int i = 0; i < n; ++i) nIdx[i] = firstNormal + i;
  }
  for (int i = 0; i < n; ++i) vIdx[i] = firstVert + i;
  GEOM_TEXTURE* t = geom->texture;
  if (texture && t) {
    const long firstTex = t->numbTVerts;
    if (!AppendItems(t->tverts, texture, n)) return done();
    t->numbTVerts += n;
    for (int i = 0; i < n; ++i) tIdx[i] = firstTex + i;
  } else {
    for (int i = 0; i < n; ++i) tIdx[i] = vIdx[i];
  }
  GEOM_AddElemAsSets(geom, vIdx, n, tIdx, n, type, nullptr, 0, nIdx, 0);
  done();
}

int GEOM_AddModelTriangle(GEOM* geom, _ModelTriangle* triangle, short material) {
  if (!geom || !triangle) return -1;
  GEOM_TEXTURE* t = geom->texture;
  long vIdx[3], nIdx[3], tIdx[3];
  for (long k = 0; k < 3; ++k) {
    vIdx[k] = geom->numbVerts + k;
    nIdx[k] = geom->numbVNormals + k;
    tIdx[k] = (t ? t->numbTVerts : 0) + k;
  }
  if (!AppendItems(geom->verts, triangle->verts, 3)) return -2;
  geom->numbVerts += 3;
  if (!AppendItems(geom->vnormals, triangle->normals, 3)) return -2;
  geom->numbVNormals += 3;
  if (!t || !AppendItems(t->tverts, triangle->tverts, 3)) return -3;
  t->numbTVerts += 3;
  return GEOM_AddElemAsSets(geom, vIdx, 3, tIdx, 3, GEOM_ELEM_POLY_O, nullptr, material, nIdx, 0) == 1
             ? 0
             : -4;
}

GEOM* GEOM_PreAllocate(long elements, long cornersPerElement, int withTexture) {
  if (elements < 0 || cornersPerElement < 0) return nullptr;
  if (cornersPerElement > 0 && elements > (1L << 40) / cornersPerElement) return nullptr;
  GEOM* g = new (std::nothrow) GEOM(32);
  if (!g) return nullptr;
  if (!Constructed(g)) {
    g->Destroy();
    return nullptr;
  }
  const long total = elements * cornersPerElement;
  if (withTexture && total > 0 && elements > 0 && !g->TexAlloc()) {
    g->Destroy();
    return nullptr;
  }
  g->flags = 0;
  g->numbVerts = total;
  g->numbSets = total;
  g->numbElems = elements;
  if (g->texture) {
    g->texture->numbTVerts = total;
    g->texture->numbTSets = total;
    g->texture->numbTRanges = elements;
  }
  if (g->AllocMembers(true) != 0) {
    g->Destroy();
    return nullptr;
  }
  return g;
}
