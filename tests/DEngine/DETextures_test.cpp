// The texture handler, texture map records, the mip-map cache and the
// binding of textures into engine pixel maps and material records.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BError.h"
#include "BFile.h"
#include "BPixMap.h"
#include "CPB_PixelBucket.h"
#include "DECamera.h"
#include "DEDisplayGlobals.h"
#include "DEActor3D.h"
#include "DEKesmireInterface.h"
#include "DEMaterialBlock.h"
#include "DEKesmireOptions.h"
#include "DEKesmirePixMaps.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "BFileSearch.h"
#include "DEGeomHandler.h"
#include "DEMapInfo.h"
#include "DEParser.h"
#include "DERenderOptions.h"
#include "DEScene.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "DEUniverse.h"
#include "DEngineTestSupport.h"
#include "EFIMipMap.h"
#include "EFITextureCache.h"
#include "AddressSpaceCap.h"
#include "SanitizedBuild.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Records.h"
#include "TempFolder.h"

namespace {

const std::string kData = std::string(DRAVO_TEST_DATA_DIR) + "/textures/";

// A private temporary folder (and so a private texture cache) and a fresh
// global handler for one test; both go back afterwards.
class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fSavedTemp = DEUniverse::DravoTempPath();
    DEUniverse::SetDravoTempPath(BPath(fTemp.Path().c_str(), BPath::kPosixPath));
    fSavedHandler = gTextureHandler;
    fHandler = std::make_unique<DETextureHandler>(nullptr);
    gTextureHandler = fHandler.get();
    fSavedScene = DEScene::msCurrentScene;
    fSavedDisplay = gHidLineResolver;
    fSavedCustom = gCustomRendered;
    DETextureCache::TheCache().ClearPending();
  }
  void TearDown() override {
    gCustomRendered = fSavedCustom;
    gHidLineResolver = fSavedDisplay;
    DEScene::msCurrentScene = fSavedScene;
    fHandler.reset();
    gTextureHandler = fSavedHandler;
    DEUniverse::SetDravoTempPath(fSavedTemp);
    DETextureCache::TheCache().ClearPending();
    gMemAllocFailed = 0;
  }
  // A copy of a fixture in the test's folder, under the given name.
  std::string Copy(const char* fixture, const std::string& as) {
    const std::string to = fTemp.Path() + "/" + as;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(kData + fixture, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }
  static void SetTime(const std::string& path, time_t seconds) {
    struct utimbuf times = {seconds, seconds};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
  }
  // The cache file of a picture.
  static std::string CacheFile(const std::string& picture) {
    return DETextureCache::GetCachePathForTexture(BPath(picture.c_str(), BPath::kPosixPath)).GetFullPath();
  }

  testsupport::TempFolder fTemp{"textures"};
  BPath fSavedTemp;
  DETextureHandler* fSavedHandler = nullptr;
  std::unique_ptr<DETextureHandler> fHandler;
  DEScene* fSavedScene = nullptr;
  void* fSavedDisplay = nullptr;
  int32_t fSavedCustom = 0;
};

// ---- registry ----

TEST_F(TextureTest, FreshHandlerHasPlaceholderAndToonRamps) {
  EXPECT_EQ(fHandler->NumImageMaps(), 6);
  DEMapInfo* placeholder = fHandler->GetTextureByIndex(1);
  ASSERT_NE(placeholder, nullptr);
  EXPECT_FALSE(placeholder->SpecValid());
  EXPECT_EQ(placeholder->LoadTexture(0, false, true, false, false), -1) << "the placeholder never loads";
  char name[] = "NO_MAP";
  char full[1024] = "x";
  EXPECT_EQ(fHandler->FullPathFromName(name, full), 0);
  EXPECT_STREQ(full, "");
  for (unsigned long i = 2; i <= 6; ++i) {
    ASSERT_NE(fHandler->GetTextureByIndex(i), nullptr);
    EXPECT_EQ(std::string(fHandler->GetTextureByIndex(i)->FileName()), "toon" + std::to_string(i - 1) + ".png");
  }
  EXPECT_EQ(fHandler->GetTextureByIndex(0), nullptr);
  EXPECT_EQ(fHandler->GetTextureByIndex(7), nullptr);
}

// A name finds the entry of the file it may name: the same path, the bare
// file name, or a path whose folders agree with the entry's as far as both
// go, without regard to case; a file of that name in another folder is a
// texture of its own.
TEST_F(TextureTest, RegisteringFindsExistingEntriesOfTheSameFile) {
  const long wood = fHandler->AddTextureMap("/maps/wood.jpg", nullptr);
  EXPECT_EQ(wood, 7);
  // Registered in this order; entries 8 and 9 are new.
  const struct {
    const char* name;
    long entry;
  } names[] = {{"/maps/wood.jpg", 7},         {"/MAPS/WOOD.JPG", 7},     {"wood.jpg", 7},
               {"WOOD.JPG", 7},               {"maps/wood.jpg", 7},      {"../maps/wood.jpg", 7},
               {"C:\\maps\\wood.jpg", 7},     {"/other/WOOD.JPG", 8},    {"other/wood.jpg", 8},
               {"C:\\other\\wood.jpg", 8},    {"/maps/old/wood.jpg", 9}, {"old/wood.jpg", 9},
               {"/maps/wood.jpg", 7}};
  for (const auto& n : names) EXPECT_EQ(fHandler->AddTextureMap(n.name, nullptr), n.entry) << n.name;
  EXPECT_EQ(fHandler->NumImageMaps(), 9);
  EXPECT_EQ(fHandler->AddTextureMap(nullptr, nullptr), 0);
}

// Two files side by side whose names differ in case only are two textures;
// a name of another case that names no file of its own still finds the
// texture of its name, as do the record's own names.
TEST_F(TextureTest, FilesWhoseNamesDifferInCaseOnlyAreTwoEntries) {
  const std::string upper = Copy("wood.png", "maps/Wood.png");
  const std::string lower = Copy("wood.tif", "maps/wood.png");
  const long first = fHandler->AddTextureMap(upper.c_str(), nullptr);
  const long second = fHandler->AddTextureMap(lower.c_str(), nullptr);
  EXPECT_GT(first, 6);
  EXPECT_NE(second, first);
  EXPECT_EQ(fHandler->AddTextureMap(upper.c_str(), nullptr), first);
  EXPECT_EQ(fHandler->AddTextureMap(lower.c_str(), nullptr), second);
  EXPECT_EQ(fHandler->GetIndexByMapInfo(fHandler->GetTextureByName(lower.c_str())), second);
  EXPECT_EQ(fHandler->GetIndexByMapInfo(fHandler->GetTextureByName(upper.c_str())), first);
  EXPECT_EQ(fHandler->AddTextureMap((fTemp.Path() + "/maps/WOOD.PNG").c_str(), nullptr), first);
}

TEST_F(TextureTest, ExactAndCaselessLookups) {
  const long skin = fHandler->AddTextureMap("/maps/Skin.JPG", nullptr);
  ASSERT_GT(skin, 6);
  ASSERT_NE(fHandler->GetTextureByName("skin.jpg"), nullptr);
  EXPECT_EQ(fHandler->GetIndexByMapInfo(fHandler->GetTextureByName("skin.jpg")), skin);
  EXPECT_EQ(fHandler->FindTextureIndex("skin.jpg"), 0);
  EXPECT_EQ(fHandler->FindTextureIndex("Skin.JPG"), skin);
  EXPECT_EQ(fHandler->FindTextureIndex("/maps/Skin.JPG"), skin);
  EXPECT_EQ(fHandler->FindBumpIndex("Skin.JPG"), 0) << "no record is a bump record";
  // A stale cache hit is dropped: the list rebuilt, the name is new again.
  fHandler->InitializeTextureList();
  EXPECT_EQ(fHandler->GetTextureByName("skin.jpg"), nullptr);
}

