// The view of the figure picture tests: 320 x 240 pictures with the eye at
// x 0 and height 0.4, 80 pixels a unit at the figures' depth, so that scene
// point (x, y) lies at column 160 + 80 x and row 120 - 80 (y - 0.4).
#pragma once

#include <cmath>
#include <ostream>
#include <string>

#include "RenderedScene.h"
#include "TempFolder.h"

namespace figureview {

struct Point {
  double x, y;
};

// The mean colour of the 5 x 5 block about a scene point, in this view or
// one whose eye stands at another height.
inline rendered::Rgba Block(const rendered::Image& picture, Point p, double eyeHeight = 0.4) {
  const int cx = static_cast<int>(std::lround(160 + 80 * p.x));
  const int cy = static_cast<int>(std::lround(120 - 80 * (p.y - eyeHeight)));
  rendered::Rgba sum{0, 0, 0, 0};
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const rendered::Rgba px = picture.Pixel(cx + i, cy + j);
      sum.r += px.r, sum.g += px.g, sum.b += px.b;
    }
  return rendered::Rgba{sum.r / 25, sum.g / 25, sum.b / 25, 0};
}

inline std::string Text(const rendered::Rgba& px) {
  return std::to_string(px.r) + " " + std::to_string(px.g) + " " + std::to_string(px.b);
}

// Writes the scene text (asking for the path tracer when `pathTracer`) as
// `name`.dv3 in the folder, beside the meshes the caller has put there, and
// renders frame `frame` in this view's size; the picture's file name.
inline std::string RenderFrame(const testsupport::TempFolder& folder, const std::string& scene, bool pathTracer,
                               int frame, const std::string& name) {
  EXPECT_FALSE(scene.empty()) << name;
  const std::string file = pathTracer ? rendered::AskForPathTracer(scene) : scene;
  EXPECT_FALSE(file.empty()) << name;
  folder.WriteFile(name + ".dv3", file);
  return rendered::Render(folder.File(name + ".dv3"), folder.File(name + ".png"), 320, 240, nullptr, frame);
}

// The figure tests' frames: an early and a later one, in each engine.
struct FrameCase {
  const char* name;
  bool pathTracer;
  int frame;
};

inline void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

inline const FrameCase kFrameCases[] = {
    {"ScanlineFrame1", false, 1},
    {"ScanlineFrame3", false, 3},
    {"PathTracerFrame1", true, 1},
    {"PathTracerFrame3", true, 3},
};

inline std::string FrameCaseName(const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; }

}  // namespace figureview
