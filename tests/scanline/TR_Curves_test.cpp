// Curves: conversion to Bezier segments, bounds that allow for the width,
// halving, and camera-facing ribbons.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

using scanlinetest::WorldTest;

namespace {

class Curves : public WorldTest {
 protected:
  // A 64 x 48 perspective frame of 90 degrees looking down +z.
  void SetUp() override {
    WorldTest::SetUp();
    TR_RiFrameBegin(world, 1);
    TR_RiFormat(world, 64, 48, 1.0f);
    float fov = 90.0f;
    TR_RiProjection(world, "perspective", "fov", &fov, nullptr);
    TR_RiWorldBegin(world);
  }

  TR_Object* Object(int index) { return TR_objects_get(world, index); }
  int Count() { return world->objects->count; }
  TR_CurveSegment* Segment(TR_Object* object) { return static_cast<TR_CurveSegment*>(object->primData); }

  // A segment object whose control points run evenly from a to b.
  TR_Object* MakeSegment(float const a[3], float const b[3], float width0, float width1) {
    TR_Object* object = nullptr;
    EXPECT_EQ(TR_objects_add(world, &object), 0);
    object->attributeIndex = uint32_t(world->currentAttribute);
    object->motionSamples = 1;
    object->flags = TR_OBJ_ALREADY_BEZIER;
    object->boundFunc = TR_curves_bound;
    object->areaFunc = TR_curves_area;
    object->splitFunc = TR_curves_split;
    object->diceFunc = TR_curves_dice;
    object->freeFunc = TR_curves_free;
    TR_CurveSegment* r = static_cast<TR_CurveSegment*>(calloc(1, sizeof(TR_CurveSegment)));
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 3; ++c) r->cp[k][c] = a[c] + (b[c] - a[c]) * float(k) / 3;
      r->st[k][0] = float(k) / 3;
    }
    r->Nseg[2] = 1;
    r->width0 = width0;
    r->width1 = width1;
    object->primData = r;
    return object;
  }

  // A straight curve of four points from x = -1 to 1 at depth 5; returns
  // its middle segment.
  TR_Object* StraightCurve(float width) {
    const int counts[1] = {4};
    const float P[12] = {-1, 0, 5, -1.0f / 3, 0, 5, 1.0f / 3, 0, 5, 1, 0, 5};
    const int before = Count();
    TR_RiCurves(world, "cubic", 1, counts, "nonperiodic", "P", P, "width", &width, nullptr);
    // The curve, its Bezier form and three segments.
    EXPECT_EQ(Count(), before + 5);
    return Object(before + 3);
  }
};

TEST_F(Curves, ACurveBecomesOneSegmentPerSpanThroughItsPoints) {
  TR_Object* middle = StraightCurve(5.0f);
  TR_CurveSegment const* r = Segment(middle);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(middle->boundFunc, &TR_curves_bound);
  EXPECT_NE(middle->flags & TR_OBJ_ALREADY_BEZIER, 0);
  EXPECT_NEAR(r->cp[0][0], -1.0f / 3, 1e-5);
  EXPECT_NEAR(r->cp[3][0], 1.0f / 3, 1e-5);
  EXPECT_NEAR(r->cp[1][0], -1.0f / 9, 1e-5);
  EXPECT_FLOAT_EQ(r->width0, 1.0f);  // a fifth of the given width
  EXPECT_FLOAT_EQ(r->Nseg[2], 1.0f);
  // s runs along the whole curve: the middle third of ten control points.
  EXPECT_NEAR(r->st[0][0], 3.0f / 9, 1e-6);
  EXPECT_NEAR(r->st[3][0], 6.0f / 9, 1e-6);
  EXPECT_GT(middle->screenRect.right, middle->screenRect.left);
}

