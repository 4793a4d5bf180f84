// Attributes and transforms.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ScanlineTestWorld.h"
#include "TR_Matrix.h"
#include "TR_Objects.h"
#include "TR_Shading.h"

using scanlinetest::Printed;
using scanlinetest::WorldTest;

namespace {

// Each test gets its own world from SetUp, so the record indices 0, 1 and 2 written out in these
// tests count from a fresh attribute store. Current() looks up world->currentAttribute at each
// call and therefore reads another record after a push or a pop.
class Attributes : public WorldTest {};

// The stored value is the root of the rate with a floor of 0.1: 4 gives 2, while 0.005 has a root
// of about 0.071 and is raised to 0.1. Zero and negative rates land on the same floor, so no NaN
// from a negative root reaches the record. Both rate fields must receive the value.
TEST_F(Attributes, ShadingRateStoresTheSquareRoot) {
  struct Case {
    float rate, stored;
  } cases[] = {{0.0f, 0.1f}, {-4.0f, 0.1f}, {0.005f, 0.1f}, {4.0f, 2.0f}, {1.0f, 1.0f}};
  for (Case const& c : cases) {
    TR_RiShadingRate(world, c.rate);
    EXPECT_FLOAT_EQ(Current()->shadingRate, c.stored) << c.rate;
    EXPECT_FLOAT_EQ(Current()->originalShadingRate, c.stored) << c.rate;
  }
}

TEST_F(Attributes, InterpolationMatteOrientationAndSides) {
  // Names are matched with their case: "Smooth" is not recognised and leaves 1, the value
  // "constant" also gives, while "smooth" gives 2.
  TR_RiShadingInterpolation(world, "Smooth");
  EXPECT_EQ(Current()->shadingInterpolation, 1);
  TR_RiShadingInterpolation(world, "smooth");
  EXPECT_EQ(Current()->shadingInterpolation, 2);
  TR_RiMatte(world, 1);
  EXPECT_EQ(Current()->flags & 0x8u, 0x8u);
  TR_RiMatte(world, 0);
  // Comparing the whole word, not just bit 0x8, also shows that switching matte on and off
  // disturbs no other flag. 0x1C7 is 0x100, 0x80, 0x40, 0x4, 0x2 and 0x1 together.
  EXPECT_EQ(Current()->flags, 0x1C7u);
  TR_RiOrientation(world, "rh");
  EXPECT_EQ(Current()->orientation, 1);
  TR_RiOrientation(world, "lh");
  EXPECT_EQ(Current()->orientation, 0);
  TR_RiSides(world, 2);
  EXPECT_EQ(world->sides, 2);
  // In this display mode a request for one side does not take effect: sides still reads 2 after
  // the call below.
  world->displayMode = 2;
  TR_RiSides(world, 1);
  EXPECT_EQ(world->sides, 2);
}

TEST_F(Attributes, OrientationWithoutARecordWarns) {
  // An index of -1 stands for having no current record. Current() must not be called from here on,
  // since it would index the array with -1; the printed text is what this test can check.
  world->currentAttribute = -1;
  TR_RiOrientation(world, "rh");
  EXPECT_EQ(Printed(), "Warning: Improper nesting of RiOrientation call\n");
}

// Trace of the indices: AttributeBegin goes from record 0 to 1 and TransformBegin from 1 to 2, so
// a transform block pushes a whole attribute record too. The rate of 9 is written to record 1,
// which is why record 0 still holds 2, the root of 4, once both blocks have ended.
TEST_F(Attributes, AttributeBlocksPushCopiesAndPopToTheParent) {
  TR_RiShadingRate(world, 4.0f);
  TR_RiAttributeBegin(world);
  EXPECT_EQ(world->currentAttribute, 1);
  EXPECT_FLOAT_EQ(Current()->shadingRate, 2.0f);
  EXPECT_EQ(Current()->parent, 0);
  TR_RiShadingRate(world, 9.0f);
  TR_RiTransformBegin(world);
  EXPECT_EQ(world->currentAttribute, 2);
  // Set by hand to a value other than 0, so that the check after TransformEnd shows the end of the
  // block resetting it.
  world->geometrySample = 1;
  TR_RiTransformEnd(world);
  EXPECT_EQ(world->geometrySample, 0);
  EXPECT_EQ(world->currentAttribute, 1);
  TR_RiAttributeEnd(world);
  EXPECT_EQ(world->currentAttribute, 0);
  EXPECT_FLOAT_EQ(Current()->shadingRate, 2.0f);
}

TEST_F(Attributes, AttributeKeysSetAndClearFlagBits) {
  // Values are passed by address, as 16-bit integers, in a token and value list that a null
  // pointer ends. Passing the number itself or leaving out the null would make the call read a
  // wrong argument.
  int16_t on = 1, off = 0;
  struct Case {
    char const* name;
    char const* token;
    uint32_t bits;
  } cases[] = {
      {"raytracer", "visibleinshadows", 0x002}, {"raytracer", "visibleinindirectlight", 0x080},
      {"shadows", "canbetransparent", 0x004},   {"shadows", "evalcolorbeforeopacity", 0x010},
      {"visibility", "subsurface", 0x020},      {"visibility", "camera", 0x040},
  };
  // Each bit is set first and cleared afterwards, so the check does not depend on whether the bit
  // was on by default. The loop leaves all six bits cleared for the comparison of the whole word
  // that follows it.
  for (Case const& c : cases) {
    TR_RiAttribute(world, c.name, c.token, &on, nullptr);
    EXPECT_EQ(Current()->flags & c.bits, c.bits) << c.token;
    TR_RiAttribute(world, c.name, c.token, &off, nullptr);
    EXPECT_EQ(Current()->flags & c.bits, 0u) << c.token;
  }
  // An unknown name with a known token, and a known name with an unknown token, must both leave
  // the flags alone. Of 0x1C7 the loop cleared 0x80, 0x40, 0x4 and 0x2, together 0x0C6, so 0x101
  // remains; 0x10 and 0x20 are not part of 0x1C7 to begin with.
  TR_RiAttribute(world, "unknown", "camera", &off, nullptr);
  TR_RiAttribute(world, "visibility", "nothing", &off, nullptr);
  EXPECT_EQ(Current()->flags, 0x1C7u & ~0x0C6u);
}

// This one token governs two bits, 0x001 and 0x100. Off clears both, but with the hider set to 1
// on brings back 0x001 alone, so the hider has to be chosen before the attribute call for it to
// count.
TEST_F(Attributes, ReflectionVisibilityFollowsTheHider) {
  int16_t off = 0;
  TR_RiAttribute(world, "raytracer", "visibleinreflections", &off, nullptr);
  EXPECT_EQ(Current()->flags & 0x101u, 0u);
  int16_t on = 1;
  world->hider = 1;
  TR_RiAttribute(world, "raytracer", "visibleinreflections", &on, nullptr);
  EXPECT_EQ(Current()->flags & 0x101u, 0x001u);
}

TEST_F(Attributes, SubsurfaceHidesCameraInTheSameCall) {
  int16_t on = 1, off = 0;
  // With subsurface switched on earlier in the same list, the camera value of 0 is not applied and
  // 0x40 stays set. Given in a call of its own, camera off does clear that bit, as
  // AttributeKeysSetAndClearFlagBits checks.
  TR_RiAttribute(world, "visibility", "subsurface", &on, "camera", &off, nullptr);
  EXPECT_EQ(Current()->flags & 0x20u, 0x20u);
  EXPECT_EQ(Current()->flags & 0x40u, 0x40u);
}

TEST_F(Attributes, DiceBoundAndIdentifier) {
  int16_t on = 1, off = 0;
  // Two pairs in one list are both read. The field is compared as a whole, so 2 means that binary
  // is on and that no other grid flag is.
  TR_RiAttribute(world, "dice", "rasterorient", &off, "binary", &on, nullptr);
  EXPECT_EQ(Current()->gridFlags, 2u);
  float bound = 0.25f;
  TR_RiAttribute(world, "bound", "displacement", &bound, nullptr);
  EXPECT_FLOAT_EQ(Current()->displacementBounds, 0.25f);
  char name[] = "skin";
  TR_RiAttribute(world, "identifier", "name", name, nullptr);
  TR_RiAttributeBegin(world);
  TR_RiAttribute(world, "identifier", "name", name, nullptr);
  // The name is given first under record 0 and again under record 1; the entry holds 1, the index
  // of the record that was current at the second call.
  EXPECT_EQ(world->attributes->names["skin"], 1);
}

// Every attribute call after a primitive in the same block reaches only the
// primitives that follow: the one made before keeps the record it was given.
TEST_F(Attributes, ChangesAfterAPrimitiveLeaveThatPrimitiveAlone) {
  // Each row pairs a call that changes one attribute with a test for that change on a record. The
  // test has to be false for the default value, or the check on the first polygon would fail.
  // Lambdas without captures convert to the plain function pointers used here, and 2.5 and 0.25
  // are exact in binary, so comparing floats with == is sound.
  struct Case {
    char const* what;
    void (*change)(TR_World*);
    bool (*changed)(TR_Attribute const&);
  } const cases[] = {
      {"camera visibility",
       [](TR_World* w) {
         int16_t off = 0;
         TR_RiAttribute(w, "visibility", "camera", &off, nullptr);
       },
       [](TR_Attribute const& a) { return (a.flags & 0x40u) == 0; }},
      {"shadow visibility",
       [](TR_World* w) {
         int16_t off = 0;
         TR_RiAttribute(w, "raytracer", "visibleinshadows", &off, nullptr);
       },
       [](TR_Attribute const& a) { return (a.flags & 0x2u) == 0; }},
      {"displacement bound",
       [](TR_World* w) {
         float bound = 2.5f;
         TR_RiAttribute(w, "bound", "displacement", &bound, nullptr);
       },
       [](TR_Attribute const& a) { return a.displacementBounds == 2.5f; }},
      {"matte", [](TR_World* w) { TR_RiMatte(w, 1); }, [](TR_Attribute const& a) { return (a.flags & 0x8u) != 0; }},
      {"interpolation", [](TR_World* w) { TR_RiShadingInterpolation(w, "constant"); },
       [](TR_Attribute const& a) { return a.shadingInterpolation == 1; }},
      {"orientation", [](TR_World* w) { TR_RiOrientation(w, "rh"); },
       [](TR_Attribute const& a) { return a.orientation == 1; }},
      {"motion factor", [](TR_World* w) { TR_RiMotionFactor(w, 0.25f); },
       [](TR_Attribute const& a) { return a.motionFactor == 0.25f; }},
      {"surface tree",
       [](TR_World* w) {
         // Static storage keeps the nodes alive after the lambda returns, as the second polygon is
         // made only after that.
         static SMP_node node[2];
         TR_shaderTree_ tree{node, 2, 0};
         TR_RiSurfaceShader(w, &tree, 1);
       },
       [](TR_Attribute const& a) { return a.surfaceStartNode == 1; }},
  };
  const float left[12] = {-2, 0, 5, -1, 0, 5, -1, 1, 5, -2, 1, 5};
  const float right[12] = {1, 0, 5, 2, 0, 5, 2, 1, 5, 1, 1, 5};
  const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TR_RiAttributeBegin(world);
    // Objects pile up in the one world from case to case, so the two polygons are found relative
    // to the count before them. The ASSERT on the count below guards the lookups at before and
    // before + 1.
    const int before = world->objects->count;
    TR_RiPolygon(world, 4, "P", left, "N", N, nullptr);
    c.change(world);
    TR_RiPolygon(world, 4, "P", right, "N", N, nullptr);
    ASSERT_EQ(world->objects->count, before + 2);
    TR_Attribute const* first = TR_objects_attribute(world, int(TR_objects_get(world, before)->attributeIndex));
    TR_Attribute const* second = TR_objects_attribute(world, int(TR_objects_get(world, before + 1)->attributeIndex));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The first polygon's record must lack the change and the second's must have it, which can
    // hold only if the two polygons refer to different records.
    EXPECT_FALSE(c.changed(*first));
    EXPECT_TRUE(c.changed(*second));
    // The block still ends where it began.
    const int outer = first->parent;
    // Ending the block must lead back to the record outside it even though the change may have put
    // a second record in use within the block. That outer record must not have taken the change
    // either.
    TR_RiAttributeEnd(world);
    EXPECT_EQ(world->currentAttribute, outer);
    EXPECT_FALSE(c.changed(*Current()));
  }
}

