// Paired deformer channels and the rotation order that the joint channels
// follow.
#include <gtest/gtest.h>

#include <array>

#include <string>
#include <vector>

#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEDeformerParm.h"
#include "DEIOFlags.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"

namespace {

// A joint's angles as the scene file gives them.
std::array<float, 4> FileAngles(DEJointParm* j) {
  std::array<float, 4> a{};
  j->GetJointAngles(&a[0], &a[1], &a[2], &a[3]);
  return a;
}

// Members are initialised in the order they are declared, so cs has to stand before scene, which
// is a reference into it. GoogleTest builds a new fixture for each test, so actors and channels do
// not carry over from one to the next.
class JointTest : public ::testing::Test {
 protected:
  JointTest() : cs(30), scene(cs.scene) {}
  // The id picks the class that CreateObject makes. The cast to DEActor3D is unchecked, so pass
  // only ids of actor classes.
  DEActor3D* Add(const char* name, DEActor3D* parent = nullptr, int id = 7) {
    return cs.Adopt(static_cast<DEActor3D*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(id), &scene, nullptr)),
                    name, parent);
  }
  ChannelScene cs;
  DEScene& scene;
};


}  // namespace

// Creating a channel on the child also puts a partner into the parent, named after the child and
// the channel. A joint's code is 30 plus its axis and a twist's 33 plus its axis, so axis 0 gives
// 30 and 33.
TEST_F(JointTest, JointPairsLiveOnChildAndParent) {
  DEActor3D* thigh = Add("thigh:1");
  DEActor3D* shin = Add("shin:1", thigh);
  // Gives the parent a channel beforehand, so that the insertion points show: the joint's partner
  // must come in front of it, at index 0, and the twist's partner at the end of the list.
  thigh->AddParm(static_cast<DEParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(39), &scene, nullptr)),
                 false);
  // Set before CreateJoint because the pair's centre comes from the child's origin: this y of 1 is
  // what the partner's Center()[1] must return.
  shin->SetOrigin(0, 1, 0);
  DEParm* joint = shin->CreateJoint(0);
  ASSERT_NE(joint, nullptr);
  EXPECT_EQ(joint->Code(), 30);
  EXPECT_STREQ(joint->InternalName().c_str(), "jointx");
  EXPECT_TRUE(joint->IsHidden());
  DEParm* first = thigh->Parms().GetAt(0);
  EXPECT_STREQ(first->InternalName().c_str(), "shin:1_jointx");
  // Compares the whole flag word, so any further flag on the partner fails the test too.
  EXPECT_EQ(first->Flags(), kParmHidden | kParmFlipped);
  EXPECT_EQ(static_cast<DEDeformerParm*>(first)->PrimaryDeformer(), joint);
  EXPECT_FLOAT_EQ(static_cast<DEDeformerParm*>(first)->Center()[1], 1.0f);
  EXPECT_EQ(FindOtherJoint(thigh, joint), first);

  DEParm* twist = shin->CreateTwist(0);
  ASSERT_NE(twist, nullptr);
  DEParm* last = thigh->Parms().GetAt(static_cast<int>(thigh->NumParms() - 1));
  EXPECT_STREQ(last->InternalName().c_str(), "shin:1_twistx");
  EXPECT_EQ(shin->FindItsJointTwistByCode(33), twist);
  // The secondary half is never the actor's own.
  EXPECT_EQ(thigh->FindItsJointTwistByCode(33), nullptr);
  EXPECT_EQ(shin->FindItsJointTwistByCode(36), nullptr);
  // Any-axis partners: a twist finds the joint partner of its axis too.
  EXPECT_EQ(FindAnyOtherJoint(thigh, twist), last);
}

TEST_F(JointTest, NoJointsUnderBodyOrUniverse) {
  DEActor3D* body = Add("BODY:2");
  DEActor3D* hip = Add("hip:2", body);
  EXPECT_EQ(hip->CreateJoint(1), nullptr);
  EXPECT_EQ(hip->CreateCurve(), nullptr);
  DEActor3D* lone = Add("lone");
  EXPECT_EQ(lone->CreateTwist(0), nullptr);
  EXPECT_EQ(lone->CreateSmoothScale(0, nullptr), nullptr);
  // A refused creation must not leave a partner behind in the parent either.
  EXPECT_EQ(body->NumParms(), 0);
}

