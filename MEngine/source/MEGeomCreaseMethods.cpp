// The two further ways of building crease data: the per-vertex reason
// method, which records why each pair of polygons around a vertex must not
// share it, and the grouping method, which sorts the polygon sides around
// each vertex into groups that may share it. Both leave the geometry in the
// same state as the per-edge method.

#include <cmath>
#include <cstring>
#include <vector>

#include "GEOM_EdgeList.h"
#include "MEGeom.h"
#include "MEGeomCreaseReasons.h"
#include "MEM.h"

namespace {

const long kCreaseSpare = 500;
// Both builders clear these bits on each edge before they start, so no side still counts as
// assigned from an earlier build.
const uint32_t kSideBits = MEEdge::kP1V1Assigned | MEEdge::kP1V2Assigned | MEEdge::kP2V1Assigned |
                           MEEdge::kP2V2Assigned;

bool Differs(float a, float b) { return std::fabs(static_cast<double>(a - b)) > 1e-6; }

// Brings a counted block to n entries (made zero-filled with the crease
// spare room when missing); false when it does not hold n entries.
template <class T>
bool SizeBlock(T*& block, long n) {
  if (!block) {
    block = static_cast<T*>(MEM_Calloc(n, sizeof(T), kCreaseSpare));
    return block != nullptr;
  }
  // Resizing may move the block, so the caller's pointer is taken by reference and replaced. On
  // failure it is left alone and still names the old block, whose length need not be n; callers
  // that carry on must ask for the real length.
  void* b = MEM_TotalSize(block, n);
  if (!b) return false;
  block = static_cast<T*>(b);
  return MEM_NumbBlocks(b) == n;
}

// Texture vertex idx, or (0, 0) when there is none.
T_VERTEX TexVert(const GEOM_TEXTURE* t, long idx) {
  // The (0, 0) fallback means that a corner without a texture vertex compares equal to one that is
  // really mapped to (0, 0).
  if (!t || !t->tverts || idx < 0 || idx >= t->numbTVerts) return T_VERTEX{0.0f, 0.0f};
  return t->tverts[idx];
}

// Texture index of a polygon corner; -1 when it has none.
long TexIndex(const GEOM* g, long poly, long corner, bool withinCount) {
  // The corner is an offset into the polygon's own range: with start 12, corner 2 reads tsets[14].
  // With withinCount false a corner beyond the range's count is still read, provided the position
  // lies inside tsets. The reason method passes false and the grouping method true.
  const GEOM_TEXTURE* t = g->texture;
  if (!t || !t->tranges || !t->tsets || poly < 0 || poly >= t->numbTRanges || corner < 0) return -1;
  const TEXTURE_RANGE& r = t->tranges[poly];
  if (withinCount && corner >= r.count) return -1;
  const long pos = r.start + corner;
  if (pos < 0 || pos >= t->numbTSets) return -1;
  return t->tsets[pos];
}

// Entry of a polygon corner in the corner lists; -1 outside them.
long CornerEntry(const GEOM* g, long poly, long corner) {
  // One entry number serves sets, normalSets and mCreaseSets alike, because the three run in
  // parallel. A polygon with start 8 keeps its corner 3 at entry 11 in each of them. Callers must
  // test for -1 before indexing.
  if (poly < 0 || poly >= g->numbElems || corner < 0) return -1;
  const ELEMENT* e = g->ElemAt(poly);
  if (corner >= e->numbSets) return -1;
  const long k = e->start + corner;
  return k >= 0 && k < g->numbSets ? k : -1;
}

// A polygon number out of range yields 0, which matches a real polygon whose smoothing value is 0.
unsigned long Smoothing(const GEOM* g, long poly) {
  return poly >= 0 && poly < g->numbElems ? g->ElemAt(poly)->smooth : 0;
}

bool NormalsDiffer(const VERTEX& a, const VERTEX& b) {
  return Differs(a.x, b.x) || Differs(a.y, b.y) || Differs(a.z, b.z);
}

// Angle test between two polygon normals, clamped as the per-edge method
// clamps it.
bool AngleReached(const VERTEX& a, const VERTEX& b, float creaseAngle) {
  // The dot product is the cosine of the angle only for unit normals. Clamping bounds the result
  // at both ends: parallel normals give acos(0.9999), about 0.81 degrees, so a crease angle of 0.5
  // is reached even by coplanar polygons, while opposite normals give about 179.74 degrees, so 180
  // is out of reach. Perpendicular normals give 90 and pass a limit of 45.
  float d = a.x * b.x + a.y * b.y + a.z * b.z;
  if (d < -0.99999f) {
    d = -0.99999f;
  } else if (d > 0.9999f) {
    d = 0.9999f;
  }
  return std::acos(d) >= creaseAngle * 0.017453292f;
}

// Whether an edge at vert has a and b as its two polygons.
bool Joined(MEEdgeList& edges, long vert, int a, int b) {
  // The links of a vertex form a chain through mLinks that ends at a negative index. The pair is
  // tested both ways round because either polygon may be stored as mPoly1.
  for (int link = edges.FirstLink(vert); link >= 0; link = edges.mLinks.fItems[link].mNext) {
    const MEEdge& e = edges.mEdges.fItems[edges.mLinks.fItems[link].mEdge];
    if ((e.mPoly1 == a && e.mPoly2 == b) || (e.mPoly1 == b && e.mPoly2 == a)) return true;
  }
  return false;
}

// The single reason of an item and its polygon in poly; null (poly -1)
// unless it holds exactly one.
MEGeomGCD_CreaseReasonsMap_Reason* OnlyReason(MEGeomGCD_CreaseReasonsMap_Item* item, int& poly) {
  // Set before the early return, so the output is defined even when null comes back.
  poly = -1;
  if (!item || item->mReasons.GetCount() != 1) return nullptr;
  POSITION pos = item->mReasons.GetStartPosition();
  MEGeomGCD_CreaseReasonsMap_Reason* r = nullptr;
  item->mReasons.GetNextAssoc(pos, poly, r);
  return r;
}

}  // namespace

