// Rectangular area lights, sampled with equal solid-angle density over
// stratified points of the rectangle (the area-preserving parametrisation of
// spherical rectangles of Ureña, Fajardo and King), and the ray-traced soft
// shadow of the other lights: a Halton bundle of shadow rays towards the
// silhouette disk of a spherical light, ending early when the first rays
// agree.

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "TR_GlobalIllum.h"
#include "TR_Ray.h"
#include "TR_Shading.h"
#include "TR_World.h"

namespace {

constexpr int kHaltonPoints = 1024;
// The largest share of its distance a soft shadow's light sphere may reach
// towards the point lit.
constexpr float kSurroundingSphere = 0.9999f;

inline float dot3(float const* a, float const* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross3(float const* a, float const* b, float* out) {
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}
inline double length3(float const* v) { return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]); }
inline void unit(float* v) {
  const double l = length3(v);
  if (l == 0) return;
  for (int k = 0; k < 3; ++k) v[k] = float(v[k] / l);
}

double radicalInverse(int i, int base) {
  double f = 1, r = 0;
  while (i > 0) {
    f /= base;
    r += f * (i % base);
    i /= base;
  }
  return r;
}

// Unit vectors T1, T2 completing D to an orthonormal frame.
void frameAround(float const* D, float* T1, float* T2) {
  const float a[3] = {std::fabs(D[0]) < 0.9f ? 1.0f : 0.0f, std::fabs(D[0]) < 0.9f ? 0.0f : 1.0f, 0.0f};
  cross3(D, a, T1);
  unit(T1);
  cross3(D, T1, T2);
  unit(T2);
}

bool hasShader(TR_Light const& light) { return light.shader.nodes && light.shader.numNodes > 0; }

}  // namespace

TR_point2f const* TR_halton() {
  static const std::array<TR_point2f, kHaltonPoints> table = [] {
    std::array<TR_point2f, kHaltonPoints> t{};
    for (int i = 0; i < kHaltonPoints - 1; ++i)
      t[size_t(i)] = TR_point2f{float(radicalInverse(i + 1, 2)), float(radicalInverse(i + 1, 3))};
    t[kHaltonPoints - 1] = TR_point2f{0, 0};
    return t;
  }();
  return table.data();
}

float TR_areaLight_sampleRect(TR_point3* origin, TR_point3* sample, TR_point3* edgeU, TR_point3* edgeV, int sampling,
                              float u, float v) {
  float const* o = *origin;
  float x[3] = {(*edgeU)[0], (*edgeU)[1], (*edgeU)[2]}, y[3] = {(*edgeV)[0], (*edgeV)[1], (*edgeV)[2]};
  const double lu = length3(x), lv = length3(y);
  if (lu == 0 || lv == 0) {
    // A rectangle without area (a segment or a point) subtends no solid
    // angle: its samples are spread along what there is of it, not put on
    // the origin, which would leave the light without a direction.
    if (sampling)
      for (int k = 0; k < 3; ++k) (*sample)[k] += (u - 0.5f) * (*edgeU)[k] + (v - 0.5f) * (*edgeV)[k];
    return 0.0f;
  }
  unit(x);
  unit(y);
  float z[3];
  cross3(x, y, z);
  float s[3], d[3];
  for (int k = 0; k < 3; ++k) {
    s[k] = (*sample)[k] - (*edgeU)[k] / 2 - (*edgeV)[k] / 2;
    d[k] = s[k] - o[k];
  }
  const float x0 = dot3(d, x), y0 = dot3(d, y);
  float z0 = dot3(d, z);
  if (z0 > 0) {
    z0 = -z0;
    for (float& c : z) c = -c;
  }
  const float x1 = float(x0 + lu), y1 = float(y0 + lv);
  const float P00[3] = {x0, y0, z0}, P01[3] = {x0, y1, z0}, P10[3] = {x1, y0, z0}, P11[3] = {x1, y1, z0};
  float M0[3], M1[3], M2[3], M3[3];
  cross3(P00, P10, M0);
  cross3(P10, P11, M1);
  cross3(P11, P01, M2);
  cross3(P01, P00, M3);
  unit(M0), unit(M1), unit(M2), unit(M3);
  auto angle = [](float const* a, float const* b) { return std::acos(std::clamp(-dot3(a, b), -1.0f, 1.0f)); };
  const float g0 = angle(M0, M1), g1 = angle(M1, M2), g2 = angle(M2, M3), g3 = angle(M3, M0);
  const float k = float(6.283185307076 - g2 - g3);
  const float S = g0 + g1 - k;
  if (sampling) {
    const float a = u * S + k;
    const float sa = std::sin(a);
    const float f = sa != 0 ? (std::cos(a) * M0[2] - M2[2]) / sa : 0.0f;
    const float den = std::sqrt(f * f + M0[2] * M0[2]);
    float cu = den != 0 ? (f > 0 ? 1.0f : -1.0f) / den : 1.0f;
    cu = std::clamp(cu, -1.0f, 1.0f);
    const float root = std::sqrt(std::fmax(1 - cu * cu, 0.0f));
    float xu = root != 0 ? -cu * z0 / root : (cu > 0 ? x1 : x0);
    xu = std::clamp(xu, std::fmin(x0, x1), std::fmax(x0, x1));
    const float e = std::sqrt(xu * xu + z0 * z0);
    const float h0 = y0 / std::sqrt(e * e + y0 * y0), h1 = y1 / std::sqrt(e * e + y1 * y1);
    const float hv = h0 + v * (h1 - h0);
    const float yv = hv * hv < 0.999999f ? hv * e / std::sqrt(1 - hv * hv) : y1;
    for (int c = 0; c < 3; ++c) (*sample)[c] = o[c] + xu * x[c] + yv * y[c] + z0 * z[c];
  }
  return S != 0 ? 1 / S : 0.0f;
}