TEST_F(TextureTest, GammaFollowsTheRegisteredExtension) {
  struct Case {
    const char* name;
    float gamma;
    bool linear;
  } cases[] = {{"wood.HDR", 1.0f, true}, {"wood.exr", 1.0f, true}, {"wood.tif", 2.2f, false}, {"wood.jpg", 2.2f, false}};
  for (const Case& c : cases) {
    DEMapInfo map;
    map.Init(0, c.name, "/maps");
    EXPECT_FLOAT_EQ(map.Gamma(), c.gamma) << c.name;
    EXPECT_EQ(map.IsLinearFile(), c.linear) << c.name;
  }
  DEMapInfo map;
  map.Init(0, "wood.jpg", "/maps");
  map.SetGamma(0.0f);
  EXPECT_FLOAT_EQ(map.Gamma(), 2.2f) << "gamma 0 is ignored";
  EXPECT_FLOAT_EQ(map.RenderGamma(), 1.0f) << "no current scene";
}

TEST_F(TextureTest, RenderGammaByRenderer) {
  detest::ReadingScene s;
  DEScene::msCurrentScene = &s.scene;
  s.scene.InitRenderOptions();
  ASSERT_NE(s.scene.fRenderOptions, nullptr);
  s.scene.fRenderOptions->SetRenderer(4);
  DEMapInfo jpeg, exr;
  jpeg.Init(0, "/maps/wood.jpg", nullptr);
  exr.Init(0, "/maps/wood.exr", nullptr);
  EXPECT_FLOAT_EQ(jpeg.RenderGamma(), 0.45454544f);
  EXPECT_FLOAT_EQ(exr.RenderGamma(), 1.0f);
  jpeg.SetUseSceneGamma(false);
  EXPECT_FLOAT_EQ(jpeg.RenderGamma(), 1.0f / 2.2f);
}

TEST_F(TextureTest, NeverResolvedRecordWritesItsRegisteredText) {
  DEMapInfo map;
  map.Init(0, "Runtime:textures:Odd Name.JPG", "/maps");
  EXPECT_EQ(std::string(map.FilePathForWrite(false).c_str()), "Runtime:textures:Odd Name.JPG");
}

TEST_F(TextureTest, ResolvePathStates) {
  const std::string file = Copy("wood.png", "maps/wood.png");
  DEMapInfo map;
  map.Init(0, file.c_str(), nullptr);
  bool changed = false;
  EXPECT_TRUE(map.ResolvePath(true, &changed, true));
  EXPECT_TRUE(changed);
  EXPECT_EQ(map.State(), DEMapInfo::kResolved);
  EXPECT_EQ(DETextureCache::TheCache().NumPending(), 1) << "a resolved file is queued for conversion";
  EXPECT_TRUE(map.ResolvePath(false, &changed, true));
  EXPECT_FALSE(changed) << "already resolved";

  DEMapInfo gone;
  gone.Init(0, (fTemp.Path() + "/maps/gone.png").c_str(), nullptr);
  EXPECT_FALSE(gone.ResolvePath(true, &changed, true));
  EXPECT_EQ(gone.State(), DEMapInfo::kPending) << "the search is put off";
}

// A texture named without a folder is the file beside the scene being read,
// whatever the file search found under that name for a scene read before
// from another folder.
TEST_F(TextureTest, BareNameResolvesBesideTheSceneBeingRead) {
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/scene_folders";
  BPath firstFolder((data + "/first").c_str(), BPath::kPosixPath, nullptr);
  BFileSearch::AddSearchPath(firstFolder, BFileSearch::kFileTypeAll, true, false);
  struct Case {
    const char* folder;
    const char* expected;
  } cases[] = {{"first", "/first/swatch.png"}, {"second", "/second/swatch.png"}};
  for (const Case& c : cases) {
    DESetSceneFolderForGeometry((data + "/" + c.folder).c_str());
    DEMapInfo map;
    map.Init(0, "swatch.png", nullptr);
    EXPECT_TRUE(map.ResolvePath(false, nullptr, false)) << c.folder;
    EXPECT_EQ(std::string(map.FullPath()), data + c.expected);
  }
  // A content root that holds the name keeps its place before the scene's folder.
  const BString root((data + "/first").c_str());
  BFileSearch::AppendRootPathStr(root);
  DEMapInfo rooted;
  rooted.Init(0, "swatch.png", nullptr);
  EXPECT_TRUE(rooted.ResolvePath(false, nullptr, false));
  EXPECT_EQ(std::string(rooted.FullPath()), data + "/first/swatch.png");
  BFileSearch::RemoveRootPathStr(BFileSearch::FindRootPathStrIndex(root));
  DESetSceneFolderForGeometry("");
  BFileSearch::RemoveSearchPath(firstFolder, BFileSearch::kFileTypeAll, false);
  BFileSearch::EmptyFilesFound();
}

// ---- loading ----

TEST_F(TextureTest, PreviewFormLoadsEveryFileKind) {
  for (const char* fixture : {"wood.png", "wood.jpg", "wood.tif", "wood.hdr", "wood.exr"}) {
    const std::string file = Copy(fixture, fixture);
    const long index = fHandler->AddTextureMap(file.c_str(), nullptr);
    DEMapInfo* map = fHandler->GetTextureByIndex(static_cast<unsigned long>(index));
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->LoadTexture(0, false, true, false, false), 0) << fixture;
    ASSERT_NE(map->PixMap(), nullptr) << fixture;
    EXPECT_EQ(map->MaxX() + 1, map->PixMap()->mWidth) << fixture;
    EXPECT_EQ(map->MaxY() + 1, map->PixMap()->mHeight) << fixture;
    EXPECT_EQ(map->KesmirePixMap(), nullptr);
  }
}

TEST_F(TextureTest, UnreadableFileClearsPathValidWithoutStoppingOthers) {
  const std::string bad = fTemp.Path() + "/bad.png";
  std::ofstream(bad) << "not an image";
  detest::RecordingAlert alert;
  DEMapInfo map;
  map.Init(0, bad.c_str(), nullptr);
  EXPECT_EQ(map.LoadTexture(0, false, true, false, false), -1);
  EXPECT_FALSE(map.PathValid());
  EXPECT_EQ(map.LoadTexture(0, false, true, false, false), -1) << "not tried again";
  EXPECT_EQ(gMemAllocFailed, 0) << "a bad file is not an allocation failure";
  EXPECT_EQ(alert.warnings.size(), 1u) << "reported once";
  DEMapInfo good;
  good.Init(0, Copy("wood.png", "good.png").c_str(), nullptr);
  EXPECT_EQ(good.LoadTexture(0, false, true, false, false), 0);
}

TEST(TextureShrink, ShrinkTest) {
  struct Case {
    unsigned side;
    int resolution;
    bool shrink;
  } cases[] = {{600, 512, true}, {600, 1024, false}, {200, 256, true}, {200, 300, false},
               {4096, 0, false}, {4097, 0, true},   {5000, -1, true}};
  for (const Case& c : cases)
    EXPECT_EQ(DEMapInfo::ShouldShrink(c.side, c.side, c.resolution), c.shrink) << c.side << " at " << c.resolution;
}

