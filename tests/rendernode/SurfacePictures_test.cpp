// Surface detail of props under names of their own, rendered by the real
// programs in both engines: a card bumped by a picture shades as the slopes
// of the picture's heights say while a plain card beside it stays flat, and
// level cards displaced by a picture up and down show where the map and
// its value move them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../imagefiles/EFIMipMapTestUtil.h"
#include "CardScene.h"
#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using cardscene::Backdrop;
using cardscene::ImageMap;
using cardscene::Input;
using cardscene::kHeight;
using cardscene::kWidth;
using cardscene::Light3;
using cardscene::Node;
using cardscene::Prop;
using cardscene::Region;
using cardscene::Scene;
using cardscene::Tree;
using rendered::Material;

const double kPi = 3.14159265358979323846;

// The grey of the ridge picture at u: two waves across the card.
double RidgeGrey(double u) { return 0.5 + 0.5 * std::sin(2 * kPi * 2 * u); }

class SurfacePictures : public ::testing::Test {
 protected:
  SurfacePictures() {
    folder.WriteFile("wall.obj", "v -3 -2.5 -0.5\nv 3 -2.5 -0.5\nv 3 2.5 -0.5\nv -3 2.5 -0.5\nf 1 2 3 4\n");
    // Cards 0.6 square about their origins, facing the camera, each with
    // faces of its own material name.
    for (const char* name : {"Ridged", "Plain"})
      folder.WriteFile(std::string(name) + ".obj",
                       "v -0.3 -0.3 0\nv 0.3 -0.3 0\nv 0.3 0.3 0\nv -0.3 0.3 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl " +
                           std::string(name) + "\nf 1/1 2/2 3/3 4/4\n");
    WritePngPicture(folder.File("white.png"), 8, 8, [](int, int) { return RGB8{255, 255, 255}; });
    WritePngPicture(folder.File("ridges.png"), 64, 64, [](int x, int) {
      const int grey = static_cast<int>(std::lround(255 * RidgeGrey((x + 0.5) / 64)));
      return RGB8{grey, grey, grey};
    });
  }
  std::string Render(const std::string& scene, const std::string& name) {
    folder.WriteFile(name + ".dv3", scene);
    return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), kWidth, kHeight);
  }
  testsupport::TempFolder folder{"surface_pictures"};
};

// The ridged card at x = -0.6 takes its bump from the ridge picture at
// value 3, the plain card at x = 0.6 has none; the sun shines from 40
// degrees towards +x. A bump of height h (the picture's grey decoded with
// 2.2, as every picture is) raises the card by 10 * 3 * h / 1032 scene
// units along its normal, so where the heights climb towards +x the normal
// leans away from the sun and the card darkens by cos(40 + tilt) / cos(40)
// against the plain card; where they fall it brightens by cos(40 - tilt) /
// cos(40). Both engines shade each block so, and the plain card is even.
TEST_F(SurfacePictures, ABumpPictureShadesItsCardByTheSlopesOfItsHeights) {
  const std::string props =
      Backdrop() +
      Prop("ridgedCard", "Ridged.obj", -0.6, 0,
           Material("Ridged", Tree({Input("Bump", "3 0 0", "Ridges:out")}, {ImageMap("Ridges", "ridges.png")}))) +
      Prop("plainCard", "Plain.obj", 0.6, 0, Material("Plain", Tree({})));
  // The light of a block [u0, u1) of the ridged card against the plain
  // card, as the slopes of the heights give it.
  auto worked = [](double u0, double u1) {
    const double sun = 40 * kPi / 180, rise = 10.0 * 3 / 1032 / 0.6;  // scene units of height per unit of u
    double sum = 0;
    const int steps = 200;
    for (int i = 0; i < steps; ++i) {
      const double u = u0 + (u1 - u0) * (i + 0.5) / steps, d = 1e-4;
      const double slope = (std::pow(RidgeGrey(u + d), 2.2) - std::pow(RidgeGrey(u - d), 2.2)) / (2 * d) * rise;
      sum += std::cos(sun + std::atan(slope)) / std::cos(sun);
    }
    return sum / steps;
  };
  const struct {
    const char* where;
    double u0, u1;
  } blocks[] = {
      {"heights climbing", 0.47, 0.56}, {"heights falling", 0.22, 0.31}, {"heights falling again", 0.72, 0.81}};
  for (const rendered::Engine& engine : rendered::kEngines) {
    SCOPED_TRACE(engine.name);
    rendered::Image picture(Render(Scene(props, 0, "rayTraceShadows", engine.pathTracer, 40), engine.name));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    const Light3 plain = Region(picture, 0.35, -0.2, 0.85, 0.2);
    ASSERT_GT(plain.g, 0.05) << "the plain card is lit";
    // The plain card is even from side to side.
    for (double x : {0.35, 0.6}) {
      const Light3 part = Region(picture, x, -0.2, x + 0.25, 0.2);
      EXPECT_NEAR(part.g / plain.g, 1.0, 0.01) << "the plain card at x = " << x << " " << part;
    }
    for (const auto& b : blocks) {
      const Light3 seen = Region(picture, -0.9 + 0.6 * b.u0, -0.2, -0.9 + 0.6 * b.u1, 0.2);
      const double want = worked(b.u0, b.u1);
      EXPECT_NEAR(seen.g / plain.g, want, 0.04 * want) << b.where << ": " << seen << " against " << plain;
    }
  }
}