void TR_areaLights_softShadow(TR_World* world, TR_Globals* g, TR_rgbColor* out, int samples, TR_point3 const O,
                              TR_point3 const direction, float distance, float softness) {
  if (!out) return;
  *out = TR_rgbColor{1, 1, 1};
  if (!world || !g) return;
  // The scaled count is kept to the integers before it becomes one: a count
  // near their top would overflow and leave a single ray.
  int n = std::max(1, int(std::min(double(world->shadowSampleScale) * samples, double(INT_MAX))));
  if (world->reducedShadowSamples) n = std::max(1, n / 3);
  int e = std::min(n, std::max(1, samples / 3 + 1));
  if (!world->fullShading || world->isPrepass == 1 || world->progressive) n = e = 1;
  // The Halton table holds 1024 points: larger bundles are cut to it.
  n = std::min(n, kHaltonPoints);
  e = std::min(e, n);
  float D[3] = {direction[0], direction[1], direction[2]};
  unit(D);
  const float gN = std::fabs(dot3(g->Ng, D));
  for (int k = 0; k < 3; ++k) {
    world->rayOriginDu[k] = float(gN * g->gridDu * g->dPdu[k]);
    world->rayOriginDv[k] = float(gN * g->gridDv * g->dPdv[k]);
    world->rayDirDu[k] = distance != 0 ? -world->rayOriginDu[k] / distance : 0.0f;
    world->rayDirDv[k] = distance != 0 ? -world->rayOriginDv[k] / distance : 0.0f;
  }
  world->rayDifferentialsSet = 1;
  if (softness == 0) {
    TR_point3 target;
    for (int k = 0; k < 3; ++k) target[k] = O[k] + distance * D[k];
    const TR_rgbColor b = visibility(world, g, O, target);
    *out = TR_rgbColor{1 - b.r, 1 - b.g, 1 - b.b};
    return;
  }
  // A point within the light's sphere (a softness of the light's distance or
  // more) sees the light fill the half of its view towards it. Its silhouette
  // disk is taken as the one of a sphere just short of the point, which spans
  // that half: with the full softness the disk's centre would fall behind the
  // point and the rays, sent away from the light, would find the surface the
  // point lies on and shadow it entirely.
  const float reach = std::fabs(distance) * kSurroundingSphere;
  const float radius = std::isfinite(distance) ? std::clamp(softness, -reach, reach) : softness;
  const float ratio = distance != 0 ? std::clamp(radius / distance, -1.0f, 1.0f) : 1.0f;
  const float theta = std::asin(ratio);
  float centre[3];
  for (int k = 0; k < 3; ++k) centre[k] = O[k] + (distance - radius * std::sin(theta)) * D[k];
  const float R = radius * std::cos(theta);
  float T1[3], T2[3];
  frameAround(D, T1, T2);
  const float r1 = TR_nextRandom(world), r2 = TR_nextRandom(world);
  TR_point2f const* halton = TR_halton();
  double A[3] = {double(n), double(n), double(n)};
  for (int i = 0; i < n; ++i) {
    float x = halton[i].x + r1, y = halton[i].y + r2;
    if (x > 1) x -= 1;
    if (y > 1) y -= 1;
    const float a = 2 * x - 1, b = 2 * y - 1;
    float ox = 0, oy = 0;
    if (!(std::fabs(a) < 1e-5f && std::fabs(b) < 1e-5f)) {
      float r, phi;
      if (a >= -b) {
        if (a <= b) {
          r = b, phi = 2 - a / b;
        } else {
          r = a, phi = b / a;
          if (b <= 0) phi += 8;
        }
      } else {
        if (a <= b) {
          r = -a, phi = b / a + 4;
        } else {
          r = -b, phi = a / -b + 6;
        }
      }
      ox = r * float(std::cos(phi * 0.7853981633974483));
      oy = r * float(std::sin(phi * 0.7853981633974483));
    }
    TR_point3 target;
    for (int k = 0; k < 3; ++k) target[k] = centre[k] + R * (ox * T1[k] + oy * T2[k]);
    const TR_rgbColor blocked = visibility(world, g, O, target);
    A[0] -= blocked.r, A[1] -= blocked.g, A[2] -= blocked.b;
    if (i == e - 1) {
      if (A[0] <= n - e && A[1] <= n - e && A[2] <= n - e) {
        *out = TR_rgbColor{0, 0, 0};
        return;
      }
      if (A[0] >= n && A[1] >= n && A[2] >= n) break;
    }
  }
  *out = TR_rgbColor{float(A[0] / n), float(A[1] / n), float(A[2] / n)};
}

