#include "CPB_PlaneGradients.h"

#include <cmath>

int32_t PB_SafeTrunc32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
  return static_cast<int32_t>(v);
}

void CPB_PlaneGradients::ComputePlaneGradients(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* a0,
                                               CPB_Point3d* a1, CPB_Point3d* a2) {
  if (!p0 || !p1 || !p2 || !a0 || !a1 || !a2) return;
  const float v0[4] = {p0->z, a0->x, a0->y, a0->z};
  const float v1[4] = {p1->z, a1->x, a1->y, a1->z};
  const float v2[4] = {p2->z, a2->x, a2->y, a2->z};
  const float e0x = p0->x - p2->x, e0y = p0->y - p2->y;
  const float e1x = p1->x - p2->x, e1y = p1->y - p2->y;
  const float det = e1x * e0y - e1y * e0x;
  const float inv = det == 0.0f ? 0.0f : 1.0f / det;
  originX = PB_SafeTrunc32(static_cast<double>(p0->x) + 0.5);
  originY = PB_SafeTrunc32(static_cast<double>(p0->y) + 0.5);
  const float ox = static_cast<float>(originX) + 0.5f - p0->x;
  const float oy = static_cast<float>(originY) + 0.5f - p0->y;
  for (int i = 0; i < 4; ++i) {
    const float d0 = v0[i] - v2[i];
    const float d1 = v1[i] - v2[i];
    const float gx = (e0y * d1 - e1y * d0) * inv;
    const float gy = (e1x * d0 - e0x * d1) * inv;
    const float centre = v0[i] + ox * gx + oy * gy;
    const double scale = i == 0 ? 134217728.0 : 33554432.0;
    gradX[i] = gx;
    gradY[i] = gy;
    stepX[i] = PB_SafeTrunc32(static_cast<double>(gx) * scale);
    stepY[i] = PB_SafeTrunc32(static_cast<double>(gy) * scale);
    start[i] = PB_SafeTrunc32(static_cast<double>(centre) * scale);
  }
}
