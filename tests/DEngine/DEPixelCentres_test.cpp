// Where each engine puts a pixel: pixel (i, j) shows what lies around the
// raster point (i + 0.5, j + 0.5). A card with sharp vertical and
// horizontal edges, its edges found from the coverage of the pixels across
// them, lies where the camera projects it, and so at the same place in
// both engines, whatever the scanline engine's sampling and filter.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "DECamera.h"
#include "DETwoEngineScene.h"
#include "DEngineTestSupport.h"

namespace {

const int kWidth = 96, kHeight = 72;
// The card, in the plane z = 0 facing the camera.
const double kLeft = -0.62, kRight = 0.455, kBottom = -0.33, kTop = 0.71;

std::string CardObj() {
  char obj[256];
  snprintf(obj, sizeof obj, "v %g %g 0\nv %g %g 0\nv %g %g 0\nv %g %g 0\nusemtl Card\nf 1 2 3 4\n", kLeft, kBottom,
           kRight, kBottom, kRight, kTop, kLeft, kTop);
  return obj;
}

// The card lit from the camera, the camera on the z axis looking at it;
// settings go into the render settings (the scanline engine's sampling).
std::string CardScene(const std::string& settings) {
  return "{\nversion\n\t{\n\tnumber 4.5\n\t}\n"
         "prop card\n\t{\n\tobjFileGeom 0 0 card.obj\n\tname Card\n\ton\n"
         "\tmaterial Card\n\t\t{\n\t\tKdColor 1 1 1 1\n\t\tKsColor 0 0 0 1\n\t\t}\n\t}\n" +
         detest::LightAndCameraOnTheZAxis() +
         "renderDefaults\n\t{\n\tuseRenderer d5\n\tnewWinWidth 96\n\tnewWinHeight 72\n\tauto 1\n" +
         settings + "\tbucketSize 32\n\tmaxRayDepth 2\n\t}\n}\n";
}

// The card's edges in raster units (0 at the picture's left and top edge).
struct Edges {
  double left = 0, right = 0, top = 0, bottom = 0;
};

// Where the camera puts the edges: one unit of the card's plane spans
// width / (2 d tan(fov / 2)) pixels for the eye d away.
Edges Projected(DECamera* camera) {
  float world[4][4];
  camera->GetWorldMatrix(world);
  const double d = world[3][2], half = std::tan(camera->GetFieldOfView() * M_PI / 360.0);
  const double unit = kWidth / (2 * d * half);
  return Edges{kWidth / 2.0 + kLeft * unit, kWidth / 2.0 + kRight * unit, kHeight / 2.0 - kTop * unit,
               kHeight / 2.0 - kBottom * unit};
}

// The edges from the picture's coverage: the covered length between a
// line's start and a point inside the card puts the near edge that far
// before the point, averaged over the lines crossing the card away from
// its corners. Exact for any pixel filter that keeps a flat area flat.
Edges Measured(const detest::ExrPicture& p) {
  auto alpha = [&](int x, int y) { return double(p.pixels[y][x].a); };
  const int midX = kWidth / 2, midY = kHeight / 2;
  Edges e;
  int rows = 0, columns = 0;
  for (int y = 24; y < 40; ++y, ++rows) {
    double before = 0, after = 0;
    for (int x = 0; x < midX; ++x) before += alpha(x, y);
    for (int x = midX; x < kWidth; ++x) after += alpha(x, y);
    e.left += midX - before;
    e.right += midX + after;
  }
  for (int x = 38; x < 54; ++x, ++columns) {
    double before = 0, after = 0;
    for (int y = 0; y < midY; ++y) before += alpha(x, y);
    for (int y = midY; y < kHeight; ++y) after += alpha(x, y);
    e.top += midY - before;
    e.bottom += midY + after;
  }
  e.left /= rows, e.right /= rows, e.top /= columns, e.bottom /= columns;
  return e;
}

std::string Text(const Edges& e) {
  char text[128];
  snprintf(text, sizeof text, "left %.3f right %.3f top %.3f bottom %.3f", e.left, e.right, e.top, e.bottom);
  return text;
}

}  // namespace

// The path tracer, and the scanline engine with odd and even sample counts,
// a wider pixel filter and its ray-traced hider: every edge within 0.08
// pixels of where the camera puts it (and so the engines within 0.1 of
// each other).
TEST(PixelCentres, BothEnginesPutTheCardsEdgesWhereTheCameraProjectsThem) {
  struct Case {
    const char* name;
    bool pathTracer;
    const char* settings;
  } cases[] = {
      {"path tracer", true, "\tpixelSamples 3\n"},
      {"scanline, 9 samples", false, "\tpixelSamples 9\n"},
      {"scanline, 10 samples", false, "\tpixelSamples 10\n"},
      {"scanline, 9 samples, filter 2", false, "\tpixelSamples 9\n\tfilterSize 2\n"},
      {"scanline, 10 samples, filter 3", false, "\tpixelSamples 10\n\tfilterSize 3\n"},
      {"scanline, ray-traced hider", false, "\tpixelSamples 8\n\tsettings\n\t\t{\n\t\tpixelSamples 8\n\t\tallowRayTracing 1\n\t\thider 1\n\t\t}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detest::TwoEngineScene scene("pixel_centres", {{"card.obj", CardObj()}, {"card.dv3", CardScene(c.settings)}},
                                 "card.dv3");
    ASSERT_TRUE(scene.ok);
    ASSERT_NE(scene.reading.scene.fCurrentCamera, nullptr);
    const Edges expected = Projected(scene.reading.scene.fCurrentCamera);
    const std::string path =
        c.pathTracer ? scene.RenderPathTracer(kWidth, kHeight, 8) : scene.RenderScanline(kWidth, kHeight);
    const detest::ExrPicture picture(path);
    ASSERT_TRUE(picture.good) << picture.error;
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    const Edges found = Measured(picture);
    SCOPED_TRACE("found " + Text(found) + ", projected " + Text(expected));
    EXPECT_NEAR(found.left, expected.left, 0.08);
    EXPECT_NEAR(found.right, expected.right, 0.08);
    EXPECT_NEAR(found.top, expected.top, 0.08);
    EXPECT_NEAR(found.bottom, expected.bottom, 0.08);
  }
}
