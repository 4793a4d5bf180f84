#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../Base/GeomTestMeshes.h"
#include "MEEngine.h"
#include "MEGeom.h"
#include "MEM.h"

using geomtest::Near;

namespace {

VERTEX Sub(const VERTEX& a, const VERTEX& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
VERTEX Unit(const VERTEX& v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

const VERTEX kT = {1, 0, 0};
const VERTEX kB = {0, 1, 0};

// Unit cube whose six faces each map the texture square (0,0) (1,0) (1,1)
// (0,1) onto their corners in order, so u runs along each face's first side
// and v along its last side.
const VERTEX kCubeVerts[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                              {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const long kCubeFaces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                               {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};

void BuildTexturedCube(GEOM* g) {
  geomtest::AddVerts(g, kCubeVerts, 8);
  GEOM_TEXTURE* t = g->TexAlloc();
  t->numbTVerts = 4;
  g->AllocMembers(true);
  const T_VERTEX square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) t->tverts[i] = square[i];
  for (const auto& f : kCubeFaces) {
    long corners[4] = {f[0], f[1], f[2], f[3]};
    long tex[4] = {0, 1, 2, 3};
    GEOM_AddElemAsSets(g, corners, 4, tex, 4, GEOM_ELEM_POLY, nullptr, 0, nullptr, 1);
  }
}

struct TangentTest : ::testing::Test {
  void TearDown() override {
    MEEngine::EnableTangentCalculations(true);
    MEGeomSetForceComputeTangents(false);
  }
  // Attaches a copy of the mesh that build makes.
  void Attach(void (*build)(GEOM*), bool creasing = false) {
    GEOM* g = GEOM_Alloc();
    build(g);
    if (!creasing) geom.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
    ASSERT_EQ(geom.SetGeom(g, true), 0);
    GEOM_Free(g);
  }
  void SetTexCoords(const std::vector<T_VERTEX>& uv) {
    ASSERT_EQ(static_cast<long>(uv.size()), geom.mGeom->texture->numbTVerts);
    for (size_t i = 0; i < uv.size(); ++i) geom.mGeom->texture->tverts[i] = uv[i];
  }
  MEGeom geom;
};

TEST_F(TangentTest, FlatQuadFollowsItsTextureAxesWithoutDividingByDet) {
  struct Case {
    float su, sv;  // texture coordinates (su * x, sv * y)
    VERTEX tangent, binormal;
  };
  // The frame is det times dP/du and dP/dv, normalised: a mirrored axis flips
  // the other vector.
  const Case cases[] = {{1, 1, kT, kB},
                        {-1, 1, {1, 0, 0}, {0, -1, 0}},
                        {1, -1, {-1, 0, 0}, {0, 1, 0}},
                        {2, 3, kT, kB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "u=" << c.su << "x v=" << c.sv << "y");
    MEGeom quad;
    quad.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
    GEOM* g = GEOM_Alloc();
    geomtest::BuildTexturedQuad(g);
    for (int i = 0; i < 4; ++i)
      g->texture->tverts[i] = {c.su * g->verts[i].x, c.sv * g->verts[i].y};
    ASSERT_EQ(quad.SetGeom(g, true), 0);
    GEOM_Free(g);
    EXPECT_EQ(quad.VertTangents(), nullptr);
    EXPECT_EQ(quad.ComputeTangents(), 0);
    ASSERT_EQ(MEM_NumbBlocks(quad.VertTangents()), 4);
    ASSERT_EQ(MEM_NumbBlocks(quad.VertBinormals()), 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(Near(quad.VertTangents()[i], c.tangent)) << i;
      EXPECT_TRUE(Near(quad.VertBinormals()[i], c.binormal)) << i;
      EXPECT_TRUE(Near(*quad.VertNormal(i), {0, 0, 1})) << i;
    }
  }
}

TEST_F(TangentTest, EqualTextureCoordinatesUseTheCornerEdges) {
  Attach(geomtest::BuildTexturedQuad);
  SetTexCoords({{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}});
  // A non-square quad so that each corner's edges differ.
  geom.mGeom->verts[2] = {2, 1, 0};
  ASSERT_EQ(geom.ComputeTangents(), 0);
  const VERTEX* p = geom.mGeom->verts;
  for (int k = 0; k < 4; ++k) {
    const int prev = (k + 3) % 4;
    const int next = (k + 1) % 4;
    EXPECT_TRUE(Near(geom.mVertTangents[k], Unit(Sub(p[k], p[prev])))) << k;
    EXPECT_TRUE(Near(geom.mVertBinormals[k], Unit(Sub(p[next], p[prev])))) << k;
  }
}

// The frame of a quad scaled far down or far up is still of unit length
// along its texture axes (a mirrored u flips the binormal), never zero; a
// corner at no finite place leaves no NaN in any frame.
TEST_F(TangentTest, FramesOfTinyAndHugeQuadsAreUnit) {
  struct Case {
    float scale;
    float su;
    VERTEX binormal;
  };
  const Case cases[] = {{1e-20f, 1, kB}, {1e-20f, -1, {0, -1, 0}}, {1e20f, 1, kB}, {1e20f, -1, {0, -1, 0}}};
  for (const Case& c : cases) {
    MEGeom quad;
    quad.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
    GEOM* g = GEOM_Alloc();
    geomtest::BuildTexturedQuad(g);
    for (long i = 0; i < 4; ++i) {
      g->texture->tverts[i].u = c.su * g->verts[i].x;
      g->verts[i].x *= c.scale;
      g->verts[i].y *= c.scale;
    }
    ASSERT_EQ(quad.SetGeom(g, true), 0);
    GEOM_Free(g);
    ASSERT_EQ(quad.ComputeTangents(), 0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(Near(quad.mVertTangents[k], kT, 1e-5f)) << c.scale << " " << c.su << " " << k;
      EXPECT_TRUE(Near(quad.mVertBinormals[k], c.binormal, 1e-5f)) << c.scale << " " << c.su << " " << k;
    }
  }
  Attach(geomtest::BuildTexturedQuad);
  geom.mGeom->verts[2].y = NAN;
  ASSERT_EQ(geom.ComputeTangents(), 0);
  for (int k = 0; k < 4; ++k) {
    for (const VERTEX* v : {&geom.mVertTangents[k], &geom.mVertBinormals[k]})
      EXPECT_TRUE(std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z)) << k;
  }
}

TEST_F(TangentTest, WithoutTextureEveryVertexKeepsTheDefaultFrame) {
  Attach(geomtest::BuildCube, true);
  ASSERT_EQ(geom.mNumCreaseVerts, 16);
  EXPECT_EQ(geom.ComputeTangents(), -1);
  // Crease vertices get a frame too.
  ASSERT_EQ(MEM_NumbBlocks(geom.mVertTangents), 24);
  ASSERT_EQ(MEM_NumbBlocks(geom.mVertBinormals), 24);
  for (int i = 0; i < 24; ++i) {
    EXPECT_TRUE(Near(geom.mVertTangents[i], kT, 0.0f)) << i;
    EXPECT_TRUE(Near(geom.mVertBinormals[i], kB, 0.0f)) << i;
  }
}

TEST_F(TangentTest, CubeVerticesTakeTheFrameOfTheirLastFace) {
  for (bool creasing : {false, true}) {
    SCOPED_TRACE(creasing ? "creased" : "smooth");
    MEGeom cube;
    if (!creasing) cube.mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
    GEOM* g = GEOM_Alloc();
    BuildTexturedCube(g);
    ASSERT_EQ(cube.SetGeom(g, true), 0);
    GEOM_Free(g);
    ASSERT_EQ(cube.ComputeTangents(), 0);
    const long n = cube.NumVerts(true);
    ASSERT_EQ(n, creasing ? 24 : 8);
    ASSERT_EQ(MEM_NumbBlocks(cube.mVertTangents), n);
    for (int v = 0; v < 8; ++v) {
      int last = -1;
      for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 4; ++k)
          if (kCubeFaces[f][k] == v) last = f;
      ASSERT_GE(last, 0);
      const long* f = kCubeFaces[last];
      const VERTEX u = Unit(Sub(kCubeVerts[f[1]], kCubeVerts[f[0]]));
      const VERTEX w = Unit(Sub(kCubeVerts[f[3]], kCubeVerts[f[0]]));
      EXPECT_TRUE(Near(cube.mVertTangents[v], u)) << v;
      EXPECT_TRUE(Near(cube.mVertBinormals[v], w)) << v;
    }
    // Crease vertices are not on the mesh's own corner lists.
    for (long i = 8; i < n; ++i) {
      EXPECT_TRUE(Near(cube.mVertTangents[i], kT, 0.0f)) << i;
      EXPECT_TRUE(Near(cube.mVertBinormals[i], kB, 0.0f)) << i;
    }
  }
}

TEST_F(TangentTest, PolygonsWithoutMatchingTextureOrCornersAreSkipped) {
  Attach([](GEOM* g) {
    geomtest::BuildTexturedQuad(g);
    const VERTEX more[5] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {9, 9, 9}};
    geomtest::AddVerts(g, more, 5);
    // Three texture indices for four corners.
    long corners[4] = {4, 5, 6, 7};
    long tex[3] = {0, 1, 2};
    GEOM_AddElemAsSets(g, corners, 4, tex, 3, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
    // A line over the quad's vertices and a single corner at vertex 8.
    long line[2] = {0, 2};
    GEOM_AddElemAsSets(g, line, 2, nullptr, 0, GEOM_ELEM_LINE, nullptr, 0, nullptr, 0);
    long one[1] = {8};
    GEOM_AddElemAsSets(g, one, 1, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  });
  ASSERT_EQ(geom.ComputeTangents(), 0);
  ASSERT_EQ(MEM_NumbBlocks(geom.mVertTangents), 9);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Near(geom.mVertTangents[i], kT)) << i;
  for (int i = 4; i < 9; ++i) {
    EXPECT_TRUE(Near(geom.mVertTangents[i], kT, 0.0f)) << i;
    EXPECT_TRUE(Near(geom.mVertBinormals[i], kB, 0.0f)) << i;
  }

  // A texture index past the texture vertices is not followed.
  geom.mGeom->texture->tsets[geom.mGeom->texture->tranges[0].start + 2] = 1000;
  SetTexCoords({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  ASSERT_EQ(geom.ComputeTangents(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Near(geom.mVertTangents[i], kT, 0.0f)) << i;
}

TEST_F(TangentTest, WithoutMeshNothingIsMade) {
  MEGeom empty;
  EXPECT_EQ(empty.ComputeTangents(), 0);
  EXPECT_EQ(empty.mVertTangents, nullptr);
  empty.SavePreMunge();
  empty.ComputeAndSavePreMunge();
  EXPECT_EQ(empty.mSavedPositions, nullptr);
  EXPECT_EQ(empty.mSavedNormals, nullptr);
  VERTEX d = {1, 2, 3};
  empty.BasisTransformDeltaToTangentSpace(0, 1, 1, 1, d);
  EXPECT_TRUE(Near(d, {1, 2, 3}, 0.0f));
}

TEST_F(TangentTest, LocalBasesFromTheNormalAndFirstEdge) {
  Attach([](GEOM* g) {
    geomtest::BuildTexturedQuad(g);
    const VERTEX stray = {5, 5, 5};
    geomtest::AddVerts(g, &stray, 1);
  });
  std::vector<BASIS3D> bases(5);
  geom.ComputeVertLocalBases(bases.data(), true, true);
  const VERTEX* p = geom.mGeom->verts;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const BASIS3D& b = bases[static_cast<size_t>(i)];
    EXPECT_TRUE(Near(b.v[0], {0, 0, 1}));
    // In the plane, the second vector points away from a neighbour of the
    // quad and the third is the normal crossed with the edge.
    const VERTEX d = {-b.v[1].x, -b.v[1].y, -b.v[1].z};
    bool neighbour = false;
    for (int j : {(i + 1) % 4, (i + 3) % 4})
      neighbour = neighbour || Near(d, Unit(Sub(p[j], p[i])));
    EXPECT_TRUE(neighbour);
    EXPECT_TRUE(Near(b.v[2], Cross({0, 0, 1}, d)));
  }
  // A vertex on no edge gets the unit frame.
  const BASIS3D& stray = bases[4];
  EXPECT_TRUE(Near(stray.v[0], {1, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(stray.v[1], {0, 1, 0}, 0.0f));
  EXPECT_TRUE(Near(stray.v[2], {0, 0, 1}, 0.0f));
}

TEST_F(TangentTest, SavedStateCopiesTheCurrentArrays) {
  Attach(BuildTexturedCube);
  ASSERT_EQ(geom.ComputeTangents(), 0);
  geom.SavePreMunge();
  for (VERTEX* saved : {geom.mSavedPositions, geom.mSavedNormals, geom.mSavedTangents, geom.mSavedBinormals}) {
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(MEM_NumbBlocks(saved), 8);
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(Near(geom.mSavedPositions[i], kCubeVerts[i], 0.0f));
    EXPECT_TRUE(Near(geom.mSavedTangents[i], geom.mVertTangents[i], 0.0f));
  }
  // The saved state stays when the geometry moves on.
  geom.mGeom->verts[0] = {7, 7, 7};
  EXPECT_TRUE(Near(geom.mSavedPositions[0], {0, 0, 0}, 0.0f));
  // Saving again reuses the blocks.
  VERTEX* before = geom.mSavedPositions;
  geom.SavePreMunge();
  EXPECT_EQ(geom.mSavedPositions, before);
  EXPECT_TRUE(Near(geom.mSavedPositions[0], {7, 7, 7}, 0.0f));
}

TEST_F(TangentTest, DeltaWorkedValuesOnTheFlatQuad) {
  Attach(geomtest::BuildTexturedQuad);
  geom.ComputeAndSavePreMunge();
  ASSERT_NE(geom.mSavedTangents, nullptr);
  // Tangent-space components: along the normal, the tangent, the binormal.
  struct Case {
    VERTEX object, tangentSpace;
  };
  const Case cases[] = {{{0, 0, 1}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}},
                        {{2, -3, 4}, {4, 2, -3}}};
  for (const Case& c : cases) {
    VERTEX d = c.object;
    geom.BasisTransformDeltaToTangentSpace(1, 1, 1, 1, d);
    EXPECT_TRUE(Near(d, c.tangentSpace));
    geom.BasisTransformDeltaFromTangentSpace(1, 1, 1, 1, d);
    EXPECT_TRUE(Near(d, c.object));
  }
  // Scales multiply the object-space result and are divided out again.
  VERTEX d = {1, 1, 1};
  geom.BasisTransformDeltaFromTangentSpace(2, 2, 3, 4, d);
  EXPECT_TRUE(Near(d, {2, 3, 4}));
  geom.BasisTransformDeltaToTangentSpace(2, 2, 3, 4, d);
  EXPECT_TRUE(Near(d, {1, 1, 1}));
}

TEST_F(TangentTest, DeltaRoundTripOnTheCube) {
  Attach(BuildTexturedCube);
  geom.ComputeAndSavePreMunge();
  ASSERT_EQ(MEM_NumbBlocks(geom.mSavedNormals), 8);
  const VERTEX deltas[] = {{0.1f, -0.2f, 0.3f}, {5, 0, -1}, {0, 0, 0}, {-1e-3f, 2e-3f, 1}};
  const float scales[][3] = {{1, 1, 1}, {2, 0.5f, 3}};
  for (int v = 0; v < 8; ++v) {
    for (const VERTEX& start : deltas) {
      for (const auto& s : scales) {
        VERTEX d = start;
        geom.BasisTransformDeltaToTangentSpace(v, s[0], s[1], s[2], d);
        geom.BasisTransformDeltaFromTangentSpace(v, s[0], s[1], s[2], d);
        EXPECT_TRUE(Near(d, start, 1e-4f)) << v;
      }
    }
  }
  // A vertex outside the saved arrays leaves the delta alone.
  VERTEX d = {1, 2, 3};
  geom.BasisTransformDeltaToTangentSpace(8, 1, 1, 1, d);
  geom.BasisTransformDeltaFromTangentSpace(-1, 1, 1, 1, d);
  EXPECT_TRUE(Near(d, {1, 2, 3}, 0.0f));
  // A degenerate saved frame turns the delta into zero.
  geom.mSavedTangents[3] = geom.mSavedNormals[3];
  geom.BasisTransformDeltaToTangentSpace(3, 1, 1, 1, d);
  EXPECT_TRUE(Near(d, {0, 0, 0}, 0.0f));
}

// A body part scaled to 0 along an axis: the delta along that axis is 0 in
// the saved frame and after the way back, the other components round-trip,
// and nothing turns NaN.
TEST_F(TangentTest, DeltaUnderACollapsedScaleStaysFinite) {
  Attach(BuildTexturedCube);
  geom.ComputeAndSavePreMunge();
  const float scales[][3] = {{0, 1, 1}, {2, 0, 0.5f}, {0, 0, 0}};
  const VERTEX start = {0.25f, -0.5f, 0.75f};
  for (int v = 0; v < 8; ++v) {
    for (const auto& s : scales) {
      VERTEX d = start;
      geom.BasisTransformDeltaToTangentSpace(v, s[0], s[1], s[2], d);
      EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z)) << v;
      geom.BasisTransformDeltaFromTangentSpace(v, s[0], s[1], s[2], d);
      const VERTEX kept = {s[0] == 0 ? 0 : start.x, s[1] == 0 ? 0 : start.y, s[2] == 0 ? 0 : start.z};
      EXPECT_TRUE(Near(d, kept, 1e-5f)) << v << ": " << d.x << " " << d.y << " " << d.z;
    }
  }
}

TEST_F(TangentTest, WithoutSavedStateDeltasStay) {
  Attach(geomtest::BuildTexturedQuad);
  geom.ComputeTangents();
  VERTEX d = {1, 2, 3};
  geom.BasisTransformDeltaToTangentSpace(0, 1, 1, 1, d);
  geom.BasisTransformDeltaFromTangentSpace(0, 1, 1, 1, d);
  EXPECT_TRUE(Near(d, {1, 2, 3}, 0.0f));
}

TEST_F(TangentTest, ParallelFramesAreRebuiltFromTheNormal) {
  // A triangle collapsed onto the z axis with one texture coordinate: its
  // normal is the unused-vertex default (nearly +z), and every corner's
  // tangent and binormal run along z as well.
  Attach([](GEOM* g) {
    const VERTEX v[3] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}};
    geomtest::AddVerts(g, v, 3);
    GEOM_TEXTURE* t = g->TexAlloc();
    t->numbTVerts = 1;
    g->AllocMembers(true);
    t->tverts[0] = {0.5f, 0.5f};
    long corners[3] = {0, 1, 2};
    long tex[3] = {0, 0, 0};
    GEOM_AddElemAsSets(g, corners, 3, tex, 3, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  });
  geom.ComputeAndSavePreMunge();
  ASSERT_EQ(MEM_NumbBlocks(geom.mSavedTangents), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const VERTEX n = geom.mVertNormals[i];
    ASSERT_GT(n.z, 0.99f);
    const VERTEX t = Unit({-n.y, n.x, 0});
    EXPECT_TRUE(Near(geom.mSavedTangents[i], t));
    EXPECT_TRUE(Near(geom.mSavedBinormals[i], Cross(n, t)));
    EXPECT_TRUE(Near(geom.mSavedNormals[i], n, 0.0f));
  }
}

TEST_F(TangentTest, PreMungeKeepsTheForceSwitchAndUsesTheCreasedPath) {
  for (bool forced : {false, true}) {
    MEGeom cube;
    GEOM* g = GEOM_Alloc();
    BuildTexturedCube(g);
    ASSERT_EQ(cube.SetGeom(g, true), 0);
    GEOM_Free(g);
    ASSERT_EQ(cube.mNumCreaseVerts, 16);
    MEGeomSetForceComputeTangents(forced);
    cube.ComputeAndSavePreMunge();
    EXPECT_EQ(MEGeomGetForceComputeTangents(), forced);
    ASSERT_NE(cube.mVertTangents, nullptr);
    EXPECT_EQ(MEM_NumbBlocks(cube.mVertTangents), 24);
    // Saved copies take their source's count, crease vertices included.
    EXPECT_EQ(MEM_NumbBlocks(cube.mSavedTangents), 24);
    EXPECT_EQ(MEM_NumbBlocks(cube.mSavedPositions), MEM_NumbBlocks(cube.mGeom->verts));
  }
}

TEST_F(TangentTest, PreMungeGeneratesPendingCreaseDataBeforeTheWorker) {
  Attach(BuildTexturedCube, true);
  ASSERT_EQ(geom.mNumCreaseVerts, 16);
  // Creasing on and the crease data dropped: the normal computation will
  // split the vertices again, which the worker must not see half done.
  geom.ClearEdgeSmoothing();
  ASSERT_EQ(geom.mNumCreaseVerts, 0);
  geom.ComputeAndSavePreMunge();
  EXPECT_EQ(geom.mNumCreaseVerts, 16);
  ASSERT_NE(geom.mVertTangents, nullptr);
  EXPECT_EQ(MEM_NumbBlocks(geom.mVertTangents), 24);
}

}  // namespace
