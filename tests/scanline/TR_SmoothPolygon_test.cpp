// Smooth polygons: bounds with a margin, the one-time conversion into a
// Bezier patch bent by the vertex normals, and the patch operations after.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

using scanlinetest::WorldTest;

namespace {

class SmoothPolygons : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, 64, 48, 1.0f);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    TR_RiWorldBegin(world);
    world->sides = 2;
  }

  // A square of half-size 1 at depth 5 facing the camera; tilt leans each
  // vertex normal outwards by that much.
  TR_Object* Square(float tilt, bool smooth = true) {
    const float P[12] = {-1, -1, 5, 1, -1, 5, 1, 1, 5, -1, 1, 5};
    float N[12];
    for (int v = 0; v < 4; ++v) {
      N[v * 3] = P[v * 3] * tilt;
      N[v * 3 + 1] = P[v * 3 + 1] * tilt;
      N[v * 3 + 2] = -1;
    }
    const int before = world->objects->count;
    if (smooth)
      TR_RiSmoothPolygon(world, 4, "P", P, "N", N, nullptr);
    else
      TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    EXPECT_EQ(world->objects->count, before + 1);
    return TR_objects_get(world, before);
  }
};

TEST_F(SmoothPolygons, AFlatQuadWithFaceNormalsConvertsToAFlatPatch) {
  TR_Object* object = Square(0.0f);
  ASSERT_EQ(object->boundFunc, &TR_smoothPolygon_bound);
  ASSERT_EQ(TR_smoothPolygon_convertBilinearToBezier(world, object), 0);
  EXPECT_EQ(object->primData, nullptr);
  ASSERT_NE(object->grids, nullptr);
  ASSERT_EQ(object->grids[0].nu, 4);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(object->grids[0].cvs[i].P[2], 5.0f, 1e-5) << i;
  // Interior control points at the engine's thirds.
  EXPECT_NEAR(object->grids[0].cvs[1].P[0], -1.0f + 2 * 0.3333f, 1e-5);
  EXPECT_EQ(object->boundFunc, &TR_patchMesh_bound);
  EXPECT_EQ(object->diceFunc, &TR_patchMesh_dice);
  EXPECT_EQ(object->freeFunc, &TR_patchMesh_free);
}

TEST_F(SmoothPolygons, OutwardNormalsBulgeThePatchWithinItsBound) {
  TR_Object* flat = Square(0.0f, false);
  TR_Object* object = Square(0.8f);
  // The polygon bound widened by a third of its larger raster side.
  const TR_Rect& f = flat->screenRect;
  const TR_Rect& r = object->screenRect;
  const float m = 0.333f * std::max(f.right - f.left, f.bottom - f.top);
  EXPECT_NEAR(r.left, f.left - m, 1e-3);
  EXPECT_NEAR(r.bottom, f.bottom + m, 1e-3);
  EXPECT_NEAR(object->minZ, flat->minZ - m, 1e-3);
  const TR_Rect bound = r;

  ASSERT_EQ(TR_smoothPolygon_convertBilinearToBezier(world, object), 0);
  // The centre comes towards the camera; the corners stay.
  const TR_CV centre = TR_CV_bicubic(0.5f, 0.5f, object->grids[0].cvs);
  EXPECT_LT(centre.P[2], 4.9f);
  EXPECT_FLOAT_EQ(object->grids[0].cvs[0].P[2], 5.0f);
  TR_objects_projectToScreen(world, object);
  for (int i = 0; i < 16; ++i) {
    float const* s = object->grids[0].cvs[i].screenP;
    EXPECT_GE(s[0], bound.left) << i;
    EXPECT_LE(s[0], bound.right) << i;
    EXPECT_GE(s[1], bound.top) << i;
    EXPECT_LE(s[1], bound.bottom) << i;
  }
}

TEST_F(SmoothPolygons, TheFirstSplitConvertsAndLaterOnesSplitThePatch) {
  TR_Object* object = Square(0.5f);
  TR_Object *first = nullptr, *second = nullptr;
  ASSERT_EQ(TR_smoothPolygon_split(world, object, &first, &second), 0);
  EXPECT_EQ(first, object);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(object->splitFunc, &TR_patchMesh_split);
  EXPECT_EQ(second->splitFunc, &TR_patchMesh_split);
  EXPECT_EQ(second->grids[0].nu, 4);
  // Once a patch, the smooth operations convert nothing again.
  ASSERT_EQ(TR_smoothPolygon_convertBilinearToBezier(world, object), 0);
  EXPECT_EQ(object->grids[0].nu, 4);

  TR_Object* diced = Square(0.5f);
  ASSERT_EQ(TR_smoothPolygon_dice(world, diced), 0);
  EXPECT_EQ(diced->diceFunc, &TR_patchMesh_dice);
  ASSERT_NE(diced->grids, nullptr);
  // A square of about 13 raster units a side at shading rate 1 is diced.
  EXPECT_GT(diced->grids[0].nu, 4);
}

TEST_F(SmoothPolygons, AZeroCornerNormalLeavesItsNeighboursInterpolated) {
  TR_Object* object = Square(0.8f);
  TR_polyCV* corners = static_cast<TR_polyCV*>(object->primData);
  memset(corners[0].N, 0, sizeof(corners[0].N));
  ASSERT_EQ(TR_smoothPolygon_convertBilinearToBezier(world, object), 0);
  TR_CV const* cvs = object->grids[0].cvs;
  // Vertex 5 belongs to corner 0 alone; 1 and 4 lie on its edges.
  EXPECT_FLOAT_EQ(cvs[5].P[2], 5.0f);
  EXPECT_FLOAT_EQ(cvs[1].P[2], 5.0f);
  EXPECT_LT(cvs[10].P[2], 5.0f);
}

TEST_F(SmoothPolygons, CornerWeightsScaleTheTangents) {
  const TR_point3f a{0, 0, 0}, b{1, 0, 1}, n{0, 0, 1};
  struct Case {
    float w;
    float x;
  } cases[] = {{1.0f, 1.0f}, {0.5f, 0.5f}, {2.0f, 2.0f}, {0.0f, 1e-5f}, {-1.0f, 1e-5f}};
  for (Case const& c : cases) {
    const TR_point3f q = TR_smoothPolygon_computeTangents(a, b, n, 0.0f, c.w);
    EXPECT_FLOAT_EQ(q.x, c.x) << c.w;
    EXPECT_FLOAT_EQ(q.z, 0.0f) << c.w;
  }
  // Weight 1 everywhere gives the plain conversion.
  TR_Object* plain = Square(0.8f);
  TR_Object* weighted = Square(0.8f);
  const float ones[4] = {1, 1, 1, 1};
  ASSERT_EQ(TR_smoothPolygon_convertBilinearToBezier(world, plain), 0);
  ASSERT_EQ(TR_smoothPolygon_convertBilinearToBezier_w(world, weighted, ones), 0);
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(plain->grids[0].cvs[i].P[k], weighted->grids[0].cvs[i].P[k], 1e-5) << i;
}

}  // namespace
