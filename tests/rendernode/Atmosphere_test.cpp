// The scene's atmosphere in the scanline engine, rendered by the real
// programs: depth cueing toward a colour between its start and end
// distances, and a lit medium between the eye and each surface, checked
// block by block against the same scene without an atmosphere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using rendered::Channel;

std::string Prop(const char* name, const char* obj, double z, const char* material, const char* colour) {
  return std::string("prop ") + name + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + name + "\n\ton\n" +
         "\tchannels\n\t\t{\n" + Channel("translateZ", "zTran", z) + "\t\t}\n" + "\tmaterial " + material +
         "\n\t\t{\n\t\tKdColor " + colour + " 1\n\t\tKsColor 0 0 0 1\n\t\tKaColor 0 0 0 1\n\t\t}\n\t}\n";
}

std::string Input(const char* name, const std::string& value) {
  return std::string("\t\t\tnodeInput \"") + name + "\"\n\t\t\t\t{\n\t\t\t\tvalue " + value + "\n\t\t\t\t}\n";
}

std::string Number(double v) {
  char text[64];
  snprintf(text, sizeof text, "%g 0 0", v);
  return text;
}

// What the atmosphere node is given; without depth cue and medium the
// scene has no atmosphere tree at all.
struct Air {
  bool depthCue = false, medium = false;
  double start = 0, end = 0;         // the cue's distances, as a user writes them
  double density = 0, step = 0;      // the medium's
  const char* cue = "1 1 0";         // the cue colour
};

// Three surfaces straight ahead of a camera whose eye is at (0, 0, 4):
// a red card 1.5 units away on the left, a blue card 3.5 away on the
// right and a green wall 4.5 away behind both, each with a material of its
// own, lit by two infinite lights shining down -z.
std::string AirScene(const Air& air) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += Prop("back_wall", "wall.obj", 0, "WallPaint", "0.2 0.6 0.2");
  s += Prop("near_card", "near.obj", 2.5, "NearPaint", "0.8 0.2 0.2");
  s += Prop("far_card", "far.obj", 0.5, "FarPaint", "0.2 0.2 0.8");
  // Two infinite lights at half strength each, lighting the surfaces as one
  // at full strength would; each lights the medium by its own share.
  for (const auto& light : {std::pair<const char*, double>{"KEY", 0.3}, {"FILL", 0.5}}) {
    char strength[64];
    snprintf(strength, sizeof strength, "\tatmosphereStrength %g\n", light.second);
    s += std::string("light ") + light.first + "\n\t{\n\tlightType 0\n\tname " + light.first +
         "\n\ton\n\tlightOn 1\n" + strength + "\tchannels\n\t\t{\n" + Channel("kdIntensity", "intensity", 0.5) +
         "\t\t}\n\t}\n";
  }
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight KEY\n\taddLight FILL\n\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n\tuseRenderer d5\n\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n";
  if (air.depthCue || air.medium) {
    s += "\tatmosShaderTree\n\t\t{\n\t\tnode \"atmosphere\" \"Haze\"\n\t\t\t{\n\t\t\tname \"Haze\"\n";
    s += Input("DepthCue_On", Number(air.depthCue ? 1 : 0)) + Input("Volume_On", Number(air.medium ? 1 : 0)) +
         Input("DepthCue_Color", air.cue) + Input("DepthCue_StartDistance", Number(air.start)) +
         Input("DepthCue_EndDistance", Number(air.end)) + Input("Volume_Color", "1 1 1") +
         Input("Volume_Density", Number(air.density)) + Input("Volume_StepSize", Number(air.step)) +
         Input("Volume_Noise", Number(0));
    s += "\t\t\t}\n\t\t}\n";
  }
  s += "\t}\n}\n";
  return s;
}

constexpr int kWidth = 160, kHeight = 120;

// The scene's units per engine unit: distances in the atmosphere are the
// engine's, and the node takes its distances and step in tenths of them.
constexpr double kEngineUnitsPerSceneUnit = 1032.0;

// Light in proportion to a channel of the picture, which is saved with
// gamma 2.2, and back.
double Linear(double v) { return std::pow(v / 255.0, 2.2); }
double Encoded(double linear) { return 255.0 * std::pow(std::clamp(linear, 0.0, 1.0), 1 / 2.2); }

// The distance from the eye to the surface `depth` units in front of it,
// seen through the centre of pixel (x, y): the lens's half field of view
// has the tangent 0.5 across the picture's width.
double EyeDistance(int x, int y, double depth) {
  const double u = (x + 0.5 - kWidth / 2.0) / (kWidth / 2.0) * 0.5;
  const double v = (kHeight / 2.0 - (y + 0.5)) / (kWidth / 2.0) * 0.5;
  return depth * std::sqrt(1 + u * u + v * v) * kEngineUnitsPerSceneUnit;
}

