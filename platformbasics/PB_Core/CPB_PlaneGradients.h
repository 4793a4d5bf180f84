#pragma once

#include <cstdint>

#include "CPB_Point3d.h"

// A linear function over the screen through three (position, value) pairs,
// in fixed point, so scan converters step values from pixel to pixel with
// integer additions. Slot 0 carries the points' z (2^27 units), slots 1-3
// the three components of the value vectors (2^25 units); slots 4-6 belong
// to callers. The value of slot i at pixel (x, y) is
//   start[i] + (x - originX) stepX[i] + (y - originY) stepY[i],
// evaluated by users with dx = x - originX and dy = y - originY in wrapping
// 32-bit arithmetic. start holds the value at the centre of the origin pixel.
class CPB_PlaneGradients {
 public:
  // Fills origin, start, steps and float gradients of slots 0-3; dx, dy and
  // slots 4-6 are left as they were. Collinear points give a constant plane.
  // Values whose fixed-point form does not fit 32 bits (or are not finite)
  // become 0 instead of an undefined conversion.
  void ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* a0, CPB_Point3d* a1,
                             CPB_Point3d* a2);

  int32_t dx;
  int32_t dy;
  int32_t originX;
  int32_t originY;
  int32_t start[7];
  int32_t stepX[7];
  int32_t stepY[7];
  float gradX[7];
  float gradY[7];
};

// Truncation toward zero of a double, 0 for values outside int32 or NaN.
int32_t PB_SafeTrunc32(double v);
