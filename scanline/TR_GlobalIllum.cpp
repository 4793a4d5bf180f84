// Gathered light, ambient occlusion and indirect diffuse light. Sample rays
// shade what they hit with the simplified shading of secondary rays
// (fullShading 0), so a gather or an indirect-diffuse evaluation inside a
// hit surface does not start another full hemisphere.

#include "TR_GlobalIllum.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "TR_Caches.h"
#include "TR_Objects.h"
#include "TR_Platform.h"
#include "TR_Ray.h"
#include "TR_Shading.h"
#include "TR_Subsurface.h"
#include "TR_World.h"

namespace {

constexpr double kTwoPi = 6.283185307076;
constexpr double kPi = 3.141592653538;

inline float dot3(float const* a, float const* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The three products are held in locals before any is stored, so out may be the same array as a or
// b.
inline void cross3(float const* a, float const* b, float* out) {
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}
// Divided by its length in double precision; a zero vector stays zero.
inline void unit(float* v) {
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  if (l == 0) return;
  for (int k = 0; k < 3; ++k) v[k] = float(v[k] / l);
}
inline double length3(float const* v) { return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]); }

// The rotation that takes (0, 1, 0) to D, as a row-major 4 x 4 matrix.
void rotationTo(float const* D, float* m) {
  const TR_point4f q = TR_quaternion_newQuaternion(TR_point3f{0, 1, 0}, TR_point3f{D[0], D[1], D[2]});
  TR_quaternion_quaternionToMatrix(q, m);
}
void rotate(float const* m, float const* v, float* out) {
  // The vector goes in with w = 0, as a direction and not as a point.
  TR_point4f p{v[0], v[1], v[2], 0};
  TR_matrix_multPoint4x4(&p, m);
  out[0] = p.x, out[1] = p.y, out[2] = p.z;
}

// What gather asks before it casts a ray. It tests accelerator here and then uses it without a
// further check.
bool canTrace(TR_World* world) {
  return world->numRayPrimitives != 0 && world->displayMode != 2 && world->rayAccelerator != 0 && world->accelerator;
}

// True when an object is being shaded and its attribute is missing or lacks the subsurface flag.
// The two indirect-diffuse functions turn their normals toward the viewer only in that case.
bool grazingObject(TR_World* world) {
  if (!world->shadingObject) return false;
  TR_Attribute* a = TR_objects_attribute(world, int(world->shadingObject->attributeIndex));
  return !(a && (a->flags & TR_ATTR_SUBSURFACE));
}

}  // namespace

// ---------------------------------------------------------------------------
// gather
// ---------------------------------------------------------------------------

