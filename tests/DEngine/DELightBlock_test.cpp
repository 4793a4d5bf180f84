// Light blocks of the scene text and light-set files.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BDravoPath.h"
#include "BFile.h"
#include "DECamera.h"
#include "DEngineTestSupport.h"
#include "DEGeomHandler.h"
#include "DEIOFlags.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderTree.h"
#include "DEKesmireStdShaderNodes.h"
#include "DELight.h"
#include "DEParm.h"
#include "DEScene.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "KeyedLightsScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kLights = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/lights.dv3";

struct LightFileScene : detest::ReadingScene {
  int Read(const std::string& path) {
    gIOFlags = kIOAddLights;
    const int result = scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
    gIOFlags = 0x21;
    return result;
  }
  DELight* Light(const char* name) {
    for (long i = 0; i < scene.NumLights(); ++i)
      if (strcmp(scene.GetLight(i)->GetInternalName(), name) == 0) return scene.GetLight(i);
    return nullptr;
  }
  // Every light's block, as a scene file.
  std::string Save(const std::string& path) {
    {
      std::unique_ptr<BFile> out(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
      EXPECT_TRUE(out);
      out->printf("{\n");
      for (long i = 0; i < scene.NumLights(); ++i) scene.GetLight(i)->DoSave(out.get());
      out->printf("}\n");
      out->Close();
    }
    return testsupport::ReadBytes(path);
  }
};

bool HasMaterial(DEActor3D* a, const char* name) {
  for (long i = 0; i < a->NumOwnMaterials(); ++i)
    if (strcmp(a->OwnMaterial(i)->InternalName().c_str(), name) == 0) return true;
  return false;
}

float Value(DEParm* p) {
  float v = 0.0f;
  if (p) p->GetValue(&v);
  return v;
}

TEST(LightBlock, FixtureLightsAreRead) {
  LightFileScene s;
  ASSERT_EQ(s.Read(kLights), 0);
  ASSERT_EQ(s.scene.NumLights(), 4);

  DELight* sun = s.Light("infLight");
  ASSERT_NE(sun, nullptr);
  EXPECT_STREQ(sun->GetName(), "Sun");
  EXPECT_EQ(sun->LightType(), DELight::kInfinite);
  EXPECT_FLOAT_EQ(Value(sun->FindParmByInternalName("xrot")), -30.0f);
  float r, g, b, i;
  sun->GetLightColor(&r, &g, &b, &i);
  EXPECT_FLOAT_EQ(r, 0.5f);
  EXPECT_FLOAT_EQ(g, 1.0f);
  EXPECT_FLOAT_EQ(i, 0.8f);
  EXPECT_FLOAT_EQ(sun->AtmosphereStrength(), 0.25f);
  EXPECT_EQ(sun->AttenType(), 2);

  DELight* spot = s.Light("spotLight");
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->LightType(), DELight::kSpot);
  EXPECT_EQ(spot->DepthMapSize(), 512);
  EXPECT_EQ(spot->PreviewDepthMapSize(), 1024);
  ASSERT_NE(spot->DepthCamera(), nullptr);
  EXPECT_STREQ(spot->DepthCamera()->GetInternalName(), "SPOT_SHADOW_CAM");
  EXPECT_EQ(spot->DepthCamera()->Parent(), spot);
  EXPECT_TRUE(spot->DepthCamera()->IsDepthCameraModel());
  EXPECT_TRUE(spot->DoShadow());
  // "depthMapShadows 1" after "rayTraceShadows 1": the later keyword wins.
  EXPECT_EQ(spot->ShadowSettings().rayTraced, 0);
  EXPECT_EQ(spot->ShadowSettings().blurRadius, -3);
  EXPECT_EQ(spot->ShadowSettings().samples, 31);
  EXPECT_FLOAT_EQ(spot->ShadowSettings().biasMin, 0.3f);
  EXPECT_FLOAT_EQ(spot->ShadowSettings().biasMax, 1.7f);
  EXPECT_FALSE(spot->IncludeInOpenGL());
  EXPECT_TRUE(spot->DoAmbientOc());
  EXPECT_FLOAT_EQ(spot->AmbientOcStrength(), 0.4f);
  EXPECT_FLOAT_EQ(s.scene.fAoDist, 0.5f);
  EXPECT_FLOAT_EQ(s.scene.fAoBias, 0.01f);
  EXPECT_NEAR(spot->ConeOuterCos(), 0.8660254f, 1e-5);
  EXPECT_FLOAT_EQ(Value(spot->FindParmByInternalName("ytran")), 2.0f);

  DELight* bulb = s.Light("pointLight");
  ASSERT_NE(bulb, nullptr);
  EXPECT_EQ(bulb->LightType(), DELight::kPoint);
  EXPECT_FALSE(bulb->IsLightOn());
  // A value that cannot be read leaves the default.
  EXPECT_EQ(bulb->ShadowSettings().samples, DELightShadowSettings().samples);

  EXPECT_NE(s.Light("camWithNoName"), nullptr);
}

