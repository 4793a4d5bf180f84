/*
 * Turns the edge table of a projected mesh into chains of outline points and then joins chains
 * that touch. AddConnectedEdgeList starts a chain at an unused outline edge and walks from vertex
 * to vertex, clipping at the near plane, while the helpers above it classify edges and project
 * points. ConnectPartials runs afterwards over the chains gathered so far, finds close ends with a
 * k-d tree and lets ConnectEdges merge them. Each chain owns its point block, and a merge frees
 * the block of the chain it gives away.
 */
#include "BConnectedEdgesList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BKdTree.h"
#include "CPB_EdgeList.h"
#include "MEM.h"

namespace {

// The visible side is z at or below this value; larger z lies behind the plane.
const float kNearZ = -0.0001f;
const float kJoinRadius = 0.0001f;

// The projected mesh an outline is taken from.
struct OutlineInput {
  const VERTEX* pos;
  const float* w;
  const CPB_EdgeList* table;
  const unsigned char* back;

  const CPB_EdgeList::SEdge& Edge(int i) const { return table->mEdges[i]; }

  // A face index of -1 means there is no polygon on that side. A border edge counts only when its
  // one polygon faces the viewer, an edge between two polygons only when their flags differ.
  bool IsOutline(int i) const {
    const CPB_EdgeList::SEdge& e = Edge(i);
    if (e.face1 == -1 && e.face2 == -1) return false;
    if (e.face1 == -1) return back[e.face2] == 0;
    if (e.face2 == -1) return back[e.face1] == 0;
    return back[e.face1] != back[e.face2];
  }
  bool Excluded(int i) const { return Edge(i).marks > 1; }
  bool InFront(int v) const { return pos[v].z <= kNearZ; }

  VERTEX Point(int v) const {
    VERTEX p = pos[v];
    const float d = w[v];
    if (d != 1.0f) {
      p.x /= d;
      p.y /= d;
      p.z /= d;
    }
    return p;
  }

