// The scanline settings of a scene's render settings block: which record
// each block fills, what the top level takes, and the settings written back
// and read again through a render preset.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BFile.h"
#include "DEKesmireInterface.h"
#include "DEKesmireOptions.h"
#include "DEScene.h"
#include "DERenderOptions.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

struct SettingsScene {
  SettingsScene() : scene(new DEScene(nullptr, DEScene::NewMovie, nullptr)), folder("render_settings") {}
  // Reads the lines inside a "renderDefaults" block of a version 11 file.
  void Read(const std::string& lines) {
    const std::string path = folder.File("s.dv3");
    ASSERT_TRUE(testsupport::WriteBytes(path, "{\nversion\n{\nnumber 11\n}\nrenderDefaults\n{\n" + lines + "}\n}\n"));
    scene->ReadScript(path.c_str(), 0, nullptr, 0, 0, 1);
  }
  DEKesmireSettingsList& List() { return scene->fKesmire->Settings(); }
  DEKesmireOptions* Record(const char* name) {
    const int i = List().FindByName(name);
    return i >= 0 ? List().Record(i) : nullptr;
  }
  std::unique_ptr<DEScene> scene;
  testsupport::TempFolder folder;
};

std::string Written(const DEKesmireOptions& o) {
  testsupport::TempFolder folder("render_settings_text");
  const std::string path = folder.File("block.txt");
  BFile* file = BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false);
  EXPECT_NE(file, nullptr);
  if (!file) return "";
  o.Write(file);
  file->Close();
  delete file;
  return testsupport::ReadBytes(path);
}

}  // namespace

// Each settings block fills its own record, the selected one (whose name is
// empty) through a "settings" block without a name; the gamma, shadow and
// smoothing switches are written back as read, and a preset of the record
// reads back the same.
TEST(RenderSettingsBlock, GammaShadowsAndSmoothingReadIntoTheirRecord) {
  struct Case {
    const char* head;
    const char* record;
    const char* written;
  } cases[] = {{"settings", "", "\tsettings \n\t\t{\n"},
               {"draftSettings", "Draft", "\tdraftSettings\n\t\t{\n"},
               {"productionSettings", "Production", "\tproductionSettings\n\t\t{\n"},
               {"settings Mine", "Mine", "\tsettings Mine\n\t\t{\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    SettingsScene s;
    s.Read(std::string(c.head) + "\n{\nuseGamma 0\ngamma 1.8\ndoShadows 0\nsmoothPolys 1\n}\n");
    DEKesmireOptions* o = s.Record(c.record);
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(o->useGamma);
    EXPECT_FLOAT_EQ(o->gamma, 1.8f);
    EXPECT_FALSE(o->doShadows);
    EXPECT_TRUE(o->smoothPolys);
    EXPECT_EQ(s.List().SelectedIndex(), 0);
    // Only the unnamed block is the record the renders use.
    EXPECT_EQ(s.scene->fKesmire->KesmireOptionsPtr() == o, *c.record == '\0');

    const std::string text = Written(*o);
    EXPECT_EQ(text.rfind(c.written, 0), 0u) << text;
    for (const char* line : {"\t\tdoShadows 0\n\t\tsmoothPolys 1\n", "\t\tgamma 1.800000\n\t\tuseGamma 0\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line << text;

    const std::string preset = s.folder.File("preset.prs");
    ASSERT_EQ(o->WritePreset(preset.c_str()), 0);
    DEKesmireOptions loaded;
    ASSERT_EQ(s.scene->fKesmire->LoadPresetFile(&loaded, preset.c_str()), 0);
    EXPECT_FALSE(loaded.useGamma);
    EXPECT_FLOAT_EQ(loaded.gamma, 1.8f);
    EXPECT_FALSE(loaded.doShadows);
    EXPECT_TRUE(loaded.smoothPolys);
  }
}

// The top level of the block takes only the ten sampling and ray-tracing
// settings of the selected record; its other settings are words of the
// settings blocks and are passed over there.
TEST(RenderSettingsBlock, TopLevelTakesOnlyTheSamplingSettings) {
  SettingsScene s;
  s.Read("useGamma 0\ndoShadows 0\nsmoothPolys 1\ngamma 1.5\npixelSamples 5\nallowRayTracing 1\n");
  const DEKesmireOptions* o = s.scene->fKesmire->KesmireOptionsPtr();
  EXPECT_EQ(o->pixelSamples, 5);
  EXPECT_TRUE(o->allowRayTracing);
  EXPECT_TRUE(o->useGamma);
  EXPECT_FLOAT_EQ(o->gamma, 2.2f);
  EXPECT_TRUE(o->doShadows);
  EXPECT_FALSE(o->smoothPolys);
  EXPECT_EQ(s.List().NumRecords(), 1);
}

// Colours, textures and the picture are raised to powers of the gamma: a
// value that is not a positive number keeps the record's gamma.
TEST(RenderSettingsBlock, GammaThatIsNotPositiveKeepsTheRecordsGamma) {
  struct Case {
    const char* value;
    float gamma;
  } cases[] = {{"1.8", 1.8f}, {"1", 1.0f}, {"0", 1.6f}, {"-2.2", 1.6f}, {"nan", 1.6f}, {"inf", 1.6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SettingsScene s;
    s.Read(std::string("settings\n{\ngamma 1.6\ngamma ") + c.value + "\nuseGamma 1\n}\n");
    const DEKesmireOptions* o = s.scene->fKesmire->KesmireOptionsPtr();
    EXPECT_FLOAT_EQ(o->gamma, c.gamma);
    EXPECT_TRUE(o->useGamma) << "the block reads on after the value";
  }
}

// "usePreviewRoot" hands the preview engine to the mesh-engine scene's
// delegate, in a settings block as at the top level; other words keep it.
TEST(RenderSettingsBlock, PreviewRootGoesToTheSceneDelegate) {
  struct Case {
    const char* lines;
    int engine;
  } cases[] = {{"usePreviewRoot halorift\n", 4},
               {"usePreviewRoot tindrel\n", 1},
               {"settings\n{\nusePreviewRoot halorift\n}\n", 4},
               {"usePreviewRoot halorift\nusePreviewRoot d5\n", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    SettingsScene s;
    DEScene* savedScene = DEScene::msCurrentScene;
    MEScene* savedMesh = MEScene::CurrentScene();
    DEScene::msCurrentScene = s.scene.get();
    MEScene::SetCurrentScene(s.scene->fMEScene);
    ASSERT_NE(s.scene->fMEScene->fDelegate, nullptr);
    // A renderer that is neither engine leaves the delegate its own choice.
    s.scene->fRenderOptions->fRenderer = 0;
    s.scene->fMEScene->fDelegate->SetCurrentPreviewRootRenderType(c.engine == 4 ? BRenderEngines::kScanline
                                                                               : BRenderEngines::kPathTracer);
    s.Read(c.lines);
    EXPECT_EQ(s.scene->fMEScene->fDelegate->CurrentPreviewRootRenderType(), c.engine);
    MEScene::SetCurrentScene(savedMesh);
    DEScene::msCurrentScene = savedScene;
  }
}
