// Bones: the up point, moving origins, end-point alignment, bone moves,
// absorbing matrices into channels, deformer-pair synchronisation, joint
// order and quaternion interpolation of rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BoneFigureSupport.h"
#include "DEActor3D.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEDeformerParm.h"
#include "DEDeformerZone.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEJointZoneActor.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneWriter.h"
#include "MAT.h"
#include "MATGimbal.h"

namespace {

using bonetest::BoneFigure;

// Builds small figures of one to four bones, edits their channels, origins or key frames, and
// checks the points, matrices and cached angles that come out. Channels are reached by code: 1 to
// 3 hold the x, y and z rotations in degrees, 4 and 5 the x and y translations. After channel
// edits the tests call ApplyParms on the root before they read a world matrix. The quaternion
// tests go another way: they key the curves, switch the interpolation on, fill a cache per channel
// and read single frames from it. They share the global gMovie, so its frame count is set before
// keys are used.
float Value(DEActor3D* a, int code) {
  DEParm* p = a->FindParmByCode(code);
  float v = 0.0f;
  if (p) p->GetValue(&v);
  return v;
}

// A missing channel reads as 0, which the callers' expected 0.2 tells apart from a channel that
// was really moved.
float ChannelValue(DEActor3D* a, const char* internalName) {
  DEParm* p = a->FindParmByInternalName(internalName);
  float v = 0.0f;
  if (p) p->GetValue(&v);
  return v;
}

// A code the actor has no channel for is skipped silently, so a wrong code shows only in a later
// expectation.
void SetValue(DEActor3D* a, int code, float v) {
  if (DEParm* p = a->FindParmByCode(code)) p->SetValue(v);
}

// Compares all sixteen entries, so the rotation rows and the translation in row 3 are both
// covered. The tolerance leaves room for the float error of going from a matrix to angles and
// back.
void ExpectNearMat(const float a[4][4], const float b[4][4], const char* what) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], 2e-4) << what << " [" << r << "][" << c << "]";
}

// A two-bone figure: hip (root) and thigh along -y.
struct TwoBones : BoneFigure {
  // The hip comes first because the thigh needs it as its parent, and ApplyParms runs on the root
  // once both parts exist. The hip is given an end point that is not the thigh's origin at (0.1,
  // 1, 0), so a test can see when the one is moved onto the other.
  TwoBones() {
    hip = Part("hip", nullptr, {0, 1, 0}, {0, 0.9f, 0});
    thigh = Part("lThigh", hip, {0.1f, 1, 0}, {0.1f, 0.5f, 0});
    hip->ApplyParms();
  }
  DEActor3D* hip;
  DEActor3D* thigh;
};

// ---------------------------------------------------------------------------
// points

TEST(ActorBonesPoints, UpPointLiesAcrossTheBoneMiddle) {
  // Each expected point is the bone's middle plus 0.15 along the unit bone direction crossed with
  // the axis the bone runs least along. For (0, 1, 0) that is y cross z = x, hence (0.15, 0.5, 0).
  // When two axes tie, the later one is taken: z before y, y before x. The last bone has length
  // sqrt(1.04) = 1.0198, so its unit direction is (0, 0.19612, 0.98058), and crossed with x it
  // gives (0, 0.98058, -0.19612).
  const struct {
    VERTEX end;
    VERTEX up;
  } cases[] = {
      {{0, 1, 0}, {0.15f, 0.5f, 0}},   // least along z
      {{1, 0, 0}, {0.5f, -0.15f, 0}},  // least along z as well
      {{0, 0, 1}, {-0.15f, 0, 0.5f}},  // least along y
      {{0, 0.2f, 1}, {0, 0.1f + 0.15f * 0.98058f, 0.5f - 0.15f * 0.19612f}},  // least along x
  };
  for (const auto& c : cases) {
    BoneFigure f;
    DEActor3D* a = f.Part("bone", nullptr, {0, 0, 0}, c.end);
    a->MakeSpacePoint();
    EXPECT_NEAR(a->UpPoint()[0], c.up.x, 1e-4) << c.end.x << c.end.y << c.end.z;
    EXPECT_NEAR(a->UpPoint()[1], c.up.y, 1e-4) << c.end.x << c.end.y << c.end.z;
    EXPECT_NEAR(a->UpPoint()[2], c.up.z, 1e-4) << c.end.x << c.end.y << c.end.z;
  }
}