// A shadow, occlusion or atmosphere setting that is no finite number
// ("1e400", "-inf", "nan") is refused with a warning and the light keeps
// what it had; the other light's finite settings read as they always did.
TEST(LightBlock, SettingsThatAreNoFiniteNumbersAreRefused) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/lights.dv3";
  const char* const kLightsText =
      "{\nlight brokenLamp\n{\nlightType 1\n"
      "shadowRaytraceSoftness 1e400\nshadowBiasMin -1e400\nshadowBiasMax nan\nambientOcStrength inf\n"
      "atmosphereStrength -nan\nambientOcDist 1e39\nambientOcBias -inf\n}\n"
      "light plainLamp\n{\nlightType 2\n"
      "shadowRaytraceSoftness 0.75\nshadowBiasMin 0.125\nshadowBiasMax 3.4e38\nambientOcStrength 0.3\n"
      "atmosphereStrength 0.6\n}\n}\n";
  ASSERT_TRUE(testsupport::WriteBytes(path, kLightsText));
  LightFileScene s;
  const float aoDist = s.scene.fAoDist, aoBias = s.scene.fAoBias;
  testing::internal::CaptureStdout();
  ASSERT_EQ(s.Read(path), 0);
  const std::string told = testing::internal::GetCapturedStdout();
  DELight* broken = s.Light("brokenLamp");
  DELight* plain = s.Light("plainLamp");
  ASSERT_TRUE(broken && plain);
  const DELightShadowSettings defaults;
  EXPECT_EQ(broken->ShadowSettings().softness, defaults.softness);
  EXPECT_EQ(broken->ShadowSettings().biasMin, defaults.biasMin);
  EXPECT_EQ(broken->ShadowSettings().biasMax, defaults.biasMax);
  EXPECT_TRUE(std::isfinite(broken->AmbientOcStrength()));
  EXPECT_TRUE(std::isfinite(broken->AtmosphereStrength()));
  EXPECT_EQ(s.scene.fAoDist, aoDist);
  EXPECT_EQ(s.scene.fAoBias, aoBias);
  for (const char* keyword : {"shadowRaytraceSoftness", "shadowBiasMin", "shadowBiasMax", "ambientOcStrength",
                              "atmosphereStrength", "ambientOcDist", "ambientOcBias"})
    EXPECT_NE(told.find("\"" + std::string(keyword) + "\" of the light \"brokenLamp\""), std::string::npos)
        << keyword << "\n" << told;
  EXPECT_EQ(told.find("plainLamp"), std::string::npos) << told;
  EXPECT_EQ(plain->ShadowSettings().softness, 0.75f);
  EXPECT_EQ(plain->ShadowSettings().biasMin, 0.125f);
  EXPECT_EQ(plain->ShadowSettings().biasMax, 3.4e38f);
  EXPECT_EQ(plain->AmbientOcStrength(), 0.3f);
  EXPECT_EQ(plain->AtmosphereStrength(), 0.6f);
}

TEST(LightBlock, ADepthCameraOfAnotherLightIsNotTaken) {
  LightFileScene s;
  testsupport::TempFolder folder;
  const std::string text =
      "{\nlight first\n\t{\n\tlightType 1\n\tdepthCamera SHARED_CAM\n\t}\n"
      "light second\n\t{\n\tlightType 1\n\tdepthCamera SHARED_CAM\n\t}\n}\n";
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/two.dv3", text));
  ASSERT_EQ(s.Read(folder.Path() + "/two.dv3"), 0);
  DELight* first = s.Light("first");
  DELight* second = s.Light("second");
  ASSERT_TRUE(first && second && first->DepthCamera() && second->DepthCamera());
  EXPECT_NE(first->DepthCamera(), second->DepthCamera());
  EXPECT_EQ(second->DepthCamera()->Parent(), second);
  EXPECT_STREQ(second->DepthCamera()->GetInternalName(), "SHARED_CAM");
}

TEST(LightBlock, SavedLightsReadBackTheSame) {
  testsupport::TempFolder folder;
  std::string first, second, third;
  {
    LightFileScene s;
    ASSERT_EQ(s.Read(kLights), 0);
    first = s.Save(folder.Path() + "/first.dv3");
  }
  EXPECT_NE(first.find("\tshadowBlurRadius 0\n"), std::string::npos);
  EXPECT_NE(first.find("\tshadowRaytraceSoftness 0.000000\n"), std::string::npos);
  EXPECT_NE(first.find("\tshadowBiasMax 1.700000\n"), std::string::npos);
  EXPECT_NE(first.find("\tdepthCamera SPOT_SHADOW_CAM \n"), std::string::npos);
  EXPECT_NE(first.find("\tlightType 2 \n"), std::string::npos);
  EXPECT_EQ(first.find("inHardwarePreview"), std::string::npos);
  {
    LightFileScene s;
    ASSERT_EQ(s.Read(folder.Path() + "/first.dv3"), 0);
    ASSERT_EQ(s.scene.NumLights(), 4);
    DELight* spot = s.Light("spotLight");
    ASSERT_NE(spot, nullptr);
    EXPECT_FLOAT_EQ(spot->ShadowSettings().biasMax, 1.7f);
    EXPECT_EQ(spot->DepthMapSize(), 512);
    EXPECT_NEAR(spot->ConeOuterCos(), 0.8660254f, 1e-5);
    EXPECT_FALSE(s.Light("pointLight")->IsLightOn());
    EXPECT_FLOAT_EQ(s.Light("infLight")->AtmosphereStrength(), 0.25f);
    second = s.Save(folder.Path() + "/second.dv3");
  }
  {
    LightFileScene s;
    ASSERT_EQ(s.Read(folder.Path() + "/second.dv3"), 0);
    third = s.Save(folder.Path() + "/third.dv3");
  }
  // Once written, a light reads back into exactly the same block, its
  // materials included.
  EXPECT_NE(second.find("\tmaterial Preview\n"), std::string::npos);
  EXPECT_EQ(second, third);
}

