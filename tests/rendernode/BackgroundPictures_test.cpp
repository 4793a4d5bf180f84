// The scene's background as both engines draw it, rendered by the real
// programs: a grey card fills the left half of the view and the background
// shows in the right half. The background colour of the scene's document
// and the render-over choice decide what the right half shows, alike in
// the scanline engine and in the path tracer.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using rendered::Channel;
using rendered::Engine;
using rendered::kEngines;

constexpr int kWidth = 96, kHeight = 64;

struct BackgroundCase {
  const char* name;
  const char* colour;      // the document's "bgColor"
  const char* renderOver;  // the render defaults' choice, or null for none
  double shown[3];         // what the background shows, 8-bit
};

void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

// A colour c of the document shows as 255 c: the path tracer decodes it
// with 2.2 and its picture encodes with 0.4545 again.
const BackgroundCase kCases[] = {
    {"DocumentColourByDefault", "0.2 0.4 0.8", nullptr, {51, 102, 204}},
    {"AnotherColourAskedFor", "0.7 0.3 0.1", "color", {178.5, 76.5, 25.5}},
    {"BlackAskedForOverTheColour", "0.2 0.4 0.8", "black", {0, 0, 0}},
};

std::string BackgroundScene(const BackgroundCase& c, bool pathTracer) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += rendered::ColourCard("grey_panel", -6, -4, 0, 4, 0, "0.7 0.7 0.7");
  std::string rest = rendered::SunAndMainCamera(Channel("focal", "focal", 25.4) + Channel("translateZ", "zTran", 2.9));
  const std::string anchor = "\tmainCamera MAIN_CAMERA\n";
  rest.insert(rest.find(anchor), std::string("\tbgColor ") + c.colour + "\n");
  s += rest + "renderDefaults\n\t{\n";
  if (pathTracer)
    s += "\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 4\n\t\tmaxBounce 2\n\t\t}\n";
  else
    s += "\tuseRenderer d5\n";
  if (c.renderOver) s += std::string("\trenderOver ") + c.renderOver + "\n";
  return s + "\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\t}\n}\n";
}

class BackgroundPictures : public ::testing::TestWithParam<std::tuple<BackgroundCase, Engine>> {};

TEST_P(BackgroundPictures, TheRightHalfShowsWhatTheSceneAsksForAndTheCardStaysInFront) {
  const BackgroundCase& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("background_pictures");
  folder.WriteFile("scene.dv3", BackgroundScene(c, engine.pathTracer));
  rendered::Picture picture(
      rendered::Render(folder.File("scene.dv3"), folder.File("scene.png"), kWidth, kHeight));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  // Block by block over the right half, clear of the card's edge.
  for (int y = 0; y < kHeight; y += 16)
    for (int x = kWidth / 2 + 8; x < kWidth; x += 8) {
      SCOPED_TRACE("background block at " + std::to_string(x) + ", " + std::to_string(y));
      const std::vector<double> seen = picture.Colour(x, y, x + 8, y + 16);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(seen[k], c.shown[k], 4.0) << "channel " << k;
    }
  // The card is lit grey whatever the background is.
  for (int y = 0; y < kHeight; y += 16) {
    SCOPED_TRACE("card block at row " + std::to_string(y));
    const std::vector<double> seen = picture.Colour(4, y, kWidth / 2 - 8, y + 16);
    EXPECT_GT(seen[0], 60.0);
    EXPECT_NEAR(seen[1], seen[0], 4.0);
    EXPECT_NEAR(seen[2], seen[0], 4.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BackgroundPictures, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

}  // namespace
