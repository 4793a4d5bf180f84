// The render interface on the sample scene: a posed frame is exported as a
// render description, which renders in render mode into a tile file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <Imath/half.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DEActor3D.h"
#include "DEKesmireInterface.h"
#include "DEKesmireShaderNode.h"
#include "DEKesmireShaderTree.h"
#include "DEScene.h"
#include "TR_Pipeline.h"
#include "TR_World.h"
#include "DvrMaterial.h"
#include "DvrScene.h"
#include "DvrUniverse.h"
#include "EFIMemoryBitmap.h"
#include "EFITiledReader.h"
#include "TDInterfaceImpl.h"
#include "TDRenderDriver.h"
#include "DEMapInfo.h"
#include "DETextureCache.h"
#include "DETextureHandler.h"
#include "MakeBOM.h"
#include "BPath.h"
#include "TempFolder.h"

namespace {

const std::string kSample = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/sample.dv3";
const std::string kSampleTexture = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/sample_texture.png";

struct SampleScene {
  SampleScene() {
    universe = DvrUniverse::Create(DRAVO_TEST_DATA_DIR, 21);
    universe->BigBang();
    scene = DvrScene::Create(universe);
  }
  ~SampleScene() {
    DvrScene::Dispose(scene);
    DvrUniverse::Dispose(universe);
  }
  // Opens the sample and exports its first frame, 64 x 48, into folder.
  void ExportFrame(const std::string& folder) {
    ASSERT_EQ(scene->OpenFile(kSample.c_str(), nullptr, true), 0);
    TDInterfaceImpl exporter;
    exporter.UseDravoScene(scene, TDInterface::kWholeScene);
    ASSERT_EQ(exporter.WriteXMLToFolder(folder.c_str()), 0);
    ASSERT_EQ(exporter.BeginScene(64, 48, 0), 0);
    ASSERT_EQ(exporter.RenderFrame(), 0);
    exporter.EndScene();
  }
  DvrUniverse* universe;
  DvrScene* scene;
};

}  // namespace

TEST(RenderInterfaceSample, SceneOpensWithItsCameraLightFigureAndProp) {
  SampleScene s;
  ASSERT_EQ(s.scene->OpenFile(kSample.c_str(), nullptr, true), 0);
  DEScene* e = s.scene->Scene();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(s.scene->RenderEngine(), 1);
  EXPECT_STREQ(s.scene->CurrentCamera().InternalName(), "MAIN_CAMERA");
  EXPECT_EQ(e->NumFigures(), 1);
  ASSERT_NE(e->fKesmire, nullptr);
}

// The sample's texture is registered with the texture handler and bound
// through its converted file, which the frame's asset list names.
TEST(RenderInterfaceSample, ExportedTextureIsRegisteredAndListed) {
  testsupport::TempFolder folder("tdinterface_texture");
  SampleScene s;
  ASSERT_NO_FATAL_FAILURE(s.ExportFrame(folder.Path()));
  ASSERT_NE(gTextureHandler, nullptr);
  const int index = gTextureHandler->FindTextureIndex("sample_texture.png");
  ASSERT_GT(index, 6) << "registered after the placeholder and the toon ramps";
  DEMapInfo* map = gTextureHandler->GetTextureByIndex(static_cast<unsigned long>(index));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->State(), DEMapInfo::kResolved);
  EXPECT_TRUE(DEMapInfo::HasValidMipMap(map->KesmirePixMap()));
  const std::string converted =
      DETextureCache::GetCachePathForTexture(BPath(kSampleTexture.c_str(), BPath::kPosixPath, nullptr)).GetFullPath();
  std::string xml = folder.Path() + "/MAIN_CAMERA.xml";
  const std::string bom = folder.Path() + "/MAIN_CAMERA.bom";
  ASSERT_EQ(MakeBOM(&xml[0], bom.c_str()), 0);
  std::ifstream in(bom);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(converted + "\n"), std::string::npos) << text;
}

