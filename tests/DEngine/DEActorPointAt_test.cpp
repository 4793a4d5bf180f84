// Point-at and constraint channels and their passes over the hierarchy.
#include <gtest/gtest.h>

#include <cmath>

#include "BoneFigureSupport.h"
#include "DEActor3D.h"
#include "DEMiscParms.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MAT.h"

namespace {

using bonetest::BoneFigure;

VERTEX WorldOf(DEActor3D* a, const VERTEX& p) {
  float m[4][4];
  a->GetVertexWorldMat(m);
  VERTEX out;
  MAT_VertTransform(&p, &out, 1, m);
  return out;
}

struct Pair : BoneFigure {
  Pair() {
    looker = Part("looker", nullptr, {0, 0, 0}, {0, 1, 0});
    target = Part("target", nullptr, {1, 0, 0}, {1, 1, 0});
    looker->ApplyParms();
    target->ApplyParms();
  }
  DEActor3D* looker;
  DEActor3D* target;
};

TEST(ActorPointAt, TurnsTheBoneTowardsTheTargetByItsValue) {
  const struct {
    float value;
    float angle;  // of the bone from +y towards +x
  } cases[] = {{1.0f, 90.0f}, {0.5f, 45.0f}, {0.0f, 0.0f}};
  for (const auto& c : cases) {
    Pair p;
    p.looker->SetPointAtTarget(p.target);
    ASSERT_EQ(p.looker->PointAtTarget(), p.target);
    p.looker->PointAtParm()->SetValue(c.value);
    // The scene's transform pass turns actors before and again after the IK
    // step; the second turn must not add to the first.
    for (int pass = 1; pass <= 2; ++pass) {
      p.looker->ProcessPointAt(false);
      const VERTEX e = WorldOf(p.looker, {0, 1, 0});
      EXPECT_NEAR(std::atan2(e.x, e.y) * 57.29578f, c.angle, 1e-2) << c.value << " pass " << pass;
    }
  }
}

// Something that moved the actor between the two turns (its channels applied
// anew) is where the second turn starts from.
TEST(ActorPointAt, ASecondTurnStartsFromAFreshPlacement) {
  Pair p;
  p.looker->SetPointAtTarget(p.target);
  p.looker->PointAtParm()->SetValue(0.5f);
  p.looker->ProcessPointAt(false);
  p.looker->FindParmByCode(3)->SetValue(-90.0f);  // the bone now lies along +x
  p.looker->ApplyParms();
  p.looker->ProcessPointAt(false);
  const VERTEX e = WorldOf(p.looker, {0, 1, 0});
  // From +x halfway towards the target's origin (1, 0, 0): still along +x.
  EXPECT_NEAR(e.x, 1.0f, 1e-4);
  EXPECT_NEAR(e.y, 0.0f, 1e-4);
}

TEST(ActorPointAt, ConstraintsAreKeptPerTarget) {
  Pair p;
  DEConstraintParm* c = p.looker->AddConstraintTarget(p.target);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(p.looker->AddConstraintTarget(p.target), c);
  EXPECT_EQ(p.looker->NumConstraints(), 1);
  EXPECT_EQ(p.looker->AddConstraintTarget(nullptr), nullptr);
  EXPECT_EQ(p.looker->ConstraintTarget(0), p.target);
  EXPECT_EQ(p.looker->ConstraintTarget(-1), nullptr);
  EXPECT_EQ(p.looker->ConstraintTarget(1), nullptr);
  EXPECT_EQ(p.looker->ConstraintParmForTarget(p.target), c);
  p.looker->DeletingProvider(c);
  EXPECT_EQ(p.looker->NumConstraints(), 0);
}

TEST(ActorPointAt, FullConstraintTakesTheTargetsPlacement) {
  const float cases[] = {1.0f, 0.5f, 0.0f};
  for (const float c : cases) {
    Pair p;
    p.target->FindParmByCode(3)->SetValue(30.0f);
    p.target->ApplyParms();
    DEConstraintParm* k = p.looker->AddConstraintTarget(p.target);
    k->SetValue(c);
    // The origin moves by the value towards the target's world origin.
    const VERTEX b = WorldOf(p.target, {1, 0, 0});
    p.looker->ProcessConstraint(false, false);
    const VERTEX o = WorldOf(p.looker, {0, 0, 0});
    EXPECT_NEAR(o.x, b.x * c, 1e-4) << c;
    EXPECT_NEAR(o.y, b.y * c, 1e-4) << c;
    if (c == 1.0f) {
      float mine[4][4], theirs[4][4];
      p.looker->GetVertexWorldMat(mine);
      p.target->GetVertexWorldMat(theirs);
      for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) EXPECT_NEAR(mine[r][col], theirs[r][col], 1e-4);
    }
  }
}

