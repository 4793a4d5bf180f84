/*
 * Builds edge lists of a cube, a quad and a polyline through a geometry, then checks edge order,
 * lookup by vertex pair, neighbouring edges and vertices, and walks around a vertex. Each fixture
 * test attaches a mesh first, since the list being queried lives inside the geometry and is filled
 * by that call. Expected numbers depend on the order in which faces are added, because an edge is
 * numbered when its first polygon side appears. The last test works on bare edges and covers their
 * crease records: default corners, copying and ownership.
 */
#include "MEEdgeList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "MEGeom.h"

namespace {

// Edge lists of small meshes, built by a geometry without crease data.
struct EdgeListTest : ::testing::Test {
  // The creasing flag has to be cleared before SetGeom, which builds the edge list. A failed
  // assertion here leaves only this helper, not the calling test.
  void Attach(void (*build)(GEOM*)) {
    GEOM* g = GEOM_Alloc();
    build(g);
    geom.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
    ASSERT_EQ(geom.SetGeom(g, true), 0);
    GEOM_Free(g);
  }
  MEEdgeList& List() { return geom.mEdgeList; }
  MEEdge* E(int i) { return List().Edge(i); }
  // Collects indices until the walker answers -1. The cap of 20 ends the loop if a walk around a
  // vertex never closes.
  std::vector<int> Walk(VertLinkEdgeWalker& w) {
    std::vector<int> seen;
    for (int i = w.NextEdgeIndex(); i != -1 && seen.size() < 20; i = w.NextEdgeIndex())
      seen.push_back(i);
    return seen;
  }
  MEGeom geom;
};

void BuildQuad(GEOM* g) {
  static const VERTEX kVerts[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  geomtest::AddVerts(g, kVerts, 4);
  long c[4] = {0, 1, 2, 3};
  GEOM_AddElemAsSets(g, c, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
}

// A polyline 0-1-2.
void BuildLine(GEOM* g) {
  static const VERTEX kVerts[3] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}};
  geomtest::AddVerts(g, kVerts, 3);
  long c[3] = {0, 1, 2};
  // Unlike a polygon, a line element gets no closing side, so 2-0 is not an edge.
  GEOM_AddElemAsSets(g, c, 3, nullptr, 0, GEOM_ELEM_LINE, nullptr, 0, nullptr, 0);
}

// The cube's faces are {0,3,2,1} {4,5,6,7} {0,1,5,4} {3,7,6,2} {0,4,7,3}
// {1,2,6,5}, so its edges come out as
//   0: 0-3 (f0,f4)   1: 3-2 (f0,f3)   2: 2-1 (f0,f5)   3: 1-0 (f0,f2)
//   4: 4-5 (f1,f2)   5: 5-6 (f1,f5)   6: 6-7 (f1,f3)   7: 7-4 (f1,f4)
//   8: 1-5 (f2,f5)   9: 4-0 (f2,f4)  10: 3-7 (f3,f4)  11: 6-2 (f3,f5)
// and vertex 0's list runs 9, 3, 0.
TEST_F(EdgeListTest, CubeEdgesAndTheirPolygons) {
  Attach(geomtest::BuildCube);
  ASSERT_EQ(List().NumEdges(), 12);
  // Columns are first vertex, second vertex, first polygon, second polygon. The direction is that
  // of the polygon that came first: f0 runs 0 to 3, f4 later runs 3 to 0 and becomes the second
  // polygon.
  const int expected[12][4] = {{0, 3, 0, 4}, {3, 2, 0, 3}, {2, 1, 0, 5}, {1, 0, 0, 2},
                               {4, 5, 1, 2}, {5, 6, 1, 5}, {6, 7, 1, 3}, {7, 4, 1, 4},
                               {1, 5, 2, 5}, {4, 0, 2, 4}, {3, 7, 3, 4}, {6, 2, 3, 5}};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(E(i)->mIndex, i);
    EXPECT_EQ(static_cast<int>(E(i)->mV1), expected[i][0]);
    EXPECT_EQ(static_cast<int>(E(i)->mV2), expected[i][1]);
    EXPECT_EQ(E(i)->mPoly1, expected[i][2]);
    EXPECT_EQ(E(i)->mPoly2, expected[i][3]);
  }
}

