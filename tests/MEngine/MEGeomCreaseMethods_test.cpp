#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "MEGeom.h"
#include "MEGeomCreaseReasons.h"
#include "MEM.h"

using geomtest::Near;

namespace {

const uint32_t kSplitSmooth = MEEdge::kSplit | MEEdge::kSmooth;

// Cube faces (see GeomTestMeshes.h) and their outward normals.
const long kCubeFaces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                               {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
const VERTEX kCubeNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};

// A 2 x 2 grid of unit quads in z = 0 around vertex 4: Q0 lower left, Q1
// lower right, Q2 upper right, Q3 upper left. Q0 and Q1 are in smoothing
// group 1, Q2 and Q3 in group 2, so the line y = 1 (vertices 3, 4, 5) is a
// crease between two smooth pairs.
const long kGridFaces[4][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}, {4, 5, 8, 7}, {3, 4, 7, 6}};
const unsigned long kGridSmoothing[4] = {1, 1, 2, 2};

GEOM* NewGrid() {
  GEOM* g = GEOM_Alloc();
  VERTEX v[9];
  for (int i = 0; i < 9; ++i) v[i] = {static_cast<float>(i % 3), static_cast<float>(i / 3), 0.0f};
  geomtest::AddVerts(g, v, 9);
  for (int f = 0; f < 4; ++f) {
    long c[4] = {kGridFaces[f][0], kGridFaces[f][1], kGridFaces[f][2], kGridFaces[f][3]};
    GEOM_AddElemAsSets(g, c, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, kGridSmoothing[f]);
  }
  return g;
}

// Two coplanar unit quads sharing the side 1-2, with a texture seam there:
// B's corners at 1 and 2 use texture vertices of their own.
GEOM* NewSeamQuads() {
  const VERTEX verts[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}};
  GEOM* g = GEOM_Alloc();
  geomtest::AddVerts(g, verts, 6);
  GEOM_TEXTURE* t = g->TexAlloc();
  t->numbTVerts = 8;
  g->AllocMembers(true);
  for (int i = 0; i < 6; ++i) t->tverts[i] = T_VERTEX{verts[i].x, verts[i].y};
  t->tverts[6] = {0.5f, 0.0f};
  t->tverts[7] = {0.5f, 1.0f};
  long a[4] = {0, 1, 2, 3}, ta[4] = {0, 1, 2, 3};
  long b[4] = {1, 4, 5, 2}, tb[4] = {6, 4, 5, 7};
  GEOM_AddElemAsSets(g, a, 4, ta, 4, GEOM_ELEM_POLY, nullptr, 0, nullptr, 1);
  GEOM_AddElemAsSets(g, b, 4, tb, 4, GEOM_ELEM_POLY, nullptr, 0, nullptr, 1);
  return g;
}

// Crease data built with the method of the parameter (restored after).
struct CreaseMethodTest : ::testing::TestWithParam<int> {
  void SetUp() override { MEGeom::smGenCreaseMethod = GetParam(); }
  void TearDown() override { MEGeom::smGenCreaseMethod = 0; }
  void Attach(MEGeom& m, GEOM* mesh, float angle) {
    m.mCreaseAngle = angle;
    ASSERT_EQ(m.SetGeom(mesh, true), 0);
    GEOM_Free(mesh);
    ASSERT_TRUE(m.mFlags & MEGeom::kCreaseDataValid);
  }
  void AttachCube(MEGeom& m, float angle) {
    GEOM* g = GEOM_Alloc();
    geomtest::BuildCube(g);
    Attach(m, g, angle);
  }
  static long CornerVert(MEGeom& m, long poly, int corner) {
    return m.mCreaseSets[m.Polygon(poly)->start + corner];
  }
  MEGeom geom;
};

TEST_P(CreaseMethodTest, CubeAt100SplitsNothing) {
  AttachCube(geom, 100.0f);
  EXPECT_EQ(geom.mNumCreaseVerts, 0);
  for (long i = 0; i < geom.mEdgeList.NumEdges(); ++i) {
    const MEEdge* e = geom.mEdgeList.Edge(i);
    EXPECT_EQ(e->mFlags & kSplitSmooth, MEEdge::kSmooth) << i;
  }
  for (int f = 0; f < 6; ++f)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(CornerVert(geom, f, c), kCubeFaces[f][c]);
}

