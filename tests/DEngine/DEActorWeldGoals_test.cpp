// Weld goals: the list of goal actors and the vertex maps built from
// coincident vertices.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "BoneFigureSupport.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DESceneListProcs.h"
#include "ChannelScene.h"
#include "GEOM.h"
#include "GEOM_OBJ.h"
#include "MEGeom.h"
#include "MEObject.h"

namespace {

using bonetest::BoneFigure;

struct Trio : BoneFigure {
  Trio() : BoneFigure("figure_hcb.obj") {
    hip = Part("hip", nullptr, {}, {});
    chest = Part("chest", hip, {}, {});
    head = Part("head", chest, {}, {});
  }
  DEActor3D *hip, *chest, *head;
};

TEST(ActorWeldGoals, GoalList) {
  BoneFigure f;
  DEActor3D* a = f.Part("a", nullptr, {}, {});
  std::vector<DEActor3D*> goals;
  for (int i = 0; i < 9; ++i) goals.push_back(f.Part(("g" + std::to_string(i)).c_str(), nullptr, {}, {}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a->AddWeldGoalActor(goals[static_cast<size_t>(i)]), i);
  EXPECT_EQ(a->AddWeldGoalActor(goals[8]), -1) << "a ninth goal";
  EXPECT_EQ(a->AddWeldGoalActor(goals[3]), 3) << "an existing goal";
  DEActor3D* universe = f.Part("UNIVERSE", nullptr, {}, {});
  EXPECT_EQ(a->RemoveWeldGoalActor(goals[7]), 7);
  EXPECT_EQ(a->AddWeldGoalActor(universe), -1);
  EXPECT_EQ(a->RemoveWeldGoalActor(goals[0]), 0);
  EXPECT_EQ(a->WeldGoalActor(0), goals[1]) << "later goals move down";
  EXPECT_EQ(a->RemoveWeldGoalActor(goals[8]), -1);
  EXPECT_EQ(a->NumWeldGoalsForActor(-1L), 0);
  EXPECT_EQ(a->NumWeldGoalsForActor(goals[8]), 0);
  EXPECT_TRUE(a->WeldGoalsForActor(goals[8]).empty());
  EXPECT_EQ(a->WeldGoal(goals[8], 0), -1);
}

TEST(ActorWeldGoals, CoincidentVerticesUnderLegacyWelding) {
  Trio f;
  f.figure->SetFigureFlag(0x10000, true);
  const int at = f.chest->AddWeldGoalActor(f.hip);
  ASSERT_EQ(at, 0);
  f.chest->BuildWeldGoalsForActor(at, 1e-5f);
  // The chest's lower edge (y 1) lies on the hip's upper edge.
  EXPECT_EQ(f.chest->NumWeldGoalsForActor(f.hip), 2);
  GEOM* c = f.chest->Geom();
  GEOM* h = f.hip->Geom();
  for (const auto& pair : f.chest->WeldGoalsForActor(f.hip)) {
    EXPECT_EQ(c->verts[pair.first].x, h->verts[pair.second].x);
    EXPECT_EQ(c->verts[pair.first].y, 1.0f);
    EXPECT_EQ(f.chest->WeldGoal(f.hip, static_cast<int>(pair.first)), pair.second);
  }
  // A goal vertex exactly at the threshold is not welded.
  f.chest->BuildWeldGoalsForActor(at, 1.0f);
  for (const auto& pair : f.chest->WeldGoalsForActor(f.hip)) EXPECT_EQ(c->verts[pair.first].y, 1.0f);
}

// A seam vertex a little off its partner, by less than the tolerance, is
// welded; one off by more is not. Seams read from files or posed in single
// precision rarely meet exactly, so the whole tolerance must count, not its
// square.
TEST(ActorWeldGoals, SeamVerticesWithinTheToleranceAreWelded) {
  struct Case {
    float tolerance, gap;
    long welded;
  };
  for (const Case& k : {Case{1e-5f, 3e-6f, 2}, Case{1e-5f, 2e-5f, 1}, Case{0.01f, 0.004f, 2},
                        Case{0.01f, 0.02f, 1}}) {
    Trio f;
    f.figure->SetFigureFlag(0x10000, true);
    const int at = f.chest->AddWeldGoalActor(f.hip);
    ASSERT_EQ(at, 0);
    GEOM* c = f.chest->Geom();
    long moved = -1;
    for (long v = 0; v < c->numbVerts && moved < 0; ++v)
      if (c->verts[v].y == 1.0f) moved = v;
    ASSERT_GE(moved, 0);
    c->verts[moved].x += k.gap;
    f.chest->BuildWeldGoalsForActor(at, k.tolerance);
    EXPECT_EQ(f.chest->NumWeldGoalsForActor(f.hip), k.welded)
        << "tolerance " << k.tolerance << ", gap " << k.gap;
    EXPECT_EQ(f.chest->WeldGoal(f.hip, static_cast<int>(moved)) >= 0, k.welded == 2)
        << "tolerance " << k.tolerance << ", gap " << k.gap;
  }
}

}  // namespace

namespace {

TEST(ActorWeldGoals, FigureRebuildsAndLegacySwitch) {
  Trio f;
  f.figure->SetAllowLegacyWelding(true);
  // The head hangs from the chest, not the root: its parent becomes a goal.
  EXPECT_EQ(f.head->WeldGoalActorIndex(f.chest), 0);
  EXPECT_EQ(f.head->NumWeldGoalsForActor(f.chest), 2);
  EXPECT_EQ(f.chest->WeldGoalActorIndex(f.hip), -1) << "the root is no automatic goal";
  // The same value again rebuilds nothing.
  f.head->RemoveWeldGoalActor(f.chest);
  f.figure->SetAllowLegacyWelding(true);
  EXPECT_EQ(f.head->WeldGoalActorIndex(f.chest), -1);
  // A goal in another figure stands for this figure's part of that name.
  BoneFigure other("figure_hcb.obj");
  other.figure->SetFigureNumber(2);
  DEActor3D* foreignHip = other.Part("hip:2", nullptr, {}, {});
  f.chest->AddWeldGoalActor(foreignHip);
  f.figure->RebuildWeldGoals(1e-5f);
  EXPECT_EQ(f.chest->WeldGoalActorIndex(foreignHip), -1);
  EXPECT_GE(f.chest->WeldGoalActorIndex(f.hip), 0);
}

}  // namespace

namespace {

// How a stale map of the chest's weld goal is brought up to date.
enum class Upkeep { kActor, kActorAndAttached, kFigure, kListProc };

struct UpkeepCase {
  const char* name;
  Upkeep upkeep;
  bool goalInOtherFigure;
  bool rebuilt;  // else the stale map stays as it was
};

class WeldGoalUpkeep : public ::testing::TestWithParam<UpkeepCase> {};

TEST_P(WeldGoalUpkeep, RebuildsMapsOfGoalsInTheSameFigureOnly) {
  const UpkeepCase& c = GetParam();
  Trio f;
  f.figure->SetFigureFlag(0x10000, true);
  BoneFigure other("figure_hcb.obj");
  DEActor3D* goal = c.goalInOtherFigure ? other.Part("hip", nullptr, {}, {}) : f.hip;
  ASSERT_GE(AddWeldGoalActor(f.chest, goal), 0);
  const std::map<long, long> stale{{99, 99}};
  ASSERT_TRUE(f.chest->SetWeldGoalPairs(goal, stale));
  switch (c.upkeep) {
    case Upkeep::kActor: UpdateActorWeldGoals(f.chest); break;
    // The chest is attached to its goal, so the goal's upkeep reaches it.
    case Upkeep::kActorAndAttached: UpdateActorWeldGoalsAll(goal); break;
    case Upkeep::kFigure: f.figure->UpdateFigureWeldGoals(); break;
    case Upkeep::kListProc: {
      int any = 0;
      reweldCustomGeoms(f.chest, &any);
      break;
    }
  }
  const std::map<long, long>& map = f.chest->WeldGoalsForActor(goal);
  if (c.rebuilt) {
    EXPECT_EQ(map.count(99), 0u);
    EXPECT_EQ(map.size(), 2u) << "the chest's lower edge lies on the hip's upper edge";
  } else {
    EXPECT_EQ(map, stale);
  }
  f.chest->RemoveWeldGoalActor(goal);  // the other figure goes first
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeldGoalUpkeep,
    ::testing::Values(UpkeepCase{"Actor", Upkeep::kActor, false, true},
                      UpkeepCase{"ActorOtherFigure", Upkeep::kActor, true, false},
                      UpkeepCase{"Attached", Upkeep::kActorAndAttached, false, true},
                      UpkeepCase{"AttachedOtherFigure", Upkeep::kActorAndAttached, true, false},
                      UpkeepCase{"Figure", Upkeep::kFigure, false, true},
                      UpkeepCase{"FigureOtherFigure", Upkeep::kFigure, true, false},
                      UpkeepCase{"ListProc", Upkeep::kListProc, false, true}),
    [](const ::testing::TestParamInfo<UpkeepCase>& info) { return std::string(info.param.name); });

TEST(WeldGoalUpkeep, NullArgumentsAndRepeatedGoals) {
  Trio f;
  EXPECT_EQ(AddWeldGoalActor(nullptr, f.hip), -1);
  EXPECT_EQ(AddWeldGoalActor(f.chest, nullptr), -1);
  SetActorWeldGoals(nullptr, f.hip);
  SetActorWeldGoals(f.chest, nullptr);
  UpdateActorWeldGoals(nullptr);
  UpdateActorWeldGoalsAll(nullptr);
  reweldCustomGeoms(f.chest, nullptr);  // without its second argument: nothing
  EXPECT_EQ(f.chest->NumWeldGoalActors(), 0);
  f.figure->SetFigureFlag(0x10000, true);
  SetActorWeldGoals(f.chest, f.hip);
  SetActorWeldGoals(f.chest, f.hip);
  EXPECT_EQ(f.chest->NumWeldGoalActors(), 1) << "one entry for the same pair";
  EXPECT_EQ(f.chest->NumWeldGoalsForActor(f.hip), 2);
  // The document-wide calls change nothing, the tolerance least of all.
  SetDocWeldGoals(f.chest->Scene());
  SetDocWeldGoalsEps(f.chest->Scene(), 0.5f);
  EXPECT_FLOAT_EQ(weldGoalEps, 1e-5f);
  EXPECT_EQ(f.chest->NumWeldGoalActors(), 1);
  EXPECT_EQ(f.chest->NumWeldGoalsForActor(f.hip), 2);
}

}  // namespace

namespace {

// Edges of an actor's draw-engine mesh that carry the weld mark.
int MarkedEdges(DEActor3D* a) {
  MEGeom* g = a->MeObject() ? a->MeObject()->Geom() : nullptr;
  if (!g) return -1;
  int marked = 0;
  for (long e = 0; e < g->mEdgeList.NumEdges(); ++e)
    if (g->mEdgeList.Edge(e)->mFlags & 0x8) ++marked;
  return marked;
}

// Three 3 x 3 grids: b's left column lies on a's right one, and c lies on b
// whole. Every edge meeting a coincident vertex is marked on both sides; a
// pair is welded when both vertices are on a border, or always under legacy
// welding.
TEST(ActorWeldGoals, SeamsAndCoincidentGridsMarkTheirEdges) {
  const struct Case {
    const char *actor, *goal;
    bool legacy;
    long welded;
    int markedOnActor, markedOnGoal;
  } cases[] = {
      {"b", "a", false, 4, 7, 7},    // the seam column: 3 edges along it, 4 across
      {"c", "b", false, 12, 24, 24},  // the border ring only
      {"c", "b", true, 16, 24, 24},   // the inner four as well
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.actor) + " on " + c.goal + (c.legacy ? " legacy" : ""));
    BoneFigure f("weld_grids.obj");
    DEActor3D* a = f.Part("a", nullptr, {}, {});
    DEActor3D* b = f.Part("b", a, {}, {});
    DEActor3D* cc = f.Part("c", a, {}, {});
    if (c.legacy) f.figure->SetFigureFlag(0x10000, true);
    DEActor3D* actor = f[c.actor];
    DEActor3D* goal = f[c.goal];
    ASSERT_TRUE(a && b && cc);
    ASSERT_EQ(MarkedEdges(actor), 0);
    ASSERT_EQ(MarkedEdges(goal), 0);
    const int at = actor->AddWeldGoalActor(goal);
    ASSERT_GE(at, 0);
    actor->BuildWeldGoalsForActor(at, 1e-5f);
    EXPECT_EQ(actor->NumWeldGoalsForActor(goal), c.welded);
    for (const auto& pair : actor->WeldGoalsForActor(goal)) {
      EXPECT_EQ(actor->Geom()->verts[pair.first].x, goal->Geom()->verts[pair.second].x);
      EXPECT_EQ(actor->Geom()->verts[pair.first].y, goal->Geom()->verts[pair.second].y);
    }
    EXPECT_EQ(MarkedEdges(actor), c.markedOnActor);
    EXPECT_EQ(MarkedEdges(goal), c.markedOnGoal);
  }
}

}  // namespace

