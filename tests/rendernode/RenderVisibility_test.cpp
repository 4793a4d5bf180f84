// An actor's render visibility, read from the scene text and rendered by
// the real programs in both engines. A red and a blue card before a wall,
// under two suns ("Noon Sun" throwing the cards' shadows below them,
// "Footlight" above them), each card with a setting of its own: a card not
// visible in the render is gone with its shadows, one the camera does not
// see still throws them, one that casts no shadow is seen without them,
// and the other card keeps its own setting. Two mirrors, each showing a
// glowing panel behind the camera: a panel not visible in reflections
// leaves its mirror dark, the other mirror shows its own panel.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "CardScene.h"
#include "RenderedScene.h"
#include "SceneLightText.h"
#include "SettingPictures.h"
#include "TempFolder.h"

namespace {

using cardscene::Prop;
using rendered::Channel;
using rendered::Material;
using settingpictures::Setting;
namespace sp = settingpictures;

const int kWidth = 320, kHeight = 240, kBlock = 8;

const char kWall[] = "usemtl Plaster\nv -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nf 1 2 3 4\n";
// 0.6 units square about its origin.
const char kCard[] = "v -0.3 -0.3 0\nv 0.3 -0.3 0\nv 0.3 0.3 0\nv -0.3 0.3 0\nf 1 2 3 4\n";

std::string Plain(const char* name, const char* rgb) {
  return Material(name, std::string("\t\tKdColor ") + rgb + " 1\n\t\tKsColor 0 0 0 1\n");
}

// A sun shining down -z turned about x by rotateX, casting shadows of the
// kind given (none without one).
std::string Sun(const std::string& id, const std::string& name, double rotateX, double intensity, const char* shadow) {
  std::string s = "light " + id + "\n\t{\n\tlightType 0\n\tname " + name + "\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" +
                  Channel("kdIntensity", "intensity", intensity) + Channel("rotateX", "xRotate", rotateX) +
                  "\t\t}\n\tdepthMapSize 512\n\tshadowBlurRadius 1\n\tshadowBiasMin 2\n\tshadowBiasMax 2\n";
  s += shadow ? std::string("\tdoShadow 1\n\t") + shadow + " 1\n" : std::string("\tdoShadow 0\n");
  return s + "\t}\n";
}

// A spot (lightType 1) or a point light (2) at height y, z units before
// the wall's origin, turned about x by rotateX, casting shadows of the kind
// given.
std::string Lamp(const std::string& id, const std::string& name, int type, double intensity, double rotateX, double y,
                 double z, const char* shadow) {
  std::string s = "light " + id + "\n\t{\n\tlightType " + std::to_string(type) + "\n\tname " + name +
                  "\n\ton\n\tlightOn 1\n\tchannels\n\t\t{\n" + Channel("kdIntensity", "intensity", intensity) +
                  Channel("rotateX", "xRotate", rotateX) + Channel("translateY", "yTran", y) +
                  Channel("translateZ", "zTran", z);
  if (type == 1) s += Channel("liteFalloffStart", "falloffStart", 60) + Channel("liteFalloffEnd", "falloffEnd", 80);
  return s + "\t\t}\n\tdepthMapSize 1024\n\tdepthCamera SHADOW_CAM_" + id +
         "\n\tshadowBlurRadius 1\n\tshadowBiasMin 2\n\tshadowBiasMax 2\n\tdoShadow 1\n\t" + shadow + " 1\n\t}\n";
}

// The props and the lights (id and block each), the camera with its eye at
// z 2.9, in the scanline engine.
std::string Scene(const std::string& props, const std::vector<std::pair<std::string, std::string>>& lights) {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" + props;
  for (const auto& light : lights) s += light.second;
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += "doc\n\t{\n\taddCamera MAIN_CAMERA\n";
  for (const auto& light : lights) s += "\taddLight " + light.first + "\n";
  s += "\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  return s +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 2\n"
         "\tallowRayTracing 1\n\t}\n}\n";
}

using settingpictures::Engine;
using settingpictures::kShadowEngines;

class RenderVisibility : public ::testing::TestWithParam<Engine> {
 protected:
  RenderVisibility() {
    folder.WriteFile("wall.obj", kWall);
    folder.WriteFile("redCard.obj", std::string("usemtl Red\n") + kCard);
    folder.WriteFile("blueCard.obj", std::string("usemtl Blue\n") + kCard);
  }
  std::string Render(const std::string& scene, const std::string& name) {
    return scenetext::RenderVariant(folder, scene, GetParam().pathTracer, name, kWidth, kHeight);
  }
  // The wall, the red card at x -0.6 and the blue one at x 0.6 (their lower
  // edges at y 0, 0.8 units before the wall) with their settings' lines,
  // and the two suns 50 degrees above and below the wall's normal or, with
  // `lamps`, a spot above them and a point light below.
  std::string Cards(const std::string& red, const std::string& blue, bool lamps = false,
                    const std::string& holders = "") const {
    const char* shadow = GetParam().shadow;
    using Lights = std::vector<std::pair<std::string, std::string>>;
    const Lights suns = {{"LIGHT_NOON", Sun("LIGHT_NOON", "Noon Sun", -50, 0.6, shadow)},
                         {"LIGHT_FOOT", Sun("LIGHT_FOOT", "Footlight", 50, 0.4, shadow)}};
    const Lights spotAndBulb = {{"LIGHT_SPOT", Lamp("LIGHT_SPOT", "Top Spot", 1, 0.8, -40, 1.8, 2.4, shadow)},
                                {"LIGHT_BULB", Lamp("LIGHT_BULB", "Floor Bulb", 2, 0.6, 0, -1.6, 1.8, shadow)}};
    return Scene(holders + Prop("wall", "wall.obj", 0, 0, Plain("Plaster", "0.8 0.8 0.8")) +
                     Prop("redCard", "redCard.obj", -0.6, 0.3, Plain("Red", "0.9 0.1 0.1"), 0.3, "", red) +
                     Prop("blueCard", "blueCard.obj", 0.6, 0.3, Plain("Blue", "0.1 0.2 0.9"), 0.3, "", blue),
                 lamps ? spotAndBulb : suns);
  }
  // The cards with the settings given against the whole scene and the
  // scene without one card or the other.
  void ExpectCards(const Setting& red, const Setting& blue, bool lamps = false, const std::string& holders = "") {
    const std::string whole = Cards("", "", lamps);
    rendered::Image picture(Render(Cards(red.lines, blue.lines, lamps, holders), "settings"));
    rendered::Image all(Render(whole, "whole"));
    rendered::Image noRed(Render(scenetext::WithoutProp(whole, "redCard"), "noRed"));
    rendered::Image noBlue(Render(scenetext::WithoutProp(whole, "blueCard"), "noBlue"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(noRed.Ok() && noBlue.Ok());
    settingpictures::ExpectSettingsLeave(picture, all,
                                         {{"the red card", &noRed, red}, {"the blue card", &noBlue, blue}}, kBlock,
                                         GetParam().tolerance, 8);
  }

  testsupport::TempFolder folder{"render_visibility"};
};

TEST_P(RenderVisibility, NotInRenderBesideCastingNoShadow) { ExpectCards(sp::kNotInRender, sp::kNoShadow); }
TEST_P(RenderVisibility, NotToTheCameraBesideNotInRender) { ExpectCards(sp::kNotToCamera, sp::kNotInRender); }
TEST_P(RenderVisibility, CastingNoShadowBesideNotToTheCamera) { ExpectCards(sp::kNoShadow, sp::kNotToCamera); }
TEST_P(RenderVisibility, SwitchedOffBesideAsItIs) { ExpectCards(sp::kSwitchedOff, sp::kAsItIs); }
// The spot's shadows are made as the suns' are, the point light's always
// by traced rays in the scanline engine. (Here a card's shadows fall partly
// behind it, where a card the camera does not see would show them.)
TEST_P(RenderVisibility, UnderASpotAndAPointLight) {
  ExpectCards(sp::kNoShadow, sp::kNotInRender, true);
  ExpectCards(sp::kNotInRender, sp::kNoShadow, true);
}

// A switched-off grouping object takes the card it holds out of the
// render, shadows and all; a switched-off prop holding the other card
// hides itself alone. Both holders are called "Holder".
TEST_P(RenderVisibility, UnderASwitchedOffGroupBesideUnderASwitchedOffProp) {
  const std::string holders = "groupingObject OFF_GROUP\n\t{\n\tname Holder\n\toff\n\t}\n" +
                              Prop("offHolder", "wall.obj", 0, 0, Plain("Plaster", "0.8 0.8 0.8"), 0, "", "\toff\n");
  const Setting inGroup{"\tparent OFF_GROUP\n", false, false, "held by a switched-off group"};
  const Setting onProp{"\tparent offHolder\n", true, true, "held by a switched-off prop"};
  ExpectCards(inGroup, onProp, false, holders);
  ExpectCards(onProp, inGroup, false, holders);
}

INSTANTIATE_TEST_SUITE_P(Engines, RenderVisibility, ::testing::ValuesIn(kShadowEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

class MirroredPanels : public ::testing::TestWithParam<rendered::Engine> {
 protected:
  MirroredPanels() {
    folder.WriteFile("wall.obj", kWall);
    folder.WriteFile("redGlow.obj", "usemtl RedGlow\nv -4 -4 0\nv 0 -4 0\nv 0 4 0\nv -4 4 0\nf 4 3 2 1\n");
    folder.WriteFile("blueGlow.obj", "usemtl BlueGlow\nv 0 -4 0\nv 4 -4 0\nv 4 4 0\nv 0 4 0\nf 4 3 2 1\n");
    for (const char* mirror : {"leftMirror", "rightMirror"})
      folder.WriteFile(std::string(mirror) + ".obj", std::string("usemtl Glass\n") + kCard);
  }
  std::string Render(const std::string& scene, const std::string& name) {
    return scenetext::RenderVariant(folder, scene, GetParam().pathTracer, name, kWidth, kHeight);
  }
  // Behind the camera a red panel on the left and a blue one on the right
  // glow (black, their ambient colours at value 1), with the lines of their
  // settings; before the wall two black mirrors at x -0.6 and 0.6, each
  // reflecting the panel on its own side; two suns without shadows.
  static std::string Panels(const std::string& red, const std::string& blue, const std::string& groups = "") {
    using cardscene::Input;
    auto glow = [](const char* name, const char* rgb) {
      return Material(name, cardscene::Tree({Input("Diffuse_Color", "0 0 0"), Input("Ambient_Color", rgb),
                                             Input("Ambient_Value", "1 0 1000"), Input("Reflection_Value", "0 0 0")}));
    };
    const std::string glass = Material(
        "Glass", cardscene::Tree({Input("Diffuse_Color", "0 0 0"), Input("Reflection_Color", "1 1 1", "Reflect:out"),
                                  Input("Reflection_Value", "0.8 0 10")},
                                 {cardscene::Node("reflect", "Reflect", {Input("Background", "0 0 0")})}));
    return Scene(groups + Prop("wall", "wall.obj", 0, 0, Plain("Plaster", "0.5 0.5 0.5")) +
                     Prop("redGlow", "redGlow.obj", 0, 0, glow("RedGlow", "0.9 0.1 0.1"), 7, "", red) +
                     Prop("blueGlow", "blueGlow.obj", 0, 0, glow("BlueGlow", "0.1 0.2 0.9"), 7, "", blue) +
                     Prop("leftMirror", "leftMirror.obj", -0.6, 0, glass) +
                     Prop("rightMirror", "rightMirror.obj", 0.6, 0, glass),
                 {{"LIGHT_KEY", Sun("LIGHT_KEY", "Key Sun", 0, 0.5, nullptr)},
                  {"LIGHT_RIM", Sun("LIGHT_RIM", "Rim Sun", -30, 0.3, nullptr)}});
  }
  testsupport::TempFolder folder{"mirrored_panels"};
};

// The mean colours of the 16 x 16 blocks of two pictures agree within 4
// levels, over the whole picture or over the mirrors' middles (0.4 units
// square about (-0.6, 0) and (0.6, 0)).
void ExpectSameBlocks(const rendered::Picture& got, const rendered::Picture& want, bool mirrorsOnly) {
  const int size = 16;
  int differ = 0;
  for (int by = 0; by + size <= kHeight; by += size)
    for (int bx = 0; bx + size <= kWidth; bx += size) {
      const bool mirror =
          by >= 104 && by + size <= 136 && ((bx >= 96 && bx + size <= 128) || (bx >= 192 && bx + size <= 224));
      if (mirrorsOnly && !mirror) continue;
      const std::vector<double> a = got.Colour(bx, by, bx + size, by + size),
                                b = want.Colour(bx, by, bx + size, by + size);
      for (int k = 0; k < 3; ++k)
        if (std::abs(a[k] - b[k]) > 4) {
          if (++differ <= 5)
            ADD_FAILURE() << (mirror ? "a mirror" : "the wall") << ", the block at " << bx << ", " << by << ": " << a[0]
                          << " " << a[1] << " " << a[2] << " against " << b[0] << " " << b[1] << " " << b[2];
          break;
        }
    }
  EXPECT_EQ(differ, 0);
}

// With one panel not visible in reflections the scene renders as it does
// without that panel, its mirror dark, whatever the setting of the other
// panel that leaves it in reflections. A panel not visible in indirect
// light still shows in its mirror.
TEST_P(MirroredPanels, ShowInTheirOwnMirrorsByTheirOwnSettings) {
  const std::string whole = Panels("", "");
  rendered::Picture all(Render(whole, "whole"));
  rendered::Picture noRed(Render(scenetext::WithoutProp(whole, "redGlow"), "noRed"));
  rendered::Picture noBlue(Render(scenetext::WithoutProp(whole, "blueGlow"), "noBlue"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(all.Ok() && noRed.Ok() && noBlue.Ok());
  const std::vector<double> left = all.Colour(96, 104, 128, 136), right = all.Colour(192, 104, 224, 136);
  EXPECT_GT(left[0], 2 * left[2]) << "the left mirror shows the red panel";
  EXPECT_GT(right[2], 2 * right[0]) << "the right mirror shows the blue panel";
  EXPECT_LT(noRed.Colour(96, 104, 128, 136)[0], 20) << "the left mirror without the red panel";
  const struct {
    const char *red, *blue;
    const rendered::Picture& like;
    bool mirrorsOnly;
    const char* what;
  } cases[] = {
      {"\tvisibleInReflections 0\n", "\tvisibleInCamera 0\n", noRed, false, "the red panel not in reflections"},
      {"\tvisibleInCamera 0\n", "\tvisibleInReflections 0\n", noBlue, false, "the blue panel not in reflections"},
      // The path tracer's wall then lacks the red panel's bounced light.
      {"\tvisibleInIDL 0\n", "", all, true, "the red panel not in indirect light"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rendered::Picture picture(Render(Panels(c.red, c.blue), "settings"));
    ASSERT_TRUE(picture.Ok());
    ExpectSameBlocks(picture, c.like, c.mirrorsOnly);
  }
}

// A grouping object holding a panel, with the lines of its settings.
std::string Group(const std::string& id, const std::string& name, const std::string& lines) {
  return "groupingObject " + id + "\n\t{\n\tname " + name + "\n\ton\n" + lines + "\t}\n";
}

// A group not visible in reflections takes every panel it holds out of
// them, as a switched-off group takes its panels out of the render; the
// other group, as it is, leaves its own panel in its mirror.
TEST_P(MirroredPanels, PanelsOfAGroupNotInReflectionsLeaveTheirMirrorDark) {
  const std::string whole = Panels("", "");
  rendered::Picture noRed(Render(scenetext::WithoutProp(whole, "redGlow"), "noRed"));
  rendered::Picture noBlue(Render(scenetext::WithoutProp(whole, "blueGlow"), "noBlue"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(noRed.Ok() && noBlue.Ok());
  const struct {
    const char *redGroup, *blueGroup;
    const rendered::Picture& like;
    const char* what;
  } cases[] = {
      {"\tvisibleInReflections 0\n", "", noRed, "the red panel's group not in reflections"},
      {"", "\tvisibleInReflections 0\n", noBlue, "the blue panel's group not in reflections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string groups = Group("RED_GROUP", "Panel Group", c.redGroup) +
                               Group("BLUE_GROUP", "Panel Group", c.blueGroup);
    rendered::Picture picture(
        Render(Panels("\tparent RED_GROUP\n", "\tparent BLUE_GROUP\n", groups), "grouped"));
    ASSERT_TRUE(picture.Ok());
    ExpectSameBlocks(picture, c.like, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, MirroredPanels, ::testing::ValuesIn(rendered::kEngines),
                         [](const ::testing::TestParamInfo<rendered::Engine>& info) { return info.param.name; });

}  // namespace
