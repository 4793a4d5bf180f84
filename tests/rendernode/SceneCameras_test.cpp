// Which of a scene's cameras a render looks through, rendered by the real
// programs in both engines: the camera the scene's doc block says to use,
// else the one it names as its main camera, else its first camera; and how
// much of the scene an orthographic camera frames.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/scene_cameras/";

// The fixture's two cameras, both with their eye at z = 4: "Wide One" on
// the axis with focal 25.4 (4 units across the picture, 80 pixels a unit)
// and "Tele Two" at x = 1 with focal 50.8 (2 units across, 160 pixels a
// unit). The red card (x 0.5 to 1.5, y -0.5 to 0.5) covers columns 200 to
// 280 and rows 80 to 160 through the wide camera, columns 80 to 240 and
// rows 40 to 200 through the tele one; the blue card (x -1.5 to -0.5) is
// seen through the wide camera alone, at columns 40 to 120.
enum Seen { kWide, kTele };

struct Case {
  const char* name;
  const char* docLines;  // added to the doc block after its addCamera lines
  Seen seen;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"UseCameraNamesTheSecond", "\tmainCamera WIDE_ONE\n\tuseCamera TELE_TWO\n", kTele},
    {"UseCameraNamesTheFirst", "\tmainCamera TELE_TWO\n\tuseCamera WIDE_ONE\n", kWide},
    {"OnlyTheMainCameraNamed", "\tmainCamera TELE_TWO\n", kTele},
    {"NoCameraNamed", "", kWide},
    {"UseCameraNamesALight", "\tmainCamera TELE_TWO\n\tuseCamera SUN_1\n", kTele},
};

using rendered::Engine;
using rendered::kEngines;

class SceneCameras : public ::testing::TestWithParam<std::tuple<Case, Engine>> {};

TEST_P(SceneCameras, RenderThroughTheCameraTheSceneChooses) {
  const Case& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("scene_cameras");
  folder.WriteFile("card.obj", testsupport::ReadBytes(kFixture + "card.obj"));
  std::string scene = testsupport::ReadBytes(kFixture + "two_cameras.dv3");
  const std::string anchor = "\taddCamera TELE_TWO\n";
  const size_t at = scene.find(anchor);
  ASSERT_NE(at, std::string::npos);
  scene.insert(at + anchor.size(), c.docLines);
  const int W = 320, H = 240;
  rendered::Picture picture(scenetext::RenderVariant(folder, scene, engine.pathTracer, "cameras", W, H));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), W);
  ASSERT_EQ(picture.Height(), H);

  // What each block shows through either camera: the channel of its
  // card's colour, or -1 for none.
  const struct {
    int x0, y0, x1, y1;
    int wide, tele;
    const char* where;
  } blocks[] = {
      {130, 50, 190, 76, -1, 0, "above the wide view's cards"},
      {244, 84, 276, 156, 0, -1, "right of the tele view's card"},
      {44, 90, 76, 150, 2, -1, "where the wide view shows the blue card"},
      {204, 84, 236, 156, 0, 0, "where both show the red card"},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.where);
    const int lit = c.seen == kWide ? b.wide : b.tele;
    const std::vector<double> got = picture.Colour(b.x0, b.y0, b.x1, b.y1);
    if (lit < 0) {
      EXPECT_LT(got[0] + got[1] + got[2], 15.0);
      continue;
    }
    EXPECT_GT(got[lit], 120.0);
    for (int k = 0; k < 3; ++k)
      if (k != lit) {
        EXPECT_LT(got[k], got[lit] / 2) << "channel " << k;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Docs, SceneCameras, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

}  // namespace

namespace {

// The wide camera made orthographic (focal 0) with a uniform scale: its
// aperture of 1 spans `scale` units across the picture at any depth, so at
// scale 2 a unit takes 160 pixels (the red card from column 240 to the right
// edge, the blue one from the left edge to column 80, both from row 40 to
// 200) and at scale 4 80 pixels, as through the perspective wide camera.
// A block of the picture and the card colour it shows.
struct CardBlock {
  int x0, y0, x1, y1;
  int lit;  // channel of the card's colour, or -1 for none
  const char* where;
};

// Each block shows its card's colour (that channel bright, the others under
// half of it), or, for none, stays dark.
template <typename Blocks>
void ExpectCardBlocks(rendered::Picture& picture, const Blocks& blocks) {
  for (const CardBlock& b : blocks) {
    SCOPED_TRACE(b.where);
    rendered::ExpectCardColour(picture, b.x0, b.y0, b.x1, b.y1, b.lit);
  }
}

struct OrthoCase {
  const char* name;
  const char* scale;
  CardBlock blocks[3];
};

void PrintTo(const OrthoCase& c, std::ostream* os) { *os << c.name; }

const OrthoCase kOrthoCases[] = {
    {"ScaleTwo",
     "2",
     {{250, 50, 310, 190, 0, "inside the red card"},
      {10, 50, 70, 190, 2, "inside the blue card"},
      {100, 50, 220, 190, -1, "between the cards"}}},
    {"ScaleFour",
     "4",
     {{204, 84, 276, 156, 0, "inside the red card"},
      {44, 90, 116, 150, 2, "inside the blue card"},
      {130, 84, 190, 156, -1, "between the cards"}}},
};

class OrthographicCamera : public ::testing::TestWithParam<std::tuple<OrthoCase, Engine>> {};

}  // namespace