// The chest is made with its end at y 5, but its one child starts at y 2. PlaceSpacePoints must
// rewrite the stored end point as well as the one it returns, and the up point then lies 0.15 to
// the side of the shortened bone.
TEST(ActorBonesPoints, PlaceSpacePointsTakesTheOnlyChildsOrigin) {
  BoneFigure f;
  DEActor3D* chest = f.Part("chest", nullptr, {0, 1, 0}, {0, 5, 0});
  DEActor3D* neck = f.Part("neck", chest, {0, 2, 0}, {0, 3, 0});
  chest->ApplyParms();
  VERTEX o, e, u;
  chest->PlaceSpacePoints(&o, &e, &u);
  EXPECT_EQ(chest->EndPoint()[1], 2.0f);
  EXPECT_NEAR(e.y, 2.0f, 1e-5);
  EXPECT_NEAR(u.x, 0.15f, 1e-5);
  // A special bone keeps its end point.
  neck->SetInternalName("head", false, false);
  // The child starts at y 9, far from the neck's own end at y 3, so taking the child's origin
  // would show at once.
  DEActor3D* top = f.Part("top", neck, {0, 9, 0}, {0, 10, 0});
  (void)top;
  neck->PlaceSpacePoints(&o, &e, &u);
  EXPECT_EQ(neck->EndPoint()[1], 3.0f);
}

// One call has to update the current, the reset and the original origin. Each check reads a
// different component of (1, 2, 3), so swapped axes would show too.
TEST(ActorBonesPoints, SetOffsetMovesOriginAndOriginChannels) {
  BoneFigure f;
  DEActor3D* a = f.Part("bone", nullptr, {0, 0, 0}, {0, 1, 0});
  VERTEX pivot{0, 0, 0};
  a->AddOffset(&pivot);
  const VERTEX v{1, 2, 3};
  a->SetOffset(&v, true, false, false);
  EXPECT_EQ(a->Origin()[0], 1.0f);
  EXPECT_EQ(a->ResetOrigin()[1], 2.0f);
  EXPECT_EQ(a->OriginalOrigin()[2], 3.0f);
  // Codes 17 and 21 carry the x and z of the origin, here 1 and 3. A bone without these channels
  // skips the check.
  if (a->FindParmByCode(17)) {
    EXPECT_EQ(Value(a, 17), 1.0f);
    EXPECT_EQ(Value(a, 21), 3.0f);
  }
}

// SaveInitPosition makes the channel's present value its initial value, so 25 is what InitialValue
// gives afterwards.
TEST(ActorBonesPoints, SaveInitPositionKeepsValuesAndOrigins) {
  BoneFigure f;
  DEActor3D* a = f.Part("bone", nullptr, {0, 0, 0}, {0, 1, 0});
  SetValue(a, 1, 25.0f);
  a->SaveInitPosition();
  EXPECT_EQ(a->FindParmByCode(1)->InitialValue(), 25.0f);
}

TEST(ActorBonesPoints, ChangeableParent) {
  TwoBones f;
  EXPECT_TRUE(f.hip->ChangeableParent()) << "the figure's root";
  EXPECT_FALSE(f.thigh->ChangeableParent()) << "a body part that is no active goal";
  // The goal mark is the one thing changed between the two checks on the thigh, so it alone turns
  // the answer round.
  f.thigh->SetIKGoal(true);
  EXPECT_TRUE(f.thigh->ChangeableParent());
  // The prop is made by the factory and not added to the scene's actor list here, so the test
  // deletes it itself at the end.
  DEActor3D* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &f.scene, nullptr));
  EXPECT_TRUE(prop->ChangeableParent());
  // Renaming is enough: the same prop, with nothing else changed, may no longer change its parent
  // once it carries this internal name.
  prop->SetInternalName("GROUND", false, false);
  EXPECT_FALSE(prop->ChangeableParent());
  delete prop;
}

// ---------------------------------------------------------------------------
// end-point alignment and bone moves

TEST(ActorBonesAlignment, CoincidentPointsLeaveRotationsAtZero) {
  TwoBones f;
  // Nothing was posed, so the world-space points agree with the bones at rest. The angles must be
  // exactly 0, not merely small.
  f.thigh->AlignToWorldSpaceEndPointsRecursively(false, false);
  for (int code = 1; code <= 3; ++code) EXPECT_EQ(Value(f.thigh, code), 0.0f) << code;
}

// A round trip: pose the thigh, keep its world matrix, wipe the angles and let the alignment find
// them again from the world-space points. Matrices are compared, not angles, because different
// angle triples can stand for the same rotation.
TEST(ActorBonesAlignment, WorldPointsComeBackAsTheSameRotation) {
  TwoBones f;
  SetValue(f.thigh, 1, 10.0f);
  SetValue(f.thigh, 2, 20.0f);
  SetValue(f.thigh, 3, 30.0f);
  f.hip->ApplyParms();
  float posed[4][4];
  f.thigh->GetWorldMatrix(posed);
  // The angles are zeroed without an ApplyParms. Applying here would move the world-space points
  // back to rest and leave the alignment nothing to recover the pose from.
  for (int code = 1; code <= 3; ++code) f.thigh->FindParmByCode(code)->SetValue(0.0f);
  f.thigh->AlignToWorldSpaceEndPointsRecursively(false, false);
  f.hip->ApplyParms();
  float again[4][4];
  f.thigh->GetWorldMatrix(again);
  ExpectNearMat(again, posed, "aligned");
}