TEST(ActorPointAt, BoundsCentreFallsBackToTheWorldOrigin) {
  Pair p;
  VERTEX c{9, 9, 9};
  EXPECT_FALSE(p.looker->GetBoundCenterWorldSpace(nullptr));
  EXPECT_TRUE(p.looker->GetBoundCenterWorldSpace(&c));
  EXPECT_EQ(c.x, p.looker->WorldOrigin()[0]);
}

}  // namespace

// ---------------------------------------------------------------------------
// dynamic parent and world moves

#include "DEDynamicParentParm.h"
#include "DEMovie.h"

namespace {

float ValueOf(DEActor3D* a, int code) {
  float v = 0.0f;
  if (DEParm* p = a->FindParmByCode(code)) p->GetValue(&v);
  return v;
}

TEST(ActorWorldMoves, MoveToWorldPosAndAbsorb) {
  BoneFigure f;
  DEActor3D* parent = f.Part("parent", nullptr, {0, 0, 0}, {0, 1, 0});
  DEActor3D* child = f.Part("child", parent, {0, 1, 0}, {0, 2, 0});
  parent->FindParmByCode(4)->SetValue(2.0f);
  parent->ApplyParms();
  const VERTEX target{5, 1, 0};
  child->MoveToWorldPos(&target);
  parent->ApplyParms();
  float m[4][4];
  child->GetVertexWorldMat(m);
  VERTEX o{0, 1, 0}, w;
  MAT_VertTransform(&o, &w, 1, m);
  EXPECT_NEAR(w.x, 5.0f, 1e-4);
  child->MoveToWorldPos(nullptr);
  // A turned actor under a turned parent: its translation channels act in
  // the parent's frame, not its own.
  parent->FindParmByCode(3)->SetValue(90.0f);
  child->FindParmByCode(3)->SetValue(-45.0f);
  child->FindParmByCode(1)->SetValue(30.0f);
  parent->ApplyParms();
  const VERTEX far{-3, 4, 2};
  child->MoveToWorldPos(&far);
  parent->ApplyParms();
  child->GetVertexWorldMat(m);
  MAT_VertTransform(&o, &w, 1, m);
  EXPECT_NEAR(w.x, far.x, 1e-4);
  EXPECT_NEAR(w.y, far.y, 1e-4);
  EXPECT_NEAR(w.z, far.z, 1e-4);
  // An actor whose world origin equals its parent-space origin gets 0.
  DEActor3D* still = f.Part("still", nullptr, {1, 1, 1}, {1, 2, 1});
  still->FindParmByCode(4)->SetValue(0.0f);
  still->ApplyParms();
  still->AbsorbWorldspaceTrans();
  EXPECT_EQ(ValueOf(still, 4), 0.0f);
  EXPECT_EQ(ValueOf(still, 5), 0.0f);
}

TEST(ActorWorldMoves, DynamicParentRecalculationAndCapture) {
  BoneFigure f;
  DEActor3D* parent = f.Part("parent", nullptr, {}, {});
  DEActor3D* a = f.Part("follower", parent, {}, {});
  auto* dp = static_cast<DEDynamicParentParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(145), &f.scene, nullptr));
  ASSERT_NE(dp, nullptr);
  dp->IParm("dynamicParent", 1, 92, a, 0);
  a->AddParm(dp, true);
  parent->ApplyParms();
  a->BeginDynamicParentRecalculation();
  EXPECT_FALSE(dp->IsOn());
  EXPECT_TRUE(a->DynamicParentOn());
  a->EndDynamicParentRecalculation();
  EXPECT_TRUE(dp->IsOn());
  EXPECT_TRUE(a->DynamicParentOn()) << "recalculation keeps the mark";
  a->StuffDynamicsParentParm(3, 0, 0);
  EXPECT_NEAR(dp->Translation()[0], 3.0f, 1e-5);
  a->BeginDynamicParentCapture();
  a->StuffDynamicsParentParm(4, 0, 0);
  EXPECT_NEAR(ValueOf(a, 4), 4.0f, 1e-5) << "captured into the translation channel";
  EXPECT_EQ(dp->Translation()[0], 0.0f);
  a->EndDynamicParentCapture();
  EXPECT_FALSE(a->DynamicParentOn());
}