TEST_F(Curves, HalvingSplitsPointsWidthsAndTextureCoordinates) {
  const float a[3] = {-1, 0, 5}, b[3] = {2, 0, 5};
  TR_Object* segment = MakeSegment(a, b, 2.0f, 0.0f);
  TR_Object *first = nullptr, *second = nullptr;
  ASSERT_EQ(TR_curves_split(world, segment, &first, &second), 0);
  ASSERT_EQ(first, segment);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, segment);
  TR_CurveSegment const& f = *Segment(first);
  TR_CurveSegment const& s = *Segment(second);
  EXPECT_FLOAT_EQ(f.width0, 2.0f);
  EXPECT_FLOAT_EQ(f.width1, 1.0f);
  EXPECT_FLOAT_EQ(s.width0, 1.0f);
  EXPECT_FLOAT_EQ(s.width1, 0.0f);
  EXPECT_FLOAT_EQ(f.cp[3][0], 0.5f);
  EXPECT_FLOAT_EQ(s.cp[0][0], 0.5f);
  EXPECT_FLOAT_EQ(s.cp[3][0], 2.0f);
  EXPECT_FLOAT_EQ(f.cp[1][0], -0.5f);
  EXPECT_FLOAT_EQ(f.st[3][0], 0.5f);
  EXPECT_FLOAT_EQ(s.st[1][0], 0.5f + 0.5f * 0.333f);
  EXPECT_EQ(second->splitFunc, &TR_curves_split);
  EXPECT_EQ(second->attributeIndex, segment->attributeIndex);
}

TEST_F(Curves, AreaIsTheRasterLengthTimesTheWiderEnd) {
  const float a[3] = {-1, 0, 5}, b[3] = {1, 0, 5};
  TR_Object* segment = MakeSegment(a, b, 0.5f, 3.0f);
  const TR_point3f A = TR_objectToScreen(world, segment, 0, TR_point3f{-1, 0, 5});
  const TR_point3f B = TR_objectToScreen(world, segment, 0, TR_point3f{1, 0, 5});
  EXPECT_NEAR(TR_curves_area(world, segment), std::fabs(B.x - A.x) * 3.0f, 1e-3);
  free(segment->primData);
  segment->primData = nullptr;
  EXPECT_EQ(TR_curves_area(world, segment), 0.0f);
}

TEST_F(Curves, BoundsAllowForWidthAndTheEyePlane) {
  world->eyeSplit = 10;
  world->frustumCulling = 1;
  const float a[3] = {-1, 0, 5}, b[3] = {1, 0, 5};
  TR_Object* wide = MakeSegment(a, b, 4.0f, 1.0f);
  TR_Object* thin = MakeSegment(a, b, 0.0f, 0.0f);
  TR_curves_bound(world, wide);
  TR_curves_bound(world, thin);
  EXPECT_FLOAT_EQ(wide->screenRect.left, thin->screenRect.left - 4.0f);
  EXPECT_FLOAT_EQ(wide->screenRect.top, thin->screenRect.top - 4.0f);
  // The ribbon reaches its width of 4 units (25.6 pixels at depth 5) below
  // the curve: the bound holds its far edge.
  EXPECT_NEAR(wide->screenRect.bottom, thin->screenRect.bottom + 4.0f * 6.4f, 1e-3);
  EXPECT_NEAR(wide->minZ, 5.0f, 1e-4);

  // Reaching behind the eye but visible: the segment enters every bucket.
  const float behind[3] = {0, 0, -2};
  TR_Object* crossing = MakeSegment(a, behind, 1.0f, 1.0f);
  TR_curves_bound(world, crossing);
  EXPECT_EQ(crossing->flags & TR_OBJ_RELEASED, 0);
  EXPECT_FLOAT_EQ(crossing->screenRect.left, -1e6f);
  EXPECT_FLOAT_EQ(crossing->screenRect.bottom, 1e6f);

  // All points nearer than the near plane: removed while culling is on.
  world->camera->nearClipping = 1.0f;
  const float n0[3] = {0, 0, 0.5f}, n1[3] = {0.1f, 0, 0.6f};
  TR_Object* near = MakeSegment(n0, n1, 1.0f, 1.0f);
  TR_curves_bound(world, near);
  EXPECT_NE(near->flags & TR_OBJ_RELEASED, 0);
}