// Two props welded along a seam, each with a polygon group away from it:
// deleting that group from the welder or from its goal renumbers the
// vertices, and the seam's map follows the new numbers on both sides.
TEST(ActorWeldGoals, ASeamFollowsAPolygonGroupDeletedOnEitherSide) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
  const struct {
    const char* what;
    bool inWelder;
    std::map<long, long> seam;
  } cases[] = {{"deleted from the welder", true, {{1, 3}, {2, 6}}}, {"deleted from the goal", false, {{5, 0}, {6, 3}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelScene s;
    DEActor3D* left = s.AddActor("seam_left");
    DEActor3D* right = s.AddActor("seam_right");
    left->SetGeom(GEOM_ReadWavefront((data + "seam_left.obj").c_str(), nullptr), nullptr, false, nullptr);
    right->SetGeom(GEOM_ReadWavefront((data + "seam_right.obj").c_str(), nullptr), nullptr, false, nullptr);
    ASSERT_TRUE(left->Geom() && right->Geom());
    const int at = left->AddWeldGoalActor(right);
    ASSERT_EQ(at, 0);
    left->BuildWeldGoalsForActor(at, 1e-5f);
    EXPECT_EQ(left->WeldGoalsForActor(right), (std::map<long, long>{{5, 3}, {6, 6}}));
    if (c.inWelder)
      left->DeletePolygonGroup("cut");
    else
      right->DeletePolygonGroup("far");
    EXPECT_EQ(left->Geom()->numbVerts, c.inWelder ? 4 : 8);
    EXPECT_EQ(right->Geom()->numbVerts, c.inWelder ? 7 : 4);
    EXPECT_EQ(left->WeldGoalsForActor(right), c.seam);
    EXPECT_EQ(right->NumWeldGoalActors(), 0) << "the goal welds nothing itself";
  }
}