TEST(RenderInterfaceSample, ExportedFrameRendersIntoATileFile) {
  testsupport::TempFolder folder("tdinterface_sample");
  SampleScene s;
  ASSERT_NO_FATAL_FAILURE(s.ExportFrame(folder.Path()));
  const std::string xml = folder.Path() + "/MAIN_CAMERA.xml";
  ASSERT_EQ(access(xml.c_str(), R_OK), 0);
  ASSERT_EQ(access((folder.Path() + "/MAIN_CAMERA.objs").c_str(), R_OK), 0);

  // What the queue does for a local job: the files the render writes and
  // the converted texture move into the node's temporary folder.
  ASSERT_TRUE(TDRenderDriver::EditRenderState(xml, folder.Path(), 2));
  const std::string cache = folder.Path() + "/DravoTextureCache";
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  const BPath converted = DETextureCache::GetCachePathForTexture(BPath(kSampleTexture.c_str(), BPath::kPosixPath, nullptr));
  ASSERT_TRUE(converted.FileExists());
  BString convertedName;
  converted.GetFileName(&convertedName, true);
  std::filesystem::copy_file(converted.GetFullPath(), cache + "/" + convertedName.c_str());
  DvrUniverse::SetDravoTempPath(folder.Path().c_str());
  TDInterfaceImpl renderer;
  renderer.UseDravoScene(nullptr, TDInterface::kRenderDescription);
  std::string path = xml;
  const std::string tile = folder.Path() + "/tile.exr";
  ASSERT_EQ(renderer.LoadFromXML(&path[0], tile.c_str()), 0);
  EXPECT_EQ(renderer.GetWidth(), 64);
  EXPECT_EQ(renderer.GetHeight(), 48);
  // Every file the render writes stays in the node's temporary folder.
  TR_World* world = renderer.KesmireInterface()->World();
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(std::string(world->pointCloudFile), folder.Path() + "/sample.pcloud");
  EXPECT_EQ(std::string(world->displayName), tile) << "the tile file replaces the description's display";
  ASSERT_EQ(renderer.RenderFrame(), 0);
  ASSERT_EQ(access(tile.c_str(), R_OK), 0);
  // The tile file is a tiled OpenEXR file other tools read.
  std::string header;
  if (FILE* pipe = popen(("exrheader '" + tile + "' 2>&1").c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe)) header += line;
    EXPECT_EQ(pclose(pipe), 0) << header;
  }
  EXPECT_NE(header.find("tiledesc"), std::string::npos) << header;
  EXPECT_NE(header.find("dataWindow (type box2i): (0 0) - (63 47)"), std::string::npos) << header;
}