TEST_F(Curves, RibbonsFaceTheCameraWithTheCurveWidth) {
  float offsetY[2] = {0, 0};
  for (int orientation = 0; orientation < 2; ++orientation) {
    Current()->orientation = uint8_t(orientation);
    TR_Object* middle = StraightCurve(0.5f);  // width 0.1
    const float t0 = Segment(middle)->st[0][0];
    ASSERT_EQ(TR_curves_dice(world, middle), 0);
    EXPECT_EQ(middle->primData, nullptr);
    EXPECT_EQ(middle->diceFunc, &TR_patchMesh_dice);
    ASSERT_NE(middle->grids, nullptr);
    TR_Grid const& g = middle->grids[0];
    ASSERT_EQ(g.nu, 2);
    ASSERT_EQ(g.nv, 4);
    for (int j = 0; j < 4; ++j) {
      TR_CV const& on = g.cvs[j * 2];
      TR_CV const& across = g.cvs[j * 2 + 1];
      // The curve seen side-on: the ribbon runs across it in y, width 0.1.
      EXPECT_NEAR(on.P[1], g.cvs[0].P[1], 1e-5) << j;
      EXPECT_NEAR(across.P[0], on.P[0], 1e-5) << j;
      EXPECT_NEAR(std::fabs(across.P[1] - on.P[1]), 0.1f, 1e-5) << j;
      EXPECT_NEAR(across.P[2], on.P[2], 1e-5) << j;
      EXPECT_EQ(on.s, 0.0f);
      EXPECT_EQ(across.s, 1.0f);
      EXPECT_FLOAT_EQ(on.N[2], 1.0f);
    }
    EXPECT_FLOAT_EQ(g.cvs[0].t, t0);
    offsetY[orientation] = g.cvs[1].P[1] - g.cvs[0].P[1];
  }
  // The other orientation mirrors the ribbon to the other side.
  EXPECT_NEAR(offsetY[0], -offsetY[1], 1e-5);
}

// Curves that run straight up or down the screen, and ones a little off it:
// the other orientation puts every ribbon on the other side, also where the
// curve's direction is exactly opposite the reference axis.
TEST_F(Curves, TheOtherOrientationMirrorsRibbonsInEveryDirection) {
  const float tilts[] = {0.0f, 1e-3f};
  for (float sign : {1.0f, -1.0f})
    for (float tilt : tilts) {
      float offsetX[2] = {0, 0};
      for (int orientation = 0; orientation < 2; ++orientation) {
        Current()->orientation = uint8_t(orientation);
        const float a[3] = {-tilt, -sign, 5}, b[3] = {tilt, sign, 5};
        TR_Object* segment = MakeSegment(a, b, 0.1f, 0.1f);
        ASSERT_EQ(TR_curves_dice(world, segment), 0);
        ASSERT_NE(segment->grids, nullptr);
        TR_Grid const& g = segment->grids[0];
        for (int j = 0; j < 4; ++j) {
          const float dx = g.cvs[j * 2 + 1].P[0] - g.cvs[j * 2].P[0];
          EXPECT_NEAR(std::fabs(dx), 0.1f, 1e-4) << sign << " " << tilt << " " << orientation << " " << j;
          if (j == 0) offsetX[orientation] = dx;
          else EXPECT_NEAR(dx, offsetX[orientation], 1e-4) << sign << " " << tilt << " " << orientation << " " << j;
        }
      }
      EXPECT_NEAR(offsetX[0], -offsetX[1], 1e-4) << "direction " << sign << ", tilt " << tilt;
    }
}

TEST_F(Curves, TooShortACurveMakesNoSegments) {
  TR_Object* curve = nullptr;
  ASSERT_EQ(TR_objects_add(world, &curve), 0);
  curve->attributeIndex = uint32_t(world->currentAttribute);
  curve->motionSamples = 1;
  curve->grids = static_cast<TR_Grid*>(calloc(1, sizeof(TR_Grid)));
  curve->grids[0] = TR_Grid{3, 1, static_cast<TR_CV*>(calloc(3, sizeof(TR_CV)))};
  ASSERT_EQ(TR_curves_convertBicubicToBezier(world, curve), 0);
  EXPECT_EQ(Count(), 2);
  EXPECT_NE(curve->flags & TR_OBJ_RELEASED, 0);
  EXPECT_NE(Object(1)->flags & TR_OBJ_RELEASED, 0);
}

}  // namespace
