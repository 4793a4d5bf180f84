// A camera with a scale channel, rendered by the real programs: the scale
// comes after the camera's world placement, as in the scene's own view of
// it, so the eye sits twice as far away with a scale of 2, and both engines
// frame the scene from there.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/camera_scale/";

struct Engine {
  bool pathTracer;
  const char* name;
};

void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }

const Engine kEngines[] = {{false, "Scanline"}, {true, "PathTracer"}};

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

INSTANTIATE_TEST_SUITE_P(Engines, CameraScale, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

}  // namespace
