/*
 * Builds the edge table of a mesh from polygon sides and answers which edges and vertices meet. A
 * rebuild runs Begin, optionally Reserve, AddEdge for the sides and then End. New edges are linked
 * into per-vertex lists, whose links refer to edges and to each other by array index rather than
 * by address. The searches and the fan walker follow these lists from FirstLink. The value -1 ends
 * a list and also stands for a missing polygon, so an open edge can be searched for like any
 * other.
 */
#include "MEEdgeList.h"

#include <new>

MECreaseVertexData::MECreaseVertexData(const MEEdge* edge)
    : mP1V1(-1), mP1V2(-1), mP2V1(-1), mP2V2(-1) {
  if (!edge) return;
  mP1V1 = static_cast<int32_t>(edge->mV1);
  mP1V2 = static_cast<int32_t>(edge->mV2);
  if (!edge->IsOpenEdge()) {
    mP2V1 = static_cast<int32_t>(edge->mV1);
    mP2V2 = static_cast<int32_t>(edge->mV2);
  }
}

// The flags start at 0, so a fresh edge does not count as open even though it has no polygons;
// AddEdgeInternal sets kOpen.
MEEdge::MEEdge()
    : mPoly1(-1),
      mPoly2(-1),
      mV1(0xFFFFFFFFu),
      mV2(0xFFFFFFFFu),
      mCreaseData(nullptr),
      mP1V1Corner(0),
      mP1V2Corner(0),
      mP2V1Corner(0),
      mP2V2Corner(0),
      mFlags(0),
      mIndex(-1) {}

// The record pointer must be null before the copy, because CopyInternals deletes whatever it
// points to.
MEEdge::MEEdge(const MEEdge& other) : mCreaseData(nullptr) { CopyInternals(other); }

MEEdge& MEEdge::operator=(const MEEdge& other) {
  CopyInternals(other);
  return *this;
}

MEEdge::~MEEdge() { delete mCreaseData; }

void MEEdge::CopyInternals(const MEEdge& other) {
  // Without this test, self-assignment would delete the crease record and then read it.
  if (&other == this) return;
  mPoly1 = other.mPoly1;
  mPoly2 = other.mPoly2;
  mV1 = other.mV1;
  mV2 = other.mV2;
  delete mCreaseData;
  // Each edge owns its record and deletes it in the destructor, so sharing the pointer would free
  // it twice.
  mCreaseData = other.mCreaseData ? new MECreaseVertexData(*other.mCreaseData) : nullptr;
  mP1V1Corner = other.mP1V1Corner;
  mP1V2Corner = other.mP1V2Corner;
  mP2V1Corner = other.mP2V1Corner;
  mP2V2Corner = other.mP2V2Corner;
  mFlags = other.mFlags;
  mIndex = other.mIndex;
}

void MEEdge::CreateCreaseData(int p1v1, int p1v2, int p2v1, int p2v2) {
  if (!mCreaseData) mCreaseData = new MECreaseVertexData(this);
  mCreaseData->mP1V1 = p1v1;
  mCreaseData->mP1V2 = p1v2;
  mCreaseData->mP2V1 = p2v1;
  mCreaseData->mP2V2 = p2v2;
}

void MEEdge::SetCreaseDataP1V1(int v) {
  // A new record takes its other three values from the edge. On an open edge joining 3 and 7,
  // setting this one to 12 gives 12, 7, -1, -1.
  if (!mCreaseData) mCreaseData = new MECreaseVertexData(this);
  mCreaseData->mP1V1 = v;
}

void MEEdge::SetCreaseDataP1V2(int v) {
  if (!mCreaseData) mCreaseData = new MECreaseVertexData(this);
  mCreaseData->mP1V2 = v;
}

void MEEdge::SetCreaseDataP2V1(int v) {
  if (!mCreaseData) mCreaseData = new MECreaseVertexData(this);
  mCreaseData->mP2V1 = v;
}

void MEEdge::SetCreaseDataP2V2(int v) {
  if (!mCreaseData) mCreaseData = new MECreaseVertexData(this);
  mCreaseData->mP2V2 = v;
}

void MEEdge::FreeCreaseData() {
  delete mCreaseData;
  mCreaseData = nullptr;
}

