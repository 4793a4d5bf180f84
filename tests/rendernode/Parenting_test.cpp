// Props, a camera and lights parented to the body parts of two figures and
// to other props, rendered by the real programs in both engines, in the
// first frame and in a later keyed one: each child is placed by its own
// parent's pose, turned and moved with it and, under a propagating scale,
// sized with it; under a plain scale only its pivot is carried out (the
// scale sizes the parent's own mesh). A scene whose actors name each other
// as non-IK parents is rendered like the same scene without those lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FigureView.h"
#include "RenderedScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kOwn = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/parenting/";
const std::string kFigures = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_figures/";
const std::string kWall = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_lights/wall.obj";

using figureview::Point;
using figureview::Text;

// A channel keyed to `first` at frame 1 and `third` at frame 3.
std::string Keyed(const char* kind, const char* name, double first, double third) {
  char keys[96];
  snprintf(keys, sizeof keys, "\t\t\t\tk 0 %g\n\t\t\t\tk 2 %g\n", first, third);
  return std::string("\t\t") + kind + " " + name + "\n\t\t\t{\n\t\t\tname " + name + "\n\t\t\tkeys\n\t\t\t\t{\n" +
         keys + "\t\t\t\t}\n\t\t\t}\n";
}

// A prop of one of the fixture's squares (material "Ball" or "Puck") in a
// colour of its own, under `parent` (none when empty).
std::string Prop(const char* id, const char* obj, const char* parent, const std::string& channels,
                 const char* material, const char* colour) {
  std::string s = std::string("prop ") + id + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + id + "\n\ton\n";
  if (*parent) s += std::string("\tparent ") + parent + "\n";
  return s + "\tchannels\n\t\t{\n" + channels + "\t\t}\n" +
         rendered::Material(material, std::string("\t\tKdColor ") + colour + " 1\n\t\tKsColor 0 0 0 1\n") + "\t}\n";
}

// The scene text with `blocks` put in before the line `before`; empty when
// that line is missing.
std::string Before(std::string scene, const std::string& before, const std::string& blocks) {
  const size_t at = scene.find(before);
  if (at == std::string::npos) return std::string();
  return scene.insert(at, blocks);
}

const char kRenderDefaults[] =
    "renderDefaults\n\t{\n\tuseRenderer d5\n\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 0\n"
    "\tallowRayTracing 0\n\t}\n}\n";

// The figure tests' camera: eye at (0, 0.4, 2.9), 80 pixels a unit at z 0.
std::string FigureCamera() {
  return rendered::Channel("focal", "focal", 25.4) + rendered::Channel("translateY", "yTran", 0.4) +
         rendered::Channel("translateZ", "zTran", 2.9);
}

// Renders frame `frame` of the scene text in the engine asked for, the
// fixture's meshes beside it.
std::string RenderFrame(const testsupport::TempFolder& folder, const std::string& scene, bool pathTracer, int frame,
                        const std::string& name) {
  for (const char* mesh : {"ball.obj", "puck.obj"}) folder.WriteFile(mesh, testsupport::ReadBytes(kOwn + mesh));
  folder.WriteFile("figure.obj", testsupport::ReadBytes(kFigures + "figure.obj"));
  folder.WriteFile("wall.obj", testsupport::ReadBytes(kWall));
  return figureview::RenderFrame(folder, scene, pathTracer, frame, name);
}

// The strong channels of a block ("r", "g", "b" each when above 120, all
// others below 60), "" for an empty block, "mixed" for anything between.
std::string Hue(const rendered::Rgba& px) {
  if (px.Sum() < 30) return "";
  std::string hue;
  for (const auto& [value, letter] : {std::pair<int, char>{px.r, 'r'}, {px.g, 'g'}, {px.b, 'b'}}) {
    if (value > 120)
      hue += letter;
    else if (value >= 60)
      return "mixed";
  }
  return hue;
}

// The colours of the props below as Hue names them.
const char kMagenta[] = "rb", kCyan[] = "gb", kYellow[] = "rg", kGreen[] = "g", kNothing[] = "";

struct Region {
  Point at;
  const char* hue;
  const char* where;
};

void ExpectRegions(const rendered::Image& picture, const std::vector<Region>& regions) {
  for (const Region& r : regions) {
    const rendered::Rgba px = figureview::Block(picture, r.at);
    EXPECT_EQ(Hue(px), r.hue) << r.where << ": " << Text(px);
  }
}

using Case = figureview::FrameCase;


