// Transform channels: translations, rotations and scales build an actor's
// local and scale matrices in channel-list order.
#include <gtest/gtest.h>

#include <cmath>

#include "ChannelScene.h"
#include "DEConformableScaleParm.h"
#include "DEFigure.h"
#include "DERotParm.h"
#include "DETranParm.h"
#include "MAT.h"

namespace {

// Runs transform channels on actors in a ChannelScene and compares the matrices and values they
// produce. A test adds channels by type id and sets their values, then runs one channel through
// Apply, runs the actor's whole list through CalcLocalMat, or reads a single result with
// ChannelScene::Value. GoogleTest builds a new fixture, and so a new scene, for each test, but
// gIOFlags is global and outlives them, so tests that depend on it set it themselves.
class TransformTest : public ::testing::Test {
 protected:
  ChannelScene cs;

  // Compares exactly, so even a rounding error counts as a change to the matrix.
  static bool IsIdentity(float m[4][4]) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
    return true;
  }
  static void ExpectNear(float a[4][4], float b[4][4]) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(a[i][j], b[i][j], 1e-5f) << i << "," << j;
  }
  // Resets both matrices and applies one channel at a weight.
  static void Apply(DEActor3D* a, DEParm* p, float weight) {
    // Channels accumulate into these matrices. Without the reset, a uniform scale of 2 from one
    // case would still be in column 1 when the next case scales only column 0.
    MAT_Identity(a->fLocalMat);
    MAT_Identity(a->fScaleMat);
    p->DoFunction(weight);
  }
};

TEST_F(TransformTest, FactoryBuildsTheFamilies) {
  struct Case {
    int id;
    uint32_t color;
  } cases[] = {{73, 0xffffc07f}, {74, 0xffffc07f}, {75, 0xffffc07f}, {67, 0xffffff90}, {68, 0xffffff90},
               {69, 0xffffff90}, {56, 0xffa0ffa0}, {70, 0xffa0ffa0}, {55, 0xffa0ffa0}, {66, 0xffa0ffa0}};
  for (const Case& tc : cases) {
    DEParm* p = static_cast<DEParm*>(DEScene::CreateObject(tc.id, &cs.scene, nullptr));
    // Must be fatal, since the checks below dereference the pointer.
    ASSERT_NE(p, nullptr) << tc.id;
    EXPECT_EQ(p->ObjectID(), tc.id);
    EXPECT_EQ(p->ColorFunc()(), tc.color) << tc.id;
    EXPECT_TRUE(p->CanBeSetToIdentity());
    // The channel was never added to an actor, so the test frees it.
    delete p;
  }
}

TEST_F(TransformTest, HalfWeightAppliesHalfTheTransform) {
  DEActor3D* a = cs.AddActor("box");
  DEParm* scale = cs.AddParm(a, 56, "scale", 10);
  DEParm* rot = cs.AddParm(a, 69, "zRotate", 3);
  DEParm* tran = cs.AddParm(a, 73, "xTran", 4);
  scale->SetValue(3.0f);
  rot->SetValue(90.0f);
  tran->SetValue(4.0f);

  Apply(a, scale, 0.5f);
  // The weight blends from the neutral 1, not from 0: 1 + (3 - 1) * 0.5 = 2, where plain
  // multiplication would give 1.5.
  EXPECT_FLOAT_EQ(a->fScaleMat[0][0], 2.0f);
  EXPECT_FLOAT_EQ(a->fScaleMat[2][2], 2.0f);
  EXPECT_TRUE(IsIdentity(a->fLocalMat));

  Apply(a, rot, 0.5f);
  float r[4][4];
  // 90 degrees at half weight is 45; the factor converts degrees to radians.
  MAT_Rotate('z', r, 45.0f * 0.017453292f);
  ExpectNear(a->fLocalMat, r);
  EXPECT_FLOAT_EQ(a->AppliedRotation(2), 45.0f);

  Apply(a, tran, 0.5f);
  // Translation lives in row 3 of the matrix: 4 * 0.5 = 2.
  EXPECT_FLOAT_EQ(a->fLocalMat[3][0], 2.0f);
  EXPECT_FLOAT_EQ(a->TranslationValue(0), 2.0f);
}

