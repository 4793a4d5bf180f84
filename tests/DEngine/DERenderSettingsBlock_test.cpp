// A scene's "renderDefaults" block: the output size, resolution and
// preview settings at its top level; the scanline settings of its settings
// blocks (which record each block fills, what the top level takes), written
// back and read again through a render preset.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BFile.h"
#include "DECamera.h"
#include "DEHaloriftOptions.h"
#include "DEDisplayGlobals.h"
#include "DEKesmireInterface.h"
#include "DEKesmireOptions.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DESceneBackground.h"
#include "DETextureHandler.h"
#include "FileScene.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// The process-wide output settings, put back after each test.
struct OutputGlobals {
  OutputGlobals()
      : x(gOutputResX), y(gOutputResY), origX(gOrigOutputResX), origY(gOrigOutputResY), dpi(gBgHRes),
        handler(gTextureHandler) {}
  ~OutputGlobals() {
    gOutputResX = x, gOutputResY = y, gOrigOutputResX = origX, gOrigOutputResY = origY, gBgHRes = dpi;
    gTextureHandler = handler;
  }
  int x, y;
  int32_t origX, origY;
  double dpi;
  DETextureHandler* handler;
};

std::string Settings(const std::string& lines) { return "{\nrenderDefaults\n{\n" + lines + "}\n}\n"; }

TEST(RenderSettingsBlock, OutputSizeAndScaleReachTheRenderedSize) {
  struct Case {
    const char* lines;
    int width, height;          // the effective output size
    int32_t origWidth, origHeight;
  } cases[] = {
      {"newWinWidth 800\nnewWinHeight 600\n", 800, 600, 800, 600},
      {"newWinWidth 800\nnewWinHeight 600\nresScale 1\n", 400, 300, 800, 600},
      {"resScale 2\nnewWinWidth 801\nnewWinHeight 601\n", 201, 151, 801, 601},
      {"newWinWidth 800\nnewWinHeight 600\nresScale 2\nresScale 0\n", 800, 600, 800, 600},
      {"newWinWidth 800\nnewWinHeight 600\nresScale 1\nresScale 9\n", 400, 300, 800, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    OutputGlobals kept;
    FileScene s;
    ASSERT_EQ(s.Read(Settings(c.lines)), 0);
    DERenderOptions* o = s.scene.fRenderOptions;
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->RenderResolutionX(), c.width);
    EXPECT_EQ(o->RenderResolutionY(), c.height);
    EXPECT_EQ(gOutputResX, c.width);
    EXPECT_EQ(gOutputResY, c.height);
    EXPECT_EQ(gOrigOutputResX, c.origWidth);
    EXPECT_EQ(gOrigOutputResY, c.origHeight);
  }
}

TEST(RenderSettingsBlock, ResolutionAndPreviewTextureSize) {
  OutputGlobals kept;
  FileScene s;
  DETextureHandler handler(&s.scene);
  gTextureHandler = &handler;
  ASSERT_EQ(s.Read(Settings("newWinDPI 300\npreviewTextureSize 1024\n")), 0);
  EXPECT_DOUBLE_EQ(gBgHRes, 300.0);
  EXPECT_EQ(s.scene.fRenderOptions->fPreviewTextureSize, 1024);
  EXPECT_EQ(handler.PreviewRes(), 1024);
  // Without a texture handler the size is still kept.
  gTextureHandler = nullptr;
  ASSERT_EQ(s.Read(Settings("previewTextureSize 256\n"), "again.dv3"), 0);
  EXPECT_EQ(s.scene.fRenderOptions->fPreviewTextureSize, 256);
  EXPECT_EQ(handler.PreviewRes(), 1024);
}

}  // namespace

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

