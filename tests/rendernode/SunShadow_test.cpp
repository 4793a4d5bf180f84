// An infinite light low over a tile before a wall, casting its shadow
// through a depth map, rendered by the real programs: the shadow falls on
// the wall where the light's direction puts it, in the scanline engine as
// in its ray-traced shadow and in the path tracer, and the wall around it
// is as bright as the light's strength makes it. Beside it a spot whose
// name keeps the same letters and digits ("Sun 1", "Sun-1"): each light
// casts its own shadow.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using scenetext::LinearBlock;

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/sun_shadow/";

// The mean of the three channels, in linear light, over the part [x0, x1) x
// [y0, y1) of the wall (in scene units) in a picture w x h of the fixture's
// camera: its eye at (0, 0, 4), one unit at the wall spans w / 4.5 pixels.
double WallLight(const rendered::Image& p, int w, int h, double x0, double y0, double x1, double y1) {
  const double unit = w / 4.5;
  double sum = 0;
  for (int c = 0; c < 3; ++c)
    sum += LinearBlock(p, int(w / 2.0 + x0 * unit), int(h / 2.0 - y1 * unit), int(w / 2.0 + x1 * unit),
                       int(h / 2.0 - y0 * unit), c);
  return sum / 3;
}

// How the sun's shadow is made: a depth map or a traced ray in the
// scanline engine, or the path tracer.
struct Engine {
  bool pathTracer;
  bool rayTraced;
  // Of the scanline engine's light on a diffuse surface: the path tracer's
  // keeps back the 4 % a surface seen straight on reflects.
  double share;
  const char* name;
};

void PrintTo(const Engine& e, std::ostream* os) { *os << e.name; }

const Engine kEngines[] = {
    {false, false, 1.0, "ScanlineDepthMap"},
    {false, true, 1.0, "ScanlineRayTraced"},
    {true, false, 0.96, "PathTracer"},
};

class SunShadow : public ::testing::TestWithParam<Engine> {};

// The fixture's sun shines down -z turned by rotateX -25: down and into the
// wall, at 25 degrees to its normal. The tile (0.6 square, its centre at
// (-0.6, 0.3), 0.8 units before the wall) throws its shadow 0.8 tan 25 =
// 0.373 units down the wall: x from -0.9 to -0.3, y from -0.373 to 0.227,
// the upper part hidden behind the tile as the camera sees it.
// The wall (0.8 grey, 0.8^2.2 in linear light) is lit by the sun's 0.9 x
// cos 25 beside and below the shadow and by nothing in it.
TEST_P(SunShadow, FallsOnTheWallWhereTheLightsDirectionPutsIt) {
  const Engine& engine = GetParam();
  testsupport::TempFolder folder("sun_shadow");
  for (const char* mesh : {"wall.obj", "tile.obj"}) folder.WriteFile(mesh, testsupport::ReadBytes(kFixture + mesh));
  std::string scene = testsupport::ReadBytes(kFixture + "sun_shadow.dv3");
  ASSERT_FALSE(scene.empty());
  if (engine.rayTraced) {
    const std::string mapped = "\tdepthMapShadows 1\n";
    const size_t at = scene.find(mapped);
    ASSERT_NE(at, std::string::npos);
    scene.replace(at, mapped.size(), "\trayTraceShadows 1\n");
  }
  const int W = 320, H = 240;
  rendered::Image picture(scenetext::RenderVariant(folder, scene, engine.pathTracer, "sun", W, H));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(picture.Ok());

  auto wall = [&](double x0, double y0, double x1, double y1) { return WallLight(picture, W, H, x0, y0, x1, y1); };
  const double lit = std::pow(0.8, 2.2) * 0.9 * std::cos(25 * M_PI / 180) * engine.share;
  const double beside = wall(0.3, -0.3, 0.7, -0.08);
  const double below = wall(-0.8, -0.75, -0.4, -0.5);
  const double shadow = wall(-0.8, -0.3, -0.4, -0.08);
  EXPECT_NEAR(beside, lit, 0.04 * lit) << "the wall beside the shadow";
  EXPECT_NEAR(below, lit, 0.04 * lit) << "the wall below the shadow";
  EXPECT_LT(shadow, 0.05 * lit) << "the wall in the tile's shadow";
}

// The fixture's sun "Sun 1" and spot "Sun-1" (straight down -z from
// (0, 0, 2), in front of the tile) both cast depth-map shadows of the tile:
// block by block and channel by channel the scanline engine's picture is
// the one it makes with the spot named "Lamp 2", and in that picture the
// wall below the tile, in the sun's shadow only, lacks the sun's share.
TEST(SunAndLampShadows, LightsWhoseNamesKeepTheSameLettersCastTheirOwnShadows) {
  testsupport::TempFolder folder("sun_and_lamp");
  for (const char* mesh : {"wall.obj", "tile.obj"}) folder.WriteFile(mesh, testsupport::ReadBytes(kFixture + mesh));
  const std::string scene = testsupport::ReadBytes(kFixture + "sun_and_lamp.dv3");
  std::string renamed = scene;
  const std::string lamp = "\tname Sun-1\n";
  const size_t at = renamed.find(lamp);
  ASSERT_NE(at, std::string::npos);
  renamed.replace(at, lamp.size(), "\tname Lamp 2\n");
  const int W = 320, H = 240, B = 20;
  rendered::Image alike(scenetext::RenderVariant(folder, scene, false, "alike", W, H));
  rendered::Image apart(scenetext::RenderVariant(folder, renamed, false, "apart", W, H));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(alike.Ok() && apart.Ok());

  int differ = 0;
  double worst = 0;
  for (int by = 0; by + B <= H; by += B)
    for (int bx = 0; bx + B <= W; bx += B)
      for (int c = 0; c < 3; ++c) {
        const double a = LinearBlock(alike, bx, by, bx + B, by + B, c);
        const double b = LinearBlock(apart, bx, by, bx + B, by + B, c);
        if (std::fabs(a - b) > 0.01 + 0.02 * b) ++differ;
        worst = std::max(worst, std::fabs(a - b));
      }
  EXPECT_EQ(differ, 0) << "block channels differ when the spot's name keeps the sun's letters (worst by " << worst
                       << ")";

  auto wall = [&](double x0, double y0, double x1, double y1) { return WallLight(apart, W, H, x0, y0, x1, y1); };
  const double sun = std::pow(0.8, 2.2) * 0.6 * std::cos(25 * M_PI / 180);
  EXPECT_NEAR(wall(0.3, -0.3, 0.7, -0.08) - wall(-0.8, -0.3, -0.4, -0.08), sun, 0.1 * sun)
      << "the sun's shadow below the tile";
}

INSTANTIATE_TEST_SUITE_P(Engines, SunShadow, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

}  // namespace