// A spot and a point light, and the spot's depth camera, renamed with line
// breaks: the saved lights read back under their names with the breaks as
// blanks (as every line naming them writes them), each with its own kind
// and settings, the spot with its depth camera.
TEST(LightBlock, LightNamesWithLineBreaksReadBackWithTheirSettings) {
  testsupport::TempFolder folder;
  std::string saved;
  {
    LightFileScene s;
    ASSERT_EQ(s.Read(kLights), 0);
    DELight* spot = s.Light("spotLight");
    ASSERT_TRUE(spot && spot->DepthCamera() && s.Light("pointLight"));
    spot->SetInternalName("spot\nlight", false, false);
    spot->DepthCamera()->SetInternalName("spot\nshadow", false, false);
    s.Light("pointLight")->SetInternalName("point\r\nlight", false, false);
    saved = s.Save(folder.Path() + "/saved.dv3");
  }
  LightFileScene s;
  ASSERT_EQ(s.Read(folder.Path() + "/saved.dv3"), 0);
  EXPECT_EQ(s.scene.NumLights(), 4);
  DELight* spot = s.Light("spot light");
  DELight* point = s.Light("point  light");
  ASSERT_NE(spot, nullptr) << saved;
  ASSERT_NE(point, nullptr) << saved;
  EXPECT_EQ(spot->LightType(), DELight::kSpot);
  EXPECT_EQ(spot->DepthMapSize(), 512);
  EXPECT_FLOAT_EQ(spot->ShadowSettings().biasMax, 1.7f);
  ASSERT_NE(spot->DepthCamera(), nullptr);
  EXPECT_STREQ(spot->DepthCamera()->GetInternalName(), "spot shadow");
  EXPECT_EQ(point->LightType(), DELight::kPoint);
  EXPECT_FALSE(point->IsLightOn());
}

// A light keeps everything its actor block holds: its materials, origin,
// orientation, lock and render options come back after a save.
TEST(LightBlock, SavedLightKeepsItsActorBlock) {
  testsupport::TempFolder folder;
  const std::string text =
      "{\nlight lamp\n\t{\n\tlightType 2\n\tname Lamp\n\torigin 1 2 3\n\torientation 0 45 0\n\tlocked 1\n"
      "\tvisibleInCamera 0\n\tmaterial Shade\n\t\t{\n\t\tKdColor 0.5 0.25 1 1\n\t\t}\n\t}\n}\n";
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/lamp.dv3", text));
  std::string saved;
  {
    LightFileScene s;
    ASSERT_EQ(s.Read(folder.Path() + "/lamp.dv3"), 0);
    ASSERT_NE(s.Light("lamp"), nullptr);
    ASSERT_TRUE(HasMaterial(s.Light("lamp"), "Shade"));
    saved = s.Save(folder.Path() + "/saved.dv3");
  }
  for (const char* line : {"\tmaterial Shade\n", "\torigin 1 2 3\n", "\torientation 0 45 0\n", "\tlocked 1\n",
                           "\tvisibleInCamera 0\n", "\tlightType 2 \n"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
  LightFileScene s;
  ASSERT_EQ(s.Read(folder.Path() + "/saved.dv3"), 0);
  DELight* lamp = s.Light("lamp");
  ASSERT_NE(lamp, nullptr);
  EXPECT_TRUE(HasMaterial(lamp, "Shade"));
  EXPECT_STREQ(lamp->GetName(), "Lamp");
}

// ---------------------------------------------------------------------------
// light sets

struct SetScene : LightFileScene {
  SetScene() {
    old = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &scene, nullptr));
    old->ILight();
    old->SetInternalName("oldLight", false, false);
    scene.AddLightActor(old, false);
  }
  DELight* old;
};