// Reason map ---------------------------------------------------------------

MEGeomGCD_CreaseReasonsMap_Item::~MEGeomGCD_CreaseReasonsMap_Item() {
  // The map holds plain pointers, so the reasons have to be deleted one by one here. GetNextAssoc
  // has already moved pos on when the entry's object goes.
  POSITION pos = mReasons.GetStartPosition();
  while (pos) {
    int key;
    MEGeomGCD_CreaseReasonsMap_Reason* r;
    mReasons.GetNextAssoc(pos, key, r);
    delete r;
  }
}

MEGeomGCD_CreaseReasonsMap::~MEGeomGCD_CreaseReasonsMap() {
  POSITION pos = GetStartPosition();
  while (pos) {
    int key;
    MEGeomGCD_CreaseReasonsMap_Item* item;
    GetNextAssoc(pos, key, item);
    delete item;
  }
}

// Returns the item for poly, making it on first use. The reference into the map lets the new
// pointer be stored without a second lookup.
MEGeomGCD_CreaseReasonsMap_Item* MEGeomGCD_CreaseReasonsMap::SetReason_AddItem(int poly) {
  MEGeomGCD_CreaseReasonsMap_Item*& item = (*this)[poly];
  if (!item) item = new MEGeomGCD_CreaseReasonsMap_Item;
  return item;
}

// The lower polygon picks the item and the higher one the reason, so (7, 3) and (3, 7) both land
// in item 3 under key 7. The caller visits each pair in both orders and relies on this to get one
// record instead of two.
void MEGeomGCD_CreaseReasonsMap::SetReason(int polyA, int polyB, int code) {
  MEGeomGCD_CreaseReasonsMap_Item* item = SetReason_AddItem(polyA < polyB ? polyA : polyB);
  MEGeomGCD_CreaseReasonsMap_Reason*& r = item->mReasons[polyA < polyB ? polyB : polyA];
  if (!r) r = new MEGeomGCD_CreaseReasonsMap_Reason;
  r->mCode = code;
}

void MEGeomGCD_CreaseReasonsMap::Consolidate(MEEdgeList& edges, BMapIntToInt& corners, long vert) {
  ConsolidateSharedEdges(edges, corners, vert);
}

void MEGeomGCD_CreaseReasonsMap::ConsolidateSharedEdges(MEEdgeList& edges, BMapIntToInt& corners,
                                                        long vert) {
  // A fold needs two separate pairs of polygons, so a vertex with fewer than four has nothing to
  // gain.
  if (corners.GetCount() < 4 || vert == -1) return;
  std::vector<int> folded;
  auto isFolded = [&](int p) {
    for (int f : folded)
      if (f == p) return true;
    return false;
  };
  // Tries each item a against each other item b. Folded items are just noted and skipped while the
  // walks run, and removed afterwards, because taking keys out now would disturb the two open
  // positions.
  POSITION pa = GetStartPosition();
  while (pa) {
    int a;
    MEGeomGCD_CreaseReasonsMap_Item* itemA;
    GetNextAssoc(pa, a, itemA);
    POSITION pb = GetStartPosition();
    while (pb) {
      int b;
      MEGeomGCD_CreaseReasonsMap_Item* itemB;
      GetNextAssoc(pb, b, itemB);
      if (b == a || isFolded(b) || isFolded(a)) continue;
      int f, g;
      MEGeomGCD_CreaseReasonsMap_Reason* rA = OnlyReason(itemA, f);
      MEGeomGCD_CreaseReasonsMap_Reason* rB = OnlyReason(itemB, g);
      // Here a is split from f and b from g. When b is f or a is g, the two reasons are links of
      // one chain and cannot be merged as separate pairs.
      if (!rA || !rB || b == f || a == g) continue;
      bool caseOne;
      // Case one: a and b lie together on one side of the crease, f and g on the other. With
      // reasons 0-2 and 1-3 and edges joining 0 to 1 and 2 to 3, one new vertex for 3 can serve 2
      // as well, while 0 and 1 keep the original.
      if (a != -1 && b != -1 && Joined(edges, vert, a, b)) {
        if (!Joined(edges, vert, f, g)) continue;
        caseOne = true;
      } else if (a != -1 && g != -1 && Joined(edges, vert, a, g)) {
        if (!Joined(edges, vert, b, f)) continue;
        caseOne = false;
      } else {
        continue;
      }
      // Pairs split by normals or texture coordinates are left alone, as are pairs split for two
      // different reasons.
      if ((rA->mCode != MEGeomGCD_CreaseReasonsMap_Reason::kSmoothing &&
           rA->mCode != MEGeomGCD_CreaseReasonsMap_Reason::kCreaseAngle) ||
          rB->mCode != rA->mCode)
        continue;
      // The surviving reason in b makes a vertex for g, so the polygon on g's side is added to it:
      // f in case one, a in case two.
      if (caseOne) {
        rB->mPolys[f] = rA->mCode;
        itemB->mFolded[a] = a;
      } else {
        rB->mPolys[a] = rA->mCode;
        itemB->mFolded[f] = f;
      }
      folded.push_back(a);
    }
  }
  // A polygon enters the list once at most, since a folded a is skipped from then on, so no item
  // is deleted twice.
  for (int p : folded) {
    MEGeomGCD_CreaseReasonsMap_Item* item = nullptr;
    if (Lookup(p, item)) {
      delete item;
      RemoveKey(p);
    }
  }
}