// The two figures of the figure tests (Alice at x -0.7, her forearm
// straight at frame 1 and turned up 90 degrees about her elbow (-0.25,
// 0.2) at frame 3; Bob at x 0.3 scaled 1.5 by a propagating scale, his
// forearm up at frame 1 and down at frame 3 about his elbow (0.975, 0.3)),
// each holding a square of its own: Alice's forearm the magenta "ball" at
// (0.6, 0) of her figure's frame, below her wrist; Bob's forearm the cyan
// "puck" at (0.85, 0.2), past his hand.
std::string HeldProps() {
  const std::string props =
      Prop("ball", "ball.obj", "rForeArm:1", rendered::Channel("translateX", "xTran", 0.6), "Ball", "0.8 0.1 0.8") +
      Prop("puck", "puck.obj", "rForeArm:2",
           rendered::Channel("translateX", "xTran", 0.85) + rendered::Channel("translateY", "yTran", 0.2), "Puck",
           "0.1 0.8 0.8");
  return Before(testsupport::ReadBytes(kFigures + "two_figures.dv3"), "light LIGHT_1\n", props);
}

// Where each held square is: Alice's ball, 0.15 right of and 0.2 below her
// elbow, turns with her forearm to 0.2 right of and 0.15 above it; Bob's
// puck, 0.4 out from his elbow in his figure's frame, is 0.6 above his
// elbow at frame 1 and 0.6 below it at frame 3, and 0.3 wide (his scale),
// where Alice's ball stays 0.2 wide.
std::vector<Region> HeldRegions(int frame) {
  const bool late = frame == 3;
  const Point ball = late ? Point{-0.05, 0.35} : Point{-0.1, 0.0};
  const Point ballElsewhere = late ? Point{-0.1, 0.0} : Point{-0.05, 0.35};
  const Point puck = late ? Point{0.975, -0.3} : Point{0.975, 0.9};
  const Point puckElsewhere = late ? Point{0.975, 0.9} : Point{0.975, -0.3};
  return {
      {ball, kMagenta, "Alice's ball"},
      {ballElsewhere, kNothing, "where Alice's ball is in the other frame"},
      {{ball.x, ball.y - 0.125}, kNothing, "below Alice's ball, past its 0.2 width"},
      {{0.6, 0.0}, kNothing, "where the ball would be if it were not held"},
      {puck, kCyan, "Bob's puck"},
      {{puck.x - 0.125, puck.y}, kCyan, "Bob's puck, left within his scale"},
      {{puck.x + 0.125, puck.y}, kCyan, "Bob's puck, right within his scale"},
      {puckElsewhere, kNothing, "where Bob's puck is in the other frame"},
      {{0.85, 0.2}, kNothing, "where the puck would be if it were not held"},
  };
}

class ParentedToBodyParts : public ::testing::TestWithParam<Case> {};

