// The SDK scene: opening files, frames, inventory, textures and lookups.
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BFile.h"
#include "BFileSearch.h"
#include "CommaLocale.h"
#include "BPixMap.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEInterp.h"
#include "DEKesmireInterface.h"
#include "DELight.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DEKesmirePixMaps.h"
#include "DEMapInfo.h"
#include "DEUniverse.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "DEDisplayGlobals.h"
#include "DEDocBlock.h"
#include "DvrActor.h"
#include "DvrFigure.h"
#include "DvrGeom.h"
#include "DvrMaterial.h"
#include "DvrParm.h"
#include "DvrScene.h"
#include "DvrUniverse.h"
#include "EFIMipMap.h"
#include "GEOM.h"
#include "MEMaterial.h"
#include "SdkTestSupport.h"
#include "TDInterfaceImpl.h"
#include "TempFolder.h"
#include "XMLStringRes.h"

namespace {

using sdktest::Fixture;
using sdktest::UniverseTest;

class DvrSceneTest : public UniverseTest {};

TEST_F(DvrSceneTest, OpensARealSceneAndTakesItsInventory) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  DEScene* scene = fScene->Scene();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(DEScene::msCurrentScene, scene);
  EXPECT_EQ(gMovie, scene->fMovie);
  EXPECT_EQ(gTextureHandler->Scene(), scene);
  EXPECT_EQ(fScene->NumFigures(), 1);
  EXPECT_EQ(fScene->NumBodyParts(), 3);
  EXPECT_EQ(fScene->NumProps(), 1);
  EXPECT_EQ(fScene->NumHairProps(), 0);
  EXPECT_EQ(fScene->NumLights(), 1);
  EXPECT_EQ(fScene->NumCameras(), 1);
  EXPECT_EQ(fScene->NumPolygons(), 3 + 5);
  // The placeholder and the five toon ramps: four textures, five bumps.
  EXPECT_EQ(fScene->NumTextures(), 4);
  EXPECT_EQ(fScene->NumBumps(), 5);
  EXPECT_EQ(fScene->NumFrames(), 30);
  EXPECT_EQ(fScene->FramesPerSecond(), 24);
  EXPECT_STREQ(gDrvFilePath, Fixture("").substr(0, Fixture("").size() - 1).c_str());
  EXPECT_STREQ(gDrvFileFullPathName, Fixture("sample.dv3").c_str());
  ASSERT_NE(scene->fDocumentPath, nullptr);
  EXPECT_STREQ(scene->fDocumentPath->GetFullPath(), Fixture("sample.dv3").c_str());
}

TEST_F(DvrSceneTest, AFailedOpenReturnsTheEnginesCodeAndRestoresLocaleAndSearch) {
  // The thread's own number format has a decimal comma.
  locale_t german = testsupport::LoadCommaLocale();
  locale_t before = german ? uselocale(german) : uselocale(static_cast<locale_t>(0));
  const locale_t mine = uselocale(static_cast<locale_t>(0));
  BFileSearch::SearchProc searchBefore = BFileSearch::smSearchProc;

  EXPECT_NE(Open("no-such-scene.dv3"), 0);
  EXPECT_NE(fScene->Scene(), nullptr);  // the new scene stays
  EXPECT_EQ(fScene->NumFigures(), 0);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), mine);
  EXPECT_EQ(BFileSearch::smSearchProc, searchBefore);

  // A scene made around an engine scene has no universe to open files in.
  DvrScene* wrapper = DvrScene::Create(fScene->Scene());
  EXPECT_EQ(wrapper->OpenFile(Fixture("sample.dv3").c_str(), nullptr, false), -1);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), mine);
  EXPECT_EQ(BFileSearch::smSearchProc, searchBefore);
  DvrScene::Dispose(wrapper);

  uselocale(before);
  if (german) freelocale(german);
}

TEST_F(DvrSceneTest, ScenesAreReadWithTheCNumberFormatOnTheCallingThread) {
  locale_t german = testsupport::LoadCommaLocale();
  if (!german) GTEST_SKIP() << "no test locale";
  locale_t before = uselocale(german);
  ASSERT_EQ(Open("sample.dv3"), 0);
  EXPECT_EQ(fScene->NumPolygons(), 8);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), german);
  uselocale(before);
  freelocale(german);
}

TEST_F(DvrSceneTest, SetFrameClampsToTheTimeline) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  const struct {
    float asked;
    float got;
  } cases[] = {{12.0f, 12.0f},     {100.0f, 29.0f}, {-5.0f, 0.0f},  {29.0f, 29.0f},
               {HUGE_VALF, 29.0f}, {-HUGE_VALF, 0.0f}, {NAN, 0.0f},  {12.0f, 12.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(fScene->SetFrame(c.asked), 0) << c.asked;
    EXPECT_EQ(fScene->CurrentFrame(), c.got) << c.asked;
  }
  EXPECT_EQ(fScene->SetNumFrames(10), 0);
  EXPECT_EQ(fScene->NumFrames(), 10);
}

// A frame change and a channel marked dirty reach the actors they move, not
// only the universe or the parent marked: the box turns with its key curve
// (0 to 90 degrees over frames 0 to 9) and the lamp under the crate takes
// its new x once its channel is marked, through the scene or the channel.
TEST_F(DvrSceneTest, FramesAndDirtyChannelsMoveTheActorsTheyReach) {
  ASSERT_EQ(Open("shape_switch.dv3"), 0) << DvrScene::LastOpenProblem().c_str();
  DEActor3D* box = fScene->Scene()->GetActorByInternalName("box_1");
  ASSERT_NE(box, nullptr);
  for (float frame : {9.0f, 0.0f, 5.0f, 3.0f}) {
    ASSERT_EQ(fScene->SetFrame(frame), 0);
    const double turn = frame / 9.0 * M_PI / 2;
    float m[4][4];
    box->GetWorldMatrix(m);
    EXPECT_NEAR(m[0][0], std::cos(turn), 1e-4) << "frame " << frame;
    EXPECT_NEAR(std::fabs(m[0][2]), std::sin(turn), 1e-4) << "frame " << frame;
  }
  DvrScene::Dispose(fScene);

  fScene = DvrScene::Create(fUniverse);
  ASSERT_EQ(fScene->OpenFile(Fixture("magnet_on_crate.dv3").c_str(), nullptr, false), 0);
  DEActor3D* lamp = fScene->Scene()->GetActorByInternalName("lamp_B");
  ASSERT_NE(lamp, nullptr);
  DEParm* x = lamp->FindParmByInternalName("xTran");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(fScene->ReapplyParmsAsNecessary(), 0);
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "through the scene" : "through the channel");
    const float wanted = 2.0f + way;
    x->SetValue(wanted);
    if (way == 0) {
      EXPECT_EQ(fScene->SetParmDirty(reinterpret_cast<long>(x)), 0);
    } else {
      DvrParm view(x);
      ASSERT_EQ(fScene->Activate(), 0);
      view.SetDirty();
    }
    ASSERT_EQ(fScene->ReapplyParmsAsNecessary(), 0);
    float m[4][4];
    lamp->GetWorldMatrix(m);
    EXPECT_FLOAT_EQ(m[3][0], wanted);
  }
}

