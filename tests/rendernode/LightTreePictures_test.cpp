// Lights whose material carries a shader tree of its own, rendered by the
// real programs in both engines: the tree's light node shows the light's
// own colour and intensity channels at the frame rendered (keyed ones
// among them), not the colour the node was stored with, in the path tracer
// as in the scanline engine.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using rendered::Channel;
using rendered::Keyed;

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_lights/";

struct Rgb {
  double r, g, b;
};

// A light of the type given and of its own name, colour channels keyed
// from `first` (the first frame) to `second` (the next), whose material's
// tree is the light node the light's channels drive, stored white at
// intensity 1 as a tree saved before the light took its colour.
std::string TreeLight(int type, const std::string& id, const std::string& name, double x, double intensity, Rgb first,
                      Rgb second) {
  auto key = [](const char* kind, const char* channel, double a, double b) {
    return Keyed(kind, channel, {{0, a}, {1, b}});
  };
  return "light " + id + "\n\t{\n\tlightType " + std::to_string(type) + "\n\tname " + name + "\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" +
         Channel("kdIntensity", "intensity", intensity) + key("kdRed", "red", first.r, second.r) +
         key("kdGreen", "green", first.g, second.g) + key("kdBlue", "blue", first.b, second.b) +
         Channel("translateX", "xTran", x) + Channel("translateZ", "zTran", 1.2) + "\t\t}\n" +
         "\tmaterial Preview\n\t\t{\n\t\tKdColor 1 1 1 1\n\t\tshaderTree\n\t\t\t{\n"
         "\t\t\tnode \"light\" \"Light\"\n\t\t\t\t{\n\t\t\t\tname \"Light\"\n"
         "\t\t\t\tnodeInput \"Color\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 1 1\n\t\t\t\t\t}\n"
         "\t\t\t\tnodeInput \"Intensity\"\n\t\t\t\t\t{\n\t\t\t\t\tvalue 1 0 0\n\t\t\t\t\t}\n"
         "\t\t\t\t}\n\t\t\ttindrelRoot \"Light\"\n\t\t\t}\n\t\t}\n\t}\n";
}

// A grey wall lit by an amber light on the left and a weaker teal one on
// the right, both of the type given; over the two frames the amber light
// loses its green and the teal one gains red.
std::string TwoTreeLights(int type) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\nmovieInfo\n\t{\n\tnumFrames 2\n\t}\n";
  s += "prop wall\n\t{\n\tobjFileGeom 0 0 wall.obj\n\tname Plaster Wall\n\ton\n"
       "\tmaterial Plaster\n\t\t{\n\t\tKdColor 0.8 0.8 0.8 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
  s += TreeLight(type, "LIGHT_AMBER", "Amber Lamp", -1.2, 0.6, {1, 0.7, 0.4}, {1, 0.1, 0.4});
  s += TreeLight(type, "LIGHT_TEAL", "Teal Lamp", 1.2, 0.3, {0.4, 0.8, 1}, {1, 0.8, 1});
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight LIGHT_AMBER\n\taddLight LIGHT_TEAL\n"
       "\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  return s + "renderDefaults\n\t{\n\tuseRenderer d5\n\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n"
             "\tmaxRayDepth 2\n\tallowRayTracing 1\n\t}\n}\n";
}

// The share of the scanline engine's picture that the path tracer draws of
// a diffuse wall, in every channel (both engines decode the tree's colour
// alike), less the 0.04 its diffuse surface keeps back (see the light
// strength pictures): a bulb without falloff gives 39 / (4 pi^2) of the
// scanline engine's light; a panel 107 / (4 pi k^2), k = 2.6212802 being
// the path tracer's units per scene unit.
constexpr double kPi = 3.14159265358979;
constexpr double kBulbShare = 39 / (4 * kPi * kPi) * 0.96;
constexpr double kPanelShare = 107 / (4 * kPi * 2.6212802 * 2.6212802) * 0.96;

struct TreeCase {
  int lightType;
  int frame;
  double share;
  const char* name;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

const TreeCase kCases[] = {
    {2, 1, kBulbShare, "BulbsAtTheFirstFrame"},
    {2, 2, kBulbShare, "BulbsOfKeyedColoursAtTheNextFrame"},
    {4, 1, kPanelShare, "PanelsAtTheFirstFrame"},
    {4, 2, kPanelShare, "PanelsOfKeyedColoursAtTheNextFrame"},
};

class LightTreePictures : public ::testing::TestWithParam<TreeCase> {
 protected:
  static constexpr int kWidth = 160, kHeight = 120, kBlock = 20;
  std::string Render(const std::string& text, bool pathTracer, const std::string& name) {
    const std::string file = pathTracer ? rendered::AskForPathTracer(text) : text;
    EXPECT_FALSE(file.empty()) << name;
    folder.WriteFile(name + ".dv3", file);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight, nullptr,
                            GetParam().frame);
  }
  testsupport::TempFolder folder{"light_tree_pictures"};
};

// Block by block and channel by channel, in linear light, the path tracer
// draws the wall at the case's share of the scanline engine's picture. A
// light that showed the node's stored white, or the other light's colour,
// is off by far more in the green and blue of the amber side and the red
// of the teal side.
TEST_P(LightTreePictures, TheLightNodeShowsTheLightsOwnChannelsInThePathTracer) {
  folder.WriteFile("wall.obj", testsupport::ReadBytes(kFixture + "wall.obj"));
  const TreeCase& tree = GetParam();
  const std::string scene = TwoTreeLights(tree.lightType);
  rendered::Image scanline(Render(scene, false, "scanline"));
  rendered::Image traced(Render(scene, true, "traced"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(scanline.Ok() && traced.Ok());

  int compared = 0, wrong = 0;
  for (int by = 0; by + kBlock <= kHeight; by += kBlock)
    for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock)
      for (int c = 0; c < 3; ++c) {
        const double s = scenetext::LinearBlock(scanline, bx, by, bx + kBlock, by + kBlock, c);
        if (s < 0.03) continue;
        ++compared;
        const double t = scenetext::LinearBlock(traced, bx, by, bx + kBlock, by + kBlock, c);
        if (std::fabs(t / s - tree.share) > 0.05 * tree.share && ++wrong <= 6)
          ADD_FAILURE() << "block " << bx << ", " << by << ", channel " << c << ": the path tracer's " << t
                        << " is " << t / s << " of the scanline engine's " << s << ", not " << tree.share;
      }
  EXPECT_GT(compared, 50);
  EXPECT_EQ(wrong, 0) << "of " << compared << " lit block channels";
}

INSTANTIATE_TEST_SUITE_P(Lights, LightTreePictures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

}  // namespace