// A node whose temporary folder is so deep that the files a description
// writes (its point cloud here) would not fit their names there refuses the
// description: cut short, the names would be other files, the temporary
// folder's own name cut to a file beside it among them.
TEST(RenderInterfaceSample, DescriptionIsRefusedWhenItsFilesDoNotFitTheTemporaryFolder) {
  testsupport::TempFolder folder("tdinterface_deep_temp");
  SampleScene s;
  ASSERT_NO_FATAL_FAILURE(s.ExportFrame(folder.Path()));
  const std::string xml = folder.Path() + "/MAIN_CAMERA.xml";
  // The point cloud named bare, as a file of the folder the node writes in.
  std::string text;
  {
    std::ifstream in(xml);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t name = text.find("sample.pcloud");
  ASSERT_NE(name, std::string::npos);
  const size_t start = text.find_last_of(">\"", name) + 1;
  text.erase(start, name - start);
  std::ofstream(xml, std::ios::trunc) << text;
  const std::string saved = DvrUniverse::DravoTempPath();
  std::string temp = folder.Path();
  while (temp.size() < 800) {
    temp += "/" + std::string(200, 't');
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  }
  // The folder itself fits; with "/sample.pcloud" behind it, it does not.
  temp += "/" + std::string(1015 - temp.size() - 1, 'u');
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  DvrUniverse::SetDravoTempPath(temp.c_str());
  TDInterfaceImpl renderer;
  renderer.UseDravoScene(nullptr, TDInterface::kRenderDescription);
  std::string path = xml;
  const std::string tile = folder.Path() + "/tile.exr";
  EXPECT_EQ(renderer.LoadFromXML(&path[0], tile.c_str()), -1);
  DvrUniverse::SetDravoTempPath(saved.c_str());
}

namespace {

struct BlockLog {
  std::vector<int> calls;
};
void FirstBlock(TDInterface*, void* data) { static_cast<BlockLog*>(data)->calls.push_back(1); }
void SecondBlock(TDInterface*, void* data) { static_cast<BlockLog*>(data)->calls.push_back(2); }

bool Illuminate(TDInterfaceImpl& iface) {
  TR_point3f p{0, 0, 0};
  return TDInterfaceImpl::KesmireIlluminanceProc(&iface, nullptr, nullptr, p, 3.1415927f);
}

}  // namespace

TEST(RenderInterface, WithoutAWorldItAnswersNeutrally) {
  TDInterfaceImpl iface;
  EXPECT_FLOAT_EQ(iface.GetGamma(), 1.0f);
  EXPECT_FALSE(iface.IsShadowRender());
  EXPECT_EQ(iface.LoadFromXML(nullptr, "tile.exr"), 0);
  SampleScene s;
  ASSERT_EQ(s.scene->OpenFile(kSample.c_str(), nullptr, true), 0);
  iface.UseDravoScene(s.scene, TDInterface::kNoScene);
  DEKesmireInterface* front = iface.KesmireInterface();
  ASSERT_NE(front, nullptr);
  EXPECT_NE(front, s.scene->Scene()->fKesmire) << "use 0 ignores the scene";
  EXPECT_EQ(iface.GetWidth(), 0);
  EXPECT_EQ(iface.GetHeight(), 0);
  iface.UseDravoScene(s.scene, TDInterface::kWholeScene);
  EXPECT_EQ(iface.KesmireInterface(), s.scene->Scene()->fKesmire);
}

TEST(RenderInterface, IlluminanceBlocksRunInTurnPerThread) {
  TDInterfaceImpl iface;
  EXPECT_FALSE(Illuminate(iface));
  EXPECT_FALSE(Illuminate(iface)) << "without blocks every call answers false";
  BlockLog log;
  iface.AddIlluminanceCallback(FirstBlock, &log);
  iface.AddIlluminanceCallback(SecondBlock, &log);
  std::vector<bool> answers;
  for (int i = 0; i < 4; ++i) answers.push_back(Illuminate(iface));
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(log.calls, (std::vector<int>{1, 2, 1}));
  // Another render thread starts at its own first block.
  std::vector<bool> other;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) other.push_back(Illuminate(iface));
  }).join();
  EXPECT_EQ(other, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(Illuminate(iface)) << "this thread's place is kept";

  TDInterfaceImpl one;
  one.AddIlluminanceCallback(FirstBlock, &log);
  EXPECT_TRUE(one.NextIllumBlock());
  EXPECT_FALSE(one.NextIllumBlock());
  one.ClearIlluminanceCallbacks();
  EXPECT_EQ(one.NumIllumBlocks(), 0);
}

