// Crease data of a geometry: which edges split the vertices along them, the
// crease vertices made for the split sides, the corner indices and texture
// coordinates that go with them, and the crease debug dump.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BPath.h"
#include "GEOM_EdgeList.h"
#include "MEGeom.h"
#include "MEM.h"

namespace {

// Spare elements the crease corner indices and texture coordinates keep.
const long kCreaseSpare = 500;

const uint32_t kSideBits = MEEdge::kP1V1Assigned | MEEdge::kP1V2Assigned | MEEdge::kP2V1Assigned |
                           MEEdge::kP2V2Assigned;

// Brings a counted block to n entries (made zero-filled with the crease
// spare room when missing); false when it does not hold n entries.
template <class T>
bool SizeCreaseBlock(T*& block, long n) {
  if (!block) {
    block = static_cast<T*>(MEM_Calloc(n, sizeof(T), kCreaseSpare));
    return block != nullptr;
  }
  void* b = MEM_TotalSize(block, n);
  if (!b) return false;
  block = static_cast<T*>(b);
  return MEM_NumbBlocks(b) == n;
}

bool Differs(float a, float b) { return std::fabs(static_cast<double>(a - b)) > 1e-6; }

// The walks of one crease pass round its vertices. Each steps as
// VertLinkEdgeWalker does (the same edges in the same order, the first
// unvisited edge of the vertex's list that has the polygon just crossed),
// but finds that edge in an index of each vertex's edges by polygon, made
// once for the pass, and keeps its visited marks by walk number: a vertex
// that a glyph's self-crossing outline passes through thousands of times
// has thousands of edges and as many split edge ends walking round it, and
// scanning them all at each walk's start and at every step of it made one
// text of a 10 KB font take seconds. The edges' own visited marks are left
// at the end as the walker's would be.
class CreaseFans {
 public:
  // Throws std::bad_alloc when the index cannot be made.
  CreaseFans(MEEdgeList& list, long numVerts)
      : mList(list),
        mFirst(static_cast<size_t>(numVerts) + 1, 0),
        mStamp(static_cast<size_t>(list.NumEdges()), 0),
        mCleared(mStamp.size(), 0),
        mLastWalk(static_cast<size_t>(numVerts), 0) {
    for (long w = 0; w < numVerts; ++w) {
      mFirst[w] = mEntries.size();
      for (int link = mList.FirstLink(w); link >= 0; link = mList.mLinks.fItems[link].mNext) {
        const int pos = mList.mLinks.fItems[link].mEdge;
        const MEEdge& e = mList.mEdges.fItems[pos];
        mEntries.push_back({e.mPoly1, pos});
        if (e.mPoly2 != e.mPoly1) mEntries.push_back({e.mPoly2, pos});
      }
      // By polygon; within one, in the list's order.
      std::stable_sort(mEntries.begin() + static_cast<long>(mFirst[w]), mEntries.end(),
                       [](const Entry& a, const Entry& b) { return a.poly < b.poly; });
    }
    mFirst[numVerts] = mEntries.size();
  }

  // Starts a walk round vertex w from the edge at position start, heading
  // into poly.
  void Begin(long w, long start, int poly) {
    ++mWalk;
    mVertex = w;
    mLastWalk[w] = mWalk;
    MEEdge& e = mList.mEdges.fItems[start];
    mStamp[start] = mWalk;
    mCurEdge = e.mIndex;
    mCurPoly = poly;
  }

  // The next edge of the fan, -1 when the walk ends.
  int Next() {
    const int head = mList.FirstLink(mVertex);
    if (head < 0) return -1;
    if (mCurEdge == -1) {
      const int pos = mList.mLinks.fItems[head].mEdge;
      MEEdge& e = mList.mEdges.fItems[pos];
      mStamp[pos] = mWalk;
      mCurEdge = e.mIndex;
      mCurPoly = e.mPoly2;
      return mCurEdge;
    }
    if (mCurPoly == -1) return -1;
    const auto begin = mEntries.begin() + static_cast<long>(mFirst[mVertex]);
    const auto end = mEntries.begin() + static_cast<long>(mFirst[mVertex + 1]);
    auto it = std::lower_bound(begin, end, mCurPoly, [](const Entry& a, int poly) { return a.poly < poly; });
    for (; it != end && it->poly == mCurPoly; ++it) {
      MEEdge& e = mList.mEdges.fItems[it->edge];
      if (e.mIndex == mCurEdge || mStamp[it->edge] == mWalk) continue;
      mStamp[it->edge] = mWalk;
      mCurEdge = e.mIndex;
      mCurPoly = e.mPoly1 == mCurPoly ? e.mPoly2 : e.mPoly1;
      return mCurEdge;
    }
    return -1;
  }

