#pragma once

// The scanline benchmarks' scene: a sphere of radius 1.6 at depth 4 on the
// z axis, 64 segments around by 32 rings, each quadrilateral given to the
// render API as two triangles (4,096 polygons).

#include <cmath>

#include "TR_Ri.h"

namespace benchsupport {

constexpr float kSphereRadius = 1.6f;
constexpr float kSphereDepth = 4.0f;

inline void AddSphere(TR_World* world) {
  const int around = 64, rings = 32;
  auto point = [&](int i, int j, float* P, float* N) {
    const double theta = M_PI * j / rings, phi = 2 * M_PI * i / around;
    N[0] = float(std::sin(theta) * std::cos(phi));
    N[1] = float(std::cos(theta));
    N[2] = float(std::sin(theta) * std::sin(phi));
    P[0] = kSphereRadius * N[0];
    P[1] = kSphereRadius * N[1];
    P[2] = kSphereRadius * N[2] + kSphereDepth;
  };
  for (int j = 0; j < rings; ++j)
    for (int i = 0; i < around; ++i) {
      float P[4][3], N[4][3];
      point(i, j, P[0], N[0]);
      point(i + 1, j, P[1], N[1]);
      point(i + 1, j + 1, P[2], N[2]);
      point(i, j + 1, P[3], N[3]);
      const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
      for (auto const& t : triangles) {
        float p[9], n[9];
        for (int k = 0; k < 3; ++k)
          for (int c = 0; c < 3; ++c) {
            p[3 * k + c] = P[t[k]][c];
            n[3 * k + c] = N[t[k]][c];
          }
        TR_RiPolygon(world, 3, "P", p, "N", n, nullptr);
      }
    }
}

}  // namespace benchsupport