// Channels take their values at the frame of the scene worked on: with two
// scenes of one universe, each at a frame of its own, and after one of them
// is gone. The hip turns from 0 to 90 degrees over frames 0 to 29.
TEST_F(DvrSceneTest, EachSceneOfAUniverseTakesItsChannelsAtItsOwnFrame) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  DvrScene* second = DvrScene::Create(fUniverse);
  ASSERT_EQ(second->OpenFile(Fixture("sample.dv3").c_str(), nullptr, false), 0);
  auto hipTurn = [](DvrScene* scene) {
    DvrParm view(scene->Scene()->FigureAt(0)->RootActor()->FindParmByInternalName("yRotate"));
    return view.GetValue();
  };
  ASSERT_EQ(fScene->SetFrame(29.0f), 0);
  EXPECT_FLOAT_EQ(hipTurn(fScene), 90.0f);
  ASSERT_EQ(second->SetFrame(0.0f), 0);
  EXPECT_FLOAT_EQ(hipTurn(second), 0.0f);
  ASSERT_EQ(fScene->Activate(), 0);
  EXPECT_FLOAT_EQ(hipTurn(fScene), 90.0f);
  DvrScene::Dispose(second);
  ASSERT_EQ(fScene->SetFrame(10.0f), 0);
  EXPECT_NEAR(hipTurn(fScene), 90.0f * 10.0f / 29.0f, 1e-3);
}

TEST_F(DvrSceneTest, RendererAndCameraComeFromTheScene) {
  DvrScene* empty = DvrScene::Create(static_cast<DvrUniverse*>(nullptr));
  EXPECT_EQ(empty->RenderEngine(), 5);
  EXPECT_STREQ(empty->CurrentCamera().InternalName(), "");
  DvrScene::Dispose(empty);

  ASSERT_EQ(Open("sample.dv3"), 0);
  DEScene* scene = fScene->Scene();
  const struct {
    int renderer;
    int expected;
  } cases[] = {{0, 0}, {1, 1}, {4, 4}, {5, 5}, {-1, 5}, {99, 5}};
  for (const auto& c : cases) {
    scene->fRenderOptions->fRenderer = c.renderer;
    EXPECT_EQ(fScene->RenderEngine(), c.expected) << c.renderer;
  }
  delete scene->fRenderOptions;
  scene->fRenderOptions = nullptr;
  EXPECT_EQ(fScene->RenderEngine(), 5);

  // The file's camera is the current one; without it there is none.
  EXPECT_STREQ(fScene->CurrentCamera().InternalName(), "MAIN_CAMERA");
  EXPECT_STREQ(fScene->CurrentCamera().Name(), "Main Camera");
  scene->fCurrentCamera = nullptr;
  DvrCamera none = fScene->CurrentCamera();
  EXPECT_STREQ(none.InternalName(), "");
  EXPECT_EQ(none.Camera(), nullptr);
  EXPECT_EQ(none.Type(), DvrSceneObject::kCamera);

  DECamera* camera = static_cast<DECamera*>(DEScene::CreateObject(DESceneObject::kCamera, scene, nullptr));
  camera->SetInternalName("SIDE_CAMERA", false, false);
  camera->SetName("Side Camera", false, false);
  scene->AddActorToEnd(camera, false, false);
  scene->fCurrentCamera = camera;
  DvrCamera current = fScene->CurrentCamera();
  EXPECT_STREQ(current.InternalName(), "SIDE_CAMERA");
  EXPECT_STREQ(current.Name(), "Side Camera");
  EXPECT_EQ(current.Camera(), camera);
  fScene->DoInventory();
  EXPECT_EQ(fScene->NumCameras(), 2);
}

TEST_F(DvrSceneTest, TextureQueriesKeepToTheMapList) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  DvrPath path("before");
  EXPECT_EQ(fScene->TextureMapFile(1, path), 1);
  EXPECT_STREQ(path.c_str(), "NO_MAP");
  EXPECT_EQ(fScene->BumpMapFile(1, path), 1);
  EXPECT_EQ(fScene->TextureMapFile(0, path), -1);
  EXPECT_EQ(fScene->TextureMapFile(7, path), -1);  // beyond count + 2
  EXPECT_EQ(fScene->TextureMapFile(2, path), 0);
  EXPECT_NE(std::string(path.c_str()).find("toon1.png"), std::string::npos);
  for (long type : {4L, -1L}) EXPECT_EQ(fScene->ImageMapFile(static_cast<DvrScene::E_MAPTYPE>(type), 2, path), -1);
  EXPECT_EQ(fScene->ImageMapFile(DvrScene::kBumpMap, 1, path), 1);
  // An index past the int range names no map, not the one of its low bits.
  for (long index : {(1L << 32) + 2, (1L << 32) + 1, 2 - (1L << 32)}) {
    path = "before";
    EXPECT_EQ(fScene->ImageMapFile(DvrScene::kTextureMap, index, path), -1) << index;
    EXPECT_EQ(fScene->ImageMapFile(DvrScene::kBumpMap, index, path), -1) << index;
    EXPECT_STREQ(path.c_str(), "before") << index;
  }
  EXPECT_EQ(fScene->SetTextureResolution(256), 0);
  EXPECT_EQ(gTextureHandler->ForceRes(), 256);
  EXPECT_EQ(fScene->ClearTextures(), 0);
  DvrMaterial* material = DvrMaterial::Create(new MEMaterial(1, nullptr), true);
  EXPECT_EQ(fScene->LoadTextures(material), 0);

  // Even without a texture handler index 1 is the placeholder.
  DETextureHandler* handler = gTextureHandler;
  gTextureHandler = nullptr;
  EXPECT_EQ(fScene->TextureMapFile(1, path), 1);
  EXPECT_EQ(fScene->SetTextureResolution(256), -1);
  EXPECT_EQ(fScene->ClearTextures(), -1);
  EXPECT_EQ(fScene->LoadTextures(material), -1);
  gTextureHandler = handler;
  DvrMaterial::Dispose(material);
}

