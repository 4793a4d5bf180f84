// Limb dragging: the chain built from the dragged actor upwards, the turn of
// one stage towards the target (with the worked 29.5 degree limit), and a
// whole step that writes the turn into rotation channels.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ChannelScene.h"
#include "DEActor3D.h"
#include "DEDisplayGlobals.h"
#include "BoneFigureSupport.h"

namespace {

// A prop with origin, end point and the standard placing channels.
DEActor3D* Bone(ChannelScene& s, const char* name, DEActor3D* parent, VERTEX origin, VERTEX end) {
  DEActor3D* a = s.AddActor(name, parent);
  s.AddParm(a, 67, "xRotate", 1);
  s.AddParm(a, 68, "yRotate", 2);
  s.AddParm(a, 69, "zRotate", 3);
  a->SetOrigin(&origin);
  a->SetOriginalOrigin(&origin);
  a->SetEndPoint(end.x, end.y, end.z);
  a->ApplyParms();
  return a;
}

struct Reset {
  ~Reset() {
    gDynamicsActor = nullptr;
    gRungeKuttaLevel = 0;
    gDynamicsOn = 0;
  }
};

}  // namespace

TEST(DEActorDynamics, OneStageTurnsTowardsTheTargetAtMostByTheLimit) {
  const float limit = std::acos(0.8f) * 0.8f;
  const struct {
    const char* what;
    VERTEX end, target;
    float angle;
  } cases[] = {
      {"already pointing at it", {0, 1, 0}, {0, 2, 0}, 0.0f},
      {"behind the bone", {0, 1, 0}, {0.1f, -1, 0}, limit},
      {"a little aside", {0, 1, 0}, {std::sin(0.1745329f), std::cos(0.1745329f), 0}, 0.1745329f * 0.8f},
      {"a target at the origin", {0, 1, 0}, {0, 0, 0}, 0.0f},
      {"a bone without length", {0, 0, 0}, {1, 0, 0}, 0.0f},
      {"straight behind: no axis", {0, 1, 0}, {0, -1, 0}, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset reset;
    ChannelScene s;
    DEActor3D* bone = Bone(s, "bone", nullptr, VERTEX{0, 0, 0}, c.end);
    gDynamicsActor = bone;
    bone->MakeDynamicsChain();
    bone->SetupForDynamics();
    bone->SetTargetPoint(c.target);
    gRungeKuttaLevel = 3;
    bone->CalcForces();
    EXPECT_FALSE(std::isnan(bone->DynamicsAngle()));
    EXPECT_NEAR(bone->DynamicsAngle(), c.angle, 1e-5f);
    if (c.angle == 0.0f) {
      EXPECT_FLOAT_EQ(bone->RotationAxis().z, 1.0f);
    }
  }
  EXPECT_NEAR(limit * 57.2957763671875f, 29.5f, 0.05f);
}

TEST(DEActorDynamics, ChainLinksPassOverBonesAtTheSamePlaceAndStopAtALock) {
  for (bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "top locked" : "free");
    Reset reset;
    ChannelScene s;
    DEActor3D* top = Bone(s, "top", nullptr, VERTEX{0, 0, 0}, VERTEX{0, 1, 0});
    DEActor3D* upper = Bone(s, "upper", top, VERTEX{0, 1, 0}, VERTEX{0, 1, 0});
    DEActor3D* lower = Bone(s, "lower", upper, VERTEX{0, 1, 0}, VERTEX{0, 2, 0});
    DEActor3D* hand = Bone(s, "hand", lower, VERTEX{0, 2, 0}, VERTEX{0, 3, 0});
    DEActor3D* above = Bone(s, "above", nullptr, VERTEX{0, -1, 0}, VERTEX{0, 0, 0});
    top->SetParentByActor(above);
    top->SetDynamicsLock(locked);
    hand->MakeDynamicsChain();
    EXPECT_TRUE(hand->DynamicsOn());
    EXPECT_EQ(hand->DynamicsChainGoal(), lower);
    EXPECT_FALSE(upper->DynamicsOn()) << "at its child's place";
    EXPECT_EQ(upper->DynamicsChainNext(), lower) << "but still linked";
    EXPECT_EQ(lower->DynamicsChainGoal(), top);
    EXPECT_TRUE(top->DynamicsOn());
    EXPECT_EQ(above->DynamicsChainNext() != nullptr, !locked) << "a locked bone ends the chain";
  }
}