// The mean linear light of row y over the columns [x0, x1) of a picture.
double RowLight(const rendered::Image& picture, int y, int x0, int x1) {
  return scenetext::LinearBlock(picture, x0, y, x1, y + 1, 0);
}

// Three level cards 0.6 wide and 1.8 deep (z from -1.2 to 0.6), their tops
// facing up, at height -0.5 before a black wall far behind, under a sun
// from above: the raised card displaced by the white picture at value
// 20.64, the sunk card by it at -20.64, the level card not at all. A
// displacement of value v over a map of 1 moves the surface 10 * v / 1032
// scene units along its normal: 0.2 up and 0.2 down. Each card's top shows
// in the picture as a band ending at the row of its near edge, which both
// engines draw where the worked height puts it; from the middle of the
// card to that edge the band is whole (a sunk card's band reaches rows
// past those the card covered before it sank). The actors' own
// displacement bounds (0, below 0 and huge) play no part in a prop's
// render.
TEST_F(SurfacePictures, ADisplacementPictureMovesItsCardByItsValue) {
  folder.WriteFile("far_wall.obj", "v -9 -7 -3\nv 9 -7 -3\nv 9 7 -3\nv -9 7 -3\nf 1 2 3 4\n");
  for (const char* name : {"Raised", "Sunk", "Level"})
    folder.WriteFile(std::string(name) + ".obj",
                     "v -0.3 0 0.6\nv 0.3 0 0.6\nv 0.3 0 -1.2\nv -0.3 0 -1.2\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl " +
                         std::string(name) + "\nf 1/1 2/2 3/3 4/4\n");
  auto displaced = [](const char* name, const char* value) {
    return Material(name, Tree({Input("Displacement", value, "Lift:out")}, {ImageMap("Lift", "white.png")}));
  };
  const std::string props =
      Prop("farWall", "far_wall.obj", 0, 0, Material("Preview", "\t\tKdColor 0 0 0 1\n\t\tKsColor 0 0 0 1\n")) +
      Prop("raisedCard", "Raised.obj", -0.8, -0.5, displaced("Raised", "20.64 0 0"), 0, "", "\tdisplacementBounds 0\n") +
      Prop("sunkCard", "Sunk.obj", 0, -0.5, displaced("Sunk", "-20.64 0 0"), 0, "", "\tdisplacementBounds -5\n") +
      Prop("levelCard", "Level.obj", 0.8, -0.5, Material("Level", Tree({})), 0, "", "\tdisplacementBounds 100000\n");
  const struct {
    const char* card;
    double x, height;
  } cards[] = {{"raised card", -0.8, -0.3}, {"sunk card", 0, -0.7}, {"level card", 0.8, -0.5}};
  // The picture row (from the top, in pixels) of a point of height y at
  // depth z.
  auto row = [](double y, double z) { return kHeight / 2.0 - y * cardscene::kUnit * 4 / (4 - z); };
  for (const rendered::Engine& engine : rendered::kEngines) {
    SCOPED_TRACE(engine.name);
    rendered::Image picture(Render(Scene(props, -60, "rayTraceShadows", engine.pathTracer), engine.name));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
    // The light of a card's top, from the level card's band near its
    // middle.
    const int lx0 = static_cast<int>(kWidth / 2.0 + 0.6 * cardscene::kUnit), lx1 = lx0 + 24;
    const double top = RowLight(picture, static_cast<int>(row(-0.5, 0)), lx0, lx1);
    ASSERT_GT(top, 0.05) << "the cards' tops are lit";
    for (const auto& c : cards) {
      SCOPED_TRACE(c.card);
      // The middle 24 columns of the card, away from its sides.
      const int x0 = static_cast<int>(kWidth / 2.0 + (c.x - 0.2) * cardscene::kUnit), x1 = x0 + 24;
      const int middle = static_cast<int>(std::ceil(row(c.height, -0.6)));
      const int inside = static_cast<int>(row(c.height, 0.3));
      double near = inside;
      for (int y = middle; y < kHeight; ++y) {
        const double share = RowLight(picture, y, x0, x1) / top;
        if (y < inside) {
          EXPECT_GT(share, 0.9) << "row " << y << " of the band";
        } else {
          near += share;
        }
      }
      EXPECT_NEAR(near, row(c.height, 0.6), 0.3) << "its near edge";
    }
  }
}