TEST_F(DvrSceneTest, TexturePixelsAreCopiedOnlyFromInsideTheTexture) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  const long index = gTextureHandler->AddTextureMap("plain.png", nullptr);
  DEMapInfo* map = gTextureHandler->GetTextureByIndex(index);
  map->SetRes(4, 3);
  int width = 0, height = 0;
  unsigned char rgb[64];
  EXPECT_EQ(fScene->GetTextureRGBData(0, 0, 1, 1, rgb), -1);  // no current texture
  EXPECT_EQ(fScene->SetCurrentTextureFile(static_cast<int>(index), width, height), 0);
  EXPECT_EQ(width, 1);  // no pixels loaded
  EXPECT_EQ(height, 1);
  char name[64];
  EXPECT_EQ(fScene->GetCurrentTextureName(name), 0);
  EXPECT_STREQ(name, "plain.png");

  // Without pixels every requested row is white.
  memset(rgb, 0, sizeof rgb);
  EXPECT_EQ(fScene->GetTextureRGBData(1, 1, 3, 2, rgb), 0);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(rgb[i], 255) << i;
  EXPECT_EQ(rgb[18], 0);
  EXPECT_EQ(fScene->GetTextureRGBData(2, 0, 3, 1, rgb), -1);  // one texel too wide
  EXPECT_EQ(fScene->GetTextureRGBData(0, 1, 1, 3, rgb), -1);  // one row too many
  EXPECT_EQ(fScene->GetTextureRGBData(-1, 0, 1, 1, rgb), -1);
  EXPECT_EQ(fScene->GetTextureRGBData(1, 0, 0x7fffffff, 1, rgb), -1);  // no wrap-round
  EXPECT_EQ(fScene->GetTextureRGBData(0, 0, 0, 2, rgb), 0);  // nothing to copy

  // With pixels: red, green, blue of each pixel.
  BPixMap* pixels = new BPixMap();
  pixels->IPixMap(4, 3, false, 32);
  pixels->BeginReading();
  PB_Pixel32* row = reinterpret_cast<PB_Pixel32*>(pixels->Bits() + pixels->RowBytes() * 2);
  row[3] = {30, 20, 10, 255};  // blue, green, red, alpha
  pixels->EndReading();
  map->SetPixMap(pixels);
  EXPECT_EQ(fScene->SetCurrentTextureFile(static_cast<int>(index), width, height), 0);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 3);
  EXPECT_EQ(fScene->GetTextureRGBData(3, 2, 1, 1, rgb), 0);
  EXPECT_EQ(rgb[0], 10);
  EXPECT_EQ(rgb[1], 20);
  EXPECT_EQ(rgb[2], 30);
}

// A client that gives an actor's mesh more materials through the actor's
// geometry view and then disposes of the actor leaves the scene's mesh
// without them: the view's materials go with it, and neither prop's mesh
// may go on naming them for the next render.
TEST_F(DvrSceneTest, MaterialsAddedThroughAnActorsViewLeaveTheMeshWithTheActor) {
  ASSERT_EQ(Open("magnet_on_crate.dv3"), 0) << DvrScene::LastOpenProblem().c_str();
  for (const char* name : {"crate_A", "lamp_B"}) {
    SCOPED_TRACE(name);
    std::string own = name;
    DvrActor* actor = nullptr;
    ASSERT_EQ(fScene->GetActorByInternalName(nullptr, &own[0], &actor), 0);
    ASSERT_TRUE(actor && actor->Geom());
    GEOM* mesh = actor->Geom()->PrivateGeom();
    ASSERT_NE(mesh, nullptr);
    const long had = mesh->NumMaterials();
    std::vector<void*> before;
    for (long j = 0; j < had; ++j) before.push_back(mesh->Material(j)->fMtl);
    actor->Geom()->SetNumMaterials(had + 2);
    ASSERT_EQ(mesh->NumMaterials(), had + 2);
    ASSERT_NE(mesh->Material(had)->fMtl, nullptr);
    DvrActor::Dispose(actor);
    ASSERT_EQ(mesh->NumMaterials(), had + 2);
    for (long j = 0; j < had; ++j) EXPECT_EQ(mesh->Material(j)->fMtl, before[j]) << "slot " << j;
    EXPECT_EQ(mesh->Material(had)->fMtl, nullptr);
    EXPECT_EQ(mesh->Material(had + 1)->fMtl, nullptr);
  }
}

// An actor whose mesh is replaced (and the old one freed) after a client
// gave the old one materials through the actor's view: the next view is of
// the new mesh, and the old view goes without reading the freed mesh
// (the address checker reports it otherwise).
TEST_F(DvrSceneTest, AnActorsViewOfAReplacedMeshGoesWithoutReadingIt) {
  ASSERT_EQ(Open("magnet_on_crate.dv3"), 0) << DvrScene::LastOpenProblem().c_str();
  DEActor3D* crate = fScene->Scene()->GetActorByInternalName("crate_A");
  ASSERT_TRUE(crate && crate->Geom());
  crate->SetGeom(GEOM_Copy(crate->Geom(), 3));  // the actor's own, freed when replaced
  std::string name = "crate_A";
  DvrActor* actor = nullptr;
  ASSERT_EQ(fScene->GetActorByInternalName(nullptr, &name[0], &actor), 0);
  ASSERT_TRUE(actor && actor->Geom());
  actor->Geom()->SetNumMaterials(actor->Geom()->NumMaterials() + 1);
  GEOM* next = GEOM_Copy(crate->Geom(), 3);
  ASSERT_NE(next, nullptr);
  crate->SetGeom(next);
  ASSERT_NE(actor->Geom(), nullptr);
  EXPECT_EQ(actor->Geom()->PrivateGeom(), next);
  DvrActor::Dispose(actor);
}

// A figure's combined mesh given materials through its view, then freed
// (of the figure's own or made by the SDK): the view goes first.
TEST_F(DvrSceneTest, AFreedCombinedMeshTakesItsViewFirst) {
  ASSERT_EQ(Open("sample.dv3"), 0) << DvrScene::LastOpenProblem().c_str();
  fScene->QuerySceneHierarchy();
  ASSERT_FALSE(fScene->CachedFigures().empty());
  DvrFigure* walker = fScene->CachedFigures()[0];
  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "the SDK's own mesh" : "the figure's mesh");
    DvrGeom* view = walker->CreateUnimesh(own);
    ASSERT_TRUE(view && view->PrivateGeom());
    view->SetNumMaterials(view->NumMaterials() + 2);
    walker->FreeUnimesh();  // the address checker reports a freed mesh read
  }
}

