// Deleting an actor that other actors are welded to: no actor may keep it as
// a weld goal, so that closing the seams of the posed figure, building its
// combined mesh and writing it never reach the deleted actor.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEFigure.h"
#include "DEScene.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_OBJ.h"
#include "TempFolder.h"

namespace {

using figtest::FigureScene;

bool HasWeldGoal(DEActor3D* a, const DEActor3D* goal) {
  for (long j = 0; j < a->NumWeldGoalActors(); ++j)
    if (a->WeldGoalActor(j) == goal) return true;
  return false;
}

TEST(FigureSeamGoals, DeletedActorIsNoLongerAWeldGoal) {
  const struct {
    const char* what;
    bool prop;  // else the chest, deleted in setup mode
  } cases[] = {
      {"a prop the chest is welded to", true},
      {"a body part the head is welded to", false},
  };
  for (const auto& c : cases) {
    FigureScene s;
    s.scene.SetCurrentFigure(s.figure);
    DEActor3D* victim = s.chest;
    DEActor3D* welded = s.head;
    if (c.prop) {
      // A lid lying on the chest's upper edge, where the head's lower edge is.
      GEOM* full = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
      ASSERT_NE(full, nullptr);
      victim = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
      victim->SetInternalName("lid", false, false);
      victim->SetName("Lid", false, false);
      victim->AddStandardParms(nullptr);
      victim->SetGeom(GEOM_GetGroup(full, "head", 0));
      victim->InitDList();
      GEOM_Free(full);
      s.scene.AddActorToEnd(victim, false, false);
      welded = s.chest;
    } else {
      s.figure->BeginSetupMode();
      s.scene.SetChangeFlag(DEScene::kSetupMode);
    }
    FigureScene::Weld(welded, victim);
    ASSERT_TRUE(HasWeldGoal(welded, victim)) << c.what;
    const long goalsBefore = welded->NumWeldGoalActors();

    DEActor3D* selected = gSelectedActor;
    gSelectedActor = victim;
    s.scene.DeleteProp(0, false);
    gSelectedActor = selected;

    for (long i = 0; i < s.figure->NumActors(); ++i)
      EXPECT_FALSE(HasWeldGoal(s.figure->ActorAt(i), victim)) << c.what << ": " << s.figure->ActorAt(i)->GetName();
    EXPECT_EQ(welded->NumWeldGoalActors(), goalsBefore - 1) << c.what << ": the other goals stay";

    // The seams of what is left still close, the combined mesh is made
    // from what is left, and setup mode ends.
    s.hip->ApplyParms();
    for (long i = 0; i < s.figure->NumActors(); ++i) s.figure->ActorAt(i)->ComputeWorldSpaceVerts(false);
    s.scene.ComputeSceneGeometries(false);
    s.figure->WeldActors(false);
    int count = 0;
    DEActor3D* actors[8] = {};
    const E_CreateUnibodyGeomOption option = eCurrentVerts;
    GEOM* combined = s.figure->CreateUnibodyGeom(false, false, false, option, &count, actors, nullptr, false, nullptr);
    ASSERT_NE(combined, nullptr) << c.what;
    EXPECT_EQ(count, c.prop ? 3 : 2) << c.what;
    GEOM_Free(combined);
    if (!c.prop) {
      s.scene.ClearChangeFlag(DEScene::kSetupMode);
      EXPECT_EQ(s.figure->EndSetupMode(true), 0);
    }
  }
}

// A part of one figure welded to a part of another (a file may weld any two
// actors of the scene): deleting the other figure opens that seam.
TEST(FigureSeamGoals, DeletedFigureIsNoLongerAWeldGoal) {
  FigureScene s;
  DEFigure* second = s.AddSecondFigure("Hip 2");
  DEActor3D* hip2 = FigureScene::PartNamed(second, "Hip 2");
  DEActor3D* head2 = FigureScene::PartNamed(second, "Head");
  ASSERT_NE(hip2, nullptr);
  ASSERT_NE(head2, nullptr);
  FigureScene::Weld(s.head, head2);
  ASSERT_EQ(s.head->NumWeldGoalActors(), 2);
  ASSERT_TRUE(HasWeldGoal(s.head, head2));

  s.scene.SetCurrentFigure(second);
  s.scene.DeleteFigure(0, 0, 0);
  ASSERT_EQ(s.scene.NumFigures(), 1);

  EXPECT_FALSE(HasWeldGoal(s.head, head2));
  EXPECT_EQ(s.head->NumWeldGoalActors(), 1) << "the weld to its own chest stays";
  EXPECT_TRUE(HasWeldGoal(s.head, s.chest));
  s.Pose();
  s.scene.ComputeSceneGeometries(false);
  s.figure->WeldActors(false);
  int count = 0;
  DEActor3D* actors[4] = {};
  const E_CreateUnibodyGeomOption option = eCurrentVerts;
  GEOM* combined = s.figure->CreateUnibodyGeom(false, false, false, option, &count, actors, nullptr, false, nullptr);
  ASSERT_NE(combined, nullptr);
  EXPECT_EQ(count, 3);
  GEOM_Free(combined);
}

}  // namespace