// The gap between the two midpoints is split in thirds. With midpoints 2 and 1 the inner zones lie
// at 1 + 1/3 = 1.333 and 1 + 2/3 = 1.667; with equal midpoints the gap is 0 and both fall on 0.5.
// The outer zones, at 99 and 100 or their negatives, go on the side away from the other actor.
TEST_F(JointTest, SmoothScaleZones) {
  const struct {
    float thisMid, otherMid;
    float mine[4], theirs[4];
  } cases[] = {
      // equal midpoints take the second rule
      {0.5f, 0.5f, {-100, -99, 0.5f, 0.5f}, {0.5f, 0.5f, 99, 100}},
      // this actor above the other
      {2.0f, 1.0f, {1.333f, 1.667f, 99, 100}, {-100, -99, 1.333f, 1.667f}},
  };
  for (const auto& c : cases) {
    // Each case gets a new pair of actors, so FindParmByCode(36) on the parent cannot return the
    // channel of the case before.
    DEActor3D* parent = Add("chest:1");
    DEActor3D* child = Add("neck:1", parent);
    parent->SetOrigin(0, c.otherMid, 0);
    // Origin and end point coincide, so the middle of the bone is exactly the value from the
    // table.
    parent->SetEndPoint(0, c.otherMid, 0);
    child->SetOrigin(0, c.thisMid, 0);
    child->SetEndPoint(0, c.thisMid, 0);
    DESmoothScaleParm* mine = static_cast<DESmoothScaleParm*>(child->CreateSmoothScale(1, nullptr));
    ASSERT_NE(mine, nullptr);
    // Each half is named after the actor at the other end, here without the ":1" that the joint
    // partners keep.
    EXPECT_STREQ(mine->InternalName().c_str(), "chest_smooY");
    EXPECT_TRUE(mine->IsMain());
    DESmoothScaleParm* theirs = static_cast<DESmoothScaleParm*>(parent->FindParmByCode(36));
    ASSERT_NE(theirs, nullptr);
    EXPECT_STREQ(theirs->InternalName().c_str(), "neck_smooY");
    for (int k = 0; k < 4; ++k) {
      // The table holds thirds rounded to three decimals, 1.333 for 4/3, so the tolerance must
      // exceed 0.00034.
      EXPECT_NEAR(mine->Zones()[k], c.mine[k], 1e-3f) << k;
      EXPECT_NEAR(theirs->Zones()[k], c.theirs[k], 1e-3f) << k;
    }
    // The descendant holds the primary.
    EXPECT_FALSE(mine->Flags() & kParmFlipped);
    EXPECT_TRUE(theirs->Flags() & kParmFlipped);
    EXPECT_EQ(theirs->PrimaryDeformer(), mine);
    EXPECT_TRUE(child->HasSmoothScaleChannels());
  }
}

TEST_F(JointTest, SmoothTranslationPair) {
  DEActor3D* parent = Add("abdomen:1");
  DEActor3D* child = Add("chest:1", parent);
  // With null for the other actor the parent is taken, as the name abdomen_translate shows.
  DEParm* mine = child->CreateSmoothTran(nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->Code(), 121);
  EXPECT_STREQ(mine->InternalName().c_str(), "abdomen_translate");
  EXPECT_TRUE(child->HasSmoothTranChannels());
  EXPECT_TRUE(parent->HasSmoothTranChannels());
}