// Every corner at 80 degrees ends on a vertex of its own face: the mesh
// vertex or a copy of it, with the face's normal.
TEST_P(CreaseMethodTest, CubeAt80GivesEachFaceItsOwnCorner) {
  AttachCube(geom, 80.0f);
  ASSERT_EQ(geom.mEdgeList.NumEdges(), 12);
  for (long i = 0; i < 12; ++i)
    EXPECT_EQ(geom.mEdgeList.Edge(i)->mFlags & kSplitSmooth, MEEdge::kSplit) << i;
  // The reason method makes one copy per pair of faces at a corner, the
  // grouping method one per face but the first, as the per-edge method.
  const int perVertex = GetParam() == 1 ? 3 : 2;
  ASSERT_EQ(geom.mNumCreaseVerts, 8 * perVertex);
  ASSERT_EQ(MEM_NumbBlocks(geom.mCreaseVertOrigins), 8 * perVertex);
  EXPECT_EQ(geom.mGeom->numbVerts, 8);
  std::map<long, int> copies;
  for (int k = 0; k < geom.mNumCreaseVerts; ++k) {
    const long o = geom.mCreaseVertOrigins[k];
    ++copies[o];
    EXPECT_TRUE(Near(*geom.Vertex(8 + k), *geom.Vertex(static_cast<int>(o))));
  }
  EXPECT_EQ(copies.size(), 8u);
  for (const auto& c : copies) EXPECT_EQ(c.second, perVertex) << c.first;

  std::map<long, int> lowestFace;
  for (int f = 5; f >= 0; --f)
    for (long v : kCubeFaces[f]) lowestFace[v] = f;
  std::map<long, int> keptMesh;
  std::set<long> used;
  for (int f = 0; f < 6; ++f) {
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE(testing::Message() << "face " << f << " corner " << c);
      const long mesh = kCubeFaces[f][c];
      const long v = CornerVert(geom, f, c);
      if (v == mesh) {
        ++keptMesh[mesh];
      } else {
        ASSERT_GE(v, 8);
        EXPECT_EQ(geom.OrigVertIndex(static_cast<int>(v)), mesh);
        EXPECT_TRUE(used.insert(v).second);
      }
      if (GetParam() == 1) {
        EXPECT_EQ(v == mesh, lowestFace[mesh] == f);
      }
      EXPECT_TRUE(Near(*geom.VertNormal(static_cast<int>(v)), kCubeNormals[f], 1e-3f));
    }
  }
  for (long v = 0; v < 8; ++v) EXPECT_EQ(keptMesh[v], 1) << v;
  // The reason method leaves one copy per corner named by no corner.
  EXPECT_EQ(used.size(), 16u);
}

// Two smooth pairs around the grid's centre split by a crease line: every
// method splits each vertex of the line once, along the smoothing groups.
TEST_P(CreaseMethodTest, GridSplitsAlongTheCreaseLineOnce) {
  Attach(geom, NewGrid(), 80.0f);
  EXPECT_EQ(geom.mNumCreaseVerts, 3);
  std::set<long> origins;
  for (int k = 0; k < geom.mNumCreaseVerts; ++k) origins.insert(geom.mCreaseVertOrigins[k]);
  EXPECT_EQ(origins, (std::set<long>{3, 4, 5}));
  for (int f = 0; f < 4; ++f) {
    for (int g = 0; g < 4; ++g) {
      for (int c = 0; c < 4; ++c) {
        for (int d = 0; d < 4; ++d) {
          if (kGridFaces[f][c] != kGridFaces[g][d]) continue;
          SCOPED_TRACE(testing::Message() << f << "/" << c << " " << g << "/" << d);
          EXPECT_EQ(CornerVert(geom, f, c) == CornerVert(geom, g, d),
                    kGridSmoothing[f] == kGridSmoothing[g]);
        }
      }
    }
  }
  for (long i = 0; i < geom.mEdgeList.NumEdges(); ++i) {
    const MEEdge* e = geom.mEdgeList.Edge(i);
    if (e->IsOpenEdge()) continue;
    const bool line = e->mV1 >= 3 && e->mV1 <= 5 && e->mV2 >= 3 && e->mV2 <= 5;
    EXPECT_EQ(e->mFlags & kSplitSmooth, line ? MEEdge::kSplit : MEEdge::kSmooth) << i;
  }
}