MEEdgeList::MEEdgeList() : mEdges(8, 4), mVertFirstLink(8, 4), mLinks(8, 4) {}

bool MEEdgeList::Begin(unsigned int numVerts) {
  const long n = static_cast<long>(numVerts);
  const long step = n;
  mVertFirstLink.fCount = 0;
  if (mVertFirstLink.fCapacity < n && !mVertFirstLink.Resize(n, false)) return false;
  // A head of -1 marks an empty list, so vertices that get no edge are still valid to look up.
  for (long i = 0; i < n; ++i) mVertFirstLink.fItems[i] = -1;
  mVertFirstLink.fCount = n;
  mLinks.fCount = 0;
  if (mLinks.fCapacity < n && !mLinks.Resize(n, false)) return false;
  // Emptying the edges drops their crease records; the storage is kept.
  for (long i = 0; i < mEdges.fCount; ++i) mEdges.fItems[i] = MEEdge();
  mEdges.fCount = 0;
  mEdges.fGrowBy = step;
  mVertFirstLink.fGrowBy = step;
  mLinks.fGrowBy = step;
  return true;
}

bool MEEdgeList::Reserve(long numEdges, long numLinks) {
  if (numEdges > 0 && mEdges.fCapacity != numEdges && !mEdges.Resize(numEdges, false)) return false;
  if (numLinks > 0 && mLinks.fCapacity != numLinks && !mLinks.Resize(numLinks, false)) return false;
  return true;
}

int MEEdgeList::FindEdgeMatchInternal(int vert, int other, int poly) {
  if (vert < 0 || vert >= mVertFirstLink.fCount) return -1;
  for (int link = mVertFirstLink.fItems[vert]; link >= 0; link = mLinks.fItems[link].mNext) {
    const MEEdge& e = mEdges.fItems[mLinks.fItems[link].mEdge];
    const bool joins = static_cast<int>(e.mV1) == other || static_cast<int>(e.mV2) == other;
    // An edge that already has two polygons is passed over, so a third polygon on the same side
    // gets an edge of its own. The test on mPoly1 keeps a polygon from becoming its own neighbour.
    if (joins && e.mPoly2 == -1 && e.mPoly1 != poly) return e.mIndex;
  }
  return -1;
}

bool MEEdgeList::AddEdgeLinkInternal(int firstVert, int secondVert, int edge) {
  const int verts[2] = {firstVert, secondVert};
  for (int v : verts) {
    if (v < 0) continue;
    if (v >= mVertFirstLink.fCount) {
      // A vertex past the count given to Begin gets its list made here.
      while (mVertFirstLink.fCount <= v) {
        try {
          mVertFirstLink.Append(-1);
        } catch (const std::bad_alloc&) {
          return false;
        }
      }
    }
    // The new link points at the old head and then becomes the head itself, which puts the newest
    // edge first. The head moves only after the append succeeds, so a failure leaves this vertex's
    // list as it was.
    SEdgeLink link = {edge, mVertFirstLink.fItems[v]};
    try {
      mLinks.Append(link);
    } catch (const std::bad_alloc&) {
      return false;
    }
    mVertFirstLink.fItems[v] = static_cast<int>(mLinks.fCount - 1);
  }
  return true;
}