TEST_F(TransformTest, NeutralValuesLeaveTheMatricesAlone) {
  DEActor3D* a = cs.AddActor("box");
  DEParm* tran = cs.AddParm(a, 74, "yTran", 5);
  DEParm* rot = cs.AddParm(a, 67, "xRotate", 1);
  DEParm* scale = cs.AddParm(a, 71, "yScale", 8);
  // Seeds a stale value, so the 0 read back below proves that the channel wrote it even though the
  // matrix stayed identity.
  a->SetTranslationValue(1, 9.0f);
  scale->SetValue(1.0f);
  a->CalcLocalMat();
  EXPECT_TRUE(IsIdentity(a->fLocalMat));
  EXPECT_TRUE(IsIdentity(a->fScaleMat));
  EXPECT_EQ(a->TranslationValue(1), 0.0f) << "the translation still stores its value";

  tran->SetValue(3.0f);
  // With orientation in use, the translation is only stored on the actor and stays out of
  // fLocalMat.
  a->SetOrientationInUse(true);
  Apply(a, tran, 1.0f);
  EXPECT_EQ(a->TranslationValue(1), 3.0f);
  EXPECT_TRUE(IsIdentity(a->fLocalMat));
  (void)rot;
}

TEST_F(TransformTest, ListOrderIsTheOrderOfTheTransforms) {
  DEActor3D* a = cs.AddActor("box");
  DEParm* x = cs.AddParm(a, 67, "xRotate", 1);
  DEParm* y = cs.AddParm(a, 68, "yRotate", 2);
  DEParm* t = cs.AddParm(a, 75, "zTran", 6);
  cs.AddParm(a, 69, "zRotate", 3);  // at 0 it adds nothing but completes the order
  x->SetValue(30.0f);
  y->SetValue(60.0f);
  t->SetValue(5.0f);
  a->CalcLocalMat();
  float rx[4][4], ry[4][4], tz[4][4], tmp[4][4], expected[4][4];
  MAT_Rotate('x', rx, 30.0f * 0.017453292f);
  MAT_Rotate('y', ry, 60.0f * 0.017453292f);
  MAT_Identity(tz);
  tz[3][2] = 5.0f;
  // Concatenates in list order. Rotations about different axes do not commute, so swapping x and y
  // would give another matrix.
  MAT_Concat4x4(rx, ry, tmp);
  MAT_Concat4x4(tmp, tz, expected);
  ExpectNear(a->fLocalMat, expected);
  long gimbal[3];
  // Lists the rotation axes in channel order, 0 for x; the zTran between yRotate and zRotate takes
  // no slot.
  a->GetGimbal(gimbal);
  EXPECT_EQ(gimbal[0], 0);
  EXPECT_EQ(gimbal[1], 1);
  EXPECT_EQ(gimbal[2], 2);
}

TEST_F(TransformTest, ScalesWorkOnTheirColumnsAndMatrix) {
  DEActor3D* a = cs.AddActor("box");
  struct Case {
    int id;
    bool local;
    int column;  // -1: all three
  } cases[] = {{56, false, -1}, {70, false, 0}, {71, false, 1}, {72, false, 2},
               {55, true, -1},  {64, true, 0},  {65, true, 1},  {66, true, 2}};
  for (const Case& tc : cases) {
    DEParm* p = cs.AddParm(a, tc.id, "s", 7);
    p->SetValue(2.0f);
    Apply(a, p, 1.0f);
    // A pointer to rows of four lets one set of checks serve either matrix.
    float(*changed)[4] = tc.local ? a->fLocalMat : a->fScaleMat;
    float(*other)[4] = tc.local ? a->fScaleMat : a->fLocalMat;
    EXPECT_TRUE(IsIdentity(other)) << tc.id;
    for (int c = 0; c < 3; ++c)
      EXPECT_FLOAT_EQ(changed[c][c], (tc.column < 0 || tc.column == c) ? 2.0f : 1.0f) << tc.id << " " << c;
    a->DeleteParm(p, true);
  }
}

