// Balance: masses, the centre of mass, the goal above the feet and the
// balancing passes, on a figure with legs and feet.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BoneFigureSupport.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEScene.h"
#include "MAT.h"

namespace {

using bonetest::BoneFigure;

// UNIVERSE above BODY (root), hip, two legs with feet, chest and head; every
// part's centre of mass at its origin, all inside the feet's support.
struct Walker : BoneFigure {
  Walker(float rightToeHeight = 0.0f) {
    top = Part("UNIVERSE", nullptr, {}, {});
    body = Part("BODY", top, {0, 0, 0.1f}, {0, 0.1f, 0.1f});
    figure->SetRootActor(body);
    body->SetMassValue(0.0);  // BODY carries no mass of its own
    hip = Part("hip", body, {0, 0.9f, 0.1f}, {0, 0.8f, 0.1f});
    for (int side = 0; side < 2; ++side) {
      const float x = side == 0 ? 0.1f : -0.1f;
      const std::string s = side == 0 ? "l" : "r";
      DEActor3D* thigh = Part((s + "Thigh").c_str(), hip, {x, 0.9f, 0.1f}, {x, 0.5f, 0.1f});
      DEActor3D* shin = Part((s + "Shin").c_str(), thigh, {x, 0.5f, 0.1f}, {x, 0.1f, 0.1f});
      const float toe = side == 1 ? rightToeHeight : 0.0f;
      feet[side] = Part((s + "Foot").c_str(), shin, {x, 0.1f, 0.0f}, {x, toe, 0.2f});
    }
    chest = Part("chest", hip, {0, 1.2f, 0.1f}, {0, 1.5f, 0.1f});
    head = Part("head", chest, {0, 1.6f, 0.1f}, {0, 1.8f, 0.1f});
    for (long i = 0; i < figure->NumActors(); ++i) {
      DEActor3D* a = figure->ActorAt(i);
      a->SetLocalCenterOfMass(a->Origin()[0], a->Origin()[1], a->Origin()[2]);
    }
    figure->SetBalanceWidth(1.0f);
    top->ApplyParms();
    for (DEInkyChain& c : chains) {
      c.NewLink();
      c.SetOnOff(true);
    }
  }
  void Plant(int side) { feet[side]->SetGoalChain(&chains[side]); }
  ~Walker() {
    for (DEActor3D* f : feet) f->SetGoalChain(nullptr);
  }
  void Masses() {
    double total = 0.0;
    peActorAddMassRecursive(body, &total);
    peActorNormalizeMassRecursive(body, &total);
  }
  DEActor3D *top, *body, *hip, *chest, *head;
  DEActor3D* feet[2];
  DEInkyChain chains[2];
};

TEST(ActorBalance, MassesAndCentre) {
  Walker w;
  EXPECT_EQ(w.hip->NormalizeMass(0.0), 1.0f);
  w.Masses();
  w.figure->CalcCenterOfMass();
  // Every normalised mass together is 1 (the head's children would not
  // count, it has none): the weighted centre is not divided again.
  EXPECT_NEAR(TotalNormMass, 1.0f, 1e-4);
  const float* c = w.figure->CenterOfMass();
  EXPECT_NEAR(c[0], 0.0f, 1e-5) << "the two sides balance";
  // Masses: hip, thighs, shins and feet 1 each, chest 2, head 5 (14); only
  // the feet (their origins at z 0) lie off z 0.1.
  EXPECT_NEAR(c[2], 0.1f * 12.0f / 14.0f, 1e-5);
  EXPECT_GT(w.figure->TotalMass(), 0.0);
}

// A root that carries a mass of its own under the universe: the centre is
// the mass-weighted mean of every part's centre, the root's share counted
// once.
TEST(ActorBalance, ARootsOwnMassCountsOnce) {
  Walker w;
  w.body->SetMassValue(3.0);
  w.Masses();
  w.figure->CalcCenterOfMass();
  double total = 0.0, sum[3] = {0.0, 0.0, 0.0};
  for (long i = 0; i < w.figure->NumActors(); ++i) {
    DEActor3D* a = w.figure->ActorAt(i);
    total += a->NormMass();
    for (int k = 0; k < 3; ++k) sum[k] += a->NormMass() * a->WorldCenterOfMass()[k];
  }
  ASSERT_GT(w.body->NormMass(), 0.0f);
  EXPECT_NEAR(TotalNormMass, total, 1e-4);
  const float* c = w.figure->CenterOfMass();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], sum[k] / total, 1e-5) << "axis " << k;
}