TEST(RenderInterface, IlluminanceBlocksOfTwoInterfacesKeepTheirOwnPlaceOnOneThread) {
  // One thread shading for two interfaces in turn: each interface's blocks
  // run in order, whatever the other one did in between.
  BlockLog leftLog;
  BlockLog rightLog;
  TDInterfaceImpl left;
  TDInterfaceImpl right;
  left.AddIlluminanceCallback(FirstBlock, &leftLog);
  left.AddIlluminanceCallback(SecondBlock, &leftLog);
  right.AddIlluminanceCallback(SecondBlock, &rightLog);
  right.AddIlluminanceCallback(FirstBlock, &rightLog);
  std::vector<bool> leftAnswers;
  std::vector<bool> rightAnswers;
  for (int i = 0; i < 3; ++i) {
    leftAnswers.push_back(Illuminate(left));
    rightAnswers.push_back(Illuminate(right));
  }
  EXPECT_EQ(leftAnswers, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(rightAnswers, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(leftLog.calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(rightLog.calls, (std::vector<int>{2, 1}));

  // The client's own walk keeps its place as well.
  EXPECT_TRUE(left.NextIllumBlock());
  EXPECT_TRUE(Illuminate(right));
  left.CallCurrentIllumBlock();
  EXPECT_EQ(leftLog.calls, (std::vector<int>{1, 2, 2})) << "the left walk stands at its second block";

  // An interface made after another is gone, often where it lived, starts
  // at its first block.
  auto* first = new TDInterfaceImpl;
  first->AddIlluminanceCallback(FirstBlock, &leftLog);
  first->AddIlluminanceCallback(SecondBlock, &leftLog);
  EXPECT_TRUE(first->NextIllumBlock());
  delete first;
  BlockLog freshLog;
  std::unique_ptr<TDInterfaceImpl> fresh(new TDInterfaceImpl);
  fresh->AddIlluminanceCallback(FirstBlock, &freshLog);
  fresh->AddIlluminanceCallback(SecondBlock, &freshLog);
  fresh->CallCurrentIllumBlock();
  EXPECT_EQ(freshLog.calls, (std::vector<int>{1}));
}

TEST(RenderInterface, ShadingPointSettersAndRayTracing) {
  TDInterfaceImpl iface;
  iface.SetP(1, 2, 3);
  iface.SetN(0, 1, 0);
  TDPoint3 p{}, n{};
  iface.GetP(p);
  iface.GetN(n);
  EXPECT_EQ(p.z, 3.0f);
  EXPECT_EQ(n.y, 1.0f);
  iface.SetU(0.1);
  iface.SetDU(0.1);
  EXPECT_EQ(iface.Target().u, 0.1f) << "u is kept as a float";
  EXPECT_EQ(iface.Target().du, 0.1) << "du keeps the double";
  // The toon id is kept as the engine's outline pass reads it: the bits of
  // a 32-bit integer in the scalar extra output.
  for (const int id : {3, 32768, 0, -1}) {
    iface.SetToonID(id);
    int32_t stored = 0;
    memcpy(&stored, &iface.Target().extraScalar, sizeof(stored));
    EXPECT_EQ(stored, id);
  }

  float p1[3] = {1, 2, 3}, p2[3] = {4, 5, 6}, p3[3] = {7, 8, 9};
  TR_rgbColor c1{0, 0, 0}, c2{0, 0, 0};
  EXPECT_FALSE(TDInterfaceImpl::KesmireRayTraceProc(nullptr, 2, &p1, &p2, &p3, &c1, &c2, &iface));
  static int seenKind = -1;
  iface.SetRayTraceCallback([](TDInterface*, TDRaytraceType kind, TDPoint3& a, TDPoint3&, TDPoint3& c, TDColor3& x,
                               TDColor3&, void* data) {
    seenKind = kind;
    x = TDColor3{a.x, c.z, *static_cast<float*>(data)};
    return true;
  });
  float datum = 0.5f;
  iface.SetRayTraceCallbackData(&datum);
  EXPECT_TRUE(TDInterfaceImpl::KesmireRayTraceProc(nullptr, 3, &p1, &p2, &p3, &c1, &c2, &iface));
  EXPECT_EQ(seenKind, 3);
  EXPECT_EQ(c1.r, 1.0f);
  EXPECT_EQ(c1.g, 9.0f);
  EXPECT_EQ(c1.b, 0.5f);
}

TEST(RenderInterface, RayTraceHelperRestoresTheWorld) {
  TDInterfaceImpl iface;
  {
    TDRayTraceHelper detached(nullptr, true, true);
    EXPECT_FALSE(detached.Attached());
  }
  TR_World* world = iface.KesmireInterface()->InitWorld();
  ASSERT_NE(world, nullptr);
  world->nodeCacheOn = 1;
  world->shadingMode = 0;
  world->globals.P[0] = 5.0f;
  {
    TDRayTraceHelper helper(&iface, true, true);
    ASSERT_TRUE(helper.Attached());
    EXPECT_EQ(world->nodeCacheOn, 0);
    EXPECT_EQ(world->shadingMode, 3);
    world->globals.P[0] = -1.0f;
  }
  EXPECT_EQ(world->nodeCacheOn, 1);
  EXPECT_EQ(world->shadingMode, 0);
  EXPECT_EQ(world->globals.P[0], 5.0f);
  EXPECT_EQ(world->fullShading, 1) << "the shaded mark stays";
}

TEST(RenderInterface, WithoutASceneShadingPointsLiveInAMinimalScene) {
  TDInterfaceImpl iface;
  iface.UseDravoScene(nullptr, TDInterface::kNoScene);
  ASSERT_EQ(iface.BeginScene(16, 12, 0), 0);
  TR_World* world = iface.KesmireInterface()->World();
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(iface.GetWidth(), 16);
  EXPECT_EQ(iface.GetHeight(), 12);
  EXPECT_EQ(world->lights ? world->lights->count : 0, 3) << "the default lights";
  iface.SetP(1, 2, 3);
  EXPECT_EQ(world->globals.P[1], 2.0f);
  EXPECT_EQ(iface.EndScene(), 0);
}

namespace {

// The shader trees of a material are the front end's to discard, before
// the material goes.
struct MaterialDeleter {
  DEKesmireInterface* front;
  void operator()(DvrMaterial* material) const {
    front->ClearMaterial(material->Material());
    DvrMaterial::Dispose(material);
  }
};
using MaterialPtr = std::unique_ptr<DvrMaterial, MaterialDeleter>;

// A classic material that only glows in its ambient colour and lets through
// the given part of the light: unlit, it shades to exactly that colour and
// that opacity.
MaterialPtr AmbientMaterial(TDInterfaceImpl& iface, const char* name, float r, float g, float b, float transparency) {
  MaterialPtr material(DvrMaterial::Create(), MaterialDeleter{iface.KesmireInterface()});
  material->SetName(name);
  MEMaterial* m = material->Material();
  m->fKdColor = MEMaterialColor4(0.7f, 0.7f, 0.7f, 0.0f);
  m->fKsColor = MEMaterialColor4(1.0f, 1.0f, 1.0f, 0.0f);
  m->fKaColor = MEMaterialColor4(r, g, b, 1.0f);
  m->fTMin = m->fTMax = transparency;
  return material;
}

// A white node fed into the surface's input (Bump or Displacement) at the
// given amount, so that input moves P by ten times the amount along N.
void FeedWhite(const DvrMaterial& material, const char* input, float amount) {
  auto* tree = static_cast<DEKesmireShaderTree*>(material.Material()->KesmireShaderTree(0));
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* surface = tree->Node("DravoSurface", false);
  ASSERT_NE(surface, nullptr);
  DEKesmireShaderNode* white = DEKesmireInterface::CreateShaderNode("simple_color");
  ASSERT_NE(white, nullptr);
  tree->AddNode(white);
  white->InputByInternalName("Color")->SetTheColor(1, 1, 1);
  tree->AttachTreeNodes(surface, input, white);
  surface->InputByInternalName(input)->SetTheColor(amount, 0, 0);
}

// Sets a value input of the material's surface node.
void SetSurfaceValue(const DvrMaterial& material, const char* input, float value) {
  auto* tree = static_cast<DEKesmireShaderTree*>(material.Material()->KesmireShaderTree(0));
  ASSERT_NE(tree, nullptr);
  DEKesmireShaderNode* surface = tree->Node("DravoSurface", false);
  ASSERT_NE(surface, nullptr);
  surface->InputByInternalName(input)->SetTheColor(value, 0, 0);
}

enum ComputeCall { kDisplacement, kBump, kShading, kBumpedNormal };

// Runs one computing call with outputs that start as something no call
// writes; the position or normal comes back in p, the shading in c and o.
int Compute(TDInterface& iface, ComputeCall call, TDPoint3& p, TDColor3& c, TDColor3& o) {
  p = TDPoint3{-7, -7, -7};
  c = TDColor3{-7, -7, -7};
  o = TDColor3{-7, -7, -7};
  switch (call) {
    case kDisplacement: return iface.ComputePFromDisplacement(p);
    case kBump: return iface.ComputePFromBump(p);
    case kShading: return iface.ComputeShading(c, o);
    case kBumpedNormal: return iface.ComputeBumpedNormal(p);
  }
  return 99;
}

void ExpectPoint(const TDPoint3& p, float x, float y, float z, const char* what) {
  EXPECT_NEAR(p.x, x, 1e-5f) << what;
  EXPECT_NEAR(p.y, y, 1e-5f) << what;
  EXPECT_NEAR(p.z, z, 1e-5f) << what;
}

}  // namespace

// Without a material every computing call fails with -1, and with one but
// no render world with -3; either way the outputs hold only what the call
// puts there first.
TEST(RenderInterfaceComputing, FailsWithoutAMaterialOrAWorld) {
  TDInterfaceImpl iface;
  MaterialPtr ochre = AmbientMaterial(iface, "Ochre", 0.8f, 0.5f, 0.1f, 0.0f);
  iface.SetP(1, 2, 3);
  for (const bool withMaterial : {false, true}) {
    if (withMaterial) iface.SetMaterial(ochre.get(), true);
    const int expected = withMaterial ? -3 : -1;
    for (const ComputeCall call : {kDisplacement, kBump, kShading, kBumpedNormal}) {
      SCOPED_TRACE(testing::Message() << "call " << call << (withMaterial ? " with a material" : " without one"));
      TDPoint3 p;
      TDColor3 c, o;
      EXPECT_EQ(Compute(iface, call, p, c, o), expected);
      if (call == kDisplacement || call == kBump) ExpectPoint(p, 1, 2, 3, "the old P");
      if (call == kBumpedNormal) ExpectPoint(p, -7, -7, -7, "the normal is left alone");
      if (call == kShading) {
        EXPECT_EQ((std::vector<float>{c.r, c.g, c.b, o.r, o.g, o.b}), (std::vector<float>{0, 0, 0, 1, 1, 1}));
      } else {
        EXPECT_EQ(c.r, -7.0f) << "no colour is written";
      }
    }
  }
  EXPECT_EQ(iface.KesmireInterface()->World(), nullptr) << "no call made a world";
}

namespace {

// A minimal scene to shade in, its shading point on a flat patch at
// (1, 2, 3) facing +z, seen from straight above, lit by nothing.
struct ShadingWorld {
  ShadingWorld() {
    iface.UseDravoScene(nullptr, TDInterface::kNoScene);
    EXPECT_EQ(iface.BeginScene(16, 12, 0), 0);
    world = iface.KesmireInterface()->World();
    iface.SetP(1, 2, 3);
    iface.SetN(0, 0, 1);
    iface.SetNg(0, 0, 1);
    iface.SetEyePoint(1, 2, 13);
    iface.SetDPDU(1, 0, 0);
    iface.SetDPDV(0, 1, 0);
    iface.SetDS(0.01);
    iface.SetDT(0.01);
    iface.SetDU(0.01);
    iface.SetDV(0.01);
    iface.SetAmbientLightColor(0, 0, 0);
  }
  ~ShadingWorld() { iface.EndScene(); }
  TDInterfaceImpl iface;
  TR_World* world = nullptr;
};

struct Counter {
  int calls = 0;
};
void CountBlock(TDInterface*, void* data) { ++static_cast<Counter*>(data)->calls; }

}  // namespace

// Two materials of their own colours each shade to their own colour and
// opacity at the same point, through the client's illuminance blocks; an
// eye at the point leaves I at zero and still shades.
TEST(RenderInterfaceComputing, EachMaterialShadesToItsOwnColourAndOpacity) {
  ShadingWorld w;
  ASSERT_NE(w.world, nullptr);
  MaterialPtr ochre = AmbientMaterial(w.iface, "Ochre", 0.8f, 0.5f, 0.125f, 0.25f);
  MaterialPtr teal = AmbientMaterial(w.iface, "Teal", 0.0625f, 0.375f, 0.625f, 0.5f);
  // The trees come from the materials' classic values; their ambient then
  // glows at full strength, and the trees are built anew with it.
  for (DvrMaterial* material : {ochre.get(), teal.get()}) {
    w.iface.SetMaterial(material, true);
    ASSERT_NO_FATAL_FAILURE(SetSurfaceValue(*material, "Ambient_Value", 1.0f));
    w.iface.UpdateMaterial(material);
  }
  const DEKesmireOptions* options = w.iface.KesmireInterface()->KesmireOptionsPtr();
  const float gamma = options->useGamma ? options->gamma : 1.0f;
  ASSERT_GT(gamma, 1.0f) << "a gamma that tells the colours apart from their linear values";
  Counter blocks;
  w.iface.AddIlluminanceCallback(CountBlock, &blocks);
  struct Case {
    const DvrMaterial* material;
    float eyeZ;
    TDColor3 colour;
    float opacity;
    TDPoint3 I;
  };
  const Case cases[] = {
      {ochre.get(), 13.0f, {0.8f, 0.5f, 0.125f}, 0.75f, {0, 0, -1}},
      {teal.get(), 13.0f, {0.0625f, 0.375f, 0.625f}, 0.5f, {0, 0, -1}},
      {ochre.get(), 3.0f, {0.8f, 0.5f, 0.125f}, 0.75f, {0, 0, 0}},
      {teal.get(), 3.0f, {0.0625f, 0.375f, 0.625f}, 0.5f, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.material->Name() << " seen from z " << c.eyeZ);
    w.iface.SetMaterial(c.material, false);
    w.iface.SetEyePoint(1, 2, c.eyeZ);
    w.iface.SetIncidentVector(5, 5, 5);
    const int before = blocks.calls;
    TDColor3 colour{-1, -1, -1}, opacity{-1, -1, -1};
    ASSERT_EQ(w.iface.ComputeShading(colour, opacity), 0);
    // The material's colours are taken into linear light by the front end's
    // gamma.
    EXPECT_NEAR(colour.r, std::pow(c.colour.r, gamma), 1e-5f);
    EXPECT_NEAR(colour.g, std::pow(c.colour.g, gamma), 1e-5f);
    EXPECT_NEAR(colour.b, std::pow(c.colour.b, gamma), 1e-5f);
    EXPECT_NEAR(opacity.r, c.opacity, 1e-5f);
    EXPECT_NEAR(opacity.g, c.opacity, 1e-5f);
    EXPECT_NEAR(opacity.b, c.opacity, 1e-5f);
    const TR_Globals& g = w.world->globals;
    ExpectPoint(TDPoint3{g.I[0], g.I[1], g.I[2]}, c.I.x, c.I.y, c.I.z, "I from the eye to P");
    EXPECT_GT(blocks.calls, before) << "the client's illuminance blocks light the point";
  }
  // The engine's ray tracing goes to the client only while it has a
  // callback of its own.
  EXPECT_EQ(w.world->hostFuncs.rayTrace, nullptr);
  w.iface.SetRayTraceCallback([](TDInterface*, TDRaytraceType, TDPoint3&, TDPoint3&, TDPoint3&, TDColor3&,
                                 TDColor3&, void*) { return false; });
  TDColor3 colour, opacity;
  ASSERT_EQ(w.iface.ComputeShading(colour, opacity), 0);
  EXPECT_EQ(w.world->hostFuncs.rayTrace, reinterpret_cast<void*>(&TDInterfaceImpl::KesmireRayTraceProc));
  EXPECT_EQ(w.world->hostFuncs.rayTraceData, static_cast<void*>(&w.iface));
}

// A displacement and a bump material each move P along N by their own
// amount, in their own kind of evaluation only, and P is left as it was.
TEST(RenderInterfaceComputing, DisplacementAndBumpMoveAndRestoreP) {
  ShadingWorld w;
  ASSERT_NE(w.world, nullptr);
  MaterialPtr ridge = AmbientMaterial(w.iface, "Ridge", 0.5f, 0.5f, 0.5f, 0.0f);
  MaterialPtr dimple = AmbientMaterial(w.iface, "Dimple", 0.25f, 0.25f, 0.25f, 0.0f);
  // The trees come from the materials' classic values, then take their
  // feeders and are built anew with them.
  w.iface.SetMaterial(ridge.get(), true);
  w.iface.SetMaterial(dimple.get(), true);
  ASSERT_NO_FATAL_FAILURE(FeedWhite(*ridge, "Displacement", 0.02f));
  ASSERT_NO_FATAL_FAILURE(FeedWhite(*dimple, "Bump", 0.03f));
  w.iface.UpdateMaterial(ridge.get());
  w.iface.UpdateMaterial(dimple.get());
  struct Case {
    const DvrMaterial* material;
    ComputeCall call;
    float z;
  };
  const Case cases[] = {
      {ridge.get(), kDisplacement, 3.2f},
      {ridge.get(), kBump, 3.0f},
      {dimple.get(), kBump, 3.3f},
      {dimple.get(), kDisplacement, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.material->Name() << (c.call == kBump ? " bump" : " displacement"));
    w.iface.SetMaterial(c.material, false);
    TDPoint3 p;
    TDColor3 colour, opacity;
    ASSERT_EQ(Compute(w.iface, c.call, p, colour, opacity), 0);
    ExpectPoint(p, 1, 2, c.z, "the moved P");
    TDPoint3 after{};
    w.iface.GetP(after);
    ExpectPoint(after, 1, 2, 3, "P is restored");
  }
}

// The bumped normal of a flat patch is its own normal; one that points
// against N by more than the cosine limit is turned round, one that does
// not is kept, and N is restored.
TEST(RenderInterfaceComputing, BumpedNormalTurnsToTheSideOfN) {
  ShadingWorld w;
  ASSERT_NE(w.world, nullptr);
  MaterialPtr ochre = AmbientMaterial(w.iface, "Ochre", 0.8f, 0.5f, 0.1f, 0.0f);
  w.iface.SetMaterial(ochre.get(), true);
  struct Case {
    TDPoint3 N;
    float z;
  };
  const Case cases[] = {
      {{0, 0, 1}, 1.0f},
      {{0.8f, 0, -0.6f}, -1.0f},   // cosine -0.6: turned round
      {{0.9165151f, 0, -0.4f}, 1.0f},  // cosine -0.4: kept
      {{0, 0, -1}, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N z " << c.N.z);
    w.iface.SetN(c.N.x, c.N.y, c.N.z);
    TDPoint3 n{};
    ASSERT_EQ(w.iface.ComputeBumpedNormal(n), 0);
    ExpectPoint(n, 0, 0, c.z, "the bumped normal");
    TDPoint3 after{};
    w.iface.GetN(after);
    ExpectPoint(after, c.N.x, c.N.y, c.N.z, "N is restored");
  }
}
