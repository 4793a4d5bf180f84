// Ray-traced queries of the shading built-ins: colour along a ray, shadow
// visibility towards the current light, hit distances and sphere crossings.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Ray.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {

// Signature of the host's ray callback, which serves when the world holds no ray primitives, or
// whenever set in visibility. The int picks the query: trace sends 0, visibility 2 and rayhittest
// 3, while custom_trace forwards its caller's number. The second colour carries the answer: the
// colour in trace, the blocker's opacity in visibility, the distance in its red channel in
// rayhittest.
typedef bool (*HostRayTrace)(void*, int, TR_point3*, TR_point3*, TR_point3*, TR_rgbColor*, TR_rgbColor*, void*);

// Null when no callback is set, so callers test the result before calling through it.
HostRayTrace hostTracer(TR_World* world) { return reinterpret_cast<HostRayTrace>(world->hostFuncs.rayTrace); }

TRAX_Primitive const* currentPrim(TR_World* world) {
  return static_cast<TRAX_Primitive const*>(world->currentPrimitive);
}

// The object a ray leaves from: the primitive it starts on after a ray hit,
// else the grid-shaded object.
int32_t skipObject(TR_World* world, bool deeper) {
  TRAX_Primitive const* p = currentPrim(world);
  return deeper && p ? p->getObjectId() : world->currentObjectId;
}

void fillRay(TR_World* world, TRAX_Ray& ray, float const O[3], float const D[3]) {
  ray.set(O, D);
  if (world->rayDifferentialsSet) {
    memcpy(ray.dOdx, world->rayOriginDu, sizeof(ray.dOdx));
    memcpy(ray.dOdy, world->rayOriginDv, sizeof(ray.dOdy));
    memcpy(ray.dDdx, world->rayDirDu, sizeof(ray.dDdx));
    memcpy(ray.dDdy, world->rayDirDv, sizeof(ray.dDdy));
    // A footprint marked not available (NaN) is not passed on: the ray
    // traces without differentials.
    bool finite = true;
    // One NaN or infinite component among the twelve drops the whole footprint.
    for (int i = 0; i < 3; ++i)
      finite = finite && std::isfinite(ray.dOdx[i]) && std::isfinite(ray.dOdy[i]) && std::isfinite(ray.dDdx[i]) &&
               std::isfinite(ray.dDdy[i]);
    ray.hasDifferentials = finite ? 1 : 0;
  }
}

// Moves the record past the hit it holds: the next segment starts 102 units
// in the last place beyond the hit (or its plane) and runs without limit.
float nextStart(TRAX_RayIntersection const& hit) {
  const TRAX_Vector3 Ng = hit.Ng(), P = hit.P();
  TRAX_Ray const& r = *hit.ray;
  // Intersects the ray with the tangent plane at the hit, t = -(Ng.o)/(Ng.D), with o the origin
  // relative to P. Origin (0,0,5), direction (0,0,-1), P at zero and Ng (0,0,1) give nd = -1 and
  // tp = 5. A ray parallel to the plane has nd = 0 and keeps hit.t.
  const float o[3] = {r.origin[0] - P.x, r.origin[1] - P.y, r.origin[2] - P.z};
  const float nd = Ng.x * r.direction[0] + Ng.y * r.direction[1] + Ng.z * r.direction[2];
  float tp = nd != 0.0f ? -(Ng.x * o[0] + Ng.y * o[1] + Ng.z * o[2]) / nd : hit.t;
  // Only NaN differs from itself, so a degenerate normal or point falls back to hit.t.
  if (!(tp == tp)) tp = hit.t;
  // Taking the farther of the two puts the next segment beyond both the reported hit and its
  // plane.
  float m = hit.t > tp ? hit.t : tp;
  int32_t bits;
  memcpy(&bits, &m, sizeof(bits));
  // Adding to the bit pattern of a positive float steps it up by that many representable values,
  // so the offset scales with distance: from 1.0 it is about 0.000012. It relies on m not being
  // negative, where the same step would move backwards.
  bits += 102;
  memcpy(&m, &bits, sizeof(m));
  return m;
}

