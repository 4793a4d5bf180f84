// Setup mode, the scene's side: hidden actors and their restored on states,
// frozen animation, the new figure of a prop setup, bone parents, the
// cloned setup figure.
#include <gtest/gtest.h>

#include <string>

#include "BFile.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneSetupMode.h"
#include "DESceneWriter.h"
#include "DEngineTestSupport.h"
#include "MEMaterial.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "XMLStringRes.h"

namespace {

// A figure (hip, chest), two figureless props, a camera.
class SetupScene : public ::testing::Test {
 protected:
  // Only EXPECT can be used here: ASSERT expands to a return statement that a constructor does not
  // accept. The figure has to exist before the first Part call, which appends to it.
  SetupScene() : scene(nullptr, DEScene::NewMovie, nullptr) {
    EXPECT_EQ(scene.NewFigure(), 1);
    figure = scene.CurrentFigure();
    hip = Part("hip:1", nullptr);
    chest = Part("chest:1", hip);
    figure->SetRootActor(hip);
    box = Prop("box");
    ball = Prop("ball");
    camera = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kCamera, &scene, nullptr));
    camera->SetInternalName("MAIN_CAMERA", false, false);
    scene.AddActorToEnd(camera, true, false);
    // The selection is a global that outlives a scene, and BeginSetupMode reads it to choose
    // between a prop and a figure setup, so each test starts with none.
    gSelectedActor = nullptr;
  }
  ~SetupScene() override {
    // A failed ASSERT leaves a test in the middle of the mode. Ending it here, while the scene
    // member is still alive, keeps sIgnoreVisibilityParm, a static of DEActor3D, and the saved on
    // states from reaching the next test.
    if (scene.ChangeFlags() & DEScene::kSetupMode) scene.EndSetupMode(0);
    gSelectedActor = nullptr;
  }
  // Needs figure to be set. The standard parms give the part the channels that the tests later
  // look up by code.
  DEActor3D* Part(const char* name, DEActor3D* parent) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
    a->SetInternalName(name, false, false);
    a->SetName(name, false, false);
    if (parent) a->SetParentByActor(parent);
    figure->AppendActor(a);
    a->AddStandardParms(nullptr);
    return a;
  }
  // Adds the actor to the scene alone, so it has no figure and counts as a prop for the mode.
  DEActor3D* Prop(const char* name) {
    auto* a = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
    a->SetInternalName(name, false, false);
    a->SetName(name, false, false);
    a->AddStandardParms(nullptr);
    scene.AddActorToEnd(a, true, false);
    return a;
  }
  // Keys at frames 0 and 10 make the channel animated.
  static DEParm* Animate(DEParm* p, float a, float b) {
    // The channel starts out not static, so a static status seen later comes from the mode.
    p->Interp()->SetStatic(0);
    p->Interp()->SetKeyFrame(0, a, nullptr);
    p->Interp()->SetKeyFrame(10, b, nullptr);
    return p;
  }

  // Declared before the scene, so the string table is there before the scene is built and goes
  // only after it is destroyed.
  detest::StringTableScope strings;
  DEScene scene;
  DEFigure* figure;
  DEActor3D* hip;
  DEActor3D* chest;
  DEActor3D* box;
  DEActor3D* ball;
  DEActor3D* camera;
};

