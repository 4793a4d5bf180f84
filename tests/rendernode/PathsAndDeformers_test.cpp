// Motion paths and deformer props of a posed scene rendered by the real
// programs in both engines, two of each under names of their own: two tiles
// on two paths and the camera on a third, two waves and two magnets each
// bending only the prop it names, one of them limited by a sphere zone, and
// deformers keyed over the frames. Every picture is checked at many places
// against where the path or the deformer puts the prop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using rendered::Engine;
using rendered::Key;
using rendered::Keyed;
using rendered::kEngines;

// The camera's eye is at z = 4 with a 25.4 mm lens: at z = 0 a unit spans
// 80 pixels of the 320 x 240 picture, whose middle is the origin.
const int kWidth = 320, kHeight = 240;
const double kUnit = 80;

// A flat mesh of nx x ny cells over [x0, x0 + w] x [y0, y0 + h] at z = 0,
// in the material "Paint".
std::string Grid(double x0, double y0, double w, double h, int nx, int ny) {
  std::string s = "\tgeomCustom\n\t\t{\n";
  char line[96];
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      snprintf(line, sizeof line, "\t\tv %g %g 0\n", x0 + w * i / nx, y0 + h * j / ny);
      s += line;
    }
  s += "\t\tusemtl Paint\n";
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int a = j * (nx + 1) + i + 1;
      snprintf(line, sizeof line, "\t\tf %d %d %d %d\n", a, a + 1, a + nx + 2, a + nx + 1);
      s += line;
    }
  return s + "\t\t}\n";
}

// A prop with its mesh, channels, colour (red, green, blue as text) and
// lines of its own.
std::string Prop(const std::string& id, const std::string& name, const std::string& geometry,
                 const std::string& channels, const char* rgb, const std::string& lines = "") {
  return "prop " + id + "\n\t{\n" + geometry + "\tname " + name + "\n\ton\n\tbend 1\n" + lines +
         "\tchannels\n\t\t{\n" + channels + "\t\t}\n\tmaterial Paint\n\t\t{\n\t\tKdColor " + rgb +
         " 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
}

// A five-frame scene of the blocks given under the universe actor, lit by
// the sun, seen by the main camera (its own lines after its channels).
std::string Scene(const std::string& blocks, const std::string& cameraLines = "") {
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\nmovieInfo\n\t{\n\tnumFrames 5\n\t}\n"
         "actor UNIVERSE\n\t{\n\tname UNIVERSE\n\ton\n\t}\n" +
         blocks + "doc\n\t{\n\trootActor UNIVERSE\n\t}\n" +
         rendered::SunAndMainCamera(rendered::Channel("focal", "focal", 25.4) +
                                        rendered::Channel("translateZ", "zTran", 2.9),
                                    cameraLines) +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 320\n\tnewWinHeight 240\n\tauto 1\n"
         "\tpixelSamples 3\n\t}\n}\n";
}

enum Hue { kRed, kBlue };

bool Shows(const rendered::Rgba& px, Hue hue) {
  const int main = hue == kRed ? px.r : px.b, other = hue == kRed ? px.b : px.r;
  return main > 60 && main > 2 * px.g && main > 2 * other;
}

// Scene coordinates of a pixel's edges.
double SceneX(double column) { return (column - kWidth / 2.0) / kUnit; }
double SceneY(double row) { return (kHeight / 2.0 - row) / kUnit; }

// Where the pixels of a hue lie along one column or one row of the picture,
// in scene units: from `low` to `high` (bottom to top, or left to right).
struct Span {
  bool found = false;
  double low = 0, high = 0;
  double Middle() const { return (low + high) / 2; }
};

std::ostream& operator<<(std::ostream& os, const Span& s) {
  if (!s.found) return os << "nothing";
  return os << "[" << s.low << ", " << s.high << "]";
}

Span Column(const rendered::Image& p, double x, Hue hue) {
  const int column = static_cast<int>(std::lround(kWidth / 2.0 + kUnit * x));
  Span s;
  for (int row = 0; row < p.Height(); ++row)
    if (Shows(p.Pixel(column, row), hue)) {
      if (!s.found) s.high = SceneY(row);
      s.low = SceneY(row + 1);
      s.found = true;
    }
  return s;
}