// Two props made from one mesh file, each with a material of the same name
// but colours of its own: each actor's geometry view shows its own
// material by every colour selector, and what a client writes into one
// (colours, a long map file, an empty one) is not seen through the other.
TEST_F(DvrSceneTest, TwoPropsOfOneMeshShowTheirOwnMaterials) {
  ASSERT_EQ(Open("painted_pair.dv3"), 0) << DvrScene::LastOpenProblem().c_str();
  struct Paint {
    const char* actor;
    float kd[3], ka[3], ks[3], texture[3], reflection[3];
  } const paints[] = {{"card_A", {0.9f, 0.1f, 0.2f}, {0.01f, 0.02f, 0.03f}, {0.3f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f},
                       {0.11f, 0.12f, 0.13f}},
                      {"card_B", {0.1f, 0.8f, 0.3f}, {0.04f, 0.05f, 0.06f}, {0.6f, 0.6f, 0.1f}, {0.2f, 0.3f, 0.4f},
                       {0.21f, 0.22f, 0.23f}}};
  DvrActor* actors[2] = {nullptr, nullptr};
  DvrMaterial* records[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    std::string name = paints[i].actor;
    ASSERT_EQ(fScene->GetActorByInternalName(nullptr, &name[0], &actors[i]), 0) << name;
    ASSERT_TRUE(actors[i] && actors[i]->Geom()) << name;
    records[i] = actors[i]->Geom()->Material(0);
    ASSERT_TRUE(records[i] && records[i]->Material()) << name;
    EXPECT_EQ(actors[i]->Geom()->Material(1), nullptr);
    EXPECT_EQ(actors[i]->Geom()->Material(-1), nullptr);
  }
  ASSERT_NE(records[0]->Material(), records[1]->Material());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(paints[i].actor);
    const struct {
      int type;
      const float* rgb;
    } colours[] = {{kDvrKdColor, paints[i].kd},
                   {kDvrKaColor, paints[i].ka},
                   {kDvrKsColor, paints[i].ks},
                   {kDvrTextureColor, paints[i].texture},
                   {kDvrReflectionColor, paints[i].reflection}};
    for (const auto& c : colours) {
      const DvrColor got = DvrMaterialGetColor(records[i], c.type);
      EXPECT_FLOAT_EQ(got.Red(), c.rgb[0]) << "colour " << c.type;
      EXPECT_FLOAT_EQ(got.Green(), c.rgb[1]) << "colour " << c.type;
      EXPECT_FLOAT_EQ(got.Blue(), c.rgb[2]) << "colour " << c.type;
    }
  }
  EXPECT_FLOAT_EQ(records[0]->Ns(), 40.0f);
  EXPECT_FLOAT_EQ(records[1]->Ns(), 12.0f);

  const std::string longFile = "/maps/" + std::string(5000, 'w') + ".png";
  records[0]->SetKdColor(0.0f, 0.0f, 1.0f, 2.0f);
  records[0]->SetSilhouetteColor(0.7f, 0.7f, 0.7f, 1.0f);
  EXPECT_EQ(std::string(records[0]->SetTextureMapFileName(longFile.c_str())), longFile);
  EXPECT_STREQ(records[1]->SetTextureMapFileName(""), "");
  EXPECT_EQ(std::string(records[0]->TextureMapFileName()), longFile);
  EXPECT_FLOAT_EQ(records[1]->KdColor().Green(), 0.8f);
  EXPECT_FLOAT_EQ(records[1]->KdColor().Brightness(), 1.0f);
  EXPECT_NE(records[1]->SilhouetteColor().Red(), 0.7f);
  EXPECT_EQ(records[1]->BumpMapFileName(), nullptr);
  EXPECT_FLOAT_EQ(records[0]->KdColor().TotalBlue(), 2.0f);
  for (DvrActor* a : actors) DvrActor::Dispose(a);
}

TEST_F(DvrSceneTest, ActorsAndChannelsAreFoundByInternalName) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  char figure[] = "Walker_figure_missing";
  char chest[] = "chest";
  char nothing[] = "elbow";
  char box[] = "box_1";
  DvrActor* actor = reinterpret_cast<DvrActor*>(1);
  EXPECT_EQ(fScene->GetActorByInternalName(figure, chest, &actor), -4);
  EXPECT_EQ(actor, nullptr);
  EXPECT_EQ(fScene->GetActorByInternalName(nullptr, nullptr, &actor), -1);

  DEFigure* walker = fScene->Scene()->FigureAt(0);
  ASSERT_NE(walker, nullptr);
  std::string figureName = walker->GetInternalName();
  EXPECT_EQ(fScene->GetActorByInternalName(&figureName[0], nothing, &actor), -5);
  EXPECT_EQ(actor, nullptr);
  ASSERT_EQ(fScene->GetActorByInternalName(&figureName[0], chest, &actor), 0);
  ASSERT_NE(actor, nullptr);
  EXPECT_EQ(actor->Type(), DvrSceneObject::kBodyPart);
  EXPECT_STREQ(actor->InternalName(), "chest:1");
  EXPECT_STREQ(actor->Name(), "Chest");
  EXPECT_EQ(fScene->FindActorByInternalName(&figureName[0], chest), actor->Actor());

  DvrParm* parm = reinterpret_cast<DvrParm*>(1);
  char unknown[] = "noSuchChannel";
  EXPECT_EQ(fScene->GetParmByInternalName(actor, unknown, &parm), 0);
  EXPECT_EQ(parm, nullptr);
  DvrActor::Dispose(actor);

  ASSERT_EQ(fScene->GetActorByInternalName(nullptr, box, &actor), 0);
  EXPECT_EQ(actor->Type(), DvrSceneObject::kProp);
  DvrActor::Dispose(actor);

  char hip[] = "hip";
  char yRotate[] = "yRotate";
  ASSERT_EQ(fScene->GetActorByInternalName(&figureName[0], hip, &actor), 0);
  ASSERT_EQ(fScene->GetParmByInternalName(actor, yRotate, &parm), 0);
  ASSERT_NE(parm, nullptr);
  EXPECT_EQ(parm->Type(), DvrSceneObject::kParm);
  EXPECT_STREQ(parm->InternalName(), "yRotate");

  // Marking the channel dirty asks its actor to apply its channels again.
  DEActor3D* engine = actor->Actor();
  engine->SetFlag(DEActor3D::kFlagNeedsApply, false);
  EXPECT_EQ(fScene->SetParmDirty(0), -1);
  EXPECT_EQ(fScene->SetParmDirty(reinterpret_cast<long>(parm->Parm())), 0);
  EXPECT_TRUE(engine->Flags() & DEActor3D::kFlagNeedsApply);
  DvrParm::Dispose(parm);
  DvrActor::Dispose(actor);
}

TEST_F(DvrSceneTest, MarkingAChannelDirtyMarksItsParentOrTheUniverse) {
  // Both props sit under the crate: the lamp's channel marks the crate, but
  // a magnet deforms whatever it reaches, so its channel marks the scene's
  // universe for all of it to be applied again.
  ASSERT_EQ(Open("magnet_on_crate.dv3"), 0) << DvrScene::LastOpenProblem().c_str();
  DEScene* scene = fScene->Scene();
  ASSERT_NE(scene->fUniverseActor, nullptr);
  struct Case {
    const char* actor;
    const char* marked;
  };
  for (const Case c : {Case{"lamp_B", "crate_A"}, Case{"mag_C", "UNIVERSE"}}) {
    for (int way = 0; way < 2; ++way) {
      SCOPED_TRACE(std::string(c.actor) + (way == 0 ? " through the scene" : " through the channel"));
      DEActor3D* actor = scene->GetActorByInternalName(c.actor);
      ASSERT_NE(actor, nullptr);
      DEParm* channel = actor->FindParmByInternalName("xTran");
      ASSERT_NE(channel, nullptr);
      DEActor3D* marked = strcmp(c.marked, "UNIVERSE") == 0 ? scene->fUniverseActor : scene->GetActorByInternalName(c.marked);
      ASSERT_NE(marked, nullptr);
      for (DEActor3D* a : {actor, scene->GetActorByInternalName("crate_A"), scene->fUniverseActor})
        a->SetFlag(DEActor3D::kFlagNeedsApply, false);
      if (way == 0) {
        EXPECT_EQ(fScene->SetParmDirty(reinterpret_cast<long>(channel)), 0);
      } else {
        DvrParm view(channel);
        ASSERT_EQ(fScene->Activate(), 0);
        view.SetDirty();
      }
      EXPECT_TRUE(marked->Flags() & DEActor3D::kFlagNeedsApply) << c.marked;
    }
  }
}