TEST_F(SetupScene, PropSetupMakesAFigureWithOneBodyAndHidesTheRest) {
  // Both are off before the mode begins. An end that simply switched every actor on would fail the
  // checks on ball and camera below.
  ball->SetOnOff(false, false, true);
  camera->SetOnOff(false, false, true);
  // The selected prop makes this a prop setup; with nothing selected the same call sets up the
  // current figure.
  gSelectedActor = box;
  const long figures = scene.NumFigures();
  EXPECT_EQ(scene.BeginSetupMode(0, true), 0);
  EXPECT_TRUE(scene.ChangeFlags() & DEScene::kSetupMode);
  EXPECT_TRUE(DEActor3D::sIgnoreVisibilityParm);
  EXPECT_EQ(scene.fSetupActor, box);
  ASSERT_EQ(scene.NumFigures(), figures + 1);
  DEFigure* made = scene.CurrentFigure();
  ASSERT_NE(made, figure);
  EXPECT_EQ(scene.fSetupFigure, made);
  ASSERT_EQ(made->NumActors(), 1);
  DEActor3D* body = made->RootActor();
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body->GetInternalName(), "BODY");
  EXPECT_EQ(body->Figure(), made);
  EXPECT_FLOAT_EQ(body->Origin()[0], 0.0f);
  EXPECT_FLOAT_EQ(body->Origin()[1], 0.0f);
  EXPECT_FLOAT_EQ(body->EndPoint()[1], 0.2f);
  EXPECT_FLOAT_EQ(body->OriginalEndPoint()[1], 0.2f);
  EXPECT_EQ(scene.fNewBoneParent, body);
  // The records cover the five actors that existed on entry. The BODY made by the mode is not
  // among them, or the count would be 6.
  EXPECT_EQ(DESetupModeSaveDataCount(), 5);  // hip, chest, box, ball, camera
  // The prop being set up stays; other props and body parts are hidden;
  // the camera keeps its state.
  EXPECT_TRUE(box->GetOnOff());
  EXPECT_FALSE(ball->GetOnOff());
  EXPECT_FALSE(hip->GetOnOff());
  EXPECT_FALSE(chest->GetOnOff());
  EXPECT_FALSE(camera->GetOnOff());

  // A prop added meanwhile has no record and stays as it is; a removed one
  // does not stop the others from being restored.
  DEActor3D* added = Prop("added");
  // Switched off by hand, so that it would show if the end of the mode turned on an actor it holds
  // no record for.
  added->SetOnOff(false, false, true);
  EXPECT_EQ(scene.EndSetupMode(0), 0);
  EXPECT_FALSE(added->GetOnOff());
  EXPECT_FALSE(scene.ChangeFlags() & DEScene::kSetupMode);
  EXPECT_FALSE(DEActor3D::sIgnoreVisibilityParm);
  EXPECT_EQ(scene.fSetupActor, nullptr);
  EXPECT_EQ(scene.fSetupFigure, nullptr);
  // With no records held the count is -1, which differs from a record of zero actors.
  EXPECT_EQ(DESetupModeSaveDataCount(), -1);
  EXPECT_TRUE(box->GetOnOff());
  EXPECT_FALSE(ball->GetOnOff());
  EXPECT_TRUE(hip->GetOnOff());
  EXPECT_TRUE(chest->GetOnOff());
  EXPECT_FALSE(camera->GetOnOff());
}

// A string table whose name for the body passes 255 characters: the body
// of a prop set-up takes the whole name (it overran the copy before).
TEST_F(SetupScene, ABodyNameOfTheStringTableLongerThan255CharactersIsTakenWhole) {
  testsupport::TempFolder folder;
  // 5 characters of "Body " and 2000 of b make a name of 2005.
  const std::string longName = "Body " + std::string(2000, 'b');
  // The table has a single row, major 1024 and minor 1, and its text is what the body is named
  // after.
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/languages.xml",
                                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<strings>\n"
                                      "<row><major>1024</major><minor>1</minor><item><language>English</language>"
                                      "<content>" + longName + "</content></item></row>\n</strings>\n"));
  XMLStringRes table;
  ASSERT_TRUE(table.OpenResFile((folder.Path() + "/languages.xml").c_str()));
  table.SetLang("English");
  XMLStringRes* saved = gXMLStringRes;
  gXMLStringRes = &table;
  gSelectedActor = box;
  const long result = scene.BeginSetupMode(0, true);
  // The global goes back before the first ASSERT that follows. An ASSERT returns from the test at
  // once, and the pointer would then be left on a local table that no longer exists.
  gXMLStringRes = saved;
  ASSERT_EQ(result, 0);
  ASSERT_NE(scene.CurrentFigure()->RootActor(), nullptr);
  EXPECT_EQ(std::string(scene.CurrentFigure()->RootActor()->GetName()), longName);
}

TEST_F(SetupScene, AnimationIsFrozenForTheModeOnly) {
  DEParm* animated = Animate(hip->FindParmByCode(1), 0.0f, 40.0f);
  DEParm* still = box->FindParmByCode(2);
  // This channel is static before the mode. It must not get kParmSetupStatic, since that flag
  // tells the channels frozen by the mode from those that were static anyway, and only the former
  // are unfrozen at the end.
  still->Interp()->SetStatic(1);
  still->SetValue(3.0f);
  scene.fMovie->GoToFrame(5);
  // The value between the two keys is read rather than assumed, so the check after the mode does
  // not depend on the shape of the interpolation.
  float before = 0.0f;
  animated->GetValue(&before);
  EXPECT_EQ(scene.BeginSetupMode(0, false), 0);  // figure setup: nothing selected
  EXPECT_EQ(scene.fSetupFigure, figure);
  EXPECT_TRUE(animated->Interp()->GetStaticStatus());
  EXPECT_TRUE(animated->Flags() & kParmSetupStatic);
  EXPECT_FALSE(still->Flags() & kParmSetupStatic);
  // The setup figure's pose is zeroed, its scales are 1.
  float v = -1.0f;
  animated->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 0.0f);
  chest->FindParmByCode(10)->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 1.0f);
  // Body parts of the figure being set up stay visible, props do not.
  EXPECT_TRUE(hip->GetOnOff());
  EXPECT_FALSE(box->GetOnOff());

  EXPECT_EQ(scene.EndSetupMode(0), 0);
  EXPECT_FALSE(animated->Interp()->GetStaticStatus());
  EXPECT_FALSE(animated->Flags() & kParmSetupStatic);
  EXPECT_TRUE(still->Interp()->GetStaticStatus());
  animated->GetValue(&v);
  // The zeroed pose does not outlast the mode: at frame 5 the channel gives the same value as
  // before.
  EXPECT_FLOAT_EQ(v, before);
  EXPECT_TRUE(box->GetOnOff());
}