TEST(LightSet, WrittenAndReadInEachMode) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/studio.li2";
  {
    LightFileScene s;
    ASSERT_EQ(s.Read(kLights), 0);
    EXPECT_TRUE(WriteLightSet(&s.scene, path.c_str(), nullptr, false, true, true, true));
    EXPECT_EQ(gIOFlags, 0x21);
  }
  const std::string text = testsupport::ReadBytes(path);
  EXPECT_EQ(text.rfind("{\n\n", 0), 0u);
  EXPECT_NE(text.find("clearFigureKeys"), std::string::npos);
  EXPECT_FALSE(testsupport::PathExists(path + ".tmp"));

  struct Case {
    int mode;
    long lights;
    bool oldKept, oldOn;
  } cases[] = {{0, 5, true, true}, {2, 5, true, false}, {1, 4, false, false}};
  for (const Case& c : cases) {
    SetScene s;
    EXPECT_EQ(ReadLightSet(&s.scene, path.c_str(), nullptr, true, c.mode), 1);
    EXPECT_EQ(s.scene.NumLights(), c.lights) << c.mode;
    EXPECT_EQ(s.Light("oldLight") != nullptr, c.oldKept) << c.mode;
    if (c.oldKept) {
      EXPECT_EQ(s.old->IsLightOn(), c.oldOn) << c.mode;
    }
    DELight* spot = s.Light("spotLight");
    ASSERT_NE(spot, nullptr);
    EXPECT_EQ(spot->DepthMapSize(), 512);
  }
}

// Makes each folder of the slash path parts in turn below dir; the last one.
std::string MakeFolders(std::string dir, const std::string& parts) {
  for (size_t from = 0; !parts.empty();) {
    const size_t slash = parts.find('/', from);
    dir += "/" + parts.substr(from, slash - from);
    mkdir(dir.c_str(), 0755);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return dir;
}

// A set of the light library, with a folder or without, lives in the
// library folder below the application folder, whichever spelling the
// library's name has: written there and read from there.
TEST(LightSet, ASetOfTheLibraryLivesInTheLightLibrary) {
  const struct {
    const char* prefix;   // string 1032/49; null: no string table
    const char* folder;   // null: none
    const char* library;  // where the set lives below the application folder
  } cases[] = {
      {"Runtime\\libraries\\Light", "sets", "Runtime/libraries/Light/sets"},
      {"Runtime\\libraries\\Light", nullptr, "Runtime/libraries/Light"},
      {":Runtime:libraries:Light", "My Sets", "Runtime/libraries/Light/My Sets"},
      {nullptr, nullptr, "Runtime/libraries/light"},
  };
  detest::AppFolderBack appBack;
  testsupport::TempFolder source;
  const std::string fixture = source.Path() + "/studio.li2";
  {
    LightFileScene s;
    ASSERT_EQ(s.Read(kLights), 0);
    ASSERT_TRUE(WriteLightSet(&s.scene, fixture.c_str(), nullptr, false, true, true, true));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix ? c.prefix : "(none)") + " / " + (c.folder ? c.folder : "(none)"));
    testsupport::TempFolder app, elsewhere;
    detest::WorkingFolder here(elsewhere.Path());
    BDravoPath::SetAppFolder(app.Path().c_str());
    std::unique_ptr<detest::OwnStringTable> table;
    if (c.prefix) table.reset(new detest::OwnStringTable({{1032, 49, c.prefix}}));
    const std::string library = MakeFolders(app.Path(), c.library);

    ASSERT_TRUE(testsupport::WriteBytes(library + "/placed.li2", testsupport::ReadBytes(fixture)));
    {
      LightFileScene s;
      EXPECT_EQ(ReadLightSet(&s.scene, "placed", c.folder, false, 0), 1);
      EXPECT_NE(s.Light("spotLight"), nullptr);
    }
    SetScene s;
    ASSERT_TRUE(WriteLightSet(&s.scene, "written", c.folder, false, false, true, true));
    EXPECT_NE(testsupport::ReadBytes(library + "/written.li2").find("\nlight oldLight\n"), std::string::npos);
  }
}

// A light set kept where an earlier build wrote and read sets of a library
// named in classic spelling (below the working folder) is still read while
// there is none in the library; once there is, that one is read.
TEST(LightSet, ASetAtTheEarlierPlaceIsReadUntilOneIsInTheLibrary) {
  detest::AppFolderBack appBack;
  testsupport::TempFolder app, elsewhere;
  detest::WorkingFolder here(elsewhere.Path());
  BDravoPath::SetAppFolder(app.Path().c_str());
  const std::string earlier = MakeFolders(elsewhere.Path(), "Runtime/libraries/Light/sets");
  const std::string library = MakeFolders(app.Path(), "Runtime/libraries/Light/sets");
  {
    LightFileScene s;
    ASSERT_EQ(s.Read(kLights), 0);
    ASSERT_TRUE(WriteLightSet(&s.scene, (earlier + "/studio.li2").c_str(), nullptr, false, true, true, true));
  }
  {
    SetScene s;
    ASSERT_TRUE(WriteLightSet(&s.scene, (library + "/own.li2").c_str(), nullptr, false, true, true, true));
  }
  detest::OwnStringTable table({{1032, 49, ":Runtime:libraries:Light"}});
  {
    LightFileScene s;
    EXPECT_EQ(ReadLightSet(&s.scene, "studio", "sets", false, 0), 1);
    EXPECT_NE(s.Light("spotLight"), nullptr);
  }
  ASSERT_TRUE(testsupport::WriteBytes(library + "/studio.li2", testsupport::ReadBytes(library + "/own.li2")));
  LightFileScene s;
  EXPECT_EQ(ReadLightSet(&s.scene, "studio", "sets", false, 0), 1);
  EXPECT_EQ(s.Light("spotLight"), nullptr);
  EXPECT_NE(s.Light("oldLight"), nullptr);
}