// Reason method -------------------------------------------------------------

void MEGeom::GenerateCreaseData_AddPolyVert(BMapIntToInt& corners, int vert, int poly, bool addNew,
                                            BArray<VERTEX>& positions, BArray<long>& origins,
                                            BArray<T_VERTEX>& texCoords) {
  // Moves one polygon's corner at vert to a crease vertex. With addNew it first appends a copy of
  // the vertex together with its origin and texture coordinate; otherwise the polygon joins the
  // vertex appended last. The three arrays grow together, so one index serves them all.
  int c;
  if (!corners.Lookup(poly, c)) return;
  GEOM* g = mGeom;
  const T_VERTEX tex = TexVert(g->texture, TexIndex(g, poly, c, false));
  if (addNew) {
    positions.Append(g->verts[vert]);
    origins.Append(vert);
    texCoords.Append(tex);
  }
  // Index of the last appended vertex: with 100 original vertices the first crease vertex is 100.
  // A call without addNew must therefore directly follow the call that made the vertex it is to
  // share.
  const long k = g->numbVerts + positions.fCount - 1;
  const long entry = CornerEntry(g, poly, c);
  if (entry >= 0) mCreaseSets[entry] = k;
  // The edges at the vertex must agree with the corner list, so the new index is also written to
  // each one bordering the polygon, in the slot for its side and its end.
  for (int link = mEdgeList.FirstLink(vert); link >= 0; link = mEdgeList.mLinks.fItems[link].mNext) {
    MEEdge& e = *mEdgeList.Edge(mEdgeList.mLinks.fItems[link].mEdge);
    const bool atV1 = static_cast<int>(e.mV1) == vert;
    const bool atV2 = static_cast<int>(e.mV2) == vert;
    if (e.mPoly1 == poly) {
      if (atV1) {
        e.SetCreaseDataP1V1(static_cast<int>(k));
      } else if (atV2) {
        e.SetCreaseDataP1V2(static_cast<int>(k));
      }
    } else if (e.mPoly2 == poly) {
      if (atV1) {
        e.SetCreaseDataP2V1(static_cast<int>(k));
      } else if (atV2) {
        e.SetCreaseDataP2V2(static_cast<int>(k));
      }
    }
  }
}

