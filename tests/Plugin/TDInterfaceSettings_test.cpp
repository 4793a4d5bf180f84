// The render interface on a scene whose render settings switch gamma
// correction: the scene is exported as a render description the way the
// render node's parse mode does it, the description rendered into a tile
// file as its render mode does, and the tile's pixels read back.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <string>

#include "DEKesmireInterface.h"
#include "DEKesmireOptions.h"
#include "DEKesmireRi.h"
#include "DEScene.h"
#include "DvrScene.h"
#include "DvrUniverse.h"
#include "EFIMemoryBitmap.h"
#include "EFITiledReader.h"
#include "SdkTestSupport.h"
#include "TDInterfaceImpl.h"
#include "TestFiles.h"

namespace {

// A point of the picture: the textured square's and the white square's
// brightness (red; the scene is grey).
struct Picture {
  float textured = -1.0f;
  float white = -1.0f;
};

// Renders the two-square scene, the given lines added to its render
// settings block, at 32 x 32.
Picture Render(const std::string& settings) {
  testsupport::TempFolder folder("sdk_gamma_render");
  for (const char* name : {"gamma_quads.obj", "grey128.ppm"})
    folder.WriteFile(name, testsupport::ReadBytes(sdktest::Fixture(name)));
  std::string text = testsupport::ReadBytes(sdktest::Fixture("gamma_quads.dv3"));
  const std::string anchor = "\tbucketSize 16\n";
  const size_t at = text.find(anchor);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return {};
  text.insert(at + anchor.size(), settings);
  folder.WriteFile("scene.dv3", text);

  Picture picture;
  DvrUniverse* universe = DvrUniverse::Create(folder.Path().c_str(), 21);
  universe->BigBang();
  DvrUniverse::SetDravoTempPath(folder.Path().c_str());
  DvrScene* scene = DvrScene::Create(universe);
  EXPECT_EQ(scene->OpenFile(folder.File("scene.dv3").c_str(), nullptr, true), 0);
  {
    TDInterfaceImpl exporter;
    exporter.UseDravoScene(scene, TDInterface::kWholeScene);
    EXPECT_EQ(exporter.WriteXMLToFolder(folder.Path().c_str()), 0);
    EXPECT_EQ(exporter.BeginScene(32, 32, 0), 0);
    EXPECT_EQ(exporter.RenderFrame(), 0);
    exporter.EndScene();
  }
  {
    TDInterfaceImpl renderer;
    renderer.UseDravoScene(nullptr, TDInterface::kRenderDescription);
    std::string xml = folder.File("MAIN_CAMERA.xml");
    const std::string tile = folder.File("tile.exr");
    EXPECT_EQ(renderer.LoadFromXML(&xml[0], tile.c_str()), 0);
    EXPECT_EQ(renderer.RenderFrame(), 0);
    EFITiledReader* reader = EFITiledReader::CreateReader(tile.c_str(), "exr");
    EXPECT_NE(reader, nullptr);
    if (reader && reader->TileWidth() == 16 && reader->TileHeight() == 16) {
      EFIMemoryBitmap128* bitmap = EFIMemoryBitmap128::Create(16, 16);
      const size_t middle = (8 * 16 + 8) * 4;
      // The middle of the left square lies in the first tile, the middle
      // of the right one in the tile beside it.
      if (reader->ReadTile(0, 0, *bitmap, nullptr, nullptr) == 0)
        picture.textured = static_cast<float*>(bitmap->RawData())[middle];
      if (reader->ReadTile(1, 0, *bitmap, nullptr, nullptr) == 0)
        picture.white = static_cast<float*>(bitmap->RawData())[middle];
      delete bitmap;
    }
    delete reader;
  }
  DvrScene::Dispose(scene);
  DvrUniverse::Dispose(universe);
  return picture;
}

}  // namespace

