// Background picture fitting, output resolution, background and ground
// colours.
#include <gtest/gtest.h>

#include <vector>

#include "BCStringHelpers.h"
#include "BPixMap.h"
#include "DEScene.h"
#include "DESceneBackground.h"
#include "DESceneDelegateForMEngine.h"
#include "DEUniverse.h"
#include "EzImage.h"
#include "TempFolder.h"

namespace {

// Checks that a background picture is centred in the view frame with its aspect kept, that the
// output size follows from that fit, and that background and ground colours come back packed as
// 0xRRGGBB. The parameterised cases pass the picture's aspect and width in through globals and
// read the results from other globals; the load test reaches the same globals through a saved PNG
// and a DEScene. Since globals outlive a test, both set or load their inputs before reading any
// result.
struct FitCase {
  float aspect;
  BRect frame;  // left, top, right, bottom
  // Ordered top, left, bottom, right, unlike the BRect above: {100, 0, 300, 400} is a band 400
  // wide and 200 high.
  DEBgBounds bounds;
  int origX;
  int outX, outY;
};

class BackgroundFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(BackgroundFit, BoundsAndOutput) {
  const FitCase& c = GetParam();
  gBgAspect = c.aspect;
  gOrigOutputResX = c.origX;
  BRect frame = c.frame;
  adjustBgBounds(&frame);
  EXPECT_EQ(gBgBounds.top, c.bounds.top);
  EXPECT_EQ(gBgBounds.left, c.bounds.left);
  EXPECT_EQ(gBgBounds.bottom, c.bounds.bottom);
  EXPECT_EQ(gBgBounds.right, c.bounds.right);
  // Set again so that the output check does not depend on what adjustBgBounds left in the global.
  gBgAspect = c.aspect;
  adjustOutputRes(&frame);
  EXPECT_EQ(gOutputResX, c.outX);
  EXPECT_EQ(gOutputResY, c.outY);
}

// The output width grows by frame width over fitted picture width. The tall picture covers 200 of
// 400, so 500 becomes 1000. In the last case aspect 1 covers 50 of 100, so 640 becomes 1280, and
// the 2:1 frame makes the height 640.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundFit,
    ::testing::Values(
        // A wide picture in a square frame: bars above and below.
        FitCase{2.0f, {0, 0, 400, 400}, {100, 0, 300, 400}, 1000, 1000, 1000},
        // A tall picture: bars left and right, output twice its width.
        FitCase{0.5f, {0, 0, 400, 400}, {0, 100, 400, 300}, 500, 1000, 1000},
        // A frame of zero height counts as height 1 and aspect 1.
        FitCase{2.0f, {0, 0, 400, 0}, {0, 199, 1, 201}, 640, 640, 640},
        // No picture aspect yet: a wider frame fits it as zero width; the
        // output counts it as 1.
        FitCase{0.0f, {10, 20, 110, 70}, {20, 60, 70, 60}, 640, 1280, 640}));

TEST(DESceneBackground, LoadFitsAndKeepsAnOpaqueCopy) {
  testsupport::TempFolder folder;
  const unsigned w = 1000, h = 500;
  std::vector<unsigned char> pixels(size_t(w) * h * 4, 0);
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i + 2] = 200;  // red, alpha 0
  const std::string path = folder.File("wide.png");
  ASSERT_EQ(EzImage::SaveARGBAs(path.c_str(), "png", pixels.data(), w, h, w * 4, true, false, 0, false, 72, 72,
                                false),
            0);
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  scene.SetViewFrame(0, 0, 400, 400);
  ASSERT_EQ(scene.LoadBackgroundImage(path.c_str(), 0, false, false), 0);
  EXPECT_EQ(gBgBounds.top, 100);
  EXPECT_EQ(gBgBounds.left, 0);
  EXPECT_EQ(gBgBounds.bottom, 300);
  EXPECT_EQ(gBgBounds.right, 400);
  EXPECT_EQ(gOrigOutputResX, 1000);
  EXPECT_EQ(gOrigOutputResY, 500);
  EXPECT_EQ(gOutputResX, 1000);
  EXPECT_EQ(gOutputResY, 1000);
  ASSERT_NE(scene.fBackgroundImage, nullptr);
  EXPECT_EQ(scene.fBackgroundImage->mWidth, 400);
  EXPECT_EQ(scene.fBackgroundImage->mHeight, 200);
  PB_Pixel32 p;
  ASSERT_TRUE(scene.fBackgroundImage->GetPixel(10, 10, &p));
  // Pixel (10, 10) starts 10 rows down and 10 * 4 = 40 bytes along. Red gets a tolerance of 2
  // because the picture was scaled from 1000 by 500 to 400 by 200.
  const unsigned char* bytes = scene.fBackgroundImage->Bits() + 10 * scene.fBackgroundImage->RowBytes() + 40;
  EXPECT_EQ(bytes[3], 255);
  EXPECT_NEAR(bytes[2], 200, 2);

  EXPECT_EQ(scene.LoadBackgroundImage(folder.File("missing.png").c_str(), 0, false, false), -1);
  // Saving this picture succeeds, so the -1 below comes from the loader refusing it, not from a
  // missing file.
  const std::vector<unsigned char> tiny(5 * 5 * 4, 0);
  ASSERT_EQ(EzImage::SaveARGBAs(folder.File("tiny.png").c_str(), "png", tiny.data(), 5, 5, 20, true, false, 0, false,
                                72, 72, false),
            0);
  EXPECT_EQ(scene.LoadBackgroundImage(folder.File("tiny.png").c_str(), 0, false, false), -1);
}

TEST(DESceneBackground, BackgroundColourSettersAndPacking) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  DE_SetBackgroundColor(&scene, 1.0f, 0.5f, 0.0f);
  EXPECT_EQ(scene.fBackgroundColor[0], 65535);
  // 0.5 * 65535 is 32767.5, and the fraction is dropped.
  EXPECT_EQ(scene.fBackgroundColor[1], 32767);
  EXPECT_EQ(scene.fBackgroundColor[2], 0);
  EXPECT_EQ(gDravoPrefs.backgroundColor[1], 32767);
  RGBColor c = {65535, 0, 32768};
  DE_SetBackgroundColor(&scene, &c);
  RGBColor out = {1, 1, 1};
  // Each channel gives its high byte: 65535 becomes FF and 32768 becomes 80.
  EXPECT_EQ(DE_GetBackgroundColor(&scene, &out), 0xFF0080);
  EXPECT_EQ(out.blue, 32768);
  EXPECT_EQ(DE_GetBackgroundColor(&scene, static_cast<RGBColor*>(nullptr)), 0xFF0080);
  EXPECT_EQ(DE_GetBackgroundColor(nullptr, &out), 0);
  DE_SetBackgroundColor(nullptr, &c);
}

TEST(DESceneBackground, GroundColourDefaultsWithoutAGround) {
  DEScene scene(nullptr, DEScene::NewMovie, nullptr);
  RGBColor c = {1, 1, 1};
  EXPECT_EQ(scene.GetGroundColor(&c), 0x006600);
  EXPECT_EQ(c.red, 0);
  // 26214 is 0x6666, the byte 66 repeated to fill 16 bits.
  EXPECT_EQ(c.green, 26214);
  EXPECT_EQ(c.blue, 0);
  scene.SetGroundColor(&c);  // no ground: nothing to set
}

}  // namespace