// A texture seam splits the vertices but not the normals.
TEST_P(CreaseMethodTest, TextureSeamSplitsCoordinates) {
  Attach(geom, NewSeamQuads(), 80.0f);
  EXPECT_EQ(geom.mNumCreaseVerts, 2);
  for (long i = 0; i < geom.mEdgeList.NumEdges(); ++i) {
    const MEEdge* e = geom.mEdgeList.Edge(i);
    if (!e->IsOpenEdge()) {
      EXPECT_EQ(e->mFlags & kSplitSmooth, kSplitSmooth);
    }
  }
  const GEOM_TEXTURE* t = geom.mGeom->texture;
  for (int poly = 0; poly < 2; ++poly) {
    for (int c = 0; c < 4; ++c) {
      const long v = CornerVert(geom, poly, c);
      const T_VERTEX want = t->tverts[t->tsets[t->tranges[poly].start + c]];
      EXPECT_FLOAT_EQ(geom.mCreaseTVerts[v].u, want.u) << poly << "/" << c;
      EXPECT_FLOAT_EQ(geom.mCreaseTVerts[v].v, want.v) << poly << "/" << c;
      EXPECT_TRUE(Near(*geom.VertNormal(static_cast<int>(v)), VERTEX{0, 0, 1}, 1e-3f));
    }
  }
  EXPECT_NE(CornerVert(geom, 0, 1), CornerVert(geom, 1, 0));
  EXPECT_NE(CornerVert(geom, 0, 2), CornerVert(geom, 1, 3));
}

INSTANTIATE_TEST_SUITE_P(Methods, CreaseMethodTest, ::testing::Values(1, 2));

// The same, for every method including the per-edge one.
struct EveryCreaseMethodTest : CreaseMethodTest {};

// A cone of eight triangles round its apex over an octagonal base, at 30
// degrees: every edge is a crease, so each corner (the apex's eight among
// them) ends on a vertex with its own face's normal, and the apex is used
// once per side face.
TEST_P(EveryCreaseMethodTest, ConeApexOfEightFacesGivesEachFaceItsOwnNormal) {
  GEOM* g = GEOM_Alloc();
  std::vector<VERTEX> v = {{0, 0, 1}};
  for (int i = 0; i < 8; ++i) {
    const double a = i * M_PI / 4;
    v.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
  }
  geomtest::AddVerts(g, v.data(), 9);
  for (int i = 0; i < 8; ++i) geomtest::AddElem(g, {0, 1 + i, 1 + (i + 1) % 8});
  geomtest::AddElem(g, {8, 7, 6, 5, 4, 3, 2, 1});
  Attach(geom, g, 30.0f);
  ASSERT_GT(geom.mNumCreaseVerts, 0);
  int apexCorners = 0;
  std::set<long> apexVerts;
  for (int f = 0; f < 9; ++f) {
    const ELEMENT* e = geom.Polygon(f);
    const VERTEX n = *geom.PolyNormal(f);
    for (int c = 0; c < e->numbSets; ++c) {
      SCOPED_TRACE(testing::Message() << "face " << f << " corner " << c);
      const long vert = CornerVert(geom, f, c);
      ASSERT_GE(vert, 0);
      ASSERT_LT(vert, geom.NumVerts(true));
      EXPECT_TRUE(Near(*geom.VertNormal(static_cast<int>(vert)), n, 1e-3f));
      if (vert == 0 || geom.OrigVertIndex(static_cast<int>(vert)) == 0) {
        ++apexCorners;
        apexVerts.insert(vert);
      }
    }
  }
  EXPECT_EQ(apexCorners, 8);
  EXPECT_EQ(apexVerts.size(), 8u);
}