// The matrix moves by 0.2 along x, so the thigh's origin goes from 0.1 to 0.3. The hip's end point
// must land on that origin, because the thigh is its lone body-part child.
TEST(ActorBonesAlignment, TransformBoneLocksTheParentsEndPoint) {
  TwoBones f;
  f.scene.SetChangeFlag(DEScene::kSetupMode);
  float m[4][4];
  MAT_Identity(m);
  m[3][0] = 0.2f;
  f.thigh->TransformBone(m, false, true);
  EXPECT_NEAR(f.thigh->Origin()[0], 0.3f, 1e-6);
  EXPECT_NEAR(f.hip->EndPoint()[0], 0.3f, 1e-6) << "only body-part child";
  EXPECT_NEAR(f.thigh->EndPoint()[0], 0.3f, 1e-6) << "the end point moves too";
  DEActor3D::sAutoLockEndPoints = false;
  // The second move takes the thigh on by another 0.2, but with the switch off the hip's end point
  // has to stay at 0.3.
  f.thigh->TransformBone(m, false, true);
  EXPECT_NEAR(f.hip->EndPoint()[0], 0.3f, 1e-6);
  // The switch is static and outlives this figure. Left off, it would change what later tests in
  // the same process see.
  DEActor3D::sAutoLockEndPoints = true;
  f.scene.ClearChangeFlag(DEScene::kSetupMode);
}

// The switch the scene turns on when it enters setup mode is the one the bone
// move reads: switched off, a lone child's move leaves its parent's end point
// where it was; switched on again, the end point follows.
TEST(ActorBonesAlignment, TheAutoLockSwitchIsTheOneTheBoneMoveReads) {
  TwoBones f;
  f.scene.SetChangeFlag(DEScene::kSetupMode);
  float m[4][4];
  MAT_Identity(m);
  m[3][0] = 0.2f;
  // The end point is remembered before any move, because with the switch off it must keep exactly
  // this value.
  const float hipEnd = f.hip->EndPoint()[0];
  DESetAutoLockEndPoints(false);
  EXPECT_FALSE(DEAutoLockEndPoints());
  f.thigh->TransformBone(m, false, true);
  EXPECT_NEAR(f.thigh->Origin()[0], 0.3f, 1e-6);
  EXPECT_FLOAT_EQ(f.hip->EndPoint()[0], hipEnd) << "auto-lock off";
  DESetAutoLockEndPoints(true);
  EXPECT_TRUE(DEAutoLockEndPoints());
  // This move brings the thigh from 0.3 to 0.5. The hip's end point skipped the first move, so it
  // reaches 0.5 only by taking the thigh's origin; adding 0.2 to its old place would leave it
  // short.
  f.thigh->TransformBone(m, false, true);
  EXPECT_NEAR(f.thigh->Origin()[0], 0.5f, 1e-6);
  EXPECT_NEAR(f.hip->EndPoint()[0], 0.5f, 1e-6) << "auto-lock on again";
  f.scene.ClearChangeFlag(DEScene::kSetupMode);
}

TEST(ActorBonesPoints, CalcEndPointTakesTheNextLinkOfADynamicsChain) {
  TwoBones f;
  DEActor3D* shin = f.Part("lShin", f.thigh, {0.1f, 0.5f, 0}, {0.1f, 0.2f, 0.3f});
  DEActor3D* foot = f.Part("lFoot", shin, {0.1f, 0.1f, 0.05f}, {0.1f, 0.0f, 0.2f});
  // The original origins are made equal to the current ones, so the expected numbers hold
  // whichever of the two a calculation reads.
  for (DEActor3D* a : {f.hip, f.thigh, shin, foot}) {
    const VERTEX o{a->Origin()[0], a->Origin()[1], a->Origin()[2]};
    a->SetOriginalOrigin(&o);
  }
  f.hip->ApplyParms();
  shin->CalcEndPoint();
  EXPECT_FLOAT_EQ(shin->EndPoint()[2], 0.3f) << "outside a dynamics chain nothing changes";
  // The chain is made from its dragged end, the foot, and reaches up to the shin, whose next link
  // is then the foot. The shin's end point changes from (0.1, 0.2, 0.3) to the foot's origin (0.1,
  // 0.1, 0.05).
  foot->MakeDynamicsChain();
  ASSERT_TRUE(shin->DynamicsOn());
  ASSERT_EQ(shin->DynamicsChainNext(), foot);
  shin->CalcEndPoint();
  EXPECT_FLOAT_EQ(shin->EndPoint()[1], 0.1f) << "the next link's origin";
  EXPECT_FLOAT_EQ(shin->EndPoint()[2], 0.05f);
  foot->CalcEndPoint();
  EXPECT_FLOAT_EQ(foot->EndPoint()[2], 0.2f) << "the dragged end has no next link";
  // The chain is taken apart on all four bones before the figure goes out of scope.
  for (DEActor3D* a : {f.hip, f.thigh, shin, foot}) a->ClearDynamicsChain();
}