TEST(DEActorDynamics, AStepTurnsTheChainsRotationChannels) {
  Reset reset;
  ChannelScene s;
  DEActor3D* top = Bone(s, "top", nullptr, VERTEX{0, 0, 0}, VERTEX{0, 1, 0});
  DEActor3D* hand = Bone(s, "hand", top, VERTEX{0, 1, 0}, VERTEX{0, 2, 0});
  top->SetDynamicsLock(true);
  hand->StartDynamics(1.0f, 0.0f, 0.0f);
  EXPECT_EQ(gDynamicsActor, hand);
  float turned = 0.0f;
  for (const char* axis : {"xRotate", "yRotate", "zRotate"}) {
    const float v = ChannelScene::Value(hand->FindParmByInternalName(axis));
    EXPECT_FALSE(std::isnan(v)) << axis;
    turned += std::fabs(v);
  }
  EXPECT_GT(turned, 1.0f) << "the dragged bone turns towards its pull";
  EXPECT_NEAR(std::fabs(ChannelScene::Value(hand->FindParmByInternalName("zRotate"))), turned, 1e-3f)
      << "a pull in the xy plane turns about z";
  EXPECT_FLOAT_EQ(ChannelScene::Value(top->FindParmByInternalName("zRotate")), 0.0f) << "the locked bone stays";
}

// The step's turn is read back as angles in the actor's rotation order and
// must land on the channels of the axes they turn about, whatever order the
// channels stand in: a pull in the xy plane turns about z only.
TEST(DEActorDynamics, AStepWritesEachAngleToItsOwnAxisInEveryRotationOrder) {
  const struct {
    const char* what;
    const char* order[3];
  } cases[] = {
      {"x y z", {"xRotate", "yRotate", "zRotate"}},
      {"y z x", {"yRotate", "zRotate", "xRotate"}},
      {"z x y", {"zRotate", "xRotate", "yRotate"}},
      {"x z y", {"xRotate", "zRotate", "yRotate"}},
  };
  float reference = 0.0f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset reset;
    ChannelScene s;
    DEActor3D* top = Bone(s, "top", nullptr, VERTEX{0, 0, 0}, VERTEX{0, 1, 0});
    DEActor3D* hand = s.AddActor("hand", top);
    for (const char* name : c.order) {
      const int code = name[0] == 'x' ? 1 : name[0] == 'y' ? 2 : 3;
      s.AddParm(hand, 66 + code, name, code);
    }
    const VERTEX origin{0, 1, 0};
    hand->SetOrigin(&origin);
    hand->SetOriginalOrigin(&origin);
    hand->SetEndPoint(0, 2, 0);
    hand->ApplyParms();
    top->SetDynamicsLock(true);
    hand->StartDynamics(1.0f, 0.0f, 0.0f);
    const float x = ChannelScene::Value(hand->FindParmByInternalName("xRotate"));
    const float y = ChannelScene::Value(hand->FindParmByInternalName("yRotate"));
    const float z = ChannelScene::Value(hand->FindParmByInternalName("zRotate"));
    EXPECT_NEAR(x, 0.0f, 1e-3f);
    EXPECT_NEAR(y, 0.0f, 1e-3f);
    EXPECT_LT(z, -1.0f) << "a pull towards +x turns the upright bone clockwise about z";
    if (reference == 0.0f) reference = z;
    EXPECT_NEAR(z, reference, 1e-3f) << "the same turn as in x y z order";
  }
}

TEST(DEActorDynamics, TheChainStopsBelowTheFigureRootUnlessTheRootIsTheIkParent) {
  for (bool inkyParent : {false, true}) {
    SCOPED_TRACE(inkyParent ? "hung from the root by its chain" : "ordinary child of the root");
    Reset reset;
    bonetest::BoneFigure f;
    DEActor3D* hip = f.Part("hip", nullptr, VERTEX{0, 0, 0}, VERTEX{0, 1, 0});
    DEActor3D* hand = f.Part("hand", hip, VERTEX{0, 1, 0}, VERTEX{0, 2, 0});
    DEActor3D* finger = f.Part("finger", hand, VERTEX{0, 2, 0}, VERTEX{0, 3, 0});
    for (DEActor3D* a : {hip, hand, finger}) {
      const VERTEX o = {a->Origin()[0], a->Origin()[1], a->Origin()[2]};
      a->SetOriginalOrigin(&o);
    }
    if (inkyParent) hand->SetIKParent(hip);
    finger->MakeDynamicsChain();
    EXPECT_EQ(finger->DynamicsChainGoal(), hand);
    EXPECT_EQ(hand->DynamicsLock(), !inkyParent) << "locked below the root";
    EXPECT_EQ(hip->DynamicsChainNext(), inkyParent ? hand : nullptr);
  }
}

