// The ray-traced "reflect" and "refract" nodes: rays into the scene from
// the shading point, spread into a cone by "Diffusion" and, on the final
// render, shot from a grid over the micropolygon finer for a higher
// "Quality".

#include <cmath>
#include <cstring>
#include <limits>

#include "TR_Builtins.h"
#include "TR_Pipeline.h"
#include "TR_Ray.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {

// Plain float triple for the node maths below; vec and put convert from and to the float[3] arrays
// held in TR_Globals and TR_World.
struct Vec {
  float x, y, z;
};
inline Vec vec(float const* a) { return Vec{a[0], a[1], a[2]}; }
inline Vec operator+(Vec a, Vec b) { return Vec{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec operator-(Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec operator*(Vec a, float k) { return Vec{a.x * k, a.y * k, a.z * k}; }
inline Vec operator-(Vec a) { return Vec{-a.x, -a.y, -a.z}; }
inline float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec cross(Vec a, Vec b) { return Vec{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector comes back unchanged instead of being divided by zero, so callers can get a result
// that is not of unit length.
inline Vec unit(Vec a) {
  const float l = std::sqrt(dot(a, a));
  return l > 0.0f ? a * (1.0f / l) : a;
}
// As unit, but squared and summed in double: a component of 1e20 squares to 1e40, which a float
// cannot hold.
inline Vec unitD(Vec a) {
  const double l = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z);
  return l > 0.0 ? Vec{float(a.x / l), float(a.y / l), float(a.z / l)} : a;
}
inline void put(float* out, Vec v) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }

// The kind also decides the input numbers. Refract has its index of refraction at input 1, so
// quality, diffusion and bias move from inputs 1, 2, 3 to 2, 3, 4.
enum class Kind { Reflect, Refract };

// Everything a node saves and restores around its rays.
struct Saved {
  TR_World* world;
  TR_Globals* g;
  uint8_t nodeCacheOn;
  float Oi[3];
  float rayContinueBias, shadowSampleScale, ior;
  // Copies the state first and only then switches the node cache off, so the inputs a node
  // evaluates after this point run with nodeCacheOn at 0.
  Saved(TR_World* w, TR_Globals* globals) : world(w), g(globals) {
    nodeCacheOn = w->nodeCacheOn;
    memcpy(Oi, g->Oi, sizeof(Oi));
    rayContinueBias = w->rayContinueBias;
    shadowSampleScale = w->shadowSampleScale;
    ior = g->ior;
    w->nodeCacheOn = 0;
  }
  // Runs on every return path, after the returned colour has been computed, so the last ray still
  // sees the node's own bias, sample scale and ior.
  ~Saved() {
    world->nodeCacheOn = nodeCacheOn;
    memcpy(g->Oi, Oi, sizeof(Oi));
    world->rayContinueBias = rayContinueBias;
    world->shadowSampleScale = shadowSampleScale;
    g->ior = ior;
  }
};

// Concentric mapping of the unit square onto the unit disk.
void squareToDisk(float a, float b, float& r, double& angle) {
  // Takes a and b in [-1, 1]. The larger magnitude gives the radius and the ratio gives phi in
  // eighths of a turn: (1, 1) yields r = 1 and phi = 2 - 1 = 1, which is 45 degrees.
  double phi;
  // The centre needs its own case, as the branches below would divide 0 by 0.
  if (a == 0.0f && b == 0.0f) {
    r = 0.0f;
    angle = 0.0;
    return;
  }
  if (a >= -b) {
    if (a > b) {
      r = a;
      phi = double(b) / a;
      // Keeps phi from going negative in this wedge: (1, -0.5) gives -0.5 + 8 = 7.5 eighths. With
      // b = 0 the angle is a full turn, the same direction as 0.
      if (b <= 0.0f) phi += 8.0;
    } else {
      r = b;
      phi = 2.0 - double(a) / b;
    }
  } else {
    if (b >= a) {
      r = -a;
      phi = 4.0 + double(b) / a;
    } else {
      r = -b;
      phi = 6.0 + double(a) / -b;
    }
  }
  angle = phi * 0.7853981633845;
}

// A frame around D. The auxiliary axis is the one least aligned with D, so a
// direction along an axis still gets two valid tangents.
void frameAround(Vec D, Vec& T1, Vec& T2) {
  // For D = (0, 0, 1) the x axis is picked, giving T1 = (0, -1, 0) and T2 = (-1, 0, 0). Crossing D
  // with an axis parallel to it would give a zero tangent.
  const float ax = std::fabs(D.x), ay = std::fabs(D.y), az = std::fabs(D.z);
  const Vec a = ax <= ay && ax <= az ? Vec{1, 0, 0} : ay <= az ? Vec{0, 1, 0} : Vec{0, 0, 1};
  T1 = unit(cross(a, D));
  T2 = unit(cross(T1, D));
}

// Offset of a diffused ray: lens point index of the world's table mapped
// onto the unit disk of the frame (T1, T2); none without lens points.
Vec diskOffset(TR_LensTables const* lens, int index, Vec T1, Vec T2) {
  if (!lens || !lens->lensPoints) return Vec{0, 0, 0};
  // The mask wraps the index, so callers may pass a ray count plus a random offset without
  // checking the table's size. A lens point of (0.5, 0.5) maps to the centre and gives no offset.
  const TR_point2f lp = lens->lensPoints[index & lens->lensMask];
  float r;
  double angle;
  squareToDisk(2.0f * lp.x - 1.0f, 2.0f * lp.y - 1.0f, r, angle);
  return (T1 * float(std::sin(angle)) + T2 * float(std::cos(angle))) * r;
}

// A direction change carried through a mirror and through Snell's law
// (c = Nf · I), the normal held fixed.
Vec reflectedChange(Vec x, Vec Nf) { return x - Nf * (2.0f * dot(x, Nf)); }
Vec refractedChange(Vec x, Vec Nf, float c, float eta) {
  // The derivative of refractDir's factor eta * c + sqrt(k) with respect to c, times the change of
  // c, which is dot(x, Nf). Head on, with c = -1 and eta = 0.5, a sideways change has no part
  // along Nf and is simply halved.
  const float mu = (c * eta * eta / std::sqrt(1.0f - (1.0f - c * c) * eta * eta) + eta) * dot(x, Nf);
  return x * eta - Nf * mu;
}

// Geometric normal faced against the incident direction.
Vec facedNg(TR_World* world, TR_Globals* g) {
  // The result points to the side the incident ray comes from, and to the opposite side when
  // translucencyOn is 1. Reflected rays start offset along it, refracted rays offset against it.
  Vec ng = vec(g->Ng);
  if (dot(ng, vec(g->I)) > 0.0f) ng = -ng;
  if (world->translucencyOn == 1) ng = -ng;
  return ng;
}

// Snell's law for a unit incident I against Nf (c = Nf · I <= 0); the
// incident direction itself under total internal reflection.
Vec refractDir(Vec I, Vec Nf, float eta, float c) {
  const float k = 1.0f - (1.0f - c * c) * eta * eta;
  if (k < 0.0f) return I;
  return unit(I * eta - Nf * (eta * c + std::sqrt(k)));
}

// Traces one ray and returns what it sees with the background behind.
TR_rgbColor traceOne(TR_World* world, Vec origin, Vec D, Vec unbiased, TR_rgbColor Bg) {
  // O is the offset starting point, while extra hands the ray the shading point before the bias
  // was added.
  TR_point3 O = {origin.x, origin.y, origin.z}, Dir = {D.x, D.y, D.z}, extra = {unbiased.x, unbiased.y, unbiased.z};
  TR_rgbColor opacity{0, 0, 0};
  const TR_rgbColor c = trace(world, &O, Dir, &extra, &opacity);
  // The traced colour is already weighted by its opacity, so only the background is scaled,
  // channel by channel: colour 0.2 at opacity 0.25 over a background of 0.4 gives 0.2 + 0.75 * 0.4
  // = 0.5.
  return TR_rgbColor{c.r + (1.0f - opacity.r) * Bg.r, c.g + (1.0f - opacity.g) * Bg.g, c.b + (1.0f - opacity.b) * Bg.b};
}

TR_rgbColor rayNode(Kind kind, TR_World* world, SMP_node* node, TR_Globals* g) {
  if (!world || !node || !g) return TR_rgbColor{0, 0, 0};
  if (g->inLightLoop == 1 || world->noLightSpecular == 1 || world->isPrepass == 3) return TR_rgbColor{0, 0, 0};
  const bool reflect = kind == Kind::Reflect;
  // With nothing to trace against, the node is just its background input. This returns before
  // Saved is built, so that input is evaluated with the node cache as it was.
  if (world->rayAccelerator == 0 || world->numRayPrimitives == 0) return SMP_dispatchColorNode(world, node, g, 0);
  Saved saved(world, g);
  float eta = 1.0f;
  if (!reflect) {
    const float n = SMP_dispatchFloatNode(world, node, g, 1);
    // Ratio of the index on the incident side to that beyond the surface: from ior 1 into n = 1.5
    // it is 0.667. A zero n is kept out of the division.
    eta = n != 0.0f ? g->ior / n : g->ior;
    if (dot(vec(g->N), vec(g->I)) < 0.0f) {
      g->ior = n;
    } else {
      g->ior = 1.0f;
      eta = 1.0f / eta;
    }
  }
  const float quality = SMP_dispatchFloatNode(world, node, g, reflect ? 1 : 2);
  // Limits q to 1 through 10, so quality 0.2 gives 2 and anything from 1 up gives 10. fmax also
  // turns a quality that is not a number into 1.
  const float q = std::fmin(std::fmax(10.0f * quality, 1.0f), 10.0f);
  // The grid below shoots about q * q times as many rays, so each carries that much less of the
  // sample scale. The inputs read after this line are evaluated under the reduced scale too.
  world->shadowSampleScale = saved.shadowSampleScale / (q * q);
  const float d = SMP_dispatchFloatNode(world, node, g, reflect ? 2 : 3);
  const TR_rgbColor Bg = SMP_dispatchColorNode(world, node, g, 0);
  const float b = SMP_dispatchFloatNode(world, node, g, reflect ? 3 : 4);
  world->rayContinueBias = b;
  const float traceBias = float(0.03 * double(b));

  const Vec P = vec(g->P), E = vec(g->E), N = vec(g->N), Ngf = facedNg(world, g);
  // Reflection takes the grid path on every final render, even if only for one ray; refraction
  // takes it only with superSampleRays at 1. The rest goes through the single-ray path, which
  // ignores diffusion.
  const bool sampled = world->isPrepass == 0 && (reflect || world->superSampleRays == 1);
  if (!sampled) {
    if (reflect) {
      Vec Nf = dot(vec(g->NgOrig), vec(g->I)) > 0.0f ? -N : N;
      if (world->translucencyOn == 1) Nf = -Nf;
      const Vec Ie = unitD(P - E);
      const Vec D = unitD(Ie - Nf * (2.0f * dot(Nf, Ie)));
      float* dirs[2] = {world->rayDirDu, world->rayDirDv};
      // Bends the direction changes of the arriving ray in place, so this must happen before the
      // new ray is traced.
      for (float* v : dirs) put(v, reflectedChange(vec(v), Nf));
      world->rayDifferentialsSet = 1;
      world->rayContinueBias = traceBias;
      return traceOne(world, P + Ngf * b, D, P, Bg);
    }
    Vec Nf = N;
    const Vec I = vec(g->I);
    float c = dot(Nf, I);
    if (c > 0.0f) Nf = -N, c = -c;
    const double k = 1.0 - (1.0 - double(c) * c) * double(eta) * eta;
    const Vec D = k < 0.0 ? I : unitD(I * eta - Nf * float(eta * c + std::sqrt(k)));
    // The refracted footprint is not available: the ray traces without one.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 3; ++i) world->rayDirDu[i] = world->rayDirDv[i] = nan;
    world->rayDifferentialsSet = 1;
    world->rayContinueBias = traceBias;
    return traceOne(world, P - Ngf * b, D, P, Bg);
  }

  // Uses the saved scale, not the one already divided by q * q. Reflection without supersampling
  // gets s = 1, hence a step of 1 and a single ray at u = v = 0.
  const float s = reflect && world->superSampleRays != 1 ? 1.0f : q * q * saved.shadowSampleScale;
  // With q = 2 and a saved scale of 1, s is 4 and the step 0.5, giving 2 by 2 rays. fmin caps the
  // step at 1, also when s is zero or negative, so the loops visit at least one point.
  const float step = std::fmin(1.0f, 1.0f / std::sqrt(s));
  const Vec dPu = vec(g->dPdu) * float(g->gridDu), dPv = vec(g->dPdv) * float(g->gridDv);
  const Vec dNu = vec(g->dNdu) * float(g->gridDu), dNv = vec(g->dNdv) * float(g->gridDv);
  float j;
  if (world->rayLevel < 1)
    j = TR_noise_jitter1D(int(g->screenP[1]), int(g->screenP[0]));
  else
    j = TR_nextRandom(world);
  // Starts each shading point at a different place in the lens table. Below rayLevel 1 the start
  // depends only on the screen position, so it repeats for the same pixel; deeper rays draw from
  // the random sequence.
  const int offset = int(j * 1024.0f);
  TR_LensTables const* lens = static_cast<TR_LensTables const*>(world->lensTables);
  const float eyeDistance = std::sqrt(dot(P - E, P - E));
  double sum[3] = {0, 0, 0};
  int count = 0;
  bool framed = false;
  Vec T1{0, 0, 0}, T2{0, 0, 0};
  for (float u = 0.0f; u < 1.0f; u += step) {
    for (float v = 0.0f; v < 1.0f; v += step) {
      const Vec Ps = P + dPu * u + dPv * v;
      // A grid point on the eye has no incident direction to mirror. Skipping it can leave count
      // at 0, which is why the average is guarded after the loops.
      if (reflect && Ps.x == E.x && Ps.y == E.y && Ps.z == E.z) continue;
      // Reflection keeps one normal for the whole micropolygon; refraction interpolates it across
      // the grid.
      const Vec Ns = reflect ? N : unit(N + dNu * u + dNv * v);
      const Vec Is = unit(Ps - E);
      Vec Nf;
      if (reflect)
        Nf = dot(vec(g->NgOrig), Is) > 0.0f ? -N : N;
      else
        Nf = dot(Ns, Is) > 0.0f ? -Ns : Ns;
      if (world->translucencyOn == 1) Nf = -Nf;
      const float c = dot(Nf, Is);
      const Vec D = reflect ? unitD(Is - Nf * (2.0f * c)) : refractDir(Is, Nf, eta, c);
      // The frame is built around the first ray's direction and shared by the rest of the grid, so
      // all disk offsets lie in one plane.
      if (!framed) {
        frameAround(D, T1, T2);
        framed = true;
      }
      const Vec disk = diskOffset(lens, count + offset, T1, T2);
      // Diffusion is a tenth of the disk's radius at unit distance: d = 1 allows an offset of 0.1,
      // a tilt of up to about 6 degrees.
      Vec dir = D + disk * (d / 10.0f);
      if (!reflect) dir = unit(dir);
      const Vec origin = reflect ? Ps + Ngf * b : Ps - Ngf * b;
      // Footprint of the ray: origin changes over the micropolygon, direction
      // changes through the optics with the normal held fixed.
      const float scale = reflect ? 1.0f : step;
      const Vec oDu = dPu * scale, oDv = dPv * scale;
      put(world->rayOriginDu, oDu);
      put(world->rayOriginDv, oDv);
      // Seen from the eye, a shift of 0.1 at distance 10 swings the incident direction by about
      // 0.01.
      const Vec du = eyeDistance > 0.0f ? oDu * (1.0f / eyeDistance) : Vec{0, 0, 0};
      const Vec dv = eyeDistance > 0.0f ? oDv * (1.0f / eyeDistance) : Vec{0, 0, 0};
      auto bend = [&](Vec x) { return reflect ? reflectedChange(x, Nf) : refractedChange(x, Nf, c, eta); };
      // The factor d + 1 widens the footprint along with the cone, and leaves it as it is without
      // diffusion.
      put(world->rayDirDu, bend(du) * (d + 1.0f));
      put(world->rayDirDv, bend(dv) * (d + 1.0f));
      world->rayDifferentialsSet = 1;
      world->rayContinueBias = traceBias;
      const TR_rgbColor got = traceOne(world, origin, dir, Ps, Bg);
      sum[0] += got.r, sum[1] += got.g, sum[2] += got.b;
      ++count;
    }
  }
  if (count == 0) return TR_rgbColor{float(sum[0]), float(sum[1]), float(sum[2])};
  return TR_rgbColor{float(sum[0] / count), float(sum[1] / count), float(sum[2] / count)};
}

inline TR_point3f pt(Vec v) { return TR_point3f{v.x, v.y, v.z}; }
inline Vec vc(TR_point3f p) { return Vec{p.x, p.y, p.z}; }

// The background behind a traced ray, weighted.
void addWeighted(double sum[3], float k, TR_rgbColor c) {
  // Weights are Kr or Kt. The sum is kept in double across the whole grid.
  sum[0] += double(k) * c.r, sum[1] += double(k) * c.g, sum[2] += double(k) * c.b;
}

TR_rgbColor fresnelNode(TR_World* world, SMP_node* node, TR_Globals* g) {
  if (!world || !node || !g) return TR_rgbColor{0, 0, 0};
  if (g->inLightLoop == 1 || world->noLightSpecular == 1 || world->isPrepass == 3) return TR_rgbColor{0, 0, 0};
  Saved saved(world, g);
  const float rayWeight = world->rayWeight;
  // Saved does not cover rayWeight, which is changed before each ray below; this puts it back on
  // every return path.
  struct RestoreWeight {
    TR_World* w;
    float v;
    ~RestoreWeight() { w->rayWeight = v; }
  } restoreWeight{world, rayWeight};
  const float n = SMP_dispatchFloatNode(world, node, g, 1);
  float eta = n != 0.0f ? g->ior / n : g->ior;
  if (dot(vec(g->N), vec(g->I)) < 0.0f) {
    g->ior = n;
  } else {
    g->ior = 1.0f;
    eta = 1.0f / eta;
  }
  const float quality = SMP_dispatchFloatNode(world, node, g, 2);
  const float q = std::fmin(std::fmax(10.0f * quality, 1.0f), 10.0f);
  world->shadowSampleScale = saved.shadowSampleScale / (q * q);
  const float d = SMP_dispatchFloatNode(world, node, g, 3);
  const TR_rgbColor Bg = SMP_dispatchColorNode(world, node, g, 0);
  // There is no bias input here. The rays keep 0.3 as rayContinueBias unscaled, where rayNode
  // reduces its bias to 0.03 of the input.
  const float b = 0.3f;
  world->rayContinueBias = b;
  const Vec P = vec(g->P), E = vec(g->E), N = vec(g->N), Ngf = facedNg(world, g);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  double sum[3] = {0, 0, 0};

  if (!(world->isPrepass == 0 && world->superSampleRays == 1)) {
    Vec Nf = dot(N, vec(g->I)) > 0.0f ? -N : N;
    if (world->translucencyOn == 1) Nf = -Nf;
    float Kr = 0, Kt = 0;
    TR_point3f R{0, 0, 0}, T{0, 0, 0};
    fresnel_RT(TR_point3f{g->I[0], g->I[1], g->I[2]}, pt(Nf), eta, &Kr, &Kt, &R, &T);
    // A weak branch is chosen at random instead of traced: the expected
    // result stays, the second ray is saved.
    if (Kt * rayWeight < 0.005f) {
      // With Kr = 0.6, Kt = 0.4 and a rayWeight of 0.01, the product 0.004 is under the limit, so
      // one ray is traced at full weight: the reflected one about 60% of the time. Deep in the ray
      // tree this stops each hit from doubling the rays.
      const bool reflectOnly = TR_nextRandom(world) > Kt;
      Kr = reflectOnly ? 1.0f : 0.0f;
      Kt = reflectOnly ? 0.0f : 1.0f;
    } else if (Kr * rayWeight < 0.005f) {
      const bool refractOnly = TR_nextRandom(world) > Kr;
      Kt = refractOnly ? 1.0f : 0.0f;
      Kr = refractOnly ? 0.0f : 1.0f;
    }
    float* dirs[2] = {world->rayDirDu, world->rayDirDv};
    // Must come before the reflected ray and before the refracted branch overwrites these arrays,
    // as it reads the arriving ray's changes from them.
    for (float* v : dirs) put(v, reflectedChange(vec(v), Nf));
    world->rayDifferentialsSet = 1;
    if (Kr > 0.0f) {
      // The weight shrinks with every bounce, so later fresnel nodes reach the random choice above
      // sooner.
      world->rayWeight = Kr * rayWeight;
      addWeighted(sum, Kr, traceOne(world, P + Ngf * b, vc(R), P, Bg));
    }
    for (int i = 0; i < 3; ++i) world->rayDirDu[i] = world->rayDirDv[i] = nan;
    world->rayDifferentialsSet = 1;
    if (Kt > 0.0f) {
      world->rayWeight = Kt * rayWeight;
      addWeighted(sum, Kt, traceOne(world, P - Ngf * b, vc(T), P, Bg));
    }
    return TR_rgbColor{float(sum[0]), float(sum[1]), float(sum[2])};
  }

  const float s = q * q * saved.shadowSampleScale;
  const float step = std::fmin(1.0f, 1.0f / std::sqrt(s));
  const Vec dPu = vec(g->dPdu) * float(g->gridDu), dPv = vec(g->dPdv) * float(g->gridDv);
  const Vec dNu = vec(g->dNdu) * float(g->gridDu), dNv = vec(g->dNdv) * float(g->gridDv);
  // Scaling the screen position by rayWeight makes the table start depend on the weight as well as
  // the pixel.
  const float j = world->rayLevel < 1
                      ? TR_noise_jitter1D(int(g->screenP[1] * rayWeight), int(g->screenP[0] * rayWeight))
                      : TR_nextRandom(world);
  const int offset = int(j * 1024.0f);
  TR_LensTables const* lens = static_cast<TR_LensTables const*>(world->lensTables);
  const float eyeDistance = std::sqrt(dot(P - E, P - E));
  int count = 0;
  bool framed = false;
  Vec T1{0, 0, 0}, T2{0, 0, 0};
  for (float u = 0.0f; u < 1.0f; u += step) {
    for (float v = 0.0f; v < 1.0f; v += step) {
      const Vec Ps = P + dPu * u + dPv * v;
      const Vec Ns = N + dNu * u + dNv * v;
      const Vec Is = unit(Ps - E);
      Vec Nf = dot(Ns, Is) > 0.0f ? -Ns : Ns;
      if (world->translucencyOn == 1) Nf = -Nf;
      float Kr = 0, Kt = 0;
      TR_point3f R{0, 0, 0}, T{0, 0, 0};
      fresnel_RT(pt(Is), pt(Nf), eta, &Kr, &Kt, &R, &T);
      if (!framed) {
        // One frame, around the first refracted direction, serves both rays, so each pair shares
        // the same disk offset.
        frameAround(vc(T), T1, T2);
        framed = true;
      }
      const Vec disk = diskOffset(lens, count + offset, T1, T2);
      const Vec oDu = dPu * step, oDv = dPv * step;
      put(world->rayOriginDu, oDu);
      put(world->rayOriginDv, oDv);
      const Vec du = eyeDistance > 0.0f ? oDu * (1.0f / eyeDistance) : Vec{0, 0, 0};
      const Vec dv = eyeDistance > 0.0f ? oDv * (1.0f / eyeDistance) : Vec{0, 0, 0};
      const float c = dot(Nf, Is);
      auto refl = [&](Vec x) { return reflectedChange(x, Nf); };
      auto refr = [&](Vec x) { return refractedChange(x, Nf, c, eta); };
      // These changes apply to the reflected ray only and are replaced before the refracted one.
      // In this path both rays are traced at every grid point, however small their weights.
      put(world->rayDirDu, refl(du) * (d + 1.0f));
      put(world->rayDirDv, refl(dv) * (d + 1.0f));
      world->rayDifferentialsSet = 1;
      world->rayContinueBias = b;
      world->rayWeight = Kr * rayWeight;
      addWeighted(sum, Kr, traceOne(world, Ps + Ngf * b, vc(R) + disk * (d / 10.0f), Ps, Bg));
      // Only the reflected ray's footprint widens with the diffusion.
      put(world->rayDirDu, refr(du));
      put(world->rayDirDv, refr(dv));
      world->rayWeight = Kt * rayWeight;
      addWeighted(sum, Kt, traceOne(world, Ps - Ngf * b, vc(T) + disk * (d / 10.0f), Ps, Bg));
      ++count;
    }
  }
  if (count == 0) return TR_rgbColor{0, 0, 0};
  return TR_rgbColor{float(sum[0] / count), float(sum[1] / count), float(sum[2] / count)};
}

}  // namespace

// The unnamed last argument is ignored here and in the two entry points below.
TR_rgbColor SMP_shadernode_raytrace_reflect(TR_World* world, SMP_node* node, TR_Globals* globals, int) {
  return rayNode(Kind::Reflect, world, node, globals);
}

TR_rgbColor SMP_shadernode_raytrace_refract(TR_World* world, SMP_node* node, TR_Globals* globals, int) {
  return rayNode(Kind::Refract, world, node, globals);
}

// Inputs are 0 background, 1 index of refraction, 2 quality and 3 diffusion, numbered as for
// refract but without a bias.
TR_rgbColor SMP_shadernode_raytrace_fresnel(TR_World* world, SMP_node* node, TR_Globals* globals, int) {
  return fresnelNode(world, node, globals);
}