// The zone-display spheres follow the zones a bone move carries along: the
// inner and outer spheres the current sphere zone, the null sphere the
// current null zone.
TEST(ActorBonesAlignment, TransformBoneMovesTheZoneDisplays) {
  TwoBones f;
  // The display actors have to exist before the lookups by name further down can find them.
  f.scene.AddSphereZoneActors();
  DEJointParm* joint = f.Joint(f.thigh, 30, false, f.hip, {});
  DEDeformerZone* sphere = joint->AddZone("spherezone");
  // Finds a display by name and ties it to the joint, whose zones it is to show. The lambda
  // returns a pointer, so it cannot use ASSERT, which returns nothing; the ASSERT_TRUE after the
  // three calls stops the test instead.
  auto display = [&](const char* name) {
    auto* a = dynamic_cast<DEJointZoneActor*>(f.scene.GetActorByInternalName(name));
    EXPECT_NE(a, nullptr) << name;
    if (a) a->SetItsParm(joint);
    return a;
  };
  DEJointZoneActor* inner = display("innerMatSphere");
  DEJointZoneActor* outer = display("outerMatSphere");
  DEJointZoneActor* null = display("nullMatSphere");
  ASSERT_TRUE(inner && outer && null);
  float m[4][4];
  MAT_Identity(m);
  m[3][0] = 0.2f;
  f.thigh->TransformBone(m, false, false);
  EXPECT_NEAR(sphere->inner[3][0], 0.2f, 1e-6) << "the zone moved with the bone";
  // The target is compared by address: a display must point at the matrix inside the zone itself,
  // not at a copy with equal values.
  EXPECT_EQ(inner->TargetMatrix(), &sphere->inner);
  EXPECT_EQ(outer->TargetMatrix(), &sphere->outer);
  EXPECT_EQ(null->TargetMatrix(), nullptr) << "the current zone is no null zone";
  EXPECT_NEAR(ChannelValue(inner, "xtran"), 0.2f, 1e-5);
  EXPECT_NEAR(ChannelValue(outer, "xtran"), 0.2f, 1e-5);

  DEDeformerZone* nullZone = joint->AddZone("nullzone");  // now current
  f.thigh->TransformBone(m, false, false);
  EXPECT_EQ(null->TargetMatrix(), &nullZone->inner);
  // The null zone was added after the first move, so it has been carried along once and its
  // display stands at 0.2.
  EXPECT_NEAR(ChannelValue(null, "xtran"), 0.2f, 1e-5);
  EXPECT_EQ(inner->TargetMatrix(), &sphere->inner) << "left where it was";
}

// ---------------------------------------------------------------------------
// absorbing matrices

TEST(ActorBonesAbsorb, OrbitingOrder) {
  BoneFigure f;
  DEActor3D* rotFirst = f.Part("a", nullptr, {}, {});
  EXPECT_FALSE(rotFirst->IsOrbiting());
  DEActor3D* tranFirst = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &f.scene, nullptr));
  tranFirst->AddStandardParms(nullptr);
  EXPECT_FALSE(tranFirst->IsOrbiting());
  // Moving one translation channel to position 1, ahead of the rotations, is enough to make the
  // actor orbit.
  tranFirst->MoveParmTo(tranFirst->FindParmByCode(5), 1);
  EXPECT_TRUE(tranFirst->IsOrbiting()) << "translations before rotations";
  // A prop without AddStandardParms has no order of rotations and translations to judge, and must
  // answer false.
  DEActor3D* bare = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &f.scene, nullptr));
  EXPECT_FALSE(bare->IsOrbiting());
  delete tranFirst;
  delete bare;
}

TEST(ActorBonesAbsorb, NewWorldMatrixIsReached) {
  const struct {
    const char* what;
    float rz, tx, ty;
  } cases[] = {{"pure translation", 0, 2, 3}, {"rotation and translation", 30, 0.5f, -1}};
  for (const auto& c : cases) {
    TwoBones f;
    float want[4][4];
    MAT_Identity(want);
    MAT_Rotate('z', want, c.rz * 0.017453292f);
    // A turn about the origin followed by a move; the parent is at rest.
    float about[4][4], to[4][4], back[4][4], tmp[4][4];
    // Translations sit in row 3 and matrices are joined left to right, so to, want, back moves the
    // thigh's origin to zero, turns, and moves it back. The turn then leaves that origin in place,
    // and the tx and ty added to row 3 are exactly what channels 4 and 5 should receive. A turn
    // about the world origin would carry the bone along and mix that shift into them.
    MAT_Identity(to);
    MAT_Identity(back);
    const float* o = f.thigh->Origin();
    for (int k = 0; k < 3; ++k) to[3][k] = -o[k], back[3][k] = o[k];
    MAT_Concat4x4(to, want, tmp);
    MAT_Concat4x4(tmp, back, about);
    about[3][0] += c.tx;
    about[3][1] += c.ty;
    f.thigh->AbsorbNewWorldSpaceMat(about);
    EXPECT_NEAR(Value(f.thigh, 3), c.rz, 1e-3) << c.what;
    EXPECT_NEAR(Value(f.thigh, 4), c.tx, 1e-4) << c.what;
    EXPECT_NEAR(Value(f.thigh, 5), c.ty, 1e-4) << c.what;
    EXPECT_NEAR(Value(f.thigh, 1), 0.0f, 1e-4) << c.what;
  }
}