TEST_F(EdgeListTest, FindEdgeOnCube) {
  Attach(geomtest::BuildCube);
  struct Case {
    unsigned int a, b;
    int poly, edge;
  };
  // The order of the ends does not matter, and polygon -1 accepts any. Otherwise the edge must lie
  // on the given polygon: 0-3 is on f0 and f4, so asking for f1 gives -1. 0-6 is a diagonal and 99
  // is no vertex of the cube.
  const Case cases[] = {
      {0, 3, -1, 0}, {3, 0, -1, 0}, {0, 3, 4, 0}, {0, 3, 0, 0}, {0, 3, 1, -1},
      {0, 6, -1, -1}, {6, 2, 5, 11}, {2, 6, 3, 11}, {99, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "-" << c.b << " poly " << c.poly);
    EXPECT_EQ(List().FindEdge(c.a, c.b, c.poly), c.edge);
  }
}

TEST_F(EdgeListTest, AttachedEdgesOnCube) {
  Attach(geomtest::BuildCube);
  // Edge 0 (0-3) between f0 and f4.
  EXPECT_EQ(List().GetAttachedEdgeP1V1(E(0)), 3);   // f0 at vertex 0: 1-0
  EXPECT_EQ(List().GetAttachedEdgeP1V2(E(0)), 1);   // f0 at vertex 3: 3-2
  EXPECT_EQ(List().GetAttachedEdgeP2V1(E(0)), 9);   // f4 at vertex 0: 4-0
  EXPECT_EQ(List().GetAttachedEdgeP2V2(E(0)), 10);  // f4 at vertex 3: 3-7
  // Polygon 1 is not on edge 0. The next call turns at the second end of 5-6, vertex 6, where f5
  // continues with 6-2, edge 11.
  EXPECT_EQ(List().NextEdgePoly(E(0), 1, true), -1);
  EXPECT_EQ(List().NextEdgePoly(E(5), 5, false), 11);
  // A null edge answers 0, not -1.
  EXPECT_EQ(List().NextEdgePoly(nullptr, 0, true), 0);
  EXPECT_EQ(List().GetAttachedEdgeP1V1(nullptr), 0);
  EXPECT_EQ(List().GetAttachedEdgeP1V2(nullptr), 0);
  EXPECT_EQ(List().GetAttachedEdgeP2V1(nullptr), 0);
  EXPECT_EQ(List().GetAttachedEdgeP2V2(nullptr), 0);
}

TEST_F(EdgeListTest, OpenEdgesFindTheNextBoundaryEdge) {
  Attach(BuildQuad);
  ASSERT_EQ(List().NumEdges(), 4);  // 0-1, 1-2, 2-3, 3-0, all open
  // With no second polygon, the P2 queries give the other open edge at that end: 3-0 at vertex 0
  // and 1-2 at vertex 1.
  EXPECT_EQ(List().GetAttachedEdgeP2V1(E(0)), 3);
  EXPECT_EQ(List().GetAttachedEdgeP2V2(E(0)), 1);
  EXPECT_EQ(List().GetAttachedEdgeP1V1(E(0)), 3);

  geom.SetGeom(nullptr, false);
  Attach(BuildLine);
  ASSERT_EQ(List().NumEdges(), 2);  // 0-1 and 1-2, never merged
  // Vertex 0 ends the polyline, so no other edge meets it there.
  EXPECT_EQ(List().GetAttachedEdgeP2V1(E(0)), -1);
  EXPECT_EQ(List().GetAttachedEdgeP2V2(E(0)), 1);
  EXPECT_EQ(List().FindEdge(0, 2, -1), -1);
}

TEST_F(EdgeListTest, NeighbourRings) {
  Attach(geomtest::BuildCube);
  BArray<unsigned int> out(8, 4);
  out.Append(77);  // emptied first
  List().GetNeighborVerts(0, out, 0);
  ASSERT_EQ(out.fCount, 3);
  // The order follows vertex 0's edge list 9, 3, 0, whose far ends are 4, 1 and 3.
  EXPECT_EQ(out[0], 4u);
  EXPECT_EQ(out[1], 1u);
  EXPECT_EQ(out[2], 3u);

  List().GetNeighborVerts(0, out, 1);
  // The one-ring, the vertex itself and the far corners of the three faces.
  std::vector<unsigned int> got(out.fItems, out.fItems + out.fCount);
  EXPECT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], 4u);
  for (unsigned int v : {0u, 1u, 2u, 3u, 5u, 7u}) {
    EXPECT_EQ(std::count(got.begin(), got.end(), v), 1) << v;
  }
  EXPECT_EQ(std::count(got.begin(), got.end(), 6u), 0);

  // An unknown vertex still empties the output, which held seven entries.
  List().GetNeighborVerts(999, out, 0);
  EXPECT_EQ(out.fCount, 0);
}