Span Row(const rendered::Image& p, double y, Hue hue) {
  const int row = static_cast<int>(std::lround(kHeight / 2.0 - kUnit * y));
  Span s;
  for (int column = 0; column < p.Width(); ++column)
    if (Shows(p.Pixel(column, row), hue)) {
      if (!s.found) s.low = SceneX(column);
      s.high = SceneX(column + 1);
      s.found = true;
    }
  return s;
}

// The centre of all the pixels of a hue, in scene units.
struct Centre {
  int pixels = 0;
  double x = 0, y = 0;
};

Centre CentreOf(const rendered::Image& p, Hue hue) {
  Centre c;
  for (int row = 0; row < p.Height(); ++row)
    for (int column = 0; column < p.Width(); ++column)
      if (Shows(p.Pixel(column, row), hue)) {
        ++c.pixels;
        c.x += SceneX(column + 0.5);
        c.y += SceneY(row + 0.5);
      }
  if (c.pixels) c.x /= c.pixels, c.y /= c.pixels;
  return c;
}

// An edge seen at a pixel's width of where it should be, whichever way the
// engine covers the pixel it crosses.
const double kNear = 0.03;

class Rendering : public ::testing::TestWithParam<Engine> {
 protected:
  // Renders a frame of the scene text in the test's engine; the driver's
  // log into told.
  std::string Render(const std::string& scene, int frame, std::string* told = nullptr) {
    const std::string text = GetParam().pathTracer ? rendered::AskForPathTracer(scene) : scene;
    EXPECT_FALSE(text.empty());
    const std::string name = "frame" + std::to_string(frame);
    folder.WriteFile(name + ".dv3", text);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, told, frame);
  }
  testsupport::TempFolder folder{"paths_and_deformers"};
};

// ---- motion paths ----

// A handle of a path node: its direction (yaw about y from +z, pitch down
// from level) and length.
struct Handle {
  double yaw, pitch, length;
};
const Handle kRight{90, 0, 1}, kDown{0, 90, 1};

// A node line: the node's position and scale, the handles that shape the
// curve arriving at it and the one leaving it.
std::string Node(double x, double y, double z, Handle in, Handle out, double scale = 1) {
  char line[256];
  snprintf(line, sizeof line, "\t\t\tnode %g %g %g 0 0 0 0 0 0 %g %g %g 0 %g %g %g 0 %g %g %g \n", x, y, z, scale, scale,
           scale, in.yaw, in.pitch, in.length, out.yaw, out.pitch, out.length);
  return line;
}

// An actor's path section of one path over the frames given.
std::string PathSection(const std::string& name, int start, int end, const std::string& nodes,
                        const std::string& lines = "") {
  return "\tpath3DData\t\n\t\t{ \n\t\tpath : 0\n\t\t\t{ \n\t\t\tname \"" + name + "\" \n\t\t\tstartframe " +
         std::to_string(start) + " \n\t\t\tendframe " + std::to_string(end) + " \n" + lines + nodes +
         "\t\t\t} \n\t\t} \n";
}

const std::string kTile = Grid(-0.2, -0.2, 0.4, 0.4, 1, 1);

using PathPictures = Rendering;

