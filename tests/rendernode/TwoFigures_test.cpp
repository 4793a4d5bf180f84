// Two figures made from one geometry file rendered by the real programs:
// their body parts bear the same names ("hip", "rShldr", "rForeArm") and
// their materials too ("Body", "Sleeve"), but each figure is moved, scaled
// and bent by its own channels and shows its own colours, in both engines,
// in the first frame and in a later keyed one.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "RenderedScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_figures/";

struct Point {
  double x, y;
};

// The pictures are 320 x 240 with the eye at (0, 0.4, 2.9) as in the other
// figure tests: 80 pixels a unit, scene point (x, y) at column 160 + 80 x
// and row 120 - 80 (y - 0.4). The mean colour of the 5 x 5 block about it.
rendered::Rgba Block(const rendered::Image& picture, Point p) {
  const int cx = static_cast<int>(std::lround(160 + 80 * p.x));
  const int cy = static_cast<int>(std::lround(120 - 80 * (p.y - 0.4)));
  rendered::Rgba sum{0, 0, 0, 0};
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const rendered::Rgba px = picture.Pixel(cx + i, cy + j);
      sum.r += px.r, sum.g += px.g, sum.b += px.b;
    }
  return rendered::Rgba{sum.r / 25, sum.g / 25, sum.b / 25, 0};
}

std::string Text(const rendered::Rgba& px) {
  return std::to_string(px.r) + " " + std::to_string(px.g) + " " + std::to_string(px.b);
}

// The colours of the fixture's materials, and an empty background.
enum Shows { kRed, kGreen, kBlue, kYellow, kNothing };

bool ShowsColour(const rendered::Rgba& px, Shows shows) {
  switch (shows) {
    case kRed:
      return px.r > 120 && px.g < 60 && px.b < 60;
    case kGreen:
      return px.g > 120 && px.r < 60 && px.b < 60;
    case kBlue:
      return px.b > 120 && px.r < 60 && px.g < 60;
    case kYellow:
      return px.r > 120 && px.g > 120 && px.b < 60;
    case kNothing:
      return px.Sum() < 30;
  }
  return false;
}

const char* ColourName(Shows shows) {
  static const char* const names[] = {"red", "green", "blue", "yellow", "empty"};
  return names[shows];
}

struct Case {
  const char* name;
  bool pathTracer;
  int frame;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"ScanlineFrame1", false, 1},
    {"ScanlineFrame3", false, 3},
    {"PathTracerFrame1", true, 1},
    {"PathTracerFrame3", true, 3},
};

class TwoFigures : public ::testing::TestWithParam<Case> {};

// Each figure is a hip 0.3 wide and 0.6 high about its origin ("Body") and
// a right arm ("Sleeve") of a shoulder from x 0.15 to 0.45 and a forearm on
// to 0.75, 0.1 thick along y = 0.2. Alice (red body, green sleeve) stands
// at x -0.7, her forearm straight at frame 1 and keyed up 90 degrees at
// frame 3. Bob (blue body, yellow sleeve) stands at x 0.3 scaled 1.5, his
// forearm up 90 degrees at frame 1 and keyed down 90 degrees at frame 3.
TEST_P(TwoFigures, EachFigureShowsItsOwnPoseAndColours) {
  const Case& c = GetParam();
  testsupport::TempFolder folder("twofigures");
  folder.WriteFile("figure.obj", testsupport::ReadBytes(kFixture + "figure.obj"));
  const std::string scene = testsupport::ReadBytes(kFixture + "two_figures.dv3");
  ASSERT_FALSE(scene.empty());
  const std::string file = c.pathTracer ? rendered::AskForPathTracer(scene) : scene;
  ASSERT_FALSE(file.empty());
  folder.WriteFile("two.dv3", file);
  rendered::Image picture(rendered::Render(folder.File("two.dv3"), folder.File("two.png"), 320, 240, nullptr, c.frame));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), 320);

  const bool late = c.frame == 3;
  // Alice's forearm turns about her elbow at (-0.25, 0.2); Bob's, scaled
  // about his hip, about (0.3 + 1.5 * 0.45, 1.5 * 0.2) = (0.975, 0.3) and is
  // 1.5 * 0.3 = 0.45 long.
  const Point aliceStraight{-0.1, 0.2}, aliceUp{-0.25, 0.35};
  const Point bobUp{0.975, 0.525}, bobDown{0.975, 0.075};
  const struct {
    Point at;
    Shows shows;
    const char* where;
  } regions[] = {
      {{-0.7, 0.0}, kRed, "Alice's hip"},
      {{-0.4, 0.2}, kGreen, "Alice's shoulder"},
      {late ? aliceUp : aliceStraight, kGreen, "Alice's forearm where it is keyed"},
      {late ? aliceStraight : aliceUp, kNothing, "where Alice's forearm is not"},
      {{0.3, -0.2}, kBlue, "Bob's hip"},
      {{0.75, 0.3}, kYellow, "Bob's shoulder"},
      {late ? bobDown : bobUp, kYellow, "Bob's forearm where it is keyed"},
      {late ? bobUp : bobDown, kNothing, "where Bob's forearm is not"},
      {{1.2, 0.3}, kNothing, "Bob's forearm's rest place"},
      {{0.3, 0.55}, kNothing, "above Bob's hip, past its scaled top"},
  };
  for (const auto& r : regions) {
    const rendered::Rgba px = Block(picture, r.at);
    EXPECT_TRUE(ShowsColour(px, r.shows)) << r.where << " shows " << ColourName(r.shows) << ": " << Text(px);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoFigures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