TEST_P(OrthographicCamera, SpansItsApertureTimesItsScale) {
  const OrthoCase& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("scene_cameras_ortho");
  folder.WriteFile("card.obj", testsupport::ReadBytes(kFixture + "card.obj"));
  std::string scene = testsupport::ReadBytes(kFixture + "two_cameras.dv3");
  const std::string focal = "\t\t\t\tk 0 25.4\n";
  size_t at = scene.find(focal);
  ASSERT_NE(at, std::string::npos);
  scene.replace(at, focal.size(), "\t\t\t\tk 0 0\n");
  const std::string z = "\t\ttranslateZ zTran\n";
  at = scene.find(z, at);
  ASSERT_NE(at, std::string::npos);
  scene.insert(at, std::string("\t\tscale scale\n\t\t\t{\n\t\t\tname scale\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 ") + c.scale +
                       "\n\t\t\t\t}\n\t\t\t}\n");
  const std::string anchor = "\taddCamera TELE_TWO\n";
  at = scene.find(anchor);
  ASSERT_NE(at, std::string::npos);
  scene.insert(at + anchor.size(), "\tuseCamera WIDE_ONE\n");
  const int W = 320, H = 240;
  rendered::Picture picture(scenetext::RenderVariant(folder, scene, engine.pathTracer, "ortho", W, H));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), W);
  ASSERT_EQ(picture.Height(), H);
  ExpectCardBlocks(picture, c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Scales, OrthographicCamera,
                         ::testing::Combine(::testing::ValuesIn(kOrthoCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

namespace {

// Two cards just in front of an orthographic camera and well off its axis:
// the camera (focal 0, scale 1) has its eye at z = 4 and spans one unit
// across the 160 x 120 picture, 160 pixels a unit. The red card (x 0.3 to
// 0.45, y -0.05 to 0.05, 0.1 units before the eye) covers columns 128 to
// 152 and rows 52 to 68; the blue one (x -0.45 to -0.3, y 0.1 to 0.2, 0.5
// units before the eye) columns 8 to 32 and rows 28 to 44.
class OrthographicCameraNearItsEye : public ::testing::TestWithParam<Engine> {};

TEST_P(OrthographicCameraNearItsEye, ShowsWhatLiesInItsWindowOffTheAxis) {
  const Engine& engine = GetParam();
  testsupport::TempFolder folder("scene_cameras_ortho_near");
  const std::string scene =
      "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" +
      rendered::ColourCard("nearRed", 0.3, -0.05, 0.45, 0.05, 3.9, "0.9 0.1 0.1") +
      rendered::ColourCard("nearBlue", -0.45, 0.1, -0.3, 0.2, 3.5, "0.1 0.1 0.9") +
      rendered::SunAndMainCamera(rendered::Channel("focal", "focal", 0) + rendered::Channel("translateZ", "zTran", 2.9)) +
      "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 160\n\tnewWinHeight 120\n\tauto 1\n\tpixelSamples 3\n\t}\n}\n";
  const int W = 160, H = 120;
  rendered::Picture picture(scenetext::RenderVariant(folder, scene, engine.pathTracer, "near", W, H));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), W);
  ASSERT_EQ(picture.Height(), H);
  const CardBlock blocks[] = {
      {132, 56, 148, 64, 0, "inside the red card"},
      {12, 31, 28, 41, 2, "inside the blue card"},
      {60, 40, 100, 80, -1, "about the axis, between the cards"},
  };
  ExpectCardBlocks(picture, blocks);
}

INSTANTIATE_TEST_SUITE_P(Engines, OrthographicCameraNearItsEye, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return std::string(info.param.name); });

}  // namespace