// The position handed in is where the follower's placement goes, whatever
// the dynamic parent already added and however the parents are turned: a
// solver hands the same position on every pass and the follower stays put.
TEST(ActorWorldMoves, DynamicParentPlacesTheFollowerWhereItIsHanded) {
  const struct {
    const char* what;
    float parentTurn;
    float ownTurn;
    float orientation;
  } cases[] = {{"plain", 0, 0, 0}, {"turned parent", 90, 0, 0}, {"turned follower", 30, -60, 0},
               {"oriented follower", 45, 20, 35}};
  for (const auto& c : cases) {
    BoneFigure f;
    DEActor3D* parent = f.Part("stand", nullptr, {0, 0, 0}, {0, 1, 0});
    DEActor3D* a = f.Part("rider", parent, {0, 1, 0}, {0, 2, 0});
    auto* dp =
        static_cast<DEDynamicParentParm*>(DEScene::CreateObject(static_cast<DESceneObject::ID>(145), &f.scene, nullptr));
    ASSERT_NE(dp, nullptr);
    dp->IParm("dynamicParent", 1, 92, a, 0);
    a->AddParm(dp, true);
    if (c.orientation != 0) a->SetOrientation(0, 0, c.orientation, false, false, false);
    parent->FindParmByCode(4)->SetValue(1.5f);
    parent->FindParmByCode(3)->SetValue(c.parentTurn);
    a->FindParmByCode(3)->SetValue(c.ownTurn);
    a->FindParmByCode(4)->SetValue(0.25f);
    parent->ApplyParms();
    const VERTEX spots[] = {{3, 2, -1}, {3, 2, -1}, {-2, 0.5f, 4}};
    for (const VERTEX& at : spots) {
      a->StuffDynamicsParentParm(at.x, at.y, at.z);
      parent->ApplyParms();
      float m[4][4];
      a->GetVertexWorldMat(m);
      EXPECT_NEAR(m[3][0], at.x, 1e-4) << c.what;
      EXPECT_NEAR(m[3][1], at.y, 1e-4) << c.what;
      EXPECT_NEAR(m[3][2], at.z, 1e-4) << c.what;
    }
  }
}

