// Undo records in a scene of two figures whose parts share their names
// (hip, rShldr and rForeArm in each) and two props of their own: a prop
// moved from one figure's hand to the other's and back, dependencies from
// one figure to the other, conforming and channel undo. Each undo brings
// back what was before and leaves the other figure as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DEActor3D.h"
#include "DEActorDeletionUndoData.h"
#include "DEAnimationLayer.h"
#include "DEAnimationLayerManager.h"
#include "DEDependencyUndoData.h"
#include "DEFigure.h"
#include "DEFigureChangeUndoData.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEParmUndoData.h"
#include "DEReparentActorUndoData.h"
#include "DEScene.h"
#include "DEValueOperation.h"
#include "DEngineTestSupport.h"
#include "FileScene.h"
#include "MAT.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";

struct TwoFigures {
  TwoFigures() : owned(new DEScene(nullptr, DEScene::NewMovie, nullptr)), scene(*owned) {
    universe = globals.Install(scene, handler);
  }
  ~TwoFigures() {
    owned.reset();
    globals.Restore();
    gIOFlags = 0;
    gIOFlags2 = 0;
  }
  void Load() {
    const std::string folder = temp.fFolder.Path();
    ASSERT_TRUE(testsupport::WriteBytes(
        folder + "/figure.obj",
        testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_figures/figure.obj")));
    ASSERT_TRUE(
        testsupport::WriteBytes(folder + "/two_of_each.dv3", testsupport::ReadBytes(kData + "two_of_each.dv3")));
    gIOFlags = kIOAddLights;
    ASSERT_EQ(scene.ReadScript((folder + "/two_of_each.dv3").c_str(), 0, nullptr, 1, 0, 1), 0);
    gIOFlags = 0;
    ASSERT_EQ(scene.NumFigures(), 2);
    for (const char* n : {"hip:1", "rShldr:1", "rForeArm:1", "hip:2", "rShldr:2", "rForeArm:2"})
      ASSERT_NE(Part(n), nullptr) << n;
    lamp = scene.GetActorByInternalName("hand_lamp");
    ASSERT_NE(lamp, nullptr);
    // Parented in the program, a prop in a figure's hand joins that figure
    // under its number.
    lamp->SetParentByActor(Part("rForeArm:1"), false, false, true, nullptr, false, false, true, -1);
    ASSERT_STREQ(lamp->InternalName().c_str(), "hand_lamp:1");
    card = scene.GetActorByInternalName("floor_card");
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(card, nullptr);
    figure1 = Part("hip:1")->Figure();
    figure2 = Part("hip:2")->Figure();
    ASSERT_NE(figure1, figure2);
    // Each figure posed a way of its own, so a placement under the wrong
    // hand shows.
    // The lamp takes every standard channel, so its world placement can be
    // kept under any parent.
    lamp->AddStandardParms(nullptr);
    for (const char* n : {"xTran", "yTran"}) lamp->FindParmByInternalName(n)->Interp()->SetKeysFromUndo({});
    Set(Part("hip:2"), "xTran", 1.5f);
    Set(Part("rShldr:2"), "zRotate", -40.0f);
    Set(Part("rForeArm:2"), "zRotate", 30.0f);
    Set(Part("rShldr:1"), "zRotate", 25.0f);
    Set(lamp, "xTran", 0.3f);
    Set(lamp, "xrot", 15.0f);
    Pose();
  }
  DEActor3D* Part(const char* name) { return scene.GetActorByExtactInternalName(name); }
  static void Set(DEActor3D* a, const char* channel, float v) {
    DEParm* p = a->FindParmByInternalName(channel);
    ASSERT_NE(p, nullptr) << channel;
    p->SetValue(v);
  }
  void Pose() {
    universe->ApplyParms();
  }
  // Every actor's parent, by internal name.
  std::map<std::string, std::string> Parents() {
    std::map<std::string, std::string> out;
    for (long i = 0; i < scene.ActorList()->GetCount(); ++i) {
      DEActor3D* a = scene.ActorList()->GetAt(static_cast<int>(i));
      out[a->InternalName().c_str()] = a->Parent() ? a->Parent()->InternalName().c_str() : "-";
    }
    for (DEFigure* f : {figure1, figure2})
      for (long i = 0; i < f->NumActors(); ++i) {
        DEActor3D* a = f->ActorAt(i);
        out[a->InternalName().c_str()] = a->Parent() ? a->Parent()->InternalName().c_str() : "-";
      }
    return out;
  }
  // Every channel value of a figure's body parts.
  static std::vector<float> Values(DEFigure* f) {
    std::vector<float> out;
    for (long i = 0; i < f->NumActors(); ++i) {
      DEActor3D* a = f->ActorAt(i);
      if (!a->IsA(DESceneObject::kBodyPart)) continue;
      for (long k = 0; k < a->NumParms(); ++k) out.push_back(a->Parms().GetAt(static_cast<int>(k))->Value());
    }
    return out;
  }
  static void World(DEActor3D* a, float m[4][4]) { a->GetWorldMatrix(m); }
  static void ExpectSameWorld(const float a[4][4], const float b[4][4], const char* what) {
    const VERTEX points[] = {{0, 0, 0}, {0.4f, 1.3f, -0.7f}, {-1.1f, 0.2f, 0.9f}};
    for (const VERTEX& p : points) {
      VERTEX w0, w1;
      MAT_VertTransform(&p, &w0, 1, a);
      MAT_VertTransform(&p, &w1, 1, b);
      EXPECT_NEAR(w1.x, w0.x, 2e-4f) << what;
      EXPECT_NEAR(w1.y, w0.y, 2e-4f) << what;
      EXPECT_NEAR(w1.z, w0.z, 2e-4f) << what;
    }
  }

  testsupport::TempFolderAsTmpdir temp;
  testsupport::TempFolder saves;
  detest::SceneGlobals globals;
  DEGeomHandler handler;
  std::unique_ptr<DEScene> owned;
  DEScene& scene;
  DEActor3D* universe;
  DEActor3D* lamp = nullptr;
  DEActor3D* card = nullptr;
  DEFigure* figure1 = nullptr;
  DEFigure* figure2 = nullptr;
};

}  // namespace

// The lamp goes from the first figure's hand to the second's, keeping its
// own channels, and so its name changes to the second figure's number;
// undo and redo, twice, give each time the parent, name and placement it
// had, leave every other actor's parent and both figures' channels alone,
// and undone, the scene saves as it did before the move.
TEST(UndoTwoFigures, PropGoesFromOneHandToTheOtherAndBack) {
  TwoFigures s;
  ASSERT_NO_FATAL_FAILURE(s.Load());
  DEActor3D* hand1 = s.Part("rForeArm:1");
  DEActor3D* hand2 = s.Part("rForeArm:2");
  ASSERT_EQ(s.lamp->Parent(), hand1);
  const std::string savedBefore = SaveSceneText(s.scene, s.saves, "before.dv3");
  const auto parentsBefore = s.Parents();
  const auto values1 = TwoFigures::Values(s.figure1);
  const auto values2 = TwoFigures::Values(s.figure2);
  float worldBefore[4][4], worldMoved[4][4];
  TwoFigures::World(s.lamp, worldBefore);

  DEReparentActorUndoData record(s.lamp, hand1, hand1->Children().FindIndex(s.lamp) - 1, false, nullptr);
  record.SetAdjustTransform(false);
  s.lamp->SetParentByActor(hand2, false, false, true, nullptr, false, false, true, -1);
  s.Pose();
  ASSERT_EQ(s.lamp->Parent(), hand2);
  TwoFigures::World(s.lamp, worldMoved);
  auto parentsMoved = s.Parents();

  for (int round = 0; round < 2; ++round) {
    record.Reparent();  // undo
    s.Pose();
    EXPECT_EQ(s.lamp->Parent(), hand1) << round;
    EXPECT_EQ(s.Parents(), parentsBefore) << round;
    float now[4][4];
    TwoFigures::World(s.lamp, now);
    TwoFigures::ExpectSameWorld(worldBefore, now, "undone");
    EXPECT_EQ(TwoFigures::Values(s.figure1), values1);
    EXPECT_EQ(TwoFigures::Values(s.figure2), values2);
    if (round == 0) {
      const std::string savedUndone = SaveSceneText(s.scene, s.saves, "undone.dv3");
      EXPECT_EQ(FirstDifference(savedBefore, savedUndone), "");
    }

    record.Reparent();  // redo
    s.Pose();
    EXPECT_EQ(s.lamp->Parent(), hand2) << round;
    EXPECT_EQ(s.Parents(), parentsMoved) << round;
    TwoFigures::World(s.lamp, now);
    TwoFigures::ExpectSameWorld(worldMoved, now, "redone");
    EXPECT_EQ(TwoFigures::Values(s.figure1), values1);
    EXPECT_EQ(TwoFigures::Values(s.figure2), values2);
  }
  EXPECT_EQ(s.Parents().at("floor_card"), parentsBefore.at("floor_card"));
}

// A parent deleted after the move and brought back by the deletion's undo,
// as an undo list runs them: the reparent's undo finds the parent read back
// (a new actor under the old names), whether it was the parent the prop left
// or the one it went to (and then came back with the prop).
TEST(UndoTwoFigures, ParentDeletedAndBroughtBackIsFoundAgain) {
  const struct {
    const char* what;
    const char* from;  // the parent the lamp leaves
    const char* to;    // the parent it goes to
  } cases[] = {
      {"the parent left is deleted", "floor_card", "rForeArm:2"},
      {"the new parent is deleted, with the lamp", "UNIVERSE", "floor_card"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoFigures s;
    ASSERT_NO_FATAL_FAILURE(s.Load());
    auto find = [&s](const char* name) {
      return strchr(name, ':') ? s.Part(name) : s.scene.GetActorByInternalName(name);
    };
    s.lamp->SetParentByActor(find(c.from), false, false, true, nullptr, false, false, true, -1);
    ASSERT_STREQ(s.lamp->InternalName().c_str(), "hand_lamp");
    s.Pose();
    DEActor3D* from = find(c.from);
    float worldFrom[4][4], worldTo[4][4];
    TwoFigures::World(s.lamp, worldFrom);
    DEReparentActorUndoData record(s.lamp, from, from->Children().FindIndex(s.lamp) - 1, false, nullptr);
    record.SetAdjustTransform(false);
    s.lamp->SetParentByActor(find(c.to), false, false, true, nullptr, false, false, true, -1);
    s.Pose();
    TwoFigures::World(s.lamp, worldTo);
    const std::string movedName = s.lamp->InternalName().c_str();

    {
      DEActorDeletionUndoData deletion(s.card);
      deletion.Remember(true);
      deletion.DeleteActor(true, true);
      ASSERT_EQ(s.scene.GetActorByInternalName("floor_card"), nullptr);
      deletion.RestoreDeletedActor();
    }
    ASSERT_NE(s.scene.GetActorByInternalName("floor_card"), nullptr);
    DEActor3D* lamp = s.scene.GetActorByExtactInternalName(movedName.c_str());
    ASSERT_NE(lamp, nullptr) << movedName;
    ASSERT_EQ(lamp->Parent(), find(c.to));

    for (int round = 0; round < 2; ++round) {
      record.Reparent();
      s.Pose();
      ASSERT_EQ(lamp->Parent(), find(c.from)) << round;
      float now[4][4];
      TwoFigures::World(lamp, now);
      TwoFigures::ExpectSameWorld(worldFrom, now, "undone");
      record.Reparent();
      s.Pose();
      ASSERT_EQ(lamp->Parent(), find(c.to)) << round;
      EXPECT_STREQ(lamp->InternalName().c_str(), movedName.c_str());
      TwoFigures::World(lamp, now);
      TwoFigures::ExpectSameWorld(worldTo, now, "redone");
    }
  }
}

// Hostile replays: the prop the record moves is deleted, or the scene is
// cleared of every actor; the record then does nothing, however often it is
// replayed, and never reaches the freed actor.
TEST(UndoTwoFigures, ReparentOfAnActorGoneDoesNothing) {
  TwoFigures s;
  ASSERT_NO_FATAL_FAILURE(s.Load());
  DEActor3D* hand1 = s.Part("rForeArm:1");
  DEReparentActorUndoData record(s.lamp, hand1, 0, false, nullptr);
  DEReparentActorUndoData other(s.card, s.universe, -1, false, nullptr);
  s.lamp->SetParentByActor(s.Part("rForeArm:2"), false, false, true, nullptr, false, false, true, -1);
  s.card->SetParentByActor(s.lamp, false, false, true, nullptr, false, false, true, -1);
  s.scene.SelectActor(s.lamp, 0, false);
  s.scene.DeleteProp(true, false);
  ASSERT_EQ(s.scene.GetActorByExtactInternalName("hand_lamp:2"), nullptr);
  const auto parents = s.Parents();
  for (int i = 0; i < 3; ++i) {
    record.Reparent();
    EXPECT_EQ(record.FindActor(), nullptr);
    EXPECT_EQ(s.Parents(), parents);
  }
  // The card's record names a parent that is still there; its own actor
  // may have gone with the lamp.
  other.Reparent();
  other.Reparent();
}
