// The camera's depth of field and motion blur, rendered by the real programs
// in both engines. Two tiles of their own names and colours stand at two
// depths, so that a blur given to the wrong one shows; two tiles move
// opposite ways between frames beside a still one, so that a smear along
// the wrong way, or motion taken from the wrong frame, shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using rendered::Channel;
using rendered::Engine;
using rendered::kEngines;

const int kWidth = 320, kHeight = 240;

// A channel keyed at each (scene frame, value) pair, linear between keys.
std::string LinearChannel(const char* kind, const char* name, const std::vector<std::pair<int, double>>& keys) {
  std::string s = std::string("\t\t") + kind + " " + name + "\n\t\t\t{\n\t\t\tname " + name + "\n\t\t\tkeys\n\t\t\t\t{\n";
  for (const auto& k : keys) {
    char line[64];
    snprintf(line, sizeof line, "\t\t\t\tk %d %g\n\t\t\t\tlin\n", k.first, k.second);
    s += line;
  }
  return s + "\t\t\t\t}\n\t\t\t}\n";
}

// A tile 0.4 units square facing the camera, of its own colour.
std::string Tile(const std::string& id, const std::string& name, const char* rgb, const std::string& channels) {
  return "prop " + id + "\n\t{\n\tobjFileGeom 0 0 tile.obj\n\tname " + name + "\n\ton\n\tchannels\n\t\t{\n" + channels +
         "\t\t}\n" + rendered::Material("Tile", std::string("\t\tKdColor ") + rgb + " 1\n\t\tKsColor 0 0 0 1\n") + "\t}\n";
}

// The tiles, the sun and the camera, its eye at (0, 0, 4) with the channels
// given: at depth d from the eye one unit spans 320 / d pixels (with focal
// 25.4). The scanline engine renders with the scene's selected settings
// record, which "renderQuality 1" fills from the production record's
// switches; the path tracer's options follow in their own block, after
// those the path-tracer variant of the scene puts first.
std::string Scene(int frames, const std::string& tiles, const std::string& cameraChannels,
                  const std::string& renderLines, const std::string& switches, const std::string& pathTracerOptions) {
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\nmovieInfo\n\t{\n\tnumFrames " + std::to_string(frames) + "\n\t}\n" +
         tiles + rendered::SunAndMainCamera(cameraChannels + Channel("translateZ", "zTran", 2.9)) +
         "renderDefaults\n\t{\n\tuseRenderer d5\n" + renderLines + "\tdraftSettings\n\t\t{\n\t\t}\n" +
         "\tproductionSettings\n\t\t{\n\t\tuseGamma 1\n" + switches + "\t\t}\n\trenderQuality 1\n\tauto 1\n" +
         "\tpixelSamples 6\n\tbucketSize 32\n\thaloriftOptions\n\t\t{\n\t\taaSamples 12\n" + pathTracerOptions +
         "\t\t}\n\tnewWinWidth 320\n\tnewWinHeight 240\n\t}\n}\n";
}

// The linear light of one channel in each column, the mean over the rows
// [y0, y1).
std::vector<double> ColumnLight(const rendered::Image& p, int channel, int y0, int y1) {
  std::vector<double> light(kWidth);
  for (int x = 0; x < kWidth; ++x) light[x] = scenetext::LinearBlock(p, x, y0, x + 1, y1, channel);
  return light;
}

// The columns of [x0, x1) between a tenth and nine tenths of the brightest
// there: the width of the edges the range holds.
int Ramp(const std::vector<double>& light, int x0, int x1) {
  const double top = *std::max_element(light.begin() + x0, light.begin() + x1);
  int n = 0;
  for (int x = x0; x < x1; ++x) n += light[x] > 0.1 * top && light[x] < 0.9 * top;
  return n;
}

