// Surface detail of props under names of their own, rendered by the real
// programs in both engines: a card bumped by a picture shades as the slopes
// of the picture's heights say while a plain card beside it stays flat.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../imagefiles/EFIMipMapTestUtil.h"
#include "CardScene.h"
#include "RenderedScene.h"
#include "TempFolder.h"

namespace {

using cardscene::Backdrop;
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

// An image map node of the picture, over the card's texture coordinates.
std::string ImageMap(const char* name, const std::string& file) {
  std::string node = Node("image_map", name,
                          {Input("Image_Source", "-1 0 0"), Input("U_Scale", "1 0 0"), Input("V_Scale", "1 0 0"),
                           Input("Image_Mapped", "3 0 0"), Input("Texture_Coords", "1 0 0"),
                           Input("Texture_Strength", "1 0 0")});
  const std::string source = "\t\t\t\t\tvalue -1 0 0\n";
  node.insert(node.find(source) + source.size(), "\t\t\t\t\tfile \"" + file + "\"\n");
  return node;
}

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

}  // namespace