// A change made between two blocks goes to the record the blocks were
// begun in: to a copy when a primitive was made under that record before
// the blocks ("card" stays as it was, "veil" takes the change), to the
// record itself when none was (no copy is made for each block that ended).
TEST_F(Attributes, ChangesBetweenBlocksCopyOnlyARecordInUse) {
  const float card[12] = {-2, 0, 5, -1, 0, 5, -1, 1, 5, -2, 1, 5};
  const float veil[12] = {1, 0, 5, 2, 0, 5, 2, 1, 5, 1, 1, 5};
  const float inner[12] = {0, 2, 5, 1, 2, 5, 1, 3, 5, 0, 3, 5};
  const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  // The polygon inside a block uses the block's own record, not the one around it. The blocks
  // therefore must not make the outer record count as in use.
  auto block = [&]() {
    TR_RiAttributeBegin(world);
    TR_RiPolygon(world, 4, "P", inner, "N", N, nullptr);
    TR_RiAttributeEnd(world);
  };
  auto recordOf = [&](int object) {
    return TR_objects_attribute(world, int(TR_objects_get(world, object)->attributeIndex));
  };
  for (bool primitiveBefore : {true, false}) {
    SCOPED_TRACE(primitiveBefore ? "a primitive before the blocks" : "no primitive before the blocks");
    TR_RiAttributeBegin(world);
    const int outer = world->currentAttribute;
    const int first = world->objects->count;
    if (primitiveBefore) TR_RiPolygon(world, 4, "P", card, "N", N, nullptr);
    block();
    block();
    // Taken after both blocks have pushed their records, so the difference checked below is due to
    // the matte call and the veil alone: one copy when the card already uses the outer record,
    // none otherwise.
    const int records = world->attributes->count;
    TR_RiMatte(world, 1);
    TR_RiPolygon(world, 4, "P", veil, "N", N, nullptr);
    EXPECT_EQ(world->attributes->count, records + (primitiveBefore ? 1 : 0));
    if (primitiveBefore) {
      EXPECT_EQ(recordOf(first)->flags & TR_ATTR_MATTE, 0u) << "the card took the veil's matte";
      // The card keeps the original index, so it is the copy that takes the change and serves the
      // primitives that follow.
      EXPECT_EQ(int(TR_objects_get(world, first)->attributeIndex), outer);
    }
    EXPECT_NE(recordOf(world->objects->count - 1)->flags & TR_ATTR_MATTE, 0u);
    TR_RiAttributeEnd(world);
  }
}

