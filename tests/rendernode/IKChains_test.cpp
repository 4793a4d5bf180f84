// IK chains of a figure rendered by the real programs: an arm whose chain
// the scene file switches on bends to reach its keyed hand in the rendered
// frame, in both engines, while the other arm's chain, switched off, leaves
// that arm in its own pose; clothing conforming to the figure follows the
// bent arm.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "FigureView.h"
#include "RenderedScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/ik_arms/";

using figureview::Block;
using figureview::Point;
using figureview::Text;

// Where the elbow of a two-link arm (both links `length` long) lies when the
// arm's end is on the goal: of the two places, the one on the side of the
// arm's rest direction (`rest` is +1 along +x, -1 along -x), which is the
// one a chain that starts out straight bends to.
Point Elbow(Point shoulder, Point goal, double length, double rest) {
  const double dx = goal.x - shoulder.x, dy = goal.y - shoulder.y;
  const double toGoal = std::atan2(dy, dx);
  const double half = std::acos(std::sqrt(dx * dx + dy * dy) / (2 * length));
  const double a = rest > 0 ? toGoal - half : toGoal + half;
  return Point{shoulder.x + length * std::cos(a), shoulder.y + length * std::sin(a)};
}

Point Middle(Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Renders frame 3 of the fixture's scene `name`, its text changed by
// `edit` and asked of the path tracer when `pathTracer`.
std::string RenderFrame3(const testsupport::TempFolder& folder, const char* name, bool pathTracer,
                         std::string (*edit)(std::string) = nullptr) {
  for (const char* mesh : {"figure.obj", "sleeve.obj"})
    folder.WriteFile(mesh, testsupport::ReadBytes(kFixture + mesh));
  std::string scene = testsupport::ReadBytes(kFixture + name);
  EXPECT_FALSE(scene.empty()) << name;
  if (edit) scene = edit(scene);
  const std::string file = pathTracer ? rendered::AskForPathTracer(scene) : scene;
  EXPECT_FALSE(file.empty()) << name;
  folder.WriteFile("ik.dv3", file);
  return rendered::Render(folder.File("ik.dv3"), folder.File("ik.png"), 320, 240, nullptr, 3);
}

// The fixture's left chain switched on as a save would write it: the chain
// on, its hand under the figure's root.
std::string BothChainsOn(std::string scene) {
  auto replace = [&scene](const std::string& from, const std::string& to) {
    const size_t at = scene.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) scene.replace(at, from.size(), to);
  };
  replace("inkyChain LeftArmIK\n\t\t{\n\t\toff\n", "inkyChain LeftArmIK\n\t\t{\n\t\ton\n");
  replace("geomHandlerGeom 13 lHand\n\tparent lForeArm:1\n", "geomHandlerGeom 13 lHand\n\tparent hip:1\n");
  replace("\taddChild lHand:1\n\tlForeArm:1\n", "\taddChild lHand:1\n\thip:1\n");
  return scene;
}

struct Case {
  const char* name;
  bool pathTracer;
  bool leftOn;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"Scanline", false, false},
    {"PathTracer", true, false},
    {"ScanlineBothOn", false, true},
};

class IKChains : public ::testing::TestWithParam<Case> {};

