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
    p.looker->ProcessPointAt(false);
    const VERTEX e = WorldOf(p.looker, {0, 1, 0});
    EXPECT_NEAR(std::atan2(e.x, e.y) * 57.29578f, c.angle, 1e-2) << c.value;
  }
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
