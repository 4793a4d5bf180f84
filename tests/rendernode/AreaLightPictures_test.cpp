// Area lights of their own names, sizes and colours beside a point light,
// on two props of their own materials, rendered by the real programs in
// both engines: each panel lights the props, the frame with both panels is
// the sum of the frames with each alone, the path tracer draws a panel as
// bright as the two engines' light conversions make it against the scanline
// engine, and a larger panel softens the edge of the shadow a prop casts,
// by the same width in both engines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using scenetext::LinearBlock;
using scenetext::WithLightOn;

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/area_lights/";
const char* const kLights[] = {"LIGHT_PANEL_WARM", "LIGHT_STRIP_COOL", "LIGHT_BULB"};

// The fixture's scene and meshes in a folder of the test's own, where its
// variants are written and rendered.
class AreaScene {
 public:
  AreaScene() {
    for (const char* mesh : {"backdrop.obj", "tile.obj"})
      folder.WriteFile(mesh, testsupport::ReadBytes(kFixture + mesh));
    scene = testsupport::ReadBytes(kFixture + "area_lights.dv3");
  }
  // Only the lights named are on.
  std::string WithOnly(std::initializer_list<std::string> on) const {
    return scenetext::WithOnlyLightsOn(scene, kLights, on);
  }
  // Renders a variant of the scene in the engine asked for.
  std::string Render(const std::string& text, bool pathTracer, const std::string& name) const {
    return scenetext::RenderVariant(folder, text, pathTracer, name, kWidth, kHeight);
  }

  static constexpr int kWidth = 160, kHeight = 120, kBlock = 20;
  testsupport::TempFolder folder{"area_light_pictures"};
  std::string scene;
};

const char* EngineName(bool pathTracer) { return pathTracer ? "InThePathTracer" : "InTheScanlineEngine"; }

class AreaLightSums : public ::testing::TestWithParam<bool> {
 protected:
  AreaScene lights;
};