// ---- Transforms ----

class Transforms : public WorldTest {};

TEST_F(Transforms, TranslateMovesTheObjectAndTheViewTarget) {
  TR_RiTranslate(world, 1.0f, 2.0f, 3.0f);
  // The reference is read again after TR_RiScale, which works because the scale changes this same
  // record and does not push a new one. In mat[0][row][column] the first index is the motion
  // sample, and the translation sits in column 3.
  TR_Attribute const& record = *Current();
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[0][0][3], 1.0f);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[0][2][3], 3.0f);
  EXPECT_FLOAT_EQ(record.worldToObject.mat[0][1][3], -2.0f);
  EXPECT_FLOAT_EQ(world->viewTarget[0], -1.0f);
  EXPECT_FLOAT_EQ(world->viewTarget[2], -3.0f);
  // The scale is applied on the object's side of the translation, so the offset stays 1 and does
  // not become 2: the object point (1, 0, 0) is first scaled to 2 and then moved to 3.
  TR_RiScale(world, 2.0f, 2.0f, 2.0f);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[0][0][0], 2.0f);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[0][0][3], 1.0f);
}

TEST_F(Transforms, RotateAboutEachAxis) {
  TR_RiRotate(world, 90.0f, 0.0f, 0.0f, 1.0f);
  float const(*m)[4] = Current()->objectToWorld.mat[0];
  // Rotations turn the left-handed way: a point on x turns onto -y.
  EXPECT_NEAR(m[0][0], 0.0f, 1e-6);
  EXPECT_NEAR(m[1][0], -1.0f, 1e-6);
  // Without the reset the second rotation would be combined with the first. Column 1 then shows y
  // turning onto -z, the same sense as x onto -y above.
  TR_RiIdentity(world);
  TR_RiRotate(world, 90.0f, 1.0f, 0.0f, 0.0f);
  EXPECT_NEAR(m[1][1], 0.0f, 1e-6);
  EXPECT_NEAR(m[2][1], -1.0f, 1e-6);
}

