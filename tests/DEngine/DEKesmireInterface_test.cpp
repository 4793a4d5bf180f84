// The scanline front end: its settings records and presets, the render
// options, the records' list, file names and the bucket-size rule.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BFile.h"
#include "BFileSearch.h"
#include "BPath.h"
#include "BPixMap.h"
#include "BUnicodeConvert.h"
#include "DEKesmireInterface.h"
#include "DEKesmireOptions.h"
#include "DEKesmireShaderTree.h"
#include "DEFigure.h"
#include "DEMaterialBlock.h"
#include "DEMaterialFile.h"
#include "MEMaterial.h"
#include "MEMaterialLayer.h"
#include "DECamera.h"
#include "DEGeomHandler.h"
#include "DEChannelFactory.h"
#include "DEIOFlags.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DEDisplayGlobals.h"
#include "DETextureCache.h"
#include "EFIMipMap.h"
#include "DEUniverse.h"
#include "DEngineTestSupport.h"
#include "TR_Ri.h"
#include "TR_Stores.h"
#include "TR_World.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

// What a record writes through Write, as text.
std::string Written(const DEKesmireOptions& o, int (DEKesmireOptions::*write)(BFile*) const) {
  testsupport::TempFolder folder("kesmire_options");
  const std::string path = folder.File("out.txt");
  {
    std::unique_ptr<BFile> file(BFile::OpenFile(path.c_str(), BFile::kOpenWrite, false));
    EXPECT_NE(file, nullptr);
    if (!file) return "";
    (o.*write)(file.get());
    file->Close();
  }
  return folder.ReadFile("out.txt");
}

}  // namespace

TEST(KesmireOptions, SettingsBlockHeadsAndValueFormats) {
  DEKesmireOptions fresh;
  const std::string block = Written(fresh, &DEKesmireOptions::Write);
  EXPECT_EQ(block.rfind("\tsettings \n\t\t{\n\t\tauto 0\n\t\tautoValue 3\n\t\tshadowRenderShadingRate 16\n", 0), 0u) << block;
  EXPECT_NE(block.find("\t\tgamma 2.200000\n"), std::string::npos);
  EXPECT_NE(block.find("\t\ttoonOutlineStyle 3\n\t\tdrawZOutline 0\n"), std::string::npos);
  EXPECT_NE(block.find("\t\tpassCustom3 0\n\t\tsubsurface 1\n\t\thider 0\n\t\t}\n"), std::string::npos);

  struct Case {
    const char* name;
    bool named;
    const char* head;
  } cases[] = {{"Draft", false, "\tdraftSettings\n\t\t{\n"},
               {"Draft", true, "\tsettings Draft\n\t\t{\n"},
               {"Production", false, "\tproductionSettings\n\t\t{\n"},
               {"Mine", false, "\tsettings Mine\n\t\t{\n"}};
  for (const Case& c : cases) {
    DEKesmireOptions o;
    o.SetName(c.name);
    o.namedSettings = c.named;
    EXPECT_EQ(Written(o, &DEKesmireOptions::Write).rfind(c.head, 0), 0u) << c.name << " " << c.named;
  }
}

TEST(KesmireOptions, PresetFileStartsWithTheVersionBlockAndReadsBack) {
  DEKesmireOptions o;
  const std::string preset = Written(o, &DEKesmireOptions::WritePreset);
  EXPECT_EQ(preset.rfind("{\n\nversion\n\t{\n\tnumber 11\n\tbuild 818\n\t}\n\trenderDefaults\n\t\t{\n\tsettings", 0), 0u)
      << preset;
  EXPECT_EQ(preset.substr(preset.size() - 10), "\t\t}\n\t\t}\n}\n");

  testsupport::TempFolder folder("kesmire_preset");
  EXPECT_EQ(o.WritePreset((folder.Path() + "/missing/sub/x.prs").c_str()), 0) << "missing folders are made";
  EXPECT_EQ(o.WritePreset(folder.Path().c_str()), -2) << "a folder is no file";
  // A file that cannot be completed is reported, never passed off as written.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(o.WritePreset("/dev/full"), -3);
  }
}

TEST(KesmireOptions, PresetsExtraOutputsAndCopies) {
  EXPECT_EQ(DEKesmireOptions::AutoData(9), nullptr);
  EXPECT_EQ(DEKesmireOptions::AutoData(-1), nullptr);
  ASSERT_NE(DEKesmireOptions::AutoData(3), nullptr);
  EXPECT_EQ(DEKesmireOptions::AutoData(3)->pixelSamples, 3);
  EXPECT_TRUE(DEKesmireOptions::AutoData(3)->doShadows);

  DEKesmireOptions o;
  o.maxError = 0.25f;
  DEKesmireOptions::AutoData(7)->ApplyToKesmireOptions(&o);
  EXPECT_TRUE(o.useSumAreaTables);
  EXPECT_EQ(o.maxTextureRes, 3584);
  EXPECT_FLOAT_EQ(o.maxError, 0.25f) << "the preset's maximum error is not copied";
  DEKesmireOptions::AutoData(7)->ApplyToKesmireOptions(nullptr);

  for (int type : {8, -1}) EXPECT_FALSE(o.ExtraOutput(type));
  o.SetExtraOutput(8, true);
  for (int type = 0; type < 8; ++type) EXPECT_FALSE(o.ExtraOutput(type)) << type;
  o.SetExtraOutput(2, true);
  EXPECT_TRUE(o.ExtraOutput(2));
  EXPECT_DOUBLE_EQ(o.Get("passZDepth"), 1.0) << "type 2 is the Z-depth pass";

  o.cropXMin = 0.25f;
  o.SetName("Copied");
  DEKesmireOptions copy;
  copy = o;
  EXPECT_FLOAT_EQ(copy.cropXMin, 0.25f);
  EXPECT_STREQ(copy.Name(), "Copied");
  o.SetName(std::string(300, 'n').c_str());
  EXPECT_EQ(std::string(o.Name()).size(), 255u);
}

TEST(RenderOptions, ResolutionScaleAndRendererNames) {
  DERenderOptions o;
  EXPECT_EQ(o.Renderer(), 4) << "a scene without render settings renders with the path tracer";
  o.SetResScale(DERenderOptions::kQuarterScale);
  EXPECT_EQ(gOutputResX, 160);
  EXPECT_EQ(gOutputResY, 120);
  o.SetOutputResX(641);
  EXPECT_EQ(gOutputResX, 161);
  o.SetResScale(DERenderOptions::kHalfScale);
  EXPECT_EQ(gOutputResX, 321);
  o.SetResScale(static_cast<DERenderOptions::E_ResScale>(3));
  EXPECT_EQ(o.RenderResolutionX(), 641) << "scale 3 is full scale";
  // The extremes of a size: the largest rounds up like any other, and
  // negative ones truncate toward zero.
  const struct {
    int size, scale, scaled;
  } sizes[] = {{INT_MAX, DERenderOptions::kQuarterScale, 536870912},
               {INT_MAX, DERenderOptions::kHalfScale, 1073741824},
               {INT_MAX - 2, DERenderOptions::kQuarterScale, 536870912},
               {INT_MIN, DERenderOptions::kQuarterScale, -536870911},
               {-5, DERenderOptions::kHalfScale, -2},
               {1, DERenderOptions::kQuarterScale, 1},
               {0, DERenderOptions::kHalfScale, 0}};
  for (const auto& c : sizes) {
    o.SetResScale(static_cast<DERenderOptions::E_ResScale>(c.scale));
    o.SetOutputResX(c.size);
    EXPECT_EQ(gOutputResX, c.scaled) << c.size << " at scale " << c.scale;
    EXPECT_EQ(o.RenderResolutionX(), c.scaled) << c.size << " at scale " << c.scale;
  }
  o.SetOutputResX(641);
  o.SetResScale(static_cast<DERenderOptions::E_ResScale>(3));
  o.fSilhouetteOutlineWidth = 0.75f;
  DERenderOptions copy(o);
  EXPECT_FLOAT_EQ(copy.fSilhouetteOutlineWidth, 0.75f);
  o.SetRenderer(1);
  EXPECT_EQ(o.Renderer(), 1);

  detest::StringTableScope strings;
  EXPECT_STREQ(RendererStrFromEnum(static_cast<DERenderEngineOptions::E_Renderer>(2)).c_str(), "Dravo 4");
  EXPECT_STREQ(RendererStrFromEnum(static_cast<DERenderEngineOptions::E_Renderer>(5)).c_str(), "");
  EXPECT_FALSE(RendererStrFromEnum(DERenderEngineOptions::kScanline).empty());
}

