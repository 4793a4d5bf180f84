// A scene with two of each thing, under names of its own, rendered by the
// real programs in the scanline engine: two turned spot lights of their own
// colours with depth maps of different sizes, two tiles with textures and
// displacements of their own before a wall, and two cameras, the picture
// taken through the second. Block by block the picture is the worked light
// of the surface the camera sees there: each light alone, both added, every
// shadow from the light whose map holds the tile, each tile in its own
// texture at its own height.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "RenderedScene.h"
#include "SceneLightText.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

const std::string kFixture = std::string(DRAVO_TEST_DATA_DIR) + "/rendernode/two_of_each/";
const int kWidth = 320, kHeight = 240;

struct Vec {
  double x, y, z;
};

Vec Minus(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double Linear(double byte) { return std::pow(byte / 255.0, 2.2); }

// The way a spot faces: down -z, turned about x, then about y (degrees).
Vec Facing(double aboutX, double aboutY) {
  const double a = aboutX * M_PI / 180, b = aboutY * M_PI / 180;
  const Vec v{0, std::sin(a), -std::cos(a)};
  return {v.x * std::cos(b) + v.z * std::sin(b), v.y, -v.x * std::sin(b) + v.z * std::cos(b)};
}

struct Spot {
  const char* id;
  Vec from, facing;
  double intensity, rgb[3];
};

// The fixture's lights: falloff start 70 and end 110 degrees (35 and 55 off
// the axis), the light ramping as the cube of the cosines' share between.
const Spot kSpots[] = {
    {"LIGHT_WARM", {-0.9, 0.9, 2.2}, Facing(-10, -15), 0.9, {1, 0.55, 0.3}},
    {"LIGHT_COOL", {0.9, -0.6, 2.2}, Facing(10, 15), 0.7, {0.3, 0.6, 1}},
};

// The tiles, 0.6 square about their places at z = 0.2, each raised towards
// the camera by its own displacement (5.16 and 46.44 inches: 0.05 and 0.45
// units), in their textures' colours.
struct Tile {
  const char* name;
  Vec centre;
  double rgb[3];
};
const Tile kTiles[] = {
    {"amber tile", {-0.7, 0.05, 0.25}, {230, 150, 40}},
    {"cobalt tile", {0.7, -0.05, 0.65}, {40, 110, 220}},
};
const double kWallZ = -0.5, kWallGrey = 0.8;

// The second camera, "Close Right": its eye at (0.25, 0.1, 4), focal 30.
const Vec kEye{0.25, 0.1, 4.0};
double PixelsPerUnit(double z) { return kWidth / ((kEye.z - z) * 25.4 / 30.0); }
Vec Unproject(double px, double py, double z) {
  const double unit = PixelsPerUnit(z);
  return {kEye.x + (px - kWidth / 2.0) / unit, kEye.y - (py - kHeight / 2.0) / unit, z};
}

bool OnTile(Vec p, const Tile& t, double margin) {
  return std::fabs(p.x - t.centre.x) < 0.3 + margin && std::fabs(p.y - t.centre.y) < 0.3 + margin;
}

// What the camera sees at a point of the picture: a tile (0, 1) or the wall
// (-1); -2 within `margin` units of a tile's edge.
int Seen(double px, double py, double margin) {
  int seen = -1;
  for (int i = 1; i >= 0; --i) {  // the cobalt tile is nearer
    const Vec p = Unproject(px, py, kTiles[i].centre.z);
    if (OnTile(p, kTiles[i], -margin)) return i;
    if (OnTile(p, kTiles[i], margin)) seen = -2;
  }
  return seen;
}

// Whether a tile stands between p and the light: 1 yes, 0 no, -1 too near
// an edge of its shadow to tell.
int Shaded(Vec p, const Spot& spot, double margin) {
  int shaded = 0;
  for (const Tile& t : kTiles) {
    if (p.z >= t.centre.z) continue;
    const double s = (t.centre.z - p.z) / (spot.from.z - p.z);
    const Vec q{p.x + s * (spot.from.x - p.x), p.y + s * (spot.from.y - p.y), t.centre.z};
    if (OnTile(q, t, -margin)) return 1;
    if (OnTile(q, t, margin)) shaded = -1;
  }
  return shaded;
}

// The linear light one spot gives a surface facing +z at p, of linear
// diffuse colour kd: intensity, colour, the cosine of incidence and the cone.
double Worked(Vec p, const Spot& spot, double kd, int channel) {
  Vec v = Minus(spot.from, p);
  const double length = std::sqrt(Dot(v, v));
  v = {v.x / length, v.y / length, v.z / length};
  const double c = -Dot(v, spot.facing), inner = std::cos(35 * M_PI / 180), outer = std::cos(55 * M_PI / 180);
  const double cone = c < outer ? 0 : c >= inner ? 1 : std::pow((c - outer) / (inner - outer), 3);
  return kd * spot.intensity * spot.rgb[channel] * v.z * cone;
}

class TwoOfEachPictures : public ::testing::Test {
 protected:
  TwoOfEachPictures() {
    for (const char* file :
         {"wall.obj", "amber_tile.obj", "cobalt_tile.obj", "amber.png", "cobalt.png", "white.png"})
      folder.WriteFile(file, testsupport::ReadBytes(kFixture + file));
  }
  testsupport::TempFolder folder{"two_of_each"};
};

TEST_F(TwoOfEachPictures, EachLightShadowTextureAndHeightIsItsOwn) {
  const std::string scene = testsupport::ReadBytes(kFixture + "two_of_each.dv3");
  const char* const ids[] = {"LIGHT_WARM", "LIGHT_COOL"};
  const struct {
    const char* name;
    bool on[2];
  } variants[] = {{"warm", {true, false}}, {"cool", {false, true}}, {"both", {true, true}}};
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.name);
    std::string text = scene;
    for (int i = 0; i < 2; ++i) text = scenetext::WithLightOn(text, ids[i], variant.on[i]);
    rendered::Image picture(scenetext::RenderVariant(folder, text, false, variant.name, kWidth, kHeight));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth && picture.Height() == kHeight);
    // Blocks of 8 x 8 pixels whose every pixel sees one surface, each light
    // either reaching all of it or none: counted by what they show.
    int counted[3][2][2] = {};
    for (int by = 0; by < kHeight; by += 8)
      for (int bx = 0; bx < kWidth; bx += 8) {
        int surface = 0, shaded[2] = {0, 0};
        bool whole = true;
        double worked[3] = {0, 0, 0};
        for (int y = by; y < by + 8 && whole; ++y)
          for (int x = bx; x < bx + 8 && whole; ++x) {
            const int seen = Seen(x + 0.5, y + 0.5, 0.04);
            const double z = seen < 0 ? kWallZ : kTiles[seen].centre.z;
            const Vec p = Unproject(x + 0.5, y + 0.5, z);
            int here[2];
            for (int i = 0; i < 2; ++i) here[i] = seen == -1 ? Shaded(p, kSpots[i], 0.05) : 0;
            if (seen == -2 || here[0] < 0 || here[1] < 0) whole = false;
            if (x == bx && y == by) surface = seen, shaded[0] = here[0], shaded[1] = here[1];
            if (seen != surface || here[0] != shaded[0] || here[1] != shaded[1]) whole = false;
            for (int c = 0; c < 3; ++c)
              for (int i = 0; i < 2; ++i)
                if (variant.on[i] && !here[i])
                  worked[c] += Worked(p, kSpots[i], seen < 0 ? Linear(255 * kWallGrey) : Linear(kTiles[seen].rgb[c]), c) / 64;
          }
        if (!whole) continue;
        ++counted[surface + 1][shaded[0]][shaded[1]];
        for (int c = 0; c < 3; ++c) {
          const double seen = scenetext::LinearBlock(picture, bx, by, bx + 8, by + 8, c);
          ASSERT_NEAR(seen, worked[c], 0.05 * worked[c] + 0.004)
              << "block at " << bx << "," << by << " channel " << c << " showing "
              << (surface < 0 ? "the wall" : kTiles[surface].name) << (shaded[0] ? ", in the warm spot's shadow" : "")
              << (shaded[1] ? ", in the cool spot's shadow" : "");
        }
      }
    // Each tile, the wall and each light's shadow fill blocks of their own.
    EXPECT_GE(counted[1][0][0], 4);
    EXPECT_GE(counted[2][0][0], 4);
    EXPECT_GE(counted[0][0][0], 200);
    EXPECT_GE(counted[0][1][0], 20);
    EXPECT_GE(counted[0][0][1], 20);
  }
}

}  // namespace