// Crease angles off the usual range: none, negative or minus infinity split
// every edge of the cube; a half turn, infinity or no number (NaN) split
// none. No normal is left without a number.
TEST_P(EveryCreaseMethodTest, CreaseAnglesOffTheRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float angle;
    bool splits;
  } cases[] = {{0.0f, true},   {-10.0f, true}, {-inf, true},
               {180.0f, false}, {inf, false},  {std::numeric_limits<float>::quiet_NaN(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle);
    MEGeom cube;
    AttachCube(cube, c.angle);
    for (long i = 0; i < cube.mEdgeList.NumEdges(); ++i)
      EXPECT_EQ(cube.mEdgeList.Edge(i)->mFlags & kSplitSmooth, c.splits ? MEEdge::kSplit : MEEdge::kSmooth) << i;
    EXPECT_EQ(cube.mNumCreaseVerts > 0, c.splits);
    for (long v = 0; v < cube.NumVerts(true); ++v) {
      const VERTEX n = *cube.VertNormal(static_cast<int>(v));
      EXPECT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) << v;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryCreaseMethodTest, ::testing::Values(0, 1, 2));

// The three methods agree on the grid: same count, same origins.
TEST(CreaseMethods, AgreeWithPerEdgeOnGrid) {
  std::vector<std::vector<long>> results;
  for (int method : {0, 1, 2}) {
    MEGeom::smGenCreaseMethod = method;
    MEGeom m;
    m.mCreaseAngle = 80.0f;
    GEOM* g = NewGrid();
    m.SetGeom(g, true);
    GEOM_Free(g);
    std::vector<long> origins(m.mCreaseVertOrigins, m.mCreaseVertOrigins + m.mNumCreaseVerts);
    std::sort(origins.begin(), origins.end());
    results.push_back(origins);
  }
  MEGeom::smGenCreaseMethod = 0;
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

TEST(CreaseMethods, OtherSettingsRunThePerEdgeMethod) {
  MEGeom::smGenCreaseMethod = 5;
  MEGeom m;
  m.mCreaseAngle = 80.0f;
  GEOM* g = GEOM_Alloc();
  geomtest::BuildCube(g);
  m.SetGeom(g, true);
  GEOM_Free(g);
  MEGeom::smGenCreaseMethod = 0;
  EXPECT_EQ(m.mNumCreaseVerts, 16);
}

TEST(CreaseMethods, GroupingClearsSmoothOnOpenEdges) {
  MEGeom::smGenCreaseMethod = 2;
  MEGeom m;
  GEOM* g = GEOM_Alloc();
  geomtest::BuildTexturedQuad(g);
  m.SetGeom(g, true);
  GEOM_Free(g);
  MEGeom::smGenCreaseMethod = 0;
  ASSERT_EQ(m.mEdgeList.NumEdges(), 4);
  for (long i = 0; i < 4; ++i) EXPECT_EQ(m.mEdgeList.Edge(i)->mFlags & kSplitSmooth, 0u) << i;
  EXPECT_EQ(m.mNumCreaseVerts, 0);
}

// Normal index 0 stands for (0, 1, 0), so it groups with an explicit (0, 1, 0)
// and not with anything else.
TEST(CreaseMethods, CanGroupPolygonsReadsIndexZeroAsUp) {
  GEOM* g = GEOM_Alloc();
  geomtest::BuildCube(g);
  g->numbVNormals = 3;
  g->AllocMembers(true);
  g->vnormals[0] = {0, 0, 1};
  g->vnormals[1] = {0, 1, 0};
  g->vnormals[2] = {1, 0, 0};
  MEGeom m;
  m.mCreaseAngle = 100.0f;
  m.SetGeom(g, true);
  GEOM_Free(g);
  MEEdge& e = *m.mEdgeList.Edge(0);
  MEGeom::PolyLineVert a, b;
  a.Set(&m, e, 0);
  b.Set(&m, e, 1);
  MEGeom::SetObeyNormals(true);
  bool crease, smooth, tex;
  struct Case {
    int normalB;
    bool yes;
  } cases[] = {{0, true}, {1, true}, {2, false}};
  for (const Case& c : cases) {
    a.firstNormal = a.secondNormal = 0;
    b.firstNormal = b.secondNormal = c.normalB;
    EXPECT_EQ(m.CanGroupPolygons(a, b, crease, smooth, tex), c.yes) << c.normalB;
    EXPECT_EQ(crease, !c.yes);
    EXPECT_EQ(smooth, c.yes);
    EXPECT_FALSE(tex);
  }
  MEGeom::SetObeyNormals(false);
}

TEST(CreaseReasonsMap, PairsAreUnorderedAndOverwritten) {
  MEGeomGCD_CreaseReasonsMap map;
  map.SetReason(7, 3, 2);
  map.SetReason(3, 7, 0);
  map.SetReason(3, 9, 3);
  ASSERT_EQ(map.GetCount(), 1);
  MEGeomGCD_CreaseReasonsMap_Item* item = map.GetValueAt(3);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->mReasons.GetCount(), 2);
  EXPECT_EQ(item->mReasons.GetValueAt(7)->mCode, 0);
  EXPECT_EQ(item->mReasons.GetValueAt(9)->mCode, 3);
}

}  // namespace
