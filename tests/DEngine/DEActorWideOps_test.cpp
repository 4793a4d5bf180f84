// Operations over all channels of an actor: undo of its points, the static
// state, curve expansion and the weld-goal maps.
#include <gtest/gtest.h>

#include "BoneFigureSupport.h"
#include "ChannelScene.h"
#include "MEM.h"

// Undo exchanges the stored state with the current one: the first call brings back end point 1,
// origin 0 and value 0, the second returns to 2, 1 and 5.
TEST(ActorWideOps, UndoTwiceRedoesPointsAndChannels) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("a");
  DEParm* p = s.AddParm(a, 111, "value", 65);
  a->SetEndPoint(0, 1, 0);
  const VERTEX o = {0, 0, 0};
  a->SetOriginalOrigin(&o);
  // The state is stored before anything moves; called after the changes, it would leave nothing to
  // go back to.
  a->PrepareForUndo(false);
  a->SetEndPoint(0, 2, 0);
  const VERTEX moved = {1, 0, 0};
  a->SetOrigin(1, 0, 0);
  a->SetOriginalOrigin(&moved);
  p->SetInitValue(5.0f, false);
  a->Undo(false);
  EXPECT_FLOAT_EQ(a->EndPoint()[1], 1.0f);
  EXPECT_FLOAT_EQ(a->Origin()[0], 0.0f);
  EXPECT_FLOAT_EQ(p->InitialValue(), 0.0f);
  a->Undo(false);
  EXPECT_FLOAT_EQ(a->EndPoint()[1], 2.0f);
  EXPECT_FLOAT_EQ(a->Origin()[0], 1.0f);
  EXPECT_FLOAT_EQ(p->InitialValue(), 5.0f);
}

// Going static stores the value of the key frame, 3. The 8 written by hand then shows whether a
// repeated call stores again, as that would bring the 3 back.
TEST(ActorWideOps, StaticValuesAreStoredOnlyOnce) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("a");
  DEParm* p = s.AddParm(a, 111, "value", 65);
  p->Interp()->SetKeyFrame(0, 3.0f, nullptr);
  a->SetStatic(true, true);
  EXPECT_TRUE(a->GetStaticStatus());
  EXPECT_FLOAT_EQ(p->StaticValue(), 3.0f);
  p->SetStaticValue(8.0f);
  a->SetStatic(true, true);  // already static: the stored value stays
  EXPECT_FLOAT_EQ(p->StaticValue(), 8.0f);
  a->SetStatic(false, false);
  EXPECT_FALSE(a->GetStaticStatus());
}

// Setting pairs for an actor that is not yet a goal also enters it in the goal list, here at index
// 0. The indices -1 and 1 lie just outside that list and must give an empty map or null.
TEST(ActorWideOps, WeldGoalMapsOutOfRangeAreEmpty) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("a");
  DEActor3D* goal = s.AddActor("goal");
  a->SetWeldGoalPairs(goal, {{1, 2}});
  EXPECT_EQ(a->WeldGoalsForActor(0).size(), 1u);
  EXPECT_TRUE(a->WeldGoalsForActor(-1).empty());
  EXPECT_TRUE(a->WeldGoalsForActor(1).empty());
  EXPECT_EQ(a->WeldGoalActor(-1), nullptr);
  EXPECT_EQ(a->WeldGoalActor(1), nullptr);
}

TEST(ActorWideOps, ExpandingAfterAMemoryFailureReportsIt) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("a");
  s.AddParm(a, 111, "value", 65);
  EXPECT_TRUE(a->ExpandParms());
  // The failure flag is global and is set by hand here; it has to return to 0 or later tests in
  // the same process would see a failed allocation.
  gMemAllocFailed = 1;
  EXPECT_FALSE(a->ExpandParms());
  gMemAllocFailed = 0;
}

// Undoing a move of the origin puts the centres of the actor's own joints
// back where the origin is again; another actor's joints stay as they are.
TEST(ActorWideOps, UndoingAnOriginMoveTakesTheJointCentresBack) {
  bonetest::BoneFigure f;
  DEActor3D* hip = f.Part("hip", nullptr, {0, 1, 0}, {0, 0.9f, 0});
  DEActor3D* thigh = f.Part("lThigh", hip, {0.1f, 0.5f, 0.2f}, {0.1f, 0.1f, 0.2f});
  DEActor3D* shin = f.Part("lShin", thigh, {0.1f, 0.1f, 0.2f}, {0.1f, -0.3f, 0.2f});
  DEJointParm* knee = f.Joint(thigh, 30, false, hip, {});
  DEJointParm* ankle = f.Joint(shin, 32, false, thigh, {});
  const VERTEX thighAt{0.1f, 0.5f, 0.2f}, shinAt{0.1f, 0.1f, 0.2f};
  // Both parts are put in their starting places before the state is stored, and ApplyParms on the
  // hip follows each change before any joint centre is read.
  thigh->SetOffset(&thighAt, true, true, false);
  shin->SetOffset(&shinAt, true, true, false);
  hip->ApplyParms();
  thigh->PrepareForUndo(false);
  shin->PrepareForUndo(false);
  const VERTEX thighMoved{0.3f, 0.6f, 0.1f}, shinMoved{-0.2f, 0.05f, 0.4f};
  thigh->SetOffset(&thighMoved, true, true, false);
  shin->SetOffset(&shinMoved, true, true, false);
  hip->ApplyParms();
  // Confirms that the centres followed the move; without that, the checks after the undo would
  // prove little.
  ASSERT_FLOAT_EQ(knee->Center()[0], 0.3f);
  ASSERT_FLOAT_EQ(ankle->Center()[0], -0.2f);

  // The order matters, because both steps make the same Undo call and the second one reverses the
  // first.
  const struct {
    const char* what;
    VERTEX thigh;
  } steps[] = {{"undo", {0.1f, 0.5f, 0.2f}}, {"redo", {0.3f, 0.6f, 0.1f}}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Only the thigh is undone. The shin has a stored state as well, yet its origin and the ankle
    // centre must stay at the moved place through both steps.
    thigh->Undo(false);
    hip->ApplyParms();
    const float want[3] = {step.thigh.x, step.thigh.y, step.thigh.z};
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(thigh->Origin()[k], want[k]) << k;
      EXPECT_FLOAT_EQ(knee->Center()[k], want[k]) << k;
      // Indexing from x treats the three coordinates as consecutive floats, so k runs over x, y
      // and z.
      EXPECT_FLOAT_EQ(ankle->Center()[k], (&shinMoved.x)[k]) << k;
      EXPECT_FLOAT_EQ(shin->Origin()[k], (&shinMoved.x)[k]) << k;
    }
  }
}