TEST_F(DvrSceneTest, ResettingLightsKeepsTheFilesOwnLights) {
  // The basic environment of this application folder brings a light.
  fApp.WriteFile("env.dv3", "{\nlight ENV_LIGHT\n\t{\n\tname Environment\n\t}\ndoc\n\t{\n\taddLight ENV_LIGHT\n\t}\n}\n");
  fApp.WriteFile("strings.xml",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<strings><row><major>1032</major><minor>44</minor>"
                 "<item><language>English</language><content>env.dv3</content></item></row></strings>\n");
  XMLStringRes table;
  ASSERT_TRUE(table.OpenResFile(fApp.File("strings.xml").c_str()));
  table.SetLang("English");
  // The shader node kinds keep the string table current when they are first
  // registered, for the life of the process: they are registered before
  // this test's table, which goes with the test, is made current.
  DEKesmireInterface::AddStdShaderNodes();
  XMLStringRes* saved = gXMLStringRes;
  gXMLStringRes = &table;
  Start();
  fScene = DvrScene::Create(fUniverse);
  DEScene* probe = new DEScene(nullptr, DEScene::NewMovie, nullptr);
  probe->SetupBasic3DEnviron(nullptr);
  EXPECT_EQ(probe->NumLights(), 1);  // the environment does bring one
  delete probe;
  fScene->Activate();

  ASSERT_EQ(fScene->OpenFile(Fixture("sample.dv3").c_str(), nullptr, true), 0);
  gXMLStringRes = saved;
  EXPECT_EQ(fScene->Scene()->NumLights(), 1);
  EXPECT_EQ(fScene->NumLights(), 1);
  EXPECT_EQ(fScene->NumProps(), 1);
  EXPECT_STREQ(fScene->Scene()->GetLight(0)->GetInternalName(), "LIGHT_1");
}

TEST_F(DvrSceneTest, LocateCallbackAnswersForMissingFiles) {
  DvrPath found;
  EXPECT_EQ(DvrScene::CallLocateMissingFileProc("lost.obj", found), -1);
  DvrScene::SetLocateMissingFileProc([](const char* name, DvrPath& path, bool& keepAsking) -> long {
    if (strcmp(name, "lost.obj") != 0) return -2;
    path = "/found/lost.obj";
    keepAsking = false;
    return 0;
  });
  BFileSearch::smPromptForMissingFiles = true;
  EXPECT_EQ(DvrScene::CallLocateMissingFileProc("lost.obj", found), 0);
  EXPECT_STREQ(found.c_str(), "/found/lost.obj");
  EXPECT_FALSE(BFileSearch::smPromptForMissingFiles);
  BFileSearch::smPromptForMissingFiles = true;
  DvrScene::SetLocateMissingFileProc(nullptr);
}

// A texture no search finds is offered to the client's callback by the
// part of its name after the last colon; the file named is registered.
TEST_F(DvrSceneTest, LocateCallbackFindsMissingTextures) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  static std::string sAsked;
  static std::string sAnswer;
  sAnswer = std::string(DRAVO_TEST_DATA_DIR) + "/textures/wood.tif";
  DvrScene::SetLocateMissingFileProc([](const char* name, DvrPath& path, bool&) -> long {
    sAsked = name;
    path = sAnswer.c_str();
    return 0;
  });
  const int index = FindDravoTextureIndex("Runtime:textures:gone:wood_lost.tif", false);
  DvrScene::SetLocateMissingFileProc(nullptr);
  EXPECT_EQ(sAsked, "wood_lost.tif");
  ASSERT_GT(index, 6);
  EXPECT_STREQ(gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(index))->FileName(), "wood.tif");
  EXPECT_EQ(FindDravoTextureIndex("Runtime:textures:gone:other_lost.tif", false), -1) << "no callback any more";
}

TEST_F(DvrSceneTest, ModesAreTheActiveUniversesGlobals) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  EXPECT_EQ(fScene->SetBoxMode(true), 0);
  EXPECT_TRUE(fScene->BoxMode());
  EXPECT_EQ(fScene->SetFastTracking(false), 0);
  EXPECT_FALSE(fScene->FastTracking());
  EXPECT_EQ(fScene->SetTrackingOn(true), 0);
  EXPECT_TRUE(fScene->TrackingOn());

  // Another universe takes over; the scene brings its own back.
  testsupport::TempFolder otherApp("dravo_sdk_app2");
  DvrUniverse* other = DvrUniverse::Create(otherApp.Path().c_str(), 21);
  ASSERT_EQ(other->BigBang(), 0);
  EXPECT_FALSE(gBoxesAlways);
  EXPECT_TRUE(fScene->BoxMode());
  EXPECT_TRUE(fUniverse->IsActive());
  EXPECT_EQ(DEScene::msCurrentScene, fScene->Scene());
  DvrUniverse::Dispose(other);
  EXPECT_EQ(fScene->ReapplyParmsAsNecessary(), 0);
}

TEST_F(DvrSceneTest, DefaultSceneNeedsAUniverseAndGivesTheEnginesResult) {
  DvrScene* lone = DvrScene::Create(static_cast<DvrUniverse*>(nullptr));
  EXPECT_EQ(lone->OpenDefaultScene(), -1);
  EXPECT_EQ(lone->Scene(), nullptr);
  DvrScene::Dispose(lone);
  Start();
  fScene = DvrScene::Create(fUniverse);
  // The test program has no default figure file: the read fails, the new
  // scene stays.
  EXPECT_NE(fScene->OpenDefaultScene(), 0);
  EXPECT_NE(fScene->Scene(), nullptr);
  EXPECT_EQ(DEScene::msCurrentScene, fScene->Scene());
  EXPECT_EQ(fScene->ReadFigureFile(Fixture("sample.dv3").c_str()), 0);
  EXPECT_EQ(fScene->Scene()->NumFigures(), 1);
}

TEST_F(DvrSceneTest, AFigureFileLeavesTheSceneAtItsFrameAndAFileThatDoesNotReadIsAFailedRead) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  // A file that does not read is a failed read, not a scene that is missing.
  testsupport::TempFolder folder("dravo_sdk_library");
  folder.WriteFile("empty.dv3", "");
  const std::string unreadable[] = {folder.File("none.dv3"), folder.File("empty.dv3"), folder.Path()};
  for (const std::string& path : unreadable) EXPECT_EQ(fScene->ReadFigureFile(path.c_str()), 1) << path;
  EXPECT_EQ(fScene->ReadFigureFile(nullptr), 1);

  // The library's own timeline does not move the scene: it comes back to
  // the frame it was at.
  ASSERT_EQ(fScene->SetFrame(15.0f), 0);
  EXPECT_EQ(fScene->ReadFigureFile(Fixture("library_lamp.dv3").c_str()), 0);
  EXPECT_NE(fScene->Scene()->GetActorByInternalName("lamp_lib"), nullptr);
  EXPECT_EQ(fScene->CurrentFrame(), 15.0f);
}

