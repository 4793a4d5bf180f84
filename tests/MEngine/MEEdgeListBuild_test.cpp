// A geometry's edge list, however it is built, is the list made by adding
// every element side in order through MEEdgeList::AddEdge, which pairs each
// polygon side with the newest open edge of its vertex pair that another
// polygon made; and its arrays end exactly as long as their contents.

#include <gtest/gtest.h>

#include "../Base/EdgeListMeshes.h"
#include "MEEdgeList.h"
#include "MEGeom.h"

namespace {

void ListAsDefined(const GEOM* g, MEEdgeList& list) {
  ASSERT_TRUE(list.Begin(static_cast<unsigned>(g->numbVerts)));
  for (long p = 0; p < g->numbElems; ++p) {
    const ELEMENT* e = g->ElemAt(p);
    const int n = static_cast<int>(e->numbSets);
    if (n < 2 || e->start < 0 || e->start > g->numbSets - n) continue;
    const long* v = g->sets + e->start;
    const bool merge = e->type == GEOM_ELEM_POLY || e->type == GEOM_ELEM_POLY_O;
    const unsigned poly = static_cast<unsigned>(p);
    // A run of one vertex is one corner: the side leaving it starts at the
    // run's last corner.
    long prev = v[0];
    for (int k = 1; k < n; ++k) {
      if (v[k] == prev) continue;
      list.AddEdge(static_cast<unsigned>(prev), static_cast<unsigned>(v[k]), poly, 0, 0, k - 1, k, merge);
      prev = v[k];
    }
    if (merge) list.AddEdge(static_cast<unsigned>(v[n - 1]), static_cast<unsigned>(v[0]), poly, 0, 0, n - 1, 0, true);
  }
  list.End();
}

void ExpectListAsDefined(const GEOM* g, const MEEdgeList& got) {
  MEEdgeList want;
  ListAsDefined(g, want);
  ASSERT_EQ(want.mEdges.fCount, got.mEdges.fCount);
  EXPECT_EQ(got.mEdges.fCount, got.mEdges.fCapacity);
  for (long i = 0; i < want.mEdges.fCount; ++i) {
    const MEEdge& w = want.mEdges.fItems[i];
    const MEEdge& e = got.mEdges.fItems[i];
    ASSERT_EQ(w.mV1, e.mV1) << i;
    ASSERT_EQ(w.mV2, e.mV2) << i;
    ASSERT_EQ(w.mPoly1, e.mPoly1) << i;
    ASSERT_EQ(w.mPoly2, e.mPoly2) << i;
    ASSERT_EQ(w.mP1V1Corner, e.mP1V1Corner) << i;
    ASSERT_EQ(w.mP1V2Corner, e.mP1V2Corner) << i;
    ASSERT_EQ(w.mP2V1Corner, e.mP2V1Corner) << i;
    ASSERT_EQ(w.mP2V2Corner, e.mP2V2Corner) << i;
    ASSERT_EQ(w.mFlags, e.mFlags) << i;
    ASSERT_EQ(w.mIndex, e.mIndex) << i;
  }
  ASSERT_EQ(want.mLinks.fCount, got.mLinks.fCount);
  if (got.mLinks.fCount > 0) {
    EXPECT_EQ(got.mLinks.fCount, got.mLinks.fCapacity);
  }
  for (long i = 0; i < want.mLinks.fCount; ++i) {
    ASSERT_EQ(want.mLinks.fItems[i].mEdge, got.mLinks.fItems[i].mEdge) << i;
    ASSERT_EQ(want.mLinks.fItems[i].mNext, got.mLinks.fItems[i].mNext) << i;
  }
  ASSERT_EQ(want.mVertFirstLink.fCount, got.mVertFirstLink.fCount);
  for (long i = 0; i < want.mVertFirstLink.fCount; ++i)
    ASSERT_EQ(want.mVertFirstLink.fItems[i], got.mVertFirstLink.fItems[i]) << i;
}

const uint64_t kKinds = MEGeom::kHasLines | MEGeom::kHasPoints;

// The geometry over mesh with creasing off, so that only the edge list is
// made from it; edges, when given, is a list made apart.
void SetUncreased(MEGeom& geom, GEOM* mesh, MEGeomEdges* edges = nullptr) {
  geom.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
  ASSERT_EQ(0, geom.SetGeom(mesh, false, edges));
}

TEST(MEEdgeListBuild, EveryMeshKindGivesTheListAsDefined) {
  for (const edgelisttest::MeshCase& c : edgelisttest::Cases()) {
    SCOPED_TRACE(c.name);
    geomtest::Mesh m;
    c.build(m.g);
    MEGeom geom;
    ASSERT_NO_FATAL_FAILURE(SetUncreased(geom, m.g));
    if (c.damage) c.damage(m.g);
    ASSERT_EQ(0, geom.BuildEdgeList());
    ExpectListAsDefined(m.g, geom.mEdgeList);
  }
}

// A list made apart from the geometry (on another thread, beside the scene
// engine's) and handed to it leaves the geometry as making it there does.
TEST(MEEdgeListBuild, ListMadeApartIsTakenAsIfMadeInPlace) {
  for (const edgelisttest::MeshCase& c : edgelisttest::Cases()) {
    SCOPED_TRACE(c.name);
    geomtest::Mesh m;
    c.build(m.g);
    MEGeom inPlace;
    ASSERT_NO_FATAL_FAILURE(SetUncreased(inPlace, m.g));
    MEGeomEdges apart;
    MEGeom::MakeEdgeList(m.g, apart);
    MEGeom taken;
    ASSERT_NO_FATAL_FAILURE(SetUncreased(taken, m.g, &apart));
    ExpectListAsDefined(m.g, taken.mEdgeList);
    EXPECT_EQ(inPlace.mFlags & kKinds, taken.mFlags & kKinds);
    EXPECT_EQ(inPlace.mCurPoly, taken.mCurPoly);
    EXPECT_EQ(inPlace.mCurElem, taken.mCurElem);
    EXPECT_EQ(inPlace.mCurVertIndex, taken.mCurVertIndex);
  }
}

}  // namespace
