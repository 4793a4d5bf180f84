// An actor's render visibility, read from the scene text and rendered by
// the real programs in both engines: a red and a blue card before a wall,
// under two suns ("Noon Sun" throwing the cards' shadows below them,
// "Footlight" above them), each card with a setting of its own. A card not
// visible in the render is gone with its shadows, one the camera does not
// see still throws them, one that casts no shadow is seen without them, and
// the other card keeps its own settings.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"

namespace {

using rendered::Channel;
using rendered::Material;
using scenetext::LinearBlock;

const int kWidth = 320, kHeight = 240, kBlock = 16;

// A card 0.6 units square before the wall, its lower edge at y 0 and 0.3
// units before the origin: "lines" are the actor block's lines of its
// settings.
std::string Card(const std::string& id, const std::string& name, double x, const char* material, const char* rgb,
                 const std::string& lines) {
  return "prop " + id + "\n\t{\n\tobjFileGeom 0 0 " + id + ".obj\n\tname " + name + "\n\ton\n" + lines +
         "\tchannels\n\t\t{\n" + Channel("translateX", "xTran", x) + Channel("translateY", "yTran", 0.3) +
         Channel("translateZ", "zTran", 0.3) + "\t\t}\n" +
         Material(material, std::string("\t\tKdColor ") + rgb + " 1\n\t\tKsColor 0 0 0 1\n") + "\t}\n";
}

// A sun shining down -z turned about x, casting shadows of the kind given.
std::string Sun(const std::string& id, const std::string& name, double rotateX, double intensity, const char* shadow) {
  return "light " + id + "\n\t{\n\tlightType 0\n\tname " + name + "\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" +
         Channel("kdIntensity", "intensity", intensity) + Channel("rotateX", "xRotate", rotateX) +
         "\t\t}\n\tdepthMapSize 512\n\tshadowBlurRadius 1\n\tshadowBiasMin 2\n\tshadowBiasMax 2\n\tdoShadow 1\n\t" +
         shadow + " 1\n\t}\n";
}

// The wall, the red card at x -0.6 and the blue one at x 0.6 with their
// settings' lines, the two suns and the camera (its eye at z 2.9).
std::string Scene(const std::string& red, const std::string& blue, const char* shadow) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += "prop wall\n\t{\n\tobjFileGeom 0 0 wall.obj\n\tname Plaster Wall\n\ton\n" +
       Material("Plaster", "\t\tKdColor 0.8 0.8 0.8 1\n\t\tKsColor 0 0 0 1\n") + "\t}\n";
  s += Card("redCard", "Red Card", -0.6, "Red", "0.9 0.1 0.1", red);
  s += Card("blueCard", "Blue Card", 0.6, "Blue", "0.1 0.2 0.9", blue);
  s += Sun("LIGHT_NOON", "Noon Sun", -50, 0.6, shadow) + Sun("LIGHT_FOOT", "Footlight", 50, 0.4, shadow);
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight LIGHT_NOON\n\taddLight LIGHT_FOOT\n\tmainCamera MAIN_CAMERA\n"
       "\tuseCamera MAIN_CAMERA\n\t}\n";
  return s + "renderDefaults\n\t{\n\tuseRenderer d5\n\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 2\n"
             "\tallowRayTracing 1\n\t}\n}\n";
}

// How the shadows are made: depth maps or traced rays in the scanline
// engine, or the path tracer.
struct Engine {
  bool pathTracer;
  const char* shadow;
  // How far a block's mean may stray, in linear light, from the picture
  // it is held against: the path tracer's samples are noisy.
  double tolerance;
  const char* name;
};
void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }
const Engine kEngines[] = {
    {false, "depthMapShadows", 0.004, "ScanlineDepthMap"},
    {false, "rayTraceShadows", 0.004, "ScanlineRayTraced"},
    {true, "rayTraceShadows", 0.012, "PathTracer"},
};

// A card's settings and what they leave of it: whether the camera sees it
// and whether it throws its shadows.
struct Setting {
  const char* lines;
  bool seen, casts;
  const char* name;
};

const Setting kAsItIs{"", true, true, "as it is"};
const Setting kNotInRender{"\tvisibleInRender 0\n", false, false, "visibleInRender 0"};
const Setting kNotToCamera{"\tvisibleInCamera 0\n", false, true, "visibleInCamera 0"};
const Setting kNoShadow{"\tcastsShadow 0\n", true, false, "castsShadow 0"};
const Setting kSwitchedOff{"\toff\n", false, false, "off"};

struct Case {
  Setting red, blue;
};


// The columns and rows the cards cover: x from -0.9 to -0.3 and 0.3 to 0.9,
// y from 0 to 0.6, 2.6 units from the eye; 241.8 pixels a unit at one unit
// from it.
struct Rect {
  double x0, y0, x1, y1;
};
Rect CardRect(double x) {
  const double unit = 241.8 / 2.6;
  return {kWidth / 2.0 + (x - 0.3) * unit, kHeight / 2.0 - 0.6 * unit, kWidth / 2.0 + (x + 0.3) * unit,
          kHeight / 2.0};
}
// Whether the block at (bx, by) lies inside the rectangle (1), outside it
// (0) or across its edge (-1), with two pixels to spare.
int Inside(const Rect& r, int bx, int by) {
  const double m = 2;
  if (bx >= r.x0 + m && bx + kBlock <= r.x1 - m && by >= r.y0 + m && by + kBlock <= r.y1 - m) return 1;
  if (bx + kBlock <= r.x0 - m || bx >= r.x1 + m || by + kBlock <= r.y0 - m || by >= r.y1 + m) return 0;
  return -1;
}

