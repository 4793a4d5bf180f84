// Two lights of different kinds, strengths and colours on two props of
// their own materials, rendered by the real programs in both engines: the
// frame with both lights is the sum of the frames with each alone, and a
// light's "kdIntensity" scales its own share of the frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>

#include "RenderedScene.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_lights/";

// The block of the light whose identifier is given: from "light ID" to the
// end of its block.
bool LightBlock(const std::string& scene, const std::string& id, size_t* begin, size_t* end) {
  *begin = scene.find("light " + id + "\n");
  if (*begin == std::string::npos) return false;
  *end = scene.find("\n\t}\n", *begin);
  return *end != std::string::npos;
}

// The scene with the light switched on or off.
std::string WithLightOn(std::string scene, const std::string& id, bool on) {
  size_t begin, end;
  if (!LightBlock(scene, id, &begin, &end)) return std::string();
  const size_t at = scene.find("\tlightOn ", begin);
  if (at == std::string::npos || at > end) return std::string();
  scene.replace(at, 10, std::string("\tlightOn ") + (on ? "1" : "0"));
  return scene;
}

// The scene with the light's "kdIntensity" key multiplied by factor.
std::string WithIntensityTimes(std::string scene, const std::string& id, double factor) {
  size_t begin, end;
  if (!LightBlock(scene, id, &begin, &end)) return std::string();
  const size_t channel = scene.find("kdIntensity", begin);
  const size_t key = channel == std::string::npos ? channel : scene.find("k 0 ", channel);
  if (key == std::string::npos || key > end) return std::string();
  const size_t value = key + 4, line = scene.find('\n', value);
  char text[32];
  snprintf(text, sizeof text, "%g", std::atof(scene.substr(value, line - value).c_str()) * factor);
  scene.replace(value, line - value, text);
  return scene;
}

// One channel of a picture saved with gamma 2.2, as light: the mean over a
// block of each pixel's linear value.
double LinearBlock(const rendered::Image& p, int x0, int y0, int x1, int y1, int channel) {
  double sum = 0;
  int count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++count) {
      const rendered::Rgba c = p.Pixel(x, y);
      const int v = channel == 0 ? c.r : channel == 1 ? c.g : c.b;
      sum += std::pow(v / 255.0, 2.2);
    }
  return count ? sum / count : 0.0;
}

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

class TwoLightPictures : public ::testing::TestWithParam<std::tuple<LightPair, bool>> {
 protected:
  // Renders the scene text beside the fixture's meshes, in the engine of
  // the test.
  std::string Render(const std::string& scene, const std::string& name) {
    EXPECT_FALSE(scene.empty()) << name;
    const bool pathTracer = std::get<1>(GetParam());
    const std::string text = pathTracer ? rendered::AskForPathTracer(scene) : scene;
    EXPECT_FALSE(text.empty()) << name;
    folder.WriteFile(name + ".dv3", text);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight);
  }

  static constexpr int kWidth = 160, kHeight = 120, kBlock = 20;
  testsupport::TempFolder folder{"two_lights"};
};

// Each light alone, both, and both with the second light twice as strong:
// block by block and channel by channel, in linear light, both = first +
// second and both with the second doubled = first + 2 second, within the
// path tracer's noise and the 8-bit steps of the pictures. The second light
// must matter: it brings a fair share of the light in many blocks.
TEST_P(TwoLightPictures, BothLightsGiveTheSumOfEachAlone) {
  const LightPair pair = std::get<0>(GetParam());
  for (const char* mesh : {"wall.obj", "card.obj"})
    folder.WriteFile(mesh, testsupport::ReadBytes(kFixture + mesh));
  const std::string scene = testsupport::ReadBytes(kFixture + "two_lights.dv3");
  ASSERT_FALSE(scene.empty());
  // Only the pair's lights are on.
  std::string both = scene;
  for (const char* id : {"LIGHT_KEY", "LIGHT_FILL", "LIGHT_SKY"})
    both = WithLightOn(both, id, id == std::string(pair.first) || id == std::string(pair.second));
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
