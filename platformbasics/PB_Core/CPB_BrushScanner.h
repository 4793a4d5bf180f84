#pragma once

#include <functional>

#include "CPB_AffineBlit.h"
#include "CPB_PixelBucket.h"

// Paints a straight brush stroke by stamping a brush image along a line,
// the brush's scale and the spacing between stamps interpolated from one end
// to the other. Holds no state.
class CPB_BrushScanner {
 public:
  // Stamps `brush` into `dst` through `blit` (its filter and opacity are
  // set here, everything else stays the caller's). spacing is the distance
  // between stamp centres as a multiple of the scale; opacity 1 is opaque.
  void DrawStroke(CPB_PixelBucket* dst, CPB_PixelBucket* brush, CPB_AffineBlit* blit, float x0, float y0,
                  float scale0, float x1, float y1, float scale1, float spacing, float opacity);

  // The walk of a stroke: calls stamp(x, y, scale) for every stamp in order.
  static void WalkStroke(float x0, float y0, float scale0, float x1, float y1, float scale1, float spacing,
                         const std::function<void(float, float, float)>& stamp);
};