TEST(TextureShrink, CompDownTexMap) {
  struct Case {
    short w, h;
    int size;
    bool pow2;
    int ew, eh;
  } cases[] = {{5000, 300, 0, false, 4096, 300}, {5000, 300, 0, true, 4096, 256}, {1000, 1000, 300, true, 256, 256},
               {200, 200, 256, false, 200, 200}, {3, 1, 0, true, 2, 1}};
  for (const Case& c : cases) {
    DEMapInfo map;
    EXPECT_EQ(map.CompDownTexMap(c.size, c.pow2), -2) << "nothing loaded";
    auto* pixels = new BPixMap();
    pixels->IPixMap(c.w, c.h, false, 32);
    ASSERT_TRUE(pixels->Valid());
    map.SetPixMap(pixels);
    ASSERT_EQ(map.CompDownTexMap(c.size, c.pow2), 0);
    EXPECT_EQ(map.PixMap()->mWidth, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(map.PixMap()->mHeight, c.eh) << c.w << "x" << c.h;
  }
}

// Engine forms while rendering with the scanline engine.
class EngineTextureTest : public TextureTest {
 protected:
  void SetUp() override {
    TextureTest::SetUp();
    fScene = std::make_unique<detest::ReadingScene>();
    DEScene::msCurrentScene = &fScene->scene;
    fScene->scene.InitRenderOptions();
    fScene->scene.fRenderOptions->SetRenderer(1);
    ASSERT_EQ(fScene->scene.InitKesmireInterface(), 0);
    fDisplay.fScanlineRenderer = 1;
    gHidLineResolver = &fDisplay;
    gCustomRendered = 1;
  }
  void TearDown() override {
    gTextureHandler = nullptr;  // records of this test go before the scene
    fHandler.reset();
    fScene.reset();
    TextureTest::TearDown();
  }
  DEKesmireOptions* Settings() { return fScene->scene.fKesmire->KesmireOptionsPtr(); }

  std::unique_ptr<detest::ReadingScene> fScene;
  DEHidLineResolver fDisplay;
};

TEST_F(EngineTextureTest, DirectFormHoldsThePixels) {
  Settings()->useTextureCache = false;
  struct Case {
    const char* fixture;
    uint32_t kind;
  } cases[] = {{"wood.png", DEMapInfo::kEngineColor8}, {"wood.exr", DEMapInfo::kEngineFloat}};
  for (const Case& c : cases) {
    DEMapInfo map;
    map.Init(512, Copy(c.fixture, c.fixture).c_str(), nullptr);
    ASSERT_EQ(map.LoadTexture(512, false, false, false, false), 0) << c.fixture;
    ASSERT_NE(map.KesmirePixMap(), nullptr);
    EXPECT_EQ(map.KesmirePixMap()->flags, c.kind) << c.fixture;
    EXPECT_NE(map.KesmirePixMap()->data, nullptr);
    EXPECT_EQ(map.PixMap(), nullptr) << "no preview map for the direct form";
  }
}

TEST_F(EngineTextureTest, CacheFormConvertsOnceAndReusesAcrossRuns) {
  const std::string file = Copy("wood.png", "maps/wood.png");
  SetTime(file, time(nullptr) - 100);
  const long index = fHandler->AddTextureMap(file.c_str(), nullptr);
  fHandler->LoadTexturesForRender(0, 0);  // nothing in the scene uses it
  fHandler->GetTextureByIndex(static_cast<unsigned long>(index))->SetUsed(true);
  // The record loads for the render: a stand-in for the cache file.
  DEMapInfo* map = fHandler->GetTextureByIndex(static_cast<unsigned long>(index));
  ASSERT_EQ(map->LoadTexture(1024, false, false, false, false), 0);
  ASSERT_NE(map->KesmirePixMap(), nullptr);
  EXPECT_TRUE(DEMapInfo::HasValidMipMap(map->KesmirePixMap()));
  EXPECT_FLOAT_EQ(map->KesmirePixMap()->bounds.right, 5.0f);
  const std::string cache = CacheFile(file);
  struct stat first;
  ASSERT_EQ(stat(cache.c_str(), &first), 0);
  struct stat folder;
  ASSERT_EQ(stat((fTemp.Path() + "/DravoTextureCache").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // A second run (a new record) reuses the file.
  SetTime(cache, time(nullptr) - 10);
  DEMapInfo again;
  again.Init(1024, file.c_str(), nullptr);
  ASSERT_EQ(again.LoadTexture(1024, false, false, false, false), 0);
  struct stat second;
  ASSERT_EQ(stat(cache.c_str(), &second), 0);
  EXPECT_LE(second.st_mtime, time(nullptr) - 10) << "not rewritten";
}

// ---- the mip-map cache ----

// The cache file of a picture is named after its file name, told apart
// from pictures of that name in other folders; every spelling of one file
// (dots, links) names one cache file.
TEST_F(TextureTest, CacheFileNamesTellPicturesOfOneFileNameApart) {
  const std::string a = Copy("wood.jpg", "a/wood.jpg"), b = Copy("wood.jpg", "b/wood.jpg");
  std::filesystem::create_symlink(fTemp.Path() + "/a", fTemp.Path() + "/link");
  const std::string folder = fTemp.Path() + "/DravoTextureCache/";
  for (const std::string& picture : {a, b, std::string("/maps/wood.jpg")}) {
    const std::string cache = CacheFile(picture);
    EXPECT_EQ(cache.compare(0, folder.size(), folder), 0) << cache;
    const std::string tail = "-wood.jpg.exr";
    EXPECT_EQ(cache.substr(cache.size() - tail.size()), tail) << cache;
    EXPECT_EQ(cache.find('/', folder.size()), std::string::npos) << cache;
  }
  EXPECT_NE(CacheFile(a), CacheFile(b));
  EXPECT_NE(CacheFile(a), CacheFile("/maps/wood.jpg"));
  EXPECT_EQ(CacheFile(a), CacheFile(fTemp.Path() + "/b/../a/./wood.jpg"));
  EXPECT_EQ(CacheFile(a), CacheFile(fTemp.Path() + "/link/wood.jpg"));
}

TEST_F(TextureTest, PendingQueueFoldsRequests) {
  DETextureCache& cache = DETextureCache::TheCache();
  EXPECT_FALSE(cache.AddPending(BString(""), 1.0f));
  EXPECT_TRUE(cache.AddPending(BString("/maps/Wood.jpg"), 0.5f));
  EXPECT_FALSE(cache.AddPending(BString("/MAPS/wood.JPG"), 0.5f));
  EXPECT_EQ(cache.NumPending(), 1);
  EXPECT_TRUE(cache.AddPending(BString("/maps/wood.jpg"), 1.0f)) << "a new exponent";
  EXPECT_EQ(cache.NumPending(), 1);
  EXPECT_TRUE(cache.HasWork());
  EXPECT_EQ(cache.FilterTextureSync("/maps/missing.jpg", 1.0f), nullptr);
  EXPECT_FALSE(cache.HasWork()) << "emptied even when the conversion fails";
  EXPECT_FALSE(std::filesystem::exists(CacheFile("/maps/missing.jpg"))) << "no partial file";
}

// A disk that fills up just as a converted texture is closed (a file size
// limit one byte short of the whole file) fails the conversion: no handle is
// given for the texture and no file cut short stays in the cache to be
// rendered or taken up again.
TEST_F(TextureTest, ConversionThatRunsOutOfDiskLeavesNoCacheFile) {
  DETextureCache& cache = DETextureCache::TheCache();
  const std::string picture = Copy("wood.jpg", "wood.jpg");
  const std::string file = CacheFile(picture);
  delete cache.FilterTextureSync(picture.c_str(), 0.45454544f);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  ASSERT_EQ(unlink(file.c_str()), 0);

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = rlim_t(st.st_size) - 1;
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EFIMipMap* made = cache.FilterTextureSync(picture.c_str(), 0.45454544f);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(made, nullptr);
  delete made;
  EXPECT_FALSE(std::filesystem::exists(file)) << "no file cut short";
}

TEST_F(TextureTest, ReuseNeedsNewerFileSameGammaAndSameSource) {
  DETextureCache& cache = DETextureCache::TheCache();
  const std::string a = Copy("wood.jpg", "a/wood.jpg");
  const std::string b = Copy("wood.png", "b/wood.jpg");  // same name, other picture
  const time_t past = time(nullptr) - 1000;
  SetTime(a, past);
  SetTime(b, past);
  const std::string file = CacheFile(a), other = CacheFile(b);
  ASSERT_NE(file, other) << "each picture has a cache file of its own";
  delete cache.FilterTextureSync(a.c_str(), 0.45454544f);
  ASSERT_TRUE(std::filesystem::exists(file));
  auto stamp = [](const std::string& path) {
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mtime;
  };
  SetTime(file, past + 10);
  std::unique_ptr<EFIMipMap> reused(cache.DoFilterTexture(a.c_str(), 0.4545f));
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(stamp(file), past + 10) << "reused within 0.0001 of its gamma";
  std::unique_ptr<EFIMipMap> made(cache.DoFilterTexture(b.c_str(), 0.4545f));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(std::string(made->TexturePath()), b);
  EXPECT_EQ(stamp(file), past + 10) << "another folder's wood.jpg leaves this one's file alone";
  EXPECT_EQ(std::string(EFIMipMap(file.c_str()).TexturePath()), a);
  EXPECT_EQ(std::string(EFIMipMap(other.c_str()).TexturePath()), b);
  // A cache file that another picture's conversion left under this one's
  // name (two paths of one tag) is not taken for this picture's.
  std::filesystem::copy_file(other, file, std::filesystem::copy_options::overwrite_existing);
  SetTime(file, past + 10);
  std::unique_ptr<EFIMipMap> mine(cache.DoFilterTexture(a.c_str(), 0.4545f));
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(std::string(mine->TexturePath()), a);
  EXPECT_NE(stamp(file), past + 10) << "rebuilt from its own picture";
  SetTime(other, past + 10);
  std::unique_ptr<EFIMipMap> linear(cache.DoFilterTexture(b.c_str(), 1.0f));
  EXPECT_NE(stamp(other), past + 10) << "another gamma rebuilds";
  SetTime(b, past + 20);
  SetTime(other, past + 20);
  std::unique_ptr<EFIMipMap> sameSecond(cache.DoFilterTexture(b.c_str(), 1.0f));
  EXPECT_NE(stamp(other), past + 20) << "a source of the same second is converted again";
}

// A render description names its textures' converted files, or pictures to
// convert; either way the world's pixel map has the picture's own size (an
// image fitted to the frame is placed by it) and the converted file's name.
TEST_F(TextureTest, DescriptionTexturesGetThePictureSize) {
  const std::string wide = Copy("wood.png", "maps/wide.png");      // 5 x 3
  const std::string square = Copy("checker16.png", "maps/sq.png");  // 16 x 16
  delete DETextureCache::TheCache().FilterTextureSync(wide.c_str(), 0.45454544f);
  const struct {
    std::string named, file;
    float width, height;
  } cases[] = {{CacheFile(wide), CacheFile(wide), 5, 3}, {square, CacheFile(square), 16, 16}};
  for (const auto& c : cases) {
    char out[2048] = {0};
    auto* map = static_cast<TR_pixMap*>(
        DEKesmireInterface::sMipCacheFileProc(nullptr, c.named.c_str(), out, 0.45454544f, nullptr));
    ASSERT_NE(map, nullptr) << c.named;
    EXPECT_EQ(map->flags, DEMapInfo::kEngineMipMapFile);
    EXPECT_EQ(std::string(out), c.file);
    EXPECT_FLOAT_EQ(map->bounds.left, 0.0f);
    EXPECT_FLOAT_EQ(map->bounds.top, 0.0f);
    EXPECT_FLOAT_EQ(map->bounds.right, c.width) << c.named;
    EXPECT_FLOAT_EQ(map->bounds.bottom, c.height) << c.named;
    TR_platform_free(nullptr, map);
  }
}

// Two renders share the cache folder: one converted a picture for its
// description, another then converted it again for another decoding. The
// first render's description still gets its picture decoded as it says;
// a description whose picture is gone keeps the file it names.
TEST_F(TextureTest, DescriptionTexturesKeepTheirDecodingWhenTheCacheIsShared) {
  DETextureCache& cache = DETextureCache::TheCache();
  const std::string stone = Copy("wood.png", "maps/stone.png");
  const std::string bark = Copy("wood.tif", "maps/bark.tif");
  const std::string reference = fTemp.Path() + "/reference.exr";
  delete EFIMipMap::ConvertFromImage(stone.c_str(), reference.c_str(), false, 0.45454544f);
  delete cache.FilterTextureSync(stone.c_str(), 0.45454544f);
  delete cache.FilterTextureSync(bark.c_str(), 0.45454544f);
  // The other render's conversions.
  delete cache.FilterTextureSync(stone.c_str(), 1.0f);
  delete cache.FilterTextureSync(bark.c_str(), 1.0f);
  std::filesystem::remove(bark);
  for (const std::string& picture : {stone, bark}) {
    char out[2048] = {0};
    auto* map = static_cast<TR_pixMap*>(
        DEKesmireInterface::sMipCacheFileProc(nullptr, CacheFile(picture).c_str(), out, 0.45454544f, nullptr));
    ASSERT_NE(map, nullptr) << picture;
    EXPECT_EQ(std::string(out), CacheFile(picture));
    EXPECT_FLOAT_EQ(map->bounds.right, 5.0f);
    TR_platform_free(nullptr, map);
  }
  EXPECT_NEAR(EFIMipMap(CacheFile(stone).c_str()).Gamma(), 0.45454544f, 1e-6f);
  EXPECT_FLOAT_EQ(EFIMipMap(CacheFile(bark).c_str()).Gamma(), 1.0f) << "no picture to make it from";
  // Region by region the file holds the picture decoded for this render.
  EFITextureCache tiles(1 << 20);
  for (float v : {0.17f, 0.5f, 0.83f})
    for (float u : {0.1f, 0.5f, 0.9f}) {
      float r = 0, g = 0, b = 0, rr = 1, rg = 1, rb = 1;
      tiles.Lookup(CacheFile(stone).c_str(), r, g, b, EFITextureCache::eFilterBilinear, u, v, 0.0f, 0.0f);
      tiles.Lookup(reference.c_str(), rr, rg, rb, EFITextureCache::eFilterBilinear, u, v, 0.0f, 0.0f);
      EXPECT_NEAR(r, rr, 1e-3f) << u << ", " << v;
      EXPECT_NEAR(g, rg, 1e-3f) << u << ", " << v;
      EXPECT_NEAR(b, rb, 1e-3f) << u << ", " << v;
    }
}

// A picture's file name may take all the room a folder gives a name: it is
// still converted, told apart from a picture whose name differs only past
// where its cache file's name is cut, and the cut never splits a character.
TEST_F(TextureTest, PicturesOfTheLongestNamesAreConverted) {
  std::string umlauts;
  for (int i = 0; i < 125; ++i) umlauts += "\xc3\xa4";
  const struct {
    std::string name;
    const char* fixture;
    int width;
  } pictures[] = {
      {std::string(238, 'w') + ".png", "wood.png", 5},  // the longest kept whole
      {std::string(251, 'w') + ".png", "checker16.png", 16},
      {std::string(250, 'w') + "v.png", "wood.tif", 5},
      {"x" + umlauts + ".png", "checker256.png", 256},
  };
  std::vector<std::string> files;
  for (const auto& p : pictures) {
    const std::string picture = Copy(p.fixture, "maps/" + p.name);
    std::unique_ptr<EFIMipMap> mip(DETextureCache::TheCache().FilterTextureSync(picture.c_str(), 1.0f));
    ASSERT_NE(mip, nullptr) << p.name.size() << " characters";
    EXPECT_EQ(std::string(mip->TexturePath()), picture);
    EXPECT_EQ(mip->Width(), p.width);
    const std::string file = std::filesystem::path(CacheFile(picture)).filename().string();
    EXPECT_LE(file.size(), 255u);
    files.push_back(file);
  }
  EXPECT_EQ(files[0].substr(9), pictures[0].name + ".exr");
  EXPECT_NE(files[1], files[2]);
  const std::string cut = files[3].substr(9, files[3].size() - 9 - 4);
  EXPECT_EQ(cut[0], 'x');
  EXPECT_EQ(cut.size() % 2, 1u) << "whole characters only";
  EXPECT_EQ(cut.substr(1), umlauts.substr(0, cut.size() - 1));
}

// A texture put back to another version between two renders (a restored
// backup, a copy that keeps its time) may be older than its cache file: the
// render must still get the picture that is on disk now, and an untouched
// texture keeps its converted file.
TEST_F(TextureTest, ATexturePutBackToAnotherVersionIsConvertedAgain) {
  DETextureCache& cache = DETextureCache::TheCache();
  struct Case {
    const char* what;
    const char* then;  // fixture on disk at the second render
    int thenAge;       // its age then, in seconds (the first is 1000 old)
    bool rebuilt;
    int32_t width;  // of the picture the second render gets
  } cases[] = {
      {"untouched", "checker16.png", 1000, false, 16},
      {"an older version put back", "wood.png", 2000, true, 5},
      {"another version with the old time", "checker256.png", 1000, true, 256},
  };
  const time_t now = time(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string picture = Copy("checker16.png", std::string(c.what) + "/map.png");
    SetTime(picture, now - 1000);
    const std::string file = CacheFile(picture);
    delete cache.FilterTextureSync(picture.c_str(), 0.45454544f);
    ASSERT_TRUE(std::filesystem::exists(file));
    SetTime(file, now - 500);
    Copy(c.then, std::string(c.what) + "/map.png");
    SetTime(picture, now - c.thenAge);
    std::unique_ptr<EFIMipMap> second(cache.FilterTextureSync(picture.c_str(), 0.45454544f));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Width(), c.width);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime != now - 500, c.rebuilt);
    EXPECT_EQ(EFIMipMap(file.c_str()).Width(), c.width) << "the cache file holds the picture on disk";
  }
}

TEST_F(TextureTest, ClearKeepsNewestWithinTheLimit) {
  const std::string folder = fTemp.Path() + "/DravoTextureCache";
  mkdir(folder.c_str(), 0700);
  struct File {
    const char* name;
    int mib;
    time_t age;
  } files[] = {{"a.exr", 60, 10}, {"b.exr", 50, 20}, {"c.png", 30, 30}};
  const time_t now = time(nullptr);
  for (const File& f : files) {
    const std::string path = folder + "/" + f.name;
    ASSERT_EQ(truncate((std::ofstream(path), path.c_str()), static_cast<off_t>(f.mib) * 1048576), 0);
    SetTime(path, now - f.age);
  }
  mkdir((folder + "/sub.exr").c_str(), 0700);
  std::ofstream(folder + "/keep.txt") << "x";
  DETextureCache::TheCache().Clear(100);
  EXPECT_TRUE(std::filesystem::exists(folder + "/a.exr"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/b.exr"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/c.png"));
  DETextureCache::TheCache().Clear(-1);
  EXPECT_TRUE(std::filesystem::exists(folder + "/a.exr")) << "a negative limit deletes nothing";
  DETextureCache::TheCache().Clear(0);
  EXPECT_FALSE(std::filesystem::exists(folder + "/a.exr"));
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/sub.exr")) << "only plain files are deleted";
  EXPECT_TRUE(std::filesystem::exists(folder + "/keep.txt"));
  std::filesystem::remove_all(folder);
  DETextureCache::TheCache().Clear(0);  // a missing folder: nothing happens
}

TEST_F(TextureTest, WorkerConvertsOneQueuedTexture) {
  DETextureCache& cache = DETextureCache::TheCache();
  const std::string file = Copy("wood.png", "w/wood.png");
  SetTime(file, time(nullptr) - 100);
  cache.AddPending(BString(file.c_str()), 1.0f);
  EXPECT_EQ(cache.FilterPendingTextureASync(), 1);
  for (int i = 0; i < 500 && (cache.Busy() || cache.HasWork()); ++i) usleep(10000);
  EXPECT_FALSE(cache.Busy());
  EXPECT_FALSE(cache.HasWork());
  EXPECT_TRUE(std::filesystem::exists(CacheFile(file)));
}

// A worker that cannot be started (here the address space has no room for
// its stack) leaves its texture to the caller, and the cache takes the next
// one as before. It used to stay busy for good: that texture and every
// later one waited for a worker that never was.
TEST_F(TextureTest, TextureWhoseWorkerCannotStartLeavesTheCacheFree) {
  if (testsupport::kSanitizedBuild) GTEST_SKIP() << "no address space cap under a sanitizer";
  // A fresh process: a stack that an earlier test's thread left in the
  // thread library's cache would let the thread start in spite of the cap.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DETextureCache& cache = DETextureCache::TheCache();
  const std::string file = Copy("wood.png", "w/wood.png");
  SetTime(file, time(nullptr) - 100);
  auto convertWithoutRoomForAThread = [&] {
    cache.AddPending(BString(file.c_str()), 1.0f);
    {
      testsupport::ScopedAddressSpaceCap cap(testsupport::AddressSpaceHeld() + (192 << 10));
      if (!cap.Set()) _exit(2);
      cache.FilterPendingTextureASync();
    }
    if (cache.Busy()) _exit(3);
    if (cache.HasWork()) _exit(4);
    // With room again, the next conversion gets its worker.
    cache.AddPending(BString(file.c_str()), 1.0f);
    cache.FilterPendingTextureASync();
    for (int i = 0; i < 6000 && (cache.Busy() || cache.HasWork()); ++i) usleep(10000);
    _exit(!cache.Busy() && std::filesystem::exists(CacheFile(file)) ? 0 : 5);
  };
  EXPECT_EXIT(convertWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}

// ---- engine pixel maps and binding ----

TEST(TextureBinding, BucketBecomesUnpaddedRows) {
  uint32_t pixels[2][4] = {{1, 2, 3, 0xdead}, {4, 5, 6, 0xbeef}};  // rows padded to four words
  CPB_PixelBucket bucket{};
  bucket.mBaseAddr = reinterpret_cast<unsigned char*>(pixels);
  bucket.mRowBytes = 16;
  bucket.mWidth = 3;
  bucket.mHeight = 2;
  bucket.mPixelBits = 32;
  bucket.mDepth = 32;
  bucket.mBytesPerPixel = 4;
  bucket.mTopDown = 1;
  bucket.mRow0 = bucket.mBaseAddr;
  bucket.mRowStep = 16;
  bucket.mValid = 1;
  TR_pixMap* map = CreateKesmirePixMapFromBucket(&bucket);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->flags, 1u);
  EXPECT_FLOAT_EQ(map->bounds.right, 3.0f);
  EXPECT_FLOAT_EQ(map->bounds.bottom, 2.0f);
  const uint32_t expected[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(memcmp(map->data, expected, sizeof(expected)), 0);
  TR_pixMap_destroyPixMap(map);
  TR_platform_free(nullptr, map);
  EXPECT_EQ(CreateKesmirePixMapFromBucket(nullptr), nullptr);
  bucket.mValid = 0;
  EXPECT_EQ(CreateKesmirePixMapFromBucket(&bucket), nullptr);
}

TEST_F(EngineTextureTest, EnginePixMapGamma) {
  DEMapInfo map;
  map.Init(0, "/maps/wood.jpg", nullptr);
  auto* pixels = new BPixMap();
  pixels->IPixMap(4, 3, false, 32);
  map.SetPixMap(pixels);
  DEKesmireInterface* saved = sKesmireInterface;
  sKesmireInterface = fScene->scene.fKesmire;
  Settings()->useGamma = true;
  Settings()->gamma = 2.2f;
  ASSERT_EQ(CreateKesmirePixMap(&map, 0), 0);
  EXPECT_FLOAT_EQ(map.KesmirePixMap()->gammaExponent, 2.2f) << "the settings' gamma, not its inverse";
  Settings()->useGamma = false;
  ASSERT_EQ(CreateKesmirePixMap(&map, 1), 0);
  EXPECT_FLOAT_EQ(map.KesmirePixMap()->gammaExponent, 1.0f);
  EXPECT_EQ(map.PixMap(), nullptr) << "released while rendering";
  EXPECT_EQ(CreateKesmirePixMap(&map, 0), -1) << "nothing loaded";
  sKesmireInterface = saved;
}

TEST_F(TextureTest, LoadViaHandlerAndFindIndex) {
  const std::string file = Copy("wood.png", "maps/wood.png");
  const long index = fHandler->AddTextureMap(file.c_str(), nullptr);
  DEMapInfo* record = nullptr;
  EXPECT_FALSE(DravoKesmireLoadTextureViaHandler(0, false, false, nullptr, &record));
  EXPECT_TRUE(DravoKesmireLoadTextureViaHandler(static_cast<unsigned long>(index), false, false, nullptr, &record));
  EXPECT_EQ(record, fHandler->GetTextureByIndex(static_cast<unsigned long>(index)));
  EXPECT_EQ(FindDravoTextureIndex(file.c_str(), false), index);
  EXPECT_EQ(FindDravoTextureIndex("elsewhere/wood.png", false), index) << "by file name";
  EXPECT_EQ(FindDravoTextureIndex("NO_MAP", false), -1);
  EXPECT_EQ(FindDravoTextureIndex(nullptr, false), -1);
  // A missing file is offered to the SDK with the part after the last colon.
  static std::string asked;
  static std::string answer;
  answer = Copy("wood.tif", "found/other.tif");
  gDELocateMissingTextureProc = [](const char* name, BString* full, BString*) {
    asked = name;
    *full = answer.c_str();
    return true;
  };
  const int found = FindDravoTextureIndex("Runtime:textures:nowhere:other.tif", false);
  gDELocateMissingTextureProc = nullptr;
  EXPECT_EQ(asked, "other.tif");
  EXPECT_GT(found, index);
}

// A missing image named by more than 1,023 characters is offered to the SDK
// by the name after the last colon of the whole path, not of its first 1,023
// characters.
TEST_F(TextureTest, ALongMissingImageIsOfferedByItsOwnName) {
  static std::string asked;
  static std::string answer;
  answer = Copy("wood.tif", "found/long.tif");
  gDELocateMissingTextureProc = [](const char* name, BString* full, BString*) {
    asked = name;
    *full = name == std::string("long.tif") ? answer.c_str() : "";
    return true;
  };
  struct Case {
    std::string path, offered;
  } cases[] = {
      {"Runtime:textures:" + std::string(1100, 'd') + ":long.tif", "long.tif"},
      {"/nowhere/" + std::string(1100, 'e') + "/other.tif", "/nowhere/" + std::string(1100, 'e') + "/other.tif"},
  };
  for (const Case& c : cases) {
    asked.clear();
    FindDravoTextureIndex(c.path.c_str(), false);
    EXPECT_EQ(asked, c.offered) << c.path.substr(0, 20);
  }
  gDELocateMissingTextureProc = nullptr;
}

TEST_F(TextureTest, UpdateFunctionsWalkUpstreamToTheImage) {
  const std::string file = Copy("wood.png", "maps/wood.png");
  const long index = fHandler->AddTextureMap(file.c_str(), nullptr);
  DEKesmireInterface::AddStdShaderNodes();
  std::unique_ptr<DEKesmireShaderNode> image(DEKesmireInterface::CreateShaderNode("image_map"));
  std::unique_ptr<DEKesmireShaderNode> math(DEKesmireInterface::CreateShaderNode("color_math"));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(math, nullptr);
  DEKesmireInput* source = image->InputByInternalName("Image_Source");
  ASSERT_NE(source, nullptr);
  source->SetTheString(file.c_str());
  if (DEKesmireInput* u = image->InputByInternalName("U_Scale")) u->fValues[0] = 3.0f;
  ASSERT_GT(math->NumInputs(), 0);
  math->Input(0)->fLink = image->Output(0);
  ASSERT_EQ(math->Input(0)->IncomingNode(true), image.get());
  MEMaterial material;
  EXPECT_TRUE(UpdateDravoKdTexture(&material, math.get()));
  EXPECT_EQ(material.fTextureMapIndex, index);
  ASSERT_NE(material.fMapInfo[0], nullptr);
  EXPECT_FLOAT_EQ(material.fMapInfo[0]->uScale, 3.0f);
  EXPECT_FALSE(UpdateDravoSceneBump(&material, nullptr));
  EXPECT_EQ(material.fBumpMapIndex, 0) << "cleared even without a node";
  EXPECT_FALSE(UpdateDravoKdTexture(nullptr, math.get()));
}

// The image-mapped mode is a number input that a scene file may leave at an
// overflowed value ("1e400") or one of no number; such a value names no
// mode and leaves the default, while a real value is cut toward zero.
TEST_F(TextureTest, PlacementModeOfNoNumberKeepsTheDefault) {
  DEKesmireInterface::AddStdShaderNodes();
  std::unique_ptr<DEKesmireShaderNode> image(DEKesmireInterface::CreateShaderNode("image_map"));
  ASSERT_NE(image, nullptr);
  DEKesmireInput* mode = image->InputByInternalName("Image_Mapped");
  DEKesmireInput* strength = image->InputByInternalName("Texture_Strength");
  ASSERT_TRUE(mode && strength);
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    int32_t expected;
  } cases[] = {{2.9f, 2}, {-1.5f, -1}, {3.0f, 3},     {inf, 0},
               {-inf, 0}, {1e10f, 0},   {-1e10f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    MEMaterial material;
    mode->fValues[0] = c.value;
    strength->fValues[0] = 0.25f;
    UpdateDravoMaterialTMapInfo(&material, 2, image.get());
    ASSERT_NE(material.fMapInfo[2], nullptr);
    EXPECT_EQ(material.fMapInfo[2]->imageMapped, c.expected) << c.value;
    EXPECT_FLOAT_EQ(material.fMapInfo[2]->textureStrength, 0.25f) << "the other fields are read all the same";
  }
}

// Forty colour-math nodes, each taking both its first inputs from the one
// below it, lead to no picture; the picture is on the top node's other
// input. The walk upstream must not follow every one of the 2^40 ways
// through the chain before it reaches the picture.
TEST_F(TextureTest, UpdateFunctionsWalkEachNodeOnceThroughNodesSharedByManyInputs) {
  const std::string file = Copy("wood.png", "maps/wood.png");
  const long index = fHandler->AddTextureMap(file.c_str(), nullptr);
  DEKesmireInterface::AddStdShaderNodes();
  std::vector<std::unique_ptr<DEKesmireShaderNode>> chain;
  for (int i = 0; i < 40; ++i) {
    chain.emplace_back(DEKesmireInterface::CreateShaderNode("color_math"));
    ASSERT_NE(chain.back(), nullptr);
    ASSERT_GE(chain.back()->NumInputs(), 2);
    if (i > 0) chain[i]->Input(0)->fLink = chain[i]->Input(1)->fLink = chain[i - 1]->Output(0);
  }
  std::unique_ptr<DEKesmireShaderNode> image(DEKesmireInterface::CreateShaderNode("image_map"));
  std::unique_ptr<DEKesmireShaderNode> top(DEKesmireInterface::CreateShaderNode("color_math"));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(top, nullptr);
  image->InputByInternalName("Image_Source")->SetTheString(file.c_str());
  top->Input(0)->fLink = chain.back()->Output(0);
  top->Input(1)->fLink = image->Output(0);
  MEMaterial material;
  EXPECT_TRUE(UpdateDravoKdTexture(&material, top.get()));
  EXPECT_EQ(material.fTextureMapIndex, index);
  EXPECT_FALSE(UpdateDravoSceneBump(&material, chain.back().get()));
  EXPECT_EQ(material.fBumpMapIndex, 0);
  top->Input(0)->fLink = top->Input(1)->fLink = nullptr;
  for (auto& node : chain) node->Input(0)->fLink = node->Input(1)->fLink = nullptr;
}

// ---- map lines of scene files ----

TEST_F(TextureTest, MapLinesRegisterAndWrite) {
  testsupport::TempFolder folder("maplines");
  const std::string path = folder.Path() + "/lines.txt";
  std::ofstream(path) << " \"/maps/wood.tif\"\n 0 0\nbumpMap \"/maps/bump.jpg\"\n 1 2\nNO_MAP\n";
  BFile file(path.c_str(), "r");
  ASSERT_TRUE(file.IsOpen());
  long slot = 99;
  char keyword[] = "textureMap";
  movieInfoCmd_getMap(&file, nullptr, keyword, nullptr, &slot);
  EXPECT_EQ(slot, 7);
  DEMapInfo* wood = fHandler->GetTextureByIndex(7);
  EXPECT_FLOAT_EQ(wood->Gamma(), 2.2f);
  char bumpWord[] = "bumpMap";
  char word[64];
  ASSERT_TRUE(file.getword(word, sizeof word));
  EXPECT_STREQ(word, "bumpMap");
  movieInfoCmd_getMap(&file, nullptr, bumpWord, nullptr, &slot);
  EXPECT_EQ(slot, 8);
  EXPECT_FLOAT_EQ(fHandler->GetTextureByIndex(8)->Gamma(), 1.0f) << "a new bump map is linear";
  EXPECT_FALSE(fHandler->GetTextureByIndex(8)->UseSceneGamma());
  movieInfoCmd_getMap(&file, nullptr, keyword, nullptr, &slot);
  EXPECT_EQ(slot, 0) << "NO_MAP";
  file.Close();

  const std::string out = folder.Path() + "/out.txt";
  BFile writer(out.c_str(), "w");
  ASSERT_TRUE(writer.IsOpen());
  EXPECT_EQ(writeMapInfo(&writer, wood, "textureMap"), 0);
  writer.Close();
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "\t\ttextureMap \"/maps/wood.tif\"\n \t\t\t\t0 0 \n");
}

// A map line naming its image by more than 255 characters, with an image at
// the first 255 of them: the map registered and written back is the one
// named, not the shorter name.
TEST_F(TextureTest, MapLinesLongerThan255CharactersKeepTheWholeName) {
  testsupport::TempFolder folder("maplines");
  const std::string dir = folder.Path() + "/" + std::string(200, 'm');
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string image = dir + "/" + std::string(100, 'n') + ".tif";
  std::ofstream(image) << "named";
  std::ofstream(image.substr(0, 255)) << "cut";
  const std::string path = folder.Path() + "/lines.txt";
  std::ofstream(path) << " \"" << image << "\"\n 0 0\n";
  BFile file(path.c_str(), "r");
  ASSERT_TRUE(file.IsOpen());
  long slot = -1;
  char keyword[] = "textureMap";
  movieInfoCmd_getMap(&file, nullptr, keyword, nullptr, &slot);
  file.Close();
  ASSERT_GT(slot, 0);
  const std::string out = folder.Path() + "/out.txt";
  BFile writer(out.c_str(), "w");
  ASSERT_TRUE(writer.IsOpen());
  EXPECT_EQ(writeMapInfo(&writer, fHandler->GetTextureByIndex(slot), "textureMap"), 0);
  writer.Close();
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "\t\ttextureMap \"" + image + "\"\n \t\t\t\t0 0 \n");
}

}  // namespace

