#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "MEGeom.h"
#include "MEM.h"

using geomtest::Near;

namespace {

const std::string kCube = std::string(DRAVO_TEST_DATA_DIR) + "/mengine/cube.obj";

struct CursorTest : ::testing::Test {
  void Attach(void (*build)(GEOM*)) {
    GEOM* g = GEOM_Alloc();
    build(g);
    geom.SetGeom(g, true);
    GEOM_Free(g);
  }
  MEGeom geom;
};

TEST_F(CursorTest, CubeHasTwentyFourPolygonVertices) {
  Attach(geomtest::BuildCube);
  int corners = 0;
  for (int p = 0; p < geom.NumPolys(); ++p) {
    ASSERT_EQ(geom.BeginPolyVertexLoop(p), 4);
    while (VERTEX* v = geom.NextPolyVert()) {
      EXPECT_EQ(v, geom.CurPolyVert());
      ++corners;
    }
  }
  EXPECT_EQ(corners, 24);
}

TEST_F(CursorTest, LoopEndsAndStartsOver) {
  Attach(geomtest::BuildTexturedQuad);
  ASSERT_EQ(geom.BeginPolyVertexLoop(0), 4);
  EXPECT_EQ(geom.CurPolyVert(), nullptr);
  const VERTEX expected[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (const VERTEX& e : expected) {
    VERTEX* v = geom.NextPolyVert();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(Near(*v, e));
    EXPECT_TRUE(Near(*geom.CurPolyVertCoords(), expected[0]));
    EXPECT_TRUE(Near(*geom.CurPolyVertNormalPerVert(), {0, 0, 1}));
  }
  EXPECT_EQ(geom.NextPolyVert(), nullptr);
  EXPECT_EQ(geom.mCurVertIndex, -1);
  VERTEX* again = geom.NextPolyVert();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(Near(*again, expected[0]));
}

TEST_F(CursorTest, NoPolygonOutsideTheElements) {
  Attach(geomtest::BuildTexturedQuad);
  for (int p : {-1, 1}) {
    EXPECT_EQ(geom.BeginPolyVertexLoop(p), 0);
    EXPECT_EQ(geom.mCurVertIndex, -1);
    EXPECT_EQ(geom.mCurElem, nullptr);
    EXPECT_EQ(geom.NextPolyVert(), nullptr);
    EXPECT_EQ(geom.CurPolyVertCoords(), nullptr);
    EXPECT_EQ(geom.CurPolyNormal(), nullptr);
    EXPECT_EQ(geom.CurPolyMaterialIndex(), 0);
    EXPECT_FALSE(geom.CurPolyIsFace());
    float u, v;
    EXPECT_FALSE(geom.CurPolyVertTexCoord(u, v));
  }
}

TEST_F(CursorTest, TextureCoordinates) {
  Attach(geomtest::BuildTexturedQuad);
  geom.BeginPolyVertexLoop(0);
  const float us[4] = {0, 1, 1, 0};
  const float vs[4] = {0, 0, 1, 1};
  for (int k = 0; k < 4; ++k) {
    geom.NextPolyVert();
    float u = -1, v = -1;
    ASSERT_TRUE(geom.CurPolyVertTexCoord(u, v));
    EXPECT_EQ(u, us[k]);
    EXPECT_EQ(v, vs[k]);
    EXPECT_EQ(geom.CurPolyTVertex(k)->u, us[k]);
  }
  EXPECT_EQ(geom.CurPolyTVertex(4), nullptr);
  EXPECT_EQ(geom.CurPolyTVerts()->v, 0.0f);
  float ou[4] = {9, 9, 9, 9}, ov[4] = {9, 9, 9, 9};
  EXPECT_FALSE(geom.CurPolyTexCoords(ou, ov, 3));
  EXPECT_EQ(ou[0], 9.0f);
  ASSERT_TRUE(geom.CurPolyTexCoords(ou, ov, 4));
  EXPECT_EQ(ou[2], 1.0f);
  EXPECT_EQ(ov[3], 1.0f);
  // A range shorter than the polygon: the corners past it read (0, 0).
  geom.mGeom->texture->tranges[0].count = 2;
  geom.BeginPolyVertexLoop(0);
  for (int k = 0; k < 3; ++k) geom.NextPolyVert();
  float u = -1, v = -1;
  ASSERT_TRUE(geom.CurPolyVertTexCoord(u, v));
  EXPECT_EQ(u, 0.0f);
  EXPECT_EQ(v, 0.0f);
}

TEST_F(CursorTest, CreaseModeUsesCreaseVertices) {
  Attach(geomtest::BuildTexturedQuad);
  // Corner 2 of the quad names crease vertex 4, a copy of vertex 2.
  geom.ClearEdgeSmoothing();
  geom.mGeom->numbVerts = 4;
  VERTEX extra = {1, 1, 0};
  VERTEX* grown = static_cast<VERTEX*>(MEM_TotalSize(geom.mGeom->verts, 5));
  ASSERT_NE(grown, nullptr);
  geom.mGeom->verts = grown;
  grown[4] = extra;
  geom.mCreaseSets = static_cast<long*>(MEM_Alloc(4, sizeof(long), 0));
  const long creaseSets[4] = {0, 1, 4, 3};
  for (int k = 0; k < 4; ++k) geom.mCreaseSets[k] = creaseSets[k];
  geom.mCreaseTVerts = static_cast<T_VERTEX*>(MEM_Calloc(5, sizeof(T_VERTEX), 0));
  geom.mCreaseTVerts[4] = {0.5f, 0.25f};
  geom.mCreaseVertOrigins = static_cast<long*>(MEM_Alloc(1, sizeof(long), 0));
  geom.mCreaseVertOrigins[0] = 2;
  geom.SetNumbCreaseVerts(1);
  EXPECT_EQ(geom.Sets(true), geom.mCreaseSets);
  EXPECT_EQ(geom.Sets(false), geom.mGeom->sets);
  geom.BeginPolyVertexLoop(0);
  for (int k = 0; k < 3; ++k) geom.NextPolyVert();
  EXPECT_EQ(geom.CurPolyVert(), &geom.mGeom->verts[4]);
  float u, v;
  ASSERT_TRUE(geom.CurPolyVertTexCoord(u, v));
  EXPECT_EQ(u, 0.5f);
  EXPECT_EQ(v, 0.25f);
  EXPECT_EQ(geom.OrigVertIndex(4), 2);
  EXPECT_EQ(geom.Vertex(4), &geom.mGeom->verts[4]);
  EXPECT_EQ(geom.Vertex(5), nullptr);
}

// A quad and a triangle split along a texture seam; the triangle's texture
// range names one corner more than it has. In crease mode that corner has
// no crease corner: the reads past the triangle's own corners name nothing
// (they used to read past the crease corner list), the quad's stay as they
// are.
TEST_F(CursorTest, CreaseModeReadsNoTextureCornerPastThePolygon) {
  Attach([](GEOM* g) {
    const VERTEX v[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 1}};
    geomtest::AddVerts(g, v, 5);
    GEOM_TEXTURE* t = g->TexAlloc();
    t->numbTVerts = 5;
    g->AllocMembers(true);
    for (int i = 0; i < 5; ++i) t->tverts[i] = {v[i].x, v[i].y + 10.0f};
    geomtest::AddElem(g, {0, 1, 2, 3}, GEOM_ELEM_POLY, {0, 1, 2, 3});
    geomtest::AddElem(g, {1, 4, 2}, GEOM_ELEM_POLY, {4, 3, 0, 2});
  });
  geom.ComputeAllNormals();
  ASSERT_GT(geom.mNumCreaseVerts, 0);
  ASSERT_NE(geom.mCreaseTVerts, nullptr);
  ASSERT_EQ(geom.mGeom->texture->tranges[1].count, 4);

  ASSERT_EQ(geom.BeginPolyVertexLoop(1), 3);
  float us[4] = {9, 9, 9, 9}, vs[4] = {9, 9, 9, 9};
  EXPECT_FALSE(geom.CurPolyTexCoords(us, vs, 4));
  EXPECT_EQ(us[0], 9.0f);
  EXPECT_EQ(geom.CurPolyTVertex(3), nullptr);
  ASSERT_NE(geom.CurPolyTVertex(2), nullptr);
  EXPECT_EQ(geom.CurPolyTVertex(2)->u, 0.0f);  // vertex 2 carries texture vertex 0 here
  // A cursor left on the quad's fourth corner while the triangle is made current.
  geom.BeginPolyVertexLoop(0);
  for (int k = 0; k < 4; ++k) ASSERT_NE(geom.NextPolyVert(), nullptr);
  geom.SetCurrentPoly(1);
  float u = 9, v = 9;
  EXPECT_FALSE(geom.CurPolyVertTexCoord(u, v));

  ASSERT_EQ(geom.BeginPolyVertexLoop(0), 4);
  ASSERT_TRUE(geom.CurPolyTexCoords(us, vs, 4));
  const float quadU[4] = {0, 1, 1, 0};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(us[k], quadU[k]) << k;
  EXPECT_EQ(vs[2], 11.0f);
}

TEST_F(CursorTest, ElementKindsAndQueries) {
  Attach([](GEOM* g) {
    geomtest::BuildFan(g, 2);
    long line[3] = {0, 1, 2};
    long pts[2] = {1, 3};
    GEOM_AddElemAsSets(g, line, 3, nullptr, 0, GEOM_ELEM_LINE, nullptr, 0, nullptr, 0);
    GEOM_AddElemAsSets(g, pts, 2, nullptr, 0, GEOM_ELEM_POINTS, nullptr, 0, nullptr, 0);
  });
  geom.SetCurrentPoly(0);
  EXPECT_TRUE(geom.CurPolyIsFace());
  EXPECT_FALSE(geom.CurPolyIsHidden());
  geom.SetCurrentPoly(2);
  EXPECT_TRUE(geom.CurPolyIsLine());
  geom.SetCurrentPoly(3);
  EXPECT_TRUE(geom.CurPolyIsPoint());
  geom.mGeom->ElemAt(1)->flags |= GEOM_ELEM_HIDDEN;
  geom.SetCurrentPoly(1);
  EXPECT_TRUE(geom.CurPolyIsHidden());
  EXPECT_TRUE(geom.PolyIncludesVertex(1, 3));
  EXPECT_FALSE(geom.PolyIncludesVertex(0, 3));
  EXPECT_FALSE(geom.PolyIncludesVertex(9, 3));
  EXPECT_EQ(geom.Polygon(2)->type, GEOM_ELEM_LINE);
  EXPECT_TRUE(geom.mFlags & MEGeom::kHasLines);
  EXPECT_TRUE(geom.mFlags & MEGeom::kHasPoints);
  // Fan triangles share one side; the line adds two unshared edges, the
  // points element one.
  EXPECT_EQ(geom.mEdgeList.NumEdges(), 5 + 2 + 1);
  EXPECT_TRUE(geom.EdgeIncludesVertex(0, geom.mEdgeList.Edge(0)->mV2));
  EXPECT_FALSE(geom.EdgeIncludesVertex(8, 0));
}

TEST(MEPolyNormalTest, NewellNormals) {
  GEOM* g = GEOM_Alloc();
  geomtest::BuildTexturedQuad(g);
  long two[2] = {0, 1};
  GEOM_AddElemAsSets(g, two, 2, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  VERTEX n;
  MEComputePolyNormal(g, 0, 1, &n);
  EXPECT_TRUE(Near(n, {0, 0, 1}, 1e-4f));
  MEComputePolyNormal(g, 0, 0, &n);
  EXPECT_TRUE(Near(n, {0, 0, 2}));
  VERTEX all[2];
  MEComputePolygonNormals(g, 1, all);
  EXPECT_TRUE(Near(all[1], {0, 0, 1}));
  GEOM_Free(g);
}

// A unit normal for a polygon of any size: the squared length of Newell's
// sums leaves single precision long before the positions do, one way for a
// mesh scaled far down and the other way for one scaled far up.
TEST(MEPolyNormalTest, NormalisedAtEveryScale) {
  const float scales[] = {1e-20f, 1e-12f, 1.0f, 1e12f, 1e18f, 1e20f};
  // A square tilted about x and a 300-corner polygon in the plane x + y + z = 0.
  const float c = std::sqrt(0.5f);
  const VERTEX tilted = {0.0f, -c, c};
  const float r3 = 1.0f / std::sqrt(3.0f);
  const VERTEX diagonal = {r3, r3, r3};
  for (float s : scales) {
    GEOM* g = GEOM_Alloc();
    const VERTEX quad[4] = {{0, 0, 0}, {s, 0, 0}, {s, c * s, c * s}, {0, c * s, c * s}};
    geomtest::AddVerts(g, quad, 4);
    geomtest::AddElem(g, {0, 1, 2, 3});
    const VERTEX u = {std::sqrt(0.5f), -std::sqrt(0.5f), 0.0f};
    const VERTEX w = {std::sqrt(1.0f / 6.0f), std::sqrt(1.0f / 6.0f), -2.0f * std::sqrt(1.0f / 6.0f)};
    std::vector<long> fan;
    for (int k = 0; k < 300; ++k) {
      const float a = 6.2831853f * static_cast<float>(k) / 300.0f;
      const VERTEX p = {s * (std::cos(a) * u.x + std::sin(a) * w.x), s * (std::cos(a) * u.y + std::sin(a) * w.y),
                        s * (std::cos(a) * u.z + std::sin(a) * w.z)};
      geomtest::AddVerts(g, &p, 1);
      fan.push_back(4 + k);
    }
    geomtest::AddElem(g, fan);
    VERTEX n[2];
    MEComputePolygonNormals(g, 1, n);
    EXPECT_TRUE(Near(n[0], tilted, 1e-4f)) << s << ": " << n[0].x << " " << n[0].y << " " << n[0].z;
    EXPECT_TRUE(Near(n[1], diagonal, 1e-4f)) << s << ": " << n[1].x << " " << n[1].y << " " << n[1].z;
    GEOM_Free(g);
  }
  // Without a direction the normal is zero, never NaN: a corner at no
  // finite place, and a quad of repeated corners.
  GEOM* g = GEOM_Alloc();
  const VERTEX odd[4] = {{0, 0, 0}, {1, 0, 0}, {NAN, 1, 0}, {0, 1, 0}};
  geomtest::AddVerts(g, odd, 4);
  geomtest::AddElem(g, {0, 1, 2, 3});
  geomtest::AddElem(g, {1, 1, 3, 3});
  VERTEX n[2];
  MEComputePolygonNormals(g, 1, n);
  EXPECT_TRUE(Near(n[0], {0, 0, 0}, 0.0f)) << n[0].x << " " << n[0].y << " " << n[0].z;
  EXPECT_TRUE(Near(n[1], {0, 0, 0}, 0.0f)) << n[1].x << " " << n[1].y << " " << n[1].z;
  GEOM_Free(g);
}

TEST(MEBackfacingTest, CubeSeenFromAbove) {
  GEOM* g = GEOM_Alloc();
  geomtest::BuildCube(g);
  g->ElemAt(2)->material = 1;  // the y = 0 side
  MEGeom geom(g);
  GEOM_Free(g);
  const VERTEX eye = {0.5f, 0.5f, 5.0f};
  for (int pass = 0; pass < 2; ++pass) {
    geom.ComputeBackfacingToVertex(&eye);
    int silhouettes = 0, facing = 0, materialChange = 0;
    for (long i = 0; i < geom.mEdgeList.NumEdges(); ++i) {
      const MEEdge* e = geom.mEdgeList.Edge(i);
      silhouettes += (e->mFlags & MEEdge::kSilhouette) ? 1 : 0;
      facing += (e->mFlags & MEEdge::kFacing) ? 1 : 0;
      materialChange += (e->mFlags & MEEdge::kMaterialChange) ? 1 : 0;
    }
    // The four edges of the top face are the outline; only they see a
    // polygon that faces the eye.
    EXPECT_EQ(silhouettes, 4);
    EXPECT_EQ(facing, 4);
    // The y = 0 side meets the bottom, x = 0 and x = 1 sides away from the
    // outline.
    EXPECT_EQ(materialChange, 3);
  }
}

TEST(MEBackfacingTest, OpenEdgesAreNeverSilhouettes) {
  GEOM* g = GEOM_Alloc();
  geomtest::BuildTexturedQuad(g);
  MEGeom geom(g);
  GEOM_Free(g);
  const VERTEX eye = {0.5f, 0.5f, 1.0f};
  geom.ComputeBackfacingToVertex(&eye);
  ASSERT_EQ(geom.mEdgeList.NumEdges(), 4);
  for (long i = 0; i < 4; ++i) {
    EXPECT_FALSE(geom.mEdgeList.Edge(i)->mFlags & MEEdge::kSilhouette);
    EXPECT_TRUE(geom.mEdgeList.Edge(i)->mFlags & MEEdge::kFacing);
  }
}

TEST(MEReadWavefrontTest, ReadsTheFixture) {
  MEGeom geom;
  EXPECT_EQ(geom.ReadWavefront((kCube + ".missing").c_str(), nullptr), -1);
  EXPECT_EQ(geom.mGeom, nullptr);
  ASSERT_EQ(geom.ReadWavefront(kCube.c_str(), nullptr), 0);
  EXPECT_FALSE(geom.mBorrowedGeom);
  EXPECT_EQ(geom.NumPolys(), 6);
  EXPECT_EQ(geom.NumGeomMaterials(), 2);
  EXPECT_STREQ(geom.MaterialName(0), "bottom");
  int corners = 0;
  for (int p = 0; p < geom.NumPolys(); ++p) {
    geom.BeginPolyVertexLoop(p);
    while (geom.NextPolyVert()) {
      float u = -1, v = -1;
      ASSERT_TRUE(geom.CurPolyVertTexCoord(u, v));
      EXPECT_TRUE(u == 0.0f || u == 1.0f);
      ++corners;
    }
  }
  EXPECT_EQ(corners, 24);
  EXPECT_EQ(geom.mEdgeList.NumEdges(), 12);
}

}  // namespace