struct Region {
  const char* name;
  int x0, y0, x1, y1;
  double depth;  // of the surface seen there
};

// Well inside each surface as the camera sees it.
const Region kRegions[] = {
    {"near card", 12, 44, 44, 76, 1.5},
    {"far card", 96, 52, 128, 68, 3.5},
    {"wall above", 40, 4, 120, 20, 4.5},
};

class AtmospherePictures : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.WriteFile("wall.obj",
                     "v -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nusemtl WallPaint\nf 1 2 3 4\n");
    folder.WriteFile("near.obj",
                     "v -1.2 -0.3 0\nv -0.2 -0.3 0\nv -0.2 0.3 0\nv -1.2 0.3 0\nusemtl NearPaint\nf 1 2 3 4\n");
    folder.WriteFile("far.obj", "v 0.2 -0.3 0\nv 1.2 -0.3 0\nv 1.2 0.3 0\nv 0.2 0.3 0\nusemtl FarPaint\nf 1 2 3 4\n");
  }
  std::string Render(const Air& air, const std::string& name) {
    folder.WriteFile(name + ".dv3", AirScene(air));
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight);
  }
  // Renders the scene with and without the air and compares every region,
  // channel by channel, with what `seen` makes of the clear picture's
  // colour at the pixel's distance from the eye (all in linear light).
  template <class Seen>
  void Compare(const Air& air, const std::string& name, Seen seen) {
    rendered::Image clear(Render(Air(), name + "_clear"));
    rendered::Image hazy(Render(air, name));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(clear.Ok());
    ASSERT_TRUE(hazy.Ok());
    for (const Region& r : kRegions) {
      SCOPED_TRACE(r.name);
      double got[3] = {0, 0, 0}, want[3] = {0, 0, 0}, before[3] = {0, 0, 0};
      int n = 0;
      for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x, ++n) {
          const rendered::Rgba c = clear.Pixel(x, y), h = hazy.Pixel(x, y);
          const double plain[3] = {Linear(c.r), Linear(c.g), Linear(c.b)};
          const double through[3] = {Linear(h.r), Linear(h.g), Linear(h.b)};
          const double d = EyeDistance(x, y, r.depth);
          for (int k = 0; k < 3; ++k) {
            got[k] += through[k];
            want[k] += seen(plain[k], k, d);
            before[k] += plain[k];
          }
        }
      for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k) + ", clear " + std::to_string(Encoded(before[k] / n)));
        EXPECT_NEAR(Encoded(got[k] / n), Encoded(want[k] / n), 4);
      }
    }
  }

  testsupport::TempFolder folder{"atmosphere"};
};

// Start 200 and end 420 put the fade between 2000 and 4200 engine units
// (about 1.94 and 4.07 scene units): the near card keeps its colour, the
// far card takes most of the way toward the yellow cue and the wall, past
// the end, is the cue colour itself.
TEST_F(AtmospherePictures, DepthCueFadesTowardItsColourBetweenStartAndEnd) {
  Air air;
  air.depthCue = true;
  air.start = 200;
  air.end = 420;
  const double cue[3] = {1, 1, 0};
  Compare(air, "depth_cue", [&](double plain, int k, double d) {
    const double s0 = air.start * 10, s1 = air.end * 10;
    if (d <= s0) return plain;
    if (d >= s1) return cue[k];
    return plain + (cue[k] - plain) * (d - s0) / (s1 - s0);
  });
}

// A white medium lit by the two lights (0.5 each). Without a step it is
// homogeneous: each light in turn leaves m = 0.5 (1 - T) + m T, with
// T = exp(-d density) for a point d away, so 0.5 (1 - T^2) in all; the
// lights' atmosphere strengths are not used there. With a step the node
// marches (one step here, as the render does not super-sample rays) and
// gathers density x d / 10 of the lights weighted by their strengths,
// 0.5 x 0.3 + 0.5 x 0.5. Either way the glow m is laid over the surface's
// colour a as a (1 - m) + m.
TEST_F(AtmospherePictures, ALitMediumGlowsInProportionToTheDistanceThroughIt) {
  for (const double step : {0.0, 5.0}) {
    SCOPED_TRACE(step == 0 ? "homogeneous" : "marched");
    Air air;
    air.medium = true;
    air.density = step == 0 ? 0.0002 : 0.002;
    air.step = step;
    Compare(air, step == 0 ? "medium_even" : "medium_marched", [&](double plain, int, double d) {
      const double T = std::exp(-d * air.density);
      const double m = std::clamp(step == 0 ? 0.5 * (1 - T * T) : air.density * d / 10 * (0.5 * 0.3 + 0.5 * 0.5), 0.0, 1.0);
      return plain * (1 - m) + m;
    });
  }
}

}  // namespace