  // Where the segment from a to b meets the near plane, divided by the
  // interpolated w.
  VERTEX Crossing(int a, int b) const {
    const VERTEX& pa = pos[a];
    const VERTEX& pb = pos[b];
    // t runs from 0 at a to 1 at b: with z -1.0001 and 0.9999 it is 1 / 2 = 0.5. The equal-z case
    // avoids a division by zero.
    const float t = pa.z == pb.z ? 0.0f : (kNearZ - pa.z) / (pb.z - pa.z);
    VERTEX p = {pa.x + (pb.x - pa.x) * t, pa.y + (pb.y - pa.y) * t, pa.z + (pb.z - pa.z) * t};
    // Position and w are interpolated first and divided afterwards; interpolating points already
    // divided by w would give another place.
    const float d = w[a] + (w[b] - w[a]) * t;
    if (d != 1.0f) {
      p.x /= d;
      p.y /= d;
      p.z /= d;
    }
    return p;
  }
};

// Appends one point to a chain block; false (block unchanged) on failure.
bool AppendPoint(VERTEX*& block, int& count, const VERTEX& p) {
  short failed = 0;
  void* grown = MEM_Append(block, &p, 1, &failed);
  if (!grown || failed) return false;
  block = static_cast<VERTEX*>(grown);
  ++count;
  return true;
}

float Dist2(const VERTEX& a, const VERTEX& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

BConnectedEdgesList::BConnectedEdgesList() : mChains(8, 4) {}

BConnectedEdgesList::~BConnectedEdgesList() { FreePoints(); }

void BConnectedEdgesList::FreePoints() {
  for (long i = 0; i < mChains.GetCount(); ++i) {
    BConnectedEdges& c = mChains[i];
    // Chains given away by ConnectEdges stay in the array with null points.
    if (c.points) MEM_Free(c.points);
    c.points = nullptr;
    c.count = 0;
  }
}

void BConnectedEdgesList::Clear() {
  FreePoints();
  mChains.fCount = 0;
}

void BConnectedEdgesList::AddConnectedEdgeList(VERTEX* positions, float* w, CPB_EdgeList* edges,
                                               unsigned char* backFacing) {
  if (!positions || !w || !edges || !backFacing) return;
  const int numEdges = edges->mNumEdges;
  if (numEdges <= 0) return;
  // One byte per edge for the whole call, so an edge already walked does not start another chain.
  unsigned char* used = static_cast<unsigned char*>(MEM_Calloc(numEdges, 1, 0));
  if (!used) return;

  const OutlineInput in = {positions, w, edges, backFacing};

  for (int i = 0; i < numEdges; ++i) {
    if (used[i] || in.Excluded(i) || !in.IsOutline(i)) continue;
    const int a = in.Edge(i).v1;
    const int b = in.Edge(i).v2;
    const float za = positions[a].z;
    const float zb = positions[b].z;

    VERTEX first;
    VERTEX second;
    bool walk = true;
    if (za <= kNearZ && zb <= kNearZ) {
      first = in.Point(a);
      second = in.Point(b);
    } else if (za >= kNearZ && zb >= kNearZ) {
      // The edge lies behind the plane, or touches it with one end at most, so nothing visible is
      // left to draw.
      continue;
    } else if (za > kNearZ) {
      first = in.Crossing(a, b);
      second = in.Point(b);
    } else {
      first = in.Point(a);
      second = in.Crossing(a, b);
      // b is behind the plane, so the chain ends at the crossing and there is no visible vertex to
      // go on from.
      walk = false;
    }

    VERTEX* pts = static_cast<VERTEX*>(MEM_Alloc(2, sizeof(VERTEX), 6));
    if (!pts) break;
    pts[0] = first;
    pts[1] = second;
    int count = 2;

    bool failed = false;
    // The start edge counts as used at once, so a closed loop ends where it
    // started instead of running through the start edge a second time.
    used[i] = 1;
    // The walk goes forward from b only; outline edges beyond a are left for later chains. A loop
    // over vertices 0, 1, 2 started at edge 0-1 gives the points 0, 1, 2, 0.
    if (walk) {
      int c = b;
      int prev = i;
      bool stop = false;
      bool going = true;
      while (going) {
        bool moved = false;
        for (int link = edges->FirstLink(static_cast<unsigned>(c)); link != -1; link = edges->mLinks[link].next) {
          const int e = edges->mLinks[link].edge;
          if (used[e]) {
            // prev equals i only on the first step. There a used edge other than the start edge is
            // not skipped but sets stop, which ends the walk after one more point.
            if (prev == i) {
              if (e != i) stop = true;
            } else {
              continue;
            }
          }
          if (e == prev || in.Excluded(e) || !in.IsOutline(e)) {
            used[e] = 1;
            continue;
          }
          used[e] = 1;
          const CPB_EdgeList::SEdge& rec = in.Edge(e);
          // An edge may be stored in either direction, so the next vertex is whichever end is not
          // c.
          const int n = rec.v1 == c ? rec.v2 : rec.v1;
          const float zc = positions[c].z;
          const float zn = positions[n].z;
          if (zc <= kNearZ && zn <= kNearZ) {
            if (!AppendPoint(pts, count, in.Point(n))) {
              failed = true;
              going = false;
            } else if (stop) {
              going = false;
            } else {
              c = n;
              prev = e;
              stop = false;
              moved = true;
            }
          } else if (zc >= kNearZ && zn >= kNearZ) {
            going = false;
          } else {
            // The line leaves the visible side here, so the crossing is the chain's last point.
            if (!AppendPoint(pts, count, in.Crossing(c, n))) failed = true;
            going = false;
          }
          // One edge is taken per vertex. The link loop must end here because it still runs over
          // the links of the old c.
          break;
        }
        if (!moved) going = false;
      }
    }

    if (failed) {
      MEM_Free(pts);
      break;
    }
    BConnectedEdges chain;
    chain.count = count;
    chain.points = pts;
    const long before = mChains.GetCount();
    mChains.Append(chain);
    // An unchanged count is how a failed Append shows; the block then has no owner but this
    // function.
    if (mChains.GetCount() == before) {
      MEM_Free(pts);
      break;
    }
  }
  MEM_Free(used);
}

int BConnectedEdgesList::ConnectEdges(long i, long j) {
  const long n = mChains.GetCount();
  if (i < 0 || j < 0 || i >= n || j >= n || i == j) return -1;
  BConnectedEdges& ci = mChains[i];
  BConnectedEdges& cj = mChains[j];
  if (!ci.points || !cj.points || ci.count == 0 || cj.count == 0) return -1;

  // These references point into the chains' blocks, so they must not be used once MEM_Append or
  // MEM_Free has run.
  const VERTEX& p0 = ci.points[0];
  const VERTEX& pl = ci.points[ci.count - 1];
  const VERTEX& q0 = cj.points[0];
  const VERTEX& ql = cj.points[cj.count - 1];
  // Only comparisons follow, so squared distances are enough.
  const float d00 = Dist2(p0, q0);
  const float d0l = Dist2(p0, ql);
  const float dl0 = Dist2(pl, q0);
  const float dll = Dist2(pl, ql);
  const float m0 = d00 < d0l ? d00 : d0l;
  const float m1 = dl0 < dll ? dl0 : dll;

  long recv = i;
  long given = j;
  // The given chain joins the receiver where the two touch. When chain i's
  // first point is the nearer end, chain j receives and its own first point
  // may be the one touching (the chains start at the same place); when
  // chain i's last point is nearer, chain j may touch it with its last point.
  // In those cases the given chain runs backwards into the joint, otherwise
  // the line would jump from one chain's far end to the other's.
  bool reversed;
  if (m1 > m0) {
    recv = j;
    given = i;
    reversed = d00 < d0l;
  } else {
    reversed = dll < dl0;
  }
  BConnectedEdges& r = mChains[recv];
  BConnectedEdges& g = mChains[given];
  const int oldCount = r.count;
  // The given chain's touching point is left out as a duplicate of the receiver's end: 3 points
  // joined to 3 give 5.
  const int added = g.count - 1;
  short failed = 0;
  void* grown = MEM_Append(r.points, g.points + 1, added, &failed);
  if (!grown || failed) return -1;
  r.points = static_cast<VERTEX*>(grown);
  // The append copied points 1 onwards in forward order, which is wrong for a reversed join. The
  // given block is still intact, so the right order is written from it. With i of 3 points and j
  // of 2 meeting first to first, the result is i2, i1, j0, j1.
  if (reversed && added > 0) {
    if (recv == j) {
      // i's first point meets j's first: j becomes i backwards, then j.
      std::memmove(r.points + added, r.points, sizeof(VERTEX) * static_cast<size_t>(oldCount));
      for (int k = 0; k < added; ++k) r.points[k] = g.points[g.count - 1 - k];
    } else {
      // i's last point meets j's last: i goes on with j backwards.
      for (int k = 0; k < added; ++k) r.points[oldCount + k] = g.points[g.count - 2 - k];
    }
  }
  r.count = oldCount + added;
  MEM_Free(g.points);
  g.points = nullptr;
  g.count = 0;
  return static_cast<int>(recv);
}

void BConnectedEdgesList::ConnectPartials() {
  const long n = mChains.GetCount();
  if (n <= 0) return;

  BKdTree<long> tree;
  const unsigned long capacity = static_cast<unsigned long>(2 * n);
  tree.items = static_cast<Item<long>*>(std::malloc(sizeof(Item<long>) * (capacity + 1)));
  tree.maxCount = tree.items ? capacity : 0;
  for (long i = 0; i < n; ++i) {
    const BConnectedEdges& c = mChains[i];
    if (c.count < 2 || !c.points) continue;
    tree.Store(c.points[0], i);
    tree.Store(c.points[c.count - 1], i);
  }
  long* rep = static_cast<long*>(std::malloc(sizeof(long) * static_cast<size_t>(n)));
  if (!rep) {
    std::free(tree.items);
    return;
  }
  // rep[x] is the chain to look at for x: itself until a join records the receiver.
  for (long i = 0; i < n; ++i) rep[i] = i;
  // Balance comes after the last Store and before the first Lookup; joins do not update the tree,
  // which keeps the ends as they were stored.
  tree.Balance();

  BArray<long> found(8, 4);
  for (long i = 0; i < n; ++i) {
    const long k = rep[i];
    if (k < 0 || k >= n || mChains[k].count < 2) continue;
    for (int end = 0; end < 2; ++end) {
      const BConnectedEdges& c = mChains[k];
      // The join at the first end may have given chain k away, leaving it empty.
      if (c.count < 2 || !c.points) break;
      const VERTEX p = end == 0 ? c.points[0] : c.points[c.count - 1];
      found.fCount = 0;
      // The end looked up is itself in the tree, so a neighbour needs a second hit. Two hits with
      // the same index are both ends of one closed chain, which is left alone.
      if (tree.Lookup(p, 2, kJoinRadius, found, nullptr, nullptr) && found.GetCount() >= 2 &&
          found[0] != found[1]) {
        const long o = found[0] != k ? found[0] : found[1];
        if (ConnectEdges(k, o) == k) rep[o] = k;
        else rep[k] = o;
      }
    }
  }
  std::free(rep);
  std::free(tree.items);
}

// The text is an argument, not the format, so percent signs in it print unchanged. A write error
// gives a negative result.
int showDebuggerMessage(BString const& text) {
  return std::fprintf(stderr, "%s\n", text.c_str());
}
