// Operations over all channels of an actor: undo of its points, the static
// state, curve expansion and the weld-goal maps.
#include <gtest/gtest.h>

#include "ChannelScene.h"
#include "MEM.h"

TEST(ActorWideOps, UndoTwiceRedoesPointsAndChannels) {
  ChannelScene s;
  DEActor3D* a = s.AddActor("a");
  DEParm* p = s.AddParm(a, 111, "value", 65);
  a->SetEndPoint(0, 1, 0);
  const VERTEX o = {0, 0, 0};
  a->SetOriginalOrigin(&o);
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
  gMemAllocFailed = 1;
  EXPECT_FALSE(a->ExpandParms());
  gMemAllocFailed = 0;
}