// Runner (red) runs right and then down a three-node path, reaching each
// node at frames 1, 3 and 5; Climber (blue) climbs a two-node path and
// grows to twice its size on the way; the camera dollies 0.4 to the right
// on a path of its own, so both tiles are seen that much further left.
TEST_P(PathPictures, TwoTilesAndTheCameraEachFollowTheirOwnPath) {
  const Handle up{0, -90, 1.2};
  const std::string scene =
      Scene(Prop("runner", "Runner", kTile, "", "0.9 0.1 0.1",
                 PathSection("Runner Way", 1, 5,
                             Node(-1.5, 0.6, 0, kRight, kRight) + Node(-0.5, 0.6, 0, kRight, kDown) +
                                 Node(-0.5, -0.4, 0, kDown, kDown))) +
                Prop("climber", "Climber", kTile, "", "0.1 0.1 0.9",
                     PathSection("Climber Way", 1, 5, Node(1, -1, 0, up, up) + Node(1, 0.2, 0, up, up, 2))),
            PathSection("Dolly", 1, 5, Node(0, 0, 0, {90, 0, 0.4}, {90, 0, 0.4}) + Node(0.4, 0, 0, {90, 0, 0.4}, {90, 0, 0.4})));
  const struct {
    int frame;
    double runnerX, runnerY;
  } frames[] = {{1, -1.5, 0.6}, {3, -0.5, 0.6}, {5, -0.5, -0.4}};
  for (const auto& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    rendered::Picture picture(Render(scene, f.frame));
    ASSERT_TRUE(picture.Ok());
    ASSERT_EQ(picture.Width(), kWidth);
    const double along = (f.frame - 1) / 4.0;
    const double cameraX = 0.4 * along;
    const Centre runner = CentreOf(picture, kRed), climber = CentreOf(picture, kBlue);
    ASSERT_GT(runner.pixels, 500) << "Runner is not in the picture";
    ASSERT_GT(climber.pixels, 500) << "Climber is not in the picture";
    EXPECT_NEAR(runner.x, f.runnerX - cameraX, kNear) << "Runner's x";
    EXPECT_NEAR(runner.y, f.runnerY, kNear) << "Runner's y";
    EXPECT_NEAR(climber.x, 1 - cameraX, kNear) << "Climber's x";
    EXPECT_NEAR(climber.y, -1 + 1.2 * along, kNear) << "Climber's y";
    // Each tile's own size: Runner keeps 0.4, Climber grows from 0.4 to 0.8.
    const Span runnerRow = Row(picture, runner.y, kRed), climberRow = Row(picture, climber.y, kBlue);
    EXPECT_NEAR(runnerRow.high - runnerRow.low, 0.4, 2 * kNear) << runnerRow;
    EXPECT_NEAR(climberRow.high - climberRow.low, 0.4 * (1 + along), 2 * kNear) << climberRow;
  }
}

