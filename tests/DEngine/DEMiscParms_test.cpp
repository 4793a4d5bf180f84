// Bulge, point-at, constraint, visibility, geometry, face-module and value
// channels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ChannelScene.h"
#include "DEJointZoneActor.h"
#include "DEDeformerParm.h"
#include "DEFigure.h"
#include "DEMiscParms.h"
#include "FigureTestSupport.h"

namespace {

// An actor that records the alternate geometry it is asked to show.
class SwitchingActor : public DEActor3D {
 public:
  explicit SwitchingActor(DEScene* scene) : DEActor3D(kProp, scene, nullptr) {}
  void UseAlternateGeom(int index) override { shown = index; }
  // Starts at -1, which is no index into a list of alternates, so a test can tell "never asked"
  // from "asked for index 0".
  int shown = -1;
};

}  // namespace

TEST(DEMiscParms, FactoryBuildsEachKind) {
  ChannelScene s;
  const int ids[] = {57, 58, 59, 160, 112, 159, 157, 48, 158, 146, 111};
  for (int id : ids) {
    DESceneObject* o = DEScene::CreateObject(static_cast<DESceneObject::ID>(id), &s.scene, nullptr);
    // Asserted rather than expected because the next lines dereference the object.
    ASSERT_NE(o, nullptr) << id;
    EXPECT_EQ(static_cast<int>(o->ObjectID()), id);
    EXPECT_NE(dynamic_cast<DEParm*>(o), nullptr);
    // The object was never attached to an actor, so the test still owns it and has to delete it.
    delete o;
  }
}

TEST(DEMiscParms, BulgeHandsItsValueToTheNamedJoint) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("shin");
  // The last argument is the channel's code, and it decides which of the joint's bulge values
  // receives the number. Code 113 feeds index 1, so 0.4 must arrive there while index 0 stays at
  // 0.
  DEBulgeParm* bulge = static_cast<DEBulgeParm*>(s.AddParm(a, 160, "bulgeRightPos", 113));
  EXPECT_FLOAT_EQ(bulge->GetTrackingScale(nullptr), 0.0002f);
  EXPECT_FLOAT_EQ(bulge->IdentityValue(), 1.0f);
  bulge->SetValue(0.4f);
  bulge->DoFunction(1.0f);  // no joint named: nothing happens
  EXPECT_EQ(bulge->JointParm(), nullptr);
  DEJointParm* joint = static_cast<DEJointParm*>(s.AddParm(a, 81, "jointX", 30));
  // The joint already exists on the same actor, so the name is all the channel still lacks. The
  // binding is checked after the next DoFunction, which also passes the value on.
  bulge->SetJointParmName("jointX");
  bulge->DoFunction(1.0f);
  EXPECT_EQ(bulge->JointParm(), joint);
  EXPECT_FLOAT_EQ(joint->BulgeValue(1), 0.4f) << "code 113: right positive";
  EXPECT_FLOAT_EQ(joint->BulgeValue(0), 0.0f);
  a->DeleteParm(joint, true);
  EXPECT_EQ(bulge->JointParm(), nullptr) << "the binding goes with the joint";
  // Deleting the joint clears only the pointer. The name stays, so the channel still records which
  // joint it was meant for.
  EXPECT_STREQ(bulge->JointParmName().c_str(), "jointX");
}

TEST(DEMiscParms, PointAtIsHiddenWithoutTarget) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("head");
  DEActor3D* target = new DEActor3D(DESceneObject::kProp, &s.scene, nullptr);  // outside the scene list
  DEPointAtParm* p = static_cast<DEPointAtParm*>(s.AddParm(a, 112, "PointAt", 66));
  // Hiding follows the call with null, not the state of the pointer. Further down, deleting the
  // target also leaves a null pointer, yet the channel stays visible until this call is made
  // again.
  p->SetTargetActor(nullptr);
  EXPECT_TRUE(p->IsHidden());
  p->SetTargetActor(target);
  EXPECT_FALSE(p->IsHidden());
  EXPECT_TRUE(p->NeedsActor(target));
  EXPECT_FALSE(p->NeedsActor(a));
  // The target was never adopted by the scene, so the test deletes it. The channel has to hear of
  // that, or its pointer would dangle.
  delete target;
  EXPECT_EQ(p->TargetActor(), nullptr) << "deleting the target clears it";
  EXPECT_FALSE(p->IsHidden()) << "until the target is set to none";
  p->SetTargetActor(nullptr);
  EXPECT_TRUE(p->IsHidden());
}