void TR_areaLight_illuminate(TR_World* world, TR_Globals* g, TR_Light& light, TR_point3f P) {
  float const* udir = light.params_p[0];
  float const* vdir = light.to;
  const float usize = light.params_f[11], vsize = light.params_f[14];
  float nrm[3], C[3] = {light.from[0] - P.x, light.from[1] - P.y, light.from[2] - P.z};
  cross3(udir, vdir, nrm);
  const double dist = length3(C);
  unit(C);
  float c = dot3(C, nrm);
  if (c < 0) {
    memcpy(g->L, C, sizeof(C));
    for (float* f : {g->Cl, g->ClSpecular, g->ClAmbient, g->lightVisibility}) f[0] = f[1] = f[2] = 0;
    return;
  }
  const int m = light.numShadowRays < 1 ? 1 : std::min(light.numShadowRays, TR_kAreaLightMaxSamplesPerSide);
  const float h = light.numShadowRays < 1 ? 1.0f : 1.0f / m;
  double nCol[3] = {0, 0, 0}, Kd[3] = {0, 0, 0}, Ks[3] = {0, 0, 0}, blocked[3] = {0, 0, 0};
  TR_point3 origin = {P.x, P.y, P.z};
  TR_point3 edgeU = {usize * udir[0], usize * udir[1], usize * udir[2]};
  TR_point3 edgeV = {vsize * vdir[0], vsize * vdir[1], vsize * vdir[2]};
  SMP_node* root = hasShader(light) ? &light.shader.nodes[0] : nullptr;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      const float r1 = TR_nextRandom(world), r2 = TR_nextRandom(world);
      const float u = (i + r1) * h, v = (j + r2) * h;
      TR_point3 Q = {light.from[0], light.from[1], light.from[2]};
      TR_areaLight_sampleRect(&origin, &Q, &edgeU, &edgeV, 1, u, v);
      // A size of no number, or one so large that the rectangle's corners
      // overflow, gives no point on it: the sample is taken at the centre, so
      // the light neither shines through what stands before it nor leaves a
      // colour of no number.
      if (!std::isfinite(Q[0]) || !std::isfinite(Q[1]) || !std::isfinite(Q[2]))
        for (int k = 0; k < 3; ++k) Q[k] = light.from[k];
      float L[3] = {Q[0] - P.x, Q[1] - P.y, Q[2] - P.z};
      unit(L);
      memcpy(g->L, L, sizeof(L));
      if (light.numShadowRays != 0) {
        const float b = dot3(g->N, L) > 0 ? world->rayBias : -world->rayBias;
        TR_point3 O = {P.x + g->N[0] * b, P.y + g->N[1] * b, P.z + g->N[2] * b};
        // The ray ends at the sample: what lies beyond the light's rectangle
        // does not shade what it lights.
        const TR_rgbColor vis = visibility(world, g, O, Q, true);
        blocked[0] += vis.r, blocked[1] += vis.g, blocked[2] += vis.b;
      }
      if (root) {
        TR_Globals local = *g;
        local.s = local.u = u;
        local.t = local.v = v;
        memcpy(local.P, &P.x, sizeof(local.P));
        memcpy(local.PRef, &P.x, sizeof(local.PRef));
        local.gridDu = g->du, local.gridDv = g->dv;
        local.du = local.dv = 0.0001;
        world->shadingMode = 0;
        SMP_clearNodeCache(world, root, 0);
        const float n = SMP_dispatchFloatNode(world, root, &local, 1);
        const TR_rgbColor col = SMP_dispatchColorNode(world, root, &local, 0);
        const TR_rgbColor kd = SMP_dispatchColorNode(world, root, &local, 5);
        const TR_rgbColor ks = SMP_dispatchColorNode(world, root, &local, 6);
        nCol[0] += n * col.r, nCol[1] += n * col.g, nCol[2] += n * col.b;
        Kd[0] += kd.r, Kd[1] += kd.g, Kd[2] += kd.b;
        Ks[0] += ks.r, Ks[1] += ks.g, Ks[2] += ks.b;
      }
    }
  if (world->hider == 0) {
    memcpy(g->L, C, sizeof(C));
  } else {
    c = dot3(g->L, nrm);
  }
  const double k = c * light.originalIntensity * 1065024.0 / (std::max(dist, 1e-10) * std::max(dist, 1e-10));
  const double h2 = double(h) * h;
  for (int a = 0; a < 3; ++a) {
    g->Cl[a] = float(Kd[a] * h2 * nCol[a] * h2 * k);
    g->ClSpecular[a] = float(Ks[a] * h2 * nCol[a] * h2 * k);
    g->ClAmbient[a] = 0;
    g->lightVisibility[a] = float(1 - blocked[a] * h2);
  }
}