// A scene saved in setup mode is written as it stands outside the mode (the
// animation unfrozen, the props the mode hides shown) and is back in the
// mode afterwards, also when the save fails.
TEST_F(SetupScene, SavedInSetupModeWritesTheSceneOutsideTheMode) {
  DEParm* animated = Animate(hip->FindParmByCode(1), 0.0f, 40.0f);
  scene.fMovie->GoToFrame(5);
  testsupport::TempFolder folder("setup_mode_save");
  const std::string path = folder.File("setup.dv3");
  struct Save {
    const char* what;
    bool shortened;
    bool toFullDisk;
  } saves[] = {{"whole", false, false}, {"figures and actors", true, false}, {"to a full disk", false, true}};
  // Each pass enters and leaves the mode by itself, so the state left by one kind of save is
  // checked before the next begins.
  for (const Save& save : saves) {
    SCOPED_TRACE(save.what);
    ASSERT_EQ(scene.BeginSetupMode(0, false), 0);
    ASSERT_TRUE(animated->Interp()->GetStaticStatus());
    ASSERT_FALSE(box->GetOnOff());
    if (save.toFullDisk) {
      // Linux opens this device normally but fails writes to it for lack of space, so the save
      // gets under way and then fails. DoSaveV2 is called directly because it takes the open file.
      BFile* full = BFile::OpenFile("/dev/full", BFile::kOpenWrite, false);
      ASSERT_NE(full, nullptr);
      EXPECT_FALSE(scene.DoSaveV2(full, false));
      delete full;
    } else {
      std::string error;
      ASSERT_TRUE(DESaveSceneFile(&scene, path.c_str(), false, &error, save.shortened)) << error;
      const std::string text = testsupport::ReadBytes(path);
      const std::string boxName = "\tname    box\n";
      const size_t boxAt = text.find(boxName);
      ASSERT_NE(boxAt, std::string::npos) << text;
      // The four characters compared are tab, o, n and newline, and they must follow the name line
      // directly. A hidden box would not match them.
      EXPECT_EQ(text.compare(boxAt + boxName.size(), 4, "\ton\n"), 0) << "the box written shown";
      // The test makes no channel static itself, so such a line could only come from the freeze.
      EXPECT_EQ(text.find("static  1"), std::string::npos) << "no channel written frozen";
    }
    // Back in the mode, frozen and hidden as before.
    EXPECT_TRUE(scene.ChangeFlags() & DEScene::kSetupMode);
    EXPECT_TRUE(animated->Interp()->GetStaticStatus());
    EXPECT_FALSE(box->GetOnOff());
    EXPECT_EQ(scene.EndSetupMode(0), 0);
    EXPECT_FALSE(animated->Interp()->GetStaticStatus());
    EXPECT_TRUE(box->GetOnOff());
  }
}

TEST_F(SetupScene, SetupFigureZeroesRotationsAndTranslationsAndUnitsScales) {
  // 0.7 is neither 0 nor 1, so a channel that was left alone fails whichever value is expected of
  // it. Codes for which the part has no channel are skipped.
  for (int code = 1; code <= 10; ++code)
    if (DEParm* p = chest->FindParmByCode(code)) p->SetValue(0.7f);
  // Called without BeginSetupMode, which shows that choosing the setup figure is enough to reset
  // the pose.
  scene.SetSetupFigure(figure);
  for (int code = 1; code <= 10; ++code) {
    DEParm* p = chest->FindParmByCode(code);
    if (!p) continue;
    float v = 0.0f;
    p->GetValue(&v);
    // Codes 1 to 6 are the rotations and translations and expect 0; codes 7 to 10 are the scales
    // and expect 1.
    EXPECT_FLOAT_EQ(v, code >= 7 ? 1.0f : 0.0f) << code;
  }
  scene.SetSetupFigure(nullptr);
  EXPECT_EQ(scene.fSetupFigure, nullptr);
}