TEST(KesmireInterface, SettingsRecordsAndSelection) {
  DEKesmireInterface front(nullptr);
  EXPECT_EQ(front.NumKesmireOptions(), 1);
  EXPECT_EQ(front.KesmireOptionsPtr(), front.KesmireOptionsPtrByIndex(0));
  front.SetOptionsIndex(5);
  EXPECT_EQ(front.OptionsIndex(), 0) << "an index past the list changes nothing";
  front.SetOptionsIndex(-1);
  DEKesmireOptions* builtIn = front.KesmireOptionsPtr();
  EXPECT_NE(builtIn, front.KesmireOptionsPtrByIndex(0));
  EXPECT_EQ(front.KesmireOptionsPtrByIndex(7), builtIn);
  long index = 3;
  EXPECT_EQ(front.FindKesmireOptionsByName("Nothing", &index), nullptr);
  EXPECT_EQ(index, -1);
  DEKesmireOptions* added = front.AddOneKesmireOptions();
  added->SetName("Two");
  EXPECT_EQ(front.FindKesmireOptionsByName("Two", &index), added);
  EXPECT_EQ(index, 1);
  front.RemoveOneKesmireOptions(9);
  front.RemoveOneKesmireOptions(0);
  EXPECT_EQ(front.FindKesmireOptionsByName("Two", &index), added);
  EXPECT_EQ(index, 0);
  EXPECT_FLOAT_EQ(front.PercentComplete(), 0.0f);
  front.CancelRendering();
  EXPECT_FALSE(CancledRender) << "without a world nothing is cancelled";
  EXPECT_EQ(DravoKesmireDontDrawProc(nullptr), 0);
  EXPECT_EQ(DEKesmireInterface::CreateShaderNode("no_such_kind"), nullptr);
}

TEST(KesmireInterface, WorldEvaluatorsComeFromTheCreationTableOnce) {
  DEKesmireInterface::AddStdShaderNodes();
  DEKesmireInterface front(nullptr);
  TR_World* world = front.InitWorld();
  ASSERT_NE(world, nullptr);
  const int count = world->numComponents;
  EXPECT_EQ(count, DEKesmireInterface::msNodeCreationTable.NumItems());
  EXPECT_EQ(DEKesmireInterface::SyncLoadedShaders(world), count) << "a filled table is kept";
  EXPECT_EQ(world->numComponents, count);
  EXPECT_EQ(DEKesmireInterface::SyncLoadedShadersResult(nullptr), -1);
  TR_World* second = front.InitWorld();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(front.World(), second);
  std::unique_ptr<DEKesmireShaderNode> node(DEKesmireInterface::CreateShaderNode("dravo"));
  EXPECT_NE(node, nullptr);
}

