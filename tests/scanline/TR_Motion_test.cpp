// Motion blocks, ignored calls and edit calls.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ScanlineTestWorld.h"
#include "TR_Objects.h"

using scanlinetest::Printed;
using scanlinetest::WorldTest;

namespace {

// Calls the renderer's motion, attribute and edit functions on a test world and then reads the
// world's records directly to see what each call left behind. The motion tests follow the two
// samples of a transform from the copy at the start of a block to the reset of the count at its
// end. The edit tests name a record inside an attribute block and later select it again by that
// name.
class Motion : public WorldTest {};

// The offset stands in the last row here but is read back from mat[sample][0][3], so storing
// transposes. The offsets 4 and 9 tell which call filled a sample.
const float kShift[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {4, 0, 0, 1}};
const float kOther[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {9, 0, 0, 1}};

TEST_F(Motion, ABlockStartsWithEqualSamples) {
  TR_RiTransform(world, kShift);
  TR_RiMotionBegin(world, 2, 0.0f, 1.0f);
  TR_Attribute const& record = *Current();
  EXPECT_EQ(record.objectToWorld.samples, 2);
  EXPECT_EQ(memcmp(record.objectToWorld.mat[0], record.objectToWorld.mat[1], sizeof(record.objectToWorld.mat[0])),
            0);
  EXPECT_EQ(world->camera->worldToScreen.samples, 2);
  // The first transform inside the block replaces sample 0 only, so sample 1 still holds the 4
  // copied at the start.
  TR_RiTransform(world, kOther);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[0][0][3], 9.0f);
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[1][0][3], 4.0f);
  TR_RiMotionEnd(world);
  EXPECT_EQ(world->motionSamples, 1);
  // The end resets the world's count, while the record keeps 2 because it still holds two
  // different matrices.
  EXPECT_EQ(record.objectToWorld.samples, 2);
}

TEST_F(Motion, AOneSampleBlockCopiesNothing) {
  // The 5 is a marker in the unused second sample: a copy from sample 0 would overwrite it.
  Current()->objectToWorld.mat[1][0][3] = 5.0f;
  TR_RiMotionBegin(world, 1, 0.0f);
  TR_Attribute& record = *Current();
  EXPECT_FLOAT_EQ(record.objectToWorld.mat[1][0][3], 5.0f);
  for (TR_Transform* t : {&record.objectToWorld, &record.screenToObject, &world->camera->worldToCamera,
                                &world->camera->screenToWorld})
    EXPECT_EQ(t->samples, 1);
}

TEST_F(Motion, MoreThanTwoSamplesAreRefused) {
  // Starting from 1 shows that a refused block does not reset the sample index either.
  world->geometrySample = 1;
  TR_RiMotionBegin(world, 3, 0.0f, 0.5f, 1.0f);
  EXPECT_EQ(world->motionSamples, 1);
  EXPECT_EQ(world->geometrySample, 1);
  EXPECT_EQ(Current()->objectToWorld.samples, 1);
  EXPECT_NE(Printed().find("Warning: "), std::string::npos);
}

TEST_F(Motion, MotionFactorAndIgnoredCalls) {
  TR_RiMotionFactor(world, 0.5f);
  EXPECT_FLOAT_EQ(Current()->motionFactor, 0.5f);
  TR_RiObjectBegin(world);
  TR_RiObjectEnd(world);
  TR_RiObjectInstance(world, nullptr);
  TR_RiErrorHandler(world, nullptr);
  TR_RiErrorMode(world, "print", nullptr);
  TR_RiArchiveRecord(world, "comment", "%s", "x");
  const float bound[6] = {0};
  TR_RiBound(world, bound);
  TR_RiReverseOrientation(world);
  EXPECT_EQ(Printed(), "");
  EXPECT_EQ(world->attributes->count, 1);
}

class Edit : public WorldTest {};

TEST_F(Edit, NamedAttributesBecomeCurrentAgain) {
  char name[] = "hair";
  TR_RiAttributeBegin(world);
  TR_RiAttribute(world, "identifier", "name", name, nullptr);
  TR_RiShadingRate(world, 4.0f);
  TR_RiAttributeEnd(world);
  EXPECT_EQ(world->currentAttribute, 0);

  TR_RiEditWorldBegin(world);
  EXPECT_EQ(world->editMode, 1);
  // No render is running, so there is nothing to pause.
  EXPECT_EQ(TR_RiEditBegin(world), 0);
  TR_RiEditAttributeBegin(world, "unknown");
  EXPECT_EQ(world->currentAttribute, 0);
  TR_RiEditAttributeBegin(world, "hair");
  EXPECT_EQ(world->currentAttribute, 1);
  TR_RiShadingRate(world, 9.0f);
  // The record keeps the square root of the rate, so 9 is stored as 3.
  EXPECT_FLOAT_EQ(world->attributes->array[1]->shadingRate, 3.0f);
  TR_RiEditAttributeEnd(world);
  // With records 0 and 1 this index is 2, one past the last.
  EXPECT_EQ(world->currentAttribute, world->attributes->count);
  // A push from there copies the last record there is.
  TR_RiAttributeBegin(world);
  EXPECT_EQ(world->currentAttribute, 2);
  EXPECT_EQ(Current()->parent, 1);
  TR_RiEditEnd(world);
  TR_RiEditWorldEnd(world);
}

// Geometry in a block makes later changes in that block work on a copy of
// its record; an edit of the named record after the frame is described
// still changes that record itself.
TEST_F(Edit, EditsAfterGeometryChangeTheNamedRecord) {
  char name[] = "skin";
  TR_RiAttributeBegin(world);
  TR_RiAttribute(world, "identifier", "name", name, nullptr);
  TR_RiSphere(world, 1.0f, -1.0f, 1.0f, 360.0f, nullptr);
  TR_RiAttributeEnd(world);
  const int records = world->attributes->count;
  TR_RiEditAttributeBegin(world, "skin");
  ASSERT_EQ(world->currentAttribute, 1);
  TR_RiShadingRate(world, 9.0f);
  TR_RiTranslate(world, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(world->currentAttribute, 1);
  EXPECT_EQ(world->attributes->count, records);
  EXPECT_FLOAT_EQ(world->attributes->array[1]->shadingRate, 3.0f);
  TR_RiEditAttributeEnd(world);
}

TEST(EditWithoutWorld, CallsDoNothing) {
  TR_RiEditAttributeBegin(nullptr, "x");
  TR_RiEditAttributeEnd(nullptr);
  // No sample times are passed, so the call has to return before it reads them.
  TR_RiMotionBegin(nullptr, 2);
  TR_RiMotionEnd(nullptr);
  EXPECT_EQ(TR_RiEditBegin(nullptr), 0);
}

}  // namespace
