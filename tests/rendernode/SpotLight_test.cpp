// A spot light on a wall, rendered by the real programs in both engines:
// its cone and falloff as the scene describes them, block by block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

std::string Channel(const char* kind, const char* name, double value) {
  char text[256];
  snprintf(text, sizeof text, "\t\t%s %s\n\t\t\t{\n\t\t\tname %s\n\t\t\tkeys\n\t\t\t\t{\n\t\t\t\tk 0 %g\n\t\t\t\t}\n\t\t\t}\n",
           kind, name, name, value);
  return text;
}

std::string Prop(const char* name, const char* obj, double z) {
  return std::string("prop ") + name + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + name + "\n\ton\n" +
         (z != 0 ? "\tchannels\n\t\t{\n" + Channel("translateZ", "zTran", z) + "\t\t}\n" : std::string()) +
         "\tmaterial Grey\n\t\t{\n\t\tKdColor 0.8 0.8 0.8 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n";
}

// The spot's placement and cone, and its depth-map shadow settings.
struct Spot {
  double x = 0, y = 0, z = 2.4, yRotate = 0;
  double startAngle = 30, endAngle = 50;  // full angles of the falloff, degrees
  int mapSize = 256, blur = 2;
  double bias = 1;
};

// A grey wall at z = -0.5 filling the view of a camera at (0, 0, 2.9) with
// a 25.4 mm lens (one unit at the wall spans 0.2132 of the picture's
// width), lit by the spot alone; cards, when given, are 0.4-unit squares
// parallel to the wall at the given depths.
std::string SpotScene(const Spot& spot, const std::vector<double>& cards) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += Prop("wall", "wall.obj", 0);
  for (size_t i = 0; i < cards.size(); ++i)
    s += Prop(("card" + std::to_string(i)).c_str(), "card.obj", cards[i]);
  s += "light SPOT\n\t{\n\tlightType 1\n\tname Spot\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n";
  s += Channel("kdIntensity", "intensity", 1) + Channel("liteFalloffStart", "falloffStart", spot.startAngle) +
       Channel("liteFalloffEnd", "falloffEnd", spot.endAngle) + Channel("rotateY", "yRotate", spot.yRotate) +
       Channel("translateX", "xTran", spot.x) + Channel("translateY", "yTran", spot.y) +
       Channel("translateZ", "zTran", spot.z);
  char shadow[256];
  snprintf(shadow, sizeof shadow,
           "\t\t}\n\tdepthMapSize %d\n\tdepthCamera SHADOW_CAM_SPOT\n\tshadowBlurRadius %d\n\tshadowBiasMin %g\n"
           "\tshadowBiasMax %g\n\tdoShadow %d\n\tdepthMapShadows 1\n\t}\n",
           spot.mapSize, spot.blur, spot.bias, spot.bias, cards.empty() ? 0 : 1);
  s += shadow;
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight SPOT\n\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 320\n\tnewWinHeight 240\n\tauto 1\n\tpixelSamples 3\n"
       "\tbucketSize 32\n\tmaxRayDepth 2\n\tallowRayTracing 1\n\t}\n}\n";
  return s;
}

class SpotLight : public ::testing::Test {
 protected:
  // Writes the scene (and its copy asking for the path tracer) beside the
  // wall and card meshes; renders it in the engine asked for.
  std::string Render(const std::string& scene, bool pathTracer, const std::string& name, int width, int height) {
    folder.WriteFile("wall.obj",
                     "v -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nusemtl Grey\nf 1 2 3 4\n");
    folder.WriteFile("card.obj", "v -0.2 -0.2 0\nv 0.2 -0.2 0\nv 0.2 0.2 0\nv -0.2 0.2 0\nusemtl Grey\nf 1 2 3 4\n");
    const std::string text = pathTracer ? rendered::AskForPathTracer(scene) : scene;
    EXPECT_FALSE(text.empty());
    folder.WriteFile(name + ".dv3", text);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), width, height);
  }

  testsupport::TempFolder folder{"spot_light"};
};

// One spot alone, off the picture's centre: the path tracer lights the wall
// block by block as the scanline engine does, across the full-strength
// cone, the band out to the cone's edge and the dark beyond.
TEST_F(SpotLight, BothEnginesLightTheWallAlikeBlockByBlock) {
  Spot spot;
  spot.x = 0.3;
  spot.y = 0.2;
  const std::string scene = SpotScene(spot, {});
  rendered::Picture scanline(Render(scene, false, "scanline", 320, 240));
  rendered::Picture traced(Render(scene, true, "traced", 320, 240));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(scanline.Ok());
  ASSERT_TRUE(traced.Ok());

  // The cone on the wall, 2.9 units ahead: full strength within
  // 2.9 tan 15 = 0.78 of (0.3, 0.2), nothing beyond 2.9 tan 25 = 1.35.
  const double unit = 320 * 0.25 * 2.9 / 3.4;
  auto radius = [&](int bx, int by) {
    const double x = (bx + 8 - 160) / unit, y = (120 - (by + 8)) / unit;
    return std::hypot(x - 0.3, y - 0.2);
  };
  int inner = 0, band = 0, dark = 0;
  for (int by = 0; by + 16 <= 240; by += 16)
    for (int bx = 0; bx + 16 <= 320; bx += 16) {
      const double s = scanline.Block(bx, by, bx + 16, by + 16), t = traced.Block(bx, by, bx + 16, by + 16);
      const double r = radius(bx, by);
      if (r < 0.7) ++inner;
      if (r > 0.85 && r < 1.25) ++band;
      if (r > 1.5) {
        ++dark;
        EXPECT_LT(s, 3) << "beyond the cone at block " << bx << ", " << by;
      }
      EXPECT_NEAR(t, s, std::max(6.0, 0.1 * s)) << "block " << bx << ", " << by << " at " << r << " from the axis";
    }
  EXPECT_GT(inner, 20);
  EXPECT_GT(band, 20);
  EXPECT_GT(dark, 20);
  // Full strength across the inner cone: its blocks differ only by the
  // wall's slant to the light.
  EXPECT_NEAR(scanline.Block(168, 96, 184, 112), scanline.Block(168 + 48, 96, 184 + 48, 112), 12);
}

}  // namespace