TEST(DEMiscParms, ConstraintTargetAndPostIK) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("hand");
  DEActor3D* target = new DEActor3D(DESceneObject::kProp, &s.scene, nullptr);
  DEConstraintParm* c = static_cast<DEConstraintParm*>(s.AddParm(a, 159, "Constraint", 111));
  EXPECT_FALSE(c->WantsPostIK()) << "no target";
  c->SetTargetActor(target);
  EXPECT_TRUE(c->NeedsActor(target));
  // Having a target is not enough: the constraint asks for the pass after IK only if the target is
  // also part of an IK chain.
  EXPECT_FALSE(c->WantsPostIK()) << "the target is in no IK chain";
  delete target;
  EXPECT_EQ(c->TargetActor(), nullptr);
}

// The comparison is strict: exactly 0.5 switches the actor off and 0.51 switches it on. With the
// ignore switch set, even 0 leaves the actor on. Switching off is the case that must raise change
// flag 0x80000.
TEST(DEMiscParms, VisibilitySwitchesAboveOneHalf) {
  struct Case {
    float value;
    bool ignore;
    bool on;
    bool flagged;
  } cases[] = {{0.5f, false, false, true}, {0.51f, false, true, false}, {0.0f, true, true, false}};
  for (const Case& c : cases) {
    // A fresh scene for each case keeps the on/off state and the change flags of one case out of
    // the next.
    ChannelScene s;
    DEActor3D* a = s.AddActor("prop");
    DEParm* v = s.AddParm(a, 157, "visibility", 109);
    v->SetValue(c.value);
    // This switch is static and shared by all actors, so it is set just around DoFunction and
    // cleared before the checks.
    DEActor3D::sIgnoreVisibilityParm = c.ignore;
    // Building the scene may already have raised this bit. If so, it must still be up afterwards,
    // and only a bit that was clear before can show that a case raised nothing.
    const uint64_t before = s.scene.ChangeFlags() & 0x80000;
    v->DoFunction(1.0f);
    DEActor3D::sIgnoreVisibilityParm = false;
    EXPECT_EQ(a->GetOnOff(), c.on) << c.value;
    EXPECT_EQ((s.scene.ChangeFlags() & 0x80000) != 0, c.flagged || before) << c.value;
  }
}

TEST(DEMiscParms, VisibilityOnARootActorSwitchesTheFigure) {
  figtest::FigureScene s;
  DEParm* v = static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(157), &s.scene, nullptr));
  s.hip->AddParm(v, false);
  v->IParm("visibility", 1, 109, s.hip, 0);
  // On the root actor the value goes to the figure instead: 0 turns off the figure's display and
  // leaves the hip's own switch alone.
  v->SetValue(0.0f);
  v->DoFunction(1.0f);
  EXPECT_FALSE(s.figure->DisplayOn());
  EXPECT_TRUE(s.hip->GetOnOff()) << "the root actor itself stays on";
  v->SetFlags(v->Flags() | kParmDisabled);
  // A value of 1 would turn the display back on, so its staying off shows that the disabled flag
  // stops DoFunction.
  v->SetValue(1.0f);
  v->DoFunction(1.0f);
  EXPECT_FALSE(s.figure->DisplayOn()) << "a disabled channel does nothing";
}

TEST(DEMiscParms, GeometryChannelPicksAnAlternate) {
  ChannelScene s;
  SwitchingActor* a = new SwitchingActor(&s.scene);
  s.Adopt(a, "switcher");
  DEParm* g = s.AddParm(a, 48, "geomChan", 43);
  g->SetValue(1.0f);
  g->DoFunction(1.0f);
  EXPECT_EQ(a->shown, -1) << "no alternates: the value is only read";
  for (int i = 0; i < 3; ++i) {
    // The zeroed record is handed over to the actor and not freed here. Only the number of records
    // matters to this test, not their contents.
    ALTERNATE_ACTOR_GEOM* r = static_cast<ALTERNATE_ACTOR_GEOM*>(calloc(1, sizeof(ALTERNATE_ACTOR_GEOM)));
    a->AddAltGeom(r);
  }
  g->UseMinValue(1);
  g->UseMaxValue(1);
  // DoFunction derives the limits from the alternates it finds: three records give the range 0 to
  // 3, and the limits become forced.
  g->DoFunction(1.0f);
  EXPECT_FLOAT_EQ(g->MinValue(), 0.0f);
  EXPECT_FLOAT_EQ(g->MaxValue(), 3.0f);
  EXPECT_TRUE(g->Flags() & kParmForceLimits);
  // The fraction is cut off, not rounded: 2.7 asks for index 2, where rounding would give 3.
  g->SetValue(2.7f);
  g->DoFunction(1.0f);
  EXPECT_EQ(a->shown, 2);
  // No DoFunction is needed for the clamp, because the earlier call left the limits in force: 7
  // reads back as 3 and -2 as 0.
  g->SetValue(7.0f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(g), 3.0f) << "clamped to the alternates";
  g->SetValue(-2.0f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(g), 0.0f);
}

