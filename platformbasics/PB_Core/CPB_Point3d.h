#pragma once

#include <cmath>

// Points of the platform layer's 2D and 3D drawing: plain floats, also used
// as two- and three-value vectors (texture coordinates, colours).
struct CPB_Point2d {
  float x;
  float y;
};

struct CPB_Point3d {
  float x;
  float y;
  float z;
};

// The reciprocal length with one Newton step after the square root (the
// precision the drawing code's normalising was tuned with); 0 for a zero or
// non-finite-length vector.
inline float PB_InvLength(float x, float y, float z) {
  const float q = x * x + y * y + z * z;
  if (!(q > 0.0f)) return 0.0f;
  const float r0 = 1.0f / std::sqrt(q);
  return (3.0f - r0 * r0 * q) * 0.5f * r0;
}

inline float PB_InvLength(const CPB_Point3d& v) { return PB_InvLength(v.x, v.y, v.z); }