TEST_F(SetupScene, EndingWithoutTheModeDoesNothing) {
  // Hidden by hand first: if EndSetupMode restored anything without the mode being on, the hip
  // could come back.
  hip->SetOnOff(false, false, true);
  EXPECT_EQ(scene.EndSetupMode(1), 0);
  EXPECT_FALSE(hip->GetOnOff());
  // Sets the flag alone, without hiding actors or freezing channels, and clears it again so that
  // the destructor does not try to end a mode that was never begun.
  scene.SetSetupModeFlag(true);
  EXPECT_TRUE(scene.ChangeFlags() & DEScene::kSetupMode);
  scene.SetSetupModeFlag(false);
  EXPECT_FALSE(scene.ChangeFlags() & DEScene::kSetupMode);
}

TEST_F(SetupScene, ClicksChooseTheBoneParent) {
  // Assigned directly instead of through SetSetupFigure, so only the choice of the parent is
  // exercised. A selected part of this figure becomes the parent itself.
  scene.fSetupFigure = figure;
  gSelectedActor = chest;
  scene.BeginSetupClick();
  EXPECT_EQ(scene.fNewBoneParent, chest);
  // The box is not part of the setup figure, so the choice falls back to the figure's root, the
  // hip.
  gSelectedActor = box;
  scene.BeginSetupClick();
  EXPECT_EQ(scene.fNewBoneParent, hip);
  gSelectedActor = nullptr;
  // Cleared first, because the hip left over from the click before would satisfy the next check
  // without any choice being made.
  scene.SetNewBoneParent(nullptr);
  scene.BeginSetupClick();
  EXPECT_EQ(scene.fNewBoneParent, hip);
  // Without a setup figure the setup actor takes the role of the parent.
  scene.fSetupFigure = nullptr;
  scene.SetSetupActor(box);
  scene.BeginSetupClick();
  EXPECT_EQ(scene.fNewBoneParent, box);
  scene.SetSetupActor(nullptr);
}

TEST_F(SetupScene, ClonedFigureIsDeletedAndTheCurrentFigureKept) {
  scene.NewFigure();
  DEFigure* clone = scene.CurrentFigure();
  DEActor3D* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
  part->SetInternalName("hip:2", false, false);
  clone->AppendActor(part);
  clone->SetRootActor(part);
  // NewFigure made the clone current. The original is put back so that the test can tell whether
  // freeing the clone leaves the current figure alone.
  DEScene::SetCurrentFigure(figure);
  scene.SetClonedSetupFigure(clone);
  EXPECT_STREQ(clone->GetName(), "SETUP_ROOM_TEMP");
  EXPECT_TRUE(clone->FigureFlags() & DEFigure::kClonedSetupFigure);
  EXPECT_TRUE(scene.ChangeFlags() & DEScene::kFigureDisplayChanged);
  const long figures = scene.NumFigures();
  // Without the reset, the global selection would point to a deleted actor.
  gSelectedActor = part;  // a selection inside the clone goes with it
  scene.FreeClonedSetupFigure();
  EXPECT_EQ(scene.NumFigures(), figures - 1);
  EXPECT_EQ(scene.CurrentFigure(), figure);
  EXPECT_EQ(gSelectedActor, nullptr);
  EXPECT_EQ(scene.fClonedSetupFigure, nullptr);
  scene.FreeClonedSetupFigure();  // nothing left to free
  EXPECT_EQ(scene.NumFigures(), figures - 1);
}

TEST_F(SetupScene, PropMaterialsAreCopiedOntoTheFigure) {
  MEMaterial* figureSkin = DEFigure::AllocMaterial();
  figureSkin->SetInternalName("skin");
  figure->AdoptMaterial(figureSkin);
  // The prop has no material of this name, so its colour must stay at 0.1. Materials are paired by
  // internal name, not by position.
  MEMaterial* figureOther = DEFigure::AllocMaterial();
  figureOther->SetInternalName("other");
  figureOther->fKdColor = MEMaterialColor4(0.1f, 0.1f, 0.1f, 1.0f);
  figure->AdoptMaterial(figureOther);
  MEMaterial* propSkin = box->AddMaterial("skin");
  propSkin->fKdColor = MEMaterialColor4(0.9f, 0.5f, 0.25f, 1.0f);
  CopyActorToFigMaterials(box, figure);
  EXPECT_FLOAT_EQ(figure->FindMaterialByInternalName("skin")->fKdColor.r, 0.9f);
  EXPECT_FLOAT_EQ(figure->FindMaterialByInternalName("skin")->fKdColor.b, 0.25f);
  EXPECT_FLOAT_EQ(figure->FindMaterialByInternalName("other")->fKdColor.r, 0.1f);
  // A null on either side is accepted and copies nothing.
  CopyActorToFigMaterials(nullptr, figure);
  CopyActorToFigMaterials(box, nullptr);
}

}  // namespace