// A position of no number handed to a follower (by a solver that lost
// its target, or to a move) must not reach its channels: once the dynamic
// parent's translation or the translation channels hold no number, every
// later position is worked out from them and the follower could never be
// placed again.
TEST(ActorWorldMoves, APositionOfNoNumberLeavesTheFollowerWhereItIs) {
  const VERTEX bad[] = {{std::nanf(""), 2, -1}, {3, INFINITY, -1}, {3, 2, -INFINITY}};
  for (bool move : {false, true})
    for (const VERTEX& b : bad) {
      SCOPED_TRACE(testing::Message() << (move ? "move to " : "handed ") << b.x << " " << b.y << " " << b.z);
      BoneFigure f;
      DEActor3D* hip = f.Part("hip", nullptr, {0, 1, 0}, {0, 1.5f, 0});
      DEActor3D* hand = f.Part("hand", hip, {1, 1, 0}, {2, 1, 0});
      DEActor3D* a = f.Part("rider", hand, {0, 1, 0}, {0, 2, 0});
      auto* dp = static_cast<DEDynamicParentParm*>(
          DEScene::CreateObject(static_cast<DESceneObject::ID>(145), &f.scene, nullptr));
      ASSERT_NE(dp, nullptr);
      dp->IParm("dynamicParent", 1, 92, a, 0);
      a->AddParm(dp, true);
      hand->FindParmByCode(3)->SetValue(90.0f);
      hip->ApplyParms();
      float m[4][4];
      a->GetVertexWorldMat(m);
      const VERTEX before{m[3][0], m[3][1], m[3][2]};
      if (move)
        a->MoveToWorldPos(&b);
      else
        a->StuffDynamicsParentParm(b.x, b.y, b.z);
      hip->ApplyParms();
      a->GetVertexWorldMat(m);
      EXPECT_FLOAT_EQ(m[3][0], before.x);
      EXPECT_FLOAT_EQ(m[3][1], before.y);
      EXPECT_FLOAT_EQ(m[3][2], before.z);
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(dp->Translation()[k])) << k;
        EXPECT_TRUE(std::isfinite(ValueOf(a, 4 + k))) << k;
      }
      // A good position afterwards still places it.
      a->StuffDynamicsParentParm(3, 2, -1);
      hip->ApplyParms();
      a->GetVertexWorldMat(m);
      EXPECT_NEAR(m[3][0], 3.0f, 1e-4);
      EXPECT_NEAR(m[3][1], 2.0f, 1e-4);
      EXPECT_NEAR(m[3][2], -1.0f, 1e-4);
    }
}

}  // namespace

namespace {

// Baking a move that a dynamic parent adds puts it into the translation
// channels of the actors whose place is their own (the figure's root and the
// parts hung from it); a part further down keeps its channels, each actor
// its own move.
TEST(ActorWorldMoves, BakingTakesADynamicParentsMoveIntoTheTranslation) {
  BoneFigure f;
  DEActor3D* hip = f.Part("hip", nullptr, {0, 1, 0}, {0, 1.5f, 0});
  DEActor3D* chest = f.Part("chest", hip, {0, 1.5f, 0}, {0, 2, 0});
  DEActor3D* neck = f.Part("neck", chest, {0, 2, 0}, {0, 2.2f, 0});
  const struct {
    DEActor3D* actor;
    VERTEX move;
    VERTEX baked;  // translation channels after baking
  } cases[] = {{hip, {3, 0, 0}, {3, 0, 0}}, {chest, {0, 2, 0}, {0, 2, 0}}, {neck, {0, 0, 1}, {0, 0, 0}}};
  for (const auto& c : cases) {
    auto* dp = static_cast<DEDynamicParentParm*>(
        DEScene::CreateObject(static_cast<DESceneObject::ID>(145), &f.scene, nullptr));
    ASSERT_NE(dp, nullptr);
    dp->IParm("dynamicParent", 1, 92, c.actor, 0);
    c.actor->AddParm(dp, true);
    dp->SetTranslation(c.move.x, c.move.y, c.move.z);
  }
  hip->ApplyParms();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actor->GetInternalName());
    ASSERT_TRUE(c.actor->NeedsBakedTransforms(false));
    c.actor->BakeTransforms(false);
    EXPECT_NEAR(ValueOf(c.actor, 4), c.baked.x, 1e-5);
    EXPECT_NEAR(ValueOf(c.actor, 5), c.baked.y, 1e-5);
    EXPECT_NEAR(ValueOf(c.actor, 6), c.baked.z, 1e-5);
  }
}

}  // namespace