TEST(ActorBalance, PlantedFeetDrawTheGoalToTheirMiddle) {
  Walker w;
  w.Plant(0);
  w.Plant(1);
  w.Masses();
  w.figure->CalcCenterOfMass();
  w.figure->ComputeGoalCenterOfMass();
  const float* c = w.figure->CenterOfMass();
  const float* g = w.figure->BalanceGoal();
  // The centre of mass lies over the support, so it is its own closest
  // point; the goal lies halfway to the feet's middle (0, 0.1).
  EXPECT_NEAR(g[0], 0.5f * (c[0] + 0.0f), 1e-5);
  EXPECT_NEAR(g[2], 0.5f * (c[2] + 0.1f), 1e-5);
  EXPECT_NEAR(g[1], c[1], 1e-6);
}

TEST(ActorBalance, RaisedRightToeSendsTheGoalOverTheLeftFoot) {
  Walker w(0.5f);  // at least twice the foot's length above the left toe
  w.Plant(0);
  w.Masses();
  w.figure->CalcCenterOfMass();
  w.figure->ComputeGoalCenterOfMass();
  const float* g = w.figure->BalanceGoal();
  const float* b = w.figure->BalancePoint();
  // The left foot's middle: x 0.1, z 0.1.
  EXPECT_NEAR(g[0], 0.1f, 1e-5);
  EXPECT_NEAR(g[2], 0.1f, 1e-5);
  const float legLength = 0.4f + 0.4f;
  EXPECT_NEAR(b[0], 0.1f + 0.008f * legLength, 1e-5) << "a further side shift towards the left foot";
}

// The goal marker stands where the balance point is, whatever it was hung
// under before: a marker moved under another part (here a chest moved
// aside) is taken back to the root before it is placed.
TEST(ActorBalance, GoalMarkerIsPlacedUnderTheRoot) {
  Walker w;
  w.Plant(0);
  w.Plant(1);
  w.figure->CleanupBounds(false);
  DEActor3D* goal = w.figure->GoalCenterOfMassProp();
  ASSERT_NE(goal, nullptr);
  ASSERT_EQ(goal->Parent(), w.body);
  w.chest->FindParmByCode(4)->SetValue(0.3f);
  w.chest->FindParmByCode(6)->SetValue(-0.2f);
  goal->SetParentByActor(w.chest);
  w.top->ApplyParms();
  w.Masses();
  w.figure->CalcCenterOfMass();
  w.figure->ComputeGoalCenterOfMass();
  EXPECT_EQ(goal->Parent(), w.body);
  float m[4][4];
  goal->GetVertexWorldMat(m);
  VERTEX at{goal->Origin()[0], goal->Origin()[1], goal->Origin()[2]};
  VERTEX world;
  MAT_VertTransform(&at, &world, 1, m);
  const float* b = w.figure->BalancePoint();
  EXPECT_NEAR(world.x, b[0], 1e-5);
  EXPECT_NEAR(world.z, b[2], 1e-5);
  // The moved chest takes the centre of mass out past the feet (x from
  // -0.1 to 0.1, z from 0 to 0.2): its closest support point is on their
  // edge, and the planted feet draw the goal halfway from there to their
  // middle (0, 0.1).
  const float* c = w.figure->CenterOfMass();
  EXPECT_GT(c[0], 0.1f);
  EXPECT_LT(c[2], 0.0f);
  EXPECT_NEAR(b[0], 0.5f * 0.1f, 1e-5);
  EXPECT_NEAR(b[2], 0.5f * (0.0f + 0.1f), 1e-5);
}