TEST_P(ParentedToBodyParts, EachHeldPropFollowsItsOwnFiguresForearm) {
  const Case& c = GetParam();
  testsupport::TempFolder folder("parenting_held");
  rendered::Image picture(RenderFrame(folder, HeldProps(), c.pathTracer, c.frame, "held"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ExpectRegions(picture, HeldRegions(c.frame));
}

INSTANTIATE_TEST_SUITE_P(Engines, ParentedToBodyParts, ::testing::ValuesIn(figureview::kFrameCases), figureview::FrameCaseName);

// Two props each carrying a child:
// - the magenta "cart" at (-0.8, 0.6), keyed down to y 0.3 at frame 3, is
//   scaled 2 by a plain scale: its own square is 0.4 wide, and the pivot of
//   its cyan child "flag", 0.4 to its right, is carried out to 0.8, so the
//   flag is at x 0, but the flag keeps its own 0.2 width;
// - the yellow "crate" at (0.8, -0.2), scaled 1.5 by a propagating scale and
//   keyed from no turn to 90 degrees about z at frame 3: its green child
//   "gem", 0.3 to its right, is 0.45 out from it and 0.3 wide, to its right
//   at frame 1 and above it at frame 3.
std::string PropsOnProps() {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\nmovieInfo\n\t{\n\tnumFrames 3\n\t}\n";
  s += Prop("cart", "ball.obj", "",
            rendered::Channel("scale", "scale", 2) + rendered::Channel("translateX", "xTran", -0.8) +
                Keyed("translateY", "yTran", 0.6, 0.3),
            "Ball", "0.8 0.1 0.8");
  s += Prop("flag", "puck.obj", "cart", rendered::Channel("translateX", "xTran", 0.4), "Puck", "0.1 0.8 0.8");
  s += Prop("crate", "ball.obj", "",
            rendered::Channel("propagatingScale", "scale", 1.5) + Keyed("rotateZ", "zRotate", 0, 90) +
                rendered::Channel("translateX", "xTran", 0.8) + rendered::Channel("translateY", "yTran", -0.2),
            "Ball", "0.8 0.8 0.1");
  s += Prop("gem", "puck.obj", "crate", rendered::Channel("translateX", "xTran", 0.3), "Puck", "0.1 0.8 0.1");
  return s + rendered::SunAndMainCamera(FigureCamera()) + kRenderDefaults;
}

class ParentedToProps : public ::testing::TestWithParam<Case> {};

TEST_P(ParentedToProps, ChildrenTakeTheirParentsMoveTurnAndPropagatingScale) {
  const Case& c = GetParam();
  testsupport::TempFolder folder("parenting_props");
  rendered::Image picture(RenderFrame(folder, PropsOnProps(), c.pathTracer, c.frame, "props"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  const bool late = c.frame == 3;
  const double cartY = late ? 0.3 : 0.6;
  const Point gem = late ? Point{0.8, 0.25} : Point{1.25, -0.2};
  ExpectRegions(picture, {
      {{-0.8, cartY}, kMagenta, "the cart"},
      {{-0.95, cartY}, kMagenta, "the cart, within its own scale"},
      {{0.0, cartY}, kCyan, "the flag, its pivot carried out by the cart's scale"},
      {{0.0, late ? 0.6 : 0.3}, kNothing, "where the cart holds the flag in the other frame"},
      {{-0.4, cartY}, kNothing, "where the flag would be without the cart's scale"},
      {{0.15, cartY}, kNothing, "right of the flag, which the cart's plain scale does not size"},
      {{0.8, -0.2}, kYellow, "the crate"},
      {gem, kGreen, "the gem"},
      {{late ? gem.x : gem.x + 0.125, late ? gem.y + 0.125 : gem.y}, kGreen, "the gem, sized by the crate"},
      {late ? Point{1.25, -0.2} : Point{0.8, 0.25}, kNothing, "where the gem is in the other frame"},
  });
}

INSTANTIATE_TEST_SUITE_P(Engines, ParentedToProps, ::testing::ValuesIn(figureview::kFrameCases), figureview::FrameCaseName);

// A white wall lit only by two point lights, each hanging 0.15 before a
// white square of its own: "LAMP_RED" before the "sled", keyed from x -1
// to x 1 along y 0, and "LAMP_BLUE" before the "stand", keyed from y -0.6
// up to y 0.9 along x 0. The camera hangs from the "dolly", keyed from x 0
// to x 0.5, whose own square is out of sight behind the eye.
std::string LampsAndCameraOnProps() {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\nmovieInfo\n\t{\n\tnumFrames 3\n\t}\n";
  s += Prop("wall", "wall.obj", "", "", "Plaster", "0.8 0.8 0.8");
  s += Prop("sled", "ball.obj", "", Keyed("translateX", "xTran", -1, 1) + rendered::Channel("translateZ", "zTran", -0.3),
            "Ball", "0.9 0.9 0.9");
  s += Prop("stand", "puck.obj", "",
            Keyed("translateY", "yTran", -0.6, 0.9) + rendered::Channel("translateZ", "zTran", -0.3), "Puck",
            "0.9 0.9 0.9");
  s += Prop("dolly", "ball.obj", "", Keyed("translateX", "xTran", 0, 0.5) + rendered::Channel("translateZ", "zTran", 4),
            "Ball", "0.9 0.9 0.9");
  for (const auto& [id, parent, colour] : {std::tuple<const char*, const char*, const char*>{"LAMP_RED", "sled", "100"},
                                           {"LAMP_BLUE", "stand", "001"}}) {
    s += std::string("light ") + id + "\n\t{\n\tlightType 2\n\tname " + id + "\n\ton\n\tlightOn 1\n\tparent " + parent +
         "\n\tchannels\n\t\t{\n" + rendered::Channel("kdIntensity", "intensity", 1) +
         rendered::Channel("kdRed", "red", colour[0] - '0') + rendered::Channel("kdGreen", "green", colour[1] - '0') +
         rendered::Channel("kdBlue", "blue", colour[2] - '0') + rendered::Channel("translateZ", "zTran", 0.15) +
         "\t\t}\n\t}\n";
  }
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tparent dolly\n\tchannels\n\t\t{\n" +
       rendered::Channel("focal", "focal", 25.4) + rendered::Channel("translateY", "yTran", 0.4) +
       rendered::Channel("translateZ", "zTran", -1.1) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight LAMP_RED\n\taddLight LAMP_BLUE\n\tmainCamera MAIN_CAMERA\n"
       "\tuseCamera MAIN_CAMERA\n\t}\n";
  return s + kRenderDefaults;
}

class LampsAndCameraParentedToProps : public ::testing::TestWithParam<Case> {};

// Each lamp lights the wall most about its own prop, where that prop is
// in the frame; the picture is seen from where the dolly has taken the
// camera (scene point (x, y) then lies where (x - dolly, y) lies in the
// figure tests' view).
TEST_P(LampsAndCameraParentedToProps, EachLampLightsAboutItsOwnPropAndTheCameraRidesTheDolly) {
  const Case& c = GetParam();
  testsupport::TempFolder folder("parenting_lamps");
  rendered::Image picture(RenderFrame(folder, LampsAndCameraOnProps(), c.pathTracer, c.frame, "lamps"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  const bool late = c.frame == 3;
  const double dolly = late ? 0.5 : 0.0;
  auto seen = [&](Point p) { return figureview::Block(picture, Point{p.x - dolly, p.y}); };
  // Beside each prop, clear of its square, at the prop's place in this
  // frame and in the other.
  const Point sledHere{late ? 1.0 : -1.0, -0.2}, sledThere{late ? -1.0 : 1.0, -0.2};
  const Point standHere{0.2, late ? 0.9 : -0.6}, standThere{0.2, late ? -0.6 : 0.9};
  const rendered::Rgba redHere = seen(sledHere), redThere = seen(sledThere);
  const rendered::Rgba blueHere = seen(standHere), blueThere = seen(standThere);
  EXPECT_GT(redHere.r, 1.5 * redThere.r + 10) << "red beside the sled " << Text(redHere) << ", where it is not "
                                              << Text(redThere);
  EXPECT_GT(blueHere.b, 1.5 * blueThere.b + 10) << "blue beside the stand " << Text(blueHere)
                                                << ", where it is not " << Text(blueThere);
  EXPECT_GT(redHere.r, 1.4 * redHere.b) << "beside the sled, red outshines blue: " << Text(redHere);
  EXPECT_GT(blueHere.b, 1.4 * blueHere.r) << "beside the stand, blue outshines red: " << Text(blueHere);
  // Each prop's own square, nearer its lamp than the wall about it and
  // facing it, is brighter than the wall 0.2 to either side: the lamp is
  // in front of it, and the picture is taken from where the dolly is.
  const double sledX = late ? 1.0 : -1.0, standY = late ? 0.9 : -0.6;
  const rendered::Rgba sled = seen({sledX, 0.0}), stand = seen({0.0, standY});
  for (double side : {-0.2, 0.2}) {
    const rendered::Rgba wallBySled = seen({sledX + side, 0.0}), wallByStand = seen({side, standY});
    EXPECT_GT(sled.r, wallBySled.r + 8) << "the sled " << Text(sled) << ", the wall " << side << " beside it "
                                        << Text(wallBySled);
    EXPECT_GT(stand.b, wallByStand.b + 8) << "the stand " << Text(stand) << ", the wall " << side << " beside it "
                                          << Text(wallByStand);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LampsAndCameraParentedToProps, ::testing::ValuesIn(figureview::kFrameCases), figureview::FrameCaseName);

// The held props' scene with its universe its own non-IK parent, and the
// ball and the universe each other's: every parent line read after them
// walks the ancestry of an actor in such a ring. The scene is rendered,
// and the props are held as without those lines.
std::string HeldPropsInNonIKRings() {
  std::string s = HeldProps();
  const std::string universe = "actor UNIVERSE\n\t{\n\tname UNIVERSE\n";
  const size_t at = s.find(universe);
  if (at == std::string::npos) return std::string();
  s.insert(at + universe.size(), "\tnonInkyParent UNIVERSE\n");
  const std::string held = "\tparent rForeArm:1\n";
  const size_t ball = s.find(held);
  if (ball == std::string::npos) return std::string();
  s.insert(ball + held.size(), "\tnonInkyParent UNIVERSE\n");
  return Before(s, "light LIGHT_1\n", "actor UNIVERSE\n\t{\n\tnonInkyParent ball\n\t}\n");
}

class NonIKParentRings : public ::testing::TestWithParam<Case> {};

TEST_P(NonIKParentRings, AreRenderedLikeTheSceneWithoutThem) {
  const Case& c = GetParam();
  testsupport::TempFolder folder("parenting_rings");
  rendered::Image picture(RenderFrame(folder, HeldPropsInNonIKRings(), c.pathTracer, c.frame, "rings"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());
  ExpectRegions(picture, HeldRegions(c.frame));
}

INSTANTIATE_TEST_SUITE_P(Engines, NonIKParentRings, ::testing::Values(figureview::kFrameCases[0], figureview::kFrameCases[3]), figureview::FrameCaseName);

}  // namespace