// The member pointer names the counter for the kind of ray. Callers count before intersecting, so
// misses are included.
void countRay(TR_World* world, uint64_t TR_RenderStatistics::*kind) {
  world->renderStatistics.raysTraced++;
  world->renderStatistics.*kind += 1;
}

// Opacity a hit surface shows a shadow or hit-test ray.
void shadeForOpacity(TR_World* world, TR_Attribute* a, TR_Globals& g, float Oi[3]) {
  // A surface without a shader stays fully opaque, because this value is left when there is no
  // root.
  Oi[0] = Oi[1] = Oi[2] = 1.0f;
  SMP_node* root = TR_TRAX_surfaceRoot(a);
  if (!root) return;
  // Overwrites the shading mode and does not put it back; both callers save it first and restore
  // it afterwards.
  world->shadingMode = (a->flags & TR_ATTR_EVAL_COLOR_BEFORE_OPACITY) ? 4 : 3;
  SMP_shadernode_object(world, root, &g, 0);
  memcpy(Oi, g.Oi, 3 * sizeof(float));
}

}  // namespace

void custom_trace(TR_World* world, int kind, TR_point3* P, TR_point3 const D, TR_point3* extra, TR_rgbColor* c1,
                  TR_rgbColor* c2) {
  if (!world || !hostTracer(world)) return;
  // The callback takes a non-const direction, so it gets a copy and the caller's D stays
  // unchanged.
  TR_point3 d = {D[0], D[1], D[2]};
  hostTracer(world)(world, kind, P, &d, extra, c1, c2, world->hostFuncs.rayTraceData);
}

// Chooses between the built-in accelerator, used whenever ray primitives exist, and the host
// callback. With neither, or in display mode 2, colour and opacity are both zero.
TR_rgbColor trace(TR_World* world, TR_point3* P, TR_point3 const D, TR_point3* extra, TR_rgbColor* opacity) {
  TR_rgbColor colour{0, 0, 0}, alpha{0, 0, 0};
  // A ray from level 0 starts on no ray-hit surface, so a primitive left by an earlier query must
  // not be taken as its origin.
  if (world->rayLevel == 0) world->currentPrimitive = nullptr;
  if (world->displayMode == 2 || (world->numRayPrimitives == 0 && !hostTracer(world))) {
    if (opacity) *opacity = alpha;
    return colour;
  }
  if (world->numRayPrimitives != 0) {
    // The composited colour already carries every layer's opacity: weighing
    // it by the total once more would darken a half-transparent surface
    // twice over.
    private_trace(world, P, D, &alpha, &colour);
    if (opacity) *opacity = alpha;
    return colour;
  }
  TR_point3 d = {D[0], D[1], D[2]};
  // Here extra goes first and P third, the reverse of custom_trace's order.
  hostTracer(world)(world, 0, extra, &d, P, &alpha, &colour, world->hostFuncs.rayTraceData);
  if (opacity) *opacity = alpha;
  // The host's colour is weighted by its opacity here: 0.8 at opacity 0.5 returns 0.4. The
  // built-in path above returns an already weighted colour.
  return TR_rgbColor{colour.r * alpha.r, colour.g * alpha.g, colour.b * alpha.b};
}

