// Lights of different kinds, strengths and colours on two props of their
// own materials, rendered by the real programs in both engines: the frame
// with two lights is the sum of the frames with each alone, a light's
// "kdIntensity" scales its own share of the frame, and each kind of light
// lights the props in the path tracer as bright as the two engines' light
// conversions make it against the scanline engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_lights/";

using scenetext::LightBlock;
using scenetext::LinearBlock;
using scenetext::WithIntensityTimes;
using scenetext::WithLightOn;

struct LightPair {
  const char* first;
  const char* second;
  const char* name;
};

void PrintTo(const LightPair& pair, std::ostream* os) { *os << pair.first << " and " << pair.second; }

const LightPair kPairs[] = {
    {"LIGHT_KEY", "LIGHT_FILL", "SpotAndPoint"},
    {"LIGHT_KEY", "LIGHT_SKY", "SpotAndDimInfinite"},
};

// The fixture's scene and meshes in a folder of the test's own, where its
// variants are written and rendered.
class LightScene {
 public:
  LightScene() {
    for (const char* mesh : {"wall.obj", "card.obj"})
      folder.WriteFile(mesh, testsupport::ReadBytes(kFixture + mesh));
    scene = testsupport::ReadBytes(kFixture + "two_lights.dv3");
  }
  // Only the lights named are on.
  std::string WithOnly(std::initializer_list<std::string> on) const {
    static const char* const kLights[] = {"LIGHT_KEY", "LIGHT_FILL", "LIGHT_SKY"};
    return scenetext::WithOnlyLightsOn(scene, kLights, on);
  }
  // Renders a variant of the scene in the engine asked for.
  std::string Render(const std::string& text, bool pathTracer, const std::string& name) const {
    return scenetext::RenderVariant(folder, text, pathTracer, name, kWidth, kHeight);
  }

  static constexpr int kWidth = 160, kHeight = 120, kBlock = 20;
  testsupport::TempFolder folder{"light_pictures"};
  std::string scene;
};

class TwoLightPictures : public ::testing::TestWithParam<std::tuple<LightPair, bool>> {
 protected:
  static constexpr int kWidth = LightScene::kWidth, kHeight = LightScene::kHeight, kBlock = LightScene::kBlock;
  std::string Render(const std::string& text, const std::string& name) {
    return lights.Render(text, std::get<1>(GetParam()), name);
  }
  LightScene lights;
};

// Each light alone, both, and both with the second light twice as strong:
// block by block and channel by channel, in linear light, both = first +
// second and both with the second doubled = first + 2 second, within the
// path tracer's noise and the 8-bit steps of the pictures. The second light
// must matter: it brings a fair share of the light in many blocks.
TEST_P(TwoLightPictures, BothLightsGiveTheSumOfEachAlone) {
  const LightPair pair = std::get<0>(GetParam());
  ASSERT_FALSE(lights.scene.empty());
  const std::string both = lights.WithOnly({pair.first, pair.second});
  ASSERT_FALSE(both.empty());

  rendered::Image first(Render(WithLightOn(both, pair.second, false), "first"));
  rendered::Image second(Render(WithLightOn(both, pair.first, false), "second"));
  rendered::Image together(Render(both, "both"));
  rendered::Image doubled(Render(WithIntensityTimes(both, pair.second, 2.0), "doubled"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(first.Ok() && second.Ok() && together.Ok() && doubled.Ok());

  int lit = 0, shared = 0, wrongSum = 0, wrongDouble = 0;
  double worstSum = 0, worstDouble = 0;
  for (int by = 0; by + kBlock <= kHeight; by += kBlock)
    for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock)
      for (int c = 0; c < 3; ++c) {
        auto block = [&](const rendered::Image& p) { return LinearBlock(p, bx, by, bx + kBlock, by + kBlock, c); };
        const double a = block(first), b = block(second), ab = block(together), abb = block(doubled);
        if (a + b < 0.01) continue;
        ++lit;
        if (b > 0.15 * (a + b)) ++shared;
        const double tolerance = 0.03 * (a + 2 * b) + 0.004;
        const double offSum = std::fabs(ab - (a + b)), offDouble = std::fabs(abb - (a + 2 * b));
        if (offSum > tolerance) ++wrongSum;
        if (offDouble > tolerance) ++wrongDouble;
        worstSum = std::max(worstSum, offSum / (a + b));
        worstDouble = std::max(worstDouble, offDouble / (a + 2 * b));
      }
  EXPECT_GT(lit, 60);
  EXPECT_GT(shared, 30) << "the second light brings little to the frame";
  EXPECT_EQ(wrongSum, 0) << "of " << lit << " lit block channels, the frame with both lights is not the sum of "
                         << "each alone (worst off by " << worstSum * 100 << " %)";
  EXPECT_EQ(wrongDouble, 0) << "of " << lit << " lit block channels, doubling the second light's kdIntensity does "
                            << "not double its share (worst off by " << worstDouble * 100 << " %)";
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoLightPictures,
                         ::testing::Combine(::testing::ValuesIn(kPairs), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<TwoLightPictures::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "InThePathTracer" : "InTheScanlineEngine");
                         });

}  // namespace

