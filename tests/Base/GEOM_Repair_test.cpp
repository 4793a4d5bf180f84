/*
 * Tests the mesh clean-up and repair functions on small meshes whose expected vertices, corner
 * indices and flags are worked out by hand. Most tests build a mesh with the helper calls, damage
 * or arrange it directly through its arrays, run one repair, and then compare whole index lists.
 * Those lists matter because corners, normal indices, texture indices and per-element data live in
 * separate arrays that must be shortened and renumbered together. The winding tests also need an
 * edge dictionary and a visited bit set, both filled or sized before the walk starts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "BBitArray.h"
#include "BEdgeDict.h"
#include "GEOM_Repair.h"
#include "GeomTestMeshes.h"
#include "MEM.h"

namespace {

using geomtest::AddVerts;
using geomtest::AddElem;
using geomtest::Corners;
using geomtest::Mesh;

using geomtest::NormalIndexes;
using geomtest::TexIndexes;

// Appends n vertices in a zigzag: x is the index and y alternates 0, 1, so vertex 3 is (3, 1, 0).
// All positions differ, and three consecutive vertices never lie on one line, so triangles built
// from neighbours have area.
void AddRowVerts(GEOM* g, int n) {
  for (int i = 0; i < n; ++i) {
    VERTEX v = {static_cast<float>(i), static_cast<float>(i % 2), 0.0f};
    AddVerts(g, &v, 1);
  }
}

// Gives the mesh n normals and a texture record of n texture vertices.
void AddNormalsAndTexture(GEOM* g, long n) {
  // The tests call this after adding vertices and before adding elements, since the elements then
  // carry texture and normal indices below n. Both counts are in place before AllocMembers runs.
  g->numbVNormals = n;
  GEOM_TEXTURE* t = g->TexAlloc();
  t->numbTVerts = n;
  g->AllocMembers(true);
}

// ---- exact duplicates --------------------------------------------------------

TEST(GeomCleanup, MergesIdenticalVerticesAndSortsTheRest) {
  Mesh m;
  static const VERTEX kV[4] = {{1, 0, 0}, {0, 2, 0}, {1, 0, 0}, {0, 1, 5}};
  AddVerts(m.g, kV, 4);
  // One entry per vertex. The values start at 100 so that a parent index cannot be mistaken for a
  // vertex index in the checks below.
  m.g->parentVertIndexes = static_cast<long*>(MEM_Alloc(4, sizeof(long), 0));
  for (long i = 0; i < 4; ++i) m.g->parentVertIndexes[i] = 100 + i;
  // Vertices 0 and 2 are the same point and each triangle uses one of them, so both triangles must
  // end up sharing one vertex.
  AddElem(m.g, {0, 1, 3});
  AddElem(m.g, {2, 3, 1});
  ASSERT_EQ(0, GEOM_CleanupGeometry(m.g));
  ASSERT_EQ(3, m.g->numbVerts);
  // The array itself must have shrunk to three entries, not just the count beside it.
  EXPECT_EQ(3, MEM_NumbBlocks(m.g->verts));
  // Sorted: (0,1,5), (0,2,0), (1,0,0).
  EXPECT_TRUE(geomtest::Near(VERTEX{0, 1, 5}, m.g->verts[0]));
  EXPECT_TRUE(geomtest::Near(VERTEX{0, 2, 0}, m.g->verts[1]));
  EXPECT_TRUE(geomtest::Near(VERTEX{1, 0, 0}, m.g->verts[2]));
  // The old indices 0, 1, 2, 3 become 2, 1, 2, 0. The corners {0, 1, 3} therefore read {2, 1, 0},
  // and {2, 3, 1} reads {2, 0, 1}; the corner order within each element is kept.
  EXPECT_EQ((std::vector<long>{2, 1, 0}), Corners(m.g, 0));
  EXPECT_EQ((std::vector<long>{2, 0, 1}), Corners(m.g, 1));
  // The parent indices travel with their vertices.
  EXPECT_EQ(103, m.g->parentVertIndexes[0]);
  EXPECT_EQ(101, m.g->parentVertIndexes[1]);
  // Either of the two equal vertices may be the one that survives, so both parent values are
  // accepted.
  EXPECT_TRUE(m.g->parentVertIndexes[2] == 100 || m.g->parentVertIndexes[2] == 102);
}

// Broken vertices (a coordinate that is not a number) mixed in with many
// copies of a few positions: every copy of a good position still becomes one
// vertex, the good vertices stay sorted, and every corner keeps its position.
TEST(GeomCleanup, VerticesThatAreNotNumbersLeaveTheCopiesMerged) {
  // Every ordered comparison with a NaN is false, so a plain coordinate comparison gives no
  // consistent sort order once such vertices are mixed in. Equal good vertices could then end up
  // apart and stay unmerged.
  const float nan = std::nanf("");
  Mesh m;
  std::vector<VERTEX> verts;
  for (int copy = 0; copy < 4; ++copy) {
    for (int p = 0; p < 27; ++p)
      verts.push_back(VERTEX{static_cast<float>(p % 3), static_cast<float>((p / 3) % 3), static_cast<float>(p / 9)});
  }
  // A broken vertex in every coordinate in turn, among the good ones.
  for (int i = 0; i < 12; ++i) {
    VERTEX b = {static_cast<float>(i % 3), static_cast<float>((i / 3) % 3), 1.0f};
    (i % 3 == 0 ? b.x : i % 3 == 1 ? b.y : b.z) = nan;
    // The insert positions 4, 13, 22 and so on up to 103 scatter the broken vertices through the
    // good ones instead of gathering them at one end.
    verts.insert(verts.begin() + 9 * i + 4, b);
  }
  AddVerts(m.g, verts.data(), static_cast<long>(verts.size()));
  const long n = static_cast<long>(verts.size());
  // There are 108 good and 12 broken vertices, so these 40 triangles use each vertex exactly once.
  for (long v = 0; v + 2 < n; v += 3) AddElem(m.g, {v, v + 1, v + 2});
  // Clean-up renumbers the vertices, so corners can only be compared by position. The positions
  // are saved here in element and corner order.
  std::vector<VERTEX> before;
  for (long e = 0; e < m.g->numbElems; ++e)
    for (long c : Corners(m.g, e)) before.push_back(m.g->verts[c]);

  ASSERT_EQ(0, GEOM_CleanupGeometry(m.g));
  // The 27 grid positions keep one vertex each. The 12 broken vertices all stay, because a NaN is
  // not equal even to itself.
  EXPECT_EQ(27 + 12, m.g->numbVerts);
  auto isBroken = [](const VERTEX& v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); };
  long good = 0;
  for (long i = 0; i < m.g->numbVerts; ++i) {
    if (isBroken(m.g->verts[i])) continue;
    ++good;
    // Order is checked only between two good neighbours; where the broken vertices end up is left
    // open.
    if (i > 0 && !isBroken(m.g->verts[i - 1])) {
      const VERTEX& a = m.g->verts[i - 1];
      const VERTEX& b = m.g->verts[i];
      EXPECT_TRUE(a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z)))) << "vertex " << i;
    }
  }
  EXPECT_EQ(27, good);
  // Walks the saved positions in the order they were stored. It has already advanced when a
  // message is printed, so the corner numbers in messages start at 1.
  size_t k = 0;
  for (long e = 0; e < m.g->numbElems; ++e) {
    for (long c : Corners(m.g, e)) {
      const VERTEX& was = before[k++];
      const VERTEX& now = m.g->verts[c];
      if (isBroken(was)) {
        EXPECT_TRUE(isBroken(now)) << "corner " << k;
      } else {
        EXPECT_TRUE(was.x == now.x && was.y == now.y && was.z == now.z) << "corner " << k;
      }
    }
  }
}

TEST(GeomCleanup, CodesForNullAndEmptyMeshes) {
  EXPECT_EQ(-1, GEOM_CleanupGeometry(nullptr));
  Mesh m;
  // A mesh without content gets a code of its own, distinct from the one for a null mesh.
  EXPECT_EQ(-5, GEOM_CleanupGeometry(m.g));
}

TEST(GeomCleanup, RemoveDuplicateVertsEdgeCases) {
  // The record holds a null vertex pointer, so the call with one vertex cannot read the position
  // through the record as it is passed in.
  SORT_ELEMENT rec = {0, nullptr};
  VERTEX v = {1, 2, 3}, unique = {0, 0, 0};
  // The start values differ from the expected results, which shows that the call really wrote both
  // outputs.
  long map = -7, count = 0;
  EXPECT_EQ(-1, GEOM_RemoveDuplicateVerts(0, &v, &rec, &unique, &map, &count));
  EXPECT_EQ(0, GEOM_RemoveDuplicateVerts(1, &v, &rec, &unique, &map, &count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(0, map);
  EXPECT_TRUE(geomtest::Near(v, unique));
}

TEST(GeomCleanup, SortVertsOrdersByXThenYThenZ) {
  // The input is exactly the reverse of the sorted order. Three vertices share x = 1, two of those
  // also share y = 2, and only z (3 before 9) separates them.
  VERTEX v[5] = {{2, 0, 0}, {1, 5, 0}, {1, 2, 9}, {1, 2, 3}, {-4, 8, 8}};
  VERTEX sorted[5];
  SORT_ELEMENT* order = nullptr;
  ASSERT_EQ(0, GEOM_SortVerts(5, v, sorted, &order));
  const long want[5] = {4, 3, 2, 1, 0};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(want[k], order[k].index);
    // The records point into the input array, not into the sorted copy, so they are usable only as
    // long as the input lives.
    EXPECT_EQ(&v[want[k]], order[k].vert);
    EXPECT_TRUE(geomtest::Near(v[want[k]], sorted[k]));
  }
  // The order array is allocated by the sort and belongs to the caller, who releases it with free.
  std::free(order);
}

// ---- degenerate data -------------------------------------------------------------

struct DegenerateCase {
  const char* name;
  std::vector<long> corners;
  char type;
  // True if the repair must remove the element; otherwise its corners must come through unchanged.
  bool deleted;
};

// Only neighbouring corners in the list are compared, not the last with the first: {5, 5, 7} goes
// while {5, 7, 5} stays. A single point has no pair to fail. With 8 vertices, index 8 is the first
// one out of range.
TEST(GeomRepair, DegenerateElementsAreRemovedByThePairTest) {
  const DegenerateCase cases[] = {
      {"repeated first pair", {5, 5, 7}, GEOM_ELEM_POLY, true},
      {"repeat only across the closing pair", {5, 7, 5}, GEOM_ELEM_POLY, false},
      {"point element", {3}, GEOM_ELEM_POINTS, false},
      {"vertex index equal to the count", {1, 8, 2}, GEOM_ELEM_POLY, true},
      {"negative vertex index", {1, -1, 2}, GEOM_ELEM_POLY, true},
      {"line with a zero-length segment", {1, 2, 2}, GEOM_ELEM_LINE, true},
      {"ordinary triangle", {0, 1, 2}, GEOM_ELEM_POLY, false},
  };
  for (const DegenerateCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    AddRowVerts(m.g, 8);
    // A sound triangle comes first, so the element under test is always number 1 and the three
    // corners of element 0 must survive in every case.
    AddElem(m.g, {0, 1, 2});
    AddElem(m.g, c.corners, c.type);
    Geom_RemoveDegeneratedData(m.g);
    ASSERT_EQ(c.deleted ? 1 : 2, m.g->numbElems);
    // The corners of a removed element go with it. A kept point element gives 3 + 1 = 4 entries, a
    // removed one leaves 3.
    EXPECT_EQ(c.deleted ? 3 : 3 + static_cast<long>(c.corners.size()), m.g->numbSets);
    if (!c.deleted) {
      EXPECT_EQ(c.corners, Corners(m.g, 1));
    }
  }
}

TEST(GeomRepair, MaterialIndexBeyondTheListBecomesZero) {
  Mesh m;
  AddRowVerts(m.g, 3);
  GEOM_AddMaterialName(m.g, "a");
  GEOM_AddMaterialName(m.g, "b");
  AddElem(m.g, {0, 1, 2});
  AddElem(m.g, {0, 2, 1});
  // Two names make 0 and 1 the valid indices, so 2 is the first one past the end. Element 1 uses
  // the last valid index and must keep it.
  m.g->ElemAt(0)->material = 2;
  m.g->ElemAt(1)->material = 1;
  Geom_RemoveDegeneratedData(m.g);
  EXPECT_EQ(0, m.g->ElemAt(0)->material);
  EXPECT_EQ(1, m.g->ElemAt(1)->material);
}

// Texture ranges are matched to elements by position, one for each. When the counts differ the
// whole record is dropped, while the elements themselves stay.
TEST(GeomRepair, TextureRecordOfTheWrongLengthDisappears) {
  Mesh m;
  geomtest::BuildTexturedQuad(m.g);
  AddElem(m.g, {0, 1, 2});
  m.g->texture->numbTRanges = 1;  // two elements, one range
  Geom_RemoveDegeneratedData(m.g);
  EXPECT_EQ(nullptr, m.g->texture);
  EXPECT_EQ(2, m.g->numbElems);
}

TEST(GeomRepair, BrokenTextureRangeLosesItsCoordinatesOnly) {
  Mesh m;
  geomtest::BuildTexturedQuad(m.g);
  // One bad entry empties the whole range of its element. That leaves all four entries uncovered,
  // so they are dropped too, but the record and the quad's four corners remain.
  m.g->texture->tsets[2] = 4;  // = numbTVerts
  Geom_RemoveDegeneratedData(m.g);
  ASSERT_EQ(1, m.g->numbElems);
  ASSERT_NE(nullptr, m.g->texture);
  EXPECT_EQ(0, m.g->texture->tranges[0].count);
  EXPECT_EQ(0, m.g->texture->numbTSets) << "no range covers the entries any more";
  EXPECT_EQ(4, m.g->numbSets);
}

// ---- purges --------------------------------------------------------------------------

TEST(GeomRepair, PurgeKeepsEveryPerElementAndPerCornerArrayInStep) {
  Mesh m;
  AddRowVerts(m.g, 4);
  AddNormalsAndTexture(m.g, 4);
  // The texture indices are passed before the normal indices. The two elements differ in every
  // list, so an array that was not moved along with the others shows up below.
  AddElem(m.g, {0, 1, 2}, GEOM_ELEM_POLY, {0, 1, 2}, {0, 1, 2});
  AddElem(m.g, {1, 2, 3}, GEOM_ELEM_POLY, {3, 2, 1}, {3, 3, 2});
  m.g->pnormals[0] = VERTEX{1, 0, 0};
  m.g->pnormals[1] = VERTEX{0, 1, 0};
  m.g->ElemAt(1)->smooth = 77;
  GEOM_ElemDelete(m.g, 0);
  GEOM_PurgeDeletedElems(m.g);
  ASSERT_EQ(1, m.g->numbElems);
  EXPECT_EQ(77u, m.g->ElemAt(0)->smooth);
  // The surviving element started at entry 3; with the first element's three corners gone, it has
  // to start at 0.
  EXPECT_EQ(0, m.g->ElemAt(0)->start);
  EXPECT_EQ(3, m.g->numbSets);
  EXPECT_EQ((std::vector<long>{1, 2, 3}), Corners(m.g, 0));
  EXPECT_EQ((std::vector<long>{3, 3, 2}), NormalIndexes(m.g, 0));
  EXPECT_EQ(3, MEM_NumbBlocks(m.g->normalSets));
  EXPECT_TRUE(geomtest::Near(VERTEX{0, 1, 0}, m.g->pnormals[0]));
  EXPECT_EQ(1, MEM_NumbBlocks(m.g->pnormals));
  ASSERT_EQ(1, m.g->texture->numbTRanges);
  EXPECT_EQ(0, m.g->texture->tranges[0].start);
  EXPECT_EQ((std::vector<long>{3, 2, 1}), TexIndexes(m.g, 0));
  EXPECT_EQ(3, m.g->texture->numbTSets);
}

TEST(GeomRepair, PurgeWithoutDeletedElementsDropsUncoveredEntries) {
  Mesh m;
  AddRowVerts(m.g, 4);
  AddNormalsAndTexture(m.g, 4);
  AddElem(m.g, {0, 1, 2}, GEOM_ELEM_POLY, {0, 1, 2});
  AddElem(m.g, {1, 2, 3}, GEOM_ELEM_POLY, {1, 2, 3});
  // Make the first element's corners and texture entries orphans by moving
  // the element onto the second one's.
  m.g->ElemAt(0)->start = 3;
  m.g->texture->tranges[0].start = 3;
  // Both elements now use entries 3 to 5, and nothing uses 0 to 2. The purge must run even though
  // no element is deleted, move the shared entries to the front once, and set both starts to 0.
  GEOM_PurgeDeletedElems(m.g);
  EXPECT_EQ(3, m.g->numbSets);
  EXPECT_EQ(0, m.g->ElemAt(0)->start);
  EXPECT_EQ(0, m.g->ElemAt(1)->start);
  EXPECT_EQ(3, m.g->texture->numbTSets);
  EXPECT_EQ(0, m.g->texture->tranges[1].start);
  EXPECT_EQ((std::vector<long>{1, 2, 3}), TexIndexes(m.g, 0));
}

// Every repair ignores a null mesh and leaves a sound one as it is: no
// vertex, element or corner of a whole triangle goes.
TEST(GeomRepair, PurgesIgnoreNull) {
  const struct {
    const char* name;
    void (*repair)(GEOM*);
  } repairs[] = {{"PurgeDeletedElems", GEOM_PurgeDeletedElems},
                 {"PurgeUnusedSets", GEOM_PurgeUnusedSets},
                 {"PurgeUnusedTSets", GEOM_PurgeUnusedTSets},
                 {"CheckElemGroups", GEOM_CheckElemGroups},
                 {"RemoveDegeneratedData", Geom_RemoveDegeneratedData}};
  for (const auto& r : repairs) {
    SCOPED_TRACE(r.name);
    r.repair(nullptr);
    Mesh m;
    AddRowVerts(m.g, 3);
    AddNormalsAndTexture(m.g, 3);
    AddElem(m.g, {0, 1, 2}, GEOM_ELEM_POLY, {0, 1, 2}, {2, 1, 0});
    // The checks compare counts and indices but not element flags, since CheckElemGroups rewrites
    // those even on a sound mesh.
    r.repair(m.g);
    EXPECT_EQ(3, m.g->numbVerts);
    ASSERT_EQ(1, m.g->numbElems);
    EXPECT_EQ(3, m.g->numbSets);
    EXPECT_EQ((std::vector<long>{0, 1, 2}), Corners(m.g, 0));
    EXPECT_EQ((std::vector<long>{2, 1, 0}), NormalIndexes(m.g, 0));
    ASSERT_EQ(1, m.g->texture->numbTRanges);
    EXPECT_EQ((std::vector<long>{0, 1, 2}), TexIndexes(m.g, 0));
  }
}

// ---- groups ----------------------------------------------------------------------------

TEST(GeomRepair, CheckElemGroupsMarksNoneAndSeveral) {
  // Each set bit in the word is one group: 0x1 is one group and needs no mark, 0x5 has bits 0 and
  // 2 and counts as several. The last case sets only bit 32, so it needs an unsigned long wider
  // than 32 bits.
  struct Case {
    unsigned long groups;
    bool deleted;
    unsigned long want;
  } const cases[] = {
      {0x0, false, GEOM_ELEM_NO_GROUP},
      {0x1, false, 0},
      {0x5, false, GEOM_ELEM_MULTI_GROUP},
      {0x5, true, 0},
      {0x100000000UL, false, GEOM_ELEM_NO_GROUP},  // only 32 bits per word count
  };
  Mesh m;
  AddRowVerts(m.g, 3);
  for (const Case& c : cases) {
    const long i = AddElem(m.g, {0, 1, 2});
    m.g->ElemAt(i)->groups[0] = c.groups;
    // Both marks are set beforehand, so a case that expects 0 proves that old marks are cleared,
    // for deleted elements as well.
    m.g->ElemAt(i)->flags = (c.deleted ? GEOM_ELEM_DELETED : 0ul) | GEOM_ELEM_NO_GROUP |
                            GEOM_ELEM_MULTI_GROUP;
  }
  GEOM_CheckElemGroups(m.g);
  for (long i = 0; i < m.g->numbElems; ++i) {
    EXPECT_EQ(cases[i].want,
              m.g->ElemAt(i)->flags & (GEOM_ELEM_NO_GROUP | GEOM_ELEM_MULTI_GROUP))
        << i;
  }
}

// ---- winding ----------------------------------------------------------------------------

TEST(GeomWinding, FlipReversesAllIndicesAndMarksNormalsDirty) {
  Mesh m;
  AddRowVerts(m.g, 4);
  AddNormalsAndTexture(m.g, 4);
  AddElem(m.g, {0, 1, 2}, GEOM_ELEM_POLY, {1, 2, 3}, {3, 2, 0});
  // The normals are marked clean first; otherwise the dirty check after the flip would prove
  // nothing.
  GEOM_SetPolyNormalsClean(m.g);
  long maxCorners = -1;
  ASSERT_EQ(0, GEOM_ComputeMaxNumEdges(m.g, &maxCorners));
  EXPECT_EQ(3, maxCorners);
  // Zero is passed where the corner count found above would go, and the element must still be
  // reversed completely.
  EXPECT_EQ(0, GEOM_FlipPolygonWinding(m.g, 0)) << "a too small limit is harmless";
  EXPECT_EQ((std::vector<long>{2, 1, 0}), Corners(m.g, 0));
  EXPECT_EQ((std::vector<long>{0, 2, 3}), NormalIndexes(m.g, 0));
  EXPECT_EQ((std::vector<long>{3, 2, 1}), TexIndexes(m.g, 0));
  EXPECT_TRUE(GEOM_PolyNormalsDirty(m.g));
  EXPECT_EQ(-1, GEOM_ComputeMaxNumEdges(m.g, nullptr));
}

TEST(GeomWinding, MakeConsistentTurnsElementsAgainstTheirCornerNormals) {
  Mesh m;
  static const VERTEX kV[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  AddVerts(m.g, kV, 4);
  AddElem(m.g, {0, 1, 2});  // counter-clockwise from +z
  AddElem(m.g, {1, 3, 2});  // also counter-clockwise
  AddElem(m.g, {0, 1});     // too few corners: untouched
  // By its corner order, each triangle faces +z. The second is given normals that point to -z, so
  // it is the one that has to turn.
  VERTEX normals[2] = {{0, 0, 1}, {0, 0, -1}};
  // One normal index per corner entry, 3 + 3 + 2 in element order: the first triangle uses normal
  // 0, the second normal 1.
  long cornerNormals[8] = {0, 0, 0, 1, 1, 1, 0, 0};
  // Without either the normals or their indices the call returns 1 and leaves every corner as it
  // was.
  EXPECT_EQ(1, GEOM_MakePolyWindingConsistent(m.g, 3, 0, nullptr, cornerNormals));
  EXPECT_EQ(1, GEOM_MakePolyWindingConsistent(m.g, 3, 0, normals, nullptr));
  EXPECT_EQ((std::vector<long>{1, 3, 2}), Corners(m.g, 1)) << "nothing done";
  ASSERT_EQ(0, GEOM_MakePolyWindingConsistent(m.g, 3, 0, normals, cornerNormals));
  EXPECT_EQ((std::vector<long>{0, 1, 2}), Corners(m.g, 0));
  EXPECT_EQ((std::vector<long>{2, 3, 1}), Corners(m.g, 1));
  EXPECT_EQ((std::vector<long>{0, 1}), Corners(m.g, 2));
  // Clockwise fronts: now the first element disagrees with +z.
  ASSERT_EQ(0, GEOM_MakePolyWindingConsistent(m.g, 3, 1, normals, cornerNormals));
  EXPECT_EQ((std::vector<long>{2, 1, 0}), Corners(m.g, 0));
}

TEST(GeomWinding, TryFixOrientationOnlyTurnsOrdinaryPolygonsFacingAway) {
  // A polygon is turned only if it is of the plain polygon type, faces away from the given
  // direction and has fewer than 120 corners; 119 and 120 sit on either side of that limit.
  struct Case {
    const char* name;
    char type;
    int corners;
    bool turned;
  } const cases[] = {
      {"polygon facing away", GEOM_ELEM_POLY, 3, true},
      {"fo polygon", GEOM_ELEM_POLY_O, 3, false},
      {"line", GEOM_ELEM_LINE, 3, false},
      {"119 corners", GEOM_ELEM_POLY, 119, true},
      {"120 corners", GEOM_ELEM_POLY, 120, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    std::vector<long> corners;
    for (int k = 0; k < c.corners; ++k) {
      // The corners run counter-clockwise round the unit circle, which makes the polygon face +z
      // for any corner count.
      const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(c.corners);
      VERTEX v = {std::cos(a), std::sin(a), 0.0f};
      AddVerts(m.g, &v, 1);
      corners.push_back(k);
    }
    AddElem(m.g, corners, c.type);  // faces +z
    VECT4D down = {0, 0, -1, 0};
    TryFixOrientation(m.g, 0, down);
    // Reversal puts the highest index first: {0, 1, 2} becomes {2, 1, 0}. One look at the first
    // corner therefore tells whether the polygon was turned.
    EXPECT_EQ(c.turned, Corners(m.g, 0)[0] == c.corners - 1);
    VECT4D up = {0, 0, 1, 0};
    const std::vector<long> before = Corners(m.g, 0);
    TryFixOrientation(m.g, 0, up);
    // Polygons turned by the first call now face -z and would be turned again by this one, so only
    // those left alone are compared.
    if (!c.turned) {
      EXPECT_EQ(before, Corners(m.g, 0)) << "faces the plane: left alone";
    }
  }
}

TEST(GeomWinding, RepairTurnsConnectedPolygonsToAgreeDeepStripsIncluded) {
  // A strip of quads along x, every other one wound the wrong way; long
  // enough that one call frame per polygon would be a deep recursion.
  const int quads = 20000;
  Mesh m;
  for (int i = 0; i <= quads; ++i) {
    VERTEX v[2] = {{static_cast<float>(i), 0, 0}, {static_cast<float>(i), 1, 0}};
    AddVerts(m.g, v, 2);
  }
  BEdgeDict dict(16);
  for (int i = 0; i < quads; ++i) {
    // Column i holds vertex 2i at the bottom and 2i + 1 at the top. The corners a, b, c, d run
    // counter-clockwise from the lower left; odd quads get them the other way round.
    const long a = 2 * i, b = 2 * i + 2, c = 2 * i + 3, d = 2 * i + 1;
    const long e = i % 2 ? AddElem(m.g, {a, d, c, b}) : AddElem(m.g, {a, b, c, d});
    const std::vector<long> cs = Corners(m.g, e);
    // Two neighbours agree when they run along their shared edge in opposite directions. Quad 0 is
    // {0, 2, 3, 1} and quad 1 is {2, 3, 5, 4}: both contain the pair (2, 3), so quad 1 must turn.
    // The dictionary holds the pairs from before the repair.
    for (int k = 0; k < 4; ++k) dict.Add(e, cs[k], cs[(k + 1) % 4]);
  }
  BBitArray visited(quads);
  GEOM_TryRepairPolyWindingRecursively(m.g, 0, visited, &dict);
  // The strip is connected, so a walk from quad 0 must reach every quad.
  EXPECT_EQ(quads, visited.CountBits());
  for (int i = 0; i < quads; ++i) {
    const std::vector<long> cs = Corners(m.g, i);
    const VERTEX& p0 = m.g->verts[cs[0]];
    const VERTEX& p1 = m.g->verts[cs[1]];
    const VERTEX& p2 = m.g->verts[cs[2]];
    // The z part of the cross product of the first two edges, positive for counter-clockwise. Quad
    // 0 starts out that way and is the reference, so all the others must match it.
    const float z = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
    ASSERT_GT(z, 0.0f) << "quad " << i;
  }
  // A visited set that is too small neither loops nor reads past its end.
  BBitArray small(3);
  GEOM_TryRepairPolyWindingRecursively(m.g, 0, small, &dict);
  // Only polygons 0, 1 and 2 have a bit, so the walk along the strip ends there.
  EXPECT_EQ(3, small.CountBits());
  // A negative start index and a missing dictionary must both be harmless.
  GEOM_TryRepairPolyWindingRecursively(m.g, -1, small, &dict);
  GEOM_TryRepairPolyWindingRecursively(m.g, 0, small, nullptr);
}

TEST(GeomWinding, RepairFollowsOpenCornerPairsOnly) {
  // Fan of triangles around vertex 0, all but the first wound the wrong way.
  // From 0 the visit reaches 1 through the pair (0, 2) and turns it to
  // (3, 2, 0); triangle 2 shares only 1's closing pair (0, 3), which the
  // visit does not follow, so 2 and 3 stay as they are.
  Mesh m;
  geomtest::BuildFan(m.g, 4);
  BEdgeDict dict(8);
  for (long i = 1; i < 4; ++i) {
    ELEMENT* e = m.g->ElemAt(i);
    // After the swap, triangles 1, 2 and 3 are {0, 2, 3}, {0, 3, 4} and {0, 4, 5}. Triangle 0
    // stays {0, 2, 1} and runs along (0, 2) in the same direction as triangle 1, so these two
    // disagree.
    std::swap(m.g->sets[e->start + 1], m.g->sets[e->start + 2]);
  }
  for (long i = 0; i < 4; ++i) {
    const std::vector<long> cs = Corners(m.g, i);
    // Closing pairs are entered as well, so it is the walk that passes over them, not the
    // dictionary that lacks them.
    for (int k = 0; k < 3; ++k) dict.Add(i, cs[k], cs[(k + 1) % 3]);
  }
  BBitArray visited(4);
  GEOM_TryRepairPolyWindingRecursively(m.g, 0, visited, &dict);
  EXPECT_EQ((std::vector<long>{0, 2, 1}), Corners(m.g, 0));
  EXPECT_EQ((std::vector<long>{3, 2, 0}), Corners(m.g, 1));
  EXPECT_EQ((std::vector<long>{0, 3, 4}), Corners(m.g, 2));
  EXPECT_EQ((std::vector<long>{0, 4, 5}), Corners(m.g, 3));
  EXPECT_TRUE(visited.GetBit(1));
  EXPECT_FALSE(visited.GetBit(2));
  // A start is its own reference; its visited neighbour 1 is not turned.
  GEOM_TryRepairPolyWindingRecursively(m.g, 2, visited, &dict);
  EXPECT_EQ((std::vector<long>{0, 3, 4}), Corners(m.g, 2));
  EXPECT_EQ((std::vector<long>{3, 2, 0}), Corners(m.g, 1));
  // The bits set by the first walk carry over into the second, which adds its own start.
  EXPECT_TRUE(visited.GetBit(2));
}

// ---- queries -------------------------------------------------------------------------------

TEST(GeomQueries, VertInGroupUsedVertsCentreAndFlags) {
  Mesh m;
  AddRowVerts(m.g, 6);
  // The two triangles share vertex 2, and vertex 5 is used by neither.
  AddElem(m.g, {0, 1, 2});
  AddElem(m.g, {2, 3, 4});
  m.g->ElemAt(0)->groups[0] = 0x1;
  m.g->ElemAt(1)->groups[0] = 0x2;
  EXPECT_TRUE(GEOM_VertInGroup(m.g, 0, 0x1, 0));
  EXPECT_FALSE(GEOM_VertInGroup(m.g, 3, 0x1, 0));
  // A vertex is in a group as soon as one of its elements is, so vertex 2 belongs to both groups.
  EXPECT_TRUE(GEOM_VertInGroup(m.g, 2, 0x2, 0));
  EXPECT_FALSE(GEOM_VertInGroup(m.g, 2, 0x2, 1)) << "no such group word";
  EXPECT_FALSE(GEOM_VertInGroup(nullptr, 2, 0x2, 0));

  // Made too small on purpose: the call must resize the set to one bit for each of the six
  // vertices.
  BBitArray used(2);
  used.SetBit(1);
  GEOM_FindUsedVerts(m.g, used);
  ASSERT_EQ(6, used.GetSize());
  for (int v = 0; v < 6; ++v) EXPECT_EQ(v < 5, used.GetBit(v)) << v;

  VERTEX pts[2] = {{0, 0, 0}, {2, 4, 6}};
  VERTEX c = {9, 9, 9};
  GEOM_VertsCenter(pts, 2, &c);
  EXPECT_TRUE(geomtest::Near(VERTEX{1, 2, 3}, c));
  // A null array sets the centre to zero instead of leaving the previous result in place.
  GEOM_VertsCenter(nullptr, 2, &c);
  EXPECT_TRUE(geomtest::Near(VERTEX{0, 0, 0}, c));

  EXPECT_FALSE(GEOM_IsShared(m.g));
  GEOM_SetShared(m.g, true);
  EXPECT_TRUE(GEOM_IsShared(m.g));
  GEOM_SetShared(m.g, false);
  EXPECT_FALSE(GEOM_IsShared(m.g));
  EXPECT_FALSE(GEOM_IsShared(nullptr));
  GEOM_SetPolyNormalsDirty(m.g);
  EXPECT_TRUE(GEOM_PolyNormalsDirty(m.g));
  GEOM_SetPolyNormalsClean(m.g);
  EXPECT_FALSE(GEOM_PolyNormalsDirty(m.g));
}

}  // namespace