// The centre-of-mass marker stands 0.1 to the side of the goal marker and
// 0.05 behind it, which offsets the goal by that much. Without feet there is
// no support to place the balance point over: it keeps its last value and
// the goal rests on the offset, however often the goal is computed; with
// feet the offset is added once to the point found over them.
TEST(ActorBalance, MarkerOffsetCountsOncePerGoal) {
  for (const bool withFeet : {false, true}) {
    SCOPED_TRACE(withFeet ? "with feet" : "without feet");
    Walker w;
    w.Plant(0);
    w.Plant(1);
    if (!withFeet)
      for (DEActor3D* f : w.feet) f->SetInternalName("toeless", false, false);
    w.figure->CleanupBounds(false);
    DEActor3D* actual = w.figure->CenterOfMassProp();
    ASSERT_NE(actual, nullptr);
    actual->SetParmValue("xtran", 0.1f);
    actual->SetParmValue("ztran", -0.05f);
    actual->ApplyParms();
    w.Masses();
    w.figure->CalcCenterOfMass();
    w.figure->ComputeGoalCenterOfMass();
    const float first[3] = {w.figure->BalancePoint()[0], w.figure->BalancePoint()[1], w.figure->BalancePoint()[2]};
    for (int call = 0; call < 3; ++call) {
      w.figure->ComputeGoalCenterOfMass();
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(w.figure->BalancePoint()[k], first[k], 1e-6) << "call " << call << " axis " << k;
      EXPECT_NEAR(w.figure->BalanceGoal()[0], withFeet ? w.figure->BalancePoint()[0] : 0.1f, 1e-5);
      EXPECT_NEAR(w.figure->BalanceGoal()[2], withFeet ? w.figure->BalancePoint()[2] : -0.05f, 1e-5);
    }
    if (withFeet) {
      // The centre of mass lies over the planted feet (x -0.1 to 0.1, z 0
      // to 0.2): the point is halfway from it to their middle (0, 0.1),
      // then moved by the offset.
      const float* c = w.figure->CenterOfMass();
      EXPECT_NEAR(first[0], 0.5f * (c[0] + 0.0f) + 0.1f, 1e-5);
      EXPECT_NEAR(first[2], 0.5f * (c[2] + 0.1f) - 0.05f, 1e-5);
    }
  }
}

TEST(ActorBalance, ConformingFigureKeepsItsGoal) {
  Walker w;
  w.scene.NewFigure();
  w.figure->SetConformingTarget(w.scene.CurrentFigure());
  w.Masses();
  w.figure->CalcCenterOfMass();
  w.figure->ComputeGoalCenterOfMass();
  EXPECT_EQ(w.figure->BalanceGoal()[0], 0.0f);
  EXPECT_EQ(w.figure->BalancePoint()[2], 0.0f);
}

TEST(ActorBalance, ReBalanceNeedsBalancingOnAndAnUnselectedRoot) {
  Walker w;
  const bool saved = gDoBalance;
  gDoBalance = false;
  EXPECT_FALSE(w.figure->ReBalance());
  gDoBalance = true;
  DEActor3D* selected = gSelectedActor;
  gSelectedActor = w.body;
  EXPECT_FALSE(w.figure->ReBalance());
  gSelectedActor = selected;
  gDoBalance = saved;
}

TEST(ActorBalance, BalancedFigureStaysPut) {
  Walker w;
  w.Masses();
  w.figure->CalcCenterOfMass();
  w.figure->ComputeGoalCenterOfMass();
  // Put the goal on the centre of mass: a = b everywhere.
  const float x = w.hip->FindParmByCode(4)->Value();
  w.figure->SetBalanceWidth(0.0f);
  w.figure->ComputeGoalCenterOfMass();
  w.body->CalcChildrenCenterOfMass();
  w.body->DoBalanceIteration();
  EXPECT_NEAR(w.hip->FindParmByCode(4)->Value(), x, 1e-5);
  EXPECT_NEAR(w.chest->FindParmByCode(1)->Value(), 0.0f, 1e-4);
  EXPECT_NEAR(w.chest->FindParmByCode(3)->Value(), 0.0f, 1e-4);
}

TEST(ActorBalance, AlignmentPredicates) {
  Walker w;
  EXPECT_TRUE(w.head->WantsBalanceKeepAlignment());
  EXPECT_FALSE(w.hip->WantsBalanceKeepAlignment());
  DEActor3D* selected = gSelectedActor;
  gSelectedActor = w.head;
  EXPECT_FALSE(w.head->WantsBalanceKeepAlignment());
  EXPECT_FALSE(w.head->WantsToBeBalanced());
  gSelectedActor = selected;
  EXPECT_TRUE(w.chest->WantsToBeBalanced());
  EXPECT_FALSE(w.body->WantsToBeBalanced()) << "the root";
}

}  // namespace

