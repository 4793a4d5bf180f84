// Setup mode in a scene of two figures whose body parts share their names
// (hip:1 and hip:2, ...): the figure being set up is cut apart again from its
// own setup mesh, and the other figure keeps its meshes, pose, parents, keys
// and on states, also when the mode is asked for twice, left by the wrong
// figure or entered on a figure without body parts.
#include <gtest/gtest.h>

#include <string>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneSetupMode.h"
#include "DESceneWriter.h"
#include "FigureTestSupport.h"
#include "GEOM.h"
#include "TempFolder.h"

namespace {

float ValueAt(DEScene& scene, DEActor3D* a, int code, int frame) {
  scene.fMovie->GoToFrame(frame);
  float v = 0.0f;
  a->FindParmByCode(code)->GetValue(&v);
  return v;
}

// Figure 1 (hip:1, chest:1, head:1) and a posed, keyed figure 2 of the same
// parts; figure 1 is the current figure.
class TwoFigureSetup : public ::testing::Test {
 protected:
  TwoFigureSetup() {
    s.scene.fMovie->SetNumbFrames(30);
    other = s.AddSecondFigure();
    for (long i = 0; i < other->NumActors(); ++i) otherParts[i] = other->ActorAt(i);
    // The chest of figure 2 is bent to a still 20; its hip turns from 5 at
    // frame 0 to 15 at frame 10.
    otherParts[1]->FindParmByCode(3)->SetValue(20.0f);
    DEInterp* turn = otherParts[0]->FindParmByCode(2)->Interp();
    turn->SetStatic(0);
    turn->SetKeyFrame(0, 5.0f, nullptr);
    turn->SetKeyFrame(10, 15.0f, nullptr);
    DEScene::SetCurrentFigure(s.figure);
    gSelectedActor = nullptr;
  }
  ~TwoFigureSetup() override {
    if (s.scene.ChangeFlags() & DEScene::kSetupMode) s.scene.EndSetupMode(1);
    gSelectedActor = nullptr;
  }

  // Figure 2 as it was made: each part on, with its one polygon, its parent,
  // its bend and its keys.
  void ExpectOtherUntouched() {
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(otherParts[i]->GetInternalName());
      EXPECT_EQ(otherParts[i]->Figure(), other);
      EXPECT_TRUE(otherParts[i]->GetOnOff());
      ASSERT_NE(otherParts[i]->Geom(), nullptr);
      EXPECT_EQ(otherParts[i]->Geom()->numbElems, 1);
      EXPECT_EQ(otherParts[i]->FindAltGeomByInternalName("__setup_Reference__"), nullptr);
    }
    EXPECT_EQ(otherParts[1]->Parent(), otherParts[0]);
    EXPECT_EQ(otherParts[2]->Parent(), otherParts[1]);
    EXPECT_FLOAT_EQ(ValueAt(s.scene, otherParts[1], 3, 0), 20.0f);
    EXPECT_FALSE(otherParts[0]->FindParmByCode(2)->Interp()->GetStaticStatus());
    EXPECT_FLOAT_EQ(ValueAt(s.scene, otherParts[0], 2, 0), 5.0f);
    EXPECT_FLOAT_EQ(ValueAt(s.scene, otherParts[0], 2, 10), 15.0f);
  }

  // Figure 1 after the mode: each part has its own one polygon back, and no
  // reference copy is left.
  void ExpectOwnPartsWhole() {
    for (DEActor3D* a : {s.hip, s.chest, s.head}) {
      SCOPED_TRACE(a->GetInternalName());
      ASSERT_NE(a->Geom(), nullptr);
      EXPECT_EQ(a->Geom()->numbElems, 1);
      EXPECT_EQ(a->FindAltGeomByInternalName("__setup_Reference__"), nullptr);
    }
  }

  figtest::FigureScene s;
  DEFigure* other = nullptr;
  DEActor3D* otherParts[3] = {nullptr, nullptr, nullptr};
};

TEST_F(TwoFigureSetup, LeavingKeepsTheOtherFiguresPoseParentsAndKeys) {
  ASSERT_EQ(s.scene.BeginSetupMode(0, false), 0);
  ASSERT_EQ(s.scene.fSetupFigure, s.figure);
  for (DEActor3D* a : otherParts) EXPECT_FALSE(a->GetOnOff()) << "hidden for the mode";
  // A joint moved in the mode stays where it was put.
  s.chest->SetOrigin(0.25f, 1.5f, 0.0f);
  EXPECT_EQ(s.scene.EndSetupMode(1), 0);
  EXPECT_EQ(s.scene.fSetupFigure, nullptr);
  EXPECT_EQ(s.scene.fSetupActor, nullptr);
  ExpectOtherUntouched();
  ExpectOwnPartsWhole();
  EXPECT_FLOAT_EQ(s.chest->Origin()[0], 0.25f);
  EXPECT_FLOAT_EQ(s.chest->Origin()[1], 1.5f);
}