// A spot light of its own at (x, 0, z), its narrow cone along -z (turned
// half round about y when `backwards`), casting no shadow.
std::string NarrowSpot(const char* id, double x, double z, bool backwards) {
  std::string s = std::string("light ") + id + "\n\t{\n\tlightType 1\n\tname " + id +
                  "\n\ton\n\tlightOn 1\n\tdoShadow 0\n\tchannels\n\t\t{\n" +
                  rendered::Channel("kdIntensity", "intensity", 1) +
                  rendered::Channel("liteFalloffStart", "falloffStart", 20) +
                  rendered::Channel("liteFalloffEnd", "falloffEnd", 30);
  if (backwards) s += rendered::Channel("rotateY", "yRotate", 180);
  return s + rendered::Channel("translateX", "xTran", x) + rendered::Channel("translateZ", "zTran", z) + "\t\t}\n\t}\n";
}

// Two one-sided cards 0.6 square at z = 0 with no backdrop: the facing card
// at x = -0.7 turns its front to the camera, the turned card at x = 0.7 its
// back. FACING_SPOT lights the facing card from the camera's side; TURNED_SPOT
// lights the turned card either from behind (before its front, which the
// camera cannot see) or from the camera's side (before its back). Each
// spot's cone reaches its own card only.
//
// The path tracer lights the side a light is on, as light does. The
// scanline engine's standard surface lights a point by its own normal
// while "Normals_Forward" is off: the turned card glows under the light
// behind it and stays black under the light before the side it shows.
// With "Normals_Forward" on, the normal is turned toward the camera first
// and the scanline engine draws what the path tracer draws. The facing
// card is lit alike in every case.
TEST_F(SurfacePictures, ACardSeenFromBehindIsLitBySideAsItsNormalsForwardSwitchSays) {
  folder.WriteFile("Facing.obj", "v -0.3 -0.3 0\nv 0.3 -0.3 0\nv 0.3 0.3 0\nv -0.3 0.3 0\nusemtl Facing\nf 1 2 3 4\n");
  folder.WriteFile("Turned.obj", "v -0.3 -0.3 0\nv -0.3 0.3 0\nv 0.3 0.3 0\nv 0.3 -0.3 0\nusemtl Turned\nf 1 2 3 4\n");
  const struct {
    const char* name;
    bool normalsForward, lightOnCameraSide;
    bool scanlineLit, tracedLit;  // whether the turned card shows lit
  } cases[] = {
      {"own normals, light behind", false, false, true, false},
      {"own normals, light before the back", false, true, false, true},
      {"normals forward, light behind", true, false, false, false},
      {"normals forward, light before the back", true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto paint = [&](const char* name) {
      return Material(name, Tree({Input("Diffuse_Color", "0.8 0.8 0.8"),
                                  Input("Normals_Forward", c.normalsForward ? "1 0 1" : "0 0 1")}));
    };
    std::string scene = "{\nversion\n\t{\n\tnumber 4.5\n\t}\n" +
                        Prop("facingCard", "Facing.obj", -0.7, 0, paint("Facing")) +
                        Prop("turnedCard", "Turned.obj", 0.7, 0, paint("Turned")) +
                        NarrowSpot("FACING_SPOT", -0.7, 1.2, false) +
                        NarrowSpot("TURNED_SPOT", 0.7, c.lightOnCameraSide ? 1.2 : -1.2, !c.lightOnCameraSide);
    scene += "camera MAIN_CAMERA\n\t{\n\tname Main Camera\n\ton\n\tchannels\n\t\t{\n" +
             rendered::Channel("focal", "focal", 25.4) + rendered::Channel("translateZ", "zTran", 2.9) +
             "\t\t}\n\t}\n";
    scene += "doc\n\t{\n\taddCamera MAIN_CAMERA\n\taddLight FACING_SPOT\n\taddLight TURNED_SPOT\n"
             "\tmainCamera MAIN_CAMERA\n\tuseCamera MAIN_CAMERA\n\t}\n";
    for (const rendered::Engine& engine : rendered::kEngines) {
      SCOPED_TRACE(engine.name);
      const std::string settings =
          engine.pathTracer ? "\tuseRenderer halorift\n\thaloriftOptions\n\t\t{\n\t\taaSamples 8\n\t\tmaxBounce 4\n\t\t}\n"
                            : "\tuseRenderer d5\n";
      rendered::Image picture(Render(scene + "renderDefaults\n\t{\n" + settings +
                                         "\tauto 1\n\tpixelSamples 3\n\tbucketSize 32\n\tmaxRayDepth 2\n"
                                         "\tallowRayTracing 1\n\t}\n}\n",
                                     engine.name));
      if (HasFatalFailure()) return;
      ASSERT_TRUE(picture.Ok() && picture.Width() == kWidth);
      // The middles of the cards, inside both spots' full cones.
      const Light3 facing = Region(picture, -0.85, -0.15, -0.55, 0.15);
      const Light3 turned = Region(picture, 0.55, -0.15, 0.85, 0.15);
      ASSERT_GT(facing.g, 0.2) << "the facing card " << facing;
      const bool lit = engine.pathTracer ? c.tracedLit : c.scanlineLit;
      for (int k = 0; k < 3; ++k) {
        if (lit)
          EXPECT_NEAR(turned[k] / facing[k], 1.0, 0.03) << "the turned card " << turned << ", the facing " << facing;
        else
          EXPECT_LT(turned[k], 0.002) << "the turned card " << turned;
      }
    }
  }
}

}  // namespace