// Gamma correction of the record renders use: with it on, the lit light is
// encoded with the gamma and a texture decoded with it, so the white square
// shows the light to the power 1 / 2.2 and the texture keeps its stored
// value (128 / 255) against white; with it off, or a gamma of 1, neither
// happens. Settings blocks that name a record leave the render alone, and a
// gamma of 0 is refused.
TEST(RenderInterfaceSettings, GammaCorrectionOfTheSelectedSettings) {
  const Picture on = Render("");
  const Picture off = Render("\tsettings\n\t\t{\n\t\tuseGamma 0\n\t\t}\n");
  ASSERT_GT(off.white, 0.1f);
  ASSERT_LT(off.white, 0.9f) << "the light is dim enough for the gamma to show";
  EXPECT_NEAR(on.white, std::pow(off.white, 1.0f / 2.2f), 0.01f) << on.white << " " << off.white;
  EXPECT_NEAR(on.textured / on.white, 128.0f / 255.0f, 0.01f);
  EXPECT_NEAR(off.textured / off.white, 128.0f / 255.0f, 0.01f);

  struct Case {
    const char* settings;
    bool gammaOn;
  } cases[] = {{"\tsettings\n\t\t{\n\t\tuseGamma 1\n\t\tgamma 1\n\t\t}\n", false},
               {"\tsettings\n\t\t{\n\t\tgamma 0\n\t\tuseGamma 1\n\t\t}\n", true},
               {"\tdraftSettings\n\t\t{\n\t\tuseGamma 0\n\t\t}\n", true},
               {"\tproductionSettings\n\t\t{\n\t\tuseGamma 0\n\t\t}\n", true},
               {"\tsettings Mine\n\t\t{\n\t\tuseGamma 0\n\t\t}\n", true},
               // Not a word of the block's top level.
               {"\tuseGamma 0\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const Picture p = Render(c.settings);
    const Picture& expected = c.gammaOn ? on : off;
    EXPECT_NEAR(p.white, expected.white, 0.005f);
    EXPECT_NEAR(p.textured, expected.textured, 0.005f);
  }
}

// A frame's indirect-light and subsurface pre-passes that run out of memory
// while the scene is described (the render calls throw, as the engine's
// allocations do): the pass's switch was once left on, so every later frame
// was described as that pre-pass. Both are off again after either throws,
// and the next frame is described whole.
TEST(RenderInterfaceSettings, APrepassThatRunsOutOfMemoryLeavesNoPassSwitchedOn) {
  struct ThrowingCalls : DEKesmireRiCalls {
    DEKesmireInterface* front = nullptr;
    bool indirect = false, subsurface = false;
    bool CantContinue(TR_World* world) override {
      if ((indirect && front->IndirectLightPrepass()) || (subsurface && front->SubsurfacePrepass()))
        throw std::bad_alloc();
      return DEKesmireRiCalls::CantContinue(world);
    }
  };
  struct Case {
    const char* what;
    bool indirect, subsurface;
  } cases[] = {{"indirect light", true, false}, {"subsurface", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder folder("sdk_prepass_oom");
    for (const char* name : {"gamma_quads.obj", "grey128.ppm", "gamma_quads.dv3"})
      folder.WriteFile(name, testsupport::ReadBytes(sdktest::Fixture(name)));
    DvrUniverse* universe = DvrUniverse::Create(folder.Path().c_str(), 21);
    universe->BigBang();
    DvrUniverse::SetDravoTempPath(folder.Path().c_str());
    DvrScene* scene = DvrScene::Create(universe);
    ASSERT_EQ(scene->OpenFile(folder.File("gamma_quads.dv3").c_str(), nullptr, true), 0);
    DEKesmireInterface* front = scene->Scene()->fKesmire;
    ASSERT_NE(front, nullptr);
    ThrowingCalls calls;
    calls.front = front;
    front->SetRenderCalls(&calls);
    {
      TDInterfaceImpl exporter;
      exporter.UseDravoScene(scene, TDInterface::kWholeScene);
      ASSERT_EQ(exporter.WriteXMLToFolder(folder.Path().c_str()), 0);
      ASSERT_EQ(exporter.BeginScene(16, 16, 0), 0);
      DEKesmireOptions* o = front->KesmireOptionsPtr();
      o->autoMode = 1;
      o->allowRayTracing = true;
      o->useGI = c.indirect;
      o->giMaxError = 0.5f;
      o->subsurface = c.subsurface;
      calls.indirect = c.indirect;
      calls.subsurface = c.subsurface;
      EXPECT_THROW(exporter.RenderFrame(), std::bad_alloc);
      calls.indirect = calls.subsurface = false;
      EXPECT_FALSE(front->IndirectLightPrepass());
      EXPECT_FALSE(front->SubsurfacePrepass());
      exporter.EndScene();
      // The next frame, without pre-passes, is the frame itself.
      o->useGI = false;
      o->subsurface = false;
      ASSERT_EQ(exporter.BeginScene(16, 16, 0), 0);
      EXPECT_EQ(exporter.RenderFrame(), 0);
      exporter.EndScene();
    }
    EXPECT_NE(folder.ReadFile("MAIN_CAMERA.xml").find("<isPrepass val=\"0\" />"), std::string::npos);
    front->SetRenderCalls(nullptr);
    DvrScene::Dispose(scene);
    DvrUniverse::Dispose(universe);
  }
}