namespace {

TEST(FigureBounds, EmptyFigureAndMarkers) {
  BoneFigure f;
  f.figure->CleanupBounds(false);
  const BOUNDING_BOX& b = f.figure->BoundsBox();
  EXPECT_EQ(b.xmin, -0.4f);
  EXPECT_EQ(b.zmax, 0.4f);
  EXPECT_NEAR(f.figure->BoundsRadius(), 0.8 / 1.85, 1e-6);
  DEActor3D* goal = f.figure->GoalCenterOfMassProp();
  DEActor3D* actual = f.figure->CenterOfMassProp();
  ASSERT_NE(goal, nullptr);
  ASSERT_NE(actual, nullptr);
  // Named for the figure, as its body parts are.
  EXPECT_STREQ(goal->GetName(), "GoalCenterOfMass");
  EXPECT_STREQ(goal->GetInternalName(), "GoalCenterOfMass:1");
  EXPECT_EQ(actual->Parent(), goal);
  EXPECT_EQ(actual->Figure(), f.figure);
  // Both are helpers, not content; the goal is the goal marker; the centre
  // of mass is drawn in display style 2.
  EXPECT_TRUE(goal->IsAuxiliaryObject());
  EXPECT_TRUE(actual->IsAuxiliaryObject());
  EXPECT_TRUE(goal->IsGoalMarker());
  EXPECT_FALSE(actual->IsGoalMarker());
  EXPECT_EQ(actual->DisplayStyleValue(), 2);
  // A second clean-up finds the markers again and makes no new ones.
  const long count = f.figure->NumActors();
  f.figure->CleanupBounds(false);
  EXPECT_EQ(f.figure->NumActors(), count);
  EXPECT_EQ(f.figure->GoalCenterOfMassProp(), goal);
  // A deleted marker is forgotten.
  f.figure->DeletingProvider(goal);
  EXPECT_EQ(f.figure->GoalCenterOfMassProp(), nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// markers of two figures in a saved scene

#include "FileScene.h"

namespace {

// Each figure's markers, by what they hang under, after the scene is read,
// saved and read again: every marker stays with its own figure.
std::vector<std::string> MarkerRows(DEScene& scene) {
  std::vector<std::string> rows;
  for (long f = 0; f < scene.NumFigures(); ++f) {
    DEFigure* figure = scene.FigureAt(f);
    figure->CleanupBounds(false);
    DEActor3D* goal = figure->GoalCenterOfMassProp();
    DEActor3D* actual = figure->CenterOfMassProp();
    if (!goal || !actual) {
      rows.push_back(std::string(figure->GetName()) + " lacks a marker");
      continue;
    }
    rows.push_back(std::string(figure->GetName()) + ": goal under " +
                   (goal->Parent() ? goal->Parent()->GetInternalName() : "-") + " of " +
                   (goal->Figure() ? goal->Figure()->GetName() : "-") + ", marker under " +
                   (actual->Parent() == goal ? "its goal" : "another") + " of " +
                   (actual->Figure() ? actual->Figure()->GetName() : "-"));
  }
  return rows;
}

TEST(FigureBounds, TwoFiguresKeepTheirOwnMarkersThroughASave) {
  testsupport::TempFolder folder;
  testsupport::WriteBytes(folder.Path() + "/figure.obj", testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) +
                                                                                "/rendernode/two_figures/figure.obj"));
  const std::string fixture = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/dengine/two_of_each.dv3");
  std::string saved;
  std::vector<std::string> first;
  {
    FileScene s;
    ASSERT_EQ(ReadSceneText(s.scene, folder, fixture, "first.dv3"), 0);
    ASSERT_EQ(s.scene.NumFigures(), 2);
    first = MarkerRows(s.scene);
    EXPECT_NE(s.scene.FigureAt(0)->GoalCenterOfMassProp()->GetInternalName(),
              std::string(s.scene.FigureAt(1)->GoalCenterOfMassProp()->GetInternalName()));
    saved = SaveSceneText(s.scene, folder, "saved.dv3");
  }
  const std::vector<std::string> expected = {
      "Alice \"Ally\" \xc3\x96lund: goal under hip:1 of Alice \"Ally\" \xc3\x96lund, marker under its goal of Alice "
      "\"Ally\" \xc3\x96lund",
      "Bob the Builder: goal under hip:2 of Bob the Builder, marker under its goal of Bob the Builder"};
  EXPECT_EQ(first, expected);
  FileScene again;
  ASSERT_EQ(ReadSceneText(again.scene, folder, saved, "again.dv3"), 0);
  EXPECT_EQ(MarkerRows(again.scene), expected);
}

}  // namespace
