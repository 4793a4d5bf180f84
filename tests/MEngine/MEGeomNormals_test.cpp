#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "../Base/GeomTestMeshes.h"
#include "MEEngine.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEScene.h"
#include "MESceneDrawEngine.h"
#include "MESceneTestSupport.h"

using geomtest::Near;

namespace {

const VERTEX kUnusedNormal = {0.0000137f, 0.000071f, 1.0f};

// The cube with a ninth vertex that no polygon uses.
void BuildCubeAndStray(GEOM* g) {
  geomtest::BuildCube(g);
  const VERTEX stray = {5, 5, 5};
  geomtest::AddVerts(g, &stray, 1);
}

// Two quads, the second bent up by 45 degrees, whose shared side has its
// own copies of (1,0,0) and (1,1,0): vertices 1 and 4, 2 and 7.
void BuildSplitBentQuads(GEOM* g) {
  static const VERTEX kVerts[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {1, 0, 0}, {2, 0, 1}, {2, 1, 1}, {1, 1, 0}};
  geomtest::AddVerts(g, kVerts, 8);
  long a[4] = {0, 1, 2, 3};
  long b[4] = {4, 5, 6, 7};
  GEOM_AddElemAsSets(g, a, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  GEOM_AddElemAsSets(g, b, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
}

struct NormalsTest : ::testing::Test {
  void Attach(void (*build)(GEOM*), float angle = 80.0f, bool creasing = true) {
    GEOM* g = GEOM_Alloc();
    build(g);
    geom.mCreaseAngle = angle;
    if (!creasing) geom.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
    ASSERT_EQ(geom.SetGeom(g, true), 0);
    GEOM_Free(g);
  }
  long CornerVert(long poly, int corner) { return geom.mCreaseSets[geom.Polygon(poly)->start + corner]; }
  MEGeom geom;
};

TEST_F(NormalsTest, UnusedVertexDefaults) {
  Attach(BuildCubeAndStray, 80.0f, false);
  ASSERT_EQ(geom.mNumCreaseVerts, 0);
  EXPECT_EQ(geom.VertNormal(8)->x, kUnusedNormal.x);
  EXPECT_EQ(geom.VertNormal(8)->y, kUnusedNormal.y);
  EXPECT_EQ(geom.VertNormal(8)->z, 1.0f);

  MEGeom creased;
  GEOM* g = GEOM_Alloc();
  BuildCubeAndStray(g);
  ASSERT_EQ(creased.SetGeom(g, true), 0);
  GEOM_Free(g);
  ASSERT_EQ(creased.mNumCreaseVerts, 16);
  ASSERT_EQ(MEM_NumbBlocks(creased.mVertNormals), 25);
  EXPECT_TRUE(Near(*creased.VertNormal(8), {0, 0, 1}, 0.0f));
  // Forcing tangents leaves the normals as they are.
  const VERTEX before = *creased.VertNormal(3);
  MEGeomSetForceComputeTangents(true);
  EXPECT_EQ(creased.ComputeCreasedNormals(nullptr, nullptr, true), creased.mVertNormals);
  MEGeomSetForceComputeTangents(false);
  EXPECT_TRUE(Near(*creased.VertNormal(3), before, 0.0f));
}

TEST_F(NormalsTest, ShortElementsAddNothing) {
  Attach([](GEOM* g) {
    geomtest::BuildTexturedQuad(g);
    const VERTEX more[2] = {{3, 3, 3}, {4, 4, 4}};
    geomtest::AddVerts(g, more, 2);
    long two[2] = {4, 5};
    long one[1] = {5};
    GEOM_AddElemAsSets(g, two, 2, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
    GEOM_AddElemAsSets(g, one, 1, nullptr, 0, GEOM_ELEM_LINE, nullptr, 0, nullptr, 0);
  });
  ASSERT_EQ(geom.mNumCreaseVerts, 0);
  EXPECT_TRUE(Near(*geom.VertNormal(0), {0, 0, 1}));
  // A two-corner polygon adds nothing; a one-corner line ends with the
  // default normal too.
  EXPECT_TRUE(Near(*geom.VertNormal(4), kUnusedNormal, 0.0f));
  EXPECT_TRUE(Near(*geom.VertNormal(5), kUnusedNormal, 0.0f));
}

TEST_F(NormalsTest, CreasedNormalsNeedABlock) {
  Attach(geomtest::BuildCube);
  ASSERT_GT(geom.mNumCreaseVerts, 0);
  MEM_Free(geom.mVertNormals);
  geom.mVertNormals = nullptr;
  EXPECT_EQ(geom.ComputeCreasedNormals(nullptr, nullptr, false), nullptr);
  EXPECT_EQ(geom.mVertNormals, nullptr);
  // The normal computation of the geometry makes its own block again.
  EXPECT_TRUE(geom.ComputeAllNormals());
  ASSERT_NE(geom.mVertNormals, nullptr);
  EXPECT_EQ(MEM_NumbBlocks(geom.mVertNormals), 24);
}

TEST_F(NormalsTest, CreaseVertexPositionsFollowTheirOrigins) {
  Attach(geomtest::BuildCube);
  ASSERT_EQ(geom.mNumCreaseVerts, 16);
  geom.mGeom->verts[0] = {-1, -2, -3};
  geom.UpdateCreaseVerts();
  int copies = 0;
  for (int k = 8; k < 24; ++k) {
    if (geom.OrigVertIndex(k) != 0) continue;
    ++copies;
    EXPECT_TRUE(Near(*geom.Vertex(k), {-1, -2, -3}));
  }
  EXPECT_EQ(copies, 2);

  EXPECT_EQ(geom.UpdateArbVertArrayForCreases(nullptr), nullptr);
  VERTEX* posed = static_cast<VERTEX*>(MEM_Alloc(8, sizeof(VERTEX), 0));
  for (int i = 0; i < 8; ++i) posed[i] = {static_cast<float>(i), 0, 0};
  posed = geom.UpdateArbVertArrayForCreases(posed);
  ASSERT_EQ(MEM_NumbBlocks(posed), 24);
  for (int k = 0; k < 16; ++k)
    EXPECT_EQ(posed[8 + k].x, static_cast<float>(geom.mCreaseVertOrigins[k]));
  MEM_Free(posed);

  MEGeom smooth;
  GEOM* g = GEOM_Alloc();
  geomtest::BuildCube(g);
  smooth.mCreaseAngle = 100.0f;
  smooth.SetGeom(g, true);
  GEOM_Free(g);
  VERTEX* block = static_cast<VERTEX*>(MEM_Alloc(8, sizeof(VERTEX), 0));
  EXPECT_EQ(smooth.UpdateArbVertArrayForCreases(block), block);
  EXPECT_EQ(MEM_NumbBlocks(block), 8);
  MEM_Free(block);
}

TEST_F(NormalsTest, SmoothingListsHoldEachCornersPolygons) {
  for (float angle : {100.0f, 80.0f}) {
    SCOPED_TRACE(angle);
    MEGeom m;
    m.mCreaseAngle = angle;
    GEOM* g = GEOM_Alloc();
    geomtest::BuildCube(g);
    m.SetGeom(g, true);
    GEOM_Free(g);
    EXPECT_EQ(m.BuildVertSmoothList(), 8);
    ASSERT_EQ(m.mVertSmoothingList.fCount, 8 + m.mNumCreaseVerts);
    for (long f = 0; f < 6; ++f) {
      for (int c = 0; c < 4; ++c) {
        const long v = m.mCreaseSets ? m.mCreaseSets[m.Polygon(f)->start + c] : m.mGeom->sets[m.Polygon(f)->start + c];
        std::set<int> polys;
        int nodes = 0;
        for (MELinkedElemIndex* n = m.mVertSmoothingList.fItems[v]; n; n = n->mNext, ++nodes)
          polys.insert(n->mElem);
        EXPECT_EQ(polys.size(), static_cast<size_t>(nodes)) << "no polygon twice";
        EXPECT_TRUE(polys.count(static_cast<int>(f))) << "face " << f << " corner " << c;
        if (angle > 90.0f) {
          EXPECT_EQ(nodes, 3);
        }
      }
    }
    // A rebuild starts over.
    EXPECT_EQ(m.BuildVertSmoothList(), 8);
  }
}

TEST_F(NormalsTest, WeldedNormalsJoinCoincidentVertices) {
  Attach(BuildSplitBentQuads);
  ASSERT_EQ(geom.mNumCreaseVerts, 0);
  const float s = std::sqrt(0.5f);
  ASSERT_TRUE(Near(*geom.VertNormal(1), {0, 0, 1}));
  ASSERT_TRUE(Near(*geom.VertNormal(4), {-s, 0, s}));
  const float tolerance = GEOM_WeldTolerance();
  GEOM_SetWeldTolerance(0.25f);

  MEScene scene;
  metest::RecordingDrawEngine engine;
  scene.fDrawEngine = &engine;
  engine.SetTarnlinesWelded(false);
  // The draw engine declines: the plain normals come back.
  EXPECT_EQ(geom.WeldedNormals(), geom.mVertNormals);
  EXPECT_EQ(geom.mWeldedNormals, nullptr);

  engine.SetTarnlinesWelded(true);
  VERTEX* welded = geom.WeldedNormals();
  ASSERT_NE(welded, nullptr);
  EXPECT_NE(welded, geom.mVertNormals);
  EXPECT_EQ(geom.WeldedNormals(), welded);
  // The caller's tolerance is back, and the mesh was not welded.
  EXPECT_EQ(GEOM_WeldTolerance(), 0.25f);
  EXPECT_EQ(geom.mGeom->sets[4], 4);
  EXPECT_TRUE(Near(welded[1], welded[4]));
  EXPECT_TRUE(Near(welded[2], welded[7]));
  EXPECT_TRUE(Near(welded[1], {-s / std::sqrt(2.0f + 2 * s), 0, (1 + s) / std::sqrt(2.0f + 2 * s)}, 1e-4f));
  EXPECT_TRUE(Near(welded[0], {0, 0, 1}));
  EXPECT_TRUE(Near(geom.mVertNormals[4], {-s, 0, s}));

  // Every normal computation drops them.
  geom.ComputeAllNormals();
  EXPECT_EQ(geom.mWeldedNormals, nullptr);
  GEOM_SetWeldTolerance(tolerance);
}

TEST_F(NormalsTest, WeldedNormalsOfCreaseVertices) {
  Attach(geomtest::BuildCube);
  ASSERT_EQ(geom.mNumCreaseVerts, 16);
  VERTEX* welded = geom.WeldedNormals();
  ASSERT_NE(welded, geom.mVertNormals);
  ASSERT_EQ(MEM_NumbBlocks(welded), 24);
  const float s = 1.0f / std::sqrt(3.0f);
  EXPECT_TRUE(Near(welded[0], {-s, -s, -s}));
  for (int k = 8; k < 24; ++k) EXPECT_TRUE(Near(welded[k], welded[geom.OrigVertIndex(k)])) << k;
  // The geometry's own creased normals are untouched.
  EXPECT_TRUE(Near(geom.mVertNormals[0], {-1, 0, 0}, 1e-3f));
}

// Two cubes of their own scaled far down, not at all and far up keep
// vertex normals of unit length that point out of their own cube, smooth
// (along the line from the cube's centre) and creased (each corner of a
// face along the face's normal, normalised with the approximate reciprocal
// square root); never the default normal or NaN.
TEST(NormalsAtEveryScale, TwoCubesPointOut) {
  for (const double scale : geomtest::kCubeScales) {
    for (const bool creasing : {false, true}) {
      SCOPED_TRACE(testing::Message() << scale << (creasing ? " creased" : " smooth"));
      MEGeom geom;
      geom.mCreaseAngle = 80.0f;
      if (!creasing) geom.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
      GEOM* g = GEOM_Alloc();
      geomtest::BuildTwoCubes(g, scale);
      ASSERT_EQ(geom.SetGeom(g, true), 0);
      GEOM_Free(g);
      ASSERT_EQ(geom.mNumCreaseVerts, creasing ? 32 : 0);
      for (long p = 0; p < 12; ++p) {
        const VERTEX face = geomtest::TwoCubesFaceOutward(geom.mGeom, p, scale);
        for (int k = 0; k < 4; ++k) {
          const long plain = geom.mGeom->sets[geom.Polygon(p)->start + k];
          const VERTEX want = creasing ? face : geomtest::TwoCubesVertexOutward(geom.mGeom, plain, scale);
          const long v = creasing ? geom.mCreaseSets[geom.Polygon(p)->start + k] : plain;
          const VERTEX& n = *geom.VertNormal(static_cast<int>(v));
          EXPECT_TRUE(Near(n, want, creasing ? 1e-3f : 1e-4f))
              << "face " << p << " corner " << k << ": " << n.x << " " << n.y << " " << n.z;
        }
      }
    }
  }
}

TEST_F(NormalsTest, NothingToWeldWithoutMesh) {
  MEGeom empty;
  EXPECT_EQ(empty.WeldedNormals(), nullptr);
  empty.CalculateWeldedNormals();
  EXPECT_EQ(empty.mWeldedNormals, nullptr);
  EXPECT_EQ(empty.BuildVertSmoothList(), 0);
  empty.UpdateCreaseVerts();
}

}  // namespace

// A quad beside polygons that span no area: a triangle whose corners lie on
// one line, one whose corners are two copies of one place, and one whose
// texture corners coincide; then the same with one corner of the quad not a
// number or infinitely far. No vertex normal or tangent may come out as no
// number, with creases and without, and the quad's own corner keeps the
// quad's normal while the quad is sound.
TEST(NormalsOfFlatPolygons, EveryNormalAndTangentIsANumber) {
  const struct {
    const char* name;
    float far;
  } cases[] = {{"sound", 1.0f}, {"not a number", NAN}, {"infinite", INFINITY}};
  for (const auto& c : cases) {
    for (const bool creasing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (creasing ? ", creased" : ", smooth"));
      GEOM* g = GEOM_Alloc();
      const VERTEX v[6] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {c.far, 1, 0}, {0, 0, 0}};
      geomtest::AddVerts(g, v, 6);
      GEOM_TEXTURE* t = g->TexAlloc();
      t->numbTVerts = 6;
      g->AllocMembers(true);
      for (int i = 0; i < 6; ++i) t->tverts[i] = T_VERTEX{0.1f * i, 0.05f * i};
      geomtest::AddElem(g, {0, 1, 4, 3}, GEOM_ELEM_POLY, {0, 1, 4, 3});
      geomtest::AddElem(g, {0, 1, 2}, GEOM_ELEM_POLY, {0, 1, 2});
      geomtest::AddElem(g, {0, 5, 0}, GEOM_ELEM_POLY, {0, 5, 0});
      geomtest::AddElem(g, {1, 2, 4}, GEOM_ELEM_POLY, {1, 1, 1});
      MEGeom geom;
      if (!creasing) geom.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
      geom.SetGeom(g, true);
      GEOM_Free(g);
      geom.BuildEdgeList();
      geom.ComputeTangents();
      const long n = geom.NumVerts(true);
      ASSERT_GE(n, 6);
      for (long i = 0; i < n; ++i) {
        const VERTEX* normal = geom.VertNormal(static_cast<int>(i));
        ASSERT_NE(normal, nullptr);
        EXPECT_TRUE(std::isfinite(normal->x) && std::isfinite(normal->y) && std::isfinite(normal->z)) << i;
        if (const VERTEX* tangents = geom.VertTangents()) {
          const VERTEX& tg = tangents[i];
          EXPECT_TRUE(std::isfinite(tg.x) && std::isfinite(tg.y) && std::isfinite(tg.z)) << i;
        }
      }
      if (c.far == 1.0f) {
        EXPECT_TRUE(Near(*geom.VertNormal(3), {0, 0, 1}, 1e-3f));
      }
    }
  }
}