TEST_F(Transforms, DerivedTransformsFollowTheCamera) {
  // Matrices passed in carry their translation in the last row, while the records hold it in
  // column 3, so the call transposes. Camera and object offsets add up to 10 + 5 = 15 along z, and
  // the inverse has -15.
  const float worldToCamera[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 10, 1}};
  TR_RiXSetCameraMatrices(world, worldToCamera);
  TR_RiTranslate(world, 0.0f, 0.0f, 5.0f);
  TR_Attribute const& record = *Current();
  EXPECT_FLOAT_EQ(record.objectToCamera.mat[0][2][3], 15.0f);
  EXPECT_FLOAT_EQ(record.cameraToObject.mat[0][2][3], -15.0f);
}

// Each TR_RiTransform in the block writes one sample and moves on to the next, wrapping after two:
// the third call lands on sample 0 again. It replaces the matrix there, giving 3 and not 1 + 3 =
// 4, and leaves sample 1 at 2.
TEST_F(Transforms, TransformInsideATwoSampleBlockWritesAlternateSamples) {
  const float first[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}};
  const float second[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, 0, 0, 1}};
  const float third[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {3, 0, 0, 1}};
  TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
  TR_RiTransform(world, first);
  TR_RiTransform(world, second);
  TR_Attribute const& record = *Current();
  EXPECT_EQ(record.objectToWorld.samples, 2);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[0][0][3], 1.0f);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[1][0][3], 2.0f);
  TR_RiTransform(world, third);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[0][0][3], 3.0f);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[1][0][3], 2.0f);
  TR_RiMotionEnd(world);
}

