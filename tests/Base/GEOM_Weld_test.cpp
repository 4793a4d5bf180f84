/*
 * Checks vertex welding, polygon splitting and the element builders on small meshes whose
 * resulting indices and areas can be worked out by hand. The welding tests share a fixture that
 * sets and restores the process-wide tolerance. A typical test fills a mesh through AddVerts and
 * AddElem, calls the function under test, then reads the corner lists back with Corners. Two
 * splitting tests also swap the process-wide allocator table and put the old one back before they
 * look at the results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "GEOM_Elements.h"
#include "GEOM_Measure.h"
#include "GEOM_Weld.h"
#include "FailingAllocator.h"
#include "GeomTestMeshes.h"
#include "MEM.h"

namespace {

using geomtest::AddVerts;
using geomtest::AddElem;
using geomtest::Corners;
using geomtest::Mesh;

// Every test runs at a known tolerance and leaves the process-wide value as
// it found it.
class WeldTest : public ::testing::Test {
 protected:
  static constexpr float kTol = 0.01f;
  void SetUp() override {
    // The read has to come before the set; the other way round TearDown would restore kTol instead
    // of the earlier value.
    saved_ = GEOM_WeldTolerance();
    GEOM_SetWeldTolerance(kTol);
  }
  // gtest also runs this after a failed ASSERT has cut a test short, so a test may set its own
  // tolerance without putting it back.
  void TearDown() override { GEOM_SetWeldTolerance(saved_); }
  float saved_ = 0.0f;
};

// ---- welding -----------------------------------------------------------------------

TEST_F(WeldTest, TrianglesWithSeparateCopiesOfASharedEdgeBecomeConnected) {
  // Vertices 1 and 3 both lie at (1, 0, 0), 2 and 5 at (0, 1, 0); 0 and 4 have no twin and must
  // map to themselves.
  Mesh m;
  static const VERTEX kV[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},   // triangle A
                               {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};  // triangle B
  AddVerts(m.g, kV, 6);
  AddElem(m.g, {0, 1, 2});
  AddElem(m.g, {3, 4, 5});
  long map[6];
  ASSERT_EQ(0, GEOM_WeldVertex(m.g, nullptr, map));
  EXPECT_EQ(6, m.g->numbVerts) << "vertices are not removed";
  EXPECT_EQ(map[1], map[3]);
  EXPECT_EQ(map[2], map[5]);
  EXPECT_TRUE(map[1] == 1 || map[1] == 3);
  EXPECT_TRUE(map[2] == 2 || map[2] == 5);
  EXPECT_EQ(0, map[0]);
  EXPECT_EQ(4, map[4]);
  EXPECT_EQ((std::vector<long>{0, map[1], map[2]}), Corners(m.g, 0));
  EXPECT_EQ((std::vector<long>{map[1], 4, map[2]}), Corners(m.g, 1));
  EXPECT_EQ(kTol, GEOM_WeldTolerance()) << "a weld leaves the tolerance alone";
}

TEST_F(WeldTest, MergesJustInsideTheToleranceOnly) {
  // The limit applies to each axis on its own: 0.9 on y together with 0.9 on z is about 1.27
  // tolerances in a straight line and still has to merge.
  struct Case {
    const char* name;
    VERTEX offset;  // in tolerances
    bool merged;
  } const cases[] = {
      {"half along x", {0.5f, 0, 0}, true},
      {"0.9 along x", {0.9f, 0, 0}, true},
      {"1.1 along x", {1.1f, 0, 0}, false},
      {"twice along x", {2, 0, 0}, false},
      {"half along y", {0, 0.5f, 0}, true},
      {"twice along y", {0, 2, 0}, false},
      {"0.9 along z, 0.9 along y", {0, 0.9f, 0.9f}, true},
      {"twice along z", {0, 0, 2}, false},
      {"backwards, half along x", {-0.5f, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    // The offset is scaled here, so 0.9 gives x = 3.009 and 1.1 gives 3.011 against a tolerance of
    // 0.01. Float rounding near 3 is far smaller than the 0.001 left on either side.
    const VERTEX v[2] = {{3, 4, 5},
                         {3 + c.offset.x * kTol, 4 + c.offset.y * kTol, 5 + c.offset.z * kTol}};
    AddVerts(m.g, v, 2);
    AddElem(m.g, {0, 1});
    // Both entries start out equal, so a map left unwritten would pass as merged; the cases that
    // expect no merge would then fail.
    long map[2] = {-7, -7};
    ASSERT_EQ(0, GEOM_WeldVertex(m.g, nullptr, map));
    EXPECT_EQ(c.merged, map[0] == map[1]);
    EXPECT_EQ(c.merged, Corners(m.g, 0)[0] == Corners(m.g, 0)[1]);
  }
}

// Two triangles whose shared edge is made of separate copies: one copy lies
// exactly on its twin, the other is a hair further along x. Exact copies
// weld at any tolerance that is not below 0 (0 welds exact copies only), a
// difference equal to the tolerance welds like one inside it, and a
// tolerance of no number or below 0 welds nothing; an infinite one puts
// every vertex of a number onto the first.
TEST_F(WeldTest, ToleranceZeroNegativeNoNumberHugeAndExactlyAtTheTolerance) {
  // The next float above 1. The subtraction hair - 1 is exact, so the second case has a tolerance
  // equal to the difference to the last bit.
  const float hair = std::nextafter(1.0f, 2.0f);
  struct Case {
    const char* name;
    float tolerance;
    bool exactWelded, hairWelded, farWelded;
  } const cases[] = {
      {"zero", 0.0f, true, false, false},
      {"the hair itself", hair - 1.0f, true, true, false},
      {"a quarter, the far copy exactly that apart", 0.25f, true, true, true},
      {"below the quarter", std::nextafter(0.25f, 0.0f), true, true, false},
      {"negative", -1.0f, false, false, false},
      {"no number", std::nanf(""), false, false, false},
      {"infinite", INFINITY, true, true, true},
  };
  for (const bool withAttributes : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (withAttributes ? ", with attributes" : ""));
      GEOM_SetWeldTolerance(c.tolerance);
      Mesh m;
      // 0-2: triangle A; 3 exactly on 1, 4 a hair along x from 2's twin
      // at (1, 1, 0), 5 exactly a quarter along x from 0.
      const VERTEX v[7] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {hair, 1, 0}, {0.25f, 0, 0}, {2, 0, 0}};
      AddVerts(m.g, v, 7);
      AddElem(m.g, {0, 1, 2});
      AddElem(m.g, {3, 6, 4});
      AddElem(m.g, {5, 6, 3});
      std::vector<VERTEX> attributes(7, VERTEX{0, 0, 1});
      long map[7] = {-7, -7, -7, -7, -7, -7, -7};
      ASSERT_EQ(0, GEOM_Weld(m.g, withAttributes ? attributes.data() : nullptr, nullptr, map));
      // Vertex 6 at (2, 0, 0) is a whole unit from its nearest neighbour, more than the finite
      // tolerances in the table, so it joins vertex 0 in the infinite case alone.
      const bool all = std::isinf(c.tolerance);
      EXPECT_EQ(c.exactWelded, map[1] == map[3]);
      EXPECT_EQ(c.hairWelded, map[2] == map[4]);
      EXPECT_EQ(c.farWelded, map[0] == map[5]);
      EXPECT_EQ(all, map[0] == map[6]);
      EXPECT_EQ(c.exactWelded, Corners(m.g, 0)[1] == Corners(m.g, 1)[0]);
      EXPECT_EQ(c.hairWelded, Corners(m.g, 0)[2] == Corners(m.g, 1)[2]);
      for (long i = 0; i < 7; ++i) EXPECT_TRUE(map[i] >= 0 && map[i] < 7) << i;
    }
  }
}

TEST_F(WeldTest, ChainOfCloseVerticesEndsAtTheFirstInX) {
  Mesh m;
  // Sorted by x the order is 1, 2, 0 at 0, 0.006 and 0.012. Vertex 0 is 1.2 tolerances from vertex
  // 1, too far for a direct merge, but vertex 2 lies 0.6 from each, so the chain carries it to
  // vertex 1.
  const VERTEX v[3] = {{1.2f * kTol, 0, 0}, {0, 0, 0}, {0.6f * kTol, 0, 0}};
  AddVerts(m.g, v, 3);
  long map[3];
  ASSERT_EQ(0, GEOM_WeldVertex(m.g, nullptr, map));
  EXPECT_EQ(1, map[0]);
  EXPECT_EQ(1, map[1]);
  EXPECT_EQ(1, map[2]);
}

TEST_F(WeldTest, AttributesMustMatchToo) {
  Mesh m;
  const VERTEX v[4] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  AddVerts(m.g, v, 4);
  // Both pairs share their position exactly, so the attributes decide: 0 and 1 differ by two
  // tolerances in y and stay apart, 2 and 3 differ by half a tolerance and merge.
  VERTEX attrs[4] = {{0, 0, 1}, {0, 2 * kTol, 1}, {0, 0, 1}, {0, 0.5f * kTol, 1}};
  long map[4] = {-7, -7, -7, -7};
  ASSERT_EQ(0, GEOM_WeldVertex(m.g, attrs, map));
  EXPECT_NE(map[0], map[1]);
  EXPECT_EQ(map[2], map[3]) << "the map is written with attributes too";
}

TEST_F(WeldTest, GroupWeldChangesOnlyTheGroupsCorners) {
  Mesh m;
  const VERTEX v[4] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {5, 5, 5}};
  AddVerts(m.g, v, 4);
  long word = 0;
  const long mask = GEOM_AddGroupName(m.g, "weld", &word, nullptr);
  AddElem(m.g, {1, 3});
  AddElem(m.g, {2, 3});
  // A group word carries 32 groups, so the mask is cut to its low 32 bits; where long is wider, a
  // mask with bit 31 set could otherwise bring sign bits along.
  m.g->ElemAt(0)->groups[word] = static_cast<unsigned long>(mask) & 0xffffffffUL;
  ASSERT_EQ(0, GEOM_WeldGroup(m.g, nullptr, "weld"));
  // Vertices 0, 1 and 2 coincide. The member element must move off vertex 1; which of the other
  // copies it moves to is left open.
  EXPECT_NE(1, Corners(m.g, 0)[0]);
  EXPECT_EQ(2, Corners(m.g, 1)[0]) << "outside the group";
}

TEST_F(WeldTest, UnknownGroupChangesNoCornerButStillResetsSeveralNormals) {
  Mesh m;
  const VERTEX v[2] = {{0, 0, 0}, {0, 0, 0}};
  AddVerts(m.g, v, 2);
  m.g->numbVNormals = 2;
  m.g->AllocMembers(true);
  m.g->vnormals[1] = VERTEX{1, 0, 0};
  AddElem(m.g, {0, 1}, GEOM_ELEM_LINE, {}, {1, 1});
  ASSERT_EQ(0, GEOM_WeldGroup(m.g, nullptr, "nothing"));
  EXPECT_EQ((std::vector<long>{0, 1}), Corners(m.g, 0));
  ASSERT_EQ(1, m.g->numbVNormals);
  EXPECT_TRUE(geomtest::Near(VERTEX{0, 0, 1}, m.g->vnormals[0]));
  EXPECT_EQ(0, m.g->normalSets[0]);
  EXPECT_EQ(0, m.g->normalSets[1]);
  ASSERT_EQ(0, GEOM_WeldGroup(m.g, nullptr, ""));
  EXPECT_EQ((std::vector<long>{0, 1}), Corners(m.g, 0)) << "an empty name names no group";
}

TEST_F(WeldTest, SingleNormalIsKeptAndNullMeshRefused) {
  Mesh m;
  // A new mesh starts with one normal, (0, 0, 1). Turning it along x makes a reset visible: a
  // single normal has to survive a weld, where several are replaced by the default.
  m.g->vnormals[0] = VERTEX{1, 0, 0};
  const VERTEX v[1] = {{0, 0, 0}};
  AddVerts(m.g, v, 1);
  ASSERT_EQ(0, GEOM_WeldVertex(m.g, nullptr, nullptr));
  EXPECT_TRUE(geomtest::Near(VERTEX{1, 0, 0}, m.g->vnormals[0]));
  EXPECT_EQ(-1, GEOM_Weld(nullptr, nullptr, nullptr, nullptr));
  Mesh empty;
  EXPECT_EQ(0, GEOM_WeldVertex(empty.g, nullptr, nullptr));
}

// Broken vertices (x not a number) among many copies of a few positions:
// every copy of a good position is still merged into one vertex, with and
// without an attribute array, and a broken vertex stays its own.
TEST_F(WeldTest, VerticesWhoseXIsNotANumberLeaveTheCopiesMerged) {
  // A comparison with a not-a-number value is false in either direction, so such an x has no
  // proper place in an order by x. The broken vertices are scattered among the good ones to show
  // that the copies around them still find each other.
  const float nan = std::nanf("");
  for (const bool withAttributes : {false, true}) {
    Mesh m;
    std::vector<VERTEX> verts;
    std::vector<bool> broken;
    // Twelve positions on a 2 by 6 grid, each written three times. The copies have z = 0, 0.001
    // and 0, well inside the tolerance of 0.01.
    for (int copy = 0; copy < 3; ++copy) {
      for (int p = 0; p < 12; ++p) {
        verts.push_back(VERTEX{static_cast<float>(p % 2), static_cast<float>(p / 2), static_cast<float>(copy % 2) * 0.001f});
        broken.push_back(false);
        if (p % 5 == copy) {
          verts.push_back(VERTEX{nan, static_cast<float>(p / 2), 0});
          broken.push_back(true);
        }
      }
    }
    const long n = static_cast<long>(verts.size());
    AddVerts(m.g, verts.data(), n);
    // Steps over whole triples. With 36 good and 8 broken vertices, 44 together, the last element
    // starts at 39; vertices 42 and 43 belong to no element but still get a map entry.
    for (long v = 0; v + 2 < n; v += 3) AddElem(m.g, {v, v + 1, v + 2});
    std::vector<VERTEX> attributes(static_cast<size_t>(n), VERTEX{0, 0, 1});
    std::vector<long> map(static_cast<size_t>(n), -1);
    ASSERT_EQ(0, GEOM_Weld(m.g, withAttributes ? attributes.data() : nullptr, nullptr, map.data()));
    for (long i = 0; i < n; ++i) {
      if (broken[static_cast<size_t>(i)]) {
        EXPECT_EQ(i, map[static_cast<size_t>(i)]) << "broken vertex " << i;
        continue;
      }
      for (long j = 0; j < i; ++j) {
        if (broken[static_cast<size_t>(j)] || verts[j].x != verts[i].x || verts[j].y != verts[i].y) continue;
        EXPECT_EQ(map[static_cast<size_t>(j)], map[static_cast<size_t>(i)])
            << "copies " << j << " and " << i << (withAttributes ? " with attributes" : "");
      }
    }
  }
}

TEST_F(WeldTest, ComparisonsUseTheTolerance) {
  WELD_RECORD a = {0, 0, 0, 0, 0, 0, 0, 0};
  WELD_RECORD b = {0.5f * kTol, 0, 0, 0, 0, 2 * kTol, 1, 1};
  // Half a tolerance in the first value counts as equal here, and the sixth value is not looked
  // at. vertMapCompare does look at it, finds two tolerances and orders the records, with the sign
  // flipped when they are swapped.
  EXPECT_EQ(0, vertMapCompareNoNorm(&a, &b));
  EXPECT_EQ(-1, vertMapCompare(&a, &b));
  EXPECT_EQ(1, vertMapCompare(&b, &a));
  EXPECT_TRUE(vertSame(&a, &b));
  // A plain order by the first value: half a tolerance is enough for -1, so no tolerance applies.
  EXPECT_EQ(-1, vertSortX(&a, &b));
  EXPECT_EQ(-1, indexCompare(&a, &b));
}

// ---- tessellation ----------------------------------------------------------------

void AddPolygon(GEOM* g, int corners, float radius = 1.0f) {
  // Places the corners at angles 2 * pi * k / corners, counter-clockwise, so signed areas in the
  // xy plane come out positive. With 4 corners, k = 1 lands on (0, radius).
  std::vector<long> c;
  for (int k = 0; k < corners; ++k) {
    const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(corners);
    VERTEX v = {radius * std::cos(a), radius * std::sin(a), 0.0f};
    c.push_back(g->numbVerts);
    AddVerts(g, &v, 1);
  }
  AddElem(g, c);
}

TEST(Tessellate, QuadSplitsIntoTwoTrianglesKeepingEveryArrayInStep) {
  Mesh m;
  geomtest::BuildTexturedQuad(m.g);  // element 0: the quad, texture = corners
  m.g->numbVNormals = 4;
  m.g->AllocMembers(true);
  for (long k = 0; k < 4; ++k) m.g->normalSets[k] = 3 - k;
  long line[2] = {0, 2};
  GEOM_AddElemAsSets(m.g, line, 2, line, 2, GEOM_ELEM_LINE, nullptr, 0, nullptr, 0);
  // One entry for each element, in a counted block: GEOM_Tessellate gets the address of the
  // pointer and may put a different block there, so the test frees whatever per holds afterwards.
  VERTEX* per = static_cast<VERTEX*>(MEM_Alloc(2, sizeof(VERTEX), 0));
  per[0] = VERTEX{7, 7, 7};
  per[1] = VERTEX{9, 9, 9};
  GEOM_Tessellate(m.g, 3, &per);
  // The line moves to the front; the triangle and the remainder follow.
  ASSERT_EQ(3, m.g->numbElems);
  EXPECT_EQ(GEOM_ELEM_LINE, m.g->ElemAt(0)->type);
  EXPECT_EQ((std::vector<long>{0, 2}), Corners(m.g, 0));
  EXPECT_EQ((std::vector<long>{0, 1, 2}), Corners(m.g, 1));
  EXPECT_EQ((std::vector<long>{2, 3, 0}), Corners(m.g, 2));
  const long* ns = m.g->normalSets;
  // The clipped triangle 0, 1, 2 has normals 3, 2, 1 and the remainder 2, 3, 0 has 1, 0, 3; the
  // first and last of each are checked.
  EXPECT_EQ(3, ns[m.g->ElemAt(1)->start]);
  EXPECT_EQ(1, ns[m.g->ElemAt(1)->start + 2]);
  EXPECT_EQ(1, ns[m.g->ElemAt(2)->start]);
  EXPECT_EQ(3, ns[m.g->ElemAt(2)->start + 2]);
  const GEOM_TEXTURE* t = m.g->texture;
  ASSERT_EQ(3, t->numbTRanges);
  EXPECT_EQ(3, t->tranges[1].count);
  EXPECT_EQ(2, t->tsets[t->tranges[2].start]);
  EXPECT_EQ(3, t->tsets[t->tranges[2].start + 1]);
  EXPECT_EQ(8, m.g->numbSets);
  EXPECT_EQ(8, t->numbTSets);
  EXPECT_EQ(3, MEM_NumbBlocks(m.g->pnormals));
  // The caller's per-element array is purged alike.
  ASSERT_EQ(3, MEM_NumbBlocks(per));
  EXPECT_EQ(9.0f, per[0].x);
  EXPECT_EQ(7.0f, per[1].x);
  EXPECT_EQ(7.0f, per[2].x);
  MEM_Free(per);
}

TEST(Tessellate, CornerLimitsAndShapes) {
  struct Case {
    const char* name;
    int corners;
    long limit;
    // Splitting stops as soon as a remainder fits the limit: the pentagon gives one triangle and
    // leaves four corners, the hexagon goes on to 6 - 2 = 4 triangles.
    std::vector<long> wantCounts;  // corner counts of the resulting elements
  } const cases[] = {
      {"pentagon, limit 4", 5, 4, {3, 4}},
      {"hexagon, limit 3", 6, 3, {3, 3, 3, 3}},
      {"quad at its limit", 4, 4, {4}},
      {"triangle, limit 3", 3, 3, {3}},
      {"quad, limit below 3 acts as 3", 4, 1, {3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    AddPolygon(m.g, c.corners);
    GEOM_Tessellate(m.g, c.limit, nullptr);
    std::vector<long> counts;
    for (long i = 0; i < m.g->numbElems; ++i) counts.push_back(m.g->ElemAt(i)->numbSets);
    EXPECT_EQ(c.wantCounts, counts);
    // The pieces cover the polygon once: their areas add up.
    float area = 0;
    // Half the cross product of each edge's end points, summed round the element, is its signed
    // area; the remainder operator joins the last corner to the first.
    for (long i = 0; i < m.g->numbElems; ++i) {
      const std::vector<long> cs = Corners(m.g, i);
      for (size_t k = 0; k < cs.size(); ++k) {
        const VERTEX& p = m.g->verts[cs[k]];
        const VERTEX& q = m.g->verts[cs[(k + 1) % cs.size()]];
        area += 0.5f * (p.x * q.y - q.x * p.y);
      }
    }
    const float n = static_cast<float>(c.corners);
    EXPECT_NEAR(0.5f * n * std::sin(6.2831853f / n), area, 1e-4f);
  }
}

// Records the largest block the counted-block allocator is asked for.
struct LargestRequest {
  // Static, because the allocator table holds plain function pointers that carry no object; it has
  // to be set to 0 before a measurement.
  static size_t largest;
  static void Note(size_t n) { largest = n > largest ? n : largest; }
  static void* Malloc(size_t n) { Note(n); return std::malloc(n); }
  static void* Calloc(size_t n, size_t s) { Note(n * s); return std::calloc(n, s); }
  static void* Realloc(void* p, size_t n) { Note(n); return std::realloc(p, n); }
  static void Free(void* p) { std::free(p); }
};
size_t LargestRequest::largest = 0;

// A polygon of many corners, split one corner at a time, needs room in
// proportion to its corners, not to their square: each remainder that is
// split again must not stay behind in the arrays. Two polygons are split
// side by side, so that the order of their pieces shows as well.
TEST(Tessellate, ManyCornersTakeRoomInProportionToTheirNumber) {
  const int kCorners = 1000;
  Mesh m;
  AddPolygon(m.g, kCorners);
  AddPolygon(m.g, 5, 0.5f);
  // Read before the split, which changes numbSets: 1000 + 5 = 1005. With 8-byte longs the bound
  // below is 40 * 1005 * 8 = 321600 bytes, well above 24 KB and well below 4 MB.
  const long corners = m.g->numbSets;
  MEM_MallocFuncs saved;
  const MEM_MallocFuncs counting = {LargestRequest::Free, LargestRequest::Malloc, LargestRequest::Calloc,
                                    LargestRequest::Realloc};
  LargestRequest::largest = 0;
  ASSERT_EQ(0, MEM_SetMallocFuncs(&counting, &saved));
  GEOM_Tessellate(m.g, 3, nullptr);
  MEM_SetMallocFuncs(&saved, nullptr);

  // The triangles of both polygons need 3 * (1000 - 2 + 5 - 2) corners,
  // some 24 KB per list; rests kept in the arrays would need some 4 MB.
  EXPECT_LT(LargestRequest::largest, 40u * static_cast<size_t>(corners) * sizeof(long));
  ASSERT_EQ(kCorners - 2 + 3, m.g->numbElems);
  // The first visit of each polygon gives its first triangle; the pentagon's
  // last triangle comes before the big polygon's later ones.
  EXPECT_EQ((std::vector<long>{0, 1, 2}), Corners(m.g, 0));
  EXPECT_EQ((std::vector<long>{kCorners, kCorners + 1, kCorners + 2}), Corners(m.g, 1));
  EXPECT_EQ((std::vector<long>{2, 3, 4}), Corners(m.g, 2));
  EXPECT_EQ((std::vector<long>{kCorners + 2, kCorners + 3, kCorners + 4}), Corners(m.g, 3));
  // Pentagon 1000 to 1004: clipping 1000, 1001, 1002 leaves 1002, 1003, 1004, 1000; clipping 1002,
  // 1003, 1004 leaves this last triangle.
  EXPECT_EQ((std::vector<long>{kCorners + 4, kCorners, kCorners + 2}), Corners(m.g, 4));
  std::vector<int> used(static_cast<size_t>(m.g->numbVerts), 0);
  float area = 0;
  for (long i = 0; i < m.g->numbElems; ++i) {
    const std::vector<long> cs = Corners(m.g, i);
    ASSERT_EQ(3u, cs.size());
    for (long v : cs) ++used[static_cast<size_t>(v)];
    const VERTEX& a = m.g->verts[cs[0]];
    const VERTEX& b = m.g->verts[cs[1]];
    const VERTEX& c = m.g->verts[cs[2]];
    area += 0.5f * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
  }
  for (int u : used) EXPECT_GT(u, 0);
  const float n = static_cast<float>(kCorners);
  EXPECT_NEAR(0.5f * n * std::sin(6.2831853f / n) + 0.125f * 5 * std::sin(6.2831853f / 5), area, 1e-3f);
}

using geomtest::FailAfter;

// Memory running out at any step leaves the polygons covered once, by
// pieces or whole, however far the splitting got.
TEST(Tessellate, RunningOutOfMemoryAtAnyStepKeepsTheSurface) {
  const MEM_MallocFuncs failing = FailAfter::Funcs();
  bool finished = false;
  int failedRuns = 0;
  // Each round lets the failure strike later. The loop ends with the first n at which the call
  // gets through without one; 400 bounds it in case that does not happen.
  for (int n = 0; n < 400 && !finished; ++n) {
    SCOPED_TRACE(n);
    Mesh m;
    AddPolygon(m.g, 40);
    AddPolygon(m.g, 12, 0.5f);
    MEM_MallocFuncs saved;
    FailAfter::left = n;
    gMemAllocFailed = 0;
    ASSERT_EQ(0, MEM_SetMallocFuncs(&failing, &saved));
    GEOM_Tessellate(m.g, 3, nullptr);
    MEM_SetMallocFuncs(&saved, nullptr);
    finished = gMemAllocFailed == 0;
    gMemAllocFailed = 0;
    float area = 0;
    std::vector<int> used(static_cast<size_t>(m.g->numbVerts), 0);
    for (long i = 0; i < m.g->numbElems; ++i) {
      // An interrupted run may leave elements marked as deleted in the list; counting them along
      // with their pieces would cover the same surface twice.
      if (m.g->ElemAt(i)->flags & GEOM_ELEM_DELETED) continue;
      const std::vector<long> cs = Corners(m.g, i);
      for (size_t k = 0; k < cs.size(); ++k) {
        ++used[static_cast<size_t>(cs[k])];
        const VERTEX& p = m.g->verts[cs[k]];
        const VERTEX& q = m.g->verts[cs[(k + 1) % cs.size()]];
        area += 0.5f * (p.x * q.y - q.x * p.y);
      }
    }
    for (int u : used) EXPECT_GT(u, 0);
    EXPECT_NEAR(20.0f * std::sin(6.2831853f / 40) + 0.125f * 12 * std::sin(6.2831853f / 12), area, 1e-3f);
    if (finished) {
      EXPECT_EQ(38 + 10, m.g->numbElems);
    } else {
      ++failedRuns;
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(failedRuns, 10);
}

// Concave polygons, in the xy plane and tilted into depth: the triangles
// cover the polygon once, all turning its way, so their areas add up to its
// area (a clipped corner must not reach over a notch).
TEST(Tessellate, ConcavePolygonsAreCoveredOnce) {
  struct Case {
    const char* name;
    std::vector<VERTEX> corners;
    double area;
  };
  // The areas by hand: the flat arrow head is a 4 by 4 square less a triangle of base 4 and height
  // 3, 16 - 6 = 10. The L is 2 + 1. The comb is a bar of 3 * 0.5 and three teeth of 0.5 * 1.5, 1.5
  // + 2.25. Setting z = x stretches the arrow head by the square root of 2.
  const std::vector<Case> cases = {
      {"arrow head", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 1, 0}, {0, 4, 0}}, 10},
      {"L, notch behind the first corner", {{1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}}, 3},
      {"comb",
       {{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {2.5f, 2, 0}, {2.5f, 0.5f, 0}, {1.5f, 0.5f, 0},
        {1.5f, 2, 0}, {1, 2, 0}, {1, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 2, 0}, {0, 2, 0}},
       3.75},
      {"arrow head tilted into depth", {{0, 0, 0}, {4, 0, 4}, {4, 4, 4}, {2, 1, 2}, {0, 4, 0}}, 10 * std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    AddVerts(m.g, c.corners.data(), static_cast<long>(c.corners.size()));
    std::vector<long> corners;
    for (long i = 0; i < static_cast<long>(c.corners.size()); ++i) corners.push_back(i);
    AddElem(m.g, corners);
    VECT4D plane = {0, 0, 0, 0};
    GEOM_GetNormal(m.g->verts, m.g->numbVerts, &plane, true);
    GEOM_Tessellate(m.g, 3, nullptr);
    ASSERT_EQ(static_cast<long>(c.corners.size()) - 2, m.g->numbElems);
    double area = 0;
    for (long e = 0; e < m.g->numbElems; ++e) {
      const std::vector<long> t = Corners(m.g, e);
      ASSERT_EQ(3u, t.size());
      const VERTEX& a = m.g->verts[t[0]];
      const VERTEX& b = m.g->verts[t[1]];
      const VERTEX& d = m.g->verts[t[2]];
      const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
      const double vx = d.x - a.x, vy = d.y - a.y, vz = d.z - a.z;
      const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
      const double along = nx * plane.a + ny * plane.b + nz * plane.c;
      // The sum alone would not notice a clip over the notch, as signed areas cancel: a plain fan
      // from corner 0 of the arrow head gives 8, -2 and 4, which is 10 again. The sign of each
      // triangle gives it away.
      EXPECT_GT(along, 0.0) << "element " << e << " turns against the polygon";
      area += along / 2;
    }
    EXPECT_NEAR(c.area, area, 1e-4);
  }
}

TEST(Tessellate, LinesAndCollinearPolygonsStay) {
  Mesh m;
  const VERTEX v[5] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  AddVerts(m.g, v, 5);
  AddElem(m.g, {0, 1, 2, 3, 4}, GEOM_ELEM_LINE);
  AddElem(m.g, {0, 1, 2, 3, 4});  // no normal: nothing to clip
  GEOM_Tessellate(m.g, 3, nullptr);
  ASSERT_EQ(2, m.g->numbElems);
  EXPECT_EQ(5, m.g->ElemAt(0)->numbSets);
  EXPECT_EQ(5, m.g->ElemAt(1)->numbSets);
  GEOM_Tessellate(nullptr, 3, nullptr);
}

// ---- builders ------------------------------------------------------------------------

TEST(GeomBuilders, PreAllocateSizesEveryArray) {
  // Ten elements of four corners: one vertex, normal index and texture entry for each of the 40
  // corners, one texture range for each element.
  GEOM* g = GEOM_PreAllocate(10, 4, 1);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(40, g->numbVerts);
  EXPECT_EQ(40, g->numbSets);
  EXPECT_EQ(10, g->numbElems);
  ASSERT_NE(nullptr, g->texture);
  EXPECT_EQ(40, g->texture->numbTVerts);
  EXPECT_EQ(40, g->texture->numbTSets);
  EXPECT_EQ(10, g->texture->numbTRanges);
  EXPECT_EQ(40, MEM_NumbBlocks(g->normalSets));
  for (long i = 0; i < 10; ++i) {
    EXPECT_EQ(0, g->ElemAt(i)->numbSets);
    EXPECT_EQ(0u, g->ElemAt(i)->flags);
  }
  GEOM_Free(g);
  g = GEOM_PreAllocate(3, 0, 1);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(nullptr, g->texture) << "no corners, no texture record";
  GEOM_Free(g);
  EXPECT_EQ(nullptr, GEOM_PreAllocate(-1, 4, 0));
}

TEST(GeomBuilders, AddCoordsGivesEveryCornerItsOwnVertexNormalAndTexture) {
  Mesh m;
  m.g->TexAlloc();
  VERTEX v[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  VERTEX n[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  T_VERTEX t[3] = {{0, 0}, {1, 0}, {0, 1}};
  GEOM_AddCoords(m.g, v, t, 3, GEOM_ELEM_POLY, n);
  // The same three points again: nothing is shared, so the second element gets vertices 3 to 5 and
  // normals 4 to 6, behind the default at 0.
  GEOM_AddCoords(m.g, v, t, 3, GEOM_ELEM_POLY, n);
  ASSERT_EQ(2, m.g->numbElems);
  EXPECT_EQ(6, m.g->numbVerts);
  EXPECT_EQ(7, m.g->numbVNormals) << "the default normal and six more";
  EXPECT_EQ(6, m.g->texture->numbTVerts);
  EXPECT_EQ((std::vector<long>{3, 4, 5}), Corners(m.g, 1));
  EXPECT_EQ(4, m.g->normalSets[3]) << "after the default normal";
  EXPECT_EQ(3, m.g->texture->tsets[m.g->texture->tranges[1].start]);
  GEOM_AddCoords(m.g, v, nullptr, 3, GEOM_ELEM_LINE, nullptr);
  EXPECT_EQ((std::vector<long>{6, 7, 8}), Corners(m.g, 2));
  EXPECT_EQ(0, m.g->normalSets[6]);
}

TEST(GeomBuilders, AddModelTriangle) {
  Mesh m;
  _ModelTriangle tri = {0,
                        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                        {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
                        {{0, 0}, {1, 0}, {0, 1}}};
  EXPECT_EQ(-1, GEOM_AddModelTriangle(nullptr, &tri, 0));
  EXPECT_EQ(-1, GEOM_AddModelTriangle(m.g, nullptr, 0));
  // A mesh must have a texture record before this call; t below gets one and takes the same
  // triangle. Its normals start at index 1, behind the default.
  EXPECT_EQ(-3, GEOM_AddModelTriangle(m.g, &tri, 0)) << "no texture record";
  Mesh t;
  t.g->TexAlloc();
  ASSERT_EQ(0, GEOM_AddModelTriangle(t.g, &tri, 2));
  ASSERT_EQ(1, t.g->numbElems);
  EXPECT_EQ(GEOM_ELEM_POLY_O, t.g->ElemAt(0)->type);
  EXPECT_EQ(2, t.g->ElemAt(0)->material);
  EXPECT_EQ((std::vector<long>{0, 1, 2}), Corners(t.g, 0));
  EXPECT_EQ(1, t.g->normalSets[0]);
  EXPECT_EQ(3, t.g->texture->numbTVerts);
}

}  // namespace