// Each panel alone, both, the bulb alone and all three: block by block and
// channel by channel, in linear light, both = warm + cool and all three =
// warm + cool + bulb, within the path tracer's noise and the 8-bit steps
// of the pictures. Both panels must matter: each brings a fair share of the
// light in many blocks.
TEST_P(AreaLightSums, BothPanelsGiveTheSumOfEachAlone) {
  const bool pathTracer = GetParam();
  ASSERT_FALSE(lights.scene.empty());
  rendered::Image warm(lights.Render(lights.WithOnly({"LIGHT_PANEL_WARM"}), pathTracer, "warm"));
  rendered::Image cool(lights.Render(lights.WithOnly({"LIGHT_STRIP_COOL"}), pathTracer, "cool"));
  rendered::Image bulb(lights.Render(lights.WithOnly({"LIGHT_BULB"}), pathTracer, "bulb"));
  rendered::Image both(lights.Render(lights.WithOnly({"LIGHT_PANEL_WARM", "LIGHT_STRIP_COOL"}), pathTracer, "both"));
  rendered::Image all(lights.Render(lights.scene, pathTracer, "all"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(warm.Ok() && cool.Ok() && bulb.Ok() && both.Ok() && all.Ok());

  const int B = AreaScene::kBlock;
  int lit = 0, warmShare = 0, coolShare = 0, wrongBoth = 0, wrongAll = 0;
  double worstBoth = 0, worstAll = 0;
  for (int by = 0; by + B <= AreaScene::kHeight; by += B)
    for (int bx = 0; bx + B <= AreaScene::kWidth; bx += B)
      for (int c = 0; c < 3; ++c) {
        auto block = [&](const rendered::Image& p) { return LinearBlock(p, bx, by, bx + B, by + B, c); };
        const double a = block(warm), b = block(cool), l = block(bulb), ab = block(both), abl = block(all);
        if (a + b < 0.01) continue;
        ++lit;
        if (a > 0.15 * (a + b)) ++warmShare;
        if (b > 0.15 * (a + b)) ++coolShare;
        const double offBoth = std::fabs(ab - (a + b)), offAll = std::fabs(abl - (a + b + l));
        if (offBoth > 0.03 * (a + b) + 0.004) ++wrongBoth;
        if (offAll > 0.03 * (a + b + l) + 0.004) ++wrongAll;
        worstBoth = std::max(worstBoth, offBoth / (a + b));
        worstAll = std::max(worstAll, offAll / (a + b + l));
      }
  EXPECT_GT(lit, 120) << "of 144 block channels, few are lit";
  EXPECT_GT(warmShare, 30) << "the warm panel brings little to the frame";
  EXPECT_GT(coolShare, 30) << "the cool strip brings little to the frame";
  EXPECT_EQ(wrongBoth, 0) << "of " << lit << " lit block channels, the frame with both panels is not the sum of "
                          << "each alone (worst off by " << worstBoth * 100 << " %)";
  EXPECT_EQ(wrongAll, 0) << "of " << lit << " lit block channels, the frame with both panels and the bulb is not "
                         << "the sum of each alone (worst off by " << worstAll * 100 << " %)";
}

INSTANTIATE_TEST_SUITE_P(Engines, AreaLightSums, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return EngineName(info.param); });

// How bright the path tracer draws a diffuse surface lit by an area light,
// as a share of the scanline engine's picture of it. The scanline engine
// lights it with intensity x the cosines at the panel and at the surface /
// d^2 (d in scene units), whatever the panel's size. The path tracer's panel
// emits intensity x 107 spread over its area, of which a point receives
// 1 / (4 d^2) x the cosines, d in its own units (2.6212802 a scene unit);
// its diffuse surface returns 1 / pi of that and keeps back the 4 % that a
// surface seen straight on reflects as a highlight. Both engines decode the
// panel's colour as a display value (c^2.2), so the share is the same in
// every channel.
constexpr double kPi = 3.14159265358979;
constexpr double kUnits = 2.6212802;
constexpr double kAreaShare = 107 / (4 * kPi * kUnits * kUnits) * 0.96;

class AreaLightStrength : public ::testing::TestWithParam<const char*> {
 protected:
  AreaScene lights;
};

// One panel alone in both engines: block by block and channel by channel,
// where the scanline engine's picture is bright enough for its 8-bit steps
// to matter little, the path tracer's blocks are the share above of the
// scanline engine's (each channel's median within 1 %, every block within
// 4 %). The panels' colours leave few bright blocks in their weakest
// channel, so fewer are asked of it.
TEST_P(AreaLightStrength, PathTracerLightsThePropsAsBrightAsItsConversionSays) {
  const std::string id = GetParam();
  ASSERT_FALSE(lights.scene.empty());
  const std::string text = lights.WithOnly({id});
  rendered::Image scanline(lights.Render(text, false, "scanline"));
  rendered::Image traced(lights.Render(text, true, "traced"));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(scanline.Ok() && traced.Ok());

  const int B = AreaScene::kBlock;
  size_t most = 0;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> shares;
    for (int by = 0; by + B <= AreaScene::kHeight; by += B)
      for (int bx = 0; bx + B <= AreaScene::kWidth; bx += B) {
        const double s = LinearBlock(scanline, bx, by, bx + B, by + B, c);
        if (s < 0.04) continue;
        const double t = LinearBlock(traced, bx, by, bx + B, by + B, c);
        shares.push_back(t / s);
        EXPECT_NEAR(t / s, kAreaShare, 0.04) << "block " << bx << ", " << by << ", channel " << c;
      }
    most = std::max(most, shares.size());
    ASSERT_GT(shares.size(), 3u) << "channel " << c;
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    EXPECT_NEAR(shares[shares.size() / 2], kAreaShare, 0.01)
        << "the median share of " << shares.size() << " blocks, channel " << c;
  }
  EXPECT_GT(most, 12u) << "the panel lights few blocks brightly";
}

INSTANTIATE_TEST_SUITE_P(Panels, AreaLightStrength, ::testing::Values("LIGHT_PANEL_WARM", "LIGHT_STRIP_COOL"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "LIGHT_PANEL_WARM" ? "WarmPanel" : "CoolStrip";
                         });

// A panel asks for shadow samples near the top of the integers: the
// scanline engine takes at most 64 per side (4096 samples a point), so
// the frame renders, block by block the picture that 4096 samples give,
// with the other panel's light as it was, where it kept the render node
// busy for hours.
TEST(AreaLightSamples, ACountNearTheTopOfTheIntegersRendersAsTheLargestCountTaken) {
  AreaScene lights;
  ASSERT_FALSE(lights.scene.empty());
  const std::string both = lights.WithOnly({"LIGHT_PANEL_WARM", "LIGHT_STRIP_COOL"});
  const std::string given = "\tshadowSamples 64\n";
  const size_t at = both.find(given);
  ASSERT_NE(at, std::string::npos);
  std::string largest = both, huge = both;
  largest.replace(at, given.size(), "\tshadowSamples 4096\n");
  huge.replace(at, given.size(), "\tshadowSamples 2147483647\n");
  // At half the size in each direction: 4096 samples a point make the
  // renders long, and the blocks compared are as many as the picture needs.
  const int width = AreaScene::kWidth / 2, height = AreaScene::kHeight / 2;
  const std::string largestFile =
      scenetext::RenderVariant(lights.folder, largest, false, "samples_largest", width, height);
  const std::string hugeFile = scenetext::RenderVariant(lights.folder, huge, false, "samples_huge", width, height);
  if (HasFatalFailure()) return;
  const rendered::Picture a(largestFile), b(hugeFile);
  ASSERT_TRUE(a.Ok() && b.Ok());
  ASSERT_EQ(a.Width(), width);
  EXPECT_GT(a.Block(30, 20, 50, 40), 20) << "the panels light the backdrop";
  rendered::ExpectSameBlocks(b, a, 0, width, 1, "2147483647 samples against 4096");
}