// The figure's arms run along y = 0.2 from shoulders at x = +-0.2, each of a
// shoulder and a forearm 0.4 long and a hand 0.2 long. The hands are the
// goals of the chains "RightArmIK" (on) and "LeftArmIK" (off), keyed to
// move by (-0.2, 0.4) and (0.3, 0.3) at frame 3.
TEST_P(IKChains, AnArmWhoseChainIsOnReachesItsKeyedHand) {
  const Case& c = GetParam();
  testsupport::TempFolder folder("ikchains");
  rendered::Image picture(RenderFrame3(folder, "ik_arms.dv3", c.pathTracer, c.leftOn ? BothChainsOn : nullptr));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), 320);

  enum Shows { kArm, kHand, kNothing };
  struct Region {
    Point at;
    Shows shows;
    std::string where;
  };
  // The goal is the hand's origin (its inner end); the hand reaches 0.2
  // further out.
  const Point rightGoal{0.8, 0.6}, leftGoal{-0.7, 0.5};
  const Point rightElbow = Elbow({0.2, 0.2}, rightGoal, 0.4, +1);
  std::vector<Region> regions = {
      {Middle({0.2, 0.2}, rightElbow), kArm, "the right upper arm"},
      {Middle(rightElbow, rightGoal), kArm, "the right forearm bent up to its hand"},
      {{0.9, 0.6}, kHand, "the right hand where it is keyed"},
      {{0.85, 0.2}, kNothing, "the right forearm's rest place"},
      {{1.1, 0.2}, kNothing, "the right hand's rest place"},
  };
  if (c.leftOn) {
    const Point leftElbow = Elbow({-0.2, 0.2}, leftGoal, 0.4, -1);
    regions.push_back({Middle({-0.2, 0.2}, leftElbow), kArm, "the left upper arm"});
    regions.push_back({Middle(leftElbow, leftGoal), kArm, "the left forearm bent up to its hand"});
    regions.push_back({{-0.8, 0.5}, kHand, "the left hand where it is keyed"});
    regions.push_back({{-0.85, 0.2}, kNothing, "the left forearm's rest place"});
    regions.push_back({{-1.1, 0.2}, kNothing, "the left hand's rest place"});
  } else {
    // A goal of a chain that is off stays on its arm, whatever its keys.
    regions.push_back({{-0.4, 0.2}, kArm, "the left upper arm at rest"});
    regions.push_back({{-0.85, 0.2}, kArm, "the left forearm at rest"});
    regions.push_back({{-1.1, 0.2}, kHand, "the left hand at rest"});
    regions.push_back({{-0.8, 0.5}, kNothing, "the left hand's keyed place"});
    regions.push_back({Middle({-0.2, 0.2}, leftGoal), kNothing, "the way up to the left hand's keyed place"});
  }
  for (const Region& r : regions) {
    const rendered::Rgba px = Block(picture, r.at);
    switch (r.shows) {
      case kArm:
        EXPECT_TRUE(px.r > 120 && px.g < 60) << r.where << " shows the arm: " << Text(px);
        break;
      case kHand:
        EXPECT_TRUE(px.g > 120 && px.r < 60) << r.where << " shows the hand: " << Text(px);
        break;
      case kNothing:
        EXPECT_LT(px.Sum(), 30) << r.where << " is empty: " << Text(px);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, IKChains, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

using rendered::Engine;
using rendered::kEngines;

class IKChainsConforming : public ::testing::TestWithParam<Engine> {};

// The fixture's sleeve (blue, 0.02 in front of the figure) conforms to the
// figure of the other test. It follows the right arm as the arm's chain
// bends it to the keyed hand, not the arm's pose before the chain was
// solved.
TEST_P(IKChainsConforming, ASleeveFollowsTheArmItsChainBends) {
  testsupport::TempFolder folder("ikconforming");
  rendered::Image picture(RenderFrame3(folder, "ik_sleeve.dv3", GetParam().pathTracer));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), 320);
  const Point goal{0.8, 0.6};
  const Point elbow = Elbow({0.2, 0.2}, goal, 0.4, +1);
  const struct {
    Point at;
    bool sleeve;
    const char* where;
  } regions[] = {
      {Middle({0.2, 0.2}, elbow), true, "the upper arm"},
      {Middle(elbow, goal), true, "the forearm bent up to the hand"},
      {{0.9, 0.6}, true, "the hand where it is keyed"},
      {{0.85, 0.2}, false, "the forearm's rest place"},
      {{1.1, 0.2}, false, "the hand's rest place"},
  };
  for (const auto& r : regions) {
    const rendered::Rgba px = Block(picture, r.at);
    if (r.sleeve)
      EXPECT_TRUE(px.b > 120 && px.r < 60 && px.g < 60) << r.where << " shows the sleeve: " << Text(px);
    else
      EXPECT_LT(px.Sum(), 30) << r.where << " is empty: " << Text(px);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, IKChainsConforming, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

}  // namespace