// Two figure files of one shape read into a scene that already holds a
// figure: each read adds a figure of its own, and neither overwrites the
// material or the morph value of a figure read before it.
TEST_F(DvrSceneTest, FigureFilesAddFiguresToASceneThatHasOne) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  const long had = fScene->Scene()->NumFigures();
  ASSERT_GE(had, 1);
  testsupport::TempFolder folder("dravo_sdk_figures");
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  folder.WriteFile("figure_hcb.obj", bytes(data + "figure_hcb.obj"));
  const struct {
    const char* file;
    const char* name;
    const char* red;
    float redValue;
  } figures[] = {{"ann.dv3", "Ann", "0.25", 0.25f}, {"bo.dv3", "Bo", "0.75", 0.75f}};
  for (const auto& fig : figures) {
    std::string text = bytes(data + "figure_hcb.dv3");
    const std::string from = "\tname Trio\n";
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), std::string("\tname ") + fig.name + "\n\tmaterial skin\n\t\t{\n\t\tKdColor " +
                                      fig.red + " 0 0 1\n\t\t}\n");
    folder.WriteFile(fig.file, text);
    ASSERT_EQ(fScene->ReadFigureFile(folder.File(fig.file).c_str()), 0) << fig.file;
  }
  DEScene* scene = fScene->Scene();
  ASSERT_EQ(scene->NumFigures(), had + 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(figures[i].name);
    DEFigure* f = scene->FigureAt(had + i);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->GetName(), figures[i].name);
    MEMaterial* skin = f->FindMaterialByInternalName("skin");
    ASSERT_NE(skin, nullptr);
    EXPECT_FLOAT_EQ(skin->fKdColor.r, figures[i].redValue);
  }
}

TEST_F(DvrSceneTest, AFigureFileIsReadWithTheCNumberFormatOnTheCallingThread) {
  // A library item added by a host program whose thread has a decimal
  // comma keeps its geometry: "-0.25" is not read as 0, nor "1.5" as 1.
  locale_t german = testsupport::LoadCommaLocale();
  if (!german) GTEST_SKIP() << "no test locale";
  ASSERT_EQ(Open("sample.dv3"), 0);
  const locale_t before = uselocale(german);
  const long read = fScene->ReadFigureFile(Fixture("library_tile.dv3").c_str());
  const bool localeKept = uselocale(static_cast<locale_t>(0)) == german;
  uselocale(before);
  freelocale(german);
  ASSERT_EQ(read, 0);
  EXPECT_TRUE(localeKept);
  DEActor3D* tile = fScene->Scene()->GetActorByInternalName("tile_lib");
  ASSERT_NE(tile, nullptr);
  ASSERT_NE(tile->Geom(), nullptr);
  ASSERT_EQ(tile->Geom()->numbVerts, 3);
  const VERTEX expected[3] = {{-0.25f, 0.0f, 0.5f}, {0.75f, 0.0f, 0.5f}, {0.75f, 1.5f, 0.5f}};
  for (int i = 0; i < 3; ++i) {
    const VERTEX& v = tile->Geom()->verts[i];
    EXPECT_FLOAT_EQ(v.x, expected[i].x) << i;
    EXPECT_FLOAT_EQ(v.y, expected[i].y) << i;
    EXPECT_FLOAT_EQ(v.z, expected[i].z) << i;
  }
}

TEST_F(DvrSceneTest, QuaternionInterpolationSwitchesEveryActor) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  gQuaternionOn = 0;
  EXPECT_EQ(fScene->SetQuaternionInterpolation(true), 0);
  EXPECT_EQ(gQuaternionOn, 1);
  DEActor3D* hip = fScene->Scene()->FigureAt(0)->RootActor();
  EXPECT_TRUE(hip->Flags() & DEActor3D::kFlagQuaternion);
  EXPECT_TRUE(fScene->Scene()->ActorAt(0)->Flags() & DEActor3D::kFlagQuaternion);
  // Asking for the setting in force changes nothing and gives it back.
  EXPECT_EQ(fScene->SetQuaternionInterpolation(true), 1);
  EXPECT_EQ(fScene->SetQuaternionInterpolation(false), 0);
  EXPECT_FALSE(hip->Flags() & DEActor3D::kFlagQuaternion);
}

TEST_F(DvrSceneTest, SwitchingQuaternionInterpolationOffGivesTheRotationsTheirOwnCurvesAgain) {
  // A crate turning 170 degrees about two axes in ten frames: halfway, its
  // own curves give 85 degrees each; quaternion interpolation another pose.
  ASSERT_EQ(Open("spinning_crate.dv3"), 0) << DvrScene::LastOpenProblem().c_str();
  gQuaternionOn = 0;
  DEActor3D* crate = fScene->Scene()->GetActorByInternalName("crate_A");
  ASSERT_NE(crate, nullptr);
  DEParm* rotations[3] = {crate->FindParmByInternalName("xrot"), crate->FindParmByInternalName("yrot"),
                          crate->FindParmByInternalName("zrot")};
  for (DEParm* r : rotations) ASSERT_TRUE(r && r->Interp());
  auto halfway = [&](int axis) {
    fScene->SetFrame(5.0f);
    float v = 0.0f;
    rotations[axis]->GetValue(&v);
    return v;
  };
  EXPECT_FLOAT_EQ(halfway(0), 85.0f);
  EXPECT_FLOAT_EQ(halfway(1), 85.0f);

  EXPECT_EQ(fScene->SetQuaternionInterpolation(true), 0);
  EXPECT_GT(std::fabs(halfway(1) - 85.0f), 1.0f) << "quaternions pose the crate otherwise";
  EXPECT_EQ(fScene->SetQuaternionInterpolation(false), 0);
  EXPECT_FALSE(crate->Flags() & DEActor3D::kFlagQuaternion);
  for (DEParm* r : rotations) EXPECT_FALSE(r->Interp()->GetInterpFlags() & kInterpQuaternion) << r->GetInternalName();
  EXPECT_FLOAT_EQ(halfway(0), 85.0f);
  EXPECT_FLOAT_EQ(halfway(1), 85.0f);
  EXPECT_FLOAT_EQ(halfway(2), 0.0f);
}

TEST_F(DvrSceneTest, PropMaterialsTakeBackTheirScanlineRootsValues) {
  DvrScene* lone = DvrScene::Create(static_cast<DvrUniverse*>(nullptr));
  EXPECT_EQ(lone->UpdateD4MaterialsFromD5Trees(), 0);
  DvrScene::Dispose(lone);
  ASSERT_EQ(Open("sample.dv3"), 0);
  DEActor3D* box = fScene->Scene()->GetActorByInternalName("box_1");
  ASSERT_NE(box, nullptr);
  MEMaterial* material = box->AddMaterial("Paint");
  MEMaterial* bare = box->AddMaterial("Bare");
  bare->fKdColor = MEMaterialColor4(0.5f, 0.5f, 0.5f, 1.0f);
  auto* tree = new DEKesmireShaderTree(material->Layer(0));
  material->SetKesmireShaderTree(0, tree);
  auto* surface = new DEKesmireShaderNode_DravoSurface(nullptr);
  tree->AddNode(surface);
  tree->SetRootNode(BRenderEngines::kScanline, surface);
  surface->DiffuseColorInput()->SetColor(0.1f, 0.2f, 0.3f);
  EXPECT_EQ(fScene->UpdateD4MaterialsFromD5Trees(), 0);
  EXPECT_FLOAT_EQ(material->fKdColor.r, 0.1f);
  EXPECT_FLOAT_EQ(material->fKdColor.g, 0.2f);
  EXPECT_FLOAT_EQ(material->fKdColor.b, 0.3f);
  EXPECT_FLOAT_EQ(bare->fKdColor.r, 0.5f);
}

