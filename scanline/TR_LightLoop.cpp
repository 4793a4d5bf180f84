// The light loop: every kind of light, cone and distance falloff, host and
// host-traced shadows, light shader trees, image and indirect light, the
// ambient-occlusion weighting of lights and the per-point light cache; and
// the small light built-ins (phong, illuminate, solar, translucency,
// RayTraceSetting).

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "TR_GlobalIllum.h"
#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Ray.h"
#include "TR_Shading.h"
#include "TR_World.h"

namespace {
constexpr float kPi = 3.1415927f;

float dot3(float const* a, float const* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void unit3(float* v) {
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  if (l > 0)
    for (int k = 0; k < 3; ++k) v[k] = float(v[k] / l);
}
void set3(float* v, float a, float b, float c) { v[0] = a, v[1] = b, v[2] = c; }

double smoothstep01(double x) { return (3 - 2 * x) * x * x; }

double powerOf(double base, double exponent) {
  if (base == 0 && exponent <= 0) return 0;
  return std::pow(base, exponent);
}

double distanceTo(float const* from, TR_point3f P) {
  const double dx = double(from[0]) - P.x, dy = double(from[1]) - P.y, dz = double(from[2]) - P.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Named fields of the light's parameter slots.
float coneShapingExponent(TR_Light const& l) { return l.params_f[2]; }
float cosOuter(TR_Light const& l) { return l.params_f[3]; }
float cosInner(TR_Light const& l) { return l.params_f[4]; }
float shadowBias(TR_Light const& l) { return l.params_f[10]; }
float shadowSoftness(TR_Light const& l) { return l.params_f[11]; }
float shadowStrength(TR_Light const& l) { return l.params_f[12]; }

// Distance shaping of an uberlight: 1032 / d, 1032² / d², or the window,
// cut-on, cut-off and falloff of its tokens.
float distanceFalloff(TR_Light const& light, TR_point3f P, float s) {
  const double d = distanceTo(light.from, P);
  if (light.fallofftype == 1) return d < 1e-10 ? float(s * 1.032e13) : float(s * 1032.0 / d);
  if (light.fallofftype == 2) return float(s * 1065024.0 / (std::max(d, 1e-10) * std::max(d, 1e-10)));
  float const* q = light.params_f;
  const double cuton = q[5], cutoff = q[6], maxIntensity = q[7], nearEdge = q[8], farEdge = q[9];
  const double falloffDist = q[13], falloff = q[14], start = q[15], end = q[16];
  double w = d <= start ? s : (d < end ? s * (end - d) / (end - start) : 0.0);
  double a = d < cuton ? 0.0
                       : (d >= cuton + nearEdge ? 1.0 : (nearEdge < 1e-10 ? 0.0 : smoothstep01((d - cuton) / nearEdge)));
  double b = d < cutoff - farEdge
                 ? 0.0
                 : (d >= cutoff ? 1.0 : (farEdge < 1e-10 ? 0.0 : smoothstep01((d - (cutoff - farEdge)) / farEdge)));
  double f = w * a * (1 - b);
  if (falloff != 0 && f > 0.001) {
    if (d <= falloffDist) {
      double k = 11.512925;
      if (maxIntensity > 0) k = 1.0 / maxIntensity > 0 ? std::log(1.0 / maxIntensity) : -9.2103405;
      // A maximum of exactly 1 makes k 0 and the power infinite: the curve
      // then stays flat at the maximum rather than 0 x inf = NaN.
      if (k != 0) {
        const double beta = -falloff / k;
        f = f * maxIntensity * std::exp(k * powerOf(d / falloffDist, beta));
      } else {
        f = f * maxIntensity;
      }
    } else {
      f = f * powerOf(falloffDist / d, falloff);
    }
  }
  return float(f);
}

// Cone shaping of spot lights: 0 outside the outer cone, 1 inside the inner
// one and a power of the linear ramp between.
float coneShaping(TR_Light const& light, float const* L) {
  if (light.type == 3 && light.omnidirectional) return 1.0f;
  const float c = dot3(L, light.params_p[0]);
  if (c < cosOuter(light)) return 0.0f;
  if (c >= cosInner(light)) return 1.0f;
  const float r = cosInner(light) - cosOuter(light);
  // A cone of 0 makes the penumbra share (delta over cone) infinite and the
  // inner cosine not a number: no ramp, as for an empty one.
  if (!(r >= 1e-10f)) return 0.0f;
  return std::pow((c - cosOuter(light)) / r, coneShapingExponent(light));
}

typedef bool (*HostRayTrace)(void*, int, TR_point3*, TR_point3*, TR_point3*, TR_rgbColor*, TR_rgbColor*, void*);
typedef bool (*HostIlluminance)(void*, TR_Globals*, TR_point3f const*, TR_point3f, float);

// Visibility of a light at P (1, 1, 1 = unshadowed) from its shadow map,
// the host's shadow lookup or the host ray tracer. Rays against the frame's
// own primitives go through the built-in shadow rays.
void shadowVisibility(TR_World* world, TR_Globals* g, TR_Light const& light, TR_point3f P, bool imageLight,
                      float* V) {
  set3(V, 1, 1, 1);
  if (light.shadowmap >= 0) {
    // P seen from the light's shadow camera: three rows of the view, then the
    // projection.
    float const* m = &light.worldToShadow.mat[0][0][0];
    TR_point4f q{m[0] * P.x + m[1] * P.y + m[2] * P.z + m[3], m[4] * P.x + m[5] * P.y + m[6] * P.z + m[7],
                 m[8] * P.x + m[9] * P.y + m[10] * P.z + m[11], 1.0f};
    TR_matrix_multPoint4x4(&q, &light.shadowToParam.mat[0][0][0]);
    if (q.w != 0.0f) q.x /= q.w, q.y /= q.w;
    const double s = 0.5 - 0.5 * double(q.x), t = 0.5 + 0.5 * double(q.y);
    if (s >= 0 && s < 1 && t >= 0 && t < 1) {
      const float shadow =
          float_shadow(world, light.shadowmap, TR_point3f{float(s), float(t), q.z}, shadowBias(light),
                       shadowSoftness(light));
      const float vis = 1.0f - shadow * shadowStrength(light);
      set3(V, vis, vis, vis);
    }
  } else if (light.shadowmap == -3) {
    if (!world->hostShadowFunc) return;
    TR_point3 p = {P.x, P.y, P.z};
    const float v = world->hostShadowFunc(light.hostdata, &p, shadowBias(light), shadowSoftness(light));
    const float vis = 1.0f - shadowStrength(light) * (1.0f - v);
    set3(V, vis, vis, vis);
  } else if (light.shadowmap == -2) {
    if (world->displayMode == 2) return;
    HostRayTrace host = reinterpret_cast<HostRayTrace>(world->hostFuncs.rayTrace);
    if (world->numRayPrimitives == 0 && !host) return;
    world->rayBias = 0.333f * shadowBias(light);
    if (world->rayLevel == 0) world->currentPrimitive = nullptr;
    const uint8_t superSample = world->superSampleRays;
    world->superSampleRays = 0;
    if (world->numRayPrimitives == 0) {
      float toLight[3] = {light.from[0] - P.x, light.from[1] - P.y, light.from[2] - P.z};
      unit3(toLight);
      TR_point3 p = {P.x, P.y, P.z}, from = {light.from[0], light.from[1], light.from[2]}, origin;
      for (int k = 0; k < 3; ++k)
        origin[k] = imageLight ? p[k] + world->rayBias * g->N[k] : p[k] + world->rayBias * toLight[k];
      TR_rgbColor scratch{0, 0, 0}, visible{1, 1, 1};
      host(world, 2, &p, &from, &origin, &scratch, &visible, world->hostFuncs.rayTraceData);
      set3(V, visible.r, visible.g, visible.b);
    } else {
      // A soft shadow towards the light as a sphere of the light's softness;
      // the origin steps off the surface on the side the light is on (image
      // lights: along N). The rays go the way the light comes from, L: for a
      // light of parallel rays that is its own direction, not the way to its
      // position, which would cast its shadows aslant.
      float toLight[3] = {g->L[0], g->L[1], g->L[2]};
      const float bias = imageLight || dot3(g->N, toLight) > 0 ? world->rayBias : -world->rayBias;
      TR_point3 origin = {P.x + bias * g->N[0], P.y + bias * g->N[1], P.z + bias * g->N[2]};
      TR_rgbColor visible{1, 1, 1};
      TR_areaLights_softShadow(world, g, &visible, light.numShadowRays, origin, toLight,
                               float(distanceTo(light.from, P)), shadowSoftness(light));
      set3(V, visible.r, visible.g, visible.b);
    }
    if (shadowStrength(light) != 1.0f)
      for (int k = 0; k < 3; ++k) V[k] = 1.0f - shadowStrength(light) * (1.0f - V[k]);
    world->superSampleRays = superSample;
  }
  if (imageLight)
    for (int k = 0; k < 3; ++k) V[k] = std::min(1.0f, std::max(0.0f, V[k]));
}

// Runs the light's shader tree at P: intensity n, colour C, diffuse and
// specular tints. The light view gives s and t (and for image lights u, v).
void lightShader(TR_World* world, TR_Globals const* g, TR_Light& light, TR_point3f P, bool imageLight, float* n,
                 TR_rgbColor* C, TR_rgbColor* Kd, TR_rgbColor* Ks) {
  TR_Globals local = *g;
  set3(local.Cs, 0, 0, 0);
  set3(local.Os, 1, 1, 1);
  set3(local.P, P.x, P.y, P.z);
  set3(local.PRef, P.x, P.y, P.z);
  local.frameNumber = world->frameNumber;
  TR_point4f q{P.x, P.y, P.z, 1.0f};
  TR_matrix_multPoint4x4(&q, &light.worldToLight.mat[0][0][0]);
  q.w = 1.0f;
  TR_matrix_multPoint4x4(&q, &light.lightToParam.mat[0][0][0]);
  if (q.w != 0.0f) q.x /= q.w, q.y /= q.w;
  const float s = 0.5f * q.x + 0.5f, t = 1.0f - (0.5f * q.y + 0.5f);
  if (imageLight) {
    local.u = s, local.v = t;
    local.gridDu = local.gridDv = 1e-6;
  } else {
    local.u = g->s, local.v = g->t;
    local.gridDu = g->du, local.gridDv = g->dv;
  }
  local.du = local.dv = 1e-6;
  local.s = s, local.t = t;
  world->shadingMode = 0;
  SMP_node* root = &light.shader.nodes[0];
  SMP_clearNodeCache(world, root, 0);
  if (n) *n = SMP_dispatchFloatNode(world, root, &local, 1);
  if (C) *C = SMP_dispatchColorNode(world, root, &local, 0);
  if (Kd) *Kd = SMP_dispatchColorNode(world, root, &local, 5);
  if (Ks) *Ks = SMP_dispatchColorNode(world, root, &local, 6);
}

bool hasShader(TR_Light const& light) { return light.shader.nodes && light.shader.numNodes > 0; }

// Kinds -1 to 3 (and area lights until they are sampled as rectangles).
void generalLight(TR_World* world, TR_Globals* g, TR_Light& light, TR_point3f P, TR_point3f const* axis,
                  float angle) {
  float D[3];
  for (int k = 0; k < 3; ++k) D[k] = light.parallelrays ? light.from[k] - light.to[k] : light.from[k] - (&P.x)[k];
  unit3(D);
  memcpy(g->L, D, sizeof(D));
  if (double(angle) < 3.141592653538) {
    const float a[3] = {axis ? axis->x : 0.0f, axis ? axis->y : 1.0f, axis ? axis->z : 0.0f};
    if (std::fabs(dot3(a, g->L) - 1.0f) * 1.570796326769 > angle) {
      set3(g->Cl, 0, 0, 0);
      set3(g->ClSpecular, 0, 0, 0);
      return;
    }
  }
  // The intensity in effect is the light's "intensity" token, taken afresh
  // at every evaluation (kept local: the light record is shared by threads).
  const float intensity = light.originalIntensity;
  float f = 1.0f, n = 1.0f;
  TR_rgbColor C{1, 1, 1}, Kd{1, 1, 1}, Ks{1, 1, 1};
  float V[3] = {1, 1, 1};
  if (light.type >= 1 && light.type <= 3) {
    f = coneShaping(light, g->L);
    if (light.type == 3) f = distanceFalloff(light, P, f);
    if (f > 0) {
      shadowVisibility(world, g, light, P, false, V);
      if (hasShader(light)) lightShader(world, g, light, P, false, &n, &C, &Kd, &Ks);
    }
  }
  // Colour first, strengths after: a channel the light has none of stays 0
  // even when falloff times intensity overflows, or the falloff itself
  // does, instead of 0 x inf = NaN.
  float const* c = light.theColor;
  const float tints[3] = {c[0] * C.r * n, c[1] * C.g * n, c[2] * C.b * n};
  float bases[3];
  for (int k = 0; k < 3; ++k) {
    bases[k] = tints[k] * f * intensity;
    if (tints[k] == 0.0f && std::isnan(bases[k])) bases[k] = 0.0f;
  }
  for (int k = 0; k < 3; ++k) {
    g->Cl[k] = bases[k] * (&Kd.r)[k];
    g->ClSpecular[k] = world->noLightSpecular ? 0.0f : bases[k] * (&Ks.r)[k];
  }
  memcpy(g->lightVisibility, V, sizeof(V));
}

// One sample of a sky: no specular. With the frame's own ray-tracing
// primitives and the light's shadows on, a ray along the sky direction,
// turned by a jitter of the light's x and y angles, tells how open the sky is
// up to the light's maximum distance; without primitives the light is
// unshadowed.
void domeLight(TR_World* world, TR_Globals* g, TR_Light& light, TR_point3f P) {
  float L0[3];
  for (int k = 0; k < 3; ++k) {
    g->Cl[k] = light.originalIntensity * light.theColor[k];
    L0[k] = light.from[k] - (&P.x)[k];
  }
  unit3(L0);
  memcpy(g->L, L0, sizeof(L0));
  set3(g->ClSpecular, 0, 0, 0);
  const float shadows = light.params_f[2], maxDist = light.params_f[3];
  if (world->numRayPrimitives == 0 || shadows < 0.5f) return;

  const float j = TR_noise_jitter1D(int(10.0f * g->screenP[0]), int(10.0f * g->screenP[1]));
  const float a1 = j * light.params_f[0] * 0.017453292f, a2 = j * light.params_f[1] * 0.017453292f;
  const float s1 = a1 == 0.0f ? 0.0f : std::sin(a1), c1 = a1 == 0.0f ? 1.0f : std::cos(a1);
  const float s2 = a2 == 0.0f ? 0.0f : std::sin(a2), c2 = a2 == 0.0f ? 1.0f : std::cos(a2);
  // The jittered direction about +z, turned so that +z becomes the sky
  // direction.
  float m[16];
  TR_quaternion_quaternionToMatrix(TR_quaternion_newQuaternion(TR_point3f{0, 0, 1}, TR_point3f{L0[0], L0[1], L0[2]}),
                                   m);
  TR_point4f v{-c1 * s2, s1, c1 * c2, 0.0f};
  TR_matrix_multPoint4x4(&v, m);
  const float d[3] = {v.x, v.y, v.z};
  const double k = 0.45 + 0.15 * double(TR_noise_jitter1D(int(g->screenP[0]), int(g->screenP[1])));
  TR_point3 origin, direction = {d[0], d[1], d[2]};
  for (int i = 0; i < 3; ++i) origin[i] = float(double((&P.x)[i]) + k * d[i]);

  const uint8_t superSample = world->superSampleRays;
  world->superSampleRays = 0;
  TR_point3 hitP = {0, 0, 0}, hitN = {0, 0, 0};
  const float t = rayhittest(world, g, origin, direction, &hitP, &hitN, maxDist, 0, true);
  world->superSampleRays = superSample;

  const double visible = TR_OcclusionVisibility(t, maxDist);
  set3(g->lightVisibility, float(visible), float(visible), float(visible));
  float far[3];
  for (int i = 0; i < 3; ++i) far[i] = ((&P.x)[i] + 1e10f * d[i]) - (&P.x)[i];
  unit3(far);
  memcpy(g->L, far, sizeof(far));
}

void imageLight(TR_World* world, TR_Globals* g, TR_Light& light, TR_point3f P) {
  TR_rgbColor E{0, 0, 0};
  if (world->giSamples == 0) E = calculateDiffuseIBL(&light, TR_point3f{g->N[0], g->N[1], g->N[2]});
  TR_rgbColor Kd{1, 1, 1};
  if (hasShader(light)) lightShader(world, g, light, P, true, nullptr, nullptr, &Kd, nullptr);
  set3(g->Cl, 0, 0, 0);
  set3(g->ClSpecular, 0, 0, 0);
  set3(g->ClAmbient, E.r * Kd.r * 5.0f, E.g * Kd.g * 5.0f, E.b * Kd.b * 5.0f);
  // The shadow is traced towards this light's own position, not along the
  // direction a previous light left in the globals.
  for (int k = 0; k < 3; ++k) g->L[k] = light.from[k] - (&P.x)[k];
  unit3(g->L);
  shadowVisibility(world, g, light, P, true, g->lightVisibility);
  memcpy(g->L, light.from, sizeof(g->L));
}

void evaluateLight(TR_World* world, TR_Globals* g, TR_Light& light, TR_point3f P, TR_point3f const* axis,
                   float angle) {
  set3(g->ClShadowed, 0, 0, 0);
  set3(g->lightVisibility, 1, 1, 1);
  set3(g->ClAmbient, 0, 0, 0);
  if (!world->lightLoopOcclusionDone && light.AO) {
    world->lightLoopOcclusionDone = 1;
    if (world->fullShading)
      world->lightLoopOcclusion = ambient_occlusion(world, g, TR_wholeCount(light.ao_samples, TR_kMaxOcclusionSamples),
                                                    light.ao_max_dist, light.ao_bias, light.ao_strength);
  }
  switch (light.type) {
    case 4: domeLight(world, g, light, P); break;
    case 5: TR_areaLight_illuminate(world, g, light, P); break;
    case 6: imageLight(world, g, light, P); break;
    case 7: {
      TR_point3 bent = {1, 0, 0};
      const TR_rgbColor c = indirectDiffuse(world, g, world->giSamples, 0.1f, bent);
      set3(g->ClAmbient, c.r * world->giStrength, c.g * world->giStrength, c.b * world->giStrength);
      set3(g->Cl, 0, 0, 0);
      set3(g->ClSpecular, 0, 0, 0);
      break;
    }
    default: generalLight(world, g, light, P, axis, angle); break;
  }
  // Outside full shading no occlusion was computed for this point, so lights
  // are not weighted by a value left from another point.
  const float occlusion = world->fullShading ? world->lightLoopOcclusion : 1.0f;
  if (light.AO && occlusion != 1.0f) {
    float w = 1.0f;
    if (light.ao_strength == 1.0f) w = occlusion;
    else if (light.ao_strength > 0.0f) w = float(powerOf(occlusion, light.ao_strength));
    for (int k = 0; k < 3; ++k) {
      g->lightVisibility[k] = std::min(1.0f, std::max(0.0f, g->lightVisibility[k] * w));
      g->ClAmbient[k] *= w;
    }
  }
  for (int k = 0; k < 3; ++k) g->ClShadowed[k] = g->Cl[k] * g->lightVisibility[k];
}
}  // namespace

bool illuminance(TR_World* world, TR_Globals* g, TR_point3f P, TR_point3f const* axis, float angle) {
  if (!world || !g) return false;
  if (HostIlluminance host = reinterpret_cast<HostIlluminance>(world->hostFuncs.illuminance))
    return host(world->hostFuncs.illuminanceData, g, axis, P, angle);
  if (g->inLightLoop) return false;
  if (!world->lights || world->lights->count <= 0 || !world->lights->lights) {
    world->lightLoopRestart = 0;
    return false;
  }
  const int count = world->lights->count;
  if (world->fullShading && (world->giOnlyRender || world->isPrepass == 1))
    while (world->lightLoopIndex < count && world->lights->lights[world->lightLoopIndex].type != 7)
      ++world->lightLoopIndex;
  if (world->lightLoopIndex >= count) {
    world->lightLoopIndex = 0;
    world->lightLoopRestart = 0;
    world->lightLoopOcclusionDone = 0;
    return false;
  }
  const int i = world->lightLoopIndex;
  TR_LCache* cache = world->lightCache && world->lightCache->count == count ? world->lightCache : nullptr;
  float* fields[6] = {g->L, g->ClShadowed, g->Cl, g->ClSpecular, g->ClAmbient, g->lightVisibility};
  if (!world->lightLoopRestart && cache) {
    for (int k = 0; k < 6; ++k) memcpy(fields[k], cache->arrays[k][i], 3 * sizeof(float));
  } else {
    evaluateLight(world, g, world->lights->lights[i], P, axis, angle);
    if (cache)
      for (int k = 0; k < 6; ++k) memcpy(cache->arrays[k][i], fields[k], 3 * sizeof(float));
  }
  ++world->lightLoopIndex;
  return true;
}

TR_rgbColor phong(TR_World* world, TR_Globals* g, TR_point3f P, TR_point3f N, TR_point3f I, float exponent) {
  TR_rgbColor sum{0, 0, 0};
  const float n[3] = {N.x, N.y, N.z}, i[3] = {I.x, I.y, I.z};
  while (illuminance(world, g, P, nullptr, kPi)) {
    const float d = dot3(n, g->L);
    const float R[3] = {2 * d * n[0] - g->L[0], 2 * d * n[1] - g->L[1], 2 * d * n[2] - g->L[2]};
    const float c = -dot3(R, i);
    if (c <= 0) continue;
    const float h = std::min(1.0f, std::max(0.001f, std::pow(c, exponent)));
    sum.r += h * g->lightVisibility[0] * g->ClSpecular[0];
    sum.g += h * g->lightVisibility[1] * g->ClSpecular[1];
    sum.b += h * g->lightVisibility[2] * g->ClSpecular[2];
  }
  return sum;
}

bool illuminate(TR_World*, TR_point3f, ...) { return false; }
bool solar(TR_World*, ...) { return false; }

void enableTranslucency(TR_World* world) {
  if (world) world->translucencyOn = 1;
}
void disableTranslucency(TR_World* world) {
  if (world) world->translucencyOn = 0;
}

int RayTraceSetting(TR_World* world) {
  if (!world || world->displayMode == 2) return 0;
  if (world->numRayPrimitives) return 1;
  return world->hostFuncs.rayTrace ? 2 : 0;
}

TR_rgbColor calculateDiffuseIBL(TR_Light const* light, TR_point3f N) {
  if (!light) return TR_rgbColor{0, 0, 0};
  const float x = N.x, y = N.y, z = N.z;
  float E[3];
  for (int c = 0; c < 3; ++c) {
    auto L = [&](int row) { return light->ibl_coefficients[row][c]; };
    const float sum = 1.023328f * (L(3) * x + L(1) * y + L(2) * z) +
                      0.858086f * (L(4) * x * y + L(5) * y * z + L(7) * x * z) + 0.886227f * L(0) +
                      0.743125f * z * z * L(6) - 0.247708f * L(6) + 0.429043f * (x * x - y * y) * L(8);
    E[c] = light->originalIntensity * light->theColor[c] * sum;
  }
  return TR_rgbColor{E[0], E[1], E[2]};
}