// Composites the hits along one ray front to back. Each pass finds a hit, shades it one ray level
// deeper, adds it under what is already gathered, and restarts just beyond it. On a miss, P is
// moved far out along D.
void private_trace(TR_World* world, TR_point3* P, TR_point3 const D, TR_rgbColor* opacity, TR_rgbColor* colour) {
  double C[3] = {0, 0, 0}, A[3] = {0, 0, 0};
  TRAX_Ray ray;
  fillRay(world, ray, *P, D);
  TRAX_RayIntersection hit;
  hit.reset(&ray, static_cast<TRAX_Intersectable const*>(world->currentPrimitive), -1);
  for (int n = 0; n < 64; ++n) {
    // Replaces the -1 given to reset; it is evaluated on each pass from the current primitive,
    // which is put back after shading.
    hit.skipObject(skipObject(world, world->rayLevel != 0));
    // The level is the same at the top of each pass, so a call made at the depth limit returns
    // zero colour and opacity without tracing.
    if (world->rayLevel >= world->maxRayDepth) break;
    countRay(world, world->rayLevel <= 0 ? &TR_RenderStatistics::primaryRays : &TR_RenderStatistics::secondaryRays);
    if (!world->accelerator || !world->accelerator->rayIntersect(hit)) {
      for (int i = 0; i < 3; ++i) (*P)[i] += D[i] * 1e10f;
      break;
    }
    TR_Globals g;
    memset(&g, 0, sizeof(g));
    const uint8_t cacheOn = world->nodeCacheOn;
    world->nodeCacheOn = 0;
    // Raised while the hit is shaded, so rays started by its shader count as deeper ones and
    // maxRayDepth ends the recursion.
    world->rayLevel++;
    const int32_t attribute = world->currentAttribute;
    memcpy(g.E, ray.origin, sizeof(g.E));
    memcpy(g.P, ray.origin, sizeof(g.P));
    TR_TRAX_setupGlobals(world, g, hit);
    TR_Attribute* a = TR_TRAX_getAttribute(world, hit);
    // Must come before hit.t is reset, since nextStart reads it, and after the setup and attribute
    // lookup that use the hit.
    hit.tMin = nextStart(hit);
    hit.t = 1e38f;
    world->lightLoopRestart = 1;
    void* previous = world->currentPrimitive;
    // Rays started by the shader leave from this primitive.
    world->currentPrimitive = const_cast<TRAX_Primitive*>(hit.primitive);
    if (world->hider == 1) {
      // rayLevel has already been raised, so the camera flag applies to a trace entered at level
      // -1; one entered at 0 is tested against the reflection flag.
      const uint32_t need = world->rayLevel == 0 ? TR_ATTR_CAMERA : TR_ATTR_VISIBLE_IN_REFLECTIONS;
      if (!a || !(a->flags & need)) {
        // A hidden surface adds nothing, but the state must be undone here as well because
        // continue bypasses the restores below. The hit range has already moved on, so the next
        // pass looks behind it.
        world->rayLevel--;
        world->nodeCacheOn = cacheOn;
        world->currentAttribute = attribute;
        world->currentPrimitive = previous;
        continue;
      }
    }
    world->shadingMode = 0;
    if (SMP_node* root = TR_TRAX_surfaceRoot(a)) SMP_shadernode_object(world, root, &g, 0);
    world->currentPrimitive = previous;
    // What the ray-traced hider sees of a hit comes through the air as well;
    // the scanline hider's points get it when their vertices are shaded.
    if (world->hider == 1 && g.inLightLoop == 0 && world->isPrepass == 0)
      if (SMP_node* atmosphere = TR_atmosphereRoot(world)) {
        const TR_rgbColor seen = atmosphere->evaluator(world, atmosphere, &g, -1);
        g.Ci[0] = seen.r, g.Ci[1] = seen.g, g.Ci[2] = seen.b;
      }
    world->lightLoopRestart = 1;
    world->currentAttribute = attribute;
    world->rayLevel--;
    world->nodeCacheOn = cacheOn;
    double w[3];
    bool any = false;
    for (int i = 0; i < 3; ++i) {
      // The weight is the part still uncovered times this layer's opacity. Two layers of opacity
      // 0.5 get weights 0.5 and 0.25, for a total of 0.75.
      w[i] = (1.0 - A[i]) * double(g.Oi[i]);
      w[i] = w[i] < 0.0 ? 0.0 : w[i] > 1.0 ? 1.0 : w[i];
      any = any || w[i] != 0.0;
    }
    if (any)
      for (int i = 0; i < 3; ++i) {
        C[i] += double(g.Ci[i]) * w[i];
        A[i] += w[i];
      }
    // Once all three channels are nearly covered, further layers could hardly show.
    if (A[0] > 0.995 && A[1] > 0.995 && A[2] > 0.995) break;
  }
  if (opacity) *opacity = TR_rgbColor{float(A[0]), float(A[1]), float(A[2])};
  if (colour) *colour = TR_rgbColor{float(C[0]), float(C[1]), float(C[2])};
}