// Works vertex by vertex: finds the polygons around it, records a reason for each pair that must
// not share it, merges reasons where it can, then makes a crease vertex for each one left. New
// vertices are collected in local arrays and appended to the geometry at the end. Returns 0, or 1
// when the corner list cannot be sized.
int MEGeom::GenerateCreaseDataReasons(EDGELIST* edgeList) {
  GEOM* g = mGeom;
  const long nv = g->numbVerts;
  const GEOM_TEXTURE* t = g->texture;
  // A normals array that is not a counted block carries no length, so it is taken to hold one
  // normal per polygon.
  const long numPolyNormals =
      mPolyNormals ? (MEM_IsMemBlock(mPolyNormals) ? MEM_NumbBlocks(mPolyNormals) : g->numbElems) : 0;

  if (mFlags & kCreaseArraysBorrowed) {
    // Someone else's arrays: never resized or freed here.
    mCreaseTVerts = nullptr;
    mCreaseSets = nullptr;
    mCreaseVertOrigins = nullptr;
    mFlags &= ~static_cast<uint64_t>(kCreaseArraysBorrowed);
  }
  if (!SizeBlock(mCreaseSets, g->numbSets)) {
    gMemAllocFailed = 1;
    return 1;
  }
  // Starting from a copy of the original corners means that a corner which is not split needs no
  // further work.
  if (g->numbSets > 0) std::memcpy(mCreaseSets, g->sets, sizeof(long) * g->numbSets);
  SizeBlock(mCreaseTVerts, nv);
  // Texture storage may fail without ending the build. The real length is read back, and setTex
  // drops any write beyond it.
  const long numTex = mCreaseTVerts ? MEM_NumbBlocks(mCreaseTVerts) : 0;
  auto setTex = [&](long v, T_VERTEX c) {
    if (v >= 0 && v < numTex) mCreaseTVerts[v] = c;
  };

  const long numEdges = mEdgeList.NumEdges();
  // Edges start out smooth and unsplit, since the tests below only ever add creases and would
  // leave marks from an earlier build in place.
  for (long i = 0; i < numEdges; ++i) {
    MEEdge& e = *mEdgeList.Edge(i);
    e.FreeCreaseData();
    e.mFlags &= ~(MEEdge::kSplit | kSideBits);
    e.mFlags |= MEEdge::kSmooth;
  }

  // With a single normal in the list all valid corners would share it, so the comparison could not
  // find a difference.
  const bool obeyNormals = mObeyNormals && g->normalSets && g->vnormals && g->numbVNormals > 1;
  const bool angleTest = mPolyNormals && (mFlags & kCreaseAngleTest);
  // False when the corner has no valid normal; the pair then falls through to the angle and
  // texture tests.
  auto cornerNormal = [&](long poly, long corner, VERTEX& out) {
    const long k = CornerEntry(g, poly, corner);
    if (k < 0) return false;
    const long idx = g->normalSets[k];
    if (idx < 0 || idx >= g->numbVNormals) return false;
    out = g->vnormals[idx];
    return true;
  };
  auto cornerTex = [&](long poly, long corner) { return TexVert(t, TexIndex(g, poly, corner, false)); };
  auto crease = [](MEEdge* e) {
    e->mFlags |= MEEdge::kSplit;
    e->mFlags &= ~static_cast<uint32_t>(MEEdge::kSmooth);
  };

  BArray<VERTEX> positions;
  BArray<long> origins;
  BArray<T_VERTEX> texCoords;
  for (long v = 0; v < nv; ++v) {
    setTex(v, T_VERTEX{0.0f, 0.0f});
    // Maps each polygon touching v to the corner at which it uses v. The polygons come from the
    // edges at v, and the first matching corner is kept if a polygon names v more than once.
    BMapIntToInt corners(10, 17);
    for (int link = mEdgeList.FirstLink(v); link >= 0; link = mEdgeList.mLinks.fItems[link].mNext) {
      const MEEdge& e = *mEdgeList.Edge(mEdgeList.mLinks.fItems[link].mEdge);
      for (int p : {e.mPoly1, e.mPoly2}) {
        int c;
        if (p < 0 || p >= g->numbElems || corners.Lookup(p, c)) continue;
        const ELEMENT* el = g->ElemAt(p);
        for (long k = 0; k < el->numbSets; ++k) {
          const long entry = el->start + k;
          if (entry >= 0 && entry < g->numbSets && g->sets[entry] == v) {
            corners[p] = static_cast<int>(k);
            break;
          }
        }
      }
    }
    // Null when two polygons meet at v without a common edge there. The smoothing and angle tests
    // need that edge; the normal and texture tests do not.
    auto sharedEdge = [&](int a, int b) -> MEEdge* {
      for (int link = mEdgeList.FirstLink(v); link >= 0; link = mEdgeList.mLinks.fItems[link].mNext) {
        MEEdge* e = mEdgeList.Edge(mEdgeList.mLinks.fItems[link].mEdge);
        if ((e->mPoly1 == a && e->mPoly2 == b) || (e->mPoly1 == b && e->mPoly2 == a)) return e;
      }
      return nullptr;
    };

    MEGeomGCD_CreaseReasonsMap reasons;
    POSITION pa = corners.GetStartPosition();
    while (pa) {
      int a, ca;
      corners.GetNextAssoc(pa, a, ca);
      POSITION pb = corners.GetStartPosition();
      while (pb) {
        int b, cb;
        corners.GetNextAssoc(pb, b, cb);
        if (a == b) continue;
        MEEdge* e = sharedEdge(a, b);
        int code = -1;
        VERTEX na, nb;
        // The first test that succeeds decides the code, in the order smoothing, normals, angle,
        // texture. Two polygons with different smoothing values that touch only at the vertex fail
        // this test for want of an edge and can still be separated by the later ones.
        if (e && Smoothing(g, a) != Smoothing(g, b)) {
          crease(e);
          code = MEGeomGCD_CreaseReasonsMap_Reason::kSmoothing;
        } else if (obeyNormals && cornerNormal(a, ca, na) && cornerNormal(b, cb, nb) &&
                   NormalsDiffer(na, nb)) {
          if (e) crease(e);
          code = MEGeomGCD_CreaseReasonsMap_Reason::kNormals;
        } else if (angleTest && (mFlags & kCreaseAngleTest) && e && a < numPolyNormals &&
                   b < numPolyNormals && AngleReached(mPolyNormals[a], mPolyNormals[b], mCreaseAngle)) {
          crease(e);
          code = MEGeomGCD_CreaseReasonsMap_Reason::kCreaseAngle;
        } else if (t && t->tsets && a < t->numbTRanges && b < t->numbTRanges) {
          const T_VERTEX ta = cornerTex(a, ca);
          const T_VERTEX tb = cornerTex(b, cb);
          if (Differs(ta.u, tb.u) || Differs(ta.v, tb.v)) {
            // A texture seam splits the edge but leaves kSmooth set, unlike the crease helper, so
            // the vertex is doubled while shading stays smooth across it.
            if (e) e->mFlags |= MEEdge::kSplit;
            code = MEGeomGCD_CreaseReasonsMap_Reason::kTexture;
          }
        }
        if (code >= 0) reasons.SetReason(a, b, code);
      }
      // The original vertex provisionally takes the coordinate of whichever polygon is visited
      // last. If a reason survives, the polygon that keeps the vertex overrides this below.
      setTex(v, cornerTex(a, ca));
    }

    // Must run before any vertex is made, because each reason still in the map afterwards costs a
    // vertex.
    reasons.Consolidate(mEdgeList, corners, v);

    // In each recorded pair the lower polygon p stays on the original vertex and the higher
    // polygon q gets a new one.
    POSITION pi = reasons.GetStartPosition();
    while (pi) {
      int p;
      MEGeomGCD_CreaseReasonsMap_Item* item;
      reasons.GetNextAssoc(pi, p, item);
      POSITION pr = item->mReasons.GetStartPosition();
      while (pr) {
        int q;
        MEGeomGCD_CreaseReasonsMap_Reason* r;
        item->mReasons.GetNextAssoc(pr, q, r);
        GenerateCreaseData_AddPolyVert(corners, static_cast<int>(v), q, true, positions, origins,
                                       texCoords);
        int cp;
        if (corners.Lookup(p, cp)) setTex(v, cornerTex(p, cp));
        // Polygons folded into this reason reuse the vertex just made for q, hence no addNew.
        // Nothing may be appended between that call and these.
        POSITION pk = r->mPolys.GetStartPosition();
        while (pk) {
          int k, code;
          r->mPolys.GetNextAssoc(pk, k, code);
          GenerateCreaseData_AddPolyVert(corners, static_cast<int>(v), k, false, positions, origins,
                                         texCoords);
        }
      }
    }
  }

  // Crease vertex k sits at numbVerts + k in the vertex array in use.
  VERTEX*& verts = edgeList ? edgeList->baseVerts : g->verts;
  const long count = positions.fCount;
  if (verts && MEM_IsMemBlock(verts)) {
    VERTEX* old = verts;
    // Cut back to the original vertices first, which drops crease vertices of an earlier build;
    // otherwise the new ones would not start at index numbVerts as the corner list expects.
    void* b = MEM_TotalSize(verts, nv);
    if (b) {
      short failed = 0;
      if (count > 0) b = MEM_Append(b, positions.fItems, count, &failed);
      if (b) verts = static_cast<VERTEX*>(b);
      // mSavedVerts may name the same array, so it has to follow when the block moves. An edge
      // list's own array has no such second pointer here.
      if (!edgeList && mSavedVerts == old) mSavedVerts = verts;
    }
  }
  if (mCreaseTVerts && count > 0) {
    short failed = 0;
    void* b = MEM_Append(mCreaseTVerts, texCoords.fItems, count, &failed);
    if (b) mCreaseTVerts = static_cast<T_VERTEX*>(b);
  }
  // Entry k gives the original vertex that crease vertex k was copied from. An existing block is
  // emptied and reused.
  if (mCreaseVertOrigins) {
    MEM_Empty(mCreaseVertOrigins);
  } else {
    mCreaseVertOrigins = static_cast<long*>(MEM_Alloc(0, sizeof(long), count));
  }
  if (mCreaseVertOrigins && count > 0) {
    short failed = 0;
    void* b = MEM_Append(mCreaseVertOrigins, origins.fItems, count, &failed);
    if (b) mCreaseVertOrigins = static_cast<long*>(b);
  }
  mNumCreaseVerts = static_cast<int>(count);
  return 0;
}