TEST_F(TransformTest, ScaleZeroGuard) {
  DEActor3D* a = cs.AddActor("box");
  DEParm* plain = cs.AddParm(a, 56, "scale", 10);
  DEParm* propagating = cs.AddParm(a, 55, "propagatingScale", 10);
  // Clears whatever an earlier test left in the global flags, which affect how values are limited.
  gIOFlags = 0;
  struct Case {
    float keyed;
    // On reading, the plain scale replaces only an exact 0, while the propagating one also
    // replaces tiny values of either sign; -5e-7 becomes +0.001.
    float plain, propagating;
  } cases[] = {{0.0f, 0.001f, 0.001f}, {5e-7f, 5e-7f, 0.001f}, {-5e-7f, -5e-7f, 0.001f}, {0.5f, 0.5f, 0.5f}};
  for (const Case& tc : cases) {
    // Keys hold what a file gave them; the setter's guard is not involved.
    plain->Interp()->GetKey(0).value = tc.keyed;
    propagating->Interp()->GetKey(0).value = tc.keyed;
    EXPECT_FLOAT_EQ(ChannelScene::Value(plain), tc.plain) << tc.keyed;
    EXPECT_FLOAT_EQ(ChannelScene::Value(propagating), tc.propagating) << tc.keyed;
  }
  // The setter is stricter than the read for the plain scale: 1e-7 becomes 0.001 here, although a
  // keyed 5e-7 was read back unchanged above.
  plain->SetValue(1e-7f);
  propagating->SetValue(-1e-7f);
  EXPECT_FLOAT_EQ(plain->StaticValue(), 0.001f);
  EXPECT_FLOAT_EQ(propagating->StaticValue(), 0.001f);
  EXPECT_EQ(plain->IdentityValue(), 1.0f);
}

TEST_F(TransformTest, ConformingScaleMultipliesTheTargetsValue) {
  DEActor3D* body = cs.AddActor("chest");
  DEActor3D* shirt = cs.AddActor("chest shirt");
  DEFigure bodyFigure(&cs.scene, nullptr), shirtFigure(&cs.scene, nullptr);
  body->SetFigure(&bodyFigure);
  shirt->SetFigure(&shirtFigure);
  shirt->SetConformingTargetActor(body);
  DEParm* target = cs.AddParm(body, 56, "scale", 10);
  DEParm* own = cs.AddParm(shirt, 56, "scale", 10);
  target->SetValue(1.5f);
  own->SetValue(2.0f);
  // A conforming target alone changes nothing; the figure flags set next switch the multiplication
  // on.
  EXPECT_FLOAT_EQ(ChannelScene::Value(own), 2.0f);
  shirtFigure.SetFigureFlags(DEFigure::kConforming | DEFigure::kConformScale);
  // Own value times the target's: 2.0 * 1.5 = 3.0.
  EXPECT_FLOAT_EQ(ChannelScene::Value(own), 3.0f);
  // Reading the shirt's scale must not leave this flag set on the target.
  EXPECT_FALSE(body->SkipParmValueOps());
  // The figures are locals and die before the fixture's scene, so the actors must let go of them
  // first.
  body->SetFigure(nullptr);
  shirt->SetFigure(nullptr);
}

TEST_F(TransformTest, GoalOfASwitchedOffChainReadsZero) {
  DEActor3D* hand = cs.AddActor("hand");
  DEParm* t = cs.AddParm(hand, 73, "xTran", 4);
  t->SetValue(2.0f);
  DEInkyChain chain;
  chain.NewLink();
  chain.SetOnOff(true);
  hand->SetGoalChain(&chain);
  hand->SetIKGoal(true);
  EXPECT_FLOAT_EQ(ChannelScene::Value(t), 2.0f);
  chain.SetOnOff(false);
  // The channel's value is still 2; only the switched-off chain makes it read as 0.
  EXPECT_FLOAT_EQ(ChannelScene::Value(t), 0.0f);
  // Detaches the local chain before it is destroyed, as the actor outlives it.
  hand->SetGoalChain(nullptr);
}

TEST_F(TransformTest, QuaternionRotationWithOneKeyIgnoresLimits) {
  DEActor3D* a = cs.AddActor("box");
  DEParm* r = cs.AddParm(a, 67, "xRotate", 1);
  r->SetMaxValue(10.0f);
  // Lets SetValue store 50 despite the maximum of 10. The flag is cleared again so that the read
  // below applies the limit.
  gIOFlags = kIONoClamp;
  r->SetValue(50.0f);
  gIOFlags = 0;
  EXPECT_FLOAT_EQ(ChannelScene::Value(r), 10.0f);
  r->Interp()->SetInterpFlags(r->Interp()->GetInterpFlags() | kInterpQuaternion);
  // The limit had acted only on the read, so the stored 50 reappears once the single key is
  // treated as quaternion.
  EXPECT_FLOAT_EQ(ChannelScene::Value(r), 50.0f);

  r->Interp()->SetKeyFrame(20, 1.0f, nullptr);
  // Evaluating between the keys leaves the splines clean, so a dirty flag after the next call
  // could come only from InterpolateAllFrames.
  r->Interp()->FrameValue(10.5f);
  EXPECT_FALSE(r->Interp()->SplinesDirty());
  r->InterpolateAllFrames();
  EXPECT_FALSE(r->Interp()->SplinesDirty()) << "quaternion curves are left alone";
}

}  // namespace