bool gather(TR_World* world, TR_Globals* g, char const*, TR_point3 const P, TR_point3 const D, float angle,
            int samples, unsigned char* hit, ...) {
  // Meant as the condition of a loop: each true return has processed one sample, and false ends
  // the loop. The position in the loop lives in world->gatherSampleIndex, so the caller keeps no
  // counter, and the call that finds all samples used sets it back to 0 for the next loop.
  if (!world || !g) return false;
  // While a gathered hit is shaded fullShading is 0, so a gather in the hit's own shader ends here
  // at once and leaves the outer loop's sample index alone.
  if (world->fullShading == 0 || g->inLightLoop == 1) return false;
  const int c = world->gatherSampleIndex;
  if (c >= samples) {
    world->gatherSampleIndex = 0;
    return false;
  }
  // The outputs in order, up to the first null pointer.
  void* outputs[4] = {nullptr, nullptr, nullptr, nullptr};
  // The variable arguments are colour, opacity, position and normal pointers. Reading ends at the
  // first null, so a shorter list must be closed with a null pointer, while a list of all four
  // needs none.
  va_list args;
  va_start(args, hit);
  for (int i = 0; i < 4; ++i) {
    outputs[i] = va_arg(args, void*);
    if (!outputs[i]) break;
  }
  va_end(args);
  // An output counts only if all those before it were given, so the code below may test one
  // pointer without testing its predecessors.
  TR_rgbColor* colour = static_cast<TR_rgbColor*>(outputs[0]);
  TR_rgbColor* opacity = colour ? static_cast<TR_rgbColor*>(outputs[1]) : nullptr;
  float* position = opacity ? static_cast<float*>(outputs[2]) : nullptr;
  float* normal = position ? static_cast<float*>(outputs[3]) : nullptr;
  // Defaults for a ray that meets nothing: black, no opacity, a position far outside the scene and
  // an upward normal.
  if (colour) *colour = TR_rgbColor{0, 0, 0};
  if (opacity) *opacity = TR_rgbColor{0, 0, 0};
  if (position) position[0] = position[1] = position[2] = 1e38f;
  if (normal) normal[0] = 0, normal[1] = 1, normal[2] = 0;
  const uint8_t fullShading = world->fullShading;
  world->fullShading = 0;
  if (hit) *hit = 0;

  // The indirect sample count (the "nSamples" option) sets the strata.
  const int n = world->giSamples;
  const float r1 = TR_nextRandom(world), r2 = TR_nextRandom(world);
  double a, b;
  // A square sample count is stratified. With n = 4, samples = 16, angle = 90 and c = 6, the tilt
  // takes column 2 and the turn row 1: a lies between 0 and 22.5 degrees, b between 0.25 and 0.5,
  // which is a turn of -90 to 0 degrees. Any other count draws both numbers freely.
  if (n > 0 && n * n == samples) {
    a = (double(c % n) + r1) / n * angle - angle / 2.0;
    b = (double(c / n) + r2) / n;
  } else {
    // The tilt runs from minus half to plus half the angle, so angle is the full opening of the
    // cone in degrees.
    a = double(angle) * r1 - angle / 2.0;
    b = r2;
  }
  const float ar = float(a * 0.017453292), pr = float((b * 360.0 - 180.0) * 0.017453292);
  const float sa = ar == 0 ? 0.0f : std::sin(ar), ca = ar == 0 ? 1.0f : std::cos(ar);
  const float sp = pr == 0 ? 0.0f : std::sin(pr), cp = pr == 0 ? 1.0f : std::cos(pr);
  // A unit vector tilted by ar away from (0, 1, 0) and turned by pr about it; the rotation below
  // carries that axis onto D.
  const float local[3] = {sa * sp, ca, -sa * cp};
  float m[16], dir[3];
  rotationTo(D, m);
  rotate(m, local, dir);

  if (canTrace(world)) {
    TRAX_Ray ray;
    ray.set(P, dir);
    TRAX_RayIntersection record;
    record.reset(&ray, static_cast<TRAX_Intersectable const*>(world->currentPrimitive), -1);
    record.t = 1e9f;
    ++world->renderStatistics.raysTraced;
    if (world->accelerator->rayIntersect(record)) {
      if (hit) *hit = 1;
      // Without a colour pointer the ray is a plain hit test: *hit is set and no shader runs.
      // Position and normal are filled from the same shading set-up, so they depend on colour as
      // well.
      if (colour) {
        // The hit is shaded in a copy, so the caller's globals keep describing the point that
        // gathers. The node cache is off meanwhile and comes back with the current attribute
        // afterwards.
        TR_Globals h = *g;
        const uint8_t cacheOn = world->nodeCacheOn;
        const int32_t attribute = world->currentAttribute;
        world->nodeCacheOn = 0;
        // The hit is seen from the gathering point, so that point becomes its eye position.
        memcpy(h.E, g->P, sizeof(h.E));
        TR_TRAX_setupGlobals(world, h, record);
        if (position) memcpy(position, h.P, sizeof(h.P));
        if (normal) memcpy(normal, h.N, sizeof(h.N));
        world->lightLoopRestart = 1;
        h.inLightLoop = 0;
        world->shadingMode = 0;
        if (SMP_node* root = TR_TRAX_surfaceRoot(TR_TRAX_getAttribute(world, record)))
          SMP_shadernode_object(world, root, &h, 0);
        world->lightLoopRestart = 1;
        *colour = TR_rgbColor{h.Ci[0], h.Ci[1], h.Ci[2]};
        if (opacity) *opacity = TR_rgbColor{h.Oi[0], h.Oi[1], h.Oi[2]};
        world->currentAttribute = attribute;
        world->nodeCacheOn = cacheOn;
      }
    }
  }
  world->fullShading = fullShading;
  // Stored from the local c, so the count advances by exactly one per call whatever the hit's
  // shader did.
  world->gatherSampleIndex = c + 1;
  return true;
}

// ---------------------------------------------------------------------------
// ambient_occlusion
// ---------------------------------------------------------------------------

namespace {

// The occlusion cache's key of a call: whether it shades a ray's hit, and
// the distance and bias it measures with. Two materials, or two lights,
// whose occlusion reaches differently far get values of their own at the
// same points, so one's samples must never answer the other's lookups.
int occlusionKey(TR_World const* world, float maxDist, float originBias) {
  // The key is built from the bit patterns of the floats, so two settings share samples when they
  // are bitwise equal, without any tolerance.
  uint32_t d, b;
  memcpy(&d, &maxDist, sizeof(d));
  memcpy(&b, &originBias, sizeof(b));
  uint32_t h = d * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  // Thirty bits of hash are moved up by one and the lowest bit tells camera points from ray hits.
  // The result stays within 31 bits and is never negative.
  return int((h & 0x3FFFFFFFu) << 1) | (world->rayLevel != 0 ? 1 : 0);
}

}  // namespace