// Grouping method -----------------------------------------------------------

void MEGeom::PolyLineVert::Set(MEGeom* geom, MEEdge& e, int whichSide) {
  // Takes a snapshot of one side of an edge: its polygon, plus the vertex, normal and texture
  // indices at both ends. First always means the mV1 end and second the mV2 end, so the two sides
  // of one edge can be compared field by field. An index that cannot be found is -1.
  const GEOM* g = geom->mGeom;
  edge = &e;
  side = whichSide;
  polygon = whichSide == 0 ? e.mPoly1 : e.mPoly2;
  smoothing = static_cast<int32_t>(Smoothing(g, polygon));
  const long c1 = whichSide == 0 ? e.mP1V1Corner : e.mP2V1Corner;
  const long c2 = whichSide == 0 ? e.mP1V2Corner : e.mP2V2Corner;
  const long k1 = CornerEntry(g, polygon, c1);
  const long k2 = CornerEntry(g, polygon, c2);
  firstVert = k1 >= 0 ? static_cast<int32_t>(g->sets[k1]) : -1;
  secondVert = k2 >= 0 ? static_cast<int32_t>(g->sets[k2]) : -1;
  const bool normals = g->normalSets && g->numbVNormals >= 2;
  firstNormal = normals && k1 >= 0 ? static_cast<int32_t>(g->normalSets[k1]) : -1;
  secondNormal = normals && k2 >= 0 ? static_cast<int32_t>(g->normalSets[k2]) : -1;
  // Passing true keeps the lookup inside the polygon's own texture range, so a corner without an
  // entry gives -1 and not a neighbour's index.
  firstTexture = static_cast<int32_t>(TexIndex(g, polygon, c1, true));
  secondTexture = static_cast<int32_t>(TexIndex(g, polygon, c2, true));
}

