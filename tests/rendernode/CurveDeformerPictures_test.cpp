// A figure whose chest bends along a curve through its neighbouring joints,
// rendered by the real programs in both engines. The figure is a chain of
// four body parts up the y axis, a unit each (hip, abdomen, chest, neck);
// the chest is a red ribbon of ten rows 0.2 wide, the others blue quads. Its
// curve channel stands at 1 and the neck is turned by 90 degrees about z
// (about the world origin, as a body part without origin channels turns),
// so that the chest leaves its straight bone for the Catmull-Rom curve
// through the posed joints (0,1), (0,2), (0,3) and the turned neck end
// (-4,0): x = 2t²(1 - t), y = 2 + t + 2t² - 2t³ along the chest.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FigureView.h"
#include "RenderedScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/curve_chain/";

// The camera stands at height 2.6 looking down -z, 80 pixels a unit at the
// figure's depth: scene point (x, y) lies at column 160 + 80 x and row
// 120 - 80 (y - 2.6) of the 320 x 240 picture.
using figureview::Point;
const double kEyeHeight = 2.6;

enum Shows { kRibbon, kBone, kNothing };

bool ShowsWhat(const rendered::Rgba& px, Shows shows) {
  switch (shows) {
    case kRibbon:
      return px.r > 120 && px.g < 60 && px.b < 60;
    case kBone:
      return px.b > 120 && px.r < 60 && px.g < 60;
    case kNothing:
      return px.Sum() < 30;
  }
  return false;
}

// The middle of the chest's row at parameter t on the curve.
Point OnTheCurve(double t) { return Point{2 * t * t * (1 - t), 2 + t + 2 * t * t - 2 * t * t * t}; }

struct Region {
  Point at;
  Shows shows;
  const char* where;
};

class CurveDeformerPictures : public ::testing::TestWithParam<bool> {};

TEST_P(CurveDeformerPictures, ChestFollowsTheCurveThroughTheTurnedNeck) {
  const bool pathTracer = GetParam();
  testsupport::TempFolder folder("curvechain");
  folder.WriteFile("chain.obj", testsupport::ReadBytes(kFixture + "chain.obj"));
  const std::string scene = testsupport::ReadBytes(kFixture + "curve_chain.dv3");
  ASSERT_FALSE(scene.empty());
  folder.WriteFile("chain.dv3", pathTracer ? rendered::AskForPathTracer(scene) : scene);
  std::string log;
  rendered::Image picture(rendered::Render(folder.File("chain.dv3"), folder.File("chain.png"), 320, 240, &log, 1));
  ASSERT_TRUE(picture.Ok()) << log;
  ASSERT_EQ(picture.Width(), 320);
  const std::vector<Region> regions = {
      {OnTheCurve(0.3), kRibbon, "the chest's row at 0.3 on the curve"},
      {OnTheCurve(0.5), kRibbon, "the chest's row at 0.5 on the curve"},
      {OnTheCurve(0.8), kRibbon, "the chest's row at 0.8 on the curve"},
      {{-0.05, 2.75}, kNothing, "the straight chest's place, left behind by the bend"},
      {{0.0, 1.5}, kBone, "the straight abdomen"},
      {{0.25, 1.5}, kNothing, "beside the abdomen"},
      {{-0.6, 2.75}, kNothing, "left of the chest"},
  };
  for (const Region& r : regions) {
    const rendered::Rgba px = figureview::Block(picture, r.at, kEyeHeight);
    EXPECT_TRUE(ShowsWhat(px, r.shows)) << r.where << " at (" << r.at.x << ", " << r.at.y << "): " << px.r << " "
                                        << px.g << " " << px.b;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, CurveDeformerPictures, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PathTracer" : "Scanline");
                         });

}  // namespace
