// An infinite light low over a tile before a wall, casting its shadow
// through a depth map, rendered by the real programs: the shadow falls on
// the wall where the light's direction puts it, in the scanline engine as
// in its ray-traced shadow and in the path tracer, and the wall around it
// is as bright as the light's strength makes it.

#include <gtest/gtest.h>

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
// the upper part hidden behind the tile as the camera sees it. The camera's
// eye is at (0, 0, 4): one unit at the wall spans 1 / 4.5 of the width.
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

  const double unit = W / 4.5;
  // The mean of the three channels, in linear light, over a part of the
  // wall given in wall units.
  auto wall = [&](double x0, double y0, double x1, double y1) {
    double sum = 0;
    for (int c = 0; c < 3; ++c)
      sum += LinearBlock(picture, int(W / 2.0 + x0 * unit), int(H / 2.0 - y1 * unit), int(W / 2.0 + x1 * unit),
                         int(H / 2.0 - y0 * unit), c);
    return sum / 3;
  };
  const double lit = std::pow(0.8, 2.2) * 0.9 * std::cos(25 * M_PI / 180) * engine.share;
  const double beside = wall(0.3, -0.3, 0.7, -0.08);
  const double below = wall(-0.8, -0.75, -0.4, -0.5);
  const double shadow = wall(-0.8, -0.3, -0.4, -0.08);
  EXPECT_NEAR(beside, lit, 0.04 * lit) << "the wall beside the shadow";
  EXPECT_NEAR(below, lit, 0.04 * lit) << "the wall below the shadow";
  EXPECT_LT(shadow, 0.05 * lit) << "the wall in the tile's shadow";
}

INSTANTIATE_TEST_SUITE_P(Engines, SunShadow, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<Engine>& info) { return info.param.name; });

}  // namespace