// Paths off the usual road: one whose frame range runs far beyond the
// scene's five frames (it has covered 4/59 of its way by the last one), one
// that starts after the scene has ended and one switched off; the two last
// tiles stay where their own channels put them.
TEST_P(PathPictures, RangesBeyondTheSceneAndPathsSwitchedOff) {
  const std::string scene =
      Scene(Prop("long", "Long Haul", kTile, "", "0.9 0.1 0.1",
                 PathSection("Long Way", 1, 60, Node(-1.5, 0.8, 0, {90, 0, 3}, {90, 0, 3}) +
                                                      Node(1.5, 0.8, 0, {90, 0, 3}, {90, 0, 3}))) +
            Prop("late", "Late Comer", kTile,
                 rendered::Channel("translateX", "xTran", 0.5) + rendered::Channel("translateY", "yTran", -0.6),
                 "0.1 0.1 0.9",
                 PathSection("Late Way", 10, 20, Node(-1, 0, 0, kRight, kRight) + Node(1, 0, 0, kRight, kRight))) +
            Prop("idle", "Idle", kTile,
                 rendered::Channel("translateX", "xTran", -0.8) + rendered::Channel("translateY", "yTran", -0.6),
                 "0.1 0.1 0.9",
                 PathSection("Idle Way", 1, 5, Node(1, 1, 0, kRight, kRight) + Node(1.5, 1, 0, kRight, kRight),
                             "\t\t\tactive 0 \n")));
  for (const int frame : {1, 5}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    std::string told;
    rendered::Picture picture(Render(scene, frame, &told));
    ASSERT_TRUE(picture.Ok());
    EXPECT_EQ(told.find("Warning"), std::string::npos) << told;
    const Centre haul = CentreOf(picture, kRed);
    ASSERT_GT(haul.pixels, 500);
    EXPECT_NEAR(haul.x, -1.5 + 3.0 * (frame - 1) / 59, kNear);
    EXPECT_NEAR(haul.y, 0.8, kNear);
    for (const double x : {-0.8, 0.5}) {
      const Span tile = Column(picture, x, kBlue);
      EXPECT_NEAR(tile.low, -0.8, kNear) << "the tile at x " << x << ": " << tile;
      EXPECT_NEAR(tile.high, -0.4, kNear) << "the tile at x " << x << ": " << tile;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PathPictures, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return std::string(info.param.name); });

// ---- deformer props ----

// A sphere zone prop with its channels and a falloff curve through the
// points given ("x y" each), and lines of its own.
std::string Zone(const std::string& id, const std::string& name, const std::string& channels,
                 const std::vector<const char*>& falloff, const std::string& lines = "") {
  std::string s = "sphereZoneProp " + id + "\n\t{\n\tname " + name + "\n\ton\n" + lines + "\tchannels\n\t\t{\n" +
                  channels + "\t\t}\n\tnewFalloffCurve\n";
  for (const char* point : falloff) s += std::string("\tfalloffCpt ") + point + "\n";
  return s + "\tendFalloffCurve\n\tusingGroups 0\n\tusesWeightMap 0\n\t}\n";
}

// A wave deformer measuring its waves from its YZ plane (wave type 2), its
// sinusoidal shape at amplitude and wavelength given, bending the target.
std::string Wave(const std::string& id, const std::string& name, const std::string& target,
                 const std::vector<Key>& amplitude, double wavelength, const std::string& channels = "",
                 const std::string& lines = "") {
  return "waveDeformerProp " + id + "\n\t{\n\tname " + name + "\n\ton\n\tchannels\n\t\t{\n" +
         Keyed("waveAmplitude", "Amplitude", amplitude) + Keyed("waveLength", "Wavelength", {{0, wavelength}}) +
         Keyed("wavePhase", "Phase", {{0, 0}}) + Keyed("waveSinusoidal", "Sinusoidal", {{0, 1}}) +
         Keyed("waveRectangular", "Square", {{0, 0}}) + Keyed("waveTriangular", "Triangular", {{0, 0}}) +
         Keyed("waveOffset", "Offset", {{0, 0.5}}) + channels + "\t\t}\n\tdeformTarget " + target + "\n" + lines +
         "\twaveType 2\n\talongNormals 0\n\t}\n";
}

std::string BaseProp(const std::string& id, const std::string& name, const std::string& parent,
                     const std::string& channels = "") {
  return "baseProp " + id + "\n\t{\n\tname " + name + "\n\ton\n\tparent " + parent + "\n\tchannels\n\t\t{\n" +
         channels + "\t\t}\n\t}\n";
}

// A magnet on its base, bending the target, its transform blended vertex by
// vertex.
std::string Magnet(const std::string& id, const std::string& name, const std::string& base,
                   const std::string& target, const std::string& channels, const std::string& lines = "") {
  return "magnetDeformerProp " + id + "\n\t{\n\tname " + name + "\n\ton\n\tparent " + base +
         "\n\tchannels\n\t\t{\n" + channels + "\t\t}\n\tdeformTarget " + target + "\n\tbaseProp " + base + "\n" +
         lines + "\ttransformPerVertex 1\n\t}\n";
}

// A strip 3.2 long and 0.2 high, cut into 32 cells along x.
std::string Strip(double x0, double y0) { return Grid(x0, y0, 3.2, 0.2, 32, 1); }

// The sinusoidal wave at a quarter of its wavelength from its plane and at
// every further quarter: down, level, up, level, down...
double Quarter(int n) {
  const double shape[4] = {-1, 0, 1, 0};
  return shape[n % 4];
}

using DeformerPictures = Rendering;

// Ripple bends the red Upper Strip (whose mesh is made 0.4 to the right of
// where its channels put it) with waves 1.6 long measured from x = 0, its
// amplitude keyed 0.2, 0.1 and 0.25 at frames 1, 3 and 5. Swell stands at
// x = 0.4 and bends the blue Lower Strip with waves 0.8 long and 0.15 high,
// but only inside its zone, a ball of radius 0.8 about (1.2, -0.6) whose
// falloff is 1 throughout: left of x = 0.4 the strip stays straight.
TEST_P(DeformerPictures, EachWaveBendsOnlyTheStripItNamesFromWhereItStands) {
  const std::string scene = Scene(
      Prop("upper", "Upper Strip", Strip(-1.2, -0.1),
           rendered::Channel("translateX", "xTran", -0.4) + rendered::Channel("translateY", "yTran", 0.6),
           "0.9 0.1 0.1") +
      Prop("lower", "Lower Strip", Strip(-1.6, -0.7), "", "0.1 0.1 0.9") +
      Zone("swellzone", "Swell Zone",
           rendered::Channel("propagatingScale", "scale", 0.8) + rendered::Channel("translateX", "xTran", 1.2) +
               rendered::Channel("translateY", "yTran", -0.6),
           {"0 1", "1 1"}) +
      Wave("ripple", "Ripple", "upper", {{0, 0.2}, {2, 0.1}, {4, 0.25}}, 1.6) +
      Wave("swell", "Swell", "lower", {{0, 0.15}}, 0.8, rendered::Channel("translateX", "xTran", 0.4),
           "\taddZone swellzone\n"));
  const struct {
    int frame;
    double amplitude;
  } frames[] = {{1, 0.2}, {3, 0.1}, {5, 0.25}};
  for (const auto& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    rendered::Picture picture(Render(scene, f.frame));
    ASSERT_TRUE(picture.Ok());
    ASSERT_EQ(picture.Width(), kWidth);
    // Ripple's quarters fall every 0.4 from x = 0 both ways.
    for (int n = 0; n <= 3; ++n)
      for (const double side : {-1.0, 1.0}) {
        const double x = side * 0.4 * n;
        const Span strip = Column(picture, x, kRed);
        EXPECT_NEAR(strip.Middle(), 0.6 + f.amplitude * Quarter(n), kNear) << "Upper Strip at x " << x << ": " << strip;
        EXPECT_NEAR(strip.high - strip.low, 0.2, 2 * kNear) << "Upper Strip at x " << x << ": " << strip;
      }
    for (const double x : {-1.2, -0.8, -0.4, 0.0, 0.2}) {
      const Span strip = Column(picture, x, kBlue);
      EXPECT_NEAR(strip.low, -0.7, kNear) << "Lower Strip at x " << x << ", outside Swell's zone: " << strip;
      EXPECT_NEAR(strip.high, -0.5, kNear) << "Lower Strip at x " << x << ", outside Swell's zone: " << strip;
    }
    // Swell's quarters fall every 0.2 from x = 0.4.
    for (int n = 2; n <= 5; ++n) {
      const double x = 0.4 + 0.2 * n;
      const Span strip = Column(picture, x, kBlue);
      EXPECT_NEAR(strip.Middle(), -0.6 + 0.15 * Quarter(n), kNear) << "Lower Strip at x " << x << ": " << strip;
    }
  }
}

// Left Pull's base stands on the red Left Card's right edge (the card is
// moved 1 to the left by its channel) and the magnet beside it, moved 0.3,
// -0.2 and 0.4 along x at frames 1, 3 and 5; its zone, a ball of radius 0.5
// about the base whose falloff runs straight from 1 to 0, lets it pull only
// the middle of that edge, by the magnet's move times 1 - (distance / 0.5).
// Right Push has no zone: its magnet, 0.3 below a base scaled by 2 in the
// middle of the blue Right Card, carries the whole card 0.6 down.
TEST_P(DeformerPictures, EachMagnetPullsItsOwnCardTowardsItself) {
  const std::string scene = Scene(
      Prop("leftcard", "Left Card", Grid(-0.6, -0.6, 1.2, 1.2, 12, 12), rendered::Channel("translateX", "xTran", -1),
           "0.9 0.1 0.1") +
      Prop("rightcard", "Right Card", Grid(-0.6, -0.6, 1.2, 1.2, 12, 12), rendered::Channel("translateX", "xTran", 1),
           "0.1 0.1 0.9") +
      Zone("leftzone", "Left Pull Zone",
           rendered::Channel("propagatingScale", "scale", 0.5) + rendered::Channel("translateX", "xTran", 0.6),
           {"0 1", "1 0"}, "\tparent leftcard\n") +
      BaseProp("leftbase", "Left Pull Base", "leftcard", rendered::Channel("translateX", "xTran", 0.6)) +
      Magnet("leftpull", "Left Pull", "leftbase", "leftcard",
             Keyed("translateX", "xTran", {{0, 0.3}, {2, -0.2}, {4, 0.4}}), "\taddZone leftzone\n") +
      BaseProp("rightbase", "Right Push Base", "rightcard", rendered::Channel("propagatingScale", "scale", 2)) +
      Magnet("rightpush", "Right Push", "rightbase", "rightcard", rendered::Channel("translateY", "yTran", -0.3)));
  const struct {
    int frame;
    double pull;
  } frames[] = {{1, 0.3}, {3, -0.2}, {5, 0.4}};
  for (const auto& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(f.frame));
    rendered::Picture picture(Render(scene, f.frame));
    ASSERT_TRUE(picture.Ok());
    ASSERT_EQ(picture.Width(), kWidth);
    for (const double y : {-0.55, -0.25, 0.0, 0.25, 0.55}) {
      const Span card = Row(picture, y, kRed);
      const double weight = std::max(0.0, 1 - std::fabs(y) / 0.5);
      EXPECT_NEAR(card.low, -1.6, kNear) << "Left Card's far edge at y " << y << ": " << card;
      EXPECT_NEAR(card.high, -0.4 + f.pull * weight, kNear) << "Left Card's pulled edge at y " << y << ": " << card;
    }
    for (const double x : {0.6, 1.0, 1.4}) {
      const Span card = Column(picture, x, kBlue);
      EXPECT_NEAR(card.low, -1.2, kNear) << "Right Card at x " << x << ": " << card;
      EXPECT_NEAR(card.high, 0.0, kNear) << "Right Card at x " << x << ": " << card;
    }
    const Span across = Row(picture, -0.6, kBlue);
    EXPECT_NEAR(across.low, 0.4, kNear) << across;
    EXPECT_NEAR(across.high, 1.6, kNear) << across;
  }
}

