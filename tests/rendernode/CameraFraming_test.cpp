// What each of two cameras frames, rendered by the real programs in both
// engines: a picture wider than tall and one taller than wide through each,
// perspective or orthographic, the camera's field spanning the picture's
// width either way; a camera rolled, tilted and turned; a camera riding a
// prop that turns and moves; and, in the path tracer, cards before the
// camera's near plane or beyond its far one.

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

using rendered::Channel;
using rendered::Engine;
using rendered::kEngines;

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/scene_cameras/";

// A block of the picture and the card colour it shows.
struct Block {
  int x0, y0, x1, y1;
  int lit;  // channel of the card's colour, or -1 for none
};

// Each block shows its card's colour (that channel bright, the others under
// half of it), or, for none, stays dark.
void ExpectBlocks(rendered::Picture& picture, const std::vector<Block>& blocks) {
  for (const Block& b : blocks) {
    SCOPED_TRACE(::testing::Message() << "block " << b.x0 << "," << b.y0 << " to " << b.x1 << "," << b.y1);
    rendered::ExpectCardColour(picture, b.x0, b.y0, b.x1, b.y1, b.lit);
  }
}

// The fixture looking through the camera `id`, with `channels` added to
// that camera's own channels and, when `focal` is given, its focal key
// changed to that value.
std::string Through(const char* id, const std::string& channels, const char* focal = nullptr) {
  std::string scene = testsupport::ReadBytes(kFixture + "two_cameras.dv3");
  const size_t camera = scene.find(std::string("camera ") + id + "\n");
  const std::string open = "\tchannels\n\t\t{\n";
  const size_t at = camera == std::string::npos ? camera : scene.find(open, camera);
  if (at == std::string::npos) return "";
  if (focal) {
    const std::string key = "\t\t\t\tk 0 ";
    const size_t lens = scene.find("\t\tfocal Focal\n", at);
    const size_t value = lens == std::string::npos ? lens : scene.find(key, lens);
    if (value == std::string::npos) return "";
    const size_t end = scene.find('\n', value);
    scene.replace(value + key.size(), end - value - key.size(), focal);
  }
  scene.insert(at + open.size(), channels);
  const std::string anchor = "\taddCamera TELE_TWO\n";
  const size_t doc = scene.find(anchor);
  if (doc == std::string::npos) return "";
  scene.insert(doc + anchor.size(), std::string("\tmainCamera ") + id + "\n\tuseCamera " + id + "\n");
  return scene;
}