namespace {

// The material of that name on the scene's actor of that internal name.
MEMaterial* MaterialOf(detest::ReadingScene& s, const char* actor, const char* name) {
  DEActor3D* a = s.scene.GetActorByInternalName(actor);
  return a ? a->FindMaterial(name) : nullptr;
}

// Scene text read with the texture handler in place: the "textureInfo"
// block and a material's map lines register their files; the material
// writes the registered paths back.
TEST_F(TextureTest, SceneMapLinesRegisterAndMaterialsWriteThemBack) {
  detest::ReadingScene s;
  const std::string text =
      "{\ntextureInfo\n{\ntextureMap \"/maps/pre.png\"\n 0 0\nbumpMap \"/maps/pre_bump.jpg\"\n 0 0\n}\n"
      "prop a\n{\nmaterial Skin\n{\nKdColor 1 1 1 1\ntextureMap \"/maps/wood.tif\"\n 0 0\n"
      "bumpMap NO_MAP\n0 0\ntransparencyMap \"/maps/alpha.png\"\n 0 0\n}\n}\n}\n";
  const std::string path = fTemp.Path() + "/scene.dv3";
  std::ofstream(path) << text;
  ASSERT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  EXPECT_EQ(fHandler->FindTextureIndex("pre.png"), 7);
  EXPECT_EQ(fHandler->FindTextureIndex("pre_bump.jpg"), 8);
  EXPECT_FLOAT_EQ(fHandler->GetTextureByIndex(8)->Gamma(), 1.0f);
  DEActor3D* actor = s.scene.GetActorByInternalName("a");
  ASSERT_NE(actor, nullptr);
  MEMaterial* m = actor->FindMaterial("Skin");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->fTextureMapIndex, fHandler->FindTextureIndex("wood.tif"));
  EXPECT_EQ(m->fBumpMapIndex, 1) << "NO_MAP";
  EXPECT_EQ(m->fTransparencyMapIndex, fHandler->FindTextureIndex("alpha.png"));
  EXPECT_FALSE(fHandler->GetTextureByIndex(static_cast<unsigned long>(m->fTransparencyMapIndex))->UseSceneGamma());

