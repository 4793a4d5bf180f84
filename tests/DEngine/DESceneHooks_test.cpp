// The neutral host hooks the render node runs on, the whole-scene undo
// snapshot, the scene's name and texture reloading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "BBitArray.h"
#include "BConnectedEdgesList.h"
#include "BPath.h"
#include "DEActor3D.h"
#include "MEMaterialLayer.h"
#include "MEMaterial.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireInterface.h"
#include "BFileSearch.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DELight.h"
#include "DEPaletteBlocks.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "DEngineTestSupport.h"
#include "MEScene.h"
#include "MERecordingDrawEngine.h"
#include "TempFolder.h"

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
  EXPECT_EQ(scene.AllowViewUpdates(1, 0), 0);
  EXPECT_EQ(scene.InvalidateView(2, 1), 0);
  EXPECT_EQ(scene.UpdateProgressDlg(0.5f, "x"), 0);
  EXPECT_EQ(scene.LibraryStringFile(), nullptr);
  EXPECT_STREQ(scene.AuthorizeFacebook().c_str(), "");
  EXPECT_EQ(scene.RenderMaterialPreviewOffscreen(nullptr), -1);
  CustomDialPaletteData dial;
  GraphPaletteData graph;
  EXPECT_EQ(scene.UpdateCustomDialPalette(dial), 0);
  EXPECT_EQ(scene.RenameCustomDialPalette(dial, BString("Face")), 0);
  EXPECT_EQ(scene.UpdateGraphPalette(3, graph), 0);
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

// Undo keeps the proportions the figure had at the snapshot: the first undo
// after one must not hand the figure a canon nobody remembered.
TEST(SceneHooks, UndoKeepsTheCanonOfTheSnapshot) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  ASSERT_EQ(scene.NewFigure(), 1);
  DEFigure* figure = scene.CurrentFigure();
  auto* body = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
  body->SetInternalName("BODY:7", false, false);
  body->SetName("BODY", false, false);
  figure->AppendActor(body);
  body->AddStandardParms(nullptr);
  const int64_t heroic = 1155;  // seven heads
  figure->SetCanon(heroic);
  ASSERT_EQ(figure->GetCanon(), heroic);
  const auto bodyScale = [&] {
    float v = 0.0f;
    body->FindParmByCode(10)->GetValue(&v);
    return v;
  };
  const float scale = bodyScale();
  gLastCanon = 0;
  scene.RememberForUndo();
  body->FindParmByCode(1)->SetValue(15.0f);
  scene.UndoParms();
  EXPECT_EQ(figure->GetCanon(), heroic);
  EXPECT_FLOAT_EQ(bodyScale(), scale);
  // A canon changed after the snapshot goes back to the remembered one.
  scene.RememberForUndo();
  figure->SetCanon(1149);
  scene.UndoParms();
  EXPECT_EQ(figure->GetCanon(), heroic);
  EXPECT_FLOAT_EQ(bodyScale(), scale);
  gLastCanon = 0;
}

// Undo gives the kept canon back to the figure it was kept from: a second
// figure made current since the snapshot keeps its own proportions, and a
// scene that took no snapshot reshapes nobody.
TEST(SceneHooks, UndoGivesTheKeptCanonToItsOwnFigureOnly) {
  enum Snapshot { kOfSecond, kOfFirst, kNone };
  const struct {
    const char* what;
    Snapshot snapshot;
  } cases[] = {
      {"the second figure current at the snapshot", kOfSecond},
      {"the first figure current at the snapshot", kOfFirst},
      {"no snapshot", kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DEScene scene(nullptr, DEScene::NewMovie, nullptr);
    auto part = [&scene](DEFigure* figure, const char* internal, const char* name) {
      auto* p = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kBodyPart, &scene, nullptr));
      p->SetInternalName(internal, false, false);
      p->SetName(name, false, false);
      figure->AppendActor(p);
      p->AddStandardParms(nullptr);
      return p;
    };
    ASSERT_EQ(scene.NewFigure(), 1);
    DEFigure* first = scene.CurrentFigure();
    DEActor3D* firstHead = part(first, "head:1", "head");
    ASSERT_EQ(scene.NewFigure(), 1);
    DEFigure* second = scene.CurrentFigure();
    DEActor3D* secondHead = part(second, "head:2", "head");
    first->SetCanon(1152);   // four heads: head scale 1.75
    second->SetCanon(1149);  // eight heads: head scale 1
    gLastCanon = 0;
    if (c.snapshot != kNone) {
      DEScene::SetCurrentFigure(c.snapshot == kOfFirst ? first : second);
      scene.RememberForUndo();
    }
    // Without a snapshot the first figure is current at the undo.
    DEScene::SetCurrentFigure(c.snapshot == kNone ? first : second);
    if (c.snapshot != kNone) second->SetCanon(1156);  // nine heads
    scene.UndoParms();
    float v = 0.0f;
    secondHead->GetParmValue("scale", &v);
    EXPECT_FLOAT_EQ(v, 1.0f) << "the second figure has its eight-head proportions back";
    if (c.snapshot == kOfSecond) {
      EXPECT_EQ(second->GetCanon(), 1149);
    }
    EXPECT_EQ(first->GetCanon(), 1152) << "the first figure is not touched";
    firstHead->GetParmValue("scale", &v);
    EXPECT_FLOAT_EQ(v, 1.75f);
    gLastCanon = 0;
  }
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