namespace {

// The scene with the light's "attenType" (falloff by distance) set.
std::string WithAttenType(std::string scene, const std::string& id, int type) {
  size_t begin, end;
  if (!LightBlock(scene, id, &begin, &end)) return std::string();
  scene.insert(end + 1, "\tattenType " + std::to_string(type) + "\n");
  return scene;
}

// How bright the path tracer draws a diffuse surface lit by one light, as a
// share of the scanline engine's picture of it. The scanline engine lights
// it with the light's colour x intensity x the cosine (x 1 / d or 1 / d^2
// for the falloffs by distance, d in scene units). The path tracer's light
// takes intensity x pi (an infinite light) or, through its falloff node,
// intensity x 39, 100 or 265 (no falloff, 1 / d, 1 / d^2), for lamps that
// spread their strength over 4 pi and a diffuse surface that returns
// 1 / pi of it: 39 / (4 pi^2) = 0.988 of the scanline engine's light
// without a falloff, 100 / (4 pi^2 k) = 0.966 and 265 / (4 pi^2 k^2) = 0.977
// with one, k = 2.6212802 being the path tracer's units per scene unit (the
// distances it sees). Its diffuse surface also keeps back the Fresnel
// reflectance of a surface seen straight on, 0.04 (the share a highlight
// would take), which the scanline engine's does not. And it decodes the
// light's colour as a display value (c^2.2), where the scanline engine
// takes the colour as it stands: a channel below 1 is a further c^1.2.
struct LightStrength {
  const char* id;
  int attenType;     // -1: the light's own (none)
  double intensity;  // times the fixture's
  double share;      // of the scanline engine's picture, for a white light
  double colour[3];  // the fixture's light colour
  const char* name;
};

constexpr double kPi = 3.14159265358979;
constexpr double kUnits = 2.6212802;
constexpr double kDiffuseKept = 0.96;
constexpr double kWarm[3] = {1, 0.85, 0.7}, kCool[3] = {0.7, 0.85, 1}, kWhite[3] = {1, 1, 1};

const LightStrength kStrengths[] = {
    {"LIGHT_KEY", -1, 1, 39 / (4 * kPi * kPi) * kDiffuseKept, {kWarm[0], kWarm[1], kWarm[2]}, "SpotWithoutFalloff"},
    {"LIGHT_FILL", -1, 1, 39 / (4 * kPi * kPi) * kDiffuseKept, {kCool[0], kCool[1], kCool[2]},
     "PointWithoutFalloff"},
    {"LIGHT_FILL", 1, 4, 100 / (4 * kPi * kPi * kUnits) * kDiffuseKept, {kCool[0], kCool[1], kCool[2]},
     "PointFallingOffLinearly"},
    {"LIGHT_FILL", 2, 12, 265 / (4 * kPi * kPi * kUnits * kUnits) * kDiffuseKept, {kCool[0], kCool[1], kCool[2]},
     "PointFallingOffSquared"},
    {"LIGHT_SKY", -1, 4, kDiffuseKept, {kWhite[0], kWhite[1], kWhite[2]}, "Infinite"},
};

void PrintTo(const LightStrength& s, std::ostream* os) { *os << s.name; }

class LightStrengthPictures : public ::testing::TestWithParam<LightStrength> {
 protected:
  LightScene lights;
};

// One light alone in both engines: block by block and channel by channel,
// where the scanline engine's picture is bright enough for its 8-bit steps
// to matter little, the path tracer's blocks are the share above of the
// scanline engine's (each channel's median within 1 %, every block within
// 4 %).
TEST_P(LightStrengthPictures, PathTracerLightsThePropsAsBrightAsItsConversionSays) {
  const LightStrength& light = GetParam();
  ASSERT_FALSE(lights.scene.empty());
  std::string text = WithIntensityTimes(lights.WithOnly({light.id}), light.id, light.intensity);
  if (light.attenType >= 0) text = WithAttenType(text, light.id, light.attenType);
  ASSERT_FALSE(text.empty());
  rendered::Image scanline(lights.Render(text, false, "scanline"));
  rendered::Image traced(lights.Render(text, true, "traced"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(scanline.Ok() && traced.Ok());

  const int B = LightScene::kBlock;
  for (int c = 0; c < 3; ++c) {
    const double share = light.share * std::pow(light.colour[c], 1.2);
    std::vector<double> shares;
    for (int by = 0; by + B <= LightScene::kHeight; by += B)
      for (int bx = 0; bx + B <= LightScene::kWidth; bx += B) {
        const double s = LinearBlock(scanline, bx, by, bx + B, by + B, c);
        if (s < 0.04) continue;
        const double t = LinearBlock(traced, bx, by, bx + B, by + B, c);
        shares.push_back(t / s);
        EXPECT_NEAR(t / s, share, 0.04) << "block " << bx << ", " << by << ", channel " << c;
      }
    ASSERT_GT(shares.size(), 12u) << "channel " << c;
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    EXPECT_NEAR(shares[shares.size() / 2], share, 0.01)
        << "the median share of " << shares.size() << " blocks, channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Lights, LightStrengthPictures, ::testing::ValuesIn(kStrengths),
                         [](const ::testing::TestParamInfo<LightStrength>& info) { return info.param.name; });

}  // namespace