// A scene's front end holds the pixel map the host draws into: the
// process-wide one while that is set, else the scene's own target. The
// background holders wait for the first frame.
TEST(KesmireInterface, SceneSetUpGivesTheTarget) {
  BPixMap own, special;
  const struct {
    const char* what;
    BPixMap* target;
    BPixMap* special;
    void* expected;
  } cases[] = {
      {"the scene's target", &own, nullptr, &own},
      {"the process-wide one first", &own, &special, &special},
      {"neither", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gSpecialPixMap = c.special;
    DEScene scene(c.target, DEScene::NewMovie, nullptr);
    gSpecialPixMap = nullptr;
    ASSERT_NE(scene.fKesmire, nullptr);
    EXPECT_EQ(scene.fKesmire->TargetPixMap(), c.expected);
    EXPECT_EQ(scene.fKesmire->BackgroundHolder(), nullptr);
    // A second set-up, the process-wide map gone, keeps the interface and
    // takes the scene's target (without one, the map stays as it was).
    DEKesmireInterface* front = scene.fKesmire;
    EXPECT_EQ(scene.InitKesmireInterface(), 0);
    EXPECT_EQ(scene.fKesmire, front);
    EXPECT_EQ(front->TargetPixMap(), c.target ? static_cast<void*>(c.target) : c.expected);
  }
}

// A hidden-line render the host makes itself (the resolver active, custom
// rendering on, the scanline engine not chosen, no depth pass) gets a
// minimal world the size of the view, or of the output when it goes to a
// window of its own; everything else gets the full world.
TEST(KesmireInterface, HiddenLineRendersSetUpAMinimalWorld) {
  DEKesmireInterface::AddStdShaderNodes();
  DEHidLineResolver resolver;
  void* savedResolver = gHidLineResolver;
  const int32_t savedCustom = gCustomRendered;
  const int savedX = gOutputResX, savedY = gOutputResY;
  gOutputResX = 640;
  gOutputResY = 480;
  const struct {
    const char* what;
    unsigned char active, scanline, window;
    int32_t custom;
    bool minimal;
    float width, height;
  } cases[] = {
      {"in the view", 1, 0, 0, 1, true, 300, 200},
      {"in a window of its own", 1, 0, 1, 1, true, 640, 480},
      {"the resolver idle", 0, 0, 0, 1, false, 0, 0},
      {"the scanline engine chosen", 1, 1, 0, 1, false, 0, 0},
      {"no custom rendering", 1, 0, 0, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    resolver.fActive = c.active;
    resolver.fScanlineRenderer = c.scanline;
    resolver.fToNewWindow = c.window;
    gHidLineResolver = nullptr;
    DEScene scene(nullptr, DEScene::NewMovie, nullptr);
    scene.SetViewFrame(0, 0, 300, 200);
    scene.fKesmire->KesmireOptionsPtr()->allowRayTracing = true;
    gHidLineResolver = &resolver;
    gCustomRendered = c.custom;
    EXPECT_EQ(scene.InitKesmireInterface(), 0);
    gCustomRendered = savedCustom;
    gHidLineResolver = savedResolver;
    EXPECT_EQ(!scene.fKesmire->KesmireOptionsPtr()->allowRayTracing, c.minimal);
    TR_World* world = scene.fKesmire->World();
    ASSERT_NE(world, nullptr);
    if (c.minimal) {
      EXPECT_FLOAT_EQ(world->camera->rasterResolution[0], c.width);
      EXPECT_FLOAT_EQ(world->camera->rasterResolution[1], c.height);
    }
  }
  gOutputResX = savedX;
  gOutputResY = savedY;
}

TEST(KesmireInterface, PresetFileReadsIntoARecordAndLeavesTheListAsItWas) {
  testsupport::TempFolder folder("kesmire_load");
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEKesmireInterface* front = scene.fKesmire;
  ASSERT_NE(front, nullptr);
  DEKesmireOptions out;
  EXPECT_EQ(front->LoadPresetFile(&out, folder.File("missing.prs").c_str()), -2);
  EXPECT_EQ(front->LoadPresetFile(nullptr, folder.File("missing.prs").c_str()), -1);
  DEKesmireOptions preset;
  preset.autoMode = 1;
  preset.pixelSamples = 5;
  ASSERT_EQ(preset.WritePreset(folder.File("p.prs").c_str()), 0);
  const long records = front->NumKesmireOptions();
  const long selected = front->OptionsIndex();
  ASSERT_EQ(front->LoadPresetFile(&out, folder.File("p.prs").c_str()), 0);
  EXPECT_EQ(front->NumKesmireOptions(), records);
  EXPECT_EQ(front->OptionsIndex(), selected);
  EXPECT_EQ(out.pixelSamples, 5);
  EXPECT_EQ(out.autoMode, 1);
}

// Lights with names longer than a file name holds get maps of their own, one
// per frame, each a short name the file system can make in any folder;
// names that fit are kept whole.
TEST(KesmireFrame, LongLightNamesKeepTheirShadowMapsApart) {
  BPath doc("/some/where/Beach.dv3", BPath::kPosixPath, nullptr);
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  const std::string common(1100, 'K');
  struct Named {
    std::string name;
  } const named[] = {{common + "Key"}, {common + "Rim"}, {"Key" + common}, {std::string(240, 'F') + "ill"},
                     {std::string(97, 'B') + "ack"}};
  std::set<std::string> seen;
  for (Named const& n : named) {
    DELight light(DESceneObject::kLight, &scene, nullptr);
    light.SetName(n.name.c_str(), false, false);
    for (int frame : {1, 2}) {
      char buffer[1024];
      DECreateShadowMapFileName(&doc, &light, frame, buffer);
      BString file;
      BPath(buffer, BPath::kPosixPath, nullptr).GetFileName(&file, true);
      const std::string name = file.c_str();
      EXPECT_LE(name.size(), 128u) << n.name.size();
      if (n.name.size() <= 100) {
        EXPECT_NE(name.find(n.name), std::string::npos) << name;
      }
      EXPECT_EQ(name.rfind("Beach_", 0), 0u) << name;
      char ending[16];
      snprintf(ending, sizeof ending, "_%04d.shm", frame);
      EXPECT_EQ(name.substr(name.size() - strlen(ending)), ending) << name;
      EXPECT_TRUE(seen.insert(name).second) << "shared: " << name;
    }
  }
}

// A camera name too long for a folder entry still names files that can be
// made, with every ending the export gives them; the name stays the same
// for the same camera and differs for cameras that differ only at the end.
TEST(KesmireFrame, LongCameraNamesMakeFilesThatFit) {
  const std::string longest = std::string(222, 'c');
  struct Case {
    std::string camera;
    bool kept;  // the name is the camera's own, only ":", "/" and "\\" replaced
  } cases[] = {{"Main Camera", true},
               {longest, true},
               {longest + "d", false},
               {std::string(300, 'c'), false},
               {std::string(300, 'c') + "x", false},
               {std::string(150, 'a') + std::string(150, ':'), false},
               {std::string(150, 'a') + std::string(150, '/'), false},
               {[] {
                  std::string text;
                  for (int i = 0; i < 150; ++i) text += "\xc3\xa9";
                  return text;
                }(),
                false}};
  testsupport::TempFolder folder("kesmirecamera");
  std::set<std::string> names;
  for (const Case& c : cases) {
    const std::string name = DEKesmireCameraFileName(c.camera.c_str()).c_str();
    const std::string what = std::to_string(c.camera.size()) + " bytes: " + name;
    EXPECT_EQ(name, std::string(DEKesmireCameraFileName(c.camera.c_str()).c_str())) << what;
    EXPECT_TRUE(names.insert(name).second) << what;
    EXPECT_EQ(name.find_first_of(":/\\"), std::string::npos) << what;
    if (c.kept) {
      EXPECT_EQ(name, c.camera) << what;
    } else {
      EXPECT_EQ(name.compare(0, 100, c.camera.substr(0, 100)), 0) << what;
      EXPECT_LT(name.size(), c.camera.size()) << what;
    }
    // Cut between characters, never inside one.
    EXPECT_TRUE(IsLegalUTF8String(name.c_str())) << what;
    for (const char* ending : {".xml", ".objs", " subsurfacePrepass.objs", " indirectLightPrepass.objs.share"}) {
      const std::string file = folder.File("_" + name + ending);
      const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
      EXPECT_GE(fd, 0) << what << ending << ": " << strerror(errno);
      if (fd >= 0) close(fd);
      unlink(file.c_str());
    }
  }
}

TEST(KesmireFrame, FileNames) {
  BPath doc("/some/where/Beach.dv3", BPath::kPosixPath, nullptr);
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DELight light(DESceneObject::kLight, &scene, nullptr);
  light.SetName("Spot 1", false, false);
  char buffer[1024];
  DECreateShadowMapFileName(&doc, &light, 7, buffer);
  BString name;
  BPath(buffer, BPath::kPosixPath, nullptr).GetFileName(&name, true);
  EXPECT_STREQ(name.c_str(), "Beach_Spot1_0007.shm");
  EXPECT_STREQ(BPath(buffer, BPath::kPosixPath, nullptr).GetFullPath(),
               (std::string(DEUniverse::DravoTempPath().GetFullPath()) + "/Beach_Spot1_0007.shm").c_str());
  DECreateShadowMapFileName(nullptr, &light, 7, buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_STREQ(DEKesmireLightFileName("Spot-Light #2").c_str(), "SpotLight2");
  EXPECT_STREQ(DEKesmireCameraFileName("Main:Cam/1").c_str(), "Main_Cam_1");
  BPath(DECreateTempFileName(nullptr, "icache").c_str(), BPath::kPosixPath, nullptr).GetFileName(&name, true);
  EXPECT_STREQ(name.c_str(), "noname.icache");
  BPath(DECreateTempFileName(&doc, "pcloud").c_str(), BPath::kPosixPath, nullptr).GetFileName(&name, true);
  EXPECT_STREQ(name.c_str(), "Beach.pcloud");

  const std::string first = TDRenderCacheFileName("frame").c_str();
  const std::string second = TDRenderCacheFileName("frame").c_str();
  const std::string third = TDRenderCacheFileName("frame").c_str();
  EXPECT_NE(first, second);
  EXPECT_EQ(first, third);
  EXPECT_EQ(first.substr(first.size() - 7, 6), "frame_");
  const std::string cacheFolder = first.substr(0, first.find_last_of('/'));
  struct stat info;
  ASSERT_EQ(stat(cacheFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the render cache is the user's own";
}

// A temporary folder so deep that a map's path passes the 1,024 bytes its
// callers hold gives no map name: cut short, the names of every light and
// frame would be one file (or a file beside the folder), written by the
// render and deleted by the cleanup. A path of 1,023 bytes is kept whole.
TEST(KesmireFrame, ShadowMapPathsPastTheirBufferGiveNoName) {
  const BPath saved = DEUniverse::DravoTempPath();
  BPath doc("/some/where/Beach.dv3", BPath::kPosixPath, nullptr);
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DELight key(DESceneObject::kLight, &scene, nullptr);
  key.SetName("Key", false, false);
  DELight rim(DESceneObject::kLight, &scene, nullptr);
  rim.SetName("Rim", false, false);
  const size_t tail = strlen("/Beach_Key_0001.shm");
  struct {
    size_t length;
    bool named;
  } const cases[] = {{1023, true}, {1024, false}, {1100, false}, {2000, false}};
  for (const auto& c : cases) {
    std::string folder = "/tmp";
    while (folder.size() + 201 < c.length - tail) folder += "/" + std::string(200, 'd');
    folder += "/" + std::string(c.length - tail - folder.size() - 1, 'e');
    DEUniverse::SetDravoTempPath(BPath(folder.c_str(), BPath::kPosixPath));
    for (DELight* light : {&key, &rim}) {
      for (int frame : {1, 2}) {
        SCOPED_TRACE(std::to_string(c.length) + " " + light->GetName() + " " + std::to_string(frame));
        char buffer[1024];
        DECreateShadowMapFileName(&doc, light, frame, buffer);
        char name[64];
        snprintf(name, sizeof name, "/Beach_%s_%04d.shm", light->GetName(), frame);
        EXPECT_EQ(std::string(buffer), c.named ? folder + name : std::string());
      }
    }
  }
  DEUniverse::SetDravoTempPath(saved);
}

TEST(KesmireFrame, BucketSizeRule) {
  struct Case {
    int bucket, samples, hider;
    bool halving, depth;
    int expected;
  } cases[] = {{64, 16, 0, true, false, 32},  {64, 16, 0, false, false, 32}, {64, 3, 0, true, false, 64},
               {64, 3, 0, false, false, 64},  {16, 3, 1, false, false, 32},  {64, 16, 0, false, true, 32},
               {100, 6, 0, true, false, 50},  {100, 6, 0, false, false, 85}, {0, 3, 0, false, false, 1},
               // Settings whose product passes an int's range.
               {1431655766, 3, 0, false, false, 170}, {1431655766, 3, 0, true, false, 170},
               {2000000000, 3, 0, true, false, 119},  {64, 2000000000, 0, false, false, 1},
               {-2000000000, 3, 0, false, false, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(DEKesmireInterface::BucketSizeRule(c.bucket, c.samples, c.hider, c.halving, c.depth), c.expected)
        << c.bucket << " " << c.samples << " " << c.hider << " " << c.halving << " " << c.depth;
}

namespace {

const std::string kSampleScene = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/sample.dv3";

// The sample scene read into a scene of its own, with its camera current.
struct SampleFrame {
  SampleFrame() {
    saved = gGeomHandler;
    gGeomHandler = &handler;
    scene.reset(new DEScene(nullptr, DEScene::NewMovie, nullptr));
    scene->fDocumentPath = new BPath(kSampleScene.c_str(), BPath::kPosixPath, nullptr);
    const int64_t savedFlags = gIOFlags;
    gIOFlags |= kIOAddLights;
    EXPECT_EQ(scene->ReadScript(kSampleScene.c_str(), 0, nullptr, 0, 0, 1), 0);
    gIOFlags = savedFlags;
    for (long i = 0; i < scene->NumActors(); ++i)
      if (scene->ActorAt(i)->IsA(DESceneObject::kCamera)) scene->fCurrentCamera = static_cast<DECamera*>(scene->ActorAt(i));
    front = scene->fKesmire;
  }
  ~SampleFrame() {
    scene.reset();
    gGeomHandler = saved;
  }
  DEGeomHandler handler;
  DEGeomHandler* saved;
  std::unique_ptr<DEScene> scene;
  DEKesmireInterface* front = nullptr;
};

}  // namespace

TEST(KesmireFrame, ExportNamesTheDescriptionAfterTheCamera) {
  testsupport::TempFolder folder("kesmire_export");
  SampleFrame s;
  ASSERT_NE(s.front, nullptr);
  ASSERT_NE(s.scene->fCurrentCamera, nullptr);
  EXPECT_EQ(s.front->BeginRenderScene(nullptr, 32, 24), -1);
  s.scene->fCurrentCamera->SetInternalName("Main:Cam/1", false, false);
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  s.front->SetWantXMLFilesOnly(&out);
  s.front->SetSubsurfacePrepass(true);
  ASSERT_EQ(s.front->BeginRenderScene(s.scene.get(), 32, 24), 0);
  ASSERT_EQ(s.front->RenderScene(s.scene.get(), 32, 24, false), 0);
  s.front->SetSubsurfacePrepass(false);
  ASSERT_EQ(s.front->BeginRenderScene(s.scene.get(), 32, 24), 0);
  ASSERT_EQ(s.front->RenderScene(s.scene.get(), 32, 24, false), 0);
  for (const char* name : {"Main_Cam_1.xml", "Main_Cam_1.objs", "Main_Cam_1 subsurfacePrepass.xml",
                           "Main_Cam_1 subsurfacePrepass.objs"})
    EXPECT_EQ(access(folder.File(name).c_str(), R_OK), 0) << name;
  const std::string description = folder.ReadFile("Main_Cam_1.xml");
  EXPECT_NE(description.find("<displayName val=\"frame.1.exr\""), std::string::npos);
  EXPECT_NE(description.find("sample_texture.png.exr"), std::string::npos) << "the texture is bound by its cache file";

  // A description that cannot be written fails the frame.
  BPath missing((folder.Path() + "/no/such/folder").c_str(), BPath::kPosixPath, nullptr);
  s.front->SetWantXMLFilesOnly(&missing);
  ASSERT_EQ(s.front->BeginRenderScene(s.scene.get(), 32, 24), 0);
  EXPECT_EQ(s.front->RenderScene(s.scene.get(), 32, 24, false), -1);
  s.front->SetWantXMLFilesOnly(nullptr);
  EXPECT_EQ(s.front->XMLOutputFolder(), nullptr);

  CancledRender = true;
  EXPECT_EQ(s.front->BeginRenderScene(s.scene.get(), 32, 24), -1);
  CancledRender = false;
}

// A world renders frame after frame: the tokens the front end declares for
// its own shaders and lights are held once, not once more every frame, or
// the table filled after a couple of hundred frames and every frame after
// that reported an error and refused the declarations that came later.
TEST(KesmireFrame, FrameAfterFrameOfOneWorldDeclaresItsTokensOnce) {
  testsupport::TempFolder folder("kesmire_tokens");
  SampleFrame s;
  ASSERT_NE(s.front, nullptr);
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  s.front->SetWantXMLFilesOnly(&out);
  std::vector<int> counts;
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(s.front->BeginRenderScene(s.scene.get(), 16, 12), 0);
    ASSERT_EQ(s.front->RenderScene(s.scene.get(), 16, 12, false), 0);
    ASSERT_NE(s.front->World(), nullptr);
    counts.push_back(s.front->World()->tokenCount);
  }
  s.front->SetWantXMLFilesOnly(nullptr);
  EXPECT_EQ(counts[1], counts[0]);
  EXPECT_EQ(counts[2], counts[0]);
  const TR_World* world = s.front->World();
  for (const char* name : {"shadowfile", "Tip_Color", "Root_Color", "Specular_Color"}) {
    int held = 0;
    for (int i = 0; i < world->tokenCount; ++i) held += strcmp(world->tokenTable[i].name, name) == 0;
    EXPECT_EQ(held, 1) << name;
  }
}

// A depth pass whose map path does not fit (the temporary folder is too
// deep) has no file to render into: it is neither rendered nor described,
// and nothing is written in or beside the description folder.
TEST(KesmireFrame, DepthPassWithoutAMapNameIsNeitherDescribedNorRendered) {
  testsupport::TempFolder folder("kesmire_deep_shadow");
  SampleFrame s;
  ASSERT_NE(s.front, nullptr);
  DELight* light = nullptr;
  for (long i = 0; i < s.scene->NumActors(); ++i)
    if (s.scene->ActorAt(i)->IsA(DESceneObject::kLight)) light = static_cast<DELight*>(s.scene->ActorAt(i));
  ASSERT_NE(light, nullptr);
  const BPath saved = DEUniverse::DravoTempPath();
  DEUniverse::SetDravoTempPath(BPath((folder.Path() + "/" + std::string(200, 'd') + "/" + std::string(200, 'd') + "/" +
                                      std::string(200, 'd') + "/" + std::string(200, 'd') + "/" +
                                      std::string(200, 'd'))
                                         .c_str(),
                                     BPath::kPosixPath));
  ASSERT_EQ(mkdir(folder.File("out").c_str(), 0700), 0);
  BPath out(folder.File("out").c_str(), BPath::kPosixPath, nullptr);
  s.front->SetWantXMLFilesOnly(&out);
  s.front->SetShadowRender(true, light, 64);
  EXPECT_EQ(s.front->BeginRenderScene(s.scene.get(), 32, 24), 0);
  EXPECT_TRUE(skipShadowRender);
  EXPECT_EQ(s.front->RenderScene(s.scene.get(), 32, 24, false), 0);
  s.front->SetShadowRender(false, nullptr, 512);
  s.front->SetWantXMLFilesOnly(nullptr);
  DEUniverse::SetDravoTempPath(saved);
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
    if (!entry.is_directory()) written.push_back(entry.path().string());
  EXPECT_TRUE(written.empty()) << written.front();
}

// Scenes of one process each read their content from their own folder: a
// scene read earlier from another folder, with geometry and texture files of
// the same names, leaves nothing that answers for the next scene's files.
// (The earlier answer lay outside the next scene's folders, so the board was
// read without geometry and its textured material never reached the
// description.)
TEST(KesmireFrame, EachSceneReadsItsContentFromItsOwnFolder) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/scene_folders";
  testsupport::TempFolder folder("kesmire_folders");
  DEGeomHandler handler;
  DEGeomHandler* saved = gGeomHandler;
  gGeomHandler = &handler;
  // As a host does, each scene's folder joins the file search for its read.
  std::vector<BPath> searched;
  auto read = [&searched](const std::string& file) {
    searched.emplace_back(file.substr(0, file.rfind('/')).c_str(), BPath::kPosixPath, nullptr);
    BFileSearch::AddSearchPath(searched.back(), BFileSearch::kFileTypeAll, true, false);
    std::unique_ptr<DEScene> scene(new DEScene(nullptr, DEScene::NewMovie, nullptr));
    scene->fDocumentPath = new BPath(file.c_str(), BPath::kPosixPath, nullptr);
    EXPECT_EQ(scene->ReadScript(file.c_str(), 0, nullptr, 0, 0, 1), 0) << file;
    return scene;
  };
  {
    std::unique_ptr<DEScene> first = read(data + "/first/textured.dv3");
    DEActor3D* board = first->GetActorByInternalName("board");
    ASSERT_TRUE(board && board->Geom());
    EXPECT_EQ(board->Geom()->numbVerts, 3) << "the first scene's own board";
  }
  std::unique_ptr<DEScene> second = read(data + "/second/textured.dv3");
  DEActor3D* board = second->GetActorByInternalName("board");
  ASSERT_NE(board, nullptr);
  ASSERT_NE(board->Geom(), nullptr) << "the board's file lies beside the scene";
  EXPECT_EQ(board->Geom()->numbVerts, 4) << "the second scene's own board, not the first one's";
  for (long i = 0; i < second->NumActors(); ++i)
    if (second->ActorAt(i)->IsA(DESceneObject::kCamera))
      second->fCurrentCamera = static_cast<DECamera*>(second->ActorAt(i));
  DEKesmireInterface* front = second->fKesmire;
  ASSERT_TRUE(front && second->fCurrentCamera);
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  front->SetWantXMLFilesOnly(&out);
  ASSERT_EQ(front->BeginRenderScene(second.get(), 16, 16), 0);
  ASSERT_EQ(front->RenderScene(second.get(), 16, 16, false), 0);
  front->SetWantXMLFilesOnly(nullptr);
  EXPECT_NE(folder.ReadFile("VIEW.xml").find("swatch.png.exr"), std::string::npos)
      << "the board's texture is bound by its cache file";
  const BPath cache =
      DETextureCache::GetCachePathForTexture(BPath((data + "/second/swatch.png").c_str(), BPath::kPosixPath, nullptr));
  EFIMipMap converted(cache.GetFullPath());
  EXPECT_EQ(std::string(converted.TexturePath()), data + "/second/swatch.png") << "converted from its own folder's file";
  second.reset();
  gGeomHandler = saved;
  for (BPath& path : searched) BFileSearch::RemoveSearchPath(path, BFileSearch::kFileTypeAll, false);
  BFileSearch::EmptyFilesFound();
}

// The sample's materials without a tree block get, when the scene is read,
// the tree the front end would build from their classic values for a frame
// (so the sample renders with the same colours either way), even when no
// node kind had been asked for before the read.
TEST(KesmireFrame, SampleMaterialsReadWithTheTreeAFrameWouldBuild) {
  DEKesmireInterface::RemoveStdShaderNodes();
  SampleFrame s;
  ASSERT_NE(s.front, nullptr);
  DEFigure* figure = s.scene->CurrentFigure();
  ASSERT_NE(figure, nullptr);
  DEActor3D* backdrop = s.scene->GetActorByInternalName("backdrop");
  ASSERT_NE(backdrop, nullptr);
  const std::pair<MEMaterial*, DEActor3D*> read[] = {{figure->FindMaterialByInternalName("Body"), figure->RootActor()},
                                                     {backdrop->FindMaterial("Backdrop"), backdrop}};
  for (const auto& entry : read) {
    ASSERT_NE(entry.first, nullptr);
    SCOPED_TRACE(entry.first->InternalName().c_str());
    auto* tree = static_cast<DEKesmireShaderTree*>(entry.first->Layer(0)->fShaderTree);
    ASSERT_NE(tree, nullptr);
    MEMaterial classic(1, nullptr);
    copyMaterial(entry.first, &classic);
    DEDeleteMaterialTrees(&classic);
    s.front->UpdateShaderTreeFromDravoMtl(&classic, false, entry.second);
    auto* built = static_cast<DEKesmireShaderTree*>(classic.Layer(0)->fShaderTree);
    ASSERT_NE(built, nullptr);
    ASSERT_EQ(tree->NumNodes(), built->NumNodes());
    ASSERT_GT(tree->NumNodes(), 0);
    for (long i = 0; i < tree->NumNodes(); ++i) {
      DEKesmireShaderNode* a = tree->Node(i);
      DEKesmireShaderNode* b = built->Node(i);
      ASSERT_TRUE(a && b);
      EXPECT_STREQ(a->ComponentName(), b->ComponentName());
      ASSERT_EQ(a->NumInputs(), b->NumInputs());
      for (int k = 0; k < a->NumInputs(); ++k) {
        if (strcmp(a->InputInternalName(k), "ToonID") == 0) continue;  // numbered per node made
        for (int v = 0; v < 3; ++v)
          EXPECT_FLOAT_EQ(a->Input(k)->fValues[v], b->Input(k)->fValues[v]) << a->InputInternalName(k);
        EXPECT_EQ(a->Input(k)->IncomingNode(false) != nullptr, b->Input(k)->IncomingNode(false) != nullptr);
      }
    }
    auto* root = static_cast<DEKesmireShaderNode*>(tree->RootNode(BRenderEngines::kScanline, false));
    ASSERT_NE(root, nullptr);
    EXPECT_FLOAT_EQ(root->InputByInternalName("Diffuse_Color")->fValues[0], entry.first->fKdColor.r);
    // A material outside the scene keeps its trees until they are deleted.
    DEDeleteMaterialTrees(&classic);
  }
  EXPECT_FLOAT_EQ(figure->FindMaterialByInternalName("Body")->fKdColor.g, 0.55f);
  DEKesmireInterface::AddPathTracerShaderNodes();
}

TEST(KesmireFrame, ReusedShadowMapIsNeitherDescribedNorRendered) {
  SampleFrame s;
  ASSERT_NE(s.front, nullptr);
  DELight* light = nullptr;
  for (long i = 0; i < s.scene->NumActors(); ++i)
    if (s.scene->ActorAt(i)->IsA(DESceneObject::kLight)) light = static_cast<DELight*>(s.scene->ActorAt(i));
  ASSERT_NE(light, nullptr);
  char shadow[1024];
  DECreateShadowMapFileName(s.scene->fDocumentPath, light, 1, shadow);
  FILE* file = fopen(shadow, "wb");
  ASSERT_NE(file, nullptr);
  fclose(file);
  s.scene->fRenderOptions->fReuseShadowMaps = true;
  s.front->SetShadowRender(true, light, 64);
  const int frameBefore = s.front->World()->frameNumber;
  EXPECT_EQ(s.front->BeginRenderScene(s.scene.get(), 32, 24), 0);
  EXPECT_TRUE(skipShadowRender);
  EXPECT_EQ(s.front->World()->frameNumber, frameBefore) << "no frame was begun";
  EXPECT_EQ(s.front->RenderScene(s.scene.get(), 32, 24, false), 0);
  unlink(shadow);
  s.front->SetShadowRender(false, nullptr, 512);
}

namespace {

// A scene of one textured panel and a camera, in folder, whose material
// reads the image file texture; exported once as a description.
void ExportPanelScene(testsupport::TempFolder& folder, const std::string& texture) {
  const std::string samples = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/";
  if (access(folder.File("panel.obj").c_str(), F_OK) != 0)
    std::filesystem::copy_file(samples + "panel.obj", folder.File("panel.obj"));
  std::string scene = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  scene += "prop panel\n\t{\n\tobjFileGeom 0 0 " + folder.File("panel.obj") +
           "\n\tname Panel\n\ton\n\tmaterial Panel\n\t\t{\n"
           "\t\tshaderTree\n\t\t\t{\n\t\t\tnode \"dravo\" \"Dravo Surface\"\n\t\t\t\t{\n\t\t\t\tname \"Dravo Surface\"\n"
           "\t\t\t\tnodeInput \"Diffuse_Color\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 1 1\n\t\t\t\t\tnode \"Image Map:out\"\n"
           "\t\t\t\t\t}\n\t\t\t\t}\n\t\t\tnode \"image_map\" \"Image Map\"\n\t\t\t\t{\n\t\t\t\tname \"Image Map\"\n"
           "\t\t\t\tnodeInput \"Image_Source\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue -1 0 0\n\t\t\t\t\tfile \"" +
           texture +
           "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\ttindrelRoot \"Dravo Surface\"\n\t\t\t}\n\t\t}\n\t}\n"
           "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\t}\n}\n";
  folder.WriteFile("scene.dv3", scene);
  DEGeomHandler handler;
  DEGeomHandler* saved = gGeomHandler;
  gGeomHandler = &handler;
  {
    DEScene doc(nullptr, DEScene::NewMovie, nullptr);
    doc.fDocumentPath = new BPath(folder.File("scene.dv3").c_str(), BPath::kPosixPath, nullptr);
    ASSERT_EQ(doc.ReadScript(folder.File("scene.dv3").c_str(), 0, nullptr, 0, 0, 1), 0);
    for (long i = 0; i < doc.NumActors(); ++i)
      if (doc.ActorAt(i)->IsA(DESceneObject::kCamera)) doc.fCurrentCamera = static_cast<DECamera*>(doc.ActorAt(i));
    BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
    doc.fKesmire->SetWantXMLFilesOnly(&out);
    ASSERT_EQ(doc.fKesmire->BeginRenderScene(&doc, 16, 12), 0);
    ASSERT_EQ(doc.fKesmire->RenderScene(&doc, 16, 12, false), 0);
  }
  gGeomHandler = saved;
}

// A file name no other test run uses.
std::string UniqueName(const char* stem) {
  testsupport::TempFolder scratch("unique");
  return std::string(stem) + "_" + scratch.Path().substr(scratch.Path().find_last_of('_') + 1) + ".png";
}

}  // namespace

// A pipe named as a texture is no image: it is not opened, for opening a
// pipe waits until something writes into it (a parse run would wait for
// ever). The pipe here does get a writer, a picture and an end once it is
// opened, so a check that opens it ends, and the writer shows it did.
TEST(KesmireTextures, APipeIsNoImageAndIsNotOpened) {
  testsupport::TempFolder folder("kesmire_pipe");
  const std::string pipe = folder.File("pipe.png");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string picture = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/textures/checker16.png");
  ASSERT_FALSE(picture.empty());
  std::atomic<bool> opened(false), done(false);
  std::thread writer([&] {
    // Every opening of the pipe gets the picture and an end.
    while (true) {
      const int fd = open(pipe.c_str(), O_WRONLY);  // waits for a reader
      if (fd < 0) return;
      if (done) {
        close(fd);
        return;
      }
      opened = true;
      ssize_t n = write(fd, picture.data(), picture.size());
      (void)n;
      close(fd);
    }
  });

  EXPECT_FALSE(DEImageFileReadable(pipe.c_str()));
  // Named by its full path, the content search finds it (it is no folder):
  // still no image, so no converted file is named for it.
  BString found("unchanged");
  EXPECT_EQ(DETextureState(nullptr, pipe.c_str(), "pipe.png", &found), kTextureNotImage);
  EXPECT_TRUE(found.empty());
  BPath searched(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  BFileSearch::RemoveSearchPath(searched, BFileSearch::kFileTypeImage, false);
  BFileSearch::EmptyFilesFound();
  // A check that opened the pipe read what the writer wrote after it set
  // the flag. Then the pipe is opened here, so that the waiting writer ends.
  const bool openedByTheCheck = opened;
  done = true;
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  char sink[4096];
  while (true) {
    const ssize_t n = read(reader, sink, sizeof(sink));
    if (n == 0) break;
    if (n < 0 && errno != EAGAIN) break;
    if (n < 0) std::this_thread::yield();
  }
  writer.join();
  close(reader);
  EXPECT_FALSE(openedByTheCheck) << "the pipe was opened as a texture";
}

// A texture named by scene content is read only from the folders the
// scene's other files may come from.
TEST(KesmireFrame, TexturesOutsideTheContentFoldersAreNotRead) {
  testsupport::TempFolder sceneFolder("kesmire_scene");
  testsupport::TempFolder elsewhere("kesmire_elsewhere");
  const std::string name = UniqueName("outside");
  std::filesystem::copy_file(std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/sample_texture.png",
                             elsewhere.File(name));
  ExportPanelScene(sceneFolder, elsewhere.File(name));
  const BPath cached =
      DETextureCache::GetCachePathForTexture(BPath(elsewhere.File(name).c_str(), BPath::kPosixPath, nullptr));
  EXPECT_FALSE(cached.FileExists()) << cached.GetFullPath();
}

// A texture's cache file is made once and again when the image changes.
TEST(KesmireFrame, ChangedTextureIsConvertedAgain) {
  testsupport::TempFolder sceneFolder("kesmire_cache");
  const std::string name = UniqueName("changing");
  const std::string image = sceneFolder.File(name);
  std::filesystem::copy_file(std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/sample_texture.png", image);
  ExportPanelScene(sceneFolder, name);
  const BPath cached = DETextureCache::GetCachePathForTexture(BPath(image.c_str(), BPath::kPosixPath, nullptr));
  ASSERT_TRUE(cached.FileExists());
  // The cache file looks older than the image from now on.
  const auto past = std::filesystem::last_write_time(image) - std::chrono::hours(1);
  std::filesystem::last_write_time(cached.GetFullPath(), past);
  ExportPanelScene(sceneFolder, name);
  EXPECT_GT(std::filesystem::last_write_time(cached.GetFullPath()), past);
  std::filesystem::remove(cached.GetFullPath());
}

// Lights reach the render world by their kind: colour channels above 1 are
// cut to 1, a spot without an attenuation end gets no falloff distances.
TEST(KesmireLights, KindColourAndFalloff) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DEKesmireInterface* front = scene.fKesmire;
  ASSERT_NE(front, nullptr);
  TR_World* world = front->World();
  ASSERT_NE(world, nullptr);
  auto* light = static_cast<DELight*>(DEScene::CreateObject(DESceneObject::kLight, &scene, nullptr));
  ASSERT_NE(light, nullptr);
  std::unique_ptr<DELight> owned(light);
  light->ILight();
  static const char* const kColour[4] = {"KdRed", "KdGreen", "KdBlue", "KdIntensity"};
  static const int kIds[4] = {53, 52, 51, 54}, kCodes[4] = {23, 24, 25, 29};
  for (int c = 0; c < 4; ++c) light->AddParm(DEMakeChannel(kIds[c], light, kColour[c], kCodes[c], 1.0f, 0.01f, 0), true);
  light->SetLightType(DELight::kSpot);
  light->SetLightOn(1);
  light->SetLightColor(1.7f, 0.5f, 0.25f, 2.5f, false, true);
  light->SetAttenEnd(0.0f);
  light->ApplyParms();
  TR_RiInitLights(world);
  front->AddDravoLight(light, false, false);
  ASSERT_NE(world->lights, nullptr);
  ASSERT_EQ(world->lights->count, 1);
  const TR_Light& spot = world->lights->lights[0];
  EXPECT_FLOAT_EQ(spot.originalIntensity, 2.5f);
  EXPECT_FLOAT_EQ(spot.theColor[0], 1.0f);
  EXPECT_FLOAT_EQ(spot.theColor[1], 0.5f);
  EXPECT_FLOAT_EQ(spot.params_f[15], 1e9f) << "no falloff start without an attenuation end";
  EXPECT_EQ(spot.omnidirectional, 0);

  light->SetLightType(DELight::kPoint);
  light->SetAttenEnd(2.0f);
  light->SetAttenStart(1.0f);
  front->AddDravoLight(light, false, false);
  ASSERT_EQ(world->lights->count, 2);
  const TR_Light& point = world->lights->lights[1];
  EXPECT_EQ(point.omnidirectional, 1);
  EXPECT_FLOAT_EQ(point.params_f[16], 2.0f * 1032.0f);
  EXPECT_FLOAT_EQ(point.params_f[15], 1.0f * 1032.0f);

  light->SetLightOn(0);
  front->AddDravoLight(light, false, false);
  EXPECT_EQ(world->lights->count, 2) << "a light that is off adds nothing";
}

// With motion blur and an open shutter the camera carries the neighbouring
// frame's placement as its second sample.
TEST(KesmireFrame, MotionBlurredCameraHasTwoSamples) {
  testsupport::TempFolder folder("kesmire_blur");
  SampleFrame s;
  ASSERT_NE(s.scene->fCurrentCamera, nullptr);
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  s.front->SetWantXMLFilesOnly(&out);
  struct Case {
    bool blur;
    const char* samples;
  } cases[] = {{false, "<worldToCamera samples=\"1\""}, {true, "<worldToCamera samples=\"2\""}};
  for (const Case& c : cases) {
    s.front->KesmireOptionsPtr()->motionBlur = c.blur;
    s.scene->fCurrentCamera->SetShutterOpen(0.0f);
    s.scene->fCurrentCamera->SetShutterClose(0.5f);
    ASSERT_EQ(s.front->BeginRenderScene(s.scene.get(), 32, 24), 0);
    ASSERT_EQ(s.front->RenderScene(s.scene.get(), 32, 24, false), 0);
    const std::string description = folder.ReadFile("MAIN_CAMERA.xml");
    EXPECT_NE(description.find(c.samples), std::string::npos) << c.blur;
    EXPECT_EQ(s.scene->fMovie->GetCurrentFrame(), 0.0f) << "the scene is back at its frame";
  }
}

// The neighbouring frame's points a motion-blurred frame captures are
// freed once that frame has rendered. Kept, the next passes took them for
// their own: a light's depth map, made before its frame captures anything
// and with the engine's whole-frame shutter, smeared each prop toward where
// the frame rendered before had put its neighbour.
TEST(KesmireFrame, AMotionBlurredFrameFreesItsNeighboursPointsOnceRendered) {
  testsupport::TempFolder folder("kesmire_blur_points");
  SampleFrame s;
  ASSERT_NE(s.scene->fCurrentCamera, nullptr);
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  s.front->SetWantXMLFilesOnly(&out);
  s.front->KesmireOptionsPtr()->motionBlur = true;
  s.scene->fCurrentCamera->SetShutterOpen(0.0f);
  s.scene->fCurrentCamera->SetShutterClose(0.5f);
  ASSERT_EQ(s.front->BeginRenderScene(s.scene.get(), 32, 24), 0);
  const std::unique_ptr<BDynamicArray<DEActor3D*>> all(s.scene->CreateAllActorList());
  ASSERT_TRUE(all);
  int captured = 0;
  for (long i = 0; i < all->GetCount(); ++i) captured += !all->GetAt(static_cast<int>(i))->PreviousWorldPoints().empty();
  ASSERT_GT(captured, 1) << "the frame captures its neighbour's points";
  ASSERT_EQ(s.front->RenderScene(s.scene.get(), 32, 24, false), 0);
  for (long i = 0; i < all->GetCount(); ++i) {
    DEActor3D* actor = all->GetAt(static_cast<int>(i));
    EXPECT_TRUE(actor->PreviousWorldPoints().empty()) << actor->GetName();
  }
  // A shadow pass of the next frame captures nothing: its props stand still.
  DELight* light = nullptr;
  for (long i = 0; i < all->GetCount() && !light; ++i)
    if (all->GetAt(static_cast<int>(i))->IsA(DESceneObject::kLight)) light = static_cast<DELight*>(all->GetAt(static_cast<int>(i)));
  ASSERT_NE(light, nullptr);
  s.scene->fMovie->SetCurrentFrame(1.0f, false, false, true);
  s.front->SetShadowRender(true, light, 64);
  ASSERT_EQ(s.front->BeginRenderScene(s.scene.get(), 64, 64), 0);
  const TR_World* world = s.front->World();
  ASSERT_NE(world, nullptr);
  ASSERT_GT(world->objects->count, 0);
  int moving = 0;
  for (int i = 0; i < world->objects->count; ++i) moving += world->objects->array[i]->motionSamples > 1;
  EXPECT_EQ(moving, 0) << "objects of the shadow pass carry motion";
  s.front->SetShadowRender(false, nullptr, 512);
}

TEST(KesmireMinimalScene, DefaultLightsCameraAndOptions) {
  DEKesmireInterface::AddStdShaderNodes();
  DEKesmireInterface front(nullptr);
  DEScene* saved = DEScene::msCurrentScene;
  DEScene::msCurrentScene = nullptr;
  EXPECT_FLOAT_EQ(DravoKesmireGetCurrentMovieFPSProc(), 0.0f);
  DEScene::msCurrentScene = saved;

  struct Case {
    bool noLights;
    int lights;
  } cases[] = {{false, 3}, {true, 0}};
  for (const Case& c : cases) {
    front.KesmireOptionsPtr()->rayAccelerator = 2;
    front.KesmireOptionsPtr()->useGI = true;
    ASSERT_EQ(front.InitMinimalScene(32, 24, nullptr, true), 0);
    ASSERT_EQ(front.BeginMinimalScene(32, 24, nullptr, false, c.noLights), 0);
    TR_World* world = front.World();
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->lights ? world->lights->count : 0, c.lights) << c.noLights;
    EXPECT_EQ(world->rayAccelerator, 2) << "a minimal scene takes the bounding-volume accelerator for 2";
    EXPECT_EQ(world->giSamples, 200);
    EXPECT_EQ(world->giMaxDepth, 7);
    EXPECT_FALSE(front.KesmireOptionsPtr()->allowRayTracing);
    EXPECT_TRUE(TR_RiCantContinue(world)) << "no objects join a minimal scene";
    EXPECT_EQ(front.EndMinimalScene(), 0);
  }
}

TEST(KesmireFrame, RayAcceleratorBySetting) {
  testsupport::TempFolder folder("kesmire_accel");
  SampleFrame s;
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  s.front->SetWantXMLFilesOnly(&out);
  DEKesmireOptions* o = s.front->KesmireOptionsPtr();
  o->autoMode = 1;
  struct Case {
    bool allowed;
    int setting;
    int world;  // none, voxel, hbvo, kdtree, embree
  } cases[] = {{true, 0, 4}, {true, 1, 2}, {true, 2, 1}, {true, 3, 4}, {true, 4, 3}, {true, 7, 0}, {false, 1, 0}};
  for (const Case& c : cases) {
    o->allowRayTracing = c.allowed;
    o->rayAccelerator = c.setting;
    ASSERT_EQ(s.front->BeginRenderScene(s.scene.get(), 16, 12), 0);
    EXPECT_EQ(s.front->World()->rayAccelerator, c.world) << c.setting << " " << c.allowed;
    ASSERT_EQ(s.front->RenderScene(s.scene.get(), 16, 12, false), 0);
  }
}

TEST(KesmireFrame, SubsurfaceShadersAreFoundInAnyMaterialTree) {
  SampleFrame s;
  EXPECT_FALSE(s.front->SceneHasSubsurfaceShaders()) << "without a scene being rendered";
  testsupport::TempFolder folder("kesmire_sss");
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  s.front->SetWantXMLFilesOnly(&out);
  ASSERT_EQ(s.front->BeginRenderScene(s.scene.get(), 16, 12), 0);
  ASSERT_EQ(s.front->RenderScene(s.scene.get(), 16, 12, false), 0);
  EXPECT_FALSE(s.front->SceneHasSubsurfaceShaders());
  DEActor3D* panel = s.scene->GetActorByInternalName("panel");
  ASSERT_NE(panel, nullptr);
  auto* tree = static_cast<DEKesmireShaderTree*>(panel->OwnMaterial(0)->Layer(0)->fShaderTree);
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* scatter = DEKesmireInterface::CreateShaderNode("scatter");
  ASSERT_NE(scatter, nullptr);
  tree->AddNode(scatter);
  EXPECT_TRUE(s.front->SceneHasSubsurfaceShaders());
}

// What the front end hands over for an actor reaches the description the
// real world writes: its shading rate (raised to the record's minimum) and
// its displacement bound in its material's attribute record.
TEST(KesmireFrame, ActorAttributesReachTheDescription) {
  testsupport::TempFolder folder("kesmire_attrs");
  SampleFrame s;
  DEActor3D* panel = s.scene->GetActorByInternalName("panel");
  ASSERT_NE(panel, nullptr);
  DEKesmireOptions* o = s.front->KesmireOptionsPtr();
  o->autoMode = 1;
  o->minShadingRate = 0.25f;
  o->minDisplacementBounds = 0.0625f;
  o->allowDisplacement = true;
  panel->RenderAttributes().shadingRate = 0.125f;
  BPath out(folder.Path().c_str(), BPath::kPosixPath, nullptr);
  s.front->SetWantXMLFilesOnly(&out);
  ASSERT_EQ(s.front->BeginRenderScene(s.scene.get(), 32, 24), 0);
  ASSERT_EQ(s.front->RenderScene(s.scene.get(), 32, 24, false), 0);
  const std::string description = folder.ReadFile("MAIN_CAMERA.xml");
  // Raised to the minimum 0.25; the engine keeps the rate's square root.
  EXPECT_NE(description.find("<shadingRate val=\"0.5\""), std::string::npos);
  EXPECT_NE(description.find("<displacementBounds val=\"0.625"), std::string::npos) << "the bound times 10";
}

// Every value of the settings block, each away from its default, comes
// back unchanged from a preset file written and read again (occlusion
// culling stays on whatever a file says).
TEST(KesmireInterface, EverySettingsValueReadsBackFromAPresetFile) {
  const struct {
    const char* keyword;
    double value;
  } values[] = {{"auto", 1},
                {"autoValue", 6},
                {"shadowRenderShadingRate", 12.5},
                {"maxRayDepth", 9},
                {"filterSize", 3},
                {"filterType", 2},
                {"pixelSamples", 7},
                {"bucketSize", 48},
                {"motionSamples", 5},
                {"allowRayTracing", 1},
                {"minShadingRate", 0.375},
                {"maxTextureRes", 3000},
                {"hairShadingRate", 5.25},
                {"doShadows", 0},
                {"smoothPolys", 1},
                {"backfaceCull", 1},
                {"allowDisplacement", 0},
                {"drawToonOutline", 1},
                {"toonOutlineStyle", 6},
                {"drawZOutline", 1},
                {"shadowOnlyRender", 1},
                {"giOnlyRender", 1},
                {"useD5renderer", 0},
                {"motionBlur", 1},
                {"useDOF", 1},
                {"useSumAreaTables", 1},
                {"minDisplacementBounds", 0.125},
                {"useTextureCache", 0},
                {"zipTextureCache", 1},
                {"rayAccelerator", 3},
                {"maxError", 0.0625},
                {"maxICSampleSize", 17.5},
                {"giIntensity", 1.75},
                {"giNumSamples", 333},
                {"giBounces", 3},
                {"giMaxError", 0.3125},
                {"giPassScale", 0.5},
                {"useGI", 1},
                {"useIrradianceCache", 0},
                {"hdriOutput", 1},
                {"gamma", 1.8},
                {"useGamma", 0},
                {"toneMapper", 2},
                {"toneGain", 1.25},
                {"toneExposure", 0.75},
                {"passNormal", 1},
                {"passToonID", 1},
                {"passZDepth", 1},
                {"passPoint", 1},
                {"passTextureCoordinates", 1},
                {"passCustom1", 1},
                {"passCustom2", 1},
                {"passCustom3", 1},
                {"subsurface", 0},
                {"hider", 1}};
  testsupport::TempFolder folder("kesmire_every_value");
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  ASSERT_NE(scene.fKesmire, nullptr);
  DEKesmireOptions written;
  written.SetName("Every");
  for (const auto& v : values) {
    written.Set(v.keyword, v.value);
    ASSERT_NEAR(written.Get(v.keyword), v.value, 1e-6) << v.keyword;
  }
  ASSERT_EQ(written.WritePreset(folder.File("every.prs").c_str()), 0);
  DEKesmireOptions read;
  ASSERT_EQ(scene.fKesmire->LoadPresetFile(&read, folder.File("every.prs").c_str()), 0);
  for (const auto& v : values) EXPECT_NEAR(read.Get(v.keyword), v.value, 1e-6) << v.keyword;
}