  const std::string out = fTemp.Path() + "/material.txt";
  {
    std::unique_ptr<BFile> file(BFile::OpenFile(out.c_str(), BFile::kOpenWrite, false));
    ASSERT_TRUE(file);
    ASSERT_EQ(writeMaterial(file.get(), m), 0);
    file->Close();
  }
  std::ifstream in(out);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("\t\ttextureMap \"/maps/wood.tif\"\n \t\t\t\t0 0 \n"), std::string::npos) << written;
  EXPECT_NE(written.find("\t\tbumpMap NO_MAP\n"), std::string::npos) << written;
}

// Map lines of two props' materials naming, by file name alone, two
// pictures beside the scene whose names differ in case only: each
// material gets its own texture, resolved to its own file; a third name of
// another case that names no file of its own still finds one of them.
TEST_F(TextureTest, SceneMapLinesOfNamesDifferingInCaseOnlyAreTwoTextures) {
  detest::ReadingScene s;
  const std::string upper = Copy("wood.png", "scene/Wood.png");
  const std::string lower = Copy("wood.tif", "scene/wood.png");
  const std::string text =
      "{\nprop oakBoard\n{\nmaterial Oak\n{\nKdColor 1 1 1 1\ntextureMap \"Wood.png\"\n 0 0\n}\n}\n"
      "prop birchBoard\n{\nmaterial Birch\n{\nKdColor 1 1 1 1\ntextureMap \"wood.png\"\n 0 0\n}\n}\n"
      "prop ashBoard\n{\nmaterial Ash\n{\nKdColor 1 1 1 1\ntextureMap \"WOOD.PNG\"\n 0 0\n}\n}\n}\n";
  const std::string path = fTemp.Path() + "/scene/boards.dv3";
  std::ofstream(path) << text;
  ASSERT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  MEMaterial* oak = MaterialOf(s, "oakBoard", "Oak");
  MEMaterial* birch = MaterialOf(s, "birchBoard", "Birch");
  MEMaterial* ash = MaterialOf(s, "ashBoard", "Ash");
  ASSERT_TRUE(oak && birch && ash);
  ASSERT_GT(oak->fTextureMapIndex, 6);
  ASSERT_GT(birch->fTextureMapIndex, 6);
  EXPECT_NE(oak->fTextureMapIndex, birch->fTextureMapIndex) << "wood.png took the texture of Wood.png";
  EXPECT_TRUE(ash->fTextureMapIndex == oak->fTextureMapIndex || ash->fTextureMapIndex == birch->fTextureMapIndex)
      << ash->fTextureMapIndex;
  const struct {
    MEMaterial* material;
    std::string file;
  } cases[] = {{oak, upper}, {birch, lower}};
  for (const auto& c : cases) {
    DEMapInfo* map = fHandler->GetTextureByIndex(static_cast<unsigned long>(c.material->fTextureMapIndex));
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->ResolvePath(false, nullptr, false)) << c.file;
    struct stat want, got;
    ASSERT_EQ(stat(c.file.c_str(), &want), 0);
    ASSERT_EQ(stat(map->FullPath(), &got), 0) << map->FullPath();
    EXPECT_EQ(got.st_ino, want.st_ino) << c.file << " resolved to " << map->FullPath();
  }
}

