// The view of the figure picture tests: 320 x 240 pictures with the eye at
// x 0 and height 0.4, 80 pixels a unit at the figures' depth, so that scene
// point (x, y) lies at column 160 + 80 x and row 120 - 80 (y - 0.4).
#pragma once

#include <cmath>
#include <string>

#include "RenderedScene.h"

namespace figureview {

struct Point {
  double x, y;
};

// The mean colour of the 5 x 5 block about a scene point.
inline rendered::Rgba Block(const rendered::Image& picture, Point p) {
  const int cx = static_cast<int>(std::lround(160 + 80 * p.x));
  const int cy = static_cast<int>(std::lround(120 - 80 * (p.y - 0.4)));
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

}  // namespace figureview