std::string Render(const testsupport::TempFolder& folder, const std::string& text, const Engine& engine,
                   const std::string& name, int frame = 1) {
  const std::string scene = engine.pathTracer ? rendered::AskForPathTracer(text) : text;
  EXPECT_FALSE(scene.empty()) << name;
  folder.WriteFile(name + ".dv3", scene);
  return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, nullptr, frame);
}

const std::string kTileFile = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/animated/tile.obj";

// ---- Depth of field ----

// "Near Tile" (red) stands 2 units from the eye at x = -0.5, 160 pixels a
// unit: columns 48 to 112. "Far Tile" (blue, scaled to 0.8 units) stands 4
// units away at x = 0.5, 80 pixels a unit: columns 168 to 232. Both cover
// rows 88 to 152.
std::string TwoDepths() {
  return Tile("near_tile", "Near Tile", "0.9 0 0", Channel("translateX", "xTran", -0.5) + Channel("translateZ", "zTran", 2)) +
         Tile("far_tile", "Far Tile", "0 0 0.9", Channel("scale", "scale", 2) + Channel("translateX", "xTran", 0.5));
}

std::string DepthSwitches(bool on) {
  return on ? "\t\tuseDOF 1\n" : "\t\tuseDOF 0\n";
}
std::string DepthOptions(bool on) { return on ? "\t\tdepthOfField 1\n" : "\t\tdepthOfField 0\n"; }