// Unlike the reason method, this runs all the tests and gathers their results instead of stopping
// at the first. The three outputs are set before anything is tested and are valid whatever is
// returned.
bool MEGeom::CanGroupPolygons(PolyLineVert const& a, PolyLineVert const& b, bool& crease,
                              bool& smooth, bool& textureSplit) {
  crease = false;
  smooth = true;
  textureSplit = false;
  bool answer = true;
  const GEOM* g = mGeom;
  if (a.smoothing != b.smoothing) {
    crease = true;
    smooth = false;
    answer = false;
  }
  if (mObeyNormals && g && g->normalSets && g->vnormals && g->numbVNormals > 1) {
    // Index 0 stands for the default normal (0, 1, 0).
    auto normal = [&](long idx) {
      // Missing and out-of-range indices get the default too, so a side without a normal matches
      // one whose normal is (0, 1, 0).
      if (idx == 0 || idx < 0 || idx >= g->numbVNormals) return VERTEX{0.0f, 1.0f, 0.0f};
      return g->vnormals[idx];
    };
    // Both ends are compared, so a difference at one end separates the sides along the whole edge.
    if (NormalsDiffer(normal(a.firstNormal), normal(b.firstNormal)) ||
        NormalsDiffer(normal(a.secondNormal), normal(b.secondNormal))) {
      crease = true;
      smooth = false;
      answer = false;
    }
  }
  if (mPolyNormals && (mFlags & kCreaseAngleTest) && g) {
    const long n = MEM_IsMemBlock(mPolyNormals) ? MEM_NumbBlocks(mPolyNormals) : g->numbElems;
    // The two sides need not belong to one edge: the grouping loop also compares group members
    // with the sides of other edges.
    if (a.polygon >= 0 && a.polygon < n && b.polygon >= 0 && b.polygon < n &&
        AngleReached(mPolyNormals[a.polygon], mPolyNormals[b.polygon], mCreaseAngle)) {
      crease = true;
      smooth = false;
      answer = false;
    }
  }
  if (g && g->texture) {
    const T_VERTEX a1 = TexVert(g->texture, a.firstTexture);
    const T_VERTEX b1 = TexVert(g->texture, b.firstTexture);
    const T_VERTEX a2 = TexVert(g->texture, a.secondTexture);
    const T_VERTEX b2 = TexVert(g->texture, b.secondTexture);
    // A texture difference forbids sharing and reports a crease but leaves smooth true. Equal
    // smoothing values with u of 0 against 1 give answer false, crease true, smooth true and
    // textureSplit true.
    if (Differs(a1.u, b1.u) || Differs(a1.v, b1.v) || Differs(a2.u, b2.u) || Differs(a2.v, b2.v)) {
      crease = true;
      textureSplit = true;
      answer = false;
    }
  }
  return answer;
}

// Lets a side join a group through a neighbour: it looks for an edge between the side's polygon
// and a member's polygon whose two sides may share. One such edge is enough; the side need not
// agree with the other members.
bool MEGeom::WillGroupPolygons(PolyLineVert const& side, BArray<PolyLineVert> const& group) {
  if (!side.edge) return false;
  bool crease, smooth, textureSplit;
  VertLinkEdgeWalker walker(static_cast<int>(side.edge->mV1), mEdgeList, nullptr, -1, true);
  for (int f = walker.NextEdgeIndex(); f != -1; f = walker.NextEdgeIndex()) {
    MEEdge& fe = *mEdgeList.Edge(f);
    if (fe.IsOpenEdge() || fe.mPoly2 == -1) continue;
    for (long m = 0; m < group.fCount; ++m) {
      const int mp = group.fItems[m].polygon;
      if ((fe.mPoly1 == side.polygon && fe.mPoly2 == mp) ||
          (fe.mPoly2 == side.polygon && fe.mPoly1 == mp)) {
        // The test has to be made on the sides of the connecting edge, since the given side and
        // the group member may describe other edges with other end points.
        PolyLineVert s0, s1;
        s0.Set(this, fe, 0);
        s1.Set(this, fe, 1);
        if (CanGroupPolygons(s0, s1, crease, smooth, textureSplit)) return true;
      }
    }
  }
  return false;
}

// Sizes the corner and texture arrays and appends the new vertices with their origins. The vertex
// array must already be cut back to the original count, or the new vertices will not land at the
// indices the edges hold. The last two parameters are ignored. False when a step fails, though the
// remaining steps are still tried.
bool MEGeom::AllocateCreaseMemory(EDGELIST* edgeList, unsigned long count, long* origins,
                                  VERTEX* positions, unsigned long extraTexCoords, long*,
                                  T_VERTEX*) {
  GEOM* g = mGeom;
  const long nv = g->numbVerts;
  bool ok = true;
  mFlags &= ~static_cast<uint64_t>(kCreaseArraysBorrowed);
  if (SizeBlock(mCreaseSets, g->numbSets)) {
    if (g->numbSets > 0) std::memcpy(mCreaseSets, g->sets, sizeof(long) * g->numbSets);
  } else {
    ok = false;
  }
  if (!SizeBlock(mCreaseTVerts, nv + static_cast<long>(count + extraTexCoords))) ok = false;
  VERTEX*& verts = edgeList ? edgeList->baseVerts : g->verts;
  if (verts && MEM_IsMemBlock(verts) && count > 0) {
    VERTEX* old = verts;
    short failed = 0;
    void* b = MEM_Append(verts, positions, static_cast<long>(count), &failed);
    // The array may have moved, so both pointers to it are updated, as in the reason method.
    if (b && !failed) {
      verts = static_cast<VERTEX*>(b);
      if (!edgeList && mSavedVerts == old) mSavedVerts = verts;
    } else {
      ok = false;
    }
  }
  if (mCreaseVertOrigins) {
    MEM_Empty(mCreaseVertOrigins);
  } else {
    mCreaseVertOrigins = static_cast<long*>(MEM_Alloc(0, sizeof(long), static_cast<long>(count)));
  }
  if (mCreaseVertOrigins && count > 0) {
    short failed = 0;
    void* b = MEM_Append(mCreaseVertOrigins, origins, static_cast<long>(count), &failed);
    if (b && !failed) {
      mCreaseVertOrigins = static_cast<long*>(b);
    } else {
      ok = false;
    }
  }
  mNumCreaseVerts = static_cast<int>(count);
  // The arrays made here belong to the geometry, which frees them.
  return ok;
}

