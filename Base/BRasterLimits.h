#pragma once

// The largest picture a render node renders: at most 32768 pixels on a side
// and 2^28 pixels in all. The render node refuses a render description
// beyond it ("rasterResolution" is out of range), and the queue refuses such
// a job when it is given, instead of trying its frames for nothing.

#include <cstdint>

constexpr int kBMaxRasterSide = 32768;
constexpr int64_t kBMaxRasterPixels = int64_t(1) << 28;

// Whether a picture of width x height pixels can be rendered.
inline bool BRasterSizeRenderable(double width, double height) {
  return width >= 1 && width <= kBMaxRasterSide && height >= 1 && height <= kBMaxRasterSide &&
         width * height <= double(kBMaxRasterPixels);
}
