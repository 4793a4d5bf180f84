#pragma once

// The largest picture a render node renders: at most 32768 pixels on a side
// and 2^28 pixels in all. The render node refuses a render description
// beyond it, the driver and the queue refuse such a job when it is given,
// instead of trying its frames for nothing.

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int kBMaxRasterSide = 32768;
constexpr int64_t kBMaxRasterPixels = int64_t(1) << 28;

// Whether a picture of width x height pixels can be rendered.
inline bool BRasterSizeRenderable(double width, double height) {
  return width >= 1 && width <= kBMaxRasterSide && height >= 1 && height <= kBMaxRasterSide &&
         width * height <= double(kBMaxRasterPixels);
}

// Why a picture of width x height pixels cannot be rendered, in the terms
// the user asked for it.
inline std::string BRasterSizeProblem(double width, double height) {
  char text[200];
  snprintf(text, sizeof text,
           "a picture of %.0f x %.0f pixels cannot be rendered: each side must be 1 to %d pixels, and the picture at "
           "most %lld pixels",
           width, height, kBMaxRasterSide, static_cast<long long>(kBMaxRasterPixels));
  return text;
}
