/*
 * Keeps an axis-aligned box as two corners and a flag, grows it from points or other boxes, moves
 * it and tests rays against it. Axes are handled one at a time, except in Transform, where a new
 * axis mixes all three old ones. An unset box takes over the first point or box whole, because its
 * corners hold no real extent and would otherwise count as points.
 */
#include "MEBBox.h"

#include <cmath>

void MEBBox::Set(float minX, float minY, float minZ, float maxX, float maxY, float maxZ) {
  fMin[0] = minX;
  fMin[1] = minY;
  fMin[2] = minZ;
  fMax[0] = maxX;
  fMax[1] = maxY;
  fMax[2] = maxZ;
  fSet = true;
}

void MEBBox::Extend(const VERTEX& p) {
  const float c[3] = {p.x, p.y, p.z};
  if (!fSet) {
    Set(p.x, p.y, p.z, p.x, p.y, p.z);
    return;
  }
  // A coordinate that is no number widens nothing, wherever it comes; one
  // that started the box gives way to the first number on its axis.
  for (int i = 0; i < 3; ++i) {
    if (c[i] < fMin[i] || std::isnan(fMin[i])) fMin[i] = c[i];
    if (c[i] > fMax[i] || std::isnan(fMax[i])) fMax[i] = c[i];
  }
}

void MEBBox::Extend(const VERTEX* points, int count) {
  if (!points || count < 1) return;
  for (int i = 0; i < count; ++i) Extend(points[i]);
}

void MEBBox::Extend(const MEBBox& other) {
  if (!other.fSet) return;
  if (!fSet) {
    *this = other;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (other.fMin[i] < fMin[i] || std::isnan(fMin[i])) fMin[i] = other.fMin[i];
    if (other.fMax[i] > fMax[i] || std::isnan(fMax[i])) fMax[i] = other.fMax[i];
  }
}

// Works without visiting the eight corners: per matrix entry, the smaller product goes to the new
// minimum and the larger to the maximum. With entry -2, x from 1 to 3 and translation 5, the
// products -2 and -6 give -1 to 3.
void MEBBox::Transform(float (*m)[4]) {
  if (!m) return;
  float newMin[3];
  float newMax[3];
  for (int j = 0; j < 3; ++j) {
    newMin[j] = newMax[j] = m[3][j];
    for (int i = 0; i < 3; ++i) {
      const float a = m[i][j] * fMin[i];
      const float b = m[i][j] * fMax[i];
      newMin[j] += a < b ? a : b;
      newMax[j] += a < b ? b : a;
    }
  }
  // Written back only now, since each new axis reads all the old corners.
  for (int j = 0; j < 3; ++j) {
    fMin[j] = newMin[j];
    fMax[j] = newMax[j];
  }
}

void MEBBox::Scale(float sx, float sy, float sz) {
  if (!fSet) return;
  const float s[3] = {sx, sy, sz};
  for (int i = 0; i < 3; ++i) {
    const float centre = (fMin[i] + fMax[i]) * 0.5f;
    const float half = (fMax[i] - fMin[i]) * 0.5f * s[i];
    fMin[i] = centre - half;
    fMax[i] = centre + half;
  }
}

void MEBBox::Offset(float dx, float dy, float dz) {
  if (!fSet) return;
  const float d[3] = {dx, dy, dz};
  for (int i = 0; i < 3; ++i) {
    fMin[i] += d[i];
    fMax[i] += d[i];
  }
}

bool MEBBox::Intersect(const VERTEX& dir, const VERTEX& origin, float& tNear, float& tFar) const {
  const float d[3] = {dir.x, dir.y, dir.z};
  const float o[3] = {origin.x, origin.y, origin.z};
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(static_cast<double>(d[i])) <= 1e-6) {
      // Parallel to this slab: only a ray inside it can hit.
      if (o[i] < fMin[i] || o[i] > fMax[i]) return false;
      continue;
    }
    const float inv = 1.0f / d[i];
    float t1 = (fMin[i] - o[i]) * inv;
    float t2 = (fMax[i] - o[i]) * inv;
    // A negative direction meets the maximum side first, so the distances are swapped into entry
    // and exit order.
    if (t1 > t2) {
      const float t = t1;
      t1 = t2;
      t2 = t;
    }
    if (t1 > tNear) tNear = t1;
    if (t2 < tFar) tFar = t2;
    // With tNear starting at 0, an origin inside the box still hits: an entry at -0.5 leaves tNear
    // at 0.
    if (tNear < 0.0f || tNear > tFar) return false;
  }
  return true;
}