namespace {

// A prop of the scene (not of the figure) with the mesh of the figure's
// group of that name.
DEActor3D* GroupProp(FigureScene& s, const char* internal, const char* group, DEActor3D* parent) {
  GEOM* full = GEOM_ReadWavefront(figtest::Fixture("figure_hcb.obj").c_str(), nullptr);
  if (!full) return nullptr;
  auto* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  prop->SetInternalName(internal, false, false);
  prop->SetName(internal, false, false);
  prop->AddStandardParms(nullptr);
  prop->SetGeom(GEOM_GetGroup(full, group, 0));
  prop->InitDList();
  GEOM_Free(full);
  s.scene.AddActorToEnd(prop, false, false);
  prop->SetParentByActor(parent);
  return prop;
}

// Every seam of the scene's actors: "actor > goal: pairs", in actor and
// goal order.
std::vector<std::string> Seams(DEScene& scene) {
  std::vector<std::string> seams;
  std::unique_ptr<BDynamicArray<DEActor3D*>> all(scene.CreateAllActorList());
  for (long i = 0; all && i < all->GetCount(); ++i) {
    DEActor3D* a = all->GetAt(static_cast<int>(i));
    for (long j = 0; a && j < a->NumWeldGoalActors(); ++j) {
      std::string seam = std::string(a->GetInternalName()) + " > " + a->WeldGoalActor(j)->GetInternalName() + ":";
      for (const auto& pair : a->WeldGoalsForActor(a->WeldGoalActor(j)))
        seam += " " + std::to_string(pair.first) + "-" + std::to_string(pair.second);
      seams.push_back(seam);
    }
  }
  return seams;
}

}  // namespace

// A prop welded to the figure's head, with the chest and another prop welded
// to it (and, deleted with it, a child prop welded to the head): undoing its
// deletion welds every seam of it again, with the same vertex pairs, and a
// redo and a second undo do the same.
TEST(FigureSeamGoals, UndoingTheDeletionOfAWeldedPropWeldsItsSeamsAgain) {
  for (const bool withChildren : {false, true}) {
    SCOPED_TRACE(withChildren ? "with its child" : "alone");
    testsupport::TempFolderAsTmpdir temp;
    FigureScene s;
    auto* universe = new DEActor3D(DESceneObject::kActor, &s.scene, nullptr);
    universe->SetInternalName("UNIVERSE", false, false);
    s.scene.AddActorToEnd(universe, false, false);
    s.scene.fUniverseActor = universe;
    // The lid lies on the chest's upper edge, where the head's lower edge
    // is; the cap and the knob lie on the head as well.
    DEActor3D* lid = GroupProp(s, "lid", "head", universe);
    DEActor3D* cap = GroupProp(s, "cap", "head", universe);
    DEActor3D* knob = withChildren ? GroupProp(s, "knob", "head", lid) : nullptr;
    ASSERT_TRUE(lid && cap && (knob || !withChildren));
    FigureScene::Weld(s.chest, lid);
    FigureScene::Weld(cap, lid);
    SetActorWeldGoals(lid, s.head);
    if (knob) SetActorWeldGoals(knob, s.head);
    const std::vector<std::string> before = Seams(s.scene);
    ASSERT_EQ(before.size(), withChildren ? 6u : 5u);
    DEActorDeletionUndoData record(lid);
    record.Remember(withChildren);
    ASSERT_TRUE(record.FileWritten());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      record.DeleteActor(true, withChildren);
      ASSERT_EQ(s.scene.GetActorByInternalName("lid"), nullptr);
      EXPECT_EQ(s.chest->WeldGoalActorIndex(s.hip), 0) << "the chest's other seam stays";
      record.RestoreDeletedActor();
      DEActor3D* again = s.scene.GetActorByInternalName("lid");
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(Seams(s.scene), before);
      record.Remember(withChildren);  // a redo deletes again from fresh links
    }
  }
}

// A part of the second figure welded by the weld upkeep to a part of the
// first is among that part's attachments, which it marks changed whenever it
// moves: deleting the second figure takes its parts out of every attachment
// list, so posing the first figure reaches none of them.
TEST(FigureSeamGoals, DeletedFiguresPartsAreNoLongerAttachments) {
  FigureScene s;
  DEFigure* second = s.AddSecondFigure("Hip 2");
  std::vector<const DEActor3D*> parts;
  for (long i = 0; i < second->NumActors(); ++i) parts.push_back(second->ActorAt(i));
  DEActor3D* head2 = FigureScene::PartNamed(second, "Head");
  DEActor3D* chest2 = FigureScene::PartNamed(second, "Chest");
  ASSERT_TRUE(head2 && chest2);
  SetActorWeldGoals(head2, s.chest);
  SetActorWeldGoals(s.head, chest2);
  const auto attached = [](DEActor3D* a, const DEActor3D* b) {
    for (const DEActor3D* x : a->Attachments())
      if (x == b) return true;
    return false;
  };
  ASSERT_TRUE(attached(s.chest, head2));
  ASSERT_TRUE(attached(chest2, s.head));

  s.scene.SetCurrentFigure(second);
  s.scene.DeleteFigure(0, 0, 0);
  ASSERT_EQ(s.scene.NumFigures(), 1);
  for (DEActor3D* a : {s.hip, s.chest, s.head})
    for (const DEActor3D* part : parts) EXPECT_FALSE(attached(a, part)) << a->GetName();
  EXPECT_TRUE(HasWeldGoal(s.head, s.chest)) << "the first figure's own seams stay";
  EXPECT_FALSE(HasWeldGoal(s.head, chest2));
  s.Pose();
  s.scene.ComputeSceneGeometries(false);
}
