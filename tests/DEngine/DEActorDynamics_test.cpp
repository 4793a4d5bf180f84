// Limb dragging: the chain built from the dragged actor upwards, the turn of
// one stage towards the target (with the worked 29.5 degree limit), and a
// whole step that writes the turn into rotation channels.
#include <gtest/gtest.h>

#include <cmath>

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