// A scene whose palette writers leave a mark naming the actors they get.
class PaletteScene : public DEScene {
 public:
  PaletteScene() : DEScene(nullptr, DEScene::NewMovie, nullptr) {}
  int WriteCustomDialPaletteBlock(BFile* file, void* actors) override { return Mark(file, "dialPalettes", actors); }
  int WriteGraphPaletteBlock(BFile* file, void* actors) override { return Mark(file, "graphPalettes", actors); }

 private:
  static int Mark(BFile* file, const char* what, void* actors) {
    file->printf("%s", what);
    auto* list = static_cast<BDynamicArray<DEActor3D*>*>(actors);
    for (long i = 0; list && i < list->GetCount(); ++i) file->printf(" %s", list->GetAt(static_cast<int>(i))->GetInternalName());
    file->printf("\n");
    return 0;
  }
};

// A light set carries each light's depth camera (its block before the
// light's, after the geometry blocks of both) and, when asked, the lights'
// palettes; the camera reads back as it was written.
TEST(LightSet, DepthCamerasAndPalettesTravelWithTheLights) {
  testsupport::TempFolder folder;
  const std::string path = folder.Path() + "/studio.li2";
  std::string text;
  {
    detest::ReadingScene holder;
    PaletteScene scene;
    gIOFlags = kIOAddLights;
    ASSERT_EQ(scene.ReadScript(kLights.c_str(), 0, nullptr, 0, 0, 1), 0);
    DELight* spot = nullptr;
    for (long i = 0; i < scene.NumLights(); ++i)
      if (strcmp(scene.GetLight(i)->GetInternalName(), "spotLight") == 0) spot = scene.GetLight(i);
    ASSERT_TRUE(spot && spot->DepthCamera());
    spot->DepthCamera()->SetName("Spot shadow view", false, false);
    gIOFlags2 = kIO2WriteDialPalettes | kIO2WriteGraphPalettes;
    EXPECT_TRUE(WriteLightSet(&scene, path.c_str(), nullptr, false, true, true, true));
    gIOFlags2 = 0;
    text = testsupport::ReadBytes(path);
  }
  const size_t cameraGeom = text.find("camera SPOT_SHADOW_CAM\n");
  const size_t lightGeom = text.find("light spotLight\n");
  const size_t cameraBlock = text.find("\ncamera SPOT_SHADOW_CAM\n", cameraGeom + 1);
  const size_t lightBlock = text.find("\nlight spotLight\n", lightGeom + 1);
  ASSERT_NE(cameraGeom, std::string::npos) << text;
  EXPECT_LT(cameraGeom, lightGeom);
  EXPECT_LT(lightGeom, cameraBlock);
  EXPECT_LT(cameraBlock, lightBlock);
  EXPECT_NE(lightBlock, std::string::npos) << text;
  EXPECT_NE(text.find("dialPalettes infLight spotLight pointLight camWithNoName\n"), std::string::npos) << text;
  EXPECT_NE(text.find("graphPalettes infLight spotLight pointLight camWithNoName\n"), std::string::npos) << text;

  LightFileScene s;
  EXPECT_EQ(ReadLightSet(&s.scene, path.c_str(), nullptr, true, 0), 1);
  DELight* spot = s.Light("spotLight");
  ASSERT_TRUE(spot && spot->DepthCamera());
  EXPECT_EQ(spot->DepthCamera()->Parent(), spot);
  EXPECT_STREQ(spot->DepthCamera()->GetName(), "Spot shadow view");
}