// Tests one segment of a shadow ray. Returns -1 when nothing blocks it, otherwise the blocker's
// opacity, and moves tMin past the blocker. The current primitive is left on the blocker on
// purpose: visibility continues from it and restores it at the end.
TR_rgbColor shadowtrace(TR_World* world, TR_Globals* g, TR_point3* origin, TR_point3 const D, float segmentEnd,
                        float& tMin) {
  const TR_rgbColor unblocked{-1, -1, -1};
  // Shaders run for opacity have inLightLoop set to 1, so they cannot start further shadow rays
  // from here.
  if ((g && g->inLightLoop == 1) || world->rayAccelerator == 0 || world->numRayPrimitives == 0 ||
      world->displayMode == 2 || !world->accelerator)
    return unblocked;
  TRAX_Ray ray;
  fillRay(world, ray, *origin, D);
  TRAX_RayIntersection hit;
  hit.reset(&ray, static_cast<TRAX_Intersectable const*>(world->currentPrimitive),
            skipObject(world, world->rayLevel != 0));
  hit.tMin = tMin;
  float toLight = float(TRAX_RI_INF);
  if (world->lights && world->lightLoopIndex >= 0 && world->lightLoopIndex < world->lights->count) {
    float const* from = world->lights->lights[world->lightLoopIndex].from;
    const float d[3] = {from[0] - (*origin)[0], from[1] - (*origin)[1], from[2] - (*origin)[2]};
    toLight = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
  // The nearer limit wins: a light 10 away with segmentEnd 4 stops at 4, while segmentEnd 0 leaves
  // 10. Both are distances compared with t, so D must have unit length.
  if (segmentEnd > 0.0f && segmentEnd < toLight) toLight = segmentEnd;
  hit.t = toLight;
  countRay(world, &TR_RenderStatistics::shadowRays);
  if (!world->accelerator->rayIntersect(hit)) return unblocked;
  world->currentPrimitive = const_cast<TRAX_Primitive*>(hit.primitive);
  TR_Attribute* a = TR_TRAX_getAttribute(world, hit);
  tMin = nextStart(hit);
  // Zero opacity is not the same as unblocked: the caller keeps searching behind this surface,
  // whereas -1 ends the search.
  if (!a || !(a->flags & TR_ATTR_VISIBLE_IN_SHADOWS)) return TR_rgbColor{0, 0, 0};
  // Opaque surfaces are answered without running their shader.
  if (!(a->flags & TR_ATTR_CAN_BE_TRANSPARENT)) return TR_rgbColor{1, 1, 1};
  if (world->fullShading == 0 && hit.primitive->isPipe()) return TR_rgbColor{1, 1, 1};
  TR_Globals copy;
  if (g)
    copy = *g;
  else
    memset(&copy, 0, sizeof(copy));
  copy.inLightLoop = 1;
  memcpy(copy.P, *origin, sizeof(copy.P));
  const int32_t attribute = world->currentAttribute, mode = world->shadingMode;
  TR_TRAX_setupGlobals(world, copy, hit);
  // Set before and again after the setup, so the flag holds when the shader runs whatever the
  // setup writes to the copy.
  copy.inLightLoop = 1;
  world->lightLoopRestart = 1;
  float Oi[3];
  shadeForOpacity(world, a, copy, Oi);
  world->currentAttribute = attribute;
  world->shadingMode = mode;
  return TR_rgbColor{Oi[0], Oi[1], Oi[2]};
}

// Returns the opacity gathered between two points, so 0 means a clear path and 1 a fully blocked
// one. It repeats shadow segments until one reports -1 or the total is nearly opaque, then
// restores the current primitive and object.
TR_rgbColor visibility(TR_World* world, TR_Globals* g, TR_point3 const from, TR_point3 const to, bool endAtTarget) {
  double d[3] = {double(to[0]) - from[0], double(to[1]) - from[1], double(to[2]) - from[2]};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  TR_point3 D = {0, 0, 0};
  // Coinciding points leave D at zero instead of dividing by zero.
  if (l > 0.0)
    for (int i = 0; i < 3; ++i) D[i] = float(d[i] / l);
  TR_point3 O = {from[0], from[1], from[2]};
  void* primitive = world->currentPrimitive;
  const int32_t objectId = world->currentObjectId, light = world->lightLoopIndex;
  const uint8_t cacheOn = world->nodeCacheOn;
  double A[3] = {0, 0, 0};
  float tMin = 0.0f;
  TR_rgbColor result{0, 0, 0};
  for (;;) {
    world->nodeCacheOn = 0;
    TR_rgbColor c;
    if (HostRayTrace host = hostTracer(world)) {
      TR_rgbColor c1{0, 0, 0};
      // Preset to unblocked, so a host that writes nothing ends the loop.
      c = TR_rgbColor{-1, -1, -1};
      host(world, 2, &O, &D, &O, &c1, &c, world->hostFuncs.rayTraceData);
      // The host path advances the origin itself, nudged by rayBias; the built-in path keeps O
      // fixed and advances tMin.
      for (int i = 0; i < 3; ++i) O[i] += world->rayBias * D[i];
    } else {
      c = shadowtrace(world, g, &O, D, endAtTarget ? float(l) : 0.0f, tMin);
    }
    // Put back after each segment, so the next one measures its distance to the same light even if
    // a shader changed the index.
    world->lightLoopIndex = light;
    world->nodeCacheOn = cacheOn;
    if (c.r == -1.0f) break;
    const float cc[3] = {c.r, c.g, c.b};
    double w[3];
    bool any = false;
    for (int i = 0; i < 3; ++i) {
      w[i] = (1.0 - A[i]) * double(cc[i]);
      w[i] = w[i] < 0.0 ? 0.0 : w[i] > 1.0 ? 1.0 : w[i];
      any = any || w[i] != 0.0;
    }
    if (any)
      for (int i = 0; i < 3; ++i) A[i] += w[i];
    // Nearly opaque is rounded up to fully blocked: two layers of 0.82 reach 0.9676 and return 1.
    if (A[0] > 0.965 && A[1] > 0.965 && A[2] > 0.965) {
      A[0] = A[1] = A[2] = 1.0;
      break;
    }
    // At ray level 0 skipObject reads currentObjectId, so the next segment leaves from the
    // blocker's object only if its id is stored here.
    if (TRAX_Primitive const* p = currentPrim(world)) world->currentObjectId = p->getObjectId();
    // A host that reports no progress would loop for ever.
    if (hostTracer(world) && !any) break;
  }
  result = TR_rgbColor{float(A[0]), float(A[1]), float(A[2])};
  world->currentPrimitive = primitive;
  world->currentObjectId = objectId;
  return result;
}

// Returns the distance to the first hit, or maxDist on a miss, and calls itself to continue
// through surfaces that can be transparent. hitP and hitN receive the first hit and stay unwritten
// on a miss or when the host answers.
float rayhittest(TR_World* world, TR_Globals* g, TR_point3 const O, TR_point3 const D, TR_point3* hitP,
                 TR_point3* hitN, float maxDist, int hitDepth, bool shade) {
  if ((g && g->inLightLoop == 1) || world->displayMode == 2) return maxDist;
  if (world->numRayPrimitives == 0) {
    HostRayTrace host = hostTracer(world);
    if (!host) return maxDist;
    TR_point3 o = {O[0], O[1], O[2]}, d = {D[0], D[1], D[2]};
    // Preloaded with maxDist, which is what a host that writes nothing will return.
    TR_rgbColor c1{0, 0, 0}, c2{maxDist, maxDist, maxDist};
    host(world, 3, &o, &d, &o, &c1, &c2, world->hostFuncs.rayTraceData);
    return c2.r;
  }
  if (!world->accelerator) return maxDist;
  TRAX_Ray ray;
  fillRay(world, ray, O, D);
  TRAX_RayIntersection hit;
  // A continued ray starts on the primitive it has just passed, so it counts as deeper even at ray
  // level 0.
  hit.reset(&ray, static_cast<TRAX_Intersectable const*>(world->currentPrimitive),
            skipObject(world, world->rayLevel != 0 || hitDepth != 0));
  hit.t = maxDist;
  countRay(world, &TR_RenderStatistics::aoRays);
  if (!world->accelerator->rayIntersect(hit)) return maxDist;
  TR_Attribute* a = TR_TRAX_getAttribute(world, hit);
  TR_point3 P;
  const TRAX_Vector3 hp = hit.P();
  P[0] = hp.x, P[1] = hp.y, P[2] = hp.z;
  if (hitP) memcpy(*hitP, P, sizeof(P));
  if (hitN) {
    const TRAX_Vector3 n = hit.N();
    (*hitN)[0] = n.x, (*hitN)[1] = n.y, (*hitN)[2] = n.z;
  }
  const double dist = std::sqrt(double(P[0] - O[0]) * (P[0] - O[0]) + double(P[1] - O[1]) * (P[1] - O[1]) +
                                double(P[2] - O[2]) * (P[2] - O[2]));
  if (!a || !(a->flags & TR_ATTR_CAN_BE_TRANSPARENT)) return float(dist);
  const bool tooDeep = hitDepth > 79 || world->rayLevel + hitDepth >= world->maxRayDepth;
  // Includes the bias because the next ray starts that much further along. Surfaces at 2 and 5
  // with bias 0.01 give 2.01 + 2.99 = 5.
  const float d = float(dist) + world->rayContinueBias;
  TR_point3 next;
  for (int i = 0; i < 3; ++i) next[i] = P[i] + D[i] * world->rayContinueBias;
  void* previous = world->currentPrimitive;
  if (!shade) {
    if (tooDeep) return float(dist);
    world->currentPrimitive = const_cast<TRAX_Primitive*>(hit.primitive);
    TR_point3 p2, n2;
    // Without shading, a surface that can be transparent is passed through whatever its actual
    // opacity. Local p2 and n2 keep the caller's first hit intact.
    const float rest = rayhittest(world, g, next, D, &p2, &n2, maxDist, hitDepth + 1, false);
    world->currentPrimitive = previous;
    return rest + d;
  }
  TR_Globals own;
  memset(&own, 0, sizeof(own));
  memcpy(own.P, P, sizeof(own.P));
  memcpy(own.E, O, sizeof(own.E));
  const int32_t attribute = world->currentAttribute, mode = world->shadingMode;
  const uint8_t cacheOn = world->nodeCacheOn;
  TR_TRAX_setupGlobals(world, own, hit);
  own.inLightLoop = 1;
  world->lightLoopRestart = 1;
  world->nodeCacheOn = 0;
  float Oi[3];
  shadeForOpacity(world, a, own, Oi);
  world->nodeCacheOn = cacheOn;
  world->currentAttribute = attribute;
  world->shadingMode = mode;
  const float avg = (Oi[1] + Oi[0] + Oi[2]) * 0.3333f;
  // An average opacity of 0.9 or more counts as solid. Below that, the distance behind is added in
  // proportion to transparency: a hit at 2 with opacity 0.5 and the next 4 further on gives about
  // 4, ignoring the bias.
  if (avg < 0.9f && d < maxDist) {
    // At the depth limit maxDist stands in for the distance that is not traced.
    if (tooDeep) return d + (1.0f - avg) * maxDist;
    world->currentPrimitive = const_cast<TRAX_Primitive*>(hit.primitive);
    TR_point3 p2, n2;
    const float rest = rayhittest(world, g, next, D, &p2, &n2, maxDist - d, hitDepth + 1, true);
    world->currentPrimitive = previous;
    return d + (1.0f - avg) * rest;
  }
  return d < maxDist ? d : maxDist;
}

// Follows one ray for indirect light, choosing at random whether to pass each transparent surface.
// Returns -1 if no surface was met, even when image lights gave a colour, else 1. The distance
// output is the inverse of the weighted sum of inverse distances.
float fulltrace(TR_World* world, TR_point3 const O, TR_point3 const D, TR_rgbColor* colour, TR_rgbColor* firstOpacity,
                float* distance, TR_point3* firstP, TR_point3* firstN, TR_point3*, TR_point3*) {
  const int32_t prepass = world->isPrepass;
  // Prepass 3 runs as 1 for the duration of the trace; the entry value is put back at the end.
  if (prepass == 3) world->isPrepass = 1;
  void* const entryPrimitive = world->currentPrimitive;
  double C[3] = {0, 0, 0}, A[3] = {0, 0, 0}, S = 0.0;
  bool first = true;
  TRAX_Ray ray;
  fillRay(world, ray, O, D);
  TRAX_RayIntersection hit;
  hit.reset(&ray, static_cast<TRAX_Intersectable const*>(world->currentPrimitive), -1);
  for (int i = 0; i < world->maxRayDepth;) {
    hit.skipObject(skipObject(world, world->rayLevel != 0 || i != 0));
    hit.originPrimitive = static_cast<TRAX_Intersectable const*>(world->currentPrimitive);
    countRay(world, &TR_RenderStatistics::secondaryRays);
    if (!world->accelerator || !world->accelerator->rayIntersect(hit)) {
      // A miss sees the image lights.
      if (world->giSamples > 0 && world->lights) {
        double sum[3] = {0, 0, 0};
        for (int l = 0; l < world->lights->count; ++l) {
          TR_Light const& light = world->lights->lights[l];
          if (light.type != 6) continue;
          const TR_rgbColor c = calculateDiffuseIBL(&light, TR_point3f{D[0], D[1], D[2]});
          sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
        }
        double w[3];
        bool any = false;
        for (int k = 0; k < 3; ++k) {
          w[k] = std::min(1.0, std::max(0.0, 1.0 - A[k]));
          any = any || w[k] != 0.0;
        }
        if (any) {
          for (int k = 0; k < 3; ++k) C[k] += 5.0 * sum[k] * w[k];
          // Gives the surroundings a tiny inverse distance: full weight in all channels adds
          // 1e-31, which reads as a distance of 1e31.
          S += (w[1] + w[0] + w[2]) / 3e31;
        }
      }
      break;
    }
    TR_Globals g;
    memset(&g, 0, sizeof(g));
    memcpy(g.E, O, sizeof(g.E));
    memcpy(g.P, O, sizeof(g.P));
    const uint8_t cacheOn = world->nodeCacheOn;
    const int32_t attribute = world->currentAttribute;
    world->nodeCacheOn = 0;
    TR_TRAX_setupGlobals(world, g, hit);
    world->lightLoopRestart = 1;
    g.inLightLoop = 0;
    TR_Attribute* a = TR_TRAX_getAttribute(world, hit);
    SMP_node* root = TR_TRAX_surfaceRoot(a);
    void* const before = world->currentPrimitive;
    double f = 1.0;
    bool passed = false;
    if (a && (a->flags & TR_ATTR_CAN_BE_TRANSPARENT)) {
      world->shadingMode = 3;
      if (root) SMP_shadernode_object(world, root, &g, 0);
      const float r = TR_nextRandom(world);
      // Passes with a probability of one minus the mean opacity: at 0.25 per channel the sum is
      // 0.75, so r above 0.25, about three draws in four, goes through. A passed surface gets f =
      // 0 and adds neither colour nor coverage.
      if (3.0f * r > g.Oi[0] + g.Oi[1] + g.Oi[2]) {
        passed = true;
        f = 0.0;
        hit.tMin = nextStart(hit);
        hit.t = 1e38f;
        world->currentPrimitive = const_cast<TRAX_Primitive*>(hit.primitive);
      }
    }
    if (!passed) {
      world->currentPrimitive = const_cast<TRAX_Primitive*>(hit.primitive);
      if (a && (a->flags & TR_ATTR_VISIBLE_IN_INDIRECT)) {
        // The earlier evaluation served only the opacity test; the colour comes from this one.
        world->shadingMode = 0;
        if (root) SMP_shadernode_object(world, root, &g, 0);
      } else {
        f = 0.0;
      }
    }
    const double d = std::sqrt(double(O[0] - g.P[0]) * (O[0] - g.P[0]) + double(O[1] - g.P[1]) * (O[1] - g.P[1]) +
                               double(O[2] - g.P[2]) * (O[2] - g.P[2]));
    if (first) {
      if (firstOpacity) *firstOpacity = TR_rgbColor{g.Oi[0], g.Oi[1], g.Oi[2]};
      if (distance) *distance = float(d);
      if (firstP) memcpy(*firstP, g.P, sizeof(g.P));
      if (firstN) memcpy(*firstN, g.N, sizeof(g.N));
    } else if (!passed) {
      world->currentPrimitive = before;
    }
    world->lightLoopRestart = 1;
    world->currentAttribute = attribute;
    world->nodeCacheOn = cacheOn;
    double w[3];
    bool any = false;
    for (int k = 0; k < 3; ++k) {
      // Opacity is left out because the random choice has already accounted for it. An accepted
      // hit therefore takes all the remaining coverage and ends the path.
      w[k] = std::min(1.0, std::max(0.0, (1.0 - A[k]) * f));
      any = any || w[k] != 0.0;
    }
    if (any) {
      for (int k = 0; k < 3; ++k) {
        C[k] += double(g.Ci[k]) * w[k];
        A[k] += w[k];
      }
      // A single hit at distance 4 with full weight adds 3 / (3 * 4) = 0.25, so the result is 4.
      // The floor of 0.0001 avoids dividing by zero.
      S += (w[1] + w[0] + w[2]) / (3.0 * std::max(0.0001, d));
    }
    if (A[0] > 0.995 && A[1] > 0.995 && A[2] > 0.995) {
      first = false;
      break;
    }
    // Passing through a surface does not use up ray depth.
    if (!passed) ++i;
    first = false;
  }
  world->currentPrimitive = entryPrimitive;
  world->isPrepass = prepass;
  if (distance) *distance = S > 0.0 ? float(1.0 / S) : 1e38f;
  if (colour) *colour = TR_rgbColor{float(C[0]), float(C[1]), float(C[2])};
  return first ? -1.0f : 1.0f;
}

// Solves t*t + b*t + c = 0 for a sphere centred on the origin; D must have unit length. Returns
// the number of crossings beyond tMin. From (0,0,-5) along +z with radius 1: b = -10, c = 24, disc
// = 4, giving 4 and 6.
float raysphere(TR_point3 const O, TR_point3 const D, float radius, float tMin, float* t0, float* t1) {
  const float b = 2.0f * (D[0] * O[0] + D[1] * O[1] + D[2] * O[2]);
  const float c = O[0] * O[0] + O[1] * O[1] + O[2] * O[2] - radius * radius;
  const float disc = b * b - 4.0f * c;
  if (disc > 0.0f) {
    const float s = std::sqrt(disc);
    const float a0 = (-s - b) / 2.0f, a1 = (s - b) / 2.0f;
    if (a0 > tMin) {
      if (t0) *t0 = a0;
      if (t1) *t1 = a1;
      return 2.0f;
    }
    // The near crossing is not beyond tMin, as for a start inside the sphere, so t0 takes the far
    // one and t1 is not written. t0 is set even when 0 is returned.
    if (t0) *t0 = a1;
    return a1 > tMin ? 1.0f : 0.0f;
  }
  if (disc == 0.0f) {
    // The ray just touches the sphere, so both roots coincide.
    const float a = -b / 2.0f;
    if (t0) *t0 = a;
    return a > tMin ? 1.0f : 0.0f;
  }
  return 0.0f;
}

// Steps through a shared table, so the sequence depends on every earlier draw from the same world.
// Without a table each draw is 0.5.
float TR_nextRandom(TR_World* world) {
  world->randomIndex++;
  int i = world->randomIndex % TR_RandomLUT::kSize;
  // A negative index leaves a negative remainder in C++; -1 becomes the last entry.
  if (i < 0) i += TR_RandomLUT::kSize;
  return world->randomTable ? world->randomTable->values[i] : 0.5f;
}

// Gives 1 to shaders that shadowtrace and rayhittest run for opacity, since both set inLightLoop.
float isshadowray(TR_Globals* g) { return g && g->inLightLoop ? 1.0f : 0.0f; }

// A shader run by private_trace reads one more than the level at which that trace was called;
// fulltrace does not raise it.
float raylevel(TR_World* world) { return float(world->rayLevel); }
