/*
 * Builds a list of mesh edges in which each edge record joins up to two faces. Begin sets the
 * vertex count, AddEdge is called for each side of each face, and End sizes the arrays to their
 * contents. Every vertex heads a chain of links, so AddEdge searches only the edges that touch
 * vertex a.
 */
#include "CPB_EdgeList.h"

#include <climits>

namespace {

// Growth steps of the arrays; 0 doubles, which keeps appends cheap.
const int kGrowDouble = 0;

template <class T>
bool AppendItem(CPB_Array<T>& array, const T& item) {
  const int n = array.mCount;
  // The INT_MAX test comes first because n + 1 would overflow.
  if (n == INT_MAX || !array.SetCount(n + 1)) return false;
  array.mData[n] = item;
  return true;
}

}  // namespace

CPB_EdgeList::CPB_EdgeList() : mNumEdges(0) {}

CPB_EdgeList::~CPB_EdgeList() {}

bool CPB_EdgeList::Begin(unsigned int n) {
  if (n > static_cast<unsigned int>(INT_MAX)) return false;
  mNumEdges = 0;
  if (!mLinks.ArrayAlloc(0, 0, kGrowDouble, 0) || !mEdges.ArrayAlloc(0, 0, kGrowDouble, 0) ||
      !mValues.ArrayAlloc(0, 0, kGrowDouble, 0) ||
      !mFirstLinks.ArrayAlloc(0, static_cast<int>(n), kGrowDouble, 0) ||
      !mFirstLinks.SetCount(static_cast<int>(n)))
    return false;
  // -1 marks an empty chain and also ends each chain.
  for (int v = 0; v < static_cast<int>(n); ++v) mFirstLinks.mData[v] = -1;
  return true;
}

int32_t CPB_EdgeList::FirstLink(unsigned int v) const {
  if (v >= static_cast<unsigned int>(mFirstLinks.mCount)) return -1;
  return mFirstLinks.mData[v];
}

bool CPB_EdgeList::AddEdge(unsigned int a, unsigned int b, unsigned int face,
                           unsigned int value) {
  const unsigned int nv = static_cast<unsigned int>(mFirstLinks.mCount);
  if (a >= nv || b >= nv) return false;
  const int32_t va = static_cast<int32_t>(a), vb = static_cast<int32_t>(b);
  for (int32_t l = mFirstLinks.mData[a]; l >= 0; l = mLinks.mData[l].next) {
    SEdge& e = mEdges.mData[mLinks.mData[l].edge];
    const bool same = (e.v1 == va && e.v2 == vb) || (e.v1 == vb && e.v2 == va);
    // Direction does not matter: (0, 1) for face 5 and then (1, 0) for face 6 share one record. A
    // third face on that edge finds face2 taken and gets a new record.
    if (same && e.face2 == -1) {
      e.face2 = static_cast<int32_t>(face);
      mValues.mData[mLinks.mData[l].edge].second = static_cast<int32_t>(value);
      return true;
    }
  }
  // Room for everything first, so that a failure leaves no half-added record.
  const int linksNeeded = a == b ? 1 : 2;
  if (mEdges.mCount == INT_MAX || mLinks.mCount > INT_MAX - linksNeeded ||
      !mEdges.SetSpace(mEdges.mCount + 1, 1) || !mValues.SetSpace(mValues.mCount + 1, 1) ||
      !mLinks.SetSpace(mLinks.mCount + linksNeeded, 1))
    return false;
  const int32_t index = mEdges.mCount;
  AppendItem(mEdges, SEdge{static_cast<int32_t>(face), -1, va, vb, 0});
  AppendItem(mValues, SValue{static_cast<int32_t>(value), -1});
  // New links go to the head of the chain. After edges (0, 1) and (1, 2), vertex 1 leads to edge 1
  // and then to edge 0.
  AppendItem(mLinks, SEdgeLink{index, mFirstLinks.mData[a]});
  mFirstLinks.mData[a] = mLinks.mCount - 1;
  // An edge from a vertex to itself gets one link, or it would stand twice in the same chain.
  if (a != b) {
    AppendItem(mLinks, SEdgeLink{index, mFirstLinks.mData[b]});
    mFirstLinks.mData[b] = mLinks.mCount - 1;
  }
  mNumEdges = mEdges.mCount;
  return true;
}

void CPB_EdgeList::End() {
  mLinks.SetSpace(mLinks.mCount, 0);
  mEdges.SetSpace(mEdges.mCount, 0);
  mValues.SetSpace(mValues.mCount, 0);
  mFirstLinks.SetSpace(mFirstLinks.mCount, 0);
}