// Asking for the mode while in it is ignored: the other figure is not
// recorded as hidden (and so shown again on leaving), and the figure being
// set up is not merged a second time.
TEST_F(TwoFigureSetup, EnteringTwiceIsIgnored) {
  ASSERT_EQ(s.scene.BeginSetupMode(0, false), 0);
  DEActor3D* prop = s.scene.fSetupActor;
  ASSERT_NE(prop, nullptr);
  ASSERT_NE(prop->Geom(), nullptr);
  const long merged = prop->Geom()->numbElems;
  const long records = DESetupModeSaveDataCount();
  EXPECT_EQ(s.scene.BeginSetupMode(0, false), 0);
  EXPECT_EQ(s.scene.fSetupActor, prop);
  EXPECT_EQ(s.scene.fSetupFigure, s.figure);
  EXPECT_EQ(prop->Geom()->numbElems, merged);
  EXPECT_EQ(DESetupModeSaveDataCount(), records);
  EXPECT_EQ(s.scene.EndSetupMode(1), 0);
  EXPECT_FALSE(s.scene.ChangeFlags() & DEScene::kSetupMode);
  ExpectOtherUntouched();
  ExpectOwnPartsWhole();
}

// While one figure is in setup mode, neither it nor the other figure can
// enter it again: the setup prop and its mesh stay the first figure's, and
// the other figure gets no reference copies.
TEST_F(TwoFigureSetup, NoFigureEntersWhileOneIsIn) {
  ASSERT_EQ(s.scene.BeginSetupMode(0, false), 0);
  DEActor3D* prop = s.scene.fSetupActor;
  ASSERT_NE(prop, nullptr);
  const long merged = prop->Geom()->numbElems;
  for (DEFigure* f : {other, s.figure}) {
    EXPECT_FALSE(f->BeginSetupMode());
    EXPECT_EQ(s.scene.fSetupActor, prop);
    EXPECT_EQ(s.scene.fSetupFigure, s.figure);
    EXPECT_EQ(prop->Figure(), s.figure);
    EXPECT_EQ(prop->Geom()->numbElems, merged);
  }
  for (DEActor3D* a : otherParts)
    EXPECT_EQ(a->FindAltGeomByInternalName("__setup_Reference__"), nullptr) << a->GetInternalName();
  EXPECT_EQ(s.scene.EndSetupMode(1), 0);
  ExpectOtherUntouched();
  ExpectOwnPartsWhole();
}

// Only the figure in setup mode can leave it: the other figure, whose parts
// carry the same group names as the setup mesh, takes nothing from it and
// keeps its own meshes; the mode goes on for the figure in it.
TEST_F(TwoFigureSetup, TheOtherFigureCannotLeaveTheMode) {
  ASSERT_EQ(s.scene.BeginSetupMode(0, false), 0);
  DEActor3D* prop = s.scene.fSetupActor;
  ASSERT_NE(prop, nullptr);
  const long merged = prop->Geom()->numbElems;
  EXPECT_EQ(other->EndSetupMode(true), 0);
  EXPECT_EQ(s.scene.fSetupActor, prop);
  EXPECT_EQ(s.scene.fSetupFigure, s.figure);
  EXPECT_EQ(prop->Figure(), s.figure);
  ASSERT_NE(prop->Geom(), nullptr);
  EXPECT_EQ(prop->Geom()->numbElems, merged);
  for (DEActor3D* a : otherParts) {
    ASSERT_NE(a->Geom(), nullptr) << a->GetInternalName();
    EXPECT_EQ(a->Geom()->numbElems, 1) << a->GetInternalName();
  }
  EXPECT_EQ(s.scene.EndSetupMode(1), 0);
  ExpectOtherUntouched();
  ExpectOwnPartsWhole();
}

// A figure that is not in setup mode is left as it is when asked to leave
// it: its meshes, storage and skin type stay.
TEST_F(TwoFigureSetup, LeavingWhenNotInTheModeChangesNothing) {
  s.figure->SetSkinTypeValue(kSkinLinearBlend);
  s.figure->SetSavedSkinType(kSkinPerActor);
  const int storage = s.hip->StorageKind();
  EXPECT_EQ(s.figure->EndSetupMode(true), 0);
  EXPECT_EQ(s.figure->SkinType(), kSkinLinearBlend);
  EXPECT_EQ(s.hip->StorageKind(), storage);
  ExpectOwnPartsWhole();
  EXPECT_EQ(s.scene.EndSetupMode(0), 0);
  ExpectOtherUntouched();
}