// The illustration renderer's shading settings reach the process's
// hidden-line settings: the factors and strengths as reals, the switches as
// the low byte of their number (anti-aliasing as 0 or 1).
TEST(RenderSettingsBlock, IllustrationShadingReachesTheHiddenLineSettings) {
  struct Case {
    const char* lines;
    float kd, ks, ns, texture, bump;
    unsigned char antialiasing, useTexture, useBump;
  } cases[] = {
      {"Kd 0.75\nKs 0.25\nNs 12.5\ntextureStrength 0.6\nbumpStrength 2\nantialiasing 1\nuseTexture 1\nuseBump 1\n",
       0.75f, 0.25f, 12.5f, 0.6f, 2.0f, 1, 1, 1},
      {"antialiasing 7\nuseTexture 263\nuseBump 7\n", 0, 0, 0, 0, 0, 1, 7, 7},
      {"useTexture 1\nuseTexture 0\nantialiasing 0\n", 0, 0, 0, 0, 0, 0, 0, 0},
      {"settings\n{\nKd 0.5\n}\n", 0, 0, 0, 0, 0, 0, 0, 0},  // a settings record has no such line
  };
  void* saved = gHidLineResolver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    DEHidLineResolver resolver;
    gHidLineResolver = &resolver;
    SettingsScene s;
    s.Read(c.lines);
    EXPECT_FLOAT_EQ(resolver.GetKd(), c.kd);
    EXPECT_FLOAT_EQ(resolver.GetKs(), c.ks);
    EXPECT_FLOAT_EQ(resolver.GetNs(), c.ns);
    EXPECT_FLOAT_EQ(resolver.GetTextureStrength(), c.texture);
    EXPECT_FLOAT_EQ(resolver.GetBumpStrength(), c.bump);
    EXPECT_EQ(resolver.GetAntialiasing(), c.antialiasing);
    EXPECT_EQ(resolver.fUseTextures, c.useTexture);
    EXPECT_EQ(resolver.fUseBumps, c.useBump);
  }
  gHidLineResolver = saved;
  // Without hidden-line settings the numbers are read and dropped.
  OutputGlobals kept;
  gHidLineResolver = nullptr;
  SettingsScene s;
  s.Read("Kd 0.5\nuseBump 1\nnewWinWidth 640\n");
  EXPECT_EQ(s.scene->fRenderOptions->RenderResolutionX(), 640) << "the next line is still read";
  gHidLineResolver = saved;
}

// A settings name longer than a record holds is the record's name cut to
// what it holds: every block of that name, and a preset written of the
// record, fills the one record.
TEST(RenderSettingsBlock, OverlongSettingsNameFillsOneRecord) {
  const std::string name(300, 'n');
  SettingsScene s;
  s.Read("settings " + name + "\n{\npixelSamples 5\n}\nsettings " + name + "\n{\nbucketSize 16\n}\n");
  ASSERT_EQ(s.List().NumRecords(), 2) << "the selected record and the named one";
  const std::string held = name.substr(0, sizeof(DEKesmireOptions::name) - 1);
  DEKesmireOptions* o = s.Record(held.c_str());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->pixelSamples, 5);
  EXPECT_EQ(o->bucketSize, 16);

  const std::string text = Written(*o);
  SettingsScene again;
  again.Read(text + "settings " + name + "\n{\nmaxRayDepth 9\n}\n");
  ASSERT_EQ(again.List().NumRecords(), 2);
  DEKesmireOptions* back = again.Record(held.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->pixelSamples, 5);
  EXPECT_EQ(back->bucketSize, 16);
  EXPECT_EQ(back->maxRayDepth, 9);
}

// Named records whose names hold a line break or begin with a quote, next to
// one named as the quoted one without its quote: each reads back into a
// record of its own name (a break as a blank, the quote kept) with its own
// values.
TEST(RenderSettingsBlock, NamesWithLineBreaksOrLeadingQuotesKeepTheirOwnRecords) {
  const struct {
    const char* name;
    const char* read;
    int pixelSamples;
  } records[] = {{"Fine\nbucketSize 2", "Fine bucketSize 2", 3}, {"\"Best", "\"Best", 5}, {"Best", "Best", 7}};
  SettingsScene s;
  s.Read("");
  std::string text;
  for (const auto& r : records) {
    DEKesmireOptions* o = s.List().Record(s.List().Add(r.name));
    ASSERT_NE(o, nullptr);
    o->pixelSamples = r.pixelSamples;
    o->bucketSize = 32;
    text += Written(*o);
  }
  SettingsScene again;
  again.Read(text);
  ASSERT_EQ(again.List().NumRecords(), 4) << text;
  for (const auto& r : records) {
    SCOPED_TRACE(r.read);
    DEKesmireOptions* o = again.Record(r.read);
    ASSERT_NE(o, nullptr) << text;
    EXPECT_EQ(o->pixelSamples, r.pixelSamples);
    EXPECT_EQ(o->bucketSize, 32);
  }
}