// Two props' materials, each with a colour and a bump map of its own: one
// names its pictures by file name alone (beside the scene), the other by
// full paths to pictures of the same file names in another folder. Each
// material gets textures of its own, resolved to its own files; the full
// path of a picture beside the scene still finds that picture's texture.
TEST_F(TextureTest, SceneMapLinesOfBareNamesAndFullPathsOfOneFileNameAreTheirOwnTextures) {
  detest::ReadingScene s;
  const std::string oakWood = Copy("wood.png", "scene/wood.png");
  const std::string oakBumps = Copy("bumps16.png", "scene/bumps.png");
  const std::string birchWood = Copy("checker256.png", "other/wood.png");
  const std::string birchBumps = Copy("checker16.png", "other/bumps.png");
  const std::string text =
      "{\nprop oakBoard\n{\nmaterial Oak\n{\nKdColor 1 1 1 1\ntextureMap \"wood.png\"\n 0 0\n"
      "bumpMap \"bumps.png\"\n 0 0\n}\n}\n"
      "prop birchBoard\n{\nmaterial Birch\n{\nKdColor 1 1 1 1\ntextureMap \"" + birchWood + "\"\n 0 0\n"
      "bumpMap \"" + birchBumps + "\"\n 0 0\n}\n}\n"
      "prop ashBoard\n{\nmaterial Ash\n{\nKdColor 1 1 1 1\ntextureMap \"" + oakWood + "\"\n 0 0\n}\n}\n}\n";
  const std::string path = fTemp.Path() + "/scene/boards.dv3";
  std::ofstream(path) << text;
  ASSERT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  MEMaterial* oak = MaterialOf(s, "oakBoard", "Oak");
  MEMaterial* birch = MaterialOf(s, "birchBoard", "Birch");
  MEMaterial* ash = MaterialOf(s, "ashBoard", "Ash");
  ASSERT_TRUE(oak && birch && ash);
  EXPECT_NE(oak->fTextureMapIndex, birch->fTextureMapIndex) << "the other folder's wood.png took the scene's";
  EXPECT_NE(oak->fBumpMapIndex, birch->fBumpMapIndex) << "the other folder's bumps.png took the scene's";
  EXPECT_EQ(ash->fTextureMapIndex, oak->fTextureMapIndex) << "one picture, one texture";
  const struct {
    long index;
    std::string file;
  } cases[] = {{oak->fTextureMapIndex, oakWood},
               {oak->fBumpMapIndex, oakBumps},
               {birch->fTextureMapIndex, birchWood},
               {birch->fBumpMapIndex, birchBumps}};
  for (const auto& c : cases) {
    ASSERT_GT(c.index, 6) << c.file;
    DEMapInfo* map = fHandler->GetTextureByIndex(static_cast<unsigned long>(c.index));
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(map->ResolvePath(false, nullptr, false)) << c.file;
    struct stat want, got;
    ASSERT_EQ(stat(c.file.c_str(), &want), 0);
    ASSERT_EQ(stat(map->FullPath(), &got), 0) << map->FullPath();
    EXPECT_EQ(got.st_ino, want.st_ino) << c.file << " resolved to " << map->FullPath();
  }
}

