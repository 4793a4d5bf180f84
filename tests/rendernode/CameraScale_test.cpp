// A camera with a scale channel, rendered by the real programs: the scale
// comes after the camera's world placement, as in the scene's own view of
// it, so the eye sits twice as far away with a scale of 2, and both engines
// frame the scene from there.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/camera_scale/";

using rendered::Engine;
using rendered::kEngines;

class CameraScale : public ::testing::TestWithParam<Engine> {};

// The fixture's camera: translateZ 2.9 (its eye 1.1 further, at z = 4) and
// scale 2, so the eye is at (0, 0, 8); with focal 25.4 the view spans 8
// units across at the card, 40 pixels a unit in a picture 320 wide. The
// card (one unit square, x 0.5 to 1.5, y 0 to 1) then covers columns 180
// to 220 and rows 80 to 120; seen from z = 4 it would cover columns 200 to
// 280 and rows 40 to 120.
TEST_P(CameraScale, FramesTheSceneFromWhereTheScaledCameraSits) {
  const Engine& engine = GetParam();
  testsupport::TempFolder folder("camera_scale");
  folder.WriteFile("card.obj", testsupport::ReadBytes(kFixture + "card.obj"));
  const std::string scene = testsupport::ReadBytes(kFixture + "camera_scale.dv3");
  ASSERT_FALSE(scene.empty());
  const int W = 320, H = 240;
  rendered::Picture picture(scenetext::RenderVariant(folder, scene, engine.pathTracer, "scaled", W, H));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), W);

  const struct {
    int x0, y0, x1, y1;
    bool card;
    const char* where;
  } blocks[] = {
      {184, 84, 216, 116, true, "the card"},
      {224, 44, 276, 76, false, "above right of the card"},
      {224, 84, 276, 116, false, "right of the card"},
      {150, 84, 176, 116, false, "left of the card"},
  };
  for (const auto& b : blocks) {
    const double grey = picture.Block(b.x0, b.y0, b.x1, b.y1);
    if (b.card)
      EXPECT_GT(grey, 40.0) << b.where;
    else
      EXPECT_LT(grey, 5.0) << b.where;
  }
}

// The boxes-always fixture: the same scaled camera, a red card flat at
// z = 6 (between the unscaled eye at z = 4 and the scaled one at z = 8, so
// its face turned to the camera is the one turned away from z = 4) and a
// blue card at z = 0. A flat card's box draws only the face turned to the
// eye, and that face must be the lit one in both engines. The red card
// (x -0.9 to 0.1, y -0.5 to 0.5, 160 pixels a unit at its distance of 2)
// covers columns 16 to 176 and rows 40 to 200; the blue one (x 0.5 to 1.5,
// y -1.5 to -0.5) columns 180 to 220 and rows 140 to 180.
TEST_P(CameraScale, AFlatBoxShowsTheFaceTurnedToTheScaledCamera) {
  const Engine& engine = GetParam();
  testsupport::TempFolder folder("camera_scale_boxes");
  folder.WriteFile("card.obj", testsupport::ReadBytes(kFixture + "card.obj"));
  const std::string scene = testsupport::ReadBytes(kFixture + "camera_scale_boxes.dv3");
  ASSERT_FALSE(scene.empty());
  const int W = 320, H = 240;
  rendered::Picture picture(scenetext::RenderVariant(folder, scene, engine.pathTracer, "boxes", W, H));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), W);

  const struct {
    int x0, y0, x1, y1;
    int lit;  // the channel the card's colour is in, or -1 for no card
    const char* where;
  } blocks[] = {
      {24, 48, 96, 120, 0, "the red card's upper left"},
      {100, 124, 168, 192, 0, "the red card's lower right"},
      {186, 146, 214, 174, 2, "the blue card"},
      {184, 48, 300, 120, -1, "right of the red card, above the blue one"},
      {230, 146, 300, 174, -1, "right of the blue card"},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.where);
    const std::vector<double> c = picture.Colour(b.x0, b.y0, b.x1, b.y1);
    if (b.lit < 0) {
      EXPECT_LT(c[0] + c[1] + c[2], 15.0);
      continue;
    }
    EXPECT_GT(c[b.lit], 120.0);
    for (int k = 0; k < 3; ++k)
      if (k != b.lit) {
        EXPECT_LT(c[k], c[b.lit] / 2) << "channel " << k;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, CameraScale, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

}  // namespace