// The red card spans x 0.5 to 1.5 and the blue one x -1.5 to -0.5, both y
// -0.5 to 0.5, at depth 4 from either camera's eye. "Wide One" (on the axis,
// focal 25.4) spans 4 units across the picture's width, "Tele Two" (at
// x = 1, focal 50.8) 2 units, whatever the picture's height: at width W a
// unit takes W / 4 or W / 2 pixels, centred on the picture's middle. "Wide
// One" made orthographic (focal 0) with a scale of 4 spans its aperture of
// 1 times 4 across the width as well, and so frames the cards as its
// perspective self does.
struct FramingCase {
  const char* name;
  const char* camera;
  int width, height;
  std::vector<Block> blocks;
  bool orthographic = false;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

const FramingCase kFramingCases[] = {
    // 60 pixels a unit: red columns 150 to 210, blue 30 to 90, rows 130 to
    // 190 of 320.
    {"WideOneTall",
     "WIDE_ONE",
     240,
     320,
     {{156, 136, 204, 184, 0},
      {36, 136, 84, 184, 2},
      {96, 40, 144, 110, -1},
      {156, 200, 204, 300, -1},
      {216, 136, 236, 184, -1}}},
    // 100 pixels a unit: red columns 250 to 350, blue 50 to 150, rows 50
    // to 150 of 200.
    {"WideOneWide",
     "WIDE_ONE",
     400,
     200,
     {{258, 58, 342, 142, 0},
      {58, 58, 142, 142, 2},
      {160, 58, 240, 142, -1},
      {360, 58, 396, 142, -1},
      {258, 4, 342, 42, -1}}},
    // 120 pixels a unit about x = 1: red columns 60 to 180, rows 100 to 220
    // of 320; the blue card lies off the picture.
    {"TeleTwoTall",
     "TELE_TWO",
     240,
     320,
     {{68, 108, 172, 212, 0},
      {4, 108, 52, 212, -1},
      {188, 108, 236, 212, -1},
      {68, 30, 172, 92, -1},
      {68, 228, 172, 310, -1}}},
    // 200 pixels a unit about x = 1: red columns 100 to 300, rows 0 to 200
    // (the whole height); the sides dark.
    {"TeleTwoWide", "TELE_TWO", 400, 200, {{110, 10, 290, 190, 0}, {4, 10, 90, 190, -1}, {310, 10, 396, 190, -1}}},
    // As "WideOneTall" and "WideOneWide".
    {"WideOneOrthographicTall",
     "WIDE_ONE",
     240,
     320,
     {{156, 136, 204, 184, 0},
      {36, 136, 84, 184, 2},
      {96, 40, 144, 110, -1},
      {156, 200, 204, 300, -1},
      {216, 136, 236, 184, -1}},
     true},
    {"WideOneOrthographicWide",
     "WIDE_ONE",
     400,
     200,
     {{258, 58, 342, 142, 0},
      {58, 58, 142, 142, 2},
      {160, 58, 240, 142, -1},
      {360, 58, 396, 142, -1},
      {258, 4, 342, 42, -1}},
     true},
};

class CameraFraming : public ::testing::TestWithParam<std::tuple<FramingCase, Engine>> {};

TEST_P(CameraFraming, EachCameraSpansThePictureWidthWhateverItsHeight) {
  const FramingCase& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("camera_framing");
  folder.WriteFile("card.obj", testsupport::ReadBytes(kFixture + "card.obj"));
  const std::string scene =
      c.orthographic ? Through(c.camera, Channel("scale", "scale", 4), "0") : Through(c.camera, "");
  rendered::Picture picture(scenetext::RenderVariant(folder, scene, engine.pathTracer, "framing", c.width, c.height));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), c.width);
  ASSERT_EQ(picture.Height(), c.height);
  ExpectBlocks(picture, c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraFraming,
                         ::testing::Combine(::testing::ValuesIn(kFramingCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

// A camera turned by its rotation channels, about the point of its frame
// 1.1 units before its eye (the eye sits that far back along the frame's
// +z), 80 pixels a unit at 320 x 240. "Wide One" rolled a quarter about z
// shows the red card (world +x) below the picture's middle and the blue
// one above it, rolled back the other way; "Tele Two" rolled half round
// shows its card still about the middle and the wide view's dark beside
// it. "Wide One" tilted up 20 degrees about x shows both cards lower, from
// row 162 down past the bottom edge. Turned 30 degrees to its left about
// y, its eye swings to (0.55, 0, 3.85) and the blue card shows right of
// the middle (columns 171 to 244, rows 83 to 157), the red one past the
// right edge; turned about its eye instead, the blue card would cover
// columns 213 to 295.
struct TurnCase {
  const char* name;
  const char* camera;
  const char* kind;  // the rotation channel
  double angle;
  std::vector<Block> blocks;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

const TurnCase kTurnCases[] = {
    {"WideOneQuarterRoll",
     "WIDE_ONE",
     "rotateZ",
     90,
     {{126, 166, 194, 234, 0}, {126, 6, 194, 74, 2}, {40, 84, 110, 156, -1}, {210, 84, 280, 156, -1}}},
    {"WideOneBackQuarterRoll",
     "WIDE_ONE",
     "rotateZ",
     -90,
     {{126, 166, 194, 234, 2}, {126, 6, 194, 74, 0}, {40, 84, 110, 156, -1}, {210, 84, 280, 156, -1}}},
    {"TeleTwoHalfRoll",
     "TELE_TWO",
     "rotateZ",
     180,
     {{88, 48, 232, 192, 0}, {4, 48, 72, 192, -1}, {248, 48, 316, 192, -1}}},
    {"WideOneTiltedUp",
     "WIDE_ONE",
     "rotateX",
     20,
     {{212, 172, 272, 236, 0}, {48, 172, 108, 236, 2}, {40, 40, 280, 150, -1}}},
    {"WideOneTurnedLeft",
     "WIDE_ONE",
     "rotateY",
     30,
     {{180, 90, 236, 150, 2}, {4, 84, 160, 156, -1}, {252, 84, 316, 156, -1}}},
};

class CameraTurn : public ::testing::TestWithParam<std::tuple<TurnCase, Engine>> {};

TEST_P(CameraTurn, TheSceneTurnsTheOtherWayInThePicture) {
  const TurnCase& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("camera_turn");
  folder.WriteFile("card.obj", testsupport::ReadBytes(kFixture + "card.obj"));
  rendered::Picture picture(scenetext::RenderVariant(folder, Through(c.camera, Channel(c.kind, "turn", c.angle)),
                                                     engine.pathTracer, "turn", 320, 240));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ExpectBlocks(picture, c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraTurn,
                         ::testing::Combine(::testing::ValuesIn(kTurnCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

// The camera's near and far planes in the path tracer (the scanline
// engine clips at fixed distances of its own, whatever the camera's): both
// cards stand 4 units before either camera's eye, so a far plane short of
// them, or a near plane past them, leaves the picture dark, and a far
// plane just past them, or a near one just short of them, keeps them
// whole. The planes lie square to the view axis: a far plane at 4.05 keeps
// the cards' outer parts too, though the eye's rays reach them only after
// 4.15 units and more (x beyond 1.1 from "Wide One", columns 40 to 72 and
// 248 to 280).
struct ClipCase {
  const char* name;
  const char* camera;
  const char* plane;  // "hither" or "yon"
  double distance;
  std::vector<Block> blocks;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

const ClipCase kClipCases[] = {
    {"WideOneFarShortOfTheCards", "WIDE_ONE", "yon", 3.8, {{204, 84, 276, 156, -1}, {44, 84, 116, 156, -1}}},
    {"WideOneFarPastTheCards", "WIDE_ONE", "yon", 4.3, {{204, 84, 276, 156, 0}, {44, 84, 116, 156, 2}}},
    {"WideOneFarJustPastTheCards", "WIDE_ONE", "yon", 4.05, {{250, 84, 276, 156, 0}, {44, 84, 70, 156, 2}}},
    {"TeleTwoFarShortOfTheCard", "TELE_TWO", "yon", 3.8, {{88, 48, 232, 192, -1}}},
    {"TeleTwoFarPastTheCard", "TELE_TWO", "yon", 4.3, {{88, 48, 232, 192, 0}}},
    {"WideOneNearPastTheCards", "WIDE_ONE", "hither", 4.3, {{204, 84, 276, 156, -1}, {44, 84, 116, 156, -1}}},
    {"WideOneNearShortOfTheCards", "WIDE_ONE", "hither", 3.8, {{204, 84, 276, 156, 0}, {44, 84, 116, 156, 2}}},
    {"TeleTwoNearPastTheCard", "TELE_TWO", "hither", 4.3, {{88, 48, 232, 192, -1}}},
    {"TeleTwoNearShortOfTheCard", "TELE_TWO", "hither", 3.8, {{88, 48, 232, 192, 0}}},
};

class PathTracerClipping : public ::testing::TestWithParam<ClipCase> {};

TEST_P(PathTracerClipping, CutsWhatLiesOutsideTheCameraPlanes) {
  const ClipCase& c = GetParam();
  testsupport::TempFolder folder("camera_clipping");
  folder.WriteFile("card.obj", testsupport::ReadBytes(kFixture + "card.obj"));
  rendered::Picture picture(scenetext::RenderVariant(folder, Through(c.camera, Channel(c.plane, c.plane, c.distance)),
                                                     true, "clip", 320, 240));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ExpectBlocks(picture, c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathTracerClipping, ::testing::ValuesIn(kClipCases),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// A camera riding a prop, its eye 4 units before the prop's origin as
// "Wide One"'s is before the world's. The "turntable" prop turns a quarter
// about z and moves from x = 0 to x = 1 between the first frame and the
// second, its own card far off to the side: in the first frame
// the rider frames the cards as "Wide One" does (80 pixels a unit at
// 320 x 240); in the second its eye is at x = 1, its right along world +y
// and its up along world -x, so world (x, y) shows at column 160 + 80 y
// and row 120 + 80 (x - 1): the red card at columns 120 to 200 and rows 80
// to 160, the blue one above the picture.
struct RiderCase {
  const char* name;
  int frame;  // as the driver counts them, from 1
  std::vector<Block> blocks;
};

void PrintTo(const RiderCase& c, std::ostream* os) { *os << c.name; }

const RiderCase kRiderCases[] = {
    {"FirstFrame", 1, {{204, 84, 276, 156, 0}, {44, 84, 116, 156, 2}, {130, 84, 190, 156, -1}, {204, 6, 276, 70, -1}}},
    {"TurnedAndMoved",
     2,
     {{126, 86, 194, 154, 0},
      {20, 86, 100, 154, -1},
      {220, 86, 300, 154, -1},
      {126, 4, 194, 70, -1},
      {126, 170, 194, 236, -1}}},
};

// The fixture with the turntable and the camera "RIDER" on it, through
// which it renders.
std::string RiderScene() {
  std::string scene = testsupport::ReadBytes(kFixture + "two_cameras.dv3");
  const std::string turntable =
      "prop turntable\n\t{\n\tgeomCustom\n\t\t{\n\t\tv 50 50 0\n\t\tv 51 50 0\n\t\tv 51 51 0\n\t\tv 50 51 0\n"
      "\t\tusemtl Plate\n\t\tf 1 2 3 4\n\t\t}\n\tname Turntable\n\ton\n\tchannels\n\t\t{\n" +
      rendered::Keyed("rotateZ", "zRot", {{0, 0}, {1, 90}}) + rendered::Keyed("translateX", "xTran", {{0, 0}, {1, 1}}) +
      "\t\t}\n" + rendered::Material("Plate", "\t\tKdColor 0.1 0.9 0.1 1\n\t\tKsColor 0 0 0 1\n") + "\t}\n";
  const std::string rider = "camera RIDER\n\t{\n\tname Rider\n\ton\n\tparent turntable\n\tchannels\n\t\t{\n" +
                            Channel("focal", "Focal", 25.4) + Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  const size_t light = scene.find("light SUN_1\n");
  if (light == std::string::npos) return "";
  scene.insert(light, turntable + rider);
  const std::string anchor = "\taddCamera TELE_TWO\n";
  const size_t cameras = scene.find(anchor);
  if (cameras == std::string::npos) return "";
  scene.insert(cameras + anchor.size(), "\taddCamera RIDER\n\tmainCamera RIDER\n\tuseCamera RIDER\n");
  return scene;
}

class CameraOnAMovingProp : public ::testing::TestWithParam<std::tuple<RiderCase, Engine>> {};

TEST_P(CameraOnAMovingProp, FramesTheSceneFromWhereThePropHasTakenIt) {
  const RiderCase& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("camera_rider");
  folder.WriteFile("card.obj", testsupport::ReadBytes(kFixture + "card.obj"));
  const std::string scene = RiderScene();
  ASSERT_FALSE(scene.empty());
  const std::string file = engine.pathTracer ? rendered::AskForPathTracer(scene) : scene;
  ASSERT_FALSE(file.empty());
  folder.WriteFile("rider.dv3", file);
  rendered::Picture picture(
      rendered::Render(folder.File("rider.dv3"), folder.File("rider.png"), 320, 240, nullptr, c.frame));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ExpectBlocks(picture, c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Frames, CameraOnAMovingProp,
                         ::testing::Combine(::testing::ValuesIn(kRiderCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

}  // namespace