// Freeing and reloading: records of files that cannot be used go back to
// unresolved; pending ones are found again when their file appears.
TEST_F(TextureTest, FreeingAndPendingRecords) {
  const long missing = fHandler->AddTextureMap((fTemp.Path() + "/later.png").c_str(), nullptr);
  DEMapInfo* map = fHandler->GetTextureByIndex(static_cast<unsigned long>(missing));
  map->SetMissing();
  fHandler->FreeTextures();
  EXPECT_EQ(map->State(), DEMapInfo::kUnresolved);
  EXPECT_FALSE(map->PathValid()) << "not loadable until initialised again";
  EXPECT_TRUE(fHandler->NeedsTextureLoad());

  const long pending = fHandler->AddTextureMap((fTemp.Path() + "/soon.png").c_str(), nullptr);
  DEMapInfo* soon = fHandler->GetTextureByIndex(static_cast<unsigned long>(pending));
  EXPECT_FALSE(soon->ResolvePath(true, nullptr, false));
  EXPECT_EQ(soon->State(), DEMapInfo::kPending);
  Copy("wood.png", "soon.png");
  bool changed = false;
  fHandler->ResolvePendingTextures(false, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(soon->State(), DEMapInfo::kResolved);

  // The same resolution as the preview's frees nothing.
  ASSERT_EQ(soon->LoadTexture(0, false, true, false, false), 0);
  fHandler->SetForceRes(fHandler->PreviewRes());
  EXPECT_NE(soon->PixMap(), nullptr);
  fHandler->SetForceRes(fHandler->PreviewRes() + 100);
  EXPECT_EQ(soon->PixMap(), nullptr);
}

}  // namespace