// Sorts the polygon sides around each vertex into groups, gives every group after the first its
// own vertex, and records the new indices in the edges. Only when the total is known is memory
// allocated, after which texture coordinates and corner indices are filled in from the groups and
// edges. Returns 0, or 1 when there is no corner array.
int MEGeom::GenerateCreaseDataGrouping(EDGELIST* edgeList) {
  GEOM* g = mGeom;
  const long nv = g->numbVerts;
  const GEOM_TEXTURE* t = g->texture;
  FreeCreaseArrays();
  mFlags &= ~static_cast<uint64_t>(kCreaseArraysBorrowed);
  const long numEdges = mEdgeList.NumEdges();
  for (long i = 0; i < numEdges; ++i) {
    MEEdge& e = *mEdgeList.Edge(i);
    e.mFlags &= ~(kSideBits | MEEdge::kSplit);
    e.FreeCreaseData();
    e.mFlags |= MEEdge::kSmooth;
  }
  VERTEX*& verts = edgeList ? edgeList->baseVerts : g->verts;
  if (verts && MEM_IsMemBlock(verts)) {
    VERTEX* old = verts;
    void* b = MEM_TotalSize(verts, nv);
    if (b) verts = static_cast<VERTEX*>(b);
    if (!edgeList && mSavedVerts == old) mSavedVerts = verts;
  }

  typedef BArray<PolyLineVert> Group;
  // Groups are kept for all vertices, since the texture pass after allocation walks them again.
  std::vector<std::vector<Group>> groupsOf(static_cast<size_t>(nv > 0 ? nv : 0));
  BArray<VERTEX> positions;
  BArray<long> origins;
  BArray<T_VERTEX> texCoords;
  auto holdsPoly = [](const Group& grp, int poly) {
    for (long m = 0; m < grp.fCount; ++m)
      if (grp.fItems[m].polygon == poly) return true;
    return false;
  };
  for (long v = 0; v < nv; ++v) {
    std::vector<Group>& groups = groupsOf[v];
    auto newGroup = [&]() -> Group& {
      // Adding a group can relocate the others, so a reference to one must not be held across
      // another call to newGroup.
      groups.emplace_back(8, 4);
      return groups.back();
    };
    // Sides of two-polygon edges.
    for (int link = mEdgeList.FirstLink(v); link >= 0; link = mEdgeList.mLinks.fItems[link].mNext) {
      MEEdge& e = *mEdgeList.Edge(mEdgeList.mLinks.fItems[link].mEdge);
      if (e.IsOpenEdge() || e.mPoly2 == -1) continue;
      PolyLineVert s0, s1;
      s0.Set(this, e, 0);
      s1.Set(this, e, 1);
      bool crease, smooth, textureSplit;
      bool b;
      if (!CanGroupPolygons(s0, s1, crease, smooth, textureSplit)) {
        // The search stops at groups that existed before this edge. If neither side finds a place,
        // polygons 4 and 5 get a group each, and 5 is not tried against the group just opened for
        // 4.
        const size_t before = groups.size();
        for (const PolyLineVert* s : {&s0, &s1}) {
          bool placed = false;
          for (size_t gi = 0; gi < before && !placed; ++gi) {
            if (holdsPoly(groups[gi], s->polygon) || WillGroupPolygons(*s, groups[gi])) {
              groups[gi].Append(*s);
              placed = true;
            }
          }
          if (!placed) newGroup().Append(*s);
        }
      } else {
        bool placed = false;
        for (size_t gi = 0; gi < groups.size() && !placed; ++gi) {
          Group& grp = groups[gi];
          // It is enough that the group already holds one of the two polygons. Failing that, some
          // member must be able to share with both sides.
          bool fits = holdsPoly(grp, s0.polygon) || holdsPoly(grp, s1.polygon);
          for (long m = 0; m < grp.fCount && !fits; ++m) {
            // Only the return value matters here, and it does not depend on the outputs, so one
            // scratch variable can stand in for all three.
            fits = CanGroupPolygons(grp.fItems[m], s0, b, b, b) &&
                   CanGroupPolygons(grp.fItems[m], s1, b, b, b);
          }
          if (fits) {
            grp.Append(s0);
            grp.Append(s1);
            placed = true;
          }
        }
        if (!placed) {
          Group& grp = newGroup();
          grp.Append(s0);
          grp.Append(s1);
        }
      }
      e.mFlags = crease ? (e.mFlags | MEEdge::kSplit) : (e.mFlags & ~static_cast<uint32_t>(MEEdge::kSplit));
      e.mFlags = smooth ? (e.mFlags | MEEdge::kSmooth) : (e.mFlags & ~static_cast<uint32_t>(MEEdge::kSmooth));
    }
    // Open edges.
    for (int link = mEdgeList.FirstLink(v); link >= 0; link = mEdgeList.mLinks.fItems[link].mNext) {
      MEEdge& e = *mEdgeList.Edge(mEdgeList.mLinks.fItems[link].mEdge);
      if (!e.IsOpenEdge() && e.mPoly2 != -1) continue;
      e.mFlags &= ~static_cast<uint32_t>(MEEdge::kSmooth);
      PolyLineVert s0;
      s0.Set(this, e, 0);
      bool placed = false;
      for (size_t gi = 0; gi < groups.size() && !placed; ++gi) {
        if (holdsPoly(groups[gi], s0.polygon)) {
          groups[gi].Append(s0);
          placed = true;
        }
      }
      if (!placed) newGroup().Append(s0);
    }
    // Every group but the first gets a crease vertex of its own.
    for (size_t gi = 1; gi < groups.size(); ++gi) {
      Group& grp = groups[gi];
      // Taken before the append, so it is the index the new vertex will have: with 100 original
      // vertices the first is 100, the next 101.
      const long k = nv + positions.fCount;
      positions.Append(verts ? verts[v] : VERTEX{0.0f, 0.0f, 0.0f});
      origins.Append(v);
      T_VERTEX tex = {0.0f, 0.0f};
      for (long m = 0; m < grp.fCount; ++m) {
        const PolyLineVert& s = grp.fItems[m];
        // The side's coordinate at v may be its first or its second, depending on which end v is.
        // The first member with a valid index supplies the coordinate for the whole group.
        const long idx = s.firstVert == v ? s.firstTexture : (s.secondVert == v ? s.secondTexture : -1);
        if (t && idx >= 0 && idx < t->numbTVerts) {
          tex = TexVert(t, idx);
          break;
        }
      }
      texCoords.Append(tex);
      for (long m = 0; m < grp.fCount; ++m) {
        PolyLineVert& s = grp.fItems[m];
        MEEdge& e = *s.edge;
        // An edge with both sides in the group is smooth inside it: marking
        // it split would make the normal builder take it for a seam.
        bool inside = false;
        for (long o = 0; o < grp.fCount && !inside; ++o)
          inside = o != m && grp.fItems[o].edge == s.edge && grp.fItems[o].side != s.side;
        if (!inside) e.mFlags |= MEEdge::kSplit;
        // New crease data starts with both sides on the original end points, so a side that is not
        // moved keeps its old vertices.
        if (!e.mCreaseData) e.CreateCreaseData(e.mV1, e.mV2, e.mV1, e.mV2);
        MECreaseVertexData& r = *e.mCreaseData;
        if (s.side == 0) {
          // A slot is changed only while it still holds v. Once moved it holds an index of at
          // least nv and cannot match again, so a repeated side does no harm. For an edge from 3
          // to 8 at vertex 8, the slot holding 8 becomes k and the one holding 3 stays.
          if (r.mP1V1 == v) {
            r.mP1V1 = static_cast<int32_t>(k);
          } else if (r.mP1V2 == v) {
            r.mP1V2 = static_cast<int32_t>(k);
          }
        } else {
          if (r.mP2V1 == v) {
            r.mP2V1 = static_cast<int32_t>(k);
          } else if (r.mP2V2 == v) {
            r.mP2V2 = static_cast<int32_t>(k);
          }
        }
      }
    }
  }

  // Has to come after all vertices are grouped, when the count is final, and before anything is
  // written to the arrays it makes.
  AllocateCreaseMemory(edgeList, static_cast<unsigned long>(positions.fCount), origins.fItems,
                       positions.fItems, static_cast<unsigned long>(texCoords.fCount), nullptr,
                       nullptr);
  if (!mCreaseSets) {
    gMemAllocFailed = 1;
    return 1;
  }

  // Zero when there is no texture array, which turns the two texture loops below into no-ops.
  const long numTex = mCreaseTVerts ? MEM_NumbBlocks(mCreaseTVerts) : 0;
  for (long v = 0; v < nv; ++v) {
    for (const Group& grp : groupsOf[v]) {
      for (long m = 0; m < grp.fCount; ++m) {
        const PolyLineVert& s = grp.fItems[m];
        const MEEdge& e = *s.edge;
        const bool atV1 = static_cast<long>(e.mV1) == v;
        if (!atV1 && static_cast<long>(e.mV2) != v) continue;
        const MECreaseVertexData* r = e.mCreaseData;
        long used;
        // Without crease data the side still uses v itself; otherwise the edge tells which vertex
        // this side has at this end.
        if (s.side == 0) {
          used = r ? (atV1 ? r->mP1V1 : r->mP1V2) : v;
        } else {
          used = r ? (atV1 ? r->mP2V1 : r->mP2V2) : v;
        }
        const long idx = s.firstVert == v ? s.firstTexture : s.secondTexture;
        if (t && idx >= 0 && idx < t->numbTVerts && used >= 0 && used < numTex)
          mCreaseTVerts[used] = TexVert(t, idx);
      }
    }
  }
  // Runs after the loop above so that each crease vertex ends with the coordinate chosen for its
  // group, whatever the single sides wrote there.
  for (long i = 0; i < texCoords.fCount && nv + i < numTex; ++i) mCreaseTVerts[nv + i] = texCoords.fItems[i];

  // Corner indices from the edges.
  for (long i = 0; i < numEdges; ++i) {
    const MEEdge& e = *mEdgeList.Edge(i);
    const MECreaseVertexData* r = e.mCreaseData;
    // Writes go through CornerEntry, so a corner outside the lists is skipped.
    auto put = [&](long poly, long corner, long vert) {
      const long entry = CornerEntry(g, poly, corner);
      if (entry >= 0) mCreaseSets[entry] = vert;
    };
    put(e.mPoly1, e.mP1V1Corner, r ? r->mP1V1 : static_cast<long>(e.mV1));
    put(e.mPoly1, e.mP1V2Corner, r ? r->mP1V2 : static_cast<long>(e.mV2));
    // An open edge has no second polygon, so its second side has no corners to write.
    if (e.mPoly2 != -1 && !e.IsOpenEdge()) {
      put(e.mPoly2, e.mP2V1Corner, r ? r->mP2V1 : static_cast<long>(e.mV1));
      put(e.mPoly2, e.mP2V2Corner, r ? r->mP2V2 : static_cast<long>(e.mV2));
    }
  }
  return 0;
}
