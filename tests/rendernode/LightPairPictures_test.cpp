// Two lights of one kind, with colours, strengths and names of their own,
// on a wall with a card before it, rendered by the real programs: only the
// light whose "doShadow" is on throws the card's shadow, in the path tracer
// where the scanline engine throws it, and the path tracer's branched
// integrator (which lights every point by every light) draws the same
// picture as its regular one (which picks one light per point), within the
// noise; and a second light of strength 0 or switched off leaves the first
// light's picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using rendered::Channel;
using scenetext::LinearBlock;

const std::string kMeshes = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_lights/";

struct Placement {
  double x, y, z, rotateX, rotateY;
};

struct LightSpec {
  const char* id;
  double intensity;
  double colour[3];
  Placement at;
};

struct LightPair {
  int type;  // "lightType"
  LightSpec first, second;
  const char* name;
};

void PrintTo(const LightPair& pair, std::ostream* os) { *os << pair.name; }

// The card (0.8 square, 0.3 before the wall) lies in the light of every
// first light, off its axis, so its shadow falls partly beside it as the
// camera sees it. The spot's depth-map shadow in the scanline engine also
// dims the wall it does not shade, so its shadow is compared only between
// the path tracer's two integrators: it comes last.
const LightPair kPairs[] = {
    {2,
     {"BULB_AMBER", 0.8, {1, 0.9, 0.8}, {0.3, 0.6, 0.9, 0, 0}},
     {"BULB_TEAL", 0.5, {0.4, 0.9, 0.8}, {-1.2, -0.3, 1.0, 0, 0}},
     "Points"},
    {0,
     {"SUN_WARM", 0.8, {1, 0.9, 0.8}, {0, 0, 0, 30, 20}},
     {"SKY_COOL", 0.3, {0.5, 0.7, 1}, {0, 0, 0, 0, 30}},
     "Infinites"},
    {4,
     {"PANEL_ROSE", 0.8, {1, 0.8, 0.8}, {0.3, 0.6, 0.9, 30, 20}},
     {"PANEL_MINT", 0.7, {0.6, 1, 0.8}, {0.8, 0.3, 1.2, 0, 0}},
     "Areas"},
    {1,
     {"SPOT_GOLD", 0.8, {1, 0.85, 0.5}, {-0.5, -0.2, 1.4, 0, 0}},
     {"SPOT_BLUE", 0.6, {0.4, 0.6, 1}, {1.0, 0.4, 2.0, 0, 0}},
     "Spots"},
};

std::string Prop(const char* id, const char* obj, const char* material, const char* colour) {
  return std::string("prop ") + id + "\n\t{\n\tobjFileGeom 0 0 " + obj + "\n\tname " + id + "\n\ton\n\tmaterial " +
         material + "\n\t\t{\n\t\tKdColor " + colour + " 1\n\t\tKsColor 0 0 0 1\n\t\tKaColor 0 0 0 1\n\t\t}\n\t}\n";
}

std::string Light(int type, const LightSpec& l, bool shadow, const std::string& namePrefix = "") {
  std::string s = std::string("light ") + l.id + "\n\t{\n\tlightType " + std::to_string(type) + "\n\tname " +
                  namePrefix + l.id +
                  "\n\ton\n\tlightOn 1\n\tdoShadow " + (shadow ? "1" : "0") + "\n\tchannels\n\t\t{\n";
  s += Channel("kdIntensity", "intensity", l.intensity) + Channel("kdRed", "red", l.colour[0]) +
       Channel("kdGreen", "green", l.colour[1]) + Channel("kdBlue", "blue", l.colour[2]);
  if (l.at.rotateX != 0) s += Channel("rotateX", "xRotate", l.at.rotateX);
  if (l.at.rotateY != 0) s += Channel("rotateY", "yRotate", l.at.rotateY);
  s += Channel("translateX", "xTran", l.at.x) + Channel("translateY", "yTran", l.at.y) +
       Channel("translateZ", "zTran", l.at.z);
  return s + "\t\t}\n\t}\n";
}

enum class Engine { kScanline, kBranched, kRegular };

// The wall and card lit by both lights; the first casts shadows when asked,
// the second only when secondShadow is set. The lights' names may share a
// prefix before their own.
std::string PairScene(const LightPair& pair, bool firstShadow, Engine engine, bool secondShadow = false,
                      const std::string& namePrefix = "") {
  std::string s = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n";
  s += Prop("wall_back", "wall.obj", "Plaster", "0.8 0.8 0.8");
  s += Prop("card_front", "card.obj", "Slate", "0.45 0.55 0.75");
  s += Light(pair.type, pair.first, firstShadow, namePrefix) +
       Light(pair.type, pair.second, secondShadow, namePrefix);
  s += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" + Channel("focal", "focal", 25.4) +
       Channel("translateZ", "zTran", 2.9) + "\t\t}\n\t}\n";
  s += std::string("doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight ") + pair.first.id + "\n\taddLight " +
       pair.second.id + "\n\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
  s += "renderDefaults\n\t{\n";
  if (engine == Engine::kScanline)
    s += "\tuseRenderer d5\n";
  else
    s += std::string("\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 12\n\t\tmaxBounce 4\n") +
         "\t\tadvancedSamplingControls " + (engine == Engine::kBranched ? "1" : "0") + "\n\t\t}\n";
  s += "\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 2\n\tallowRayTracing 1\n\t}\n}\n";
  return s;
}