// Reloading empties the texture cache folder: the tests give the scene a
// temporary folder of its own, so the shared one is never touched.
struct OwnTempFolder {
  OwnTempFolder() { DEUniverse::SetDravoTempPath(BPath(folder.Path().c_str(), BPath::kPosixPath)); }
  ~OwnTempFolder() { DEUniverse::InitDravoTempPath(); }
  testsupport::TempFolder folder{"reload"};
};

TEST(SceneHooks, ReloadingTexturesMarksLightsChanged) {
  OwnTempFolder temp;
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DELight* light = scene.CreateSpotLight();
  ASSERT_NE(light, nullptr);
  light->SetLightChanged(false);
  scene.ReloadTextures(false);
  EXPECT_TRUE(light->LightChanged());
}

// A draw engine that records the reload steps it is asked for.
class ReloadRecorder : public MERecordingDrawEngine {
 public:
  void PrepareSimpleShaderFrame() override { steps += "prepare "; }
  void ReloadTextures() override { steps += "reload "; }
  std::string steps;
};

// The current mesh scene's draw engine readies its shaders and then drops
// its textures; the converted copies in the cache folder are deleted.
TEST(SceneHooks, ReloadingTexturesGoesThroughTheDrawEngineAndEmptiesTheCache) {
  OwnTempFolder temp;
  const std::string cache = temp.folder.Path() + "/DravoTextureCache";
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  std::ofstream(cache + "/wall.exr") << "converted";
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  ASSERT_NE(scene.fMEScene, nullptr);
  ReloadRecorder engine;
  MEScene* kept = MEScene::CurrentScene();
  MEScene::SetCurrentScene(scene.fMEScene);
  scene.fMEScene->fDrawEngine = &engine;
  scene.ReloadTextures(false);
  scene.fMEScene->fDrawEngine = nullptr;
  MEScene::SetCurrentScene(kept);
  EXPECT_EQ(engine.steps, "prepare reload ");
  EXPECT_FALSE(std::filesystem::exists(cache + "/wall.exr"));
  // Without a current mesh scene only the cache goes.
  std::ofstream(cache + "/floor.png") << "converted";
  MEScene::SetCurrentScene(nullptr);
  scene.ReloadTextures(false);
  MEScene::SetCurrentScene(kept);
  EXPECT_FALSE(std::filesystem::exists(cache + "/floor.png"));
}

// A full reload asks for the image files of every prop's materials to be
// searched for again and marks the props whose materials have image inputs
// as changed; a plain reload leaves both alone.
TEST(SceneHooks, FullReloadSearchesForImageFilesAgain) {
  OwnTempFolder temp;
  const bool prompt = BFileSearch::smPromptForMissingFiles;
  DEKesmireInterface::AddStdShaderNodes();
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  // A prop whose material's tree is the given nodes (an image map feeds
  // the root, or the root alone).
  auto prop = [&](const char* name, bool withImage) {
    auto* p = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, &scene, nullptr));
    p->SetInternalName(name, false, false);
    scene.AddActorToEnd(p, false, false);
    MEMaterial* m = p->AddMaterial("skin");
    auto* tree = new DEKesmireShaderTree(m->Layer(0));
    DEKesmireShaderNode* root = DEKesmireInterface::CreateShaderNode("dravo");
    tree->AddNode(root);
    tree->SetRootNode(BRenderEngines::kScanline, root);
    DEKesmireInput* image = nullptr;
    if (withImage) {
      DEKesmireShaderNode* map = DEKesmireInterface::CreateShaderNode("image_map");
      tree->AddNode(map);
      image = dynamic_cast<DEKesmireInput*>(map->ImageSourceInput());
      image->SetFindMe(false);
    }
    delete static_cast<DEKesmireShaderTree*>(m->Layer(0)->fShaderTree);
    m->Layer(0)->fShaderTree = tree;
    p->SetMtlModified(false, false);
    return std::make_pair(p, image);
  };
  const auto [mapped, image] = prop("mapped", true);
  const auto [plain, none] = prop("plain", false);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(none, nullptr);
  auto modified = [](DEActor3D* a) { return (a->Flags() & DEActor3D::kFlagMaterialModified) != 0; };

  scene.ReloadTextures(false);
  EXPECT_FALSE(image->FindMe());
  EXPECT_FALSE(modified(mapped));

  scene.ReloadTextures(true);
  EXPECT_TRUE(image->FindMe());
  EXPECT_TRUE(modified(mapped));
  EXPECT_FALSE(modified(plain)) << "a material without an image input is not updated";
  BFileSearch::smPromptForMissingFiles = prompt;
}

TEST(SceneHooks, ClearingTheConnectedEdgesEmptiesTheOutlineChains) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.ClearConnectedEdgeList();  // no list: nothing
  BConnectedEdgesList chains;
  chains.mChains.Append(BConnectedEdges());
  scene.fDrawState.outlineChains = &chains;
  scene.ClearConnectedEdgeList();
  scene.fDrawState.outlineChains = nullptr;
  EXPECT_EQ(chains.NumChains(), 0);
}

}  // namespace
