// Single Bezier patches: bicubic points, spans, split direction, halving and
// dicing sizes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ScanlineTestWorld.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

using scanlinetest::WorldTest;

namespace {

// Builds flat Bezier patches by hand in a test world and runs them through bicubic evaluation,
// dicing, splitting and back-face culling. The fixture fills object-space points and raster
// positions separately, so a test picks the raster spans while the shape stays 3 x 3 at depth 5.
// Patches take the world's current attribute, so a setting made for one patch carries over to the
// next.
class Patches : public WorldTest {
 protected:
  // A flat 4 x 4 patch whose raster positions span width x height.
  TR_Object* Patch(float width, float height) {
    TR_Object* object = nullptr;
    EXPECT_EQ(TR_objects_add(world, &object), 0);
    object->attributeIndex = uint32_t(world->currentAttribute);
    object->motionSamples = 1;
    object->grids = static_cast<TR_Grid*>(calloc(1, sizeof(TR_Grid)));
    object->grids[0].nu = object->grids[0].nv = 4;
    object->grids[0].cvs = static_cast<TR_CV*>(calloc(16, sizeof(TR_CV)));
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        TR_CV& cv = object->grids[0].cvs[j * 4 + i];
        cv.P[0] = cv.PRef[0] = float(i);
        cv.P[1] = cv.PRef[1] = float(j);
        cv.P[2] = cv.PRef[2] = 5.0f;
        cv.N[2] = -1.0f;
        // Dividing by 3 puts the last column exactly on the span: width 10 gives 0, 3.33, 6.67 and
        // 10.
        cv.screenP[0] = width * float(i) / 3;
        cv.screenP[1] = height * float(j) / 3;
        cv.screenP[2] = 5.0f;
        cv.s = float(i) / 3;
        cv.t = float(j) / 3;
      }
    return object;
  }
};

TEST_F(Patches, BicubicPointsOfAPatch) {
  TR_Object* p = Patch(3, 3);
  TR_CV const* cvs = p->grids[0].cvs;
  // Evenly spaced control points make the patch linear, so u = 0.5 gives x = (0 + 3 * 1 + 3 * 2 +
  // 3) / 8 = 1.5.
  const TR_CV a = TR_CV_bicubic(0, 0, cvs), b = TR_CV_bicubic(1, 0, cvs), c = TR_CV_bicubic(0.5f, 0.5f, cvs);
  EXPECT_FLOAT_EQ(a.P[0], 0.0f);
  EXPECT_FLOAT_EQ(b.P[0], 3.0f);
  EXPECT_FLOAT_EQ(c.P[0], 1.5f);
  EXPECT_FLOAT_EQ(c.P[1], 1.5f);
  EXPECT_FLOAT_EQ(c.N[2], -1.0f);
  EXPECT_FLOAT_EQ(c.s, 0.5f);
  // Interior control points pull the surface.
  p->grids[0].cvs[5].P[2] = p->grids[0].cvs[6].P[2] = p->grids[0].cvs[9].P[2] = p->grids[0].cvs[10].P[2] = 9.0f;
  // The four interior points weigh 9/64 each at the centre, which lifts z to 5 + 4 * 36/64 = 7.25.
  EXPECT_GT(TR_CV_bicubic(0.5f, 0.5f, p->grids[0].cvs).P[2], 5.0f);
}

// The last case expects 27 points with a grid size of 4, so that budget does not cap binary
// dicing.
TEST_F(Patches, DiceSizesFollowSpansRateAndGridSize) {
  struct Case {
    char const* what;
    float width, height;
    int gridSize;
    uint32_t gridFlags;
    int nu, nv;
  } cases[] = {
      {"small patches keep their control grid", 3.5f, 3.5f, 256, 0, 4, 4},
      {"spans 10 and 3", 10.0f, 3.0f, 256, 0, 10, 3},
      {"grid size 16 shrinks 10 x 4 to 4 x 4", 10.0f, 4.0f, 16, 0, 4, 4},
      {"binary dicing: 6 x 2 becomes 9 x 3", 6.0f, 2.0f, 4, 0x2, 9, 3},
  };
  for (auto const& c : cases) {
    TR_Object* p = Patch(c.width, c.height);
    world->gridSize = c.gridSize;
    TR_objects_attribute(world, int(p->attributeIndex))->shadingRate = 1.0f;
    TR_objects_attribute(world, int(p->attributeIndex))->gridFlags = c.gridFlags;
    EXPECT_EQ(TR_patchMesh_dice(world, p), 0) << c.what;
    EXPECT_EQ(p->grids[0].nu, c.nu) << c.what;
    EXPECT_EQ(p->grids[0].nv, c.nv) << c.what;
    // Without this reset the last case's binary flag would still apply to the patch diced after
    // the loop.
    TR_objects_attribute(world, int(p->attributeIndex))->gridFlags = 0;
  }
  // A patch reaching behind the eye is removed at dicing.
  TR_Object* behind = Patch(10, 10);
  // One corner, at u = 1 and v = 0, is enough; the removal still counts as success and returns 0.
  behind->grids[0].cvs[3].screenP[2] = -1.0f;
  EXPECT_EQ(TR_patchMesh_dice(world, behind), 0);
  EXPECT_NE(behind->flags & TR_OBJ_RELEASED, 0u);
}

TEST_F(Patches, SplitHalvesAcrossTheLongerSpan) {
  struct Case {
    float width, height;
    // 0 splits along u and 1 along v; equal spans fall to u.
    int across;
  } cases[] = {{10, 4, 0}, {4, 10, 1}, {6, 6, 0}};
  for (auto const& c : cases) {
    TR_Object* p = Patch(c.width, c.height);
    EXPECT_EQ(TR_patchMesh_findSplit(world, p), c.across);
    // The area is measured in raster space: 10 x 4 gives 40, not the 9 of the object-space shape.
    EXPECT_FLOAT_EQ(TR_patchMesh_area(world, p), c.width * c.height);
  }
  world->sides = 2;
  TR_Object* p = Patch(10, 4);
  TR_Object *first = nullptr, *second = nullptr;
  ASSERT_EQ(TR_patchMesh_split(world, p, &first, &second), 0);
  // The first half reuses the input object, so p no longer holds the whole patch after the split.
  ASSERT_EQ(first, p);
  ASSERT_NE(second, nullptr);
  // Halved along u: x runs 0..1.5 in the first half and 1.5..3 in the second.
  EXPECT_FLOAT_EQ(first->grids[0].cvs[3].P[0], 1.5f);
  EXPECT_FLOAT_EQ(second->grids[0].cvs[0].P[0], 1.5f);
  EXPECT_FLOAT_EQ(second->grids[0].cvs[15].P[0], 3.0f);
  EXPECT_FLOAT_EQ(second->grids[0].cvs[0].s, 0.5f);
  EXPECT_NE(second->flags & TR_OBJ_ALREADY_BEZIER, 0u);
}

TEST_F(Patches, BackFacingPatchesAreCulledWithOneSide) {
  for (int sides : {1, 2}) {
    world->sides = sides;
    TR_Object* p = Patch(10, 4);
    for (int i = 0; i < 16; ++i) p->grids[0].cvs[i].N[2] = 1.0f;  // facing away from an eye at z < 5
    TR_Object *first = nullptr, *second = nullptr;
    ASSERT_EQ(TR_patchMesh_split(world, p, &first, &second), 0);
    // Culling is no error either: the split returns 0 and leaves first null.
    EXPECT_EQ(first == nullptr, sides == 1) << sides;
  }
}

}  // namespace
