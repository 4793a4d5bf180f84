// The render interface on the sample scene: a posed frame is exported as a
// render description, which renders in render mode into a tile file.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <Imath/half.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DEActor3D.h"
#include "DEScene.h"
#include "DvrScene.h"
#include "DvrUniverse.h"
#include "EFIMemoryBitmap.h"
#include "EFITiledReader.h"
#include "TDInterfaceImpl.h"
#include "TDRenderDriver.h"
#include "DETextureCache.h"
#include "BPath.h"
#include "TempFolder.h"

namespace {

const std::string kSample = std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/sample.dv3";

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

TEST(RenderInterfaceSample, ExportedFrameRendersIntoATileFile) {
  testsupport::TempFolder folder("tdinterface_sample");
  SampleScene s;
  ASSERT_EQ(s.scene->OpenFile(kSample.c_str(), nullptr, true), 0);
  TDInterfaceImpl exporter;
  exporter.UseDravoScene(s.scene, TDInterface::kWholeScene);
  ASSERT_EQ(exporter.WriteXMLToFolder(folder.Path().c_str()), 0);
  ASSERT_EQ(exporter.BeginScene(64, 48, 0), 0);
  ASSERT_EQ(exporter.RenderFrame(), 0);
  exporter.EndScene();
  const std::string xml = folder.Path() + "/MAIN_CAMERA.xml";
  ASSERT_EQ(access(xml.c_str(), R_OK), 0);
  ASSERT_EQ(access((folder.Path() + "/MAIN_CAMERA.objs").c_str(), R_OK), 0);

  // What the queue does for a local job: the files the render writes and
  // the converted texture move into the node's temporary folder.
  ASSERT_TRUE(TDRenderDriver::EditRenderState(xml, folder.Path(), 2));
  const std::string cache = folder.Path() + "/DravoTextureCache";
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  const BPath converted = DETextureCache::GetCachePathForTexture(BPath("sample_texture.png", BPath::kPosixPath, nullptr));
  ASSERT_TRUE(converted.FileExists());
  std::filesystem::copy_file(converted.GetFullPath(), cache + "/sample_texture.png.exr");
  DvrUniverse::SetDravoTempPath(folder.Path().c_str());
  TDInterfaceImpl renderer;
  renderer.UseDravoScene(nullptr, TDInterface::kRenderDescription);
  std::string path = xml;
  const std::string tile = folder.Path() + "/tile.exr";
  ASSERT_EQ(renderer.LoadFromXML(&path[0], tile.c_str()), 0);
  EXPECT_EQ(renderer.GetWidth(), 64);
  EXPECT_EQ(renderer.GetHeight(), 48);
  ASSERT_EQ(renderer.RenderFrame(), 0);
  ASSERT_EQ(access(tile.c_str(), R_OK), 0);
}