struct Block3 {
  double c[3];
};
Block3 Mean(const rendered::Image& p, int bx, int by) {
  Block3 b;
  for (int c = 0; c < 3; ++c) b.c[c] = LinearBlock(p, bx, by, bx + kBlock, by + kBlock, c);
  return b;
}
double Distance(const Block3& a, const Block3& b) {
  double d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(a.c[c] - b.c[c]));
  return d;
}

class RenderVisibility : public ::testing::TestWithParam<Engine> {
 protected:
  RenderVisibility() {
    folder.WriteFile("wall.obj", "v -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nf 1 2 3 4\n");
    const std::string card = "v -0.3 -0.3 0\nv 0.3 -0.3 0\nv 0.3 0.3 0\nv -0.3 0.3 0\nf 1 2 3 4\n";
    folder.WriteFile("redCard.obj", "usemtl Red\n" + card);
    folder.WriteFile("blueCard.obj", "usemtl Blue\n" + card);
  }
  std::string Render(const std::string& scene, const std::string& name) {
    return scenetext::RenderVariant(folder, scene, GetParam().pathTracer, name, kWidth, kHeight);
  }
  // Holds the picture of the scene whose cards carry the case's settings
  // block by block against the pictures of the whole scene and of the
  // scene without one card or the other: over a card and over its shadows
  // it shows what the card's setting leaves, elsewhere the whole scene.
  void ExpectPicture(const Case& c);

  testsupport::TempFolder folder{"render_visibility"};
};

void RenderVisibility::ExpectPicture(const Case& c) {
  const Engine& engine = GetParam();
  const std::string scene = Scene(c.red.lines, c.blue.lines, engine.shadow);
  const std::string whole = Scene("", "", engine.shadow);
  rendered::Image picture(Render(scene, "settings"));
  rendered::Image all(Render(whole, "whole"));
  rendered::Image noRed(Render(scenetext::WithoutProp(whole, "redCard"), "noRed"));
  rendered::Image noBlue(Render(scenetext::WithoutProp(whole, "blueCard"), "noBlue"));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok() && all.Ok() && noRed.Ok() && noBlue.Ok());
  ASSERT_EQ(picture.Width(), kWidth);

  const struct {
    const char* card;
    Rect rect;
    const rendered::Image& without;
    const Setting& setting;
  } cards[] = {{"red card", CardRect(-0.6), noRed, c.red}, {"blue card", CardRect(0.6), noBlue, c.blue}};
  int shadowBlocks[2][2] = {{0, 0}, {0, 0}};  // above and below each card
  int wrong = 0;
  for (int by = 0; by + kBlock <= kHeight; by += kBlock)
    for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock) {
      const Block3 got = Mean(picture, bx, by), whole = Mean(all, bx, by);
      Block3 want = whole;
      const char* what = "the wall";
      bool skip = false;
      for (int i = 0; i < 2; ++i) {
        const auto& card = cards[i];
        const Block3 without = Mean(card.without, bx, by);
        const int inside = Inside(card.rect, bx, by);
        if (inside < 0) skip = true;
        if (inside == 1) {
          if (!card.setting.seen) want = without;
          what = card.card;
        } else if (inside == 0 && Distance(whole, without) > engine.tolerance) {
          // The card's shadow: the wall where the card throws it.
          ++shadowBlocks[i][by < card.rect.y0 ? 0 : 1];
          if (!card.setting.casts) want = without;
          what = i ? "the blue card's shadow" : "the red card's shadow";
        }
      }
      if (skip) continue;
      if (Distance(got, want) > engine.tolerance + 0.03 * std::max({want.c[0], want.c[1], want.c[2]})) {
        if (++wrong <= 12)
          ADD_FAILURE() << what << ", block at (" << bx << ", " << by << "): " << got.c[0] << " " << got.c[1] << " "
                        << got.c[2] << " against " << want.c[0] << " " << want.c[1] << " " << want.c[2]
                        << " (whole scene " << whole.c[0] << " " << whole.c[1] << " " << whole.c[2] << ")";
      }
    }
  EXPECT_EQ(wrong, 0) << "blocks unlike what the settings leave";
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(shadowBlocks[i][0], 4) << cards[i].card << ": the footlight's shadow above it in the whole scene";
    EXPECT_GE(shadowBlocks[i][1], 4) << cards[i].card << ": the noon sun's shadow below it in the whole scene";
  }
}

TEST_P(RenderVisibility, NotInRenderAndCastingNoShadow) { ExpectPicture({kNotInRender, kNoShadow}); }
TEST_P(RenderVisibility, NotToTheCameraAndNotInRender) { ExpectPicture({kNotToCamera, kNotInRender}); }
TEST_P(RenderVisibility, CastingNoShadowAndNotToTheCamera) { ExpectPicture({kNoShadow, kNotToCamera}); }
TEST_P(RenderVisibility, SwitchedOffAndAsItIs) { ExpectPicture({kSwitchedOff, kAsItIs}); }

INSTANTIATE_TEST_SUITE_P(Engines, RenderVisibility, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

}  // namespace
