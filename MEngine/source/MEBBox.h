#pragma once

#include "BVertex.h"

// Axis-aligned box of the mesh engine. A box that is not set holds no
// points; the first point or box added makes it set.
class MEBBox {
 public:
  MEBBox() : fMin{0.0f, 0.0f, 0.0f}, fMax{0.0f, 0.0f, 0.0f}, fSet(false) {}

  void Set(float minX, float minY, float minZ, float maxX, float maxY, float maxZ);
  void Extend(const VERTEX& p);
  // count below 1 does nothing.
  void Extend(const VERTEX* points, int count);
  // Nothing when other is not set.
  void Extend(const MEBBox& other);
  // Replaces the box by the axis-aligned box around the box transformed by m
  // (points as row vectors, translation in the fourth row).
  void Transform(float (*m)[4]);
  // On a set box: each axis keeps its centre, its extent times the factor.
  void Scale(float sx, float sy, float sz);
  // On a set box: moves both corners.
  void Offset(float dx, float dy, float dz);
  // Slab test of the ray origin + t * dir against the box, narrowing the
  // interval [tNear, tFar] that the caller initialises; false on a miss or
  // when the box lies behind the origin.
  bool Intersect(const VERTEX& dir, const VERTEX& origin, float& tNear, float& tFar) const;

  bool IsSet() const { return fSet; }

  float fMin[3];
  float fMax[3];
  bool fSet;
};