  // Leaves each edge's visited mark as the walks' last word on it: a walk
  // clears the marks of every edge at its vertex, then marks those it
  // passes.
  void FinishMarks() {
    if (mWalk == 0) return;
    for (size_t w = 0; w < mLastWalk.size(); ++w) {
      if (mLastWalk[w] == 0) continue;
      for (size_t k = mFirst[w]; k < mFirst[w + 1]; ++k)
        mCleared[mEntries[k].edge] = std::max(mCleared[mEntries[k].edge], mLastWalk[w]);
    }
    for (size_t pos = 0; pos < mStamp.size(); ++pos) {
      if (mStamp[pos] == 0 && mCleared[pos] == 0) continue;
      uint32_t& flags = mList.mEdges.fItems[pos].mFlags;
      if (mStamp[pos] >= mCleared[pos]) {
        flags |= MEEdge::kVisited;
      } else {
        flags &= ~static_cast<uint32_t>(MEEdge::kVisited);
      }
    }
  }

 private:
  struct Entry {
    int32_t poly;
    int32_t edge;  // position in the list
  };
  MEEdgeList& mList;
  std::vector<size_t> mFirst;   // per vertex, its first entry
  std::vector<Entry> mEntries;  // per vertex, its edges by polygon
  std::vector<int> mStamp;      // per edge, the walk that last marked it
  std::vector<int> mCleared;    // per edge, the last walk round one of its ends
  std::vector<int> mLastWalk;   // per vertex, the last walk round it
  int mWalk = 0;
  long mVertex = 0;
  int mCurEdge = -1;
  int mCurPoly = -1;
};

}  // namespace

int MEGeom::GenerateCreaseData(EDGELIST* edgeList) {
  if (!mGeom) {
    mNumCreaseVerts = 0;
    return 0;
  }
  if (!(mFlags & kCreasingEnabled)) return 0;
  const auto started = std::chrono::steady_clock::now();
  const int result = smGenCreaseMethod == 2   ? GenerateCreaseDataGrouping(edgeList)
                     : smGenCreaseMethod == 1 ? GenerateCreaseDataReasons(edgeList)
                                              : GenerateCreaseDataPerEdge(edgeList);
  if (result != 0) return result;
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  DumpCreaseData(edgeList, took.count());
  return FinishCreaseData(edgeList);
}