// Setup mode on a figure without body parts, and on the current figure
// after the figure it was entered on was deleted, neither crashes nor
// changes the other figure.
TEST_F(TwoFigureSetup, FigureWithoutPartsAndADeletedFigure) {
  ASSERT_EQ(s.scene.NewFigure(), 1);
  DEFigure* empty = s.scene.CurrentFigure();
  ASSERT_EQ(empty->NumActors(), 0);
  EXPECT_EQ(s.scene.BeginSetupMode(0, false), 0);
  EXPECT_EQ(s.scene.EndSetupMode(1), 0);
  EXPECT_FALSE(s.scene.ChangeFlags() & DEScene::kSetupMode);
  ExpectOtherUntouched();
  ExpectOwnPartsWhole();

  // Figure 1 is set up and then deleted in the mode; leaving shows figure 2
  // again.
  DEScene::SetCurrentFigure(s.figure);
  ASSERT_EQ(s.scene.BeginSetupMode(0, false), 0);
  ASSERT_EQ(s.scene.fSetupFigure, s.figure);
  s.scene.DeleteFigure(0, 0, 0);
  EXPECT_EQ(s.scene.fSetupFigure, nullptr);
  EXPECT_EQ(s.scene.EndSetupMode(1), 0);
  EXPECT_FALSE(s.scene.ChangeFlags() & DEScene::kSetupMode);
  ExpectOtherUntouched();
}

// The scene's undo across the mode: a snapshot taken before entering puts
// back the pose the mode zeroed on the figure set up, and neither a snapshot
// taken before nor one taken inside the mode, put back after leaving it,
// leaves the other figure's animation frozen or its pose changed.
TEST_F(TwoFigureSetup, UndoAcrossEnteringAndLeaving) {
  s.chest->FindParmByCode(3)->SetValue(30.0f);
  s.scene.RememberForUndo();
  ASSERT_EQ(s.scene.BeginSetupMode(0, false), 0);
  EXPECT_FLOAT_EQ(ValueAt(s.scene, s.chest, 3, 0), 0.0f) << "zeroed for the mode";
  ASSERT_EQ(s.scene.EndSetupMode(1), 0);
  s.scene.UndoParms();
  EXPECT_FLOAT_EQ(ValueAt(s.scene, s.chest, 3, 0), 30.0f);
  ExpectOtherUntouched();

  ASSERT_EQ(s.scene.BeginSetupMode(0, false), 0);
  s.scene.RememberForUndo();
  ASSERT_EQ(s.scene.EndSetupMode(1), 0);
  s.scene.UndoParms();
  ExpectOtherUntouched();
  EXPECT_FALSE(otherParts[0]->FindParmByCode(2)->Flags() & kParmSetupStatic);
}

// A save in setup mode steps out of the mode and back in: back in, it is
// the same figure that is set up, though the other figure was made current
// meanwhile, and a prop being set up does not get one more new figure for
// each save.
TEST_F(TwoFigureSetup, SavingInTheModeGoesBackToTheSameSetup) {
  testsupport::TempFolder folder("setup_two_figures_save");
  const std::string path = folder.File("setup.dv3");
  std::string error;
  ASSERT_EQ(s.scene.BeginSetupMode(0, false), 0);
  DEScene::SetCurrentFigure(other);
  ASSERT_TRUE(DESaveSceneFile(&s.scene, path.c_str(), false, &error)) << error;
  EXPECT_TRUE(s.scene.ChangeFlags() & DEScene::kSetupMode);
  EXPECT_EQ(s.scene.fSetupFigure, s.figure);
  ASSERT_NE(s.scene.fSetupActor, nullptr);
  EXPECT_EQ(s.scene.fSetupActor->Figure(), s.figure);
  for (DEActor3D* a : otherParts) {
    EXPECT_FALSE(a->GetOnOff()) << "still hidden for the mode";
    EXPECT_EQ(a->FindAltGeomByInternalName("__setup_Reference__"), nullptr) << a->GetInternalName();
  }
  EXPECT_EQ(s.scene.EndSetupMode(1), 0);
  ExpectOtherUntouched();
  ExpectOwnPartsWhole();

  auto* box = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &s.scene, nullptr));
  box->SetInternalName("box", false, false);
  box->SetName("box", false, false);
  box->AddStandardParms(nullptr);
  s.scene.AddActorToEnd(box, true, false);
  gSelectedActor = box;
  ASSERT_EQ(s.scene.BeginSetupMode(0, false), 0);
  ASSERT_EQ(s.scene.fSetupActor, box);
  DEFigure* made = s.scene.fSetupFigure;
  const long figures = s.scene.NumFigures();
  ASSERT_TRUE(DESaveSceneFile(&s.scene, path.c_str(), false, &error)) << error;
  EXPECT_EQ(s.scene.NumFigures(), figures);
  EXPECT_EQ(s.scene.fSetupActor, box);
  EXPECT_EQ(s.scene.fSetupFigure, made);
  EXPECT_EQ(s.scene.EndSetupMode(1), 0);
  ExpectOtherUntouched();
}

}  // namespace
