/*
 * Checks how MEGeom grows, shrinks, mirrors and copies selections, on a small flat grid whose
 * right answers can be worked out by hand. The fixture builds the grid and its edge list before
 * each test, so edits made by one test do not reach the next. Polygon selections live in the
 * geometry as a named group, here "sel", while vertex selections are a BBitArray that the caller
 * owns and the calls change in place. Both are read back as sets of indexes, so the expectations
 * do not depend on the order of members.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "BBitArray.h"
#include "MEGeom.h"
#include "MEM.h"

namespace {

const int kN = 5;  // quads per side
const int kV = kN + 1;

// Row by row numbering with i running fastest: Q(1, 2) is 2 * 5 + 1 = 11 and V(1, 2) is 2 * 6 + 1
// = 13. BuildGrid has to add vertices and quads in this same order, or the expected indexes would
// name other elements.
int Q(int i, int j) { return j * kN + i; }
int V(int i, int j) { return j * kV + i; }

// A 5 x 5 grid of unit quads in the z = 0 plane, centred on the origin, so
// quad (i, j) has its centre at (i - 2, j - 2).
void BuildGrid(GEOM* g) {
  std::vector<VERTEX> verts;
  // Six vertices a side run from -2.5 to 2.5, which makes the grid symmetric about x = 0 and y =
  // 0, as the mirror tests need.
  for (int j = 0; j < kV; ++j)
    for (int i = 0; i < kV; ++i) verts.push_back({i - 2.5f, j - 2.5f, 0.0f});
  geomtest::AddVerts(g, verts.data(), static_cast<long>(verts.size()));
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN; ++i) geomtest::AddElem(g, {V(i, j), V(i + 1, j), V(i + 1, j + 1), V(i, j + 1)});
}

struct GridTest : ::testing::Test {
  void SetUp() override {
    GEOM* g = GEOM_Alloc();
    BuildGrid(g);
    ASSERT_EQ(geom.SetGeom(g, true), 0);
    // The geometry keeps its own copy, so the mesh built here can go at once.
    GEOM_Free(g);
    // ClosestUnflaggedEdge reads mEdgeList directly, so the list has to exist before the test body
    // runs.
    geom.BuildEdgeList();
  }
  void Select(const std::vector<int>& quads) {
    for (int q : quads) GEOM_GroupAddElem(geom.mGeom, "sel", q, nullptr);
  }
  std::set<int> Members() {
    std::set<int> out;
    for (int q : geomtest::GroupMembers(geom.mGeom, "sel")) out.insert(q);
    return out;
  }
  static std::set<int> Bits(const BBitArray& b) {
    std::set<int> out;
    for (int i = 0; i < b.GetSize(); ++i)
      if (b.GetBit(i)) out.insert(i);
    return out;
  }
  MEGeom geom;
};

// Growth counts quads that share only a corner, so one quad becomes a 3 x 3 block. In that block
// only the centre has no unselected neighbour, which is why one shrink restores the start.
TEST_F(GridTest, GrowAddsAllEightNeighboursAndShrinkTakesThemBack) {
  Select({Q(2, 2)});
  geom.PolyGroupGrowSelection("sel");
  std::set<int> block;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) block.insert(Q(i, j));
  EXPECT_EQ(Members(), block);
  geom.PolyGroupShrinkSelection("sel");
  EXPECT_EQ(Members(), std::set<int>{Q(2, 2)});
}

// Q(0, 0) stays because its three existing neighbours are all selected; the missing ones beyond
// the border do not count as unselected. The other three go, Q(1, 0) for instance because it
// touches Q(2, 0).
TEST_F(GridTest, OpenBorderDoesNotShrinkACornerBlock) {
  Select({Q(0, 0), Q(1, 0), Q(0, 1), Q(1, 1)});
  geom.PolyGroupShrinkSelection("sel");
  EXPECT_EQ(Members(), std::set<int>{Q(0, 0)});
}

TEST_F(GridTest, MissingGroupChangesNothing) {
  Select({Q(2, 2)});
  geom.PolyGroupGrowSelection("other");
  geom.PolyGroupGrowSelectionEdgeLoop("other");
  BBitArray bits(kN * kN);
  bits.SetAllBits();
  geom.PolyGroupAddOrRemoveWithBitArray("other", false, bits);
  EXPECT_EQ(Members(), std::set<int>{Q(2, 2)});
}

// The row of three gives the loop its direction: growth adds one quad at each end and nothing
// beside the row, and a shrink takes one off each end.
TEST_F(GridTest, EdgeLoopGrowthAndShrinkOfARow) {
  Select({Q(1, 2), Q(2, 2), Q(3, 2)});
  geom.PolyGroupGrowSelectionEdgeLoop("sel");
  EXPECT_EQ(Members(), (std::set<int>{Q(0, 2), Q(1, 2), Q(2, 2), Q(3, 2), Q(4, 2)}));
  geom.PolyGroupShrinkSelectionEdgeLoop("sel");
  EXPECT_EQ(Members(), (std::set<int>{Q(1, 2), Q(2, 2), Q(3, 2)}));
  geom.PolyGroupShrinkSelectionEdgeLoop("sel");
  EXPECT_EQ(Members(), std::set<int>{Q(2, 2)});
}

// One quad alone has no neighbour in the selection to set a direction, so growth leaves it as it
// is. For a shrink it is an end of its own row and goes.
TEST_F(GridTest, SingleQuadNeitherGrowsNorSurvivesEdgeLoopEditing) {
  Select({Q(2, 2)});
  geom.PolyGroupGrowSelectionEdgeLoop("sel");
  EXPECT_EQ(Members(), std::set<int>{Q(2, 2)});
  geom.PolyGroupShrinkSelectionEdgeLoop("sel");
  EXPECT_TRUE(Members().empty());
}

TEST_F(GridTest, AddOrRemoveWithBitArray) {
  Select({Q(0, 0)});
  BBitArray bits(kN * kN);
  bits.SetBit(Q(1, 1));
  bits.SetBit(Q(4, 4));
  // The flag chooses removal: false adds the polygons whose bits are set, true takes them out.
  // Q(0, 0) has no bit set and is left alone both times.
  geom.PolyGroupAddOrRemoveWithBitArray("sel", false, bits);
  EXPECT_EQ(Members(), (std::set<int>{Q(0, 0), Q(1, 1), Q(4, 4)}));
  geom.PolyGroupAddOrRemoveWithBitArray("sel", true, bits);
  EXPECT_EQ(Members(), std::set<int>{Q(0, 0)});
}

// Vertices grow along edges only, so the result is a cross of five and not a block of nine as with
// polygons.
TEST_F(GridTest, VertexGrowAndShrink) {
  BBitArray bits(kV * kV);
  bits.SetBit(V(2, 2));
  geom.VertexGroupGrowSelection(bits);
  EXPECT_EQ(Bits(bits), (std::set<int>{V(2, 2), V(1, 2), V(3, 2), V(2, 1), V(2, 3)}));
  geom.VertexGroupShrinkSelection(bits);
  // The arms of the cross touch unselected vertices; the centre does not.
  EXPECT_EQ(Bits(bits), std::set<int>{V(2, 2)});
}

TEST_F(GridTest, VertexEdgeLoopGrowthExtendsALineAtItsEnds) {
  BBitArray bits(kV * kV);
  for (int i = 2; i <= 3; ++i) bits.SetBit(V(i, 3));
  geom.VertexGroupGrowSelectionEdgeLoop(bits);
  EXPECT_EQ(Bits(bits), (std::set<int>{V(1, 3), V(2, 3), V(3, 3), V(4, 3)}));
  geom.VertexGroupShrinkSelectionEdgeLoop(bits);
  EXPECT_EQ(Bits(bits), (std::set<int>{V(2, 3), V(3, 3)}));
}

// Unlike a single quad, a single vertex does grow, by one neighbour. The test leaves open which
// one, and checks only the count and that the start is kept.
TEST_F(GridTest, LoneVertexEdgeLoopEditing) {
  BBitArray bits(kV * kV);
  bits.SetBit(V(2, 2));
  geom.VertexGroupGrowSelectionEdgeLoop(bits);
  EXPECT_EQ(Bits(bits).size(), 2u);  // at most one more vertex
  EXPECT_TRUE(bits.GetBit(V(2, 2)));
  BBitArray lone(kV * kV);
  lone.SetBit(V(2, 2));
  geom.VertexGroupShrinkSelectionEdgeLoop(lone);
  EXPECT_EQ(Bits(lone), std::set<int>{V(2, 2)});  // isolated vertices stay
}

TEST_F(GridTest, MirrorPolygonsByMode) {
  // Source side x > 0 (columns 3 and 4); column 2 lies on the plane.
  // Targets take the membership of their partner: column i of column 4 - i,
  // and column 2, on the plane, of the nearest source column 3.
  const std::set<int> source = {Q(3, 0), Q(3, 1), Q(4, 2)};
  // Q(3, 0) gives Q(1, 0) and, on the plane, Q(2, 0); Q(3, 1) does the same in its row. Q(4, 2)
  // gives only Q(0, 2), since Q(2, 2) follows Q(3, 2), which is not selected.
  const std::set<int> mirrored = {Q(1, 0), Q(1, 1), Q(2, 0), Q(2, 1), Q(0, 2)};
  const std::set<int> targetsBefore = {Q(0, 4), Q(2, 4)};  // partners unselected
  // The mode is a pair of bits: 1 lets targets join the group, 2 lets targets with an unselected
  // partner leave it, 3 does both and 0 neither.
  struct Case {
    long mode;
    bool adds;
    bool removes;
  } cases[] = {{3, true, true}, {1, true, false}, {2, false, true}, {0, false, false}};
  for (const Case& c : cases) {
    // A new mesh and an emptied group for each case, so that the result of one mode is not the
    // input of the next.
    SetUp();
    GEOM_GroupRemoveAll(geom.mGeom, "sel");
    Select({Q(3, 1), Q(4, 2), Q(3, 0), Q(0, 4), Q(2, 4)});
    const MEGeom::E_MirrorDirection dir = MEGeom::kMirrorFromPositiveX;
    geom.PolyGroupMirrorSelection("sel", dir, c.mode);
    std::set<int> expected = source;
    if (c.adds) expected.insert(mirrored.begin(), mirrored.end());
    if (!c.removes) expected.insert(targetsBefore.begin(), targetsBefore.end());
    EXPECT_EQ(Members(), expected) << "mode " << c.mode;
  }
}

// Row j pairs with row 5 - j: V(1, 0) at y = -2.5 sets V(1, 5) at y = 2.5. V(4, 5) is cleared
// because its partner V(4, 0) is not set and mode 3 also removes.
TEST_F(GridTest, MirrorVerticesAcrossY) {
  BBitArray bits(kV * kV);
  bits.SetBit(V(1, 0));  // y < 0 side is the source
  bits.SetBit(V(4, 5));  // target side, no selected partner
  const MEGeom::E_MirrorDirection dir = MEGeom::kMirrorFromNegativeY;
  geom.VertexGroupMirrorSelection(bits, dir, 3);
  EXPECT_EQ(Bits(bits), (std::set<int>{V(1, 0), V(1, 5)}));
}

TEST_F(GridTest, MirrorWithADirectionOfNoPlaneChangesNothing) {
  // Callers pass the direction on as a plain number; one that names no side
  // of any plane, negative or past the last, leaves both kinds of selection
  // as they were.
  Select({Q(3, 1), Q(0, 4)});
  const std::set<int> before = Members();
  for (const int d : {-1, 6, 8, 1 << 20, -(1 << 30)}) {
    const MEGeom::E_MirrorDirection dir = static_cast<MEGeom::E_MirrorDirection>(d);
    geom.PolyGroupMirrorSelection("sel", dir, 3);
    EXPECT_EQ(Members(), before) << "direction " << d;
    BBitArray bits(kV * kV);
    bits.SetBit(V(4, 1));
    geom.VertexGroupMirrorSelection(bits, dir, 3);
    EXPECT_EQ(Bits(bits), (std::set<int>{V(4, 1)})) << "direction " << d;
  }
}

TEST_F(GridTest, CopyGroupsAndMaterials) {
  GEOM* g = GEOM_Alloc();
  BuildGrid(g);
  MEGeom source;
  ASSERT_EQ(source.SetGeom(g, true), 0);
  GEOM_Free(g);
  GEOM_AddMaterialName(source.mGeom, "skin");
  GEOM_AddMaterialName(source.mGeom, "cloth");
  // Only the address matters, as a material pointer that is not null and that the copy must not
  // take over.
  int host = 0;
  source.mGeom->SetMaterialMtl(1, &host);
  source.mGeom->ElemAt(Q(4, 4))->material = 1;
  GEOM_GroupAddElem(source.mGeom, "arm", Q(4, 4), nullptr);

  MEGeom small;
  GEOM* s = GEOM_Alloc();
  geomtest::BuildCube(s);
  small.SetGeom(s, true);
  GEOM_Free(s);
  // The cube has 6 polygons against 25 here, and a copy by polygon index needs matching meshes, so
  // the call is refused.
  EXPECT_EQ(geom.CopyGroupsAndMaterials(&small), -1);
  EXPECT_EQ(geom.CopyGroupsAndMaterials(nullptr), -1);
  EXPECT_TRUE(geomtest::GroupMembers(geom.mGeom, "arm").empty());

  ASSERT_EQ(geom.CopyGroupsAndMaterials(&source), 0);
  ASSERT_EQ(geom.mGeom->NumMaterials(), source.mGeom->NumMaterials());
  // Names and assignments are copied, but the pointer set on the source's material 1 is not.
  for (long i = 0; i < geom.mGeom->NumMaterials(); ++i) EXPECT_EQ(geom.mGeom->materials[i].fMtl, nullptr);
  EXPECT_EQ(geom.mGeom->ElemAt(Q(4, 4))->material, 1);
  EXPECT_EQ(geomtest::GroupMembers(geom.mGeom, "arm"), std::vector<int>{Q(4, 4)});
}

TEST_F(GridTest, GroupsByProximityFollowTheNearestSourcePolygon) {
  GEOM* g = GEOM_Alloc();
  BuildGrid(g);
  // The quad with the same index stays nearest, at a distance of 0.1, while the next centres are
  // about 1.005 away.
  for (long v = 0; v < g->numbVerts; ++v) g->verts[v].z += 0.1f;  // a slightly shifted copy
  MEGeom source;
  ASSERT_EQ(source.SetGeom(g, true), 0);
  GEOM_Free(g);
  GEOM_GroupAddElem(source.mGeom, "hand", Q(1, 3), nullptr);
  GEOM_GroupAddElem(source.mGeom, "hand", Q(2, 3), nullptr);
  Select({Q(0, 0)});

  EXPECT_EQ(geom.CreateGroupsByProximity(nullptr), -1);
  ASSERT_EQ(geom.CreateGroupsByProximity(&source), 0);
  EXPECT_EQ(geomtest::GroupMembers(geom.mGeom, "hand"), (std::vector<int>{Q(1, 3), Q(2, 3)}));
  EXPECT_EQ(Members(), std::set<int>{Q(0, 0)});  // existing memberships stay
  // The polygon centres needed for the search are not left behind on either geometry.
  EXPECT_EQ(geom.mPolyCenters, nullptr);
  EXPECT_EQ(source.mPolyCenters, nullptr);
}

TEST_F(GridTest, PolyCentres) {
  // Without centres the answer is the zero vector; the true centre of quad 0 is (-2, -2, 0), so
  // the two cannot be confused.
  EXPECT_TRUE(geomtest::Near(geom.PolyCenter(0), VERTEX{0, 0, 0}));  // none computed yet
  geom.ComputePolyCenters();
  EXPECT_TRUE(geomtest::Near(geom.PolyCenter(Q(4, 1)), VERTEX{2, -1, 0}));
  // Indexes on both sides of the valid range 0 to 24 also give the zero vector.
  EXPECT_TRUE(geomtest::Near(geom.PolyCenter(-1), VERTEX{0, 0, 0}));
  EXPECT_TRUE(geomtest::Near(geom.PolyCenter(kN * kN), VERTEX{0, 0, 0}));
}

TEST_F(GridTest, ClosestUnflaggedEdge) {
  VERTEX p = {-2.5f, -2.0f, 0.0f};  // midpoint of the edge V(0,0)-V(0,1)
  const int e = geom.FindClosestUnflaggedEdge(&p);
  ASSERT_GE(e, 0);
  const MEEdge* ed = geom.mEdgeList.Edge(e);
  // Compared as sets because either end of the edge may be stored first.
  EXPECT_EQ(std::set<int>({static_cast<int>(ed->mV1), static_cast<int>(ed->mV2)}),
            (std::set<int>{V(0, 0), V(0, 1)}));
  // A marked edge is passed over, so the same point now finds another edge; once all are marked
  // the result is -1.
  geom.mEdgeList.Edge(e)->mFlags |= MEGeom::kEdgeMarked;
  const int next = geom.FindClosestUnflaggedEdge(&p);
  EXPECT_NE(next, e);
  EXPECT_GE(next, 0);
  for (long i = 0; i < geom.mEdgeList.NumEdges(); ++i) geom.mEdgeList.Edge(i)->mFlags |= MEGeom::kEdgeMarked;
  EXPECT_EQ(geom.FindClosestUnflaggedEdge(&p), -1);
}

}  // namespace