struct DepthCase {
  const char* name;
  std::string cameraChannels;
  std::string renderLines;
  bool on;
  bool nearSharp, farSharp;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

// The lens of f-stop N spans about 0.01 / N units: f-stop 0.1 blurs a tile
// 2 units off the focus (at half or twice the focus distance) over some 10
// pixels. The channel keeps f-stops below 0.01 at 0.01 and focus distances
// below 0.0001 at 0, which focuses nowhere: no depth of field.
const DepthCase kDepthCases[] = {
    {"FocusOnTheNearTile", Channel("focusDistance", "focusDistance", 2) + Channel("fStop", "fStop", 0.1), "", true, true,
     false},
    {"FocusOnTheFarTile", Channel("focusDistance", "focusDistance", 4) + Channel("fStop", "fStop", 0.1), "", true, false,
     true},
    {"RenderDefaultsFocusOnTheFarTile", "", "\tfStop 0.1\n\tfocalDistance 4\n", true, false, true},
    {"DepthOfFieldSwitchedOff", Channel("focusDistance", "focusDistance", 2) + Channel("fStop", "fStop", 0.05), "", false,
     true, true},
    {"FocusDistanceZero", Channel("focusDistance", "focusDistance", 0) + Channel("fStop", "fStop", 0.1), "", true, true,
     true},
    {"FocusDistanceNegative", Channel("focusDistance", "focusDistance", -3) + Channel("fStop", "fStop", 0.1), "", true,
     true, true},
    {"FStopZero", Channel("focusDistance", "focusDistance", 2) + Channel("fStop", "fStop", 0), "", true, true, false},
    {"FStopNegative", Channel("focusDistance", "focusDistance", 2) + Channel("fStop", "fStop", -1), "", true, true, false},
};

class DepthOfField : public ::testing::TestWithParam<std::tuple<DepthCase, Engine>> {};

TEST_P(DepthOfField, TheTileAtTheFocusStaysSharpAndTheOtherBlurs) {
  const DepthCase& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("camera_depth");
  folder.WriteFile("tile.obj", testsupport::ReadBytes(kTileFile));
  const std::string text = Scene(2, TwoDepths(), Channel("focal", "focal", 25.4) + c.cameraChannels, c.renderLines,
                                 DepthSwitches(c.on), DepthOptions(c.on));
  rendered::Picture picture(Render(folder, text, engine, "depth"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), kWidth);

  const std::vector<double> red = ColumnLight(picture, 0, 110, 130);
  const std::vector<double> blue = ColumnLight(picture, 2, 110, 130);
  const struct {
    const char* tile;
    const std::vector<double>& light;
    int left0, left1, right0, right1, middle;
    bool sharp;
  } tiles[] = {
      {"Near Tile", red, 20, 80, 80, 140, 80, c.nearSharp},
      {"Far Tile", blue, 140, 200, 200, 260, 200, c.farSharp},
  };
  for (const auto& t : tiles) {
    SCOPED_TRACE(t.tile);
    const int left = Ramp(t.light, t.left0, t.left1), right = Ramp(t.light, t.right0, t.right1);
    if (t.sharp) {
      // Sharp: the whole tile lit, its edges a pixel or two wide.
      EXPECT_GT(t.light[t.middle], 0.5);
      EXPECT_LE(left, 3);
      EXPECT_LE(right, 3);
    } else {
      // Blurred: each edge spread over many columns, the light still there.
      EXPECT_GE(left, 6);
      EXPECT_GE(right, 6);
      EXPECT_GT(t.light[t.middle], 0.05);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DepthOfField, ::testing::Combine(::testing::ValuesIn(kDepthCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

// A camera of focal 0 looks orthographically: it has no lens to blur with,
// so depth of field changes nothing in its picture.
class OrthographicDepthOfField : public ::testing::TestWithParam<Engine> {};

TEST_P(OrthographicDepthOfField, ChangesNothing) {
  const Engine& engine = GetParam();
  testsupport::TempFolder folder("camera_ortho");
  folder.WriteFile("tile.obj", testsupport::ReadBytes(kTileFile));
  const std::string lens =
      Channel("focal", "focal", 0) + Channel("focusDistance", "focusDistance", 4) + Channel("fStop", "fStop", 0.1);
  rendered::Picture sharp(Render(folder, Scene(2, TwoDepths(), lens, "", DepthSwitches(false), DepthOptions(false)),
                                 engine, "sharp"));
  rendered::Picture lensed(Render(folder, Scene(2, TwoDepths(), lens, "", DepthSwitches(true), DepthOptions(true)),
                                  engine, "lensed"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(sharp.Ok());
  ASSERT_TRUE(lensed.Ok());
  int red = 0, blue = 0;
  for (int y = 0; y < kHeight; y += 40)
    for (int x = 0; x < kWidth; x += 40) {
      SCOPED_TRACE("block at " + std::to_string(x) + ", " + std::to_string(y));
      const std::vector<double> a = sharp.Colour(x, y, x + 40, y + 40), b = lensed.Colour(x, y, x + 40, y + 40);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k], a[k], 8.0) << "channel " << k;
      red += a[0] > 100, blue += a[2] > 100;
    }
  // Both tiles are in the picture.
  EXPECT_GT(red, 0);
  EXPECT_GT(blue, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, OrthographicDepthOfField, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return std::string(info.param.name); });

// ---- Motion blur ----

// "Eastbound" (red, at y = 0.6) and "Westbound" (green, at y = -0.6) move
// opposite ways, by other amounts between each pair of frames; "Anchor"
// (blue) stays at the origin. All stand 4 units from the eye, 80 pixels a
// unit.
const int kFrames = 4;
const double kEast[kFrames] = {-1.4, -1.0, -0.2, 0.2};
const double kWest[kFrames] = {1.4, 1.0, 0.2, -0.2};

// The channels that move a prop as "Eastbound" moves, or as "Westbound".
std::string MoverChannels(const double (&x)[kFrames], double y) {
  std::vector<std::pair<int, double>> keys;
  for (int f = 0; f < kFrames; ++f) keys.push_back({f, x[f]});
  return LinearChannel("translateX", "xTran", keys) + Channel("translateY", "yTran", y);
}
std::string EastboundChannels() { return MoverChannels(kEast, 0.6); }
std::string WestboundTile() { return Tile("west_tile", "Westbound", "0 0.9 0", MoverChannels(kWest, -0.6)); }

std::string Movers() {
  return Tile("east_tile", "Eastbound", "0.9 0 0", EastboundChannels()) + WestboundTile() +
         Tile("anchor_tile", "Anchor", "0 0 0.9", Channel("translateX", "xTran", 0));
}

// A scene of the props given beside the plain "Westbound" tile, rendered
// with motion blur by both engines.
std::string MotionBlurScene(const std::string& props) {
  return Scene(kFrames, props + WestboundTile(), Channel("focal", "focal", 25.4), "", "\t\tmotionBlur 1\n",
               "\t\tmotionBlur 1\n");
}

struct MotionCase {
  const char* name;
  int frame;  // the frame rendered (frame N is scene frame N - 1)
  bool on;
  double open, close;  // the camera's shutter (0 and 0.5 unless set)
  std::string cameraChannels, renderLines, switches;
};

void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.name; }

std::string Shutter(double open, double close) {
  return Channel("shutterOpen", "shutterOpen", open) + Channel("shutterClose", "shutterClose", close);
}

const MotionCase kMotionCases[] = {
    {"MotionBlurOff", 2, false, 0, 0.5, "", "", ""},
    {"DefaultShutter", 2, true, 0, 0.5, "", "", ""},
    {"WholeFrameShutter", 2, true, 0, 1, Shutter(0, 1), "", ""},
    {"LateShutterFromRenderDefaults", 2, true, 0.5, 1, "", "\tshutterOpen 0.5\n\tshutterClose 1\n", ""},
    {"ShutterThatDoesNotOpen", 2, true, 0.3, 0.3, Shutter(0.3, 0.3), "", ""},
    {"ShutterClosingBeforeItOpens", 2, true, 0.5, 0.2, Shutter(0.5, 0.2), "", ""},
    {"LastFrameBlursTowardTheOneBefore", 4, true, 0, 0.5, "", "", ""},
    {"NoMotionSamples", 2, true, 0, 0.5, "", "", "\t\tmotionSamples 0\n"},
    {"HugeMotionSamples", 2, true, 0, 0.5, "", "", "\t\tmotionSamples 1000000000\n"},
};

// Where a moving tile's centre goes while the shutter is open, from its
// place at the frame rendered toward its place at the neighbouring frame
// (the next one, or the one before on the last frame). The scanline engine
// moves it over the shutter's own times of the way there (a shutter
// closing before it opens spans the same times); the path tracer takes the
// neighbour's place for both ends of its shutter, so any open shutter
// sweeps the whole way, and one that does not open shows the tile where
// its frame puts it.
std::pair<double, double> Sweep(const Engine& engine, const MotionCase& c, double here, double there) {
  if (!c.on || c.open == c.close) return {here, here};
  if (engine.pathTracer) return c.close > c.open ? std::make_pair(here, there) : std::make_pair(here, here);
  const double a = std::min(c.open, c.close), b = std::max(c.open, c.close);
  return {here + (there - here) * a, here + (there - here) * b};
}

class MotionBlur : public ::testing::TestWithParam<std::tuple<MotionCase, Engine>> {};

TEST_P(MotionBlur, EachMovingTileSmearsAlongItsOwnMotionAndTheStillOneStaysSharp) {
  const MotionCase& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("camera_motion");
  folder.WriteFile("tile.obj", testsupport::ReadBytes(kTileFile));
  const std::string text = Scene(kFrames, Movers(), Channel("focal", "focal", 25.4) + c.cameraChannels, c.renderLines,
                                 std::string("\t\tmotionBlur ") + (c.on ? "1\n" : "0\n") + c.switches,
                                 std::string("\t\tmotionBlur ") + (c.on ? "1\n" : "0\n"));
  rendered::Picture picture(Render(folder, text, engine, "motion", c.frame));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), kWidth);

  const int f = c.frame - 1, other = f == kFrames - 1 ? f - 1 : f + 1;
  const struct {
    const char* tile;
    int channel, row;
    double here, there;
  } tiles[] = {
      {"Eastbound", 0, 72, kEast[f], kEast[other]},
      {"Westbound", 1, 168, kWest[f], kWest[other]},
      {"Anchor", 2, 120, 0, 0},
  };
  // The still tile's light along its rows: what each tile holds in all,
  // smeared or not.
  const std::vector<double> anchor = ColumnLight(picture, 2, 110, 130);
  double still = 0;
  for (double v : anchor) still += v;
  ASSERT_GT(still, 10.0);
  for (const auto& t : tiles) {
    SCOPED_TRACE(t.tile);
    const std::vector<double> light = ColumnLight(picture, t.channel, t.row - 10, t.row + 10);
    const std::pair<double, double> sweep = Sweep(engine, c, t.here, t.there);
    double sum = 0, moment = 0;
    for (int x = 0; x < kWidth; ++x) sum += light[x], moment += light[x] * (x + 0.5);
    EXPECT_NEAR(sum, still, 0.15 * still) << "the tile's light in all";
    if (sum <= 0) continue;
    // The light's centre lies midway along the sweep, in scene units.
    EXPECT_NEAR((moment / sum - kWidth / 2.0) / 80.0, (sweep.first + sweep.second) / 2, 0.04) << "the light's centre";
    // Nothing lies beyond the sweep's ends.
    const double lo = std::min(sweep.first, sweep.second) - 0.25, hi = std::max(sweep.first, sweep.second) + 0.25;
    const double top = *std::max_element(light.begin(), light.end());
    for (int x = 0; x < kWidth; ++x) {
      const double at = (x + 0.5 - kWidth / 2.0) / 80.0;
      if (at < lo || at > hi) {
        EXPECT_LT(light[x], 0.05 * top) << "column " << x;
      }
    }
    // A sweep of s pixels spreads each edge over s pixels, up to the tile's
    // 32; a tile that stays put keeps edges a pixel or two wide.
    const double pixels = std::fabs(sweep.second - sweep.first) * 80.0;
    if (pixels == 0) {
      EXPECT_LE(Ramp(light, 0, kWidth), 4);
    } else {
      EXPECT_GE(Ramp(light, 0, kWidth), 1.2 * std::min(pixels, 32.0));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MotionBlur, ::testing::Combine(::testing::ValuesIn(kMotionCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

// A moving tile subdivided for rendering, at a display level below its
// render level or at none, or subdivided for display alone, smears along
// its motion as one that is not subdivided does: its points of the
// neighbouring frame are taken at the level it is rendered at (its own
// points when it is rendered unsubdivided). "Eastbound" (red) is the
// subdivided one each time, "Westbound" (green) the plain one beside it.
struct SubdividedMoverCase {
  const char* name;
  int displayLevels, renderLevels;
};

void PrintTo(const SubdividedMoverCase& c, std::ostream* os) { *os << c.name; }

const SubdividedMoverCase kSubdividedMoverCases[] = {
    {"RenderLevelOnly", 0, 1},
    {"RenderLevelAboveTheDisplayLevel", 1, 2},
    {"SameLevels", 1, 1},
    {"DisplayLevelOnly", 1, 0},
};

class SubdividedMotionBlur : public ::testing::TestWithParam<std::tuple<SubdividedMoverCase, Engine>> {};

TEST_P(SubdividedMotionBlur, TheSubdividedTileSmearsAsThePlainOneDoes) {
  const SubdividedMoverCase& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("camera_subdivided_motion");
  folder.WriteFile("tile.obj", testsupport::ReadBytes(kTileFile));
  std::string subdivided = Tile("east_tile", "Eastbound", "0.9 0 0", EastboundChannels());
  const std::string on = "\ton\n";
  subdivided.insert(subdivided.find(on) + on.size(), "\tsubdivLevels " + std::to_string(c.displayLevels) +
                                                         "\n\tsubdivRenderLevels " + std::to_string(c.renderLevels) +
                                                         "\n");
  const std::string text = MotionBlurScene(subdivided);
  rendered::Picture picture(Render(folder, text, engine, "motion", 2));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), kWidth);

  // Frame 2 (scene frame 1) sweeps Eastbound from -1.0 toward -0.2 and
  // Westbound from 1.0 toward 0.2: as far, the other way.
  const std::vector<double> red = ColumnLight(picture, 0, 62, 82);
  const std::vector<double> green = ColumnLight(picture, 1, 158, 178);
  double redSum = 0, greenSum = 0;
  for (int x = 0; x < kWidth; ++x) redSum += red[x], greenSum += green[x];
  ASSERT_GT(greenSum, 10.0);
  EXPECT_NEAR(redSum, greenSum, 0.15 * greenSum) << "the tiles' light in all";
  const int plainEdges = Ramp(green, 0, kWidth);
  EXPECT_GE(plainEdges, 32) << "the plain tile smears";
  EXPECT_GE(Ramp(red, 0, kWidth), 0.8 * plainEdges) << "the subdivided tile smears as far";
  EXPECT_LE(Ramp(red, 0, kWidth), 1.25 * plainEdges) << "the subdivided tile smears as far";
}

INSTANTIATE_TEST_SUITE_P(Cases, SubdividedMotionBlur,
                         ::testing::Combine(::testing::ValuesIn(kSubdividedMoverCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

// The sample's figure seen at its bent left arm, the hip moving right by
// 0.3 units between the two frames, the forearm given a render level of its
// own: whether it subdivides with its figure (and is rendered at the
// figure's level, none) or on its own (and is rendered at its render
// level), it smears along with the rest of the figure.
struct SubdividedPartCase {
  const char* name;
  const char* lines;
};

void PrintTo(const SubdividedPartCase& c, std::ostream* os) { *os << c.name; }

const SubdividedPartCase kSubdividedPartCases[] = {
    {"WithItsFigure", "\tsubdivLevels 0\n\tsubdivRenderLevels 2\n"},
    {"OnItsOwn", "\tsubdivLevels 0\n\tsubdivRenderLevels 2\n\tsubdivideWithFigure 0\n"},
};

class SubdividedPartMotionBlur : public ::testing::TestWithParam<std::tuple<SubdividedPartCase, Engine>> {};

TEST_P(SubdividedPartMotionBlur, TheForearmSmearsWithTheFigure) {
  const SubdividedPartCase& c = std::get<0>(GetParam());
  const Engine& engine = std::get<1>(GetParam());
  testsupport::TempFolder folder("camera_subdivided_part");
  folder.WriteFile("figure.obj",
                   testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/../../samples/figure.obj"));
  std::string text = testsupport::ReadBytes(std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/elbow_bend.dv3");
  auto replace = [&text](const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    text.replace(at, what.size(), with);
  };
  replace("\t\t\t\tk 0 -0.35\n", "\t\t\t\tk 0 -0.35\n\t\t\t\tlin\n\t\t\t\tk 1 -0.05\n\t\t\t\tlin\n");
  replace("\t}\nfigureResFile", "\t}\nmovieInfo\n\t{\n\tnumFrames 2\n\t}\nfigureResFile");
  replace("\tname Left Forearm\n\ton\n", std::string("\tname Left Forearm\n\ton\n") + c.lines);
  replace("\tuseRenderer d5\n",
          "\tuseRenderer d5\n\tdraftSettings\n\t\t{\n\t\t}\n\tproductionSettings\n\t\t{\n\t\tmotionBlur 1\n"
          "\t\t}\n\trenderQuality 1\n\thaloriftOptions\n\t\t{\n\t\taaSamples 4\n\t\tmotionBlur 1\n\t\t}\n");
  if (HasFatalFailure()) return;
  rendered::Picture picture(Render(folder, text, engine, "arm"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), kWidth);
  auto sum = [](const std::vector<double>& c) { return c[0] + c[1] + c[2]; };
  // The still picture's forearm stands over columns 133 to 165 above row
  // 100; the scanline engine's shutter sweeps it right some 50 pixels, the
  // path tracer's twice as far. Right of where it stands the sweep covers
  // the background there with the arm's colour in part.
  const double background = sum(picture.Colour(280, 20, 310, 50));
  const double swept = sum(picture.Colour(170, 60, 185, 90));
  EXPECT_GT(std::fabs(swept - background), 60) << "the forearm's sweep " << swept << ", the background " << background;
  // Beyond the sweep there is background only.
  EXPECT_LT(std::fabs(sum(picture.Colour(250, 30, 275, 60)) - background), 15);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubdividedPartMotionBlur,
                         ::testing::Combine(::testing::ValuesIn(kSubdividedPartCases), ::testing::ValuesIn(kEngines)),
                         rendered::CaseAndEngineName());

// A hair prop given a render level moves as "Eastbound" does: its strands
// are rendered from their own points whatever the level, and smear along
// their motion as far as the plain "Westbound" tile's, the other way.
class HairMotionBlur : public ::testing::TestWithParam<Engine> {};

TEST_P(HairMotionBlur, HairWithARenderLevelSmears) {
  const Engine& engine = GetParam();
  testsupport::TempFolder folder("camera_hair_motion");
  folder.WriteFile("tile.obj", testsupport::ReadBytes(kTileFile));
  // Twenty strands of five points over the tile's square.
  std::string points, lines = "usemtl Hair\n";
  for (int strand = 0; strand < 20; ++strand) {
    lines += "l";
    for (int p = 0; p < 5; ++p) {
      char v[64];
      snprintf(v, sizeof v, "v %.4f %.4f 0\n", -0.2 + 0.4 * strand / 20, -0.2 + 0.4 * p / 4);
      points += v;
      lines += " " + std::to_string(strand * 5 + p + 1);
    }
    lines += "\n";
  }
  folder.WriteFile("hair.obj", points + lines);
  const std::string hair =
      "hairProp east_hair\n\t{\n\tobjFileGeom 0 0 hair.obj\n\tname Eastbound\n\ton\n\tsubdivRenderLevels 1\n"
      "\tchannels\n\t\t{\n" +
      EastboundChannels() + "\t\t}\n" +
      rendered::Material("Hair", "\t\tKdColor 0.9 0 0 1\n\t\tKsColor 0 0 0 1\n") + "\t}\n" +
      "hairGrowthGroup eastGroup\n\t{\n\thairProp east_hair\n\twidthRange 200 400\n\t}\n";
  const std::string text = MotionBlurScene(hair);
  rendered::Picture picture(Render(folder, text, engine, "motion", 2));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), kWidth);
  // Frame 2 (scene frame 1) puts the strands over columns 64 to 96 and
  // sweeps them right, the plain tile over columns 224 to 256 and left.
  const std::vector<double> red = ColumnLight(picture, 0, 62, 82);
  const std::vector<double> green = ColumnLight(picture, 1, 158, 178);
  auto mean = [](const std::vector<double>& light, int x0, int x1) {
    double sum = 0;
    for (int x = x0; x < x1; ++x) sum += light[x];
    return sum / (x1 - x0);
  };
  const double still = mean(green, 230, 250);
  ASSERT_GT(still, 0.0);
  // The tile's light beside where it stands, toward where it goes, and the
  // strands' at as many columns the other way.
  const double tileSwept = mean(green, 200, 215), hairSwept = mean(red, 105, 120);
  EXPECT_GT(tileSwept, 0.2 * still) << "the plain tile smears";
  EXPECT_GT(hairSwept, 0.5 * tileSwept * mean(red, 70, 90) / still) << "the strands smear as far";
}

INSTANTIATE_TEST_SUITE_P(Engines, HairMotionBlur, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return std::string(info.param.name); });

}  // namespace