// Deformers that name what the scene does not hold: Lost's zone is not in
// the scene, so Lost bends the whole red Upper Strip as Ripple would; the
// blue Lower Strip is named only by a magnet without a base and by a wave
// of no length, which move nothing; waves aimed at a prop that does not
// exist, at the camera, at the universe and at themselves bend nothing.
// The frame renders in full all the same.
TEST_P(DeformerPictures, DeformersNamingWhatIsNotThereLeaveTheRestAsItWas) {
  const std::string scene = Scene(
      Prop("upper", "Upper Strip", Strip(-1.6, 0.5), "", "0.9 0.1 0.1") +
      Prop("lower", "Lower Strip", Strip(-1.6, -0.7), "", "0.1 0.1 0.9") +
      Wave("lost", "Lost", "upper", {{0, 0.2}}, 1.6, "", "\taddZone gonezone\n") +
      Magnet("nobase", "No Base", "nosuchbase", "lower", rendered::Channel("translateY", "yTran", 0.5)) +
      Wave("flat", "Flat", "lower", {{0, 0.2}}, 0) + Wave("stray", "Stray", "nobody", {{0, 0.2}}, 1.6) +
      Wave("camwave", "Cam Wave", "MAIN_CAMERA", {{0, 0.2}}, 1.6) +
      Wave("univwave", "Universe Wave", "UNIVERSE", {{0, 0.2}}, 1.6) +
      Wave("selfwave", "Self Wave", "selfwave", {{0, 0.2}}, 1.6));
  rendered::Picture picture(Render(scene, 1));
  ASSERT_TRUE(picture.Ok());
  ASSERT_EQ(picture.Width(), kWidth);
  for (int n = 0; n <= 3; ++n) {
    const double x = -0.4 * n;
    const Span upper = Column(picture, x, kRed);
    EXPECT_NEAR(upper.Middle(), 0.6 + 0.2 * Quarter(n), kNear) << "Upper Strip at x " << x << ": " << upper;
  }
  for (const double x : {-1.2, -0.8, -0.4, 0.0, 0.4, 0.8, 1.2}) {
    const Span lower = Column(picture, x, kBlue);
    EXPECT_NEAR(lower.low, -0.7, kNear) << "Lower Strip at x " << x << ": " << lower;
    EXPECT_NEAR(lower.high, -0.5, kNear) << "Lower Strip at x " << x << ": " << lower;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, DeformerPictures, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return std::string(info.param.name); });

}  // namespace