TEST_F(DvrSceneTest, AProgramThatAsksForGammaAdjustmentGetsIt) {
  gAdjustGammaForVue = false;
  fUniverse = DvrUniverse::Create(fApp.Path().c_str(), 9);
  ASSERT_EQ(fUniverse->BigBang(), 0);
  ASSERT_EQ(Open("sample.dv3"), 0);
  EXPECT_TRUE(gAdjustGammaForVue);
  gAdjustGammaForVue = false;
}

TEST_F(DvrSceneTest, MissingArgumentsGiveMinusOneOrNothing) {
  DvrScene* wrapper = DvrScene::Create(static_cast<DEScene*>(nullptr));
  EXPECT_EQ(wrapper->NumFigures(), 0);
  EXPECT_EQ(wrapper->EnumerateScene(nullptr), -1);
  EXPECT_EQ(wrapper->ReapplyParmsAsNecessary(), -1);
  EXPECT_EQ(wrapper->SetFrame(3.0f), 0);
  EXPECT_EQ(wrapper->CurrentFrame(), 0.0f);
  EXPECT_EQ(wrapper->ReadFigureFile(Fixture("sample.dv3").c_str()), -1);
  wrapper->CreateForceField("F", "F");
  DvrScene::Dispose(wrapper);
  DvrScene::Dispose(nullptr);

  ASSERT_NE(Open("sample.dv3"), -1);
  EXPECT_NE(fScene->OpenFile(nullptr, nullptr, false), 0);
  EXPECT_EQ(fScene->GetCurrentTextureName(nullptr), -1);
  int width = 0, height = 0;
  ASSERT_EQ(fScene->SetCurrentTextureFile(2, width, height), 0);
  char name[64];
  EXPECT_EQ(fScene->GetCurrentTextureName(nullptr), -1);
  EXPECT_EQ(fScene->GetCurrentTextureName(name), 0);
  EXPECT_EQ(fScene->GetTextureRGBData(0, 0, 1, 1, nullptr), -1);
  EXPECT_EQ(fScene->SetCurrentTextureFile(-4, width, height), -1);
  DvrActor* actor = nullptr;
  char chest[] = "chest";
  EXPECT_EQ(fScene->GetActorByInternalName(nullptr, chest, nullptr), -1);
  EXPECT_EQ(fScene->GetParmByInternalName(nullptr, chest, nullptr), -1);
  EXPECT_EQ(fScene->FindActorByInternalName(nullptr, nullptr), nullptr);
  EXPECT_EQ(actor, nullptr);
}

TEST_F(DvrSceneTest, SavedScenesTakeTheirExtensionAndReadBack) {
  DvrScene* lone = DvrScene::Create(static_cast<DvrUniverse*>(nullptr));
  EXPECT_EQ(lone->SaveSceneFile(fApp.File("none.dv3").c_str(), false), -1);
  DvrScene::Dispose(lone);
  ASSERT_EQ(Open("sample.dv3"), 0);
  EXPECT_EQ(fScene->SaveSceneFile(fApp.File("copy.dv3").c_str(), true), 0);
  EXPECT_FALSE(std::ifstream(fApp.File("copy.dv3")).good());
  std::ifstream packed(fApp.File("copy.dvz"), std::ios::binary);
  ASSERT_TRUE(packed.good());
  unsigned char magic[2] = {0, 0};
  packed.read(reinterpret_cast<char*>(magic), 2);
  EXPECT_EQ(magic[0], 0x1f);  // gzip
  EXPECT_EQ(magic[1], 0x8b);
  EXPECT_EQ(fScene->SaveSceneFile(fApp.File("plain.dvz").c_str(), false), 0);
  EXPECT_TRUE(std::ifstream(fApp.File("plain.dv3")).good());

  // A file that cannot be written leaves what was there.
  fApp.WriteFile("keep.dv3", "old");
  EXPECT_EQ(fScene->SaveSceneFile(fApp.File("no-folder/x.dv3").c_str(), false), -2);
  EXPECT_EQ(fApp.ReadFile("keep.dv3"), "old");
  BFile::SetCompressOutputFiles(false);

  // The copy is read with the prop's mesh beside it.
  std::ifstream box(Fixture("box.obj"), std::ios::binary);
  fApp.WriteFile("box.obj", std::string(std::istreambuf_iterator<char>(box), {}));
  DvrScene* again = DvrScene::Create(fUniverse);
  ASSERT_EQ(again->OpenFile(fApp.File("plain.dv3").c_str(), nullptr, false), 0);
  EXPECT_EQ(again->NumFigures(), 1);
  EXPECT_EQ(again->NumProps(), 1);
  EXPECT_EQ(again->NumFrames(), 30);
  DvrScene::Dispose(again);
}

// A path longer than any fixed name buffer, through folders of ordinary
// names: the scene goes to the file asked for, and a file whose name is the
// start of that path, with the scene extension, is left alone.
TEST_F(DvrSceneTest, SavingToALongPathWritesThatFileAndNoShorterOne) {
  ASSERT_EQ(Open("sample.dv3"), 0);
  std::string folder = fApp.Path();
  while (folder.size() < 900) {
    folder += "/" + std::string(200, 'f');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  const std::string stem = folder + "/" + std::string(1100 - folder.size() - 5, 's');
  const std::string asked = stem + ".dv3";
  ASSERT_GT(stem.size(), 1023u);
  const std::string cut = asked.substr(0, 1023) + ".dv3";
  std::ofstream(cut) << "a user's own file";
  ASSERT_EQ(fScene->SaveSceneFile(asked.c_str(), false), 0);
  std::ifstream kept(cut);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "a user's own file");
  std::ifstream saved(asked);
  ASSERT_TRUE(saved.good());
  const std::string text(std::istreambuf_iterator<char>(saved), {});
  EXPECT_NE(text.find("figure"), std::string::npos);
}