class LightPairPictures : public ::testing::TestWithParam<LightPair> {
 protected:
  LightPairPictures() {
    for (const char* mesh : {"wall.obj", "card.obj"}) folder.WriteFile(mesh, testsupport::ReadBytes(kMeshes + mesh));
  }
  std::string Render(bool firstShadow, Engine engine, const std::string& name, bool secondShadow = false,
                     const std::string& namePrefix = "") {
    const std::string file = name + ".dv3";
    folder.WriteFile(file, PairScene(GetParam(), firstShadow, engine, secondShadow, namePrefix));
    return rendered::Render(folder.File(file), folder.File(name + ".png"), kWidth, kHeight);
  }
  static constexpr int kWidth = 160, kHeight = 120, kBlock = 20;
  testsupport::TempFolder folder{"light_pair_pictures"};
};

// Block by block and channel by channel, in linear light: the branched and
// the regular integrator agree within the noise of a 144-sample picture
// and the 8-bit steps, with the first light's shadow on and with both
// lights' shadows off.
class IntegratorPictures : public LightPairPictures {};

TEST_P(IntegratorPictures, BranchedAndRegularIntegratorsDrawTheSamePicture) {
  for (bool shadow : {true, false}) {
    SCOPED_TRACE(shadow ? "first light casting shadows" : "no light casting shadows");
    const std::string tag = shadow ? "shadow" : "plain";
    rendered::Image branched(Render(shadow, Engine::kBranched, "branched_" + tag));
    rendered::Image regular(Render(shadow, Engine::kRegular, "regular_" + tag));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(branched.Ok() && regular.Ok());
    int lit = 0, off = 0;
    double worst = 0;
    for (int by = 0; by + kBlock <= kHeight; by += kBlock)
      for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock)
        for (int c = 0; c < 3; ++c) {
          const double b = LinearBlock(branched, bx, by, bx + kBlock, by + kBlock, c);
          const double r = LinearBlock(regular, bx, by, bx + kBlock, by + kBlock, c);
          if (std::max(b, r) < 0.01) continue;
          ++lit;
          const double d = std::fabs(b - r);
          if (d > 0.03 * std::max(b, r) + 0.004) ++off;
          worst = std::max(worst, d / std::max(b, r));
        }
    EXPECT_GT(lit, 30);
    EXPECT_EQ(off, 0) << "of " << lit << " lit block channels, the integrators differ (worst by " << worst * 100
                      << " %)";
  }
}

// The share of each block's light that is left with the first light's
// shadow on, of the picture with no shadows: 1 where nothing shades the
// wall, below it in the card's shadow. In the path tracer it is the
// scanline engine's, block by block, and the card does throw a shadow
// there. Without shadows the second light, which lights the same card,
// throws none (the share would fall where its light is blocked).
class ShadowSwitchPictures : public LightPairPictures {};