TEST_F(JointTest, SetGimbalRebuildsJointsInOrder) {
  DEActor3D* thigh = Add("thigh:1");
  thigh->AddStandardParms(nullptr);
  DEActor3D* shin = Add("shin:1", thigh);
  shin->AddStandardParms(nullptr);
  shin->SetEndPoint(0, -1, 0);
  long same[3] = {0, 1, 2};
  // The result is 0 for this order and 1 for the order 1, 2, 0 below, yet the axis channels must
  // exist after either call.
  EXPECT_EQ(shin->SetGimbal(same, true, false), 0);
  // Rebuilt: twist of the first axis, joints of the other two.
  EXPECT_NE(shin->FindItsJointTwistByCode(33), nullptr);
  EXPECT_NE(shin->FindItsJointTwistByCode(31), nullptr);
  EXPECT_NE(shin->FindItsJointTwistByCode(32), nullptr);
  EXPECT_EQ(shin->SetGimbal(1, 2, 0, true, false), 1);
  long g[3];
  shin->GetGimbal(g);
  EXPECT_EQ(g[0], 1);
  EXPECT_EQ(g[1], 2);
  EXPECT_EQ(g[2], 0);
  // For the order 1, 2, 0 the twist belongs to axis 1, code 33 + 1 = 34, and the joints to axes 2
  // and 0, codes 32 and 30.
  DEParm* twist = shin->FindItsJointTwistByCode(34);
  DEParm* jz = shin->FindItsJointTwistByCode(32);
  DEParm* jx = shin->FindItsJointTwistByCode(30);
  ASSERT_NE(twist, nullptr);
  ASSERT_NE(jz, nullptr);
  ASSERT_NE(jx, nullptr);
  // The axis channels stand in the gimbal's order...
  EXPECT_LT(shin->ParmPosition(twist), shin->ParmPosition(jz));
  EXPECT_LT(shin->ParmPosition(jz), shin->ParmPosition(jx));
  // ...and so do their partners in the parent, together.
  const long p0 = thigh->ParmPosition(FindOtherJoint(thigh, twist));
  const long p1 = thigh->ParmPosition(FindOtherJoint(thigh, jz));
  const long p2 = thigh->ParmPosition(FindOtherJoint(thigh, jx));
  ASSERT_GT(p0, 0);
  // In the parent the three partners must be direct neighbours, while the child's own channels are
  // only checked for their relative order.
  EXPECT_EQ(p1, p0 + 1);
  EXPECT_EQ(p2, p0 + 2);
  // The bone points along -y: set R for both bend axes.
  const std::array<float, 4> az = FileAngles(static_cast<DEJointParm*>(jz));
  const std::array<float, 4> ax = FileAngles(static_cast<DEJointParm*>(jx));
  EXPECT_EQ(az[0], 45.0f);
  EXPECT_EQ(ax[0], 45.0f);
  // The limit is the end point's y of -1, measured along axis 1, the twist axis.
  EXPECT_EQ(static_cast<DEJointParm*>(twist)->TwistRange()[1], -1.0f);
  // The smooth scale shared with the parent follows the twist axis.
  DESmoothScaleParm* smooth = static_cast<DESmoothScaleParm*>(shin->FindParmByCode(36));
  ASSERT_NE(smooth, nullptr);
  EXPECT_EQ(smooth->Axis(), 1);
  EXPECT_TRUE(smooth->IsMain());
}

TEST_F(JointTest, AutoAlignUpwardBoneTakesSetQ) {
  DEActor3D* parent = Add("abdomen:1");
  parent->AddStandardParms(nullptr);
  DEActor3D* chest = Add("chest:1", parent);
  chest->AddStandardParms("yzx");
  // The end point has to be set before SetGimbal, which chooses the joint angles by the bone's
  // direction: y of +1 gives 235 as the first angle, where -1 in the test above gives 45.
  chest->SetEndPoint(0, 1, 0);
  chest->SetGimbal(1, 2, 0, true, false);
  const std::array<float, 4> az = FileAngles(static_cast<DEJointParm*>(chest->FindItsJointTwistByCode(32)));
  const std::array<float, 4> ax = FileAngles(static_cast<DEJointParm*>(chest->FindItsJointTwistByCode(30)));
  EXPECT_EQ(az[0], 235.0f);
  EXPECT_EQ(ax[0], 235.0f);
  EXPECT_EQ(ax[3], 315.0f);
}

