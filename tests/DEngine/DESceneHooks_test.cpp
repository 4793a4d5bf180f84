// The neutral host hooks the render node runs on, the whole-scene undo
// snapshot, the scene's name and texture reloading.
#include <gtest/gtest.h>

#include "BBitArray.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DELight.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "DEngineTestSupport.h"

namespace {

TEST(SceneHooks, DefaultsAreNeutral) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  for (int i : {-1, 0, 5}) EXPECT_EQ(scene.GraphPaletteIndex(i), -1);
  EXPECT_EQ(scene.NumGraphPalettes(), 0);
  BBitArray bits(8);
  bits.SetBit(3);
  EXPECT_TRUE(scene.FindUnseenPolygons(static_cast<DEActor3D*>(nullptr), bits));
  EXPECT_TRUE(bits.GetBit(3));
  EXPECT_FALSE(bits.GetBit(2));
  EXPECT_FALSE(scene.UseHardwareForDisplay());
  EXPECT_EQ(scene.UpdateProgressDlg(0.5f, "x"), 0);
  EXPECT_EQ(scene.LibraryStringFile(), nullptr);
  EXPECT_STREQ(scene.AuthorizeFacebook().c_str(), "");
  EXPECT_EQ(scene.RenderMaterialPreviewOffscreen(nullptr), -1);
  const uint64_t flags = scene.ChangeFlags();
  EXPECT_TRUE(scene.WantsDrawFPS());
  EXPECT_EQ(scene.ChangeFlags(), flags | DEScene::kWantsFPS);
}

TEST(SceneHooks, UndoPutsBackChannelsCanonAndBackground) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* figure = scene.CurrentFigure();
  auto* part = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
  part->SetInternalName("hip:1", false, false);
  figure->AppendActor(part);
  part->AddStandardParms(nullptr);
  auto* prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
  prop->AddStandardParms(nullptr);
  scene.AddActorToEnd(prop, true, false);
  part->FindParmByCode(1)->SetValue(10.0f);
  prop->FindParmByCode(2)->SetValue(3.0f);
  scene.fBackgroundColor[0] = 100;
  scene.fBackgroundColor[2] = 300;
  scene.RememberForUndo();

  part->FindParmByCode(1)->SetValue(-20.0f);
  prop->FindParmByCode(2)->SetValue(9.0f);
  scene.fBackgroundColor[0] = 7;
  const int64_t canon = figure->GetCanon();
  gLastCanon = canon + 1;
  scene.UndoParms();
  float v = 0.0f;
  part->FindParmByCode(1)->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 10.0f);
  prop->FindParmByCode(2)->GetValue(&v);
  EXPECT_FLOAT_EQ(v, 3.0f);
  EXPECT_EQ(scene.fBackgroundColor[0], 100);
  EXPECT_EQ(scene.fBackgroundColor[2], 300);
  EXPECT_EQ(gDravoPrefs.backgroundColor[2], 300);
  // The figure's canon and the remembered one change places.
  EXPECT_EQ(figure->GetCanon(), canon + 1);
  EXPECT_EQ(gLastCanon, canon);
  gLastCanon = 0;
}

TEST(SceneHooks, NameOfSavedAndUnsavedScenes) {
  detest::StringTableScope strings;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  BString name("stale");
  scene.GetName(name);
  EXPECT_STREQ(name.c_str(), gStrArray[62]);
  scene.fDocumentPath = new BPath("/tmp/scenes/Walk.dv3", BPath::kPosixPath);
  scene.GetName(name);
  EXPECT_STREQ(name.c_str(), "Walk");
  scene.ClearDocumentPath();
  EXPECT_EQ(scene.fDocumentPath, nullptr);
}

TEST(SceneHooks, ReloadingTexturesMarksLightsChanged) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DELight* light = scene.CreateSpotLight();
  ASSERT_NE(light, nullptr);
  light->SetLightChanged(false);
  scene.ReloadTextures(false);
  EXPECT_TRUE(light->LightChanged());
}

}  // namespace