TEST_P(ShadowSwitchPictures, OnlyTheShadowCastingLightShadesTheWallAsInTheScanlineEngine) {
  rendered::Image tracedShadow(Render(true, Engine::kBranched, "traced_shadow"));
  rendered::Image tracedPlain(Render(false, Engine::kBranched, "traced_plain"));
  rendered::Image scanShadow(Render(true, Engine::kScanline, "scan_shadow"));
  rendered::Image scanPlain(Render(false, Engine::kScanline, "scan_plain"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(tracedShadow.Ok() && tracedPlain.Ok() && scanShadow.Ok() && scanPlain.Ok());
  int compared = 0, shaded = 0, off = 0;
  double worst = 0;
  for (int by = 0; by + kBlock <= kHeight; by += kBlock)
    for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock) {
      // Green: every light of the table brings a fair share of it.
      auto block = [&](const rendered::Image& p) { return LinearBlock(p, bx, by, bx + kBlock, by + kBlock, 1); };
      const double tp = block(tracedPlain), sp = block(scanPlain);
      if (tp < 0.02 || sp < 0.02) continue;
      ++compared;
      const double traced = block(tracedShadow) / tp, scanned = block(scanShadow) / sp;
      if (scanned < 0.93) ++shaded;
      const double d = std::fabs(traced - scanned);
      if (d > 0.05) ++off;
      worst = std::max(worst, d);
    }
  EXPECT_GT(compared, 30);
  EXPECT_GE(shaded, 2) << "the card throws no shadow in the scanline engine's picture";
  EXPECT_EQ(off, 0) << "of " << compared << " blocks, the path tracer's shadow share differs from the scanline "
                    << "engine's (worst by " << worst << ")";
}

// Two spot lights that both throw the card's shadow from depth maps, with
// names that share their first 1100 characters: each keeps a map of its
// own, so the picture is, block by block, the one their short names give,
// and both shadows darken the wall.
class LongLightNamePictures : public LightPairPictures {};

TEST_P(LongLightNamePictures, LightsWithLongNamesKeepTheirOwnDepthMapShadows) {
  rendered::Image shortNames(Render(true, Engine::kScanline, "short_names", true));
  rendered::Image longNames(Render(true, Engine::kScanline, "long_names", true, std::string(1100, 'L')));
  rendered::Image plain(Render(false, Engine::kScanline, "plain"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shortNames.Ok() && longNames.Ok() && plain.Ok());
  int compared = 0, shaded = 0, off = 0;
  double worst = 0;
  for (int by = 0; by + kBlock <= kHeight; by += kBlock)
    for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock)
      for (int c = 0; c < 3; ++c) {
        auto block = [&](const rendered::Image& p) { return LinearBlock(p, bx, by, bx + kBlock, by + kBlock, c); };
        const double p = block(plain);
        if (p < 0.02) continue;
        ++compared;
        const double a = block(shortNames), b = block(longNames);
        if (a < 0.93 * p) ++shaded;
        const double d = std::fabs(a - b);
        if (d > 0.01 * std::max(a, b) + 0.002) ++off;
        worst = std::max(worst, d);
      }
  EXPECT_GT(compared, 30);
  EXPECT_GE(shaded, 2) << "the card throws no shadow with the short names";
  EXPECT_EQ(off, 0) << "of " << compared << " block channels, the long-named lights' picture differs (worst by "
                    << worst << ")";
}

// The scene without the light: its block and its line in the document.
std::string WithoutLight(std::string scene, const std::string& id) {
  size_t begin, end;
  if (!scenetext::LightBlock(scene, id, &begin, &end)) return std::string();
  scene.erase(begin, end + 4 - begin);
  const size_t line = scene.find("\taddLight " + id + "\n");
  if (line == std::string::npos) return std::string();
  return scene.erase(line, id.size() + 11);
}

// The second light of strength 0, and switched off while it keeps its
// strength: in the path tracer's regular integrator (which picks one light
// per point) the picture is, block by block and channel by channel, the one
// of the scene without the second light, within the noise; the second light
// does bring a fair share of the light when it is on at its own strength.
class SilentLightPictures : public LightPairPictures {};

TEST_P(SilentLightPictures, ALightOfNoStrengthOrSwitchedOffLeavesTheOtherLightsPicture) {
  const LightPair& pair = GetParam();
  const std::string both = PairScene(pair, true, Engine::kRegular);
  const std::string alone = WithoutLight(both, pair.second.id);
  ASSERT_FALSE(alone.empty());
  auto render = [&](const std::string& text, const std::string& name) {
    EXPECT_FALSE(text.empty()) << name;
    folder.WriteFile(name + ".dv3", text);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight);
  };
  rendered::Image reference(render(alone, "alone"));
  rendered::Image lit(render(both, "both"));
  rendered::Image strength0(render(scenetext::WithIntensityTimes(both, pair.second.id, 0.0), "strength_0"));
  rendered::Image off(render(scenetext::WithLightOn(both, pair.second.id, false), "switched_off"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(reference.Ok() && lit.Ok() && strength0.Ok() && off.Ok());
  for (const auto& silent : {std::make_pair("strength 0", &strength0), std::make_pair("switched off", &off)}) {
    SCOPED_TRACE(silent.first);
    int compared = 0, brighter = 0, wrong = 0;
    double worst = 0;
    for (int by = 0; by + kBlock <= kHeight; by += kBlock)
      for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock)
        for (int c = 0; c < 3; ++c) {
          auto block = [&](const rendered::Image& p) { return LinearBlock(p, bx, by, bx + kBlock, by + kBlock, c); };
          const double a = block(reference), b = block(*silent.second), ab = block(lit);
          if (std::max(a, b) < 0.01) continue;
          ++compared;
          if (ab > 1.15 * a + 0.004) ++brighter;
          const double d = std::fabs(b - a);
          if (d > 0.03 * std::max(a, b) + 0.004) ++wrong;
          worst = std::max(worst, d / std::max(a, b));
        }
    EXPECT_GT(compared, 30);
    EXPECT_GT(brighter, 4) << "the second light brings little to the frame when it is on";
    EXPECT_EQ(wrong, 0) << "of " << compared << " block channels, the picture is not the first light's alone (worst "
                        << "off by " << worst * 100 << " %)";
  }
}

std::string PairName(const ::testing::TestParamInfo<LightPair>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Kinds, IntegratorPictures, ::testing::ValuesIn(kPairs), PairName);
INSTANTIATE_TEST_SUITE_P(Kinds, SilentLightPictures, ::testing::ValuesIn(kPairs), PairName);
INSTANTIATE_TEST_SUITE_P(Kinds, LongLightNamePictures, ::testing::Values(kPairs[3]), PairName);
INSTANTIATE_TEST_SUITE_P(Kinds, ShadowSwitchPictures, ::testing::ValuesIn(std::begin(kPairs), std::end(kPairs) - 1),
                         PairName);

}  // namespace