TEST(DEMiscParms, FaceModuleAndValueChannels) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("prop");
  DEParm* face = s.AddParm(a, 146, "faceModuleParm", 98);
  face->SetValue(5.0f);
  // The start value differs from both 0 and the 5 just set, so any write to the output would show.
  float out = -3.0f;
  face->GetValue(&out);
  EXPECT_FLOAT_EQ(out, -3.0f) << "the placeholder leaves the output alone";
  DEParm* dial = s.AddParm(a, 111, "valueParm", 65);
  EXPECT_TRUE(dial->IsUserDeletable());
  dial->SetValue(0.25f);
  dial->DoFunction(1.0f);
  EXPECT_FLOAT_EQ(ChannelScene::Value(dial), 0.25f);
}

TEST(DEMiscParms, CapsuleZoneModifierEditsOneDimension) {
  ChannelScene s;
  auto* zone = static_cast<DECapsuleZoneActor*>(DEScene::CreateObject(DESceneObject::kCapsuleZoneActor, &s.scene, nullptr));
  // The static_cast above checks nothing, so the real type is confirmed through the base pointer
  // before any zone method is called.
  ASSERT_NE(dynamic_cast<DECapsuleZoneActor*>(static_cast<DESceneObject*>(zone)), nullptr);
  s.Adopt(zone, "capsule");
  struct Case {
    int subType;
    int dimension;
  } cases[] = {{1, DECapsuleZoneActor::kCylLengthRight}, {2, DECapsuleZoneActor::kCylLengthLeft},
               {3, DECapsuleZoneActor::kCapRadiusRight}, {4, DECapsuleZoneActor::kCapRadiusLeft},
               {5, DECapsuleZoneActor::kCylRadiusRight}, {6, DECapsuleZoneActor::kCylRadiusLeft}};
  for (const Case& c : cases) {
    auto* m = static_cast<DECapsuleZoneModifierParm*>(s.AddParm(zone, 158, "modifier", 200));
    m->SetSubType(c.subType);
    // The sub-type is added so that each case writes its own number, from 1.7 to 6.7. A value sent
    // to the wrong dimension therefore cannot pass for the right one.
    m->SetValue(0.7f + c.subType);
    EXPECT_FLOAT_EQ(zone->Dimension(c.dimension), 0.7f + c.subType) << c.subType;
    EXPECT_FLOAT_EQ(ChannelScene::Value(m), 0.7f + c.subType);
    // SetValue and GetValue go through to the zone's dimension. The zone holds the only copy, so
    // the channel's static value stays 0.
    EXPECT_FLOAT_EQ(m->StaticValue(), 0.0f) << "the channel keeps no value of its own";
  }
  auto* odd = static_cast<DECapsuleZoneModifierParm*>(s.AddParm(zone, 158, "modifier7", 200));
  odd->SetSubType(7);
  // The cases above wrote at most 6.7, so a dimension equal to 9 could only come from this call.
  odd->SetValue(9.0f);
  float out = -1.0f;
  odd->GetValue(&out);
  EXPECT_FLOAT_EQ(out, -1.0f) << "sub-type 7 reads nothing";
  for (int d = 0; d < 6; ++d) EXPECT_NE(zone->Dimension(d), 9.0f) << "and writes nothing";
  // On an actor of another kind nothing is read or written.
  DEActor3D* prop = s.AddActor("prop");
  auto* stray = static_cast<DECapsuleZoneModifierParm*>(s.AddParm(prop, 158, "modifier", 200));
  // Sub-type 1 is valid on a capsule zone, so here it is the kind of actor alone that stops the
  // read and the write.
  stray->SetSubType(1);
  stray->SetValue(3.0f);
  out = -1.0f;
  stray->GetValue(&out);
  EXPECT_FLOAT_EQ(out, -1.0f);
}