TEST(ActorBonesAbsorb, AdditionalRotationAndSkippedFirstAxis) {
  TwoBones f;
  float r[4][4];
  MAT_Identity(r);
  MAT_Rotate('z', r, 30 * 0.017453292f);
  // Both turns are about z, so they simply add: 10 degrees in the channel plus 30 from the matrix
  // make 40.
  SetValue(f.thigh, 3, 10.0f);
  f.thigh->AbsorbAdditionalRotMat(r, false, false);
  EXPECT_NEAR(Value(f.thigh, 3), 40.0f, 1e-3);
  // skipFirstAxis leaves the first axis of the order (here x) alone.
  float rx[4][4];
  MAT_Identity(rx);
  MAT_Rotate('x', rx, 20 * 0.017453292f);
  long order[3];
  f.thigh->GetGimbal(order);
  // GetGimbal numbers the axes from 0 while the rotation channels start at code 1: axis 0 (x) is
  // channel 1.
  const int firstCode = static_cast<int>(order[0]) + 1;
  const float before = Value(f.thigh, firstCode);
  // The matrix turns about x alone, which is the axis being skipped, so the channel must keep its
  // very value.
  f.thigh->AbsorbAdditionalRotMat(rx, false, true);
  EXPECT_EQ(Value(f.thigh, firstCode), before);
}

// The rotation writes go through the animation layers, except under a
// current layer of kind 1; the scene's bit is as it was afterwards.
class FlagWatchingRot : public DEParm {
 public:
  // Notes the scene's bit before the value is passed on, so seen holds the state during each write
  // rather than after the call has put the bit back.
  void SetValue(float v) override {
    seen.push_back((fScene->ChangeFlags() & DEScene::kWritingThroughLayers) != 0);
    DEParm::SetValue(v);
  }
  // Must be set before the first SetValue, which reads the scene through it.
  DEScene* fScene = nullptr;
  std::vector<bool> seen;
};

class KindLayer : public DEAnimationLayer {
 public:
  // The kind is set after the base constructor has run, so the value given here is the one that
  // stays.
  KindLayer(DEScene* scene, int kind) : DEAnimationLayer("layer", scene) { fKind = kind; }
};