// A word setting whose word is missing from its line takes neither the next
// line's keyword nor the block's closing brace: the settings after it and
// the scene after the block are read where they stand.
TEST(RenderSettingsBlock, AMissingWordLeavesTheNextKeywordAndTheClosingBrace) {
  const struct Case {
    const char* what;
    const char* lines;
  } cases[] = {
      {"renderOver before a keyword", "renderOver\nnewWinWidth 640\n"},
      {"renderOver at the block's end", "newWinWidth 640\nrenderOver\n"},
      {"usePreviewRoot before a keyword", "usePreviewRoot\nnewWinWidth 640\n"},
      {"usePreviewRoot at the block's end", "newWinWidth 640\nusePreviewRoot\n"},
      {"usePreviewRoot at a settings block's end", "newWinWidth 640\nsettings\n{\nusePreviewRoot\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputGlobals kept;
    FileScene s;
    ASSERT_EQ(s.Read(std::string("{\nrenderDefaults\n{\n") + c.lines + "newWinHeight 480\n}\nprop base\n{\nname Base\n}\n}\n"),
              0);
    EXPECT_EQ(gOrigOutputResX, 640);
    EXPECT_EQ(gOrigOutputResY, 480);
    EXPECT_NE(s.scene.GetActorByInternalName("base"), nullptr) << "the prop after the block";
  }
}

namespace {

// Quality levels a block gives, one after the other, in a settings block
// of its own and in the draft and production blocks. A level past the
// presets' (0 to 8) is kept as written and holds against the levels after
// it: the record then renders with its own values, and is written back
// with the level it was read with.
TEST(RenderSettingsBlock, QualityLevelsPastThePresetsAreKeptAsWritten) {
  const struct Case {
    const char* head;
    const char* record;
    const char* levels;
    int level;
    int autoMode;
  } cases[] = {
      {"settings Mine", "Mine", "autoValue 5\n", 5, 0},
      {"settings Mine", "Mine", "autoValue 8\nautoValue 0\n", 0, 0},
      {"settings Mine", "Mine", "autoValue 12\n", 12, 0},
      {"settings Mine", "Mine", "autoValue 12\nautoValue 2\n", 12, 0},
      {"settings Mine", "Mine", "autoValue 9\nautoValue 4\n", 9, 0},
      {"settings Mine", "Mine", "autoValue -1\nautoValue 4\n", -1, 0},
      {"settings Mine", "Mine", "autoValue 2147483647\n", 2147483647, 0},
      {"draftSettings", "Draft", "auto 0\nautoValue 4\n", 1, 1},
      {"draftSettings", "Draft", "autoValue 12\n", 12, 1},
      {"productionSettings", "Production", "auto 0\nautoValue 4\n", 7, 1},
      {"productionSettings", "Production", "autoValue -3\nautoValue 4\n", -3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head) + ": " + c.levels);
    SettingsScene s;
    s.Read(std::string(c.head) + "\n{\n" + c.levels + "}\n");
    DEKesmireOptions* o = s.Record(c.record);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->autoValue, c.level);
    EXPECT_EQ(o->autoMode, c.autoMode);
    EXPECT_EQ(DEKesmireOptions::AutoData(o->autoValue) == nullptr, c.level < 0 || c.level > 8)
        << "no preset for a level past the presets'";

    const std::string text = Written(*o);
    EXPECT_NE(text.find("\t\tautoValue " + std::to_string(c.level) + "\n"), std::string::npos) << text;
    SettingsScene again;
    again.Read(text);
    DEKesmireOptions* back = again.Record(c.record);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->autoValue, c.level) << "read back as written";
  }
}

// A real past the float range, in a settings record or in the path
// tracer's options, is refused and the earlier value kept: taken, it would
// be written to the preset as "inf", which reads back as no number.
TEST(RenderSettingsBlock, RealsPastTheFloatRangeKeepTheValueBefore) {
  const struct Case {
    const char* keyword;
    const char* value;
    float kept;
  } cases[] = {{"minShadingRate", "1e39", 0.25f},
               {"toneGain", "-1e39", 0.25f},
               {"maxError", "1e400", 0.25f},
               {"shadowRenderShadingRate", "1e39", 0.25f},
               {"giIntensity", "3e38", 3e38f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " " + c.value);
    SettingsScene s;
    s.Read(std::string("settings Mine\n{\n") + c.keyword + " 0.25\n" + c.keyword + " " + c.value +
           "\nuseGamma 0\n}\n");
    DEKesmireOptions* o = s.Record("Mine");
    ASSERT_NE(o, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(o->Get(c.keyword)), c.kept);
    EXPECT_FALSE(o->useGamma) << "the block reads on after the value";
    const std::string text = Written(*o);
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    const std::string preset = s.folder.File("preset.prs");
    ASSERT_EQ(o->WritePreset(preset.c_str()), 0);
    DEKesmireOptions loaded;
    ASSERT_EQ(s.scene->fKesmire->LoadPresetFile(&loaded, preset.c_str()), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(loaded.Get(c.keyword)), c.kept);
  }
  for (const char* value : {"1e39", "-1e39", "1e400"}) {
    SCOPED_TRACE(value);
    SettingsScene s;
    s.Read(std::string("haloriftOptions\n{\nfilterGlossy 2\nfilterGlossy ") + value + "\nsampleClampDirect 4\n}\n");
    DEHaloriftOptions& h = s.scene->fRenderOptions->fHalorift;
    EXPECT_DOUBLE_EQ(h.Find(DEHaloriftOptions::kFilterGlossy)->value, 2.0);
    EXPECT_DOUBLE_EQ(h.Find(DEHaloriftOptions::kSampleClampDirect)->value, 4.0);
    const std::string preset = s.folder.File("halorift.prs");
    ASSERT_EQ(h.WritePreset(preset.c_str()), 0);
    EXPECT_EQ(testsupport::ReadBytes(preset).find("inf"), std::string::npos);
  }
}

}  // namespace