int MEGeom::GenerateCreaseDataPerEdge(EDGELIST* edgeList) {
  GEOM* g = mGeom;
  const long nv = g->numbVerts;
  const long numElems = g->numbElems;
  const long numEdges = mEdgeList.NumEdges();
  const GEOM_TEXTURE* t = g->texture;
  const long numPolyNormals =
      mPolyNormals ? (MEM_IsMemBlock(mPolyNormals) ? MEM_NumbBlocks(mPolyNormals) : numElems) : 0;

  // The entry of a polygon corner in the corner lists; -1 outside them.
  auto cornerEntry = [&](long poly, long corner) -> long {
    if (poly < 0 || poly >= numElems || corner < 0) return -1;
    const ELEMENT* e = g->ElemAt(poly);
    if (corner >= e->numbSets) return -1;
    const long k = e->start + corner;
    return k >= 0 && k < g->numbSets ? k : -1;
  };
  // The texture coordinate of a polygon corner; (0, 0) when it has none.
  auto texCoord = [&](long poly, long corner) -> T_VERTEX {
    T_VERTEX out = {0.0f, 0.0f};
    if (!t || !t->tranges || !t->tsets || !t->tverts || poly < 0 || poly >= t->numbTRanges)
      return out;
    const TEXTURE_RANGE& r = t->tranges[poly];
    if (corner < 0 || corner >= r.count) return out;
    const long pos = r.start + corner;
    if (pos < 0 || pos >= t->numbTSets) return out;
    const long idx = t->tsets[pos];
    if (idx >= 0 && idx < t->numbTVerts) out = t->tverts[idx];
    return out;
  };
  auto smoothing = [&](long poly) -> unsigned long {
    return poly >= 0 && poly < numElems ? g->ElemAt(poly)->smooth : 0;
  };
  // The explicit normal of a polygon corner; null when it has none.
  auto cornerNormal = [&](long poly, long corner) -> const VERTEX* {
    const long k = cornerEntry(poly, corner);
    if (k < 0) return nullptr;
    const long idx = g->normalSets[k];
    return idx >= 0 && idx < g->numbVNormals ? &g->vnormals[idx] : nullptr;
  };
  auto normalsDiffer = [&](const VERTEX* a, const VERTEX* b) {
    if (!a || !b) return false;
    return Differs(a->x, b->x) || Differs(a->y, b->y) || Differs(a->z, b->z);
  };
  const bool obeyNormals = mObeyNormals && g->normalSets && g->vnormals && g->numbVNormals >= 2;
  const bool angleTest = mPolyNormals && (mFlags & kCreaseAngleTest);
  const float creaseRadians = mCreaseAngle * 0.017453292f;

  // Classification.
  long numSplit = 0;
  for (long i = 0; i < numEdges; ++i) {
    MEEdge& e = *mEdgeList.Edge(i);
    e.FreeCreaseData();
    e.mFlags &= ~(MEEdge::kSplit | kSideBits);
    e.mFlags |= MEEdge::kSmooth;
    if (e.IsOpenEdge()) continue;
    const long p1 = e.mPoly1;
    const long p2 = e.mPoly2;
    bool crease = smoothing(p1) != smoothing(p2);
    if (!crease && obeyNormals) {
      crease = normalsDiffer(cornerNormal(p1, e.mP1V1Corner), cornerNormal(p2, e.mP2V1Corner)) ||
               normalsDiffer(cornerNormal(p1, e.mP1V2Corner), cornerNormal(p2, e.mP2V2Corner));
    }
    if (!crease && angleTest && p1 >= 0 && p1 < numPolyNormals && p2 >= 0 && p2 < numPolyNormals) {
      const VERTEX& a = mPolyNormals[p1];
      const VERTEX& b = mPolyNormals[p2];
      float d = a.x * b.x + a.y * b.y + a.z * b.z;
      if (d < -0.99999f) {
        d = -0.99999f;
      } else if (d > 0.9999f) {
        d = 0.9999f;
      }
      crease = std::acos(d) >= creaseRadians;
    }
    if (crease) {
      e.mFlags |= MEEdge::kSplit;
      e.mFlags &= ~static_cast<uint32_t>(MEEdge::kSmooth);
      ++numSplit;
      continue;
    }
    if (t && p1 >= 0 && p1 < t->numbTRanges) {
      const T_VERTEX a1 = texCoord(p1, e.mP1V1Corner);
      const T_VERTEX b1 = texCoord(p2, e.mP2V1Corner);
      const T_VERTEX a2 = texCoord(p1, e.mP1V2Corner);
      const T_VERTEX b2 = texCoord(p2, e.mP2V2Corner);
      if (Differs(a1.u, b1.u) || Differs(a1.v, b1.v) || Differs(a2.u, b2.u) ||
          Differs(a2.v, b2.v)) {
        // A seam: the vertex is split, the normal stays smooth.
        e.mFlags |= MEEdge::kSplit;
        ++numSplit;
      }
    }
  }

  // Memory. Crease vertex k lives at numbVerts + k, so the positions block
  // starts again right after the mesh vertices, with room for two per split.
  VERTEX*& verts = edgeList ? edgeList->baseVerts : g->verts;
  const long room = nv + 2 * numSplit;
  if (verts) {
    VERTEX* old = verts;
    void* b = MEM_TotalSizeGrowExtra(verts, room);
    if (!b || MEM_GetTotalNumbBlocks(b) < room) {
      gMemAllocFailed = 1;
      return 1;
    }
    verts = static_cast<VERTEX*>(b);
    if (!edgeList && mSavedVerts == old) mSavedVerts = verts;
    if (!MEM_TotalSize(verts, nv)) {
      gMemAllocFailed = 1;
      return 1;
    }
  } else if (numSplit > 0) {
    return 0;
  }
  if (mFlags & kCreaseArraysBorrowed) {
    // Someone else's arrays: never resized or freed here.
    mCreaseTVerts = nullptr;
    mCreaseSets = nullptr;
    mCreaseVertOrigins = nullptr;
  }
  mFlags &= ~static_cast<uint64_t>(kCreaseArraysBorrowed);
  SizeCreaseBlock(mCreaseTVerts, room);
  if (!SizeCreaseBlock(mCreaseSets, g->numbSets)) {
    gMemAllocFailed = 1;
    return 1;
  }
  if (mCreaseVertOrigins) {
    MEM_Empty(mCreaseVertOrigins);
  } else {
    mCreaseVertOrigins = static_cast<long*>(MEM_Alloc(0, sizeof(long), 2 * numSplit));
    if (!mCreaseVertOrigins) {
      gMemAllocFailed = 1;
      return 1;
    }
  }
  mNumCreaseVerts = 0;
  if (g->numbSets > 0) std::memcpy(mCreaseSets, g->sets, sizeof(long) * g->numbSets);

  // Gives a polygon's corner the vertex k.
  auto assignCorner = [&](long poly, long corner, long k) {
    const long entry = cornerEntry(poly, corner);
    if (entry >= 0) mCreaseSets[entry] = k;
  };
  // One side of an edge at vertex w takes k.
  auto assignSide = [&](MEEdge& f, bool secondPoly, long w, long k) {
    const bool atV2 = static_cast<long>(f.mV2) == w;
    if (!secondPoly) {
      if (atV2) {
        assignCorner(f.mPoly1, f.mP1V2Corner, k);
        f.SetCreaseDataP1V2(static_cast<int>(k));
        f.mFlags |= MEEdge::kP1V2Assigned;
      } else {
        assignCorner(f.mPoly1, f.mP1V1Corner, k);
        f.SetCreaseDataP1V1(static_cast<int>(k));
        f.mFlags |= MEEdge::kP1V1Assigned;
      }
    } else {
      if (atV2) {
        assignCorner(f.mPoly2, f.mP2V2Corner, k);
        f.SetCreaseDataP2V2(static_cast<int>(k));
        f.mFlags |= MEEdge::kP2V2Assigned;
      } else {
        assignCorner(f.mPoly2, f.mP2V1Corner, k);
        f.SetCreaseDataP2V1(static_cast<int>(k));
        f.mFlags |= MEEdge::kP2V1Assigned;
      }
    }
  };

  // Splitting: each split edge gives its first polygon's side a crease
  // vertex that spreads across smooth edges up to the next split edge.
  std::unique_ptr<CreaseFans> fans;
  if (numSplit > 0) {
    try {
      fans.reset(new CreaseFans(mEdgeList, nv));
    } catch (const std::bad_alloc&) {
      gMemAllocFailed = 1;
      return 1;
    }
  }
  for (long i = 0; i < numEdges && numSplit > 0; ++i) {
    if (!(mEdgeList.Edge(i)->mFlags & MEEdge::kSplit)) continue;
    for (int end = 0; end < 2; ++end) {
      MEEdge& e = *mEdgeList.Edge(i);
      const long w = static_cast<long>(end == 0 ? e.mV1 : e.mV2);
      const uint32_t sideBit = end == 0 ? MEEdge::kP1V1Assigned : MEEdge::kP1V2Assigned;
      const uint32_t partnerBit = end == 0 ? MEEdge::kP2V1Assigned : MEEdge::kP2V2Assigned;
      if (e.mFlags & sideBit) continue;
      if (w < 0 || w >= nv || mNumCreaseVerts >= 2 * numSplit) continue;
      const long k = nv + mNumCreaseVerts;
      short failed = 0;
      void* o = MEM_Append(mCreaseVertOrigins, &w, 1, &failed);
      if (o) mCreaseVertOrigins = static_cast<long*>(o);
      const VERTEX position = verts[w];
      // The room was made above: this append does not move the block.
      void* grown = MEM_Append(verts, &position, 1, &failed);
      if (grown) verts = static_cast<VERTEX*>(grown);
      ++mNumCreaseVerts;
      assignCorner(e.mPoly1, end == 0 ? e.mP1V1Corner : e.mP1V2Corner, k);
      if (end == 0) {
        e.SetCreaseDataP1V1(static_cast<int>(k));
      } else {
        e.SetCreaseDataP1V2(static_cast<int>(k));
      }
      e.mFlags |= sideBit | partnerBit;

      // The walk crosses one polygon per step; reached is the polygon just
      // crossed, so a sector of several polygons ends on one crease vertex.
      long reached = e.mPoly1;
      fans->Begin(w, i, e.mPoly1);
      for (int f = fans->Next(); f != -1; f = fans->Next()) {
        MEEdge& fe = *mEdgeList.Edge(f);
        if (!(fe.mFlags & MEEdge::kSplit)) {
          assignSide(fe, false, w, k);
          if (!fe.IsOpenEdge() && fe.mPoly2 != -1) assignSide(fe, true, w, k);
          reached = fe.mPoly1 == reached ? fe.mPoly2 : fe.mPoly1;
          continue;
        }
        if (fe.mPoly1 == reached) {
          assignSide(fe, false, w, k);
        } else if (fe.mPoly2 == reached) {
          assignSide(fe, true, w, k);
        }
        break;
      }
    }
  }
  if (fans) fans->FinishMarks();

  // Texture coordinates of every vertex each edge side uses.
  if (t && t->tranges && t->numbTRanges > 0 && t->numbTSets > 0 && numEdges > 0 && mCreaseTVerts) {
    const long numTVerts = MEM_NumbBlocks(mCreaseTVerts);
    auto setTex = [&](long vert, long poly, long corner) {
      if (vert >= 0 && vert < numTVerts) mCreaseTVerts[vert] = texCoord(poly, corner);
    };
    for (long i = 0; i < numEdges; ++i) {
      const MEEdge& e = *mEdgeList.Edge(i);
      const MECreaseVertexData* r = e.mCreaseData;
      setTex(r ? r->mP1V1 : static_cast<long>(e.mV1), e.mPoly1, e.mP1V1Corner);
      setTex(r ? r->mP1V2 : static_cast<long>(e.mV2), e.mPoly1, e.mP1V2Corner);
      if (e.mPoly2 != -1 && !e.IsOpenEdge()) {
        setTex(r ? r->mP2V1 : static_cast<long>(e.mV1), e.mPoly2, e.mP2V1Corner);
        setTex(r ? r->mP2V2 : static_cast<long>(e.mV2), e.mPoly2, e.mP2V2Corner);
      }
    }
  }
  return 0;
}

