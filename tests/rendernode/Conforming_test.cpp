// A conforming figure rendered by the real programs: a green sleeve figure
// worn over a red body figure follows the body's pose in the rendered frame,
// in both engines, and does not stay in its own rest pose.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "FigureView.h"
#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/conforming/";

using rendered::Engine;
using rendered::kEngines;

class Conforming : public ::testing::TestWithParam<Engine> {};

// The fixture's body is moved 0.2 to the left by its hip and raises its arm
// 60 degrees about the shoulder; the sleeve (0.02 in front of it) has no
// channel values of its own and conforms to it. The eye is at (0, 0.4, 4):
// 80 pixels a unit in a picture 320 wide, scene point (x, y) at column
// 160 + 80 x and row 120 - 80 (y - 0.4). The raised arm runs from the
// shoulder at (0, 0.2) towards (0.5, 0.866); the sleeve left at rest would
// put its hip at x -0.2 to 0.2 and its arm along y = 0.2 out to x = 1.
TEST_P(Conforming, SleeveFollowsTheBodysPose) {
  const Engine& engine = GetParam();
  testsupport::TempFolder folder("conforming");
  for (const char* mesh : {"body.obj", "sleeve.obj"})
    folder.WriteFile(mesh, testsupport::ReadBytes(kFixture + mesh));
  const std::string scene = testsupport::ReadBytes(kFixture + "conforming.dv3");
  ASSERT_FALSE(scene.empty());
  const int W = 320, H = 240;
  rendered::Image picture(scenetext::RenderVariant(folder, scene, engine.pathTracer, "conforming", W, H));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), W);

  const struct {
    double x, y;
    const char* where;
  } sleeve[] = {
      {0.15, 0.46, "the raised upper arm"},
      {0.30, 0.72, "the raised forearm end"},
      {-0.35, 0.0, "the hip moved left with the body"},
  };
  for (const auto& at : sleeve) {
    const rendered::Rgba c = figureview::Block(picture, {at.x, at.y});
    EXPECT_TRUE(c.g > 120 && c.r < 60) << at.where << " shows the sleeve: " << figureview::Text(c);
  }
  const struct {
    double x, y;
    const char* where;
  } empty[] = {
      {0.6, 0.2, "the arm's rest place, near"},
      {0.85, 0.2, "the arm's rest place, far"},
  };
  for (const auto& at : empty) {
    const rendered::Rgba c = figureview::Block(picture, {at.x, at.y});
    EXPECT_LT(c.Sum(), 30) << at.where << " is empty: " << figureview::Text(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Conforming, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

}  // namespace