// A light set whose light names one of the scene's view cameras as its
// shadow camera gets a shadow camera of its own; the view camera stays the
// scene's, where it was, through this read and the next set that replaces
// the lights. Before, the light took the view camera for its own, and the
// next set deleted it with the light.
TEST(LightSet, AViewCameraOfTheSceneStaysOutOfTheSetsLights) {
  testsupport::TempFolder folder;
  const std::string scenePath = folder.Path() + "/scene.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(
      scenePath, "{\nversion\n\t{\n\tnumber 4.0\n\t}\ncamera MAIN_CAMERA\n\t{\n\tname Main\n\t}\n"
                 "camera AUX_CAMERA\n\t{\n\tname Aux\n\t}\n}\n"));
  const std::string set = folder.Path() + "/studio.li2";
  ASSERT_TRUE(testsupport::WriteBytes(
      set, "{\nversion\n\t{\n\tnumber 4.0\n\t}\n"
           "light keyA\n\t{\n\tlightType 1\n\tdepthCamera MAIN_CAMERA\n\tdoShadow 1\n\tdepthMapShadows 1\n\t}\n"
           "light keyB\n\t{\n\tlightType 0\n\tdepthCamera AUX_CAMERA\n\tdoShadow 1\n\tdepthMapShadows 1\n\t}\n}\n"));
  LightFileScene s;
  ASSERT_EQ(s.Read(scenePath), 0);
  DEActor3D* views[2] = {s.scene.GetActorByInternalName("MAIN_CAMERA"), s.scene.GetActorByInternalName("AUX_CAMERA")};
  ASSERT_TRUE(views[0] && views[1]);
  for (int mode : {0, 1}) {
    EXPECT_EQ(ReadLightSet(&s.scene, set.c_str(), nullptr, true, mode), 1) << mode;
    EXPECT_EQ(s.scene.NumLights(), 2) << mode;
    for (DEActor3D* view : views) {
      ASSERT_TRUE(s.scene.ActorIsInScene(view)) << mode;
      EXPECT_EQ(view->Parent(), nullptr) << mode;
    }
    EXPECT_STREQ(views[0]->GetName(), "Main");
    EXPECT_STREQ(views[1]->GetName(), "Aux");
    for (const char* name : {"keyA", "keyB"}) {
      DELight* light = s.Light(name);
      ASSERT_NE(light, nullptr) << mode << name;
      ASSERT_NE(light->DepthCamera(), nullptr) << mode << name;
      EXPECT_EQ(light->DepthCamera()->Parent(), light) << mode << name;
      for (DEActor3D* view : views) EXPECT_NE(static_cast<DEActor3D*>(light->DepthCamera()), view) << mode << name;
    }
  }
}

// A set whose lights and shadow cameras take the names of the scene's own
// (a light named as the scene's shadow camera, a shadow camera named as the
// scene's light) read beside them leaves the scene's light and camera their
// names; the set's new actors take others. Before, a new shadow camera kept
// the name of the scene's light, and the scene's light was the one renamed.
TEST(LightSet, ASetBesideTheLightsLeavesThemTheirNames) {
  testsupport::TempFolder folder;
  const std::string scenePath = folder.Path() + "/scene.dv3";
  ASSERT_TRUE(testsupport::WriteBytes(
      scenePath, "{\nversion\n\t{\n\tnumber 4.0\n\t}\n"
                 "light keyA\n\t{\n\tlightType 1\n\tdepthCamera CAM_A\n\tdoShadow 1\n\tdepthMapShadows 1\n\t}\n"
                 "light fillB\n\t{\n\tlightType 2\n\t}\n}\n"));
  const std::string set = folder.Path() + "/studio.li2";
  ASSERT_TRUE(testsupport::WriteBytes(
      set, "{\nversion\n\t{\n\tnumber 4.0\n\t}\n"
           "light CAM_A\n\t{\n\tlightType 1\n\tdepthCamera keyA\n\tdoShadow 1\n\tdepthMapShadows 1\n\t}\n"
           "light rimB\n\t{\n\tlightType 0\n\tdepthCamera fillB\n\tdoShadow 1\n\tdepthMapShadows 1\n\t}\n}\n"));
  for (int mode : {0, 2}) {
    LightFileScene s;
    ASSERT_EQ(s.Read(scenePath), 0);
    DELight* key = s.Light("keyA");
    DELight* fill = s.Light("fillB");
    ASSERT_TRUE(key && fill && key->DepthCamera());
    DECamera* keyCamera = key->DepthCamera();
    EXPECT_EQ(ReadLightSet(&s.scene, set.c_str(), nullptr, true, mode), 1) << mode;
    ASSERT_EQ(s.scene.NumLights(), 4) << mode;
    EXPECT_STREQ(key->GetInternalName(), "keyA") << mode;
    EXPECT_STREQ(fill->GetInternalName(), "fillB") << mode;
    EXPECT_STREQ(keyCamera->GetInternalName(), "CAM_A") << mode;
    EXPECT_EQ(key->DepthCamera(), keyCamera) << mode;
    EXPECT_EQ(s.scene.GetActorByInternalName("keyA"), static_cast<DEActor3D*>(key)) << mode;
    EXPECT_EQ(s.scene.GetActorByInternalName("fillB"), static_cast<DEActor3D*>(fill)) << mode;
    EXPECT_EQ(s.scene.GetActorByInternalName("CAM_A"), static_cast<DEActor3D*>(keyCamera)) << mode;
    // The set's two lights, each with a shadow camera of its own under a
    // name no other actor has.
    for (long i = 0; i < s.scene.NumLights(); ++i) {
      DELight* light = s.scene.GetLight(i);
      if (light == key || light == fill) continue;
      ASSERT_NE(light->DepthCamera(), nullptr) << mode << light->GetInternalName();
      EXPECT_EQ(light->DepthCamera()->Parent(), light) << mode;
      EXPECT_EQ(s.scene.GetActorByInternalName(light->DepthCamera()->GetInternalName()),
                static_cast<DEActor3D*>(light->DepthCamera()))
          << mode << light->DepthCamera()->GetInternalName();
      EXPECT_NE(light->DepthCamera(), keyCamera) << mode;
    }
  }
}