// Two arms hang from one locked shoulder. Dragging the left hand, then the
// right, must leave the left arm where the first drag put it: the second
// step builds its chain afresh and solves only that chain.
TEST(DEActorDynamics, ASecondDragLeavesTheChainOfTheFirstAlone) {
  Reset reset;
  ChannelScene s;
  DEActor3D* shoulder = Bone(s, "shoulder", nullptr, VERTEX{0, 0, 0}, VERTEX{0, 1, 0});
  DEActor3D* left = Bone(s, "left", shoulder, VERTEX{-1, 1, 0}, VERTEX{-1, 2, 0});
  DEActor3D* right = Bone(s, "right", shoulder, VERTEX{1, 1, 0}, VERTEX{1, 2, 0});
  shoulder->SetDynamicsLock(true);
  auto angles = [](DEActor3D* a) {
    std::vector<float> v;
    for (const char* axis : {"xRotate", "yRotate", "zRotate"})
      v.push_back(ChannelScene::Value(a->FindParmByInternalName(axis)));
    return v;
  };
  left->StartDynamics(1.0f, 0.0f, 0.0f);
  const std::vector<float> leftAfterItsDrag = angles(left);
  EXPECT_GT(std::fabs(leftAfterItsDrag[2]), 1.0f);
  EXPECT_TRUE(left->DynamicsChainMember());

  right->StartDynamics(-1.0f, 0.0f, 0.0f);
  EXPECT_GT(std::fabs(angles(right)[2]), 1.0f) << "the dragged arm turns";
  EXPECT_FALSE(left->DynamicsChainMember()) << "out of the new chain";
  EXPECT_EQ(left->DynamicsChainGoal(), nullptr);
  const std::vector<float> leftNow = angles(left);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(leftNow[i], leftAfterItsDrag[i]) << i;
  EXPECT_EQ(gRungeKuttaLevel, 5) << "four stages ran";
}

// A drag step by a displacement of no number (a lost pointer position)
// must leave the chain as it was: the steps of the same drag that follow
// start from the chain's world positions, and one poisoned step would
// freeze or misturn the limb for the rest of the drag.
TEST(DEActorDynamics, ADragOfNoNumberLeavesTheChainForTheNextStep) {
  const struct {
    const char* what;
    VERTEX bad;
  } cases[] = {
      {"nan", {std::nanf(""), 0, 0}},
      {"infinite", {0, INFINITY, 0}},
      {"minus infinite", {0, 0, -INFINITY}},
  };
  auto arm = [](ChannelScene& s, DEActor3D** mid, DEActor3D** hand) {
    DEActor3D* top = Bone(s, "top", nullptr, VERTEX{0, 0, 0}, VERTEX{0, 1, 0});
    *mid = Bone(s, "mid", top, VERTEX{0, 1, 0}, VERTEX{0, 2, 0});
    *hand = Bone(s, "hand", *mid, VERTEX{0, 2, 0}, VERTEX{0, 3, 0});
    top->SetDynamicsLock(true);
  };
  float wanted[2];
  {
    Reset reset;
    ChannelScene s;
    DEActor3D *mid, *hand;
    arm(s, &mid, &hand);
    hand->StartDynamics(1.0f, 0.0f, 0.0f);
    wanted[0] = ChannelScene::Value(mid->FindParmByInternalName("zRotate"));
    wanted[1] = ChannelScene::Value(hand->FindParmByInternalName("zRotate"));
    ASSERT_LT(wanted[1], -1.0f);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset reset;
    ChannelScene s;
    DEActor3D *mid, *hand;
    arm(s, &mid, &hand);
    hand->StartDynamics(c.bad.x, c.bad.y, c.bad.z);
    for (DEActor3D* a : {mid, hand})
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(a->WorldOrigin()[k])) << a->GetInternalName() << " " << k;
        EXPECT_FLOAT_EQ(ChannelScene::Value(a->FindParmByCode(1 + k)), 0.0f) << a->GetInternalName() << " " << k;
      }
    hand->StartDynamics(1.0f, 0.0f, 0.0f);
    EXPECT_NEAR(ChannelScene::Value(mid->FindParmByInternalName("zRotate")), wanted[0], 1e-4f);
    EXPECT_NEAR(ChannelScene::Value(hand->FindParmByInternalName("zRotate")), wanted[1], 1e-4f);
  }
}