TEST_F(JointTest, GuessedGimbalFollowsTheBone) {
  // The longest component picks one of three fixed orders; the rest are not sorted by length. In
  // the last case x and y tie at 0.5 and y wins, giving 1, 2, 0, where z comes before x although
  // it is only 0.1.
  const struct {
    float end[3];
    long order[3];
  } cases[] = {{{1, 0.2f, 0.1f}, {0, 1, 2}}, {{0.1f, 0.2f, 1}, {2, 1, 0}}, {{0.5f, 0.5f, 0.1f}, {1, 2, 0}}};
  for (const auto& c : cases) {
    DEActor3D* a = Add("prop", nullptr, 11);
    a->AddStandardParms(nullptr);
    a->SetEndPoint(c.end[0], c.end[1], c.end[2]);
    a->GuessProperGimbal();
    long g[3];
    a->GetGimbal(g);
    EXPECT_EQ(g[0], c.order[0]);
    EXPECT_EQ(g[1], c.order[1]);
    EXPECT_EQ(g[2], c.order[2]);
  }
}

TEST_F(JointTest, SmoothChannelsStandBeforeTheJointBlock) {
  DEActor3D* parent = Add("upper:1");
  parent->AddStandardParms(nullptr);
  DEActor3D* a = Add("lower:1", parent);
  a->AddStandardParms(nullptr);
  a->SetGimbal(0, 1, 2, true, false);
  MatchJointsToGimbals(a);
  const long smooth = a->ParmPosition(a->FindParmByCode(36));
  // With the order 0, 1, 2 the twist of axis 0, code 33, opens the joint block, so standing before
  // it means standing before the whole block.
  const long joints = a->ParmPosition(a->FindItsJointTwistByCode(33));
  ASSERT_GT(smooth, 0);
  EXPECT_LT(smooth, joints);
}

TEST_F(JointTest, FlippedTranslationInfoMarksTheAncestorsHalf) {
  DEActor3D* parent = Add("abdomen:1");
  DEActor3D* child = Add("chest:1", parent);
  DEDeformerParm* mine = static_cast<DEDeformerParm*>(child->CreateSmoothTran(nullptr));
  DEDeformerParm* theirs = static_cast<DEDeformerParm*>(parent->FindParmByCode(121));
  ASSERT_NE(theirs, nullptr);
  // Both halves lose the flag first, so the mark found afterwards can only come from
  // copyFlippedTranInfo.
  theirs->SetFlags(theirs->Flags() & ~kParmFlipped);
  mine->SetFlags(mine->Flags() & ~kParmFlipped);
  copyFlippedTranInfo(mine, theirs);
  EXPECT_TRUE(theirs->Flags() & kParmFlipped);
  EXPECT_FALSE(mine->Flags() & kParmFlipped);
  // Channels that do not name each other are left alone.
  DEActor3D* other = Add("other:1");
  // This channel is paired with child, not with the channel in parent, so stray and theirs are no
  // pair.
  DEDeformerParm* stray = static_cast<DEDeformerParm*>(other->CreateSmoothTran(child));
  const uint32_t before = stray->Flags();
  copyFlippedTranInfo(stray, theirs);
  EXPECT_EQ(stray->Flags(), before);
}

TEST_F(JointTest, InitParmsResetsPointsInSetupMode) {
  DEActor3D* a = Add("hand:1");
  a->AddStandardParms(nullptr);
  VERTEX reset = {0, 2, 0};
  a->SetResetOrigin(&reset);
  a->SetOrigin(1, 1, 1);
  a->SetParmValue("xrot", 30.0f);
  // Here neither the reset flag nor setup mode is on, so the origin must stay at y 1. The second
  // call has both and takes the reset origin's y of 2.
  a->InitParms();
  EXPECT_FLOAT_EQ(a->Origin()[1], 1.0f);  // no reset flag
  a->SetFlag(DEActor3D::kFlagReset, true);
  scene.SetChangeFlag(DEScene::kSetupMode);
  a->InitParms();
  scene.ClearChangeFlag(DEScene::kSetupMode);
  EXPECT_FLOAT_EQ(a->Origin()[1], 2.0f);
  EXPECT_FLOAT_EQ(a->OriginalOrigin()[1], 2.0f);
  // Starts at a value other than the expected 0, so a lookup that writes nothing fails the test.
  float v = 1.0f;
  a->GetParmValue("xrot", &v);
  EXPECT_EQ(v, 0.0f);
}