// A panel's shadow edge: the tile casts it on the backdrop, and the rows
// and columns given cross it from the core of the shadow (first) out into
// the open (last); the panel is drawn at its own size and at a larger one.
struct ShadowEdge {
  const char* id;
  double largerScale;  // the panel's "scale" for the softer shadow
  int row0, row1;      // the band of rows looked at
  int core, open;      // the columns from the shadow's core out
  const char* name;
};

void PrintTo(const ShadowEdge& e, std::ostream* os) { *os << e.name; }

const ShadowEdge kEdges[] = {
    {"LIGHT_PANEL_WARM", 10, 60, 84, 80, 140, "WarmPanelsRightEdge"},
    {"LIGHT_STRIP_COOL", 3, 48, 72, 40, 0, "CoolStripsLeftEdge"},
};

class AreaLightShadows : public ::testing::TestWithParam<ShadowEdge> {
 protected:
  AreaScene lights;
};

// How far the light's share goes from 0.2 to 0.8 along the band: the
// picture with the tile against the one without it, both of the panel
// alone, column by column over the band's rows (green, in linear light).
// The band must be lit in the open and dark in the shadow's core.
double PenumbraWidth(const rendered::Image& shadowed, const rendered::Image& open, const ShadowEdge& e,
                     const std::string& what) {
  const int step = e.open > e.core ? 1 : -1;
  std::vector<double> share;
  double openLight = 0;
  for (int x = e.core; x != e.open; x += step) {
    const double s = LinearBlock(shadowed, x, e.row0, x + 1, e.row1, 1);
    const double o = LinearBlock(open, x, e.row0, x + 1, e.row1, 1);
    openLight = std::max(openLight, o);
    share.push_back(o > 0 ? s / o : 0.0);
  }
  EXPECT_GT(openLight, 0.01) << what << ": the band is not lit without the tile";
  EXPECT_LT(share.front(), 0.1) << what << ": the shadow's core is not dark";
  EXPECT_GT(share.back(), 0.9) << what << ": the band does not reach the open";
  size_t low = 0, high = 0;
  while (low < share.size() && share[low] < 0.2) ++low;
  while (high < share.size() && share[high] < 0.8) ++high;
  return double(high) - double(low);
}

// The panel at its own size and at the larger one, each with and without
// the tile, in both engines: the larger panel's shadow edge is at least
// twice as wide as the smaller one's in each engine, and at each size the
// two engines' edges are as wide as each other (within a pixel and a
// fifth), as their rectangles are the same size.
TEST_P(AreaLightShadows, ALargerPanelSoftensTheShadowAlikeInBothEngines) {
  const ShadowEdge& e = GetParam();
  ASSERT_FALSE(lights.scene.empty());
  const std::string own = lights.WithOnly({e.id});
  const std::string larger =
      scenetext::WithLightChannel(own, e.id, "scale", [&e](double) { return e.largerScale; });
  ASSERT_FALSE(larger.empty());
  double widths[2][2];  // [engine][larger]
  for (int engine = 0; engine < 2; ++engine)
    for (int big = 0; big < 2; ++big) {
      const std::string text = big ? larger : own;
      const std::string name = std::string(engine ? "traced" : "scanline") + (big ? "_larger" : "_own");
      rendered::Image shadowed(lights.Render(text, engine == 1, name));
      rendered::Image open(lights.Render(scenetext::WithoutProp(text, "tile"), engine == 1, name + "_open"));
      if (HasFatalFailure()) return;
      ASSERT_TRUE(shadowed.Ok() && open.Ok()) << name;
      widths[engine][big] = PenumbraWidth(shadowed, open, e, name);
    }
  for (int engine = 0; engine < 2; ++engine)
    EXPECT_GE(widths[engine][1], 2 * std::max(widths[engine][0], 2.0))
        << EngineName(engine == 1) << ": the larger panel's edge is " << widths[engine][1] << " pixels wide, its own "
        << widths[engine][0];
  for (int big = 0; big < 2; ++big)
    EXPECT_NEAR(widths[1][big], widths[0][big], 0.2 * widths[0][big] + 1)
        << (big ? "the larger" : "the own-sized") << " panel's shadow edge is " << widths[0][big]
        << " pixels wide in the scanline engine and " << widths[1][big] << " in the path tracer";
}

INSTANTIATE_TEST_SUITE_P(Panels, AreaLightShadows, ::testing::ValuesIn(kEdges),
                         [](const ::testing::TestParamInfo<ShadowEdge>& info) { return info.param.name; });

}  // namespace