// The end of a drag gives every actor its world origin from its matrix
// again (the step left trial positions in it).
TEST(DEActorDynamics, DoneDynamicsPutsBackTheWorldOrigins) {
  Reset reset;
  ChannelScene s;
  DEActor3D* top = Bone(s, "top", nullptr, VERTEX{0, 0, 0}, VERTEX{0, 1, 0});
  DEActor3D* hand = Bone(s, "hand", top, VERTEX{0, 1, 0}, VERTEX{0, 2, 0});
  top->ApplyParms();
  // Nothing is turned: the hand's origin stands where it was made.
  const float kept[3] = {0.0f, 1.0f, 0.0f};
  gDynamicsActor = hand;
  s.scene.ResetDynamicsChain();
  EXPECT_TRUE(hand->DynamicsChainMember());
  EXPECT_EQ(hand->DynamicsChainGoal(), top);
  hand->SetupForDynamics();
  gRungeKuttaLevel = 3;
  hand->SetTargetPoint(VERTEX{3, 1, 0});
  hand->FindGoal();
  hand->CalcForces();
  hand->ApplyForces();
  ASSERT_NE(hand->WorldOrigin()[0], kept[0]) << "a trial position";
  gDynamicsOn = 1;
  s.scene.DoneDynamics();
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(hand->WorldOrigin()[i], kept[i]) << i;
  EXPECT_EQ(gDynamicsOn, 0);
}

// Two figures whose parts carry the same names: a drag of one figure's hand
// turns that figure's arm and leaves every channel of the other as it was.
TEST(DEActorDynamics, EachFigureMovesOnlyByItsOwnDrag) {
  Reset reset;
  bonetest::BoneFigure f;
  auto build = [&f](float x) {
    std::vector<DEActor3D*> v;
    DEActor3D* hip = f.Part("hip", nullptr, VERTEX{x, 0, 0}, VERTEX{x, 1, 0});
    DEActor3D* shoulder = f.Part("shoulder", hip, VERTEX{x, 1, 0}, VERTEX{x, 2, 0});
    DEActor3D* arm = f.Part("arm", shoulder, VERTEX{x, 2, 0}, VERTEX{x, 3, 0});
    DEActor3D* hand = f.Part("hand", arm, VERTEX{x, 3, 0}, VERTEX{x, 4, 0});
    v = {hip, shoulder, arm, hand};
    for (DEActor3D* a : v) {
      const VERTEX o = {a->Origin()[0], a->Origin()[1], a->Origin()[2]};
      a->SetOriginalOrigin(&o);
    }
    hip->ApplyParms();
    for (DEActor3D* a : v) a->UpdateCurOrigin();
    return v;
  };
  DEFigure* first = f.figure;
  const std::vector<DEActor3D*> a = build(0);
  f.scene.NewFigure();
  DEFigure* second = f.scene.CurrentFigure();
  f.figure = second;
  const std::vector<DEActor3D*> b = build(5);
  auto angles = [](const std::vector<DEActor3D*>& parts) {
    std::vector<float> v;
    for (DEActor3D* p : parts)
      for (int code = 1; code <= 3; ++code) v.push_back(ChannelScene::Value(p->FindParmByCode(code)));
    return v;
  };
  const std::vector<float> rest = angles(a);

  b[3]->StartDynamics(1.0f, 0.0f, 0.0f);
  f.scene.DoneDynamics();
  const std::vector<float> secondAfter = angles(b);
  EXPECT_LT(secondAfter[3 * 3 + 2], -1.0f) << "the dragged hand turns towards +x";
  EXPECT_EQ(angles(a), rest) << "the other figure's parts of the same names stay";

  DEScene::SetCurrentFigure(first);
  a[3]->StartDynamics(0.0f, 0.0f, 1.0f);
  f.scene.DoneDynamics();
  const std::vector<float> firstAfter = angles(a);
  EXPECT_GT(std::fabs(firstAfter[2 * 3 + 0]) + std::fabs(firstAfter[3 * 3 + 0]), 1.0f) << "a pull along z turns about x";
  EXPECT_EQ(angles(b), secondAfter) << "the first drag's figure keeps its pose";
  for (float v : firstAfter) EXPECT_FALSE(std::isnan(v));
}