// Averages the visibility of cosine-distributed rays around the normal, where 1 means unoccluded.
// With superSampleRays set it first asks the occlusion cache and then traces a full grid;
// otherwise it traces one ray. What it computes is stored in the cache under the same key.
float ambient_occlusion(TR_World* world, TR_Globals* g, int samples, float maxDist, float originBias, float) {
  if (!world || !g) return 1.0f;
  // A distance that is no number reaches nothing, like a zero distance;
  // otherwise every visibility and the cached radius would be NaN.
  if (std::isnan(maxDist)) maxDist = 0;
  // A count set past the limit by a loaded scene or a node input is cut to
  // it: the grid is squared, and twice the count would overflow.
  samples = std::min(samples, TR_kMaxOcclusionSamples);
  float Nn[3] = {g->N[0], g->N[1], g->N[2]};
  if (dot3(Nn, g->I) > 0)
    for (float& v : Nn) v = -v;
  if (world->translucencyOn)
    for (float& v : Nn) v = -v;
  unit(Nn);
  float T[3] = {g->dPdu[0], g->dPdu[1], g->dPdu[2]};
  unit(T);
  if (world->rayQueryKind == 0 || world->numRayPrimitives == 0) return 1.0f;
  float Ngn[3] = {g->Ng[0], g->Ng[1], g->Ng[2]};
  // The side of the geometric normal is decided with NgOrig, while the vector being turned is Ng.
  if (dot3(g->NgOrig, g->I) > 0)
    for (float& v : Ngn) v = -v;
  if (world->translucencyOn)
    for (float& v : Ngn) v = -v;
  unit(Ngn);
  float O[3] = {g->P[0], g->P[1], g->P[2]};
  if (originBias != 0)
    for (int k = 0; k < 3; ++k) O[k] += originBias * Ngn[k];
  const double pd = length3(g->Pdelta);
  TR_OcclusionCache* cache = world->occlusionCache;
  const int id = occlusionKey(world, maxDist, originBias);

  float result = 0.0f;
  double H = 0;
  int count = 0;
  int m = 1;
  bool trace = true;
  // The grid is m by m, so the number of rays grows with the square: samples = 4 gives m = 8 and
  // 64 rays. A count below one traces nothing, which also keeps m out of the divisions below.
  if (world->superSampleRays) {
    if (world->maxAOError > 0 && cache) {
      float cached = 0;
      if (cache->Lookup(g->P, Nn, &cached, id)) return cached;
    }
    m = 2 * samples;
    if (samples < 1) trace = false;
  }
  if (trace) {
    // The query kind is changed for the rays of this loop and put back after it; rayhittest reads
    // its set-up from the world and not from arguments.
    const int32_t queryKind = world->rayQueryKind;
    world->rayQueryKind = 2;
    world->rayDifferentialsSet = 1;
    double S = 0;
    float B[3];
    cross3(Nn, T, B);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) {
        // Every ray of a call takes its own cell of the m x m grid, jittered.
        const float u = (i + TR_nextRandom(world)) / m;
        const float v = (j + TR_nextRandom(world)) / m;
        const float phi = float(kTwoPi * u);
        // Taking the square root of a uniform v distributes the directions by their cosine, so the
        // plain average S / count needs no cosine factor. For example v = 0.25 gives ct = 0.5, a
        // ray 60 degrees off the normal.
        const float ct = std::sqrt(v), st = std::sqrt(1 - v);
        float dir[3];
        for (int k = 0; k < 3; ++k) dir[k] = ct * Nn[k] + st * (std::cos(phi) * T[k] + std::sin(phi) * B[k]);
        for (int k = 0; k < 3; ++k) {
          world->rayOriginDu[k] = float(g->dPdu[k] * g->gridDu);
          world->rayOriginDv[k] = float(g->dPdv[k] * g->gridDv);
          // In the single-ray case samples may be 0 here, hence the test before dividing.
          world->rayDirDu[k] = samples != 0 ? T[k] / samples : 0.0f;
        }
        float TxD[3];
        cross3(T, dir, TxD);
        for (int k = 0; k < 3; ++k) world->rayDirDv[k] = TxD[k] / m;
        TR_point3 hitP = {0, 0, 0}, hitN = {0, 0, 0};
        float d = rayhittest(world, g, O, dir, &hitP, &hitN, maxDist, 0, true);
        if (d < pd && d < maxDist) {
          // The hit lies within the point's own displacement: look past it.
          // A ray that met nothing within the distance (it comes back as
          // the distance itself) has no hit to look from; its position
          // would still be the world's origin.
          float O2[3] = {hitP[0], hitP[1], hitP[2]};
          if (originBias != 0)
            for (int k = 0; k < 3; ++k) O2[k] += originBias * Ngn[k];
          d = rayhittest(world, g, O2, dir, &hitP, &hitN, maxDist, 0, true);
        }
        // Distance for the cache radius. A hit shortens it only if it lies at least 0.01 above the
        // tangent plane through O, or if its own normal points along the ray by that measure.
        // Other hits, such as those along a nearly flat surface, count as maxDist and do not
        // shrink the radius.
        float dd = maxDist;
        const float toHit[3] = {hitP[0] - O[0], hitP[1] - O[1], hitP[2] - O[2]};
        if (d > 0 && d < maxDist && (dot3(hitN, toHit) >= 0.01f || dot3(Nn, toHit) >= 0.01f)) dd = d;
        H += 1.0 / double(dd);
        S += TR_OcclusionVisibility(d, maxDist);
        ++count;
      }
    world->rayQueryKind = queryKind;
    result = count ? float(S / count) : 0.0f;
  }
  // The harmonic mean, which near surfaces dominate: rays of length 1 and 3 give 2 / (1 + 1/3) =
  // 1.5 and not 2. The closer the occluders, the smaller the area the sample may answer for.
  float h = H != 0 ? float(count / H) : 0.0f;
  if (world->maxAOError > 0 && cache) {
    if (world->rayLevel == 0 && world->maxError > 0) {
      // f grows with the size of the grid cell at this point, so the radius limits follow the
      // shading density. The lower limit is applied last and wins if the two cross. The division
      // is covered by the maxError test above.
      const float f = float(std::sqrt(g->gridDu * length3(g->dPdu) + g->gridDv * length3(g->dPdv)));
      h = std::fmin(h, 2 * f * world->maxIrradianceSampleSize / world->maxError);
      h = std::fmax(h, f * world->minIrradianceSampleSize / world->maxError);
    }
    cache->AddSample(g->P, Ngn, result, h, id);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Indirect diffuse light
// ---------------------------------------------------------------------------

namespace {

// Cases in which both indirect-diffuse functions return black before changing any state in the
// world.
bool noIndirect(TR_World* world, TR_Globals* g) {
  return world->numRayPrimitives == 0 || world->displayMode == 2 || world->reducedShadowSamples ||
         !TR_renderingActive(world) || world->translucencyOn || g->inLightLoop == 1;
}

// One stratum of the hemisphere, kept for the contrast test and the gradients. Strata are stored
// at j * M + k, with j the sector around the normal and k the ring from the pole to the horizon.
struct HemiSample {
  float radiance[3];
  float distance;
};

// Direction and ray differentials of the hemisphere sample (s, phi) in the
// frame R (y up); returns cos theta.
float hemiDirection(TR_World* world, TR_Globals* g, float const* R, double s, double phi, float k0, float* dir) {
  // s is the squared sine of the angle to the normal, so a uniform s gives cosine-distributed
  // directions: s = 0.25 is 30 degrees with ct = 0.866. The ray differentials are left in the
  // world, so each call belongs directly before the fulltrace that uses them.
  const double st = std::sqrt(s), ct = std::sqrt(std::fmax(0.0, 1.0 - s));
  const float local[3] = {float(std::cos(phi) * st), float(ct), float(std::sin(phi) * st)};
  rotate(R, local, dir);
  const float aLocal[3] = {float(std::sin(phi)), 0, float(-std::cos(phi))};
  float a[3], T1[3], TxD[3];
  rotate(R, aLocal, a);
  cross3(a, dir, T1);
  unit(T1);
  const double cphi = std::cos(phi);
  const float kk = cphi != 0 ? float(k0 / cphi) : k0;
  cross3(T1, dir, TxD);
  for (int k = 0; k < 3; ++k) {
    world->rayDirDu[k] = kk * TxD[k];
    world->rayDirDv[k] = kk * T1[k];
    world->rayOriginDu[k] = float(g->dPdu[k] * g->gridDu);
    world->rayOriginDv[k] = float(g->dPdv[k] * g->gridDv);
  }
  return float(ct);
}

// The largest difference between two colours in one channel, relative to their sum: 3 against 2
// gives 0.2, 3 against 1 gives 0.5. Two black channels give 0 and no division by zero.
float contrast(float const* a, float const* b) {
  float best = 0;
  for (int k = 0; k < 3; ++k) {
    const float hi = std::fmax(a[k], b[k]), lo = std::fmin(a[k], b[k]);
    if (hi + lo > 0) best = std::fmax(best, (hi - lo) / (hi + lo));
  }
  return best;
}

}  // namespace

// Estimates the light without a cache. The directions are cosine-distributed, so the average of
// the traced colours is already the irradiance divided by pi. A hit that evaluates indirect light
// again comes back here with pathDepth raised by one, until giMaxDepth or the random stop ends the
// path.
TR_rgbColor diffusePathTrace(TR_World* world, TR_Globals* g, int samples, float originBias) {
  const TR_rgbColor black{0, 0, 0};
  if (!world || !g || noIndirect(world, g)) return black;
  const uint8_t fullShading = world->fullShading, noLightSpecular = world->noLightSpecular;
  const uint8_t superSample = world->superSampleRays;
  void* const primitive = world->currentPrimitive;
  const int32_t objectId = world->currentObjectId, depth = world->pathDepth, randomIndex = world->randomIndex;
  const float shadowScale = world->shadowSampleScale;
  float Nn[3] = {g->N[0], g->N[1], g->N[2]}, Ngn[3] = {g->Ng[0], g->Ng[1], g->Ng[2]};
  unit(Nn);
  unit(Ngn);
  if (grazingObject(world) && dot3(g->NgOrig, g->I) > 0) {
    for (int k = 0; k < 3; ++k) Nn[k] = -Nn[k], Ngn[k] = -Ngn[k];
    // A surface hit from its back may already have turned its shading
    // normal toward the ray: turned again it would face away from the
    // geometric one, every direction drawn about it would lie below the
    // surface, and the surface would pass on no light at all.
    if (dot3(Nn, Ngn) < 0)
      for (float& v : Nn) v = -v;
  }
  int c = 1;
  float w = 1;
  // The first level of a path starts at depth 0 and alone may use the full sample count; deeper
  // levels go on with a single sample.
  if (world->fullShading == 1 || world->pathDepth <= 0) {
    world->fullShading = 0;
    world->pathDepth = 0;
    c = (world->superSampleRays && world->isPrepass != 2) ? samples : 1;
  } else if (world->pathDepth >= 3) {
    // From depth 3 on, 30 percent of the paths stop and the survivors are divided by 0.7, which
    // keeps the average: L / 0.7 in 70 percent of the calls gives L. Nothing in the world has been
    // changed on this branch, so it can return directly.
    if (TR_nextRandom(world) < 0.3f) return black;
    w = 0.7f;
  }
  if (world->pathDepth >= world->giMaxDepth) {
    world->fullShading = fullShading;
    world->pathDepth = depth;
    return black;
  }
  world->noLightSpecular = 1;
  world->pathDepth += 1;
  world->rayDifferentialsSet = 1;
  world->superSampleRays = 0;
  world->fullShading = 0;
  float O[3];
  for (int k = 0; k < 3; ++k) O[k] = g->P[k] + Ngn[k] * originBias;
  // Must be read before the scale is divided. With a scale of 1 and c = 20, n is 4 and 16 rays
  // leave this point; the scale then drops to 1/20, so a nested call with c = 1 gets n = 1 and the
  // path does not branch again.
  const int n = int(std::sqrt(std::fmax(1.0f, world->shadowSampleScale * c)));
  if (c > 0) world->shadowSampleScale /= float(c);
  float T[3] = {g->dPdu[0], g->dPdu[1], g->dPdu[2]};
  unit(T);
  float B1[3], B2[3];
  cross3(Nn, T, B1);
  // B2 is the part of dPdu that is perpendicular to Nn, so the directions stay centred on the
  // normal even where dPdu is not at right angles to it.
  cross3(B1, Nn, B2);
  // Spread of one ray's footprint, about the share of the hemisphere it stands for. The cap of 0.5
  // holds up to c = 25; c = 100 gives about 0.25.
  const float k = float(std::fmin(0.5, std::sqrt(kTwoPi / (c > 0 ? c : 1))));
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float u = (i + TR_nextRandom(world)) / n, v = (j + TR_nextRandom(world)) / n;
      const float phi = float(u * kTwoPi);
      const float ct = std::sqrt(v), st = std::sqrt(1 - v);
      float dir[3];
      for (int a = 0; a < 3; ++a) dir[a] = ct * Nn[a] + st * (std::sin(phi) * B1[a] + std::cos(phi) * B2[a]);
      // A shading normal that leans away from the geometric one can send directions below the
      // surface. They carry no light but still count in the divisor n * n.
      if (dot3(Ngn, dir) < 0) continue;
      const float nd = dot3(Nn, dir);
      const float kk = nd != 0 ? k / nd : k;
      for (int a = 0; a < 3; ++a) {
        world->rayDirDu[a] = B2[a] * kk;
        world->rayDirDv[a] = B1[a] * kk;
        world->rayOriginDu[a] = float(g->dPdu[a] * g->gridDu);
        world->rayOriginDv[a] = float(g->dPdv[a] * g->gridDv);
      }
      TR_rgbColor colour{0, 0, 0};
      fulltrace(world, O, dir, &colour, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
      sum[0] += colour.r, sum[1] += colour.g, sum[2] += colour.b;
      // The current primitive and object id are put back after each ray, so the next one starts
      // from this surface again.
      world->currentPrimitive = primitive;
      world->currentObjectId = objectId;
    }
  world->randomIndex = randomIndex;
  world->pathDepth = depth;
  world->fullShading = fullShading;
  world->noLightSpecular = noLightSpecular;
  world->shadowSampleScale = shadowScale;
  world->superSampleRays = superSample;
  const double div = double(w) * n * n;
  if (div == 0) return black;
  return TR_rgbColor{float(sum[0] / div), float(sum[1] / div), float(sum[2] / div)};
}

// Returns irradiance divided by pi, from the irradiance cache where it can and otherwise from a
// stratified hemisphere whose gradients are stored with the result. bent is written only on the
// way to the last return; the early returns, including the one through diffusePathTrace, leave it
// as the caller set it.
TR_rgbColor indirectDiffuse(TR_World* world, TR_Globals* g, int samples, float originBias, TR_point3& bent) {
  const TR_rgbColor black{0, 0, 0};
  if (!world || !g) return black;
  if (world->maxError == 0) return diffusePathTrace(world, g, samples, originBias);
  if (noIndirect(world, g)) return black;
  float Nn[3] = {g->N[0], g->N[1], g->N[2]}, Ngn[3] = {g->Ng[0], g->Ng[1], g->Ng[2]};
  unit(Nn);
  unit(Ngn);
  if (grazingObject(world)) {
    if (dot3(Nn, g->I) > 0)
      for (float& v : Nn) v = -v;
    if (dot3(Ngn, g->I) > 0)
      for (float& v : Ngn) v = -v;
  }
  const int32_t depth = world->pathDepth;
  const float weight = world->pathWeight;
  const uint8_t noLightSpecular = world->noLightSpecular;
  int c;
  float w = 1;
  int f = 0;
  // A directly shaded point starts a fresh path with half the samples. Any other point is one
  // bounce further on and may be stopped at random or by the depth limit.
  if (world->fullShading) {
    world->pathDepth = 0;
    world->pathWeight = 1;
    c = world->isPrepass == 2 ? 1 : samples / 2;
    if (world->shadingObject) {
      TR_Attribute* a = TR_objects_attribute(world, int(world->shadingObject->attributeIndex));
      f = a && (a->flags & TR_ATTR_EVAL_COLOR_BEFORE_OPACITY) ? 1 : 0;
    }
  } else {
    world->pathDepth = depth + 1;
    if (depth >= 2) {
      // The chance to stop grows as the path's weight falls: weight 0.5 gives p = 0.05, and
      // survivors are scaled by 1 / 0.95 at the end. A path of weight 1 is not stopped.
      const float p = (1 - world->pathWeight) * 0.1f;
      if (TR_nextRandom(world) < p) {
        world->pathDepth = depth;
        return black;
      }
      w = 1 / (1 - p);
    }
    TRAX_Intersectable const* on = static_cast<TRAX_Intersectable const*>(world->currentPrimitive);
    // Hair primitives pass on no further bounce. Up to here only pathDepth has been changed, so it
    // is all that needs restoring.
    if (world->pathDepth >= world->giMaxDepth || (on && on->isPipe())) {
      world->pathDepth = depth;
      return black;
    }
    // Deeper bounces use one ray. The first bounce may take a quarter of the samples, held between
    // 1 and 64, which makes it worth caching: 16 samples give 4, 512 give 64.
    c = 1;
    if (world->pathDepth == 1 && samples != 1 && world->maxError > 0 && world->isPrepass != 2)
      c = std::max(1, std::min(64, samples / 4));
  }
  world->noLightSpecular = 1;
  TR_IrradianceCache* cache = world->irradianceCache;
  TR_rgbColor E{0, 0, 0};
  float V[3] = {0, 0, 0};
  bool cached = false;
  // Single-ray results are too noisy to share, so c = 1 neither reads nor fills the cache.
  if (c != 1 && world->maxError > 0 && cache) {
    cached = cache->Lookup(world, g->P, Nn, Ngn, &E, f, 0, 0, world->pathDepth, -1);
    if (!cached && world->isPrepass == 3) cached = cache->Lookup(world, g->P, Nn, Ngn, &E, f, 0, 1, world->pathDepth, -1);
  }
  if (!cached) {
    const uint8_t fullShading = world->fullShading, superSample = world->superSampleRays;
    void* const primitive = world->currentPrimitive;
    const int32_t objectId = world->currentObjectId;
    world->fullShading = 0;
    world->superSampleRays = 0;
    world->rayDifferentialsSet = 1;
    float R[16];
    // The hemisphere stands on the geometric normal, so no direction falls below the surface. The
    // tilt to the shading normal is made up afterwards with the rotational gradient.
    rotationTo(Ngn, R);
    float O[3];
    for (int k = 0; k < 3; ++k) O[k] = g->P[k] + Ngn[k] * originBias;
    // M rings and about pi times as many sectors, so the strata have a similar extent both ways. c
    // = 64 gives M = 5, N = 16 and 80 rays; the count comes out near c but not equal to it, so the
    // averages divide by t.
    const int M = std::max(1, int(std::sqrt(c / kPi) + 0.5));
    const int N = c == 1 ? 1 : std::max(1, int(M * kPi + 0.5));
    const int t = M * N;
    const float k0 = float(std::sqrt(kTwoPi / t));
    std::vector<HemiSample> hemi(static_cast<size_t>(t));
    const float startWeight = world->pathWeight;
    const bool onHair = primitive && static_cast<TRAX_Intersectable const*>(primitive)->isPipe();
    double sum[3] = {0, 0, 0};
    double rot[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    double H = 0;
    int hits = 0;
    float nearest = 1e38f;
    for (int j = 0; j < N; ++j)
      for (int k = 0; k < M; ++k) {
        const double s = (k + TR_nextRandom(world)) / M;
        const double phi = (j + TR_nextRandom(world)) * kTwoPi / N;
        float dir[3];
        const float ct = hemiDirection(world, g, R, s, phi, k0, dir);
        // The cosine lowers the weight of a single-ray path, which raises the chance that a later
        // bounce stops it.
        if (c == 1) world->pathWeight = ct * startWeight;
        TR_rgbColor colour{0, 0, 0}, opacity{1, 1, 1};
        float d = 1e38f;
        const float shaded = fulltrace(world, O, dir, &colour, &opacity, &d, nullptr, nullptr, nullptr, nullptr);
        world->currentPrimitive = primitive;
        world->currentObjectId = objectId;
        HemiSample& h = hemi[size_t(j * M + k)];
        float mOpacity = 1;
        if (shaded > 0) {
          d += originBias;
          // Reciprocal distances for the harmonic mean. On hair each counts a tenth, which makes
          // the cache radius ten times larger.
          H += (onHair ? 0.1 : 1.0) / d;
          ++hits;
          // The outermost ring lies next to the horizon. V keeps the vector to its nearest hit,
          // which goes into the cache and gives the bent direction.
          if (k == M - 1 && d < nearest) {
            nearest = d;
            for (int a = 0; a < 3; ++a) V[a] = dir[a] * d;
          }
          mOpacity = std::fmin(opacity.r, std::fmin(opacity.g, opacity.b));
        } else {
          d = 1e38f;
        }
        const float c3[3] = {colour.r, colour.g, colour.b};
        for (int a = 0; a < 3; ++a) {
          sum[a] += c3[a];
          h.radiance[a] = c3[a];
        }
        // tanTheta is the tangent of the angle to the normal, which grows without bound as s nears
        // 1; samples that close to the horizon are left out of the rotational gradient.
        if (s < 0.9999) {
          const double tanTheta = 1.0 / std::sqrt(1.0 / s - 1.0);
          for (int a = 0; a < 3; ++a) {
            rot[a][0] += c3[a] * tanTheta * std::sin(phi);
            rot[a][2] += c3[a] * tanTheta * -std::cos(phi);
          }
        }
        // A transparent hit is pushed far away: opacity 0.5 at distance 2 becomes about 5e30. The
        // gradients divide by this distance, so what can be seen through adds almost nothing to
        // them.
        h.distance = float(double(mOpacity) * d + (1.0 - mOpacity) * 1e31);
      }
    E = TR_rgbColor{float(sum[0] / t), float(sum[1] / t), float(sum[2] / t)};
    TR_point3 rotGradient[3], transGradient[3];
    for (int a = 0; a < 3; ++a) {
      const float local[3] = {float(rot[a][0] / t), float(rot[a][1] / t), float(rot[a][2] / t)};
      rotate(R, local, rotGradient[a]);
      transGradient[a][0] = transGradient[a][1] = transGradient[a][2] = 0;
    }
    if (c != 1 && world->isPrepass != 2 && world->maxError > 0 && cache) {
      // Strata whose neighbours differ strongly are split in four.
      if (world->pathDepth == 0) {
        for (int j = 0; j < N; ++j) {
          // The sectors close into a circle, so sector 0 has the last one as its neighbour.
          const int p = j == 0 ? N - 1 : j - 1;
          for (int k = 0; k < M; ++k) {
            HemiSample& h = hemi[size_t(j * M + k)];
            const bool split = contrast(h.radiance, hemi[size_t(p * M + k)].radiance) > 0.2f ||
                               (k > 0 && contrast(h.radiance, hemi[size_t(j * M + k - 1)].radiance) > 0.2f);
            if (!split) continue;
            double mean[3] = {0, 0, 0};
            for (int i = 0; i < 4; ++i) {
              // The four rays take the quarters of the stratum. With M = 5 and k = 1 the stratum
              // covers s from 0.2 to 0.4, and i = 3 draws from 0.3 to 0.4.
              const double s = (2 * k + (i >> 1) + TR_nextRandom(world)) / (2.0 * M);
              const double phi = (2 * j + (i & 1) + TR_nextRandom(world)) * kTwoPi / (2.0 * N);
              float dir[3];
              const float ct = hemiDirection(world, g, R, s, phi, k0, dir);
              world->pathWeight = ct * startWeight;
              world->currentPrimitive = primitive;
              world->currentObjectId = objectId;
              TR_rgbColor colour{0, 0, 0};
              fulltrace(world, O, dir, &colour, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
              mean[0] += colour.r / 4, mean[1] += colour.g / 4, mean[2] += colour.b / 4;
            }
            (&E.r)[0] += float((mean[0] - h.radiance[0]) / t);
            (&E.r)[1] += float((mean[1] - h.radiance[1]) / t);
            (&E.r)[2] += float((mean[2] - h.radiance[2]) / t);
            // E has just traded this stratum's old share for the new one, so it is still the
            // average of t strata. The stored colour has to follow, because the next contrast
            // tests and the gradients read it; the distance remains that of the first ray.
            for (int a = 0; a < 3; ++a) h.radiance[a] = float(mean[a]);
          }
        }
        world->currentPrimitive = primitive;
        world->currentObjectId = objectId;
      }
      // Translational gradients of the stratified samples.
      for (int a = 0; a < 3; ++a) {
        double grad[3] = {0, 0, 0};
        for (int j = 0; j < N; ++j) {
          const int p = j == 0 ? N - 1 : j - 1;
          double A = 0, B = 0;
          for (int k = 0; k < M; ++k) {
            HemiSample const& here = hemi[size_t(j * M + k)];
            HemiSample const& side = hemi[size_t(p * M + k)];
            // A collects the changes across the wall between two sectors, weighted by the ring's
            // width in the sine of the angle; B collects those between neighbouring rings. Each is
            // divided by the nearer of the two distances, since near surfaces shift most when the
            // point moves. Ring 0 has no ring below it.
            A += (std::sqrt((k + 1.0) / M) - std::sqrt(double(k) / M)) /
                 std::fmin(here.distance, side.distance) * (here.radiance[a] - side.radiance[a]);
            if (k > 0) {
              HemiSample const& below = hemi[size_t(j * M + k - 1)];
              B += (std::sqrt(double(k) / M) * (1.0 - double(k) / M)) / std::fmin(here.distance, below.distance) *
                   (here.radiance[a] - below.radiance[a]);
            }
          }
          B *= float(kTwoPi / N);
          // B acts along the sector's own direction, A at a right angle to the wall, hence the
          // quarter turn added to pp.
          const double pj = j * kTwoPi / N, pp = p * kTwoPi / N + 1.570796326769;
          grad[0] += B * std::cos(pj) + A * std::cos(pp);
          grad[2] += B * std::sin(pj) + A * std::sin(pp);
        }
        // E is irradiance divided by pi, so the gradient is brought to the same scale.
        const float local[3] = {float(grad[0] / 3.1415927), 0, float(grad[2] / 3.1415927)};
        rotate(R, local, transGradient[a]);
      }
      float radius;
      if (hits >= 1) {
        // Harmonic mean over the rays that hit something; misses are in neither hits nor H.
        float Rh = float(hits / H);
        double gmax = 0;
        for (auto const& tg : transGradient) gmax = std::max(gmax, length3(tg));
        if (world->rayLevel == 0) {
          // A steep gradient limits the radius to the distance over which the light would change
          // by about one unit: gmax = 4 allows at most 0.25.
          if (gmax > 0 && 1 / gmax < Rh) Rh = float(1 / gmax);
          radius = Rh;
          const float q = float(std::sqrt(g->gridDv * length3(g->dPdv) + g->gridDu * length3(g->dPdu)));
          if (world->pathDepth == 0)
            radius = std::fmin(radius, 2 * q * world->maxIrradianceSampleSize / world->maxError);
          // Applied last, so the lower limit wins over the upper one, as in ambient_occlusion.
          radius = std::fmax(radius, q * world->minIrradianceSampleSize / world->maxError);
          // If the lower limit has stretched the radius beyond what the geometry supports, the
          // gradients are weakened so that extrapolation over it stays moderate: Rh = 1 and radius
          // = 4 scale them by 0.05.
          if (Rh < radius && radius > 0)
            for (auto& tg : transGradient)
              for (float& v : tg) v *= 0.2f * Rh / radius;
        } else {
          radius = Rh;
          if (gmax > 0 && 1 / gmax < Rh) radius = float(1 / gmax);
        }
      } else {
        // No ray hit anything, so the light varies little with position and the sample may reach
        // very far. V then points along the normal.
        radius = 1e10f;
        for (int a = 0; a < 3; ++a) V[a] = Ngn[a] * 1e10f;
      }
      // Stored before the correction below, because E still belongs to Ngn here, the normal handed
      // over with it.
      cache->AddSample(g->P, Ngn, E, radius, V, rotGradient, transGradient, f, world->isPrepass == 3,
                       world->pathDepth, world->isPrepass != 0);
    }
    if (c > 1) {
      float axis[3];
      // The axis turns Ngn into Nn and its length is the sine of the angle between them, so the
      // product with the gradient is the change in light caused by that tilt. Equal normals give a
      // zero axis and no change.
      cross3(Ngn, Nn, axis);
      for (int a = 0; a < 3; ++a) (&E.r)[a] += dot3(axis, rotGradient[a]);
    }
    world->currentPrimitive = primitive;
    world->fullShading = fullShading;
    world->currentObjectId = objectId;
    world->superSampleRays = superSample;
    // In prepass mode 1 the directly shaded points return plain red; the computed light has
    // already gone to the cache.
    if (world->isPrepass == 1 && world->pathDepth == 0) E = TR_rgbColor{1, 0, 0};
  }
  const double vl = length3(V);
  // V is as long as the distance to its hit. A cached value, or a vector shorter than 0.1, falls
  // back to the shading normal.
  if (!cached && vl >= 0.1)
    for (int a = 0; a < 3; ++a) bent[a] = float(V[a] / vl);
  else
    for (int a = 0; a < 3; ++a) bent[a] = Nn[a];
  world->pathWeight = weight;
  world->pathDepth = depth;
  world->noLightSpecular = noLightSpecular;
  // The gradient correction can push a channel below zero, so negatives are cut before the weight
  // of the random stop is applied.
  return TR_rgbColor{std::fmax(E.r, 0.0f) * w, std::fmax(E.g, 0.0f) * w, std::fmax(E.b, 0.0f) * w};
}

// ---------------------------------------------------------------------------
// Frame set-up and release
// ---------------------------------------------------------------------------

void TR_gi_createCaches(TR_World* world, float const bounds[2][3]) {
  // Overwrites both cache pointers without freeing them, so the caches of a previous frame must
  // first go through TR_gi_releaseFrame.
  if (!world) return;
  TR_bounds3 box{{bounds[0][0], bounds[0][1], bounds[0][2]}, {bounds[1][0], bounds[1][1], bounds[1][2]}};
  // No primitive leaves the box empty (minimum above maximum).
  for (int a = 0; a < 3; ++a)
    if (!(box.max[a] >= box.min[a])) box.min[a] = box.max[a] = 0;
  world->occlusionCache = TR_OcclusionCache::TR_CreateOcclusionCache(box, world->maxAOError);
  world->irradianceCache = TR_IrradianceCache::TR_CreateIrradianceCache(box, world->maxError);
  int32_t mode = 0;
  if (world->isPrepass != 0 || world->maxError == 0) {
    TR_indirect_prepass(world);
    // Read after the prepass call, so the cache gets the mode that is in force from then on.
    mode = world->isPrepass;
  }
  if (TR_IrradianceCache* cache = world->irradianceCache) {
    cache->prepassMode = mode;
    // Mode 1 is the one whose cache TR_gi_releaseFrame saves to this file, so it starts without
    // loading it.
    if (mode != 1 && world->maxError > 0.009f && world->irradianceCacheFile[0])
      cache->Load(world->irradianceCacheFile);
  }
}

void TR_gi_loadPointCloud(TR_World* world) {
  if (!world) return;
  delete world->pointCloud;
  // If the allocation fails the pointer is null and the load is skipped. Without a file name the
  // new cloud is kept but nothing is loaded into it.
  world->pointCloud = new (std::nothrow) TR_PointCloud();
  if (world->pointCloud && world->pointCloudFile[0]) world->pointCloud->Load(world->pointCloudFile);
}

void TR_gi_releaseFrame(TR_World* world) {
  if (!world) return;
  delete world->pointCloud;
  world->pointCloud = nullptr;
  if (TR_OcclusionCache* cache = world->occlusionCache) {
    // The entry count is read while the cache still exists. The pointer is cleared after deletion,
    // so a repeated call finds nothing to free and keeps the recorded statistics.
    world->renderStatistics.occlusionEntries = uint64_t(cache->count.load());
    TR_OcclusionCache::TR_DeleteOcclusionCache(cache);
    world->occlusionCache = nullptr;
  }
  if (TR_IrradianceCache* cache = world->irradianceCache) {
    world->renderStatistics.irradianceEntries = uint64_t(cache->count.load());
    // Has to come before the deletion, since the entries are written from the live cache.
    if (world->isPrepass == 1 && world->irradianceCacheFile[0]) cache->Save(world->irradianceCacheFile);
    TR_IrradianceCache::TR_DeleteIrradianceCache(cache);
    world->irradianceCache = nullptr;
  }
}
