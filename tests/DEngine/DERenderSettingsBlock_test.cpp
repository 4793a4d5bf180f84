// The output size, resolution and preview settings of a scene's
// "renderDefaults" block.
#include <gtest/gtest.h>

#include <string>

#include "DEDisplayGlobals.h"
#include "DERenderOptions.h"
#include "DESceneBackground.h"
#include "DETextureHandler.h"
#include "FileScene.h"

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