// A scene opened through a path longer than any fixed name buffer is the
// file asked for, not another scene whose name is the start of that path.
TEST_F(DvrSceneTest, OpeningALongPathReadsThatFileAndNoShorterOne) {
  Start();
  std::string folder = fApp.Path();
  while (folder.size() < 900) {
    folder += "/" + std::string(200, 'f');
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  }
  auto copy = [](const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream(to, std::ios::binary) << std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* mesh : {"box.obj", "figure.obj"}) copy(Fixture(mesh), folder + "/" + mesh);
  const std::string asked = folder + "/" + std::string(1100 - folder.size() - 5, 's') + ".dv3";
  copy(Fixture("sample.dv3"), asked);
  copy(Fixture("shadow_lights.dv3"), asked.substr(0, 1023));
  fScene = DvrScene::Create(fUniverse);
  ASSERT_EQ(fScene->OpenFile(asked.c_str(), nullptr, true), 0);
  EXPECT_EQ(fScene->NumFigures(), 1);
  EXPECT_EQ(fScene->NumProps(), 1);
  EXPECT_EQ(fScene->NumLights(), 1);
  EXPECT_EQ(fScene->NumFrames(), 30);
  // The figure's mesh, beside the scene, is read and named whole in a save.
  EXPECT_EQ(fScene->NumPolygons(), 3 + 5);
  const std::string again = folder + "/again.dv3";
  ASSERT_EQ(fScene->SaveSceneFile(again.c_str(), false), 0);
  std::ifstream saved(again);
  const std::string text(std::istreambuf_iterator<char>(saved), {});
  EXPECT_NE(text.find("figureResFile " + folder + "/figure.obj\n"), std::string::npos);
}

TEST_F(DvrSceneTest, SoundFileComesFromTheTimeline) {
  DvrScene* lone = DvrScene::Create(static_cast<DvrUniverse*>(nullptr));
  EXPECT_EQ(lone->SoundFileName(), nullptr);
  DvrScene::Dispose(lone);
  ASSERT_EQ(Open("sample.dv3"), 0);
  fScene->Scene()->fMovie->SetSoundFileName("/sounds/walk.wav");
  EXPECT_STREQ(fScene->SoundFileName(), "/sounds/walk.wav");
}

// Two scenes of one universe, each read from a file naming a sound track of
// its own, answer each their own track, the first after the second is read.
TEST_F(DvrSceneTest, EachSceneAnswersTheSoundTrackItsFileNames) {
  const char* tracks[] = {"/sounds/steps.wav", "/sounds/rain.wav"};
  DvrScene* scenes[2] = {nullptr, nullptr};
  Start();
  for (int i = 0; i < 2; ++i) {
    const std::string name = "sound" + std::to_string(i) + ".dv3";
    fApp.WriteFile(name, std::string("{\nmovieInfo\n\t{\n\tnumFrames 10\n\tsoundFile ") + tracks[i] +
                                     "\n\t\t0 0\n\tsoundMute 0\n\tsoundStartEnd  0   9\n\t}\n}\n");
    scenes[i] = DvrScene::Create(fUniverse);
    ASSERT_EQ(scenes[i]->OpenFile(fApp.File(name).c_str(), nullptr, false), 0) << name;
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(scenes[i]->SoundFileName(), nullptr) << i;
    EXPECT_STREQ(scenes[i]->SoundFileName(), tracks[i]);
  }
  for (DvrScene* scene : scenes) DvrScene::Dispose(scene);
}

// A host that reads several scenes in one universe: the second scene's
// board and its texture come from the second scene's folder, though the
// first scene, read from another folder, has files of the same names.
TEST_F(DvrSceneTest, EachSceneOfAUniverseResolvesItsOwnFolder) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/scene_folders";
  testsupport::TempFolder out("dvr_scene_folders");
  Start();
  DvrScene* first = DvrScene::Create(fUniverse);
  ASSERT_EQ(first->OpenFile((data + "/first/textured.dv3").c_str(), nullptr, false), 0);
  DvrScene::Dispose(first);
  fScene = DvrScene::Create(fUniverse);
  ASSERT_EQ(fScene->OpenFile((data + "/second/textured.dv3").c_str(), nullptr, false), 0);
  DEActor3D* board = fScene->Scene()->GetActorByInternalName("board");
  ASSERT_TRUE(board && board->Geom());
  EXPECT_EQ(board->Geom()->numbVerts, 4) << "the second scene's own board";
  {
    TDInterfaceImpl exporter;
    exporter.UseDravoScene(fScene, TDInterface::kWholeScene);
    ASSERT_EQ(exporter.WriteXMLToFolder(out.Path().c_str()), 0);
    ASSERT_EQ(exporter.BeginScene(16, 16, 0), 0);
    ASSERT_EQ(exporter.RenderFrame(), 0);
    exporter.EndScene();
  }
  const std::string description = out.ReadFile("VIEW.xml");
  EXPECT_NE(description.find("swatch.png.exr"), std::string::npos) << "the board's texture is bound by its cache file";
  EXPECT_EQ(description.find(data + "/first/"), std::string::npos) << "nothing of the first scene's folder is read";
  const int index = gTextureHandler->FindTextureIndex("swatch.png");
  ASSERT_GT(index, 6);
  EXPECT_EQ(std::string(gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(index))->FullPath()),
            data + "/second/swatch.png");
  const BPath cache =
      DETextureCache::GetCachePathForTexture(BPath((data + "/second/swatch.png").c_str(), BPath::kPosixPath, nullptr));
  EFIMipMap converted(cache.GetFullPath());
  EXPECT_EQ(std::string(converted.TexturePath()), data + "/second/swatch.png") << "converted from its own folder's file";
}

}  // namespace

// A scene saved under a new name takes along the depth maps already made for
// its shadow-casting lights, frame by frame; a light without shadows, a frame
// past the timeline and a map never made are left as they are.
TEST_F(DvrSceneTest, SavingUnderANewNameCopiesTheShadowMapsOfShadowLights) {
  ASSERT_EQ(Open("shadow_lights.dv3"), 0);
  const std::string temp = DEUniverse::DravoTempPath().GetFullPath();
  auto map = [&temp](const std::string& scene, const char* light, int frame) {
    char name[64];
    snprintf(name, sizeof name, "_%s_%04d.shm", light, frame);
    return temp + "/" + scene + name;
  };
  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.good() ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<none>");
  };
  // Frame 2 of the rim light was never rendered; frame 4 lies past the
  // scene's three frames.
  const struct {
    const char* light;
    int frame;
    bool copied;
  } maps[] = {
      {"KeySpot", 1, true},   {"KeySpot", 2, true},    {"KeySpot", 3, true},
      {"RimSpot", 1, true},   {"RimSpot", 3, true},    {"KeySpot", 4, false},
      {"FillLight", 1, false}, {"FillLight", 2, false},
  };
  for (const auto& m : maps)
    write(map("shadow_lights", m.light, m.frame), std::string("depth of ") + m.light + " " + std::to_string(m.frame));

  ASSERT_EQ(fScene->SaveSceneFile(fApp.File("renamed.dv3").c_str(), false), 0);

  for (const auto& m : maps) {
    SCOPED_TRACE(std::string(m.light) + " frame " + std::to_string(m.frame));
    EXPECT_EQ(read(map("renamed", m.light, m.frame)),
              m.copied ? std::string("depth of ") + m.light + " " + std::to_string(m.frame) : std::string("<none>"));
    // The maps of the old name stay for the scene file that is still there.
    EXPECT_NE(read(map("shadow_lights", m.light, m.frame)), "<none>");
  }
  EXPECT_EQ(read(map("renamed", "RimSpot", 2)), "<none>");
  for (const auto& m : maps) {
    unlink(map("shadow_lights", m.light, m.frame).c_str());
    unlink(map("renamed", m.light, m.frame).c_str());
  }
}
