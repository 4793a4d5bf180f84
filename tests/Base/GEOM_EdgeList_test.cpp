/*
 * Checks the edge list on small meshes whose records can be worked out by hand. A test fills a
 * GEOM, has EDGE_BuildEdgeList set up the vertex and element arrays, then has EDGE_MakeRecords
 * derive the edge records and the pair table from the same mesh, and compares corners, twins and
 * links. Twins are stored both as an index and as an address, so the two forms are checked against
 * each other. The allocation test also swaps the memory layer's global functions and resets its
 * global failure flag, and must put both back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include "CPB_EdgeList.h"
#include "GEOM_EdgeList.h"
#include "FailingAllocator.h"
#include "GeomTestMeshes.h"
#include "MEM.h"

namespace {

using geomtest::AddVerts;
using geomtest::AddElem;
using geomtest::Mesh;

// Frees the list at the end of the scope, also when an ASSERT returns early. Tests declare it
// after the Mesh, so the list goes before the mesh does. A holder that was never filled passes
// null, which EDGE_FreeEdgeList accepts.
struct ListHolder {
  EDGELIST* l = nullptr;
  ~ListHolder() { EDGE_FreeEdgeList(l); }
};

// The corners run row by row, not around the square: 2 is above 0 and 3 is above 1. An outline
// therefore has to name them 0, 1, 3, 2.
void AddSquareVerts(GEOM* g) {
  static const VERTEX kV[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  AddVerts(g, kV, 4);
}

// The address links agree with the indices: next/prev in order, twin the
// record named by twinIndex.
void ExpectLinksConsistent(const EDGELIST* l) {
  // Expected addresses are taken from the current block, so a link left pointing into a block that
  // has since moved fails here.
  for (int32_t i = 0; i < l->numbEdges; ++i) {
    const EDGE& e = l->edges[i];
    EXPECT_EQ(i, e.index);
    EXPECT_EQ(i > 0 ? &l->edges[i - 1] : nullptr, e.prev) << i;
    EXPECT_EQ(i + 1 < l->numbEdges ? &l->edges[i + 1] : nullptr, e.next) << i;
    EXPECT_EQ(e.twinIndex >= 0 ? &l->edges[e.twinIndex] : nullptr, e.twin) << i;
  }
}

TEST(EdgeList, TwoTrianglesSharingAnEdgeAreTwinnedOnThatEdgeOnly) {
  Mesh m;
  AddSquareVerts(m.g);
  AddElem(m.g, {0, 1, 2});
  AddElem(m.g, {2, 1, 3});
  ListHolder h;
  h.l = EDGE_BuildEdgeList(m.g);
  ASSERT_NE(nullptr, h.l);
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  ASSERT_EQ(6, h.l->numbEdges);
  // Columns are a, b, elem and twinIndex. The shared side is record 1, (1, 2), in the first
  // triangle and record 3, (2, 1), in the second, so these two name each other.
  const int32_t want[6][4] = {{0, 1, 0, -1}, {1, 2, 0, 3}, {2, 0, 0, -1},
                              {2, 1, 1, 1},  {1, 3, 1, -1}, {3, 2, 1, -1}};
  for (int i = 0; i < 6; ++i) {
    const EDGE& e = h.l->edges[i];
    EXPECT_EQ(want[i][0], e.a) << i;
    EXPECT_EQ(want[i][1], e.b) << i;
    EXPECT_EQ(want[i][2], e.elem) << i;
    EXPECT_EQ(want[i][3], e.twinIndex) << i;
    EXPECT_EQ(0u, e.flags) << i;
  }
  ExpectLinksConsistent(h.l);
  EXPECT_EQ(4u, h.l->numbVerts);
  EXPECT_EQ(5, h.l->pairTable->mNumEdges) << "five vertex pairs, one shared";
}

TEST(EdgeList, QuadHasFourBoundaryEdges) {
  Mesh m;
  AddSquareVerts(m.g);
  AddElem(m.g, {0, 1, 3, 2});
  ListHolder h;
  h.l = EDGE_BuildEdgeList(m.g);
  ASSERT_NE(nullptr, h.l);
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  ASSERT_EQ(4, h.l->numbEdges);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(-1, h.l->edges[i].twinIndex);
    EXPECT_EQ(nullptr, h.l->edges[i].twin);
  }
  EXPECT_EQ(2, h.l->edges[3].a);
  EXPECT_EQ(0, h.l->edges[3].b) << "closing edge";
}

// Six faces of four sides give 24 records, and two records per geometric edge leave 12.
// Neighbouring faces walk a shared edge in opposite directions, which is why a twin has its ends
// swapped.
TEST(EdgeList, CubeHasTwelveEdgesEachWithOppositeTwin) {
  Mesh m;
  geomtest::BuildCube(m.g);
  ListHolder h;
  h.l = EDGE_BuildEdgeList(m.g);
  ASSERT_NE(nullptr, h.l);
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  ASSERT_EQ(24, h.l->numbEdges);
  std::set<std::pair<int, int>> undirected;
  for (int i = 0; i < 24; ++i) {
    const EDGE& e = h.l->edges[i];
    ASSERT_GE(e.twinIndex, 0) << i;
    const EDGE& t = h.l->edges[e.twinIndex];
    EXPECT_EQ(i, t.twinIndex);
    EXPECT_EQ(e.a, t.b);
    EXPECT_EQ(e.b, t.a);
    EXPECT_NE(e.elem, t.elem);
    // Ordering the two ends makes (a, b) and (b, a) the same entry in the set.
    undirected.insert({std::min(e.a, e.b), std::max(e.a, e.b)});
  }
  EXPECT_EQ(12u, undirected.size());
  ExpectLinksConsistent(h.l);
  // Outward unit normals; the corner vertex's normal is the mean direction.
  EXPECT_TRUE(geomtest::Near(VERTEX{0, 0, -1}, h.l->pnormals[0]));
  // Three faces meet at this corner; their unit normals add up to (1, 1, 1), which has length
  // sqrt(3).
  const float s = 1.0f / std::sqrt(3.0f);
  EXPECT_TRUE(geomtest::Near(VERTEX{s, s, s}, h.l->vnormals[6]));
}

TEST(EdgeList, LinesAreFlaggedAndOpenPointSetsGiveNoEdges) {
  Mesh m;
  AddSquareVerts(m.g);
  AddElem(m.g, {0, 1, 3}, GEOM_ELEM_LINE);
  AddElem(m.g, {0, 1, 2, 3}, GEOM_ELEM_POINTS);
  AddElem(m.g, {2, 3, 1}, GEOM_ELEM_POLY_O);
  ListHolder h;
  h.l = EDGE_BuildEdgeList(m.g);
  ASSERT_NE(nullptr, h.l);
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  // The three-corner line gives 2 records, the point set none and the closed polygon 3.
  ASSERT_EQ(5, h.l->numbEdges);
  EXPECT_EQ(EDGE_FLAG_LINE, h.l->edges[0].flags);
  EXPECT_EQ(EDGE_FLAG_LINE, h.l->edges[1].flags);
  EXPECT_EQ(0u, h.l->edges[2].flags);
  // The point set gives no records but still takes element number 1, so the polygon is element 2.
  EXPECT_EQ(2, h.l->edges[2].elem);
  // The line's (1, 3) and the polygon's (3, 1) share a vertex pair.
  EXPECT_EQ(3, h.l->edges[1].twinIndex);
  EXPECT_EQ(1, h.l->edges[3].twinIndex);
}

// Records 0, 3 and 6 all lie on the vertex pair 0 and 1. The first two are joined; the third must
// neither get a twin nor take one away from them.
TEST(EdgeList, ThirdElementOnAPairStaysWithoutTwin) {
  Mesh m;
  static const VERTEX kV[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  AddVerts(m.g, kV, 5);
  AddElem(m.g, {0, 1, 2});
  AddElem(m.g, {1, 0, 3});
  AddElem(m.g, {0, 1, 4});
  ListHolder h;
  h.l = EDGE_BuildEdgeList(m.g);
  ASSERT_NE(nullptr, h.l);
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  EXPECT_EQ(3, h.l->edges[0].twinIndex);
  EXPECT_EQ(0, h.l->edges[3].twinIndex);
  EXPECT_EQ(-1, h.l->edges[6].twinIndex);
}

TEST(EdgeList, DegenerateAndBrokenElementsAreHandled) {
  Mesh m;
  AddSquareVerts(m.g);
  AddElem(m.g, {2});        // one corner: the edge (2, 2)
  AddElem(m.g, {2});        // pairs with the first
  AddElem(m.g, {0, 0, 1});  // repeated vertex
  AddElem(m.g, {});         // no corners
  AddElem(m.g, {1, 3, 2});
  ListHolder h;
  h.l = EDGE_BuildEdgeList(m.g);
  ASSERT_NE(nullptr, h.l);
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  // The elements give 1 + 1 + 3 + 0 + 3 records. The third element holds records 2 to 4: (0, 0),
  // (0, 1) and (1, 0).
  ASSERT_EQ(8, h.l->numbEdges);
  EXPECT_EQ(2, h.l->edges[0].a);
  EXPECT_EQ(2, h.l->edges[0].b);
  EXPECT_EQ(1, h.l->edges[0].twinIndex);
  EXPECT_EQ(0, h.l->edges[1].twinIndex);
  // (0, 1) and (1, 0) of the same element pair with each other.
  EXPECT_EQ(4, h.l->edges[3].twinIndex);
  // The side (0, 0) is the sole user of its pair, and must not be joined to itself.
  EXPECT_EQ(-1, h.l->edges[2].twinIndex);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(-1, h.l->edges[i].twinIndex) << i;
  ExpectLinksConsistent(h.l);
}

TEST(EdgeList, BuildSetsBackFacingBits) {
  Mesh m;
  AddSquareVerts(m.g);
  AddElem(m.g, {0, 1, 2});  // counter-clockwise seen from +z: faces the eye
  AddElem(m.g, {2, 1, 0});
  // Starts with the wrong bit set, so the test shows that building clears a stale bit as well as
  // setting a missing one.
  m.g->ElemAt(0)->flags |= GEOM_ELEM_BACKFACING;
  ListHolder h;
  h.l = EDGE_BuildEdgeList(m.g);
  ASSERT_NE(nullptr, h.l);
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  EXPECT_EQ(0u, m.g->ElemAt(0)->flags & GEOM_ELEM_BACKFACING);
  EXPECT_NE(0u, m.g->ElemAt(1)->flags & GEOM_ELEM_BACKFACING);
  EXPECT_TRUE(geomtest::Near(VERTEX{0, 0, 1}, h.l->pnormals[0]));
  EXPECT_TRUE(geomtest::Near(VERTEX{0, 0, -1}, h.l->pnormals[1]));
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(0, h.l->elemFlags[k]);
    EXPECT_EQ(0, h.l->elemBytes[k]);
    EXPECT_EQ(0.0f, h.l->displayNormals[k].z);
  }
  EXPECT_EQ(nullptr, h.l->bumpSpaces);
  // One normal per mesh vertex, also for vertex 3, which neither triangle uses.
  EXPECT_EQ(4, MEM_NumbBlocks(h.l->vnormals));
  EXPECT_EQ(0.0f, h.l->vertW[3]);
  EXPECT_EQ(1.0f, h.l->baseVerts[3].y);
}

TEST(EdgeList, ZRangeOfWorkingPositions) {
  Mesh m;
  static const VERTEX kV[3] = {{0, 0, 2}, {1, 0, -3}, {0, 1, 5}};
  AddVerts(m.g, kV, 3);
  ListHolder h;
  h.l = EDGE_BuildEdgeList(m.g);
  ASSERT_NE(nullptr, h.l);
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  float lo = 0, hi = 0;
  EDGE_GetZMinMax(h.l, &lo, &hi);
  EXPECT_EQ(-3.0f, lo);
  EXPECT_EQ(5.0f, hi);

  Mesh empty;
  ListHolder e;
  e.l = EDGE_BuildEdgeList(empty.g);
  ASSERT_NE(nullptr, e.l);
  EXPECT_EQ(0, e.l->numbEdges);
  // With no vertices the limits keep their starting values, so the low one is above the high one.
  // Code that uses the range has to expect this for an empty mesh.
  EDGE_GetZMinMax(e.l, &lo, &hi);
  EXPECT_EQ(1000000.0f, lo);
  EXPECT_EQ(-1000000.0f, hi);
}

TEST(EdgeList, NullArgumentsAreRefused) {
  EXPECT_EQ(nullptr, EDGE_BuildEdgeList(nullptr));
  EDGE_FreeEdgeList(nullptr);
  EXPECT_EQ(nullptr, EDGE_AddEdge(nullptr, 0, 1, 0));
  EXPECT_FALSE(EDGE_MakeRecords(nullptr, nullptr));
  EXPECT_EQ(0, EDGE_RecordCount(nullptr, nullptr));
  // Takes no arguments and returns nothing that is checked; the test just requires that the call
  // comes back.
  EDGE_ComputeSmoothBitsFromNormals();
}

// The records wait for the first ask: until then the list has none (and
// takes no appended one), the count it will have is known, and once made
// they stay the ones made.
TEST(EdgeList, RecordsAreMadeWhenFirstAskedFor) {
  Mesh m;
  AddSquareVerts(m.g);
  AddElem(m.g, {0, 1, 2});
  AddElem(m.g, {2, 1, 3});
  ListHolder h;
  h.l = EDGE_BuildEdgeList(m.g);
  ASSERT_NE(nullptr, h.l);
  EXPECT_EQ(nullptr, h.l->edges);
  EXPECT_EQ(nullptr, h.l->pairTable);
  EXPECT_EQ(0, h.l->numbEdges);
  EXPECT_EQ(6, EDGE_RecordCount(h.l, m.g));
  EXPECT_EQ(nullptr, EDGE_AddEdge(h.l, 0, 3, 0));
  EXPECT_FALSE(EDGE_MakeRecords(h.l, nullptr)) << "no mesh to make them from";
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  EDGE* made = h.l->edges;
  CPB_EdgeList* table = h.l->pairTable;
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(6, h.l->numbEdges);
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  // The mesh is needed to make the records, not to confirm that they exist, so null is accepted
  // from here on.
  ASSERT_TRUE(EDGE_MakeRecords(h.l, nullptr)) << "made already";
  EXPECT_EQ(made, h.l->edges);
  EXPECT_EQ(table, h.l->pairTable);
  ASSERT_NE(nullptr, EDGE_AddEdge(h.l, 0, 3, 0));
  EXPECT_EQ(7, EDGE_RecordCount(h.l, m.g)) << "the made records, the appended one among them";
}

// Appending 200 records to a list of 6 makes the block grow, and prev, next and twin are addresses
// into it. They have to follow the block when it moves, for old and new records alike.
TEST(EdgeList, AppendedEdgesKeepLinksValidAfterTheBlockMoves) {
  Mesh m;
  AddSquareVerts(m.g);
  AddElem(m.g, {0, 1, 2});
  AddElem(m.g, {2, 1, 3});
  ListHolder h;
  h.l = EDGE_BuildEdgeList(m.g);
  ASSERT_NE(nullptr, h.l);
  ASSERT_TRUE(EDGE_MakeRecords(h.l, m.g));
  for (int i = 0; i < 200; ++i) {
    EDGE* e = EDGE_AddEdge(h.l, i, i + 1, 7);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(6 + i, e->index);
    // Appending does not look for a twin: the record added for i = 1 is (1, 2), the same pair as
    // records 1 and 3, and still gets -1.
    EXPECT_EQ(-1, e->twinIndex);
    EXPECT_EQ(0u, e->flags);
  }
  ASSERT_EQ(206, h.l->numbEdges);
  ExpectLinksConsistent(h.l);
  int walked = 0;
  // Starts again from the list's own block, since a pointer returned by an earlier append may no
  // longer be valid.
  for (EDGE* e = &h.l->edges[0]; e; e = e->next) ++walked;
  EXPECT_EQ(206, walked);
  EXPECT_EQ(&h.l->edges[1], h.l->edges[3].twin);
}

using geomtest::FailAfter;

// Pass n lets n allocations succeed and fails the following ones, so the failure moves one step
// further each time, through the building and then the making of records. The loop ends at the
// first n that is enough for both.
TEST(EdgeList, AllocationFailureAtAnyStepLeavesNothingAndSetsTheFlag) {
  Mesh m;
  geomtest::BuildCube(m.g);
  MEM_MallocFuncs saved;
  const MEM_MallocFuncs failing = FailAfter::Funcs();
  bool succeeded = false;
  for (int n = 0; n < 200 && !succeeded; ++n) {
    FailAfter::left = n;
    // Cleared before each pass, so that the value checked below comes from this pass and not from
    // the failure before it.
    gMemAllocFailed = 0;
    ASSERT_EQ(0, MEM_SetMallocFuncs(&failing, &saved));
    EDGELIST* l = EDGE_BuildEdgeList(m.g);
    const bool made = l && EDGE_MakeRecords(l, m.g);
    // The saved functions go back before any check runs, so a failed expectation can't leave the
    // failing allocator installed.
    MEM_SetMallocFuncs(&saved, nullptr);
    if (made) {
      succeeded = true;
      EXPECT_EQ(0, gMemAllocFailed);
      EXPECT_EQ(24, l->numbEdges);
    } else {
      // The flag must be set whichever of the two calls ran out of memory; l is null if the build
      // itself failed.
      EXPECT_EQ(1, gMemAllocFailed) << "failing call " << n;
      if (l) {
        // A list whose records could not be made is left without them.
        EXPECT_EQ(nullptr, l->edges) << "failing call " << n;
        EXPECT_EQ(0, l->numbEdges);
        EXPECT_EQ(nullptr, l->pairTable);
      }
    }
    EDGE_FreeEdgeList(l);
  }
  gMemAllocFailed = 0;
  MEM_FreeSafetyBlock();
  // Without this, a build that failed in all 200 passes would go unnoticed.
  EXPECT_TRUE(succeeded);
}

}  // namespace