int MEGeom::FinishCreaseData(EDGELIST* edgeList) {
  mFlags |= kCreaseDataValid;
  if (!edgeList) {
    ComputeAllNormals();
    return 0;
  }
  if (mFlags & kExternalNormals) {
    if (edgeList->pnormals) {
      VERTEX* before = mVertNormals;
      VERTEX* result = ComputeCreasedNormals(nullptr, nullptr, false);
      // A block of the record's own is kept when nothing replaces it.
      if (result || edgeList->vnormals == before) edgeList->vnormals = result;
    }
    ClearWeldedNormals();
    return 0;
  }
  ClearWeldedNormals();
  if (mNumCreaseVerts < 1) {
    ComputeNonCreasedNormals();
  } else {
    EnsureVertNormalBlock();
    ComputeCreasedNormals(nullptr, nullptr, false);
  }
  return 0;
}

void MEGeom::DumpCreaseData(EDGELIST* edgeList, double milliseconds) {
  if (!(mFlags & kCreaseDebugDump) || !mGeom || !mCreaseSets || !mCreaseTVerts) return;
  GEOM* g = mGeom;
  const VERTEX* verts = edgeList ? edgeList->baseVerts : g->verts;
  if (!verts) return;
  char name[96];
  std::snprintf(name, sizeof(name), "debugCreaseData_%8.8lx_%d.txt",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g)), smGenCreaseMethod);
  BPath path(name, BPath::kPosixPath, nullptr);
  FILE* f = Bfopen(path.GetPath(), "wt");
  if (!f) return;
  const long nv = g->numbVerts;
  const long numTex = MEM_NumbBlocks(mCreaseTVerts);
  auto tex = [&](long v) {
    return v >= 0 && v < numTex ? mCreaseTVerts[v] : T_VERTEX{0.0f, 0.0f};
  };
  std::fprintf(f, "Time for method %d: %f seconds for %d verts\n", smGenCreaseMethod,
               static_cast<double>(static_cast<float>(milliseconds / 1000.0)), static_cast<int>(nv));
  const long kPoly = 35;
  std::fprintf(f, "Polygon %d:\n", static_cast<int>(kPoly));
  if (g->numbElems > kPoly) {
    const ELEMENT* e = g->ElemAt(kPoly);
    const GEOM_TEXTURE* t = g->texture;
    const TEXTURE_RANGE* range = t && t->tranges && t->numbTRanges > kPoly ? &t->tranges[kPoly] : nullptr;
    std::fprintf(f, "\tVerts:");
    for (long i = 0; i < e->numbSets; ++i) {
      const long k = e->start + i;
      if (k < 0 || k >= g->numbSets) break;
      const long v = g->sets[k];
      const VERTEX p = v >= 0 && v < nv ? verts[v] : VERTEX{0.0f, 0.0f, 0.0f};
      const T_VERTEX c = tex(v);
      std::fprintf(f, " %d/%d:(%f, %f, %f)/(%f, %f)", static_cast<int>(v),
                   static_cast<int>(mCreaseSets[k]), p.x, p.y, p.z, c.u, c.v);
      if (range) {
        const long pos = range->start + i;
        if (pos >= 0 && pos < t->numbTSets) {
          const long idx = t->tsets[pos];
          if (idx >= 0 && idx < t->numbTVerts)
            std::fprintf(f, "/(%f %f)", t->tverts[idx].u, t->tverts[idx].v);
        }
      }
    }
    std::fprintf(f, "\n");
  }
  auto smooth = [&](long poly) -> unsigned long {
    return poly >= 0 && poly < g->numbElems ? g->ElemAt(poly)->smooth : 0;
  };
  for (long i = 0; i < mEdgeList.NumEdges(); ++i) {
    const MEEdge& e = *mEdgeList.Edge(i);
    std::fprintf(f, "Edge %d: P1(%d/%lu), P2(%d/%lu), V1(%d), V2(%d), %s, %s\n", static_cast<int>(i),
                 e.mPoly1, smooth(e.mPoly1), e.mPoly2, smooth(e.mPoly2), static_cast<int>(e.mV1),
                 static_cast<int>(e.mV2), (e.mFlags & MEEdge::kSplit) ? "true" : "false",
                 (e.mFlags & MEEdge::kSmooth) ? "true" : "false");
  }
  std::fprintf(f, "Num Verts: %d\n", static_cast<int>(nv));
  for (long v = 0; v < nv; ++v) {
    const T_VERTEX c = tex(v);
    std::fprintf(f, "\tVert %d: (%f, %f, %f) - (%f, %f)\n", static_cast<int>(v), verts[v].x,
                 verts[v].y, verts[v].z, c.u, c.v);
  }
  std::fprintf(f, "Num Crease Verts: %d\n", mNumCreaseVerts);
  const long held = MEM_IsMemBlock(verts) ? MEM_NumbBlocks(verts) : nv;
  for (long i = 0; i < mNumCreaseVerts; ++i) {
    const long v = nv + i;
    const VERTEX p = v < held ? verts[v] : VERTEX{0.0f, 0.0f, 0.0f};
    const T_VERTEX c = tex(v);
    std::fprintf(f, "\tCrease Vert %d: (%f, %f, %f) - (%f, %f)\n", static_cast<int>(i), p.x, p.y,
                 p.z, c.u, c.v);
  }
  std::fclose(f);
}
