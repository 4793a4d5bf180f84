// A camera aimed at a prop by a point-at channel, rendered by the real
// programs in both engines: it looks at the prop it names, also in a scene
// file that has no universe actor (each top actor is then a hierarchy of
// its own).

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"

namespace {

using rendered::Channel;
using rendered::Engine;
using rendered::kEngines;

// A card half a unit square about its own origin, moved to x along the x
// axis, in a material of its own colour.
std::string Mark(const char* name, double x, const char* rgb) {
  char text[1024];
  snprintf(text, sizeof text,
           "prop %s\n\t{\n\tgeomCustom\n\t\t{\n\t\tv -0.25 -0.25 0\n\t\tv 0.25 -0.25 0\n\t\tv 0.25 0.25 0\n"
           "\t\tv -0.25 0.25 0\n\t\tusemtl %sPaint\n\t\tf 1 2 3 4\n\t\t}\n\tname %s\n\ton\n\tchannels\n\t\t{\n%s\t\t}\n"
           "\tmaterial %sPaint\n\t\t{\n\t\tKdColor %s 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n",
           name, name, name, Channel("translateX", "xTran", x).c_str(), name, rgb);
  return text;
}

const char* const kUniverse = "actor UNIVERSE\n\t{\n\tname UNIVERSE\n\ton\n\tchannels\n\t\t{\n\t\t}\n\t}\n";

struct Case {
  const char* name;
  const char* target;  // the internal name of the mark the camera aims at
  int lit;             // the channel of that mark's colour
  bool universe;       // the scene has a universe actor
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"AtTheGreenMark", "GREEN_MARK", 1, false},
    {"AtTheBlueMark", "BLUE_MARK", 2, false},
    {"AtTheGreenMarkUnderAUniverse", "GREEN_MARK", 1, true},
};

class CameraPointAt : public ::testing::TestWithParam<std::tuple<Case, Engine>> {};

// The marks stand at x = 3 (green) and x = -3 (blue), 3 units off the
// axis of a camera whose eye is at (0, 0, 4): looking straight ahead
// (4 units across at their depth) it sees neither. Aimed at one, that one
// is 5 units away at the middle of the picture, some 26 pixels across and
// 32 high, and the other lies far outside the view.
TEST_P(CameraPointAt, LooksAtTheMarkItIsAimedAt) {
  const Case& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("camera_point_at");
  std::string scene = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  if (c.universe) scene += kUniverse;
  scene += "movieInfo\n\t{\n\tnumFrames 2\n\t}\n";
  scene += Mark("GREEN_MARK", 3, "0.1 0.9 0.1") + Mark("BLUE_MARK", -3, "0.1 0.1 0.9");
  const std::string aim = std::string("\t\tpointAtParm PointAt\n\t\t\t{\n\t\t\tname PointAt\n\t\t\tpointAtTarget ") +
                          c.target + "\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 1\n\t\t\t\t}\n\t\t\t}\n";
  std::string cameraAndDoc =
      rendered::SunAndMainCamera(aim + Channel("focal", "focal", 25.4) + Channel("translateZ", "zTran", 2.9));
  if (c.universe) {
    const std::string name = "\tname Main Camera\n";
    cameraAndDoc.insert(cameraAndDoc.find(name) + name.size(), "\tparent UNIVERSE\n");
    const std::string doc = "doc\n\t{\n";
    cameraAndDoc.insert(cameraAndDoc.find(doc) + doc.size(), "\trootActor UNIVERSE\n");
  }
  scene += cameraAndDoc +
           "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 320\n\tnewWinHeight 240\n\tauto 1\n"
           "\tpixelSamples 3\n\tbucketSize 32\n\t}\n}\n";
  const int W = 320, H = 240;
  rendered::Picture picture(scenetext::RenderVariant(folder, scene, engine.pathTracer, "aimed", W, H));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), W);
  ASSERT_EQ(picture.Height(), H);

  const std::vector<double> middle = picture.Colour(152, 110, 168, 130);
  EXPECT_GT(middle[c.lit], 120.0) << "the aimed-at mark in the middle";
  for (int k = 0; k < 3; ++k)
    if (k != c.lit) {
      EXPECT_LT(middle[k], middle[c.lit] / 2) << "channel " << k << " in the middle";
    }
  const struct {
    int x0, y0, x1, y1;
    const char* where;
  } empty[] = {
      {0, 0, 320, 96, "above the mark"},
      {0, 144, 320, 240, "below the mark"},
      {0, 96, 136, 144, "left of the mark"},
      {184, 96, 320, 144, "right of the mark"},
  };
  for (const auto& b : empty) {
    const std::vector<double> got = picture.Colour(b.x0, b.y0, b.x1, b.y1);
    EXPECT_LT(got[0] + got[1] + got[2], 5.0) << b.where;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CameraPointAt, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

}  // namespace