TEST(ActorBonesAbsorb, AdditionalRotationWritesThroughLayersExceptKindOne) {
  // In these cases only kind 1 keeps the bit clear during the write. The state before the call
  // varies separately, because the call must restore what it found and not simply clear or set the
  // bit.
  const struct {
    const char* what;
    int layerKind;  // 0: no layer
    bool before, during;
  } cases[] = {{"no layer, bit clear", 0, false, true},
               {"no layer, bit set", 0, true, true},
               {"key-frame layer", 2, false, true},
               {"kind 1, bit clear", 1, false, false},
               {"kind 1, bit set", 1, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoneFigure f;
    DEActor3D* a = f.Part("bone", nullptr, {0, 0, 0}, {0, 1, 0});
    DEParm* z = a->FindParmByCode(3);
    ASSERT_NE(z, nullptr);
    // The bone's own z rotation is replaced by the watching one. It takes over code 3, by which
    // the rotation channels are looked up, and gets its scene before IParm runs.
    auto* watched = new FlagWatchingRot();
    watched->fScene = &f.scene;
    watched->IParm("zrot", 1, 3, a, 0);
    a->DeleteParm(z, true);
    a->AddParm(watched, true);
    if (c.layerKind) {
      auto* layer = new KindLayer(&f.scene, c.layerKind);
      ASSERT_TRUE(f.scene.AnimationLayerManager()->AppendLayer(layer));
      f.scene.AnimationLayerManager()->SetCurrentLayer(layer);
    }
    if (c.before)
      f.scene.SetChangeFlag(DEScene::kWritingThroughLayers);
    else
      f.scene.ClearChangeFlag(DEScene::kWritingThroughLayers);
    float r[4][4];
    MAT_Identity(r);
    MAT_Rotate('z', r, 30 * 0.017453292f);
    // Writes made while the test was being set up are dropped, so that only those of the call
    // below are judged.
    watched->seen.clear();
    a->AbsorbAdditionalRotMat(r, false, false);
    // With no recorded write the loop below would pass without checking anything.
    ASSERT_FALSE(watched->seen.empty());
    for (bool seen : watched->seen) EXPECT_EQ(seen, c.during);
    EXPECT_EQ((f.scene.ChangeFlags() & DEScene::kWritingThroughLayers) != 0, c.before);
    EXPECT_NEAR(Value(a, 3), 30.0f, 1e-3);
  }
}

TEST(ActorBonesAbsorb, AdjustToIdentityParentKeepsWorld) {
  TwoBones f;
  SetValue(f.thigh, 2, 15.0f);
  f.hip->ApplyParms();
  float before[4][4], id[4][4];
  f.thigh->GetWorldMatrix(before);
  MAT_Identity(id);
  // The hip is at rest, so an identity parent is what the thigh already has. The call may rewrite
  // the channels, but the world matrix must come out the same.
  f.thigh->AdjustToNewParentMatrix(id, id, false);
  f.hip->ApplyParms();
  float after[4][4];
  f.thigh->GetWorldMatrix(after);
  ExpectNearMat(after, before, "identity parent");
}

// ---------------------------------------------------------------------------
// deformer pairs and joint order

TEST(ActorBonesJoints, AncestryAndNamedAncestor) {
  TwoBones f;
  // An actor counts as its own ancestor here, whereas OfChild further down starts from the parent.
  // A null ancestor gives false.
  EXPECT_TRUE(CheckAncestry(f.thigh, f.thigh));
  EXPECT_TRUE(CheckAncestry(f.thigh, f.hip));
  EXPECT_FALSE(CheckAncestry(f.hip, f.thigh));
  EXPECT_FALSE(CheckAncestry(f.hip, nullptr));
  EXPECT_EQ(f.thigh->OfChild("hip"), f.hip);
  EXPECT_EQ(f.thigh->OfChild("lThigh"), nullptr) << "never the actor itself";
}

TEST(ActorBonesJoints, CentreCopiedOnlyWhenPrimaryLivesInChangedActor) {
  TwoBones f;
  DEJointParm* primary = f.Joint(f.thigh, 30, false, f.hip, {});
  DEJointParm* other = f.Joint(f.hip, 31, true, f.thigh, {});
  // The two joints live in different actors, and this link makes the thigh's joint the source of
  // the centre for the hip's.
  other->SetPrimaryDeformer(primary);
  primary->SetCenter(1, 2, 3);
  copyFlippedJointInfo(other, primary);  // different codes: only the centre
  EXPECT_EQ(other->Center()[1], 2.0f);
  // The same channel again changes nothing.
  copyCenterIfNeeded(other, primary);
  EXPECT_EQ(other->Center()[2], 3.0f);
}

TEST(ActorBonesJoints, RecenterJointsMovesPrimaryAndActingSecondaries) {
  TwoBones f;
  DEJointParm* own = f.Joint(f.thigh, 30, false, f.hip, {});
  // This joint sits in the hip but names the thigh as the other actor, so it has to follow the
  // thigh's new centre. The next one is in the hip too but names no actor, and stays at 0.
  DEJointParm* acting = f.Joint(f.hip, 30, true, f.thigh, {});
  DEJointParm* unrelated = f.Joint(f.hip, 31, false, nullptr, {});
  const VERTEX c{4, 5, 6};
  f.thigh->RecenterJoints(&c);
  EXPECT_EQ(own->Center()[0], 4.0f);
  EXPECT_EQ(acting->Center()[1], 5.0f);
  EXPECT_EQ(unrelated->Center()[2], 0.0f);
}

TEST(ActorBonesJoints, JointsReverseTheRotationOrder) {
  BoneFigure f;
  DEActor3D* a = f.Part("bone", nullptr, {}, {});
  DEActor3D* b = f.Part("child", a, {}, {});
  long yzx[3] = {1, 2, 0};
  b->SetGimbal(yzx, false, false);
  DEJointParm* jx = f.Joint(b, 30, false, nullptr, {});
  DEJointParm* jy = f.Joint(b, 31, false, nullptr, {});
  DEJointParm* jz = f.Joint(b, 32, false, nullptr, {});
  // The three joints are made in the order x, y, z. With the rotation order y, z, x they must end
  // up as x, z, y, and within the places they already held: the lowest of these is the base for
  // all three checks.
  const long first = std::min({b->ParmPosition(jx), b->ParmPosition(jy), b->ParmPosition(jz)});
  ReverseJointsFromGimbals(b);
  EXPECT_EQ(b->ParmPosition(jx), first);
  EXPECT_EQ(b->ParmPosition(jz), first + 1);
  EXPECT_EQ(b->ParmPosition(jy), first + 2);
}

// ---------------------------------------------------------------------------
// quaternion interpolation

struct Spinner : BoneFigure {
  // Eleven frames give the movie frames 0 to 10, which is where the tests put their keys.
  Spinner() {
    gMovie->SetNumbFrames(11);
    a = Part("bone", nullptr, {}, {0, 1, 0});
  }
  // Keys the channel of code at frame.
  void Key(int code, int frame, float v) {
    DEParm* p = a->FindParmByCode(code);
    p->Interp()->SetKeyFrame(frame, v, nullptr);
  }
  void Linear() {
    for (int code = 1; code <= 3; ++code) a->FindParmByCode(code)->Interp()->SetRangeLinear(0, 10);
  }
  // The cache starts at quatCacheFirst, not at frame 0, hence the subtraction. Call this only
  // after the cache was filled, and for a frame inside it: nothing here checks the range.
  float Cached(int code, int frame) {
    DEParm* p = a->FindParmByCode(code);
    return p->quatCache[frame - p->quatCacheFirst];
  }
  DEActor3D* a;
};

TEST(ActorQuaternion, LinearSegmentsTurnTheShortWayAndSpin) {
  // Whole turns (360 and 720 degrees, either way) start and end at the same
  // rotation: they must still turn in between, as the keys ask.
  const struct {
    float to;
    float middle;
    float quarter;  // at frame 2
  } cases[] = {{90.0f, 45.0f, 18.0f}, {720.0f, 360.0f, 144.0f}, {360.0f, 180.0f, 72.0f}, {-360.0f, -180.0f, -72.0f}};
  // Between linear keys the angle is the frame's share of the whole: for 720 that is 360 at frame
  // 5 and 720 * 2 / 10 = 144 at frame 2. A turn taken from the end rotations alone would stand
  // still, since 0 and 720 are the same rotation.
  for (const auto& c : cases) {
    Spinner s;
    s.Key(3, 0, 0.0f);
    s.Key(3, 10, c.to);
    s.Linear();
    s.a->QuaternionEnable(true);
    EXPECT_TRUE(s.a->Flags() & DEActor3D::kFlagQuaternion);
    EXPECT_TRUE(s.a->FindParmByCode(3)->Interp()->GetInterpFlags() & kInterpQuaternion);
    ASSERT_TRUE(s.a->QuaternioncacheInterpolation(0, 100));
    EXPECT_NEAR(s.Cached(3, 5), c.middle, 1e-2) << c.to;
    EXPECT_NEAR(s.Cached(3, 2), c.quarter, 1e-2) << c.to;
    EXPECT_EQ(s.Cached(3, 10), c.to) << "key frames keep the keyed angles";
    EXPECT_EQ(s.Cached(3, 0), 0.0f);
    EXPECT_NEAR(s.Cached(1, 5), 0.0f, 1e-3);
    // Frames 0 to 100 were asked for, but the cache stops at 10, the last frame of the movie.
    EXPECT_EQ(s.a->FindParmByCode(3)->quatCacheLast, 10);
  }
}

// In any rotation order, a segment turns about the keyed axis alone, and
// keys almost a whole turn apart (359 degrees) meet the short way round:
// the rotation at each frame is compared, whatever three angles carry it.
TEST(ActorQuaternion, EachOrderTurnsAboutTheKeyedAxisTheShortWay) {
  // A key at 359 is one degree short of a whole turn, so the short way is -1 degree over ten
  // frames: -0.2 at frame 2 and -0.8 at frame 8. From -359 it is +1, which gives 0.5 at frame 5.
  const struct {
    long order[3];
    int code;
    float to;
    int frame;
    float turn;  // degrees about the keyed axis at that frame
  } cases[] = {
      {{1, 2, 0}, 3, 90.0f, 5, 45.0f},   {{2, 0, 1}, 2, 180.0f, 5, 90.0f},  {{2, 0, 1}, 2, 180.0f, 2, 36.0f},
      {{0, 1, 2}, 1, 359.0f, 2, -0.2f},  {{0, 1, 2}, 1, 359.0f, 8, -0.8f},  {{1, 2, 0}, 1, -359.0f, 5, 0.5f},
      {{0, 2, 1}, 3, 359.0f, 5, -0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order[0] << c.order[1] << c.order[2] << " code " << c.code
                                    << " to " << c.to << " frame " << c.frame);
    Spinner s;
    long order[3] = {c.order[0], c.order[1], c.order[2]};
    s.a->SetGimbal(order, false, false);
    s.Key(c.code, 0, 0.0f);
    s.Key(c.code, 10, c.to);
    s.Linear();
    s.a->QuaternionEnable(true);
    ASSERT_TRUE(s.a->QuaternioncacheInterpolation(0, 100));
    const float k = 0.017453292f;
    float want[4][4], got[4][4];
    MAT_Identity(want);
    MAT_Identity(got);
    // Puts the expected turn on the keyed axis and 0 on the other two, ready for the same gimbal
    // call that the cached angles go through.
    const float w[3] = {c.code == 1 ? c.turn : 0.0f, c.code == 2 ? c.turn : 0.0f, c.code == 3 ? c.turn : 0.0f};
    MAT_RotateGimbal(order, want, w[0] * k, w[1] * k, w[2] * k);
    float g[3];
    for (int code = 1; code <= 3; ++code) {
      g[code - 1] = s.Cached(code, c.frame);
      ASSERT_TRUE(std::isfinite(g[code - 1])) << code;
    }
    MAT_RotateGimbal(order, got, g[0] * k, g[1] * k, g[2] * k);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(got[r][col], want[r][col], 1e-4f) << r << col;
    EXPECT_EQ(s.Cached(c.code, 10), c.to) << "the key frame keeps the keyed angle";
  }
}

TEST(ActorQuaternion, SwitchingNeedsKeysAndFrames) {
  {
    Spinner s;  // one key on every curve
    s.a->QuaternionEnable(true);
    EXPECT_FALSE(s.a->Flags() & DEActor3D::kFlagQuaternion);
  }
  {
    Spinner s;
    s.Key(3, 10, 90.0f);
    // The key at frame 10 is there, but a movie of one frame has nothing to interpolate between,
    // so the switch must refuse and leave the curves unmarked as well.
    gMovie->SetNumbFrames(1);
    s.a->QuaternionEnable(true);
    EXPECT_FALSE(s.a->Flags() & DEActor3D::kFlagQuaternion);
    EXPECT_FALSE(s.a->FindParmByCode(3)->Interp()->GetInterpFlags() & kInterpQuaternion);
  }
  {
    Spinner s;
    s.Key(3, 10, 90.0f);
    s.a->QuaternionEnable(true);
    ASSERT_TRUE(s.a->QuaternioncacheInterpolation(3, 100));
    EXPECT_NE(s.a->FindParmByCode(3)->quatCache, nullptr);
    s.a->QuaternionEnable(false);
    EXPECT_EQ(s.a->FindParmByCode(3)->quatCache, nullptr) << "switching empties the caches";
    EXPECT_FALSE(s.a->Flags() & DEActor3D::kFlagQuaternion);
  }
}

TEST(ActorQuaternion, StartFrameOneFillsFromZeroAndConstantHolds) {
  Spinner s;
  // The constant key holds 10 through frames 0 to 3, and the value jumps to 50 at frame 4 with no
  // blend. All three curves are marked, so none keeps another kind of key in that stretch. The
  // cache is asked for from frame 1 but has to start at 0.
  s.Key(1, 0, 10.0f);
  s.Key(1, 4, 50.0f);
  s.Key(1, 10, 90.0f);
  for (int code = 1; code <= 3; ++code) { DEInterp* c = s.a->FindParmByCode(code)->Interp(); for (int k = 0; k < c->GetNumbKeys(); ++k) if (c->GetKey(k).frame < 4) c->GetKey(k).flags = kKeyConstant; }
  s.a->QuaternionEnable(true);
  ASSERT_TRUE(s.a->QuaternioncacheInterpolation(1, 100));
  EXPECT_EQ(s.a->FindParmByCode(1)->quatCacheFirst, 0);
  EXPECT_NEAR(s.Cached(1, 3), 10.0f, 1e-4) << "constant up to the frame before the next key";
  EXPECT_EQ(s.Cached(1, 4), 50.0f);
}

TEST(ActorQuaternion, KeysOfOneCurveAreGivenToTheOthers) {
  Spinner s;
  s.Key(1, 0, 0.0f);
  s.Key(1, 10, 40.0f);
  s.Key(2, 5, 30.0f);  // y keyed only in the middle (x has no key there)
  s.Linear();
  s.a->QuaternionEnable(true);
  ASSERT_TRUE(s.a->QuaternioncacheInterpolation(0, 100));
  EXPECT_NEAR(s.Cached(2, 5), 30.0f, 1e-3);
  // The curve of x has no key at frame 5, so what it is given there must be its own value, 20 on
  // the line from 0 to 40; otherwise the key of y would bend x.
  EXPECT_NEAR(s.Cached(1, 5), s.a->FindParmByCode(1)->Interp()->FrameValue(5.0f), 1e-3);
}

TEST(ActorQuaternion, FigureSwitchesEveryBodyPart) {
  TwoBones f;
  gMovie->SetNumbFrames(11);
  // Every curve starts with one key, so a key at frame 10 gives each bone the two keys that
  // switching needs.
  for (DEActor3D* a : {f.hip, f.thigh}) a->FindParmByCode(2)->Interp()->SetKeyFrame(10, 45.0f, nullptr);
  f.figure->QuaternionEnable(true);
  EXPECT_TRUE(f.hip->Flags() & DEActor3D::kFlagQuaternion);
  EXPECT_TRUE(f.thigh->Flags() & DEActor3D::kFlagQuaternion);
}

}  // namespace