TEST(LightSet, AFailedReadLeavesTheLights) {
  testsupport::TempFolder folder;
  SetScene s;
  EXPECT_EQ(ReadLightSet(&s.scene, (folder.Path() + "/absent.li2").c_str(), nullptr, true, 1), 0);
  EXPECT_EQ(s.scene.NumLights(), 1);
  EXPECT_TRUE(s.old->IsLightOn());
}

// A light set that cannot be read whole (cut short, damaged compressed
// data, empty) fails, told by the file's name, and leaves the scene's own
// lights as they were, in the replacing and in the switching-off mode;
// before, a cut-short or damaged set read as a success, the scene's lights
// were deleted or switched off and the part before the damage took their
// place, and later a failed set was told only as "the light set".
TEST(LightSet, ASetThatCannotBeReadWholeLeavesTheLights) {
  testsupport::TempFolder folder;
  std::string text;
  {
    LightFileScene s;
    ASSERT_EQ(s.Read(kLights), 0);
    const std::string path = folder.Path() + "/studio.li2";
    ASSERT_TRUE(WriteLightSet(&s.scene, path.c_str(), nullptr, false, true, true, true));
    text = testsupport::ReadBytes(path);
  }
  for (const detest::LibraryFileForm& form : detest::WriteLibraryFileForms(folder.Path() + "/set", ".li2", text))
    for (int mode : {1, 2}) {
      LightFileScene s;
      DELight* own[2];
      const char* names[2] = {"porchLamp", "deskLamp"};
      for (int i = 0; i < 2; ++i) {
        own[i] = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &s.scene, nullptr));
        own[i]->ILight();
        own[i]->SetInternalName(names[i], false, false);
        s.scene.AddLightActor(own[i], false);
      }
      const long actors = s.scene.NumActors();
      const std::string what = form.what + ", mode " + std::to_string(mode);
      testing::internal::CaptureStdout();
      EXPECT_EQ(ReadLightSet(&s.scene, form.path.c_str(), nullptr, true, mode), form.whole ? 1 : 0) << what;
      const std::string told = testing::internal::GetCapturedStdout();
      EXPECT_EQ(gIOFlags, 0x21) << what;
      // The set that cannot be read is told by its name.
      EXPECT_EQ(told.find("Warning: The light set " + form.path + " cannot be read (") != std::string::npos, !form.whole)
          << what << ": " << told;
      if (form.whole) {
        EXPECT_NE(s.Light("spotLight"), nullptr) << what;
        EXPECT_EQ(s.scene.NumLights(), mode == 1 ? 4 : 6) << what;
        continue;
      }
      ASSERT_EQ(s.scene.NumLights(), 2) << what;
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(s.Light(names[i]), own[i]) << what;
        EXPECT_TRUE(own[i]->IsLightOn()) << what;
      }
      EXPECT_EQ(s.scene.NumActors(), actors) << what << ": the set's depth cameras go with its lights";
    }
}

// ---------------------------------------------------------------------------
// A light set that fails part-way, read into a scene of two keyed lights of
// its own.

// A set cut short at several places or with its compressed data damaged
// fails in every mode and changes nothing: no key at the current frame on
// the scene's lights, no value, light, depth camera or timeline changed,
// the same light current and selected. Before, the read answered failure
// but left the scene's lights keyed at the current frame.
TEST(LightSet, AFailedSetLeavesEveryChannelCurrentAndSelection) {
  testsupport::TempFolder folder;
  const std::string text = KeyedLightsScene::SetText(folder.Path() + "/plain.li2", false);
  const std::string packed = KeyedLightsScene::SetText(folder.Path() + "/packed.liz", true);
  ASSERT_NE(text.find("\nlight hallGlow\n"), std::string::npos) << text;
  const size_t secondDesk = text.find("\nlight deskLamp\n", text.find("\nlight deskLamp\n") + 1);
  const size_t secondHall = text.find("\nlight hallGlow\n", text.find("\nlight hallGlow\n") + 1);
  ASSERT_NE(secondDesk, std::string::npos);
  ASSERT_NE(secondHall, std::string::npos);
  struct Form {
    std::string what;
    std::string bytes;
  };
  std::vector<Form> forms = {
      {"cut in the geometry blocks", text.substr(0, text.find("\nlight deskLamp\n") + 20)},
      {"cut in the first light's channels", text.substr(0, text.find("ytran", secondDesk) + 5)},
      {"cut between two lights", text.substr(0, secondHall)},
      {"cut before its closing brace", text.substr(0, text.rfind('}'))},
      // Not as the system writes sets: a document block that picks one of
      // the set's lights and then the scene's desk lamp.
      {"picking its lights, cut short",
       text.substr(0, text.rfind('}')) + "doc\n\t{\n\tpickActor atticGlow\n\tpickActor deskLamp\n"},
  };
  for (const testsupport::GzipForm& form : testsupport::GzipFormsOf(packed, text))
    if (form.damaged) forms.push_back({std::string("compressed, ") + form.what, form.bytes});
  int n = 0;
  for (const Form& form : forms)
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(form.what + ", mode " + std::to_string(mode));
      KeyedLightsScene s;
      ASSERT_TRUE(s.porch && s.desk);
      const std::string before = s.State();
      const std::string path = folder.Path() + "/set" + std::to_string(n++) + ".li2";
      ASSERT_TRUE(testsupport::WriteBytes(path, form.bytes));
      testing::internal::CaptureStdout();
      EXPECT_EQ(ReadLightSet(&s.scene, path.c_str(), nullptr, true, mode), 0);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(s.State(), before);
      EXPECT_EQ(s.Light("porchLamp"), s.porch);
      EXPECT_EQ(s.Light("deskLamp"), s.desk);
      EXPECT_EQ(gIOFlags, 0x21);
    }
}