TEST_F(Transforms, ConcatOutsideABlockReachesBothSamples) {
  TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
  TR_RiTranslate(world, 1.0f, 0.0f, 0.0f);
  TR_RiTranslate(world, 2.0f, 0.0f, 0.0f);
  TR_RiMotionEnd(world);
  // After MotionEnd a transform applies to both samples, not to the next one in turn. Each keeps
  // its own offset, 1 and 2, and the inverse of sample 1 is brought up to date as well.
  TR_RiScale(world, 3.0f, 3.0f, 3.0f);
  TR_Attribute const& record = *Current();
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[0][0][0], 3.0f);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[1][0][0], 3.0f);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[0][0][3], 1.0f);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[1][0][3], 2.0f);
  EXPECT_FLOAT_EQ(record.worldToObject.mat[1][0][0], 1.0f / 3.0f);
}

TEST_F(Transforms, PendingAttributeIsPushedBeforeATransform) {
  // A pending push is carried out by the next transform call, before the matrix is changed.
  // Pushing afterwards would put the translation into record 0, which must still show 0.
  world->newAttributePending = 1;
  TR_RiTranslate(world, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(world->currentAttribute, 1);
  EXPECT_EQ(world->newAttributePending, 0);
  EXPECT_FLOAT_EQ(world->attributes->array[0]->objectToWorld.mat[0][0][3], 0.0f);
  EXPECT_FLOAT_EQ(Current()->objectToWorld.mat[0][0][3], 1.0f);
}

TEST_F(Transforms, IncrementMotionSampleIndexWraps) {
  // With two samples the index goes 0, 1, 0; an index left at 2 would point past the last sample.
  world->motionSamples = 2;
  TR_RiIncrementMSI(world);
  EXPECT_EQ(world->motionSampleIndex, 1);
  TR_RiIncrementMSI(world);
  EXPECT_EQ(world->motionSampleIndex, 0);
}

TEST_F(Transforms, PerspectiveConcatenatesItsMatrix) {
  TR_RiPerspective(world, 90.0f);
  float const(*m)[4] = Current()->objectToWorld.mat[0];
  EXPECT_NEAR(m[0][0], 1.0f, 1e-6);
  EXPECT_NEAR(m[1][1], 1.0f, 1e-6);
  // The depth term depends on the far plane the camera holds, so it is read from there; with a far
  // plane of 101 the entry would be -1.01. The scale of 1 on x and y is 1 / tan(45 degrees), half
  // of the 90 degree view.
  const float f = world->camera->farClipping;
  EXPECT_NEAR(m[2][3], -f / (f - 1), 1e-3);
}

}  // namespace