int MEEdgeList::AddEdgeInternal(int firstVert, int secondVert, int poly, int, int, int firstCorner,
                                int secondCorner) {
  MEEdge e;
  e.mPoly1 = poly;
  e.mPoly2 = -1;
  e.mV1 = static_cast<uint32_t>(firstVert);
  e.mV2 = static_cast<uint32_t>(secondVert);
  e.mP1V1Corner = firstCorner;
  e.mP1V2Corner = secondCorner;
  // The index is the position the append below will fill; searches return it and callers use it to
  // index mEdges.
  e.mIndex = static_cast<int32_t>(mEdges.fCount);
  e.mFlags = MEEdge::kOpen;
  if (firstCorner == 0) e.mFlags |= MEEdge::kP1FirstAtCorner0;
  if (secondCorner == 0) e.mFlags |= MEEdge::kP1SecondAtCorner0;
  try {
    mEdges.Append(e);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return AddEdgeLinkInternal(firstVert, secondVert, e.mIndex) ? 1 : 0;
}

bool MEEdgeList::AddEdge(unsigned int firstVert, unsigned int secondVert, unsigned int poly,
                         int firstNormal, int secondNormal, int firstCorner, int secondCorner,
                         bool merge) {
  if (firstVert == secondVert) return false;
  const int a = static_cast<int>(firstVert);
  const int b = static_cast<int>(secondVert);
  const int p = static_cast<int>(poly);
  if (merge) {
    const int found = FindEdgeMatchInternal(a, b, p);
    if (found >= 0) {
      MEEdge& e = mEdges.fItems[found];
      e.mPoly2 = p;
      e.mFlags &= ~MEEdge::kOpen;
      // Decides whether the second polygon runs along the edge in the same direction as the first.
      // The corners are stored by the edge's ends, not by the polygon's order. If the edge is 3 to
      // 7 and the new side goes 7 to 3 with corners 1 and 2, the edge is reversed, mP2V1Corner
      // becomes 2 and mP2V2Corner becomes 1.
      if (e.mV2 == secondVert) {
        e.mFlags &= ~MEEdge::kReversed;
        e.mP2V1Corner = firstCorner;
        e.mP2V2Corner = secondCorner;
      } else {
        e.mFlags |= MEEdge::kReversed;
        e.mP2V1Corner = secondCorner;
        e.mP2V2Corner = firstCorner;
      }
      // Unlike the stored corners, these two flags follow the side's own direction, so they are
      // not swapped for a reversed edge.
      if (firstCorner == 0) {
        e.mFlags |= MEEdge::kP2FirstAtCorner0;
      } else {
        e.mFlags &= ~MEEdge::kP2FirstAtCorner0;
      }
      if (secondCorner == 0) {
        e.mFlags |= MEEdge::kP2SecondAtCorner0;
      } else {
        e.mFlags &= ~MEEdge::kP2SecondAtCorner0;
      }
      return true;
    }
  }
  return AddEdgeInternal(a, b, p, firstNormal, secondNormal, firstCorner, secondCorner) != 0;
}

bool MEEdgeList::End() {
  bool ok = true;
  // Empty arrays are left alone, and a failed resize does not stop the remaining arrays from being
  // trimmed.
  if (mLinks.fCount != mLinks.fCapacity && mLinks.fCount > 0) ok = mLinks.Resize(mLinks.fCount, true) && ok;
  if (mEdges.fCount != mEdges.fCapacity && mEdges.fCount > 0) ok = mEdges.Resize(mEdges.fCount, true) && ok;
  if (mVertFirstLink.fCount != mVertFirstLink.fCapacity && mVertFirstLink.fCount > 0)
    ok = mVertFirstLink.Resize(mVertFirstLink.fCount, true) && ok;
  return ok;
}

int MEEdgeList::FindEdge(unsigned int firstVert, unsigned int secondVert, int poly) {
  const long v = static_cast<long>(firstVert);
  for (int link = FirstLink(v); link >= 0; link = mLinks.fItems[link].mNext) {
    const MEEdge& e = mEdges.fItems[mLinks.fItems[link].mEdge];
    if (e.mV1 != secondVert && e.mV2 != secondVert) continue;
    if (poly == -1 || e.mPoly1 == poly || e.mPoly2 == poly) return e.mIndex;
  }
  return -1;
}

int MEEdgeList::NextEdgePoly(MEEdge* edge, int poly, bool atFirstVertex) {
  if (!edge) return 0;
  const long v = static_cast<long>(atFirstVertex ? edge->mV1 : edge->mV2);
  for (int link = FirstLink(v); link >= 0; link = mLinks.fItems[link].mNext) {
    const MEEdge& e = mEdges.fItems[mLinks.fItems[link].mEdge];
    if (e.mIndex == edge->mIndex) continue;
    // With poly -1 this matches edges whose second polygon is missing, which is how the P2 queries
    // step from one open edge to another.
    if (e.mPoly1 == poly || e.mPoly2 == poly) return e.mIndex;
  }
  return -1;
}

int MEEdgeList::GetAttachedEdgeP1V1(MEEdge* edge) {
  return edge ? NextEdgePoly(edge, edge->mPoly1, true) : 0;
}

int MEEdgeList::GetAttachedEdgeP1V2(MEEdge* edge) {
  return edge ? NextEdgePoly(edge, edge->mPoly1, false) : 0;
}

int MEEdgeList::GetAttachedEdgeP2V1(MEEdge* edge) {
  return edge ? NextEdgePoly(edge, edge->mPoly2, true) : 0;
}

int MEEdgeList::GetAttachedEdgeP2V2(MEEdge* edge) {
  return edge ? NextEdgePoly(edge, edge->mPoly2, false) : 0;
}

namespace {

bool Contains(const BArray<unsigned int>& a, unsigned int v) {
  for (long i = 0; i < a.fCount; ++i) {
    if (a.fItems[i] == v) return true;
  }
  return false;
}

}  // namespace

void MEEdgeList::GetNeighborVerts(unsigned int vert, BArray<unsigned int>& out, int rings) {
  out.fCount = 0;
  const long v = static_cast<long>(vert);
  for (int link = FirstLink(v); link >= 0; link = mLinks.fItems[link].mNext) {
    const MEEdge& e = mEdges.fItems[mLinks.fItems[link].mEdge];
    unsigned int n = e.mV1;
    // One end of each linked edge is vert itself, so the second end is tried when the first is
    // vert or already listed.
    if (n == vert || Contains(out, n)) {
      n = e.mV2;
      if (n == vert || Contains(out, n)) continue;
    }
    out.Append(n);
    if (rings > 0) {
      // The recursive call empties its output first, so it needs an array of its own. With edges
      // 0-1 and then 1-2, one extra ring from vertex 0 gives 1, 2, 0.
      BArray<unsigned int> further(8, 4);
      GetNeighborVerts(n, further, rings - 1);
      for (long i = 0; i < further.fCount; ++i) {
        if (!Contains(out, further.fItems[i])) out.Append(further.fItems[i]);
      }
    }
  }
}

VertLinkEdgeWalker::VertLinkEdgeWalker(int vertex, MEEdgeList& list, MEEdge* start, int poly,
                                       bool flag)
    : mList(list),
      mCurEdge(start ? start->mIndex : -1),
      mVertex(vertex),
      mCurPoly(poly),
      mScratch(nullptr),
      mNumEdges(0),
      mFlag(flag) {
  // Clears marks left by an earlier walk, but only on this vertex's edges, the ones NextEdgeIndex
  // looks at.
  for (int link = mList.FirstLink(vertex); link >= 0; link = mList.mLinks.fItems[link].mNext) {
    mList.mEdges.fItems[mList.mLinks.fItems[link].mEdge].mFlags &= ~MEEdge::kVisited;
    ++mNumEdges;
  }
  if (start) start->mFlags |= MEEdge::kVisited;
}

VertLinkEdgeWalker::~VertLinkEdgeWalker() { delete[] mScratch; }

int VertLinkEdgeWalker::NextEdgeIndex() {
  const int head = mList.FirstLink(mVertex);
  if (head < 0) return -1;
  if (mCurEdge == -1) {
    MEEdge& e = mList.mEdges.fItems[mList.mLinks.fItems[head].mEdge];
    e.mFlags |= MEEdge::kVisited;
    mCurEdge = e.mIndex;
    // Heading into the second polygon means an open newest edge ends the walk at the next step.
    mCurPoly = e.mPoly2;
    return mCurEdge;
  }
  if (mCurPoly == -1) return -1;
  for (int link = head; link >= 0; link = mList.mLinks.fItems[link].mNext) {
    MEEdge& e = mList.mEdges.fItems[mList.mLinks.fItems[link].mEdge];
    // The marks stop the walk after a full turn. If the newest edge has polygons 4 and 5, the walk
    // crosses 5 to the edge with 5 and 6, then 6 to the edge with 6 and 4; polygon 4 then leads
    // only to visited edges and the result is -1.
    if (e.mIndex == mCurEdge || (e.mFlags & MEEdge::kVisited)) continue;
    if (e.mPoly1 != mCurPoly && e.mPoly2 != mCurPoly) continue;
    e.mFlags |= MEEdge::kVisited;
    mCurEdge = e.mIndex;
    // Moves to the polygon on the far side of the edge just found; -1 here means the boundary was
    // reached, and the next call ends the walk.
    mCurPoly = e.mPoly1 == mCurPoly ? e.mPoly2 : e.mPoly1;
    return mCurEdge;
  }
  return -1;
}