TEST_F(EdgeListTest, WalkerTurnsAroundACubeCorner) {
  Attach(geomtest::BuildCube);
  {
    // No start edge: the newest edge (4-0), then into f4, f0 and back.
    VertLinkEdgeWalker w(0, List(), nullptr, -1, true);
    // Edge 9 leads through f4 to edge 0, through f0 to edge 3, and through f2 back to edge 9,
    // which ends the walk.
    EXPECT_EQ(Walk(w), (std::vector<int>{9, 0, 3}));
    EXPECT_EQ(w.NextEdgeIndex(), -1);
  }
  {
    // From edge 0 into its first polygon; the start edge is not returned.
    E(3)->mFlags |= MEEdge::kVisited;  // stale marks are cleared
    VertLinkEdgeWalker w(0, List(), E(0), E(0)->mPoly1, true);
    EXPECT_EQ(Walk(w), (std::vector<int>{3, 9}));
  }
  // Other bits survive a walk.
  EXPECT_TRUE(E(9)->mFlags & MEEdge::kReversed);
}

TEST_F(EdgeListTest, WalkerStopsAtTheBoundary) {
  Attach(BuildQuad);
  {
    VertLinkEdgeWalker w(0, List(), nullptr, -1, true);
    // Edge 0 also touches vertex 0 but is not returned.
    EXPECT_EQ(Walk(w), (std::vector<int>{3}));
  }
  {
    VertLinkEdgeWalker w(0, List(), E(0), 0, true);
    EXPECT_EQ(Walk(w), (std::vector<int>{3}));
  }
  VertLinkEdgeWalker none(42, List(), nullptr, -1, true);
  EXPECT_EQ(none.NextEdgeIndex(), -1);
}

TEST(MEEdgeTest, CreaseRecordSettersAndCopies) {
  MEEdge shared;
  shared.mV1 = 4;
  shared.mV2 = 9;
  shared.mPoly1 = 0;
  shared.mPoly2 = 1;
  // Setting one corner creates the whole record; the other three corners default to the edge's own
  // vertices.
  shared.SetCreaseDataP2V2(20);
  ASSERT_NE(shared.mCreaseData, nullptr);
  EXPECT_EQ(shared.mCreaseData->mP1V1, 4);
  EXPECT_EQ(shared.mCreaseData->mP1V2, 9);
  EXPECT_EQ(shared.mCreaseData->mP2V1, 4);
  EXPECT_EQ(shared.mCreaseData->mP2V2, 20);

  MEEdge open;
  open.mV1 = 1;
  open.mV2 = 2;
  open.mFlags = MEEdge::kOpen;
  open.SetCreaseDataP1V1(30);
  EXPECT_EQ(open.mCreaseData->mP1V1, 30);
  EXPECT_EQ(open.mCreaseData->mP1V2, 2);
  // An open edge has no second polygon, so those corners stay -1.
  EXPECT_EQ(open.mCreaseData->mP2V1, -1);
  EXPECT_EQ(open.mCreaseData->mP2V2, -1);

  // A copy owns a record of its own; the target's old record goes.
  open = shared;
  ASSERT_NE(open.mCreaseData, nullptr);
  EXPECT_NE(open.mCreaseData, shared.mCreaseData);
  EXPECT_EQ(open.mCreaseData->mP2V2, 20);
  open.SetCreaseDataP1V1(5);
  EXPECT_EQ(shared.mCreaseData->mP1V1, 4);
  const MEEdge& alias = open;
  // Self-assignment must keep the record: releasing it before copying would lose the 5.
  open = alias;
  EXPECT_EQ(open.mCreaseData->mP1V1, 5);

  MEEdge fresh(shared);
  fresh.CreateCreaseData(1, 2, 3, 4);
  EXPECT_EQ(fresh.mCreaseData->mP2V1, 3);
  EXPECT_EQ(shared.mCreaseData->mP2V1, 4);

  MECreaseVertexData none(nullptr);
  EXPECT_EQ(none.mP1V1, -1);
  EXPECT_EQ(none.mP2V2, -1);
  none = *fresh.mCreaseData;
  EXPECT_EQ(none.mP2V2, 4);
}

}  // namespace