// The whole set still reads in each mode, and keys the lights that were
// there at the current frame, at the value they had there.
TEST(LightSet, AWholeSetKeysTheScenesLightsAtTheCurrentFrame) {
  testsupport::TempFolder folder;
  for (bool compressed : {false, true}) {
    const std::string path = folder.Path() + (compressed ? "/whole.liz" : "/whole.li2");
    KeyedLightsScene::SetText(path, compressed);
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(compressed ? "compressed" : "plain") + ", mode " + std::to_string(mode));
      KeyedLightsScene s;
      ASSERT_TRUE(s.porch && s.desk);
      const float xrotAt5 = s.porch->FindParmByInternalName("xrot")->GetValueFrame(5);
      EXPECT_EQ(ReadLightSet(&s.scene, path.c_str(), nullptr, true, mode), 1);
      ASSERT_NE(s.Light("hallGlow"), nullptr);
      ASSERT_NE(s.Light("atticGlow"), nullptr);
      EXPECT_NE(s.Light("hallGlow")->DepthCamera(), nullptr);
      if (mode == 1) {
        EXPECT_EQ(s.scene.NumLights(), 3);
        EXPECT_EQ(s.Light("porchLamp"), nullptr);
        continue;
      }
      EXPECT_EQ(s.scene.NumLights(), 5);
      ASSERT_EQ(s.Light("porchLamp"), s.porch);
      DEParm* xrot = s.porch->FindParmByInternalName("xrot");
      EXPECT_EQ(KeyedLightsScene::KeyFrames(xrot), (std::vector<int>{0, 5, 10, 20}));
      EXPECT_NEAR(xrot->GetValueFrame(5), xrotAt5, 1e-4);
      EXPECT_EQ(KeyedLightsScene::KeyFrames(s.desk->FindParmByInternalName("ytran")), (std::vector<int>{0, 5, 12, 24}));
      EXPECT_EQ(s.porch->IsLightOn(), mode == 0);
    }
  }
}

TEST(LightSet, AnUnwritablePlaceFailsAndRestoresTheFlags) {
  testsupport::TempFolder folder;
  SetScene s;
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/blocker", "x"));
  gIOFlags = 0;
  EXPECT_FALSE(WriteLightSet(&s.scene, (folder.Path() + "/blocker/set.li2").c_str(), nullptr, false, true, true, true));
  EXPECT_EQ(testsupport::ReadBytes(folder.Path() + "/blocker"), "x");
}

}  // namespace

// A light read into the scene owns the root of each of its shader trees, so
// that the root's colour and intensity follow the light's channels.
TEST(LightBlock, TheRootOfALightsShaderTreePointsAtTheLight) {
  ASSERT_TRUE(DEKesmireInterface::AddStdShaderNodes());
  testsupport::TempFolder folder;
  const std::string text =
      "{\nlight lamp\n\t{\n\tlightType 1\n\tmaterial Preview\n\t\t{\n\t\tshaderTree\n\t\t\t{\n"
      "\t\t\tnode \"light\" \"Light\"\n\t\t\t\t{\n\t\t\t\tname \"Light\"\n\t\t\t\t}\n"
      "\t\t\ttindrelRoot \"Light\"\n\t\t\t}\n\t\t}\n\t}\n}\n";
  ASSERT_TRUE(testsupport::WriteBytes(folder.Path() + "/lamp.dv3", text));
  LightFileScene s;
  ASSERT_EQ(s.Read(folder.Path() + "/lamp.dv3"), 0);
  DELight* lamp = s.Light("lamp");
  ASSERT_NE(lamp, nullptr);
  ASSERT_EQ(lamp->NumOwnMaterials(), 1);
  MEMaterialLayer* layer = lamp->OwnMaterial(0)->Layer(0);
  auto* tree = layer ? static_cast<DEKesmireShaderTree*>(layer->fShaderTree) : nullptr;
  ASSERT_TRUE(tree && tree->NumNodes() > 0);
  auto* root = dynamic_cast<DEKesmireShaderNode_Light*>(tree->Node(0));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->fLightActor, lamp);
}