namespace {

// Sizes read from a file are checked before they size memory: a side the
// preview map cannot hold, or more pixels than any texture may have, is
// refused cleanly.
TEST_F(TextureTest, OversizedImagesAreRefusedBeforeLoading) {
  struct Case {
    unsigned width, height;
    bool writePixels;
    int result;
  } cases[] = {{2, 2, true, 0}, {32768, 1, true, -1}, {20000, 20000, false, -1}};
  detest::RecordingAlert alert;
  for (const Case& c : cases) {
    const std::string path = fTemp.Path() + "/big_" + std::to_string(c.width) + ".ppm";
    {
      std::ofstream out(path, std::ios::binary);
      out << "P6\n" << c.width << " " << c.height << "\n255\n";
      if (c.writePixels) out << std::string(static_cast<size_t>(c.width) * c.height * 3, '\x40');
    }
    DEMapInfo map;
    map.Init(0, path.c_str(), nullptr);
    EXPECT_EQ(map.LoadTexture(0, false, true, false, false), c.result) << c.width << "x" << c.height;
    EXPECT_EQ(map.PathValid(), c.result == 0);
    EXPECT_EQ(gMemAllocFailed, 0) << "a refused size is not an allocation failure";
  }
}

}  // namespace

namespace {

// Loading the visible scene marks exactly the textures that the shader
// trees' roots read, and loads them.
TEST_F(TextureTest, LoadTexturesMarksWhatTheRootsRead) {
  detest::ReadingScene s;
  const std::string data = std::string(DRAVO_TEST_DATA_DIR) + "/dengine/";
  std::filesystem::copy_file(data + "material_quad.obj", fTemp.Path() + "/material_quad.obj");
  std::filesystem::create_directories(fTemp.Path() + "/textures");
  std::ofstream(fTemp.Path() + "/textures/checker.ppm") << "P3\n1 1\n255\n0 0 0\n";
  std::ifstream in(data + "textured_prop.dv3");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = text.find("@FOLDER@"); at != std::string::npos; at = text.find("@FOLDER@"))
    text.replace(at, 8, fTemp.Path());
  const std::string path = fTemp.Path() + "/scene.dv3";
  std::ofstream(path) << text;
  ASSERT_EQ(s.scene.ReadScript(path.c_str(), 0, nullptr, 0, 0, 1), 0);
  const long checker = fHandler->AddTextureMap((fTemp.Path() + "/textures/checker.ppm").c_str(), nullptr);
  const long unused = fHandler->AddTextureMap(Copy("wood.png", "unused.png").c_str(), nullptr);
  fHandler->SetScene(&s.scene);
  fHandler->LoadTextures(0, 0);
  EXPECT_TRUE(fHandler->GetTextureByIndex(static_cast<unsigned long>(checker))->Used());
  EXPECT_FALSE(fHandler->GetTextureByIndex(static_cast<unsigned long>(unused))->Used());
  EXPECT_FALSE(fHandler->NeedsTextureLoad());
  fHandler->FreeUnusedTextures();
  EXPECT_TRUE(fHandler->GetTextureByIndex(static_cast<unsigned long>(checker))->Used());
  fHandler->SetScene(nullptr);
}

}  // namespace
