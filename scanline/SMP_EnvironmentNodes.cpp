// Light from the environment: the atmosphere node (depth cueing and a lit
// medium between the eye and each shaded point) and the probe-light node
// (a light probe's nine spherical-harmonic rows evaluated at the normal).

#include <cmath>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"
#include "TR_World.h"

using namespace smpkit;

namespace {

enum {
  kDepthCueOn,
  kVolumeOn,
  kDepthCueColor,
  kDepthCueStart,
  kDepthCueEnd,
  kVolumeColor,
  kVolumeDensity,
  kVolumeStepSize,
  kVolumeNoise
};
// The nine rows from kL00 on must stay consecutive and in this order: the probe-light node reads
// them as kL00 + i and then names them by position.
enum { kExposure, kSaturation, kSurfaceColor, kL00, kL1_1, kL10, kL11, kL2_2, kL2_1, kL2_0, kL21, kL22 };

// The atmosphere weight of the light the loop has just produced.
float atmosphereWeight(TR_World* world) {
  // The loop index has already moved past the light in hand, hence one back. An index outside the
  // list weighs 0, so that light adds nothing.
  const int i = world->lightLoopIndex - 1;
  if (!world->lights || i < 0 || i >= world->lights->count) return 0.0f;
  return world->lights->lights[i].params_f[17];
}

// The light reaching Q: each light's colour and ambient part, shadowed and
// weighted by its atmosphere weight.
TR_rgbColor mediumLight(TR_World* world, TR_Globals* g) {
  // The march calls this once per step, and each step needs the whole set of lights again from its
  // own position.
  world->lightLoopRestart = 1;
  world->reducedShadowSamples = 1;
  TR_rgbColor sum = kBlack;
  while (nextLight(world, g)) {
    const float w = atmosphereWeight(world);
    const TR_rgbColor c = add(rgb3(g->Cl), rgb3(g->ClAmbient));
    sum = add(sum, mul(mul(c, rgb3(g->lightVisibility)), w));
  }
  world->reducedShadowSamples = 0;
  return sum;
}

}  // namespace

TR_rgbColor SMP_shadernode_atmosphere(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  // The inputs below are evaluated at many positions within one shading, and a cached value would
  // repeat the first position's answer at the others. Every return from here on has to put the old
  // setting back.
  const uint8_t cacheOn = world->nodeCacheOn;
  world->nodeCacheOn = 0;
  const float dc = value(world, node, g, kDepthCueOn);
  const float vo = value(world, node, g, kVolumeOn);
  if (g->inLightLoop == 1) {
    world->nodeCacheOn = cacheOn;
    return kBlack;
  }
  const TR_rgbColor Ci = rgb3(g->Ci);
  if (dc < 1 && vo < 1) {
    world->nodeCacheOn = cacheOn;
    return Ci;
  }
  const TR_point3f toEye = sub(pt(g->E), pt(g->P));
  const float d = float(length(toEye));
  const TR_point3f dir = normalize(toEye);
  TR_rgbColor a = Ci;
  if (dc >= 1) {
    const TR_rgbColor cd = color(world, node, g, kDepthCueColor);
    // Start, end and step size are all scaled by 10 to compare with d. With start 1 and end 3 the
    // ramp runs from 10 to 30, so a point at distance 20 is blended halfway to the cue colour.
    const float s0 = value(world, node, g, kDepthCueStart) * 10;
    const float s1 = value(world, node, g, kDepthCueEnd) * 10;
    if (d <= s0)
      a = Ci;
    else if (d < s1 && s0 != s1)
      a = add(Ci, mul(sub(cd, Ci), (d - s0) / (s1 - s0)));
    else
      a = cd;
  }
  TR_rgbColor m = kBlack;
  if (vo >= 1) {
    float step = value(world, node, g, kVolumeStepSize) * 10;
    const float jn = value(world, node, g, kVolumeNoise);
    const TR_point3f P0 = pt(g->P), PRef0 = pt(g->PRef);
    auto moveTo = [g](TR_point3f q) {
      g->P[0] = g->PRef[0] = q.x;
      g->P[1] = g->PRef[1] = q.y;
      g->P[2] = g->PRef[2] = q.z;
    };
    if (step > 0) {
      float jitter = jn;
      // Without supersampled rays the march collapses to a single sample that stands for the whole
      // distance, its place set by the jitter alone.
      if (!world->superSampleRays) {
        step = d;
        jitter = 1;
      }
      if (d > 0 && step > 0) {
        // The distance marched is kept in double precision: in single
        // precision a step shorter than half a unit in the last place of
        // the distance so far no longer moves it on, and the march would
        // never reach a far point.
        for (double t = 0;;) {
          // The march runs from the shaded point towards the eye, and P and PRef move along so
          // that the inputs and the lights see the sample's position.
          TR_point3f Q = add(P0, mul(dir, float(t)));
          if (jitter > 0) {
            const float j = TR_noise_jitter1D(int(g->screenP[0]), int(g->screenP[1]));
            Q = add(Q, mul(dir, j * step * jitter));
          }
          moveTo(Q);
          const float rho = value(world, node, g, kVolumeDensity);
          const TR_rgbColor cv = color(world, node, g, kVolumeColor);
          const TR_rgbColor lsum = mediumLight(world, g);
          // The division by 10 undoes the scaling of the step size. The last segment counts only
          // for the length left: with d = 25 and step = 10 the samples at t = 0, 10 and 20 weigh
          // 10, 10 and 5 times rho / 10.
          float weight = rho * step / 10;
          const float left = float(d - t);
          if (step > left) weight = left * (rho * step / 10) / step;
          m = add(m, mul(mul(cv, lsum), weight));
          if (!(d > t + step)) break;
          t += step;
        }
      }
    } else {
      // A step size of zero or less takes a closed form instead of a march: density and colour are
      // read once, at the shaded point, and T is the exponential falloff over d, 1 at density 0
      // and about 0.37 at density 0.1 and distance 10.
      const float rho = value(world, node, g, kVolumeDensity);
      const TR_rgbColor cv = color(world, node, g, kVolumeColor);
      const float T = float(std::exp(-double(d) * rho));
      while (nextLight(world, g)) {
        const TR_rgbColor lit = mul(mul(add(rgb3(g->Cl), rgb3(g->ClAmbient)), rgb3(g->lightVisibility)), cv);
        m = mixColor(lit, m, T);
      }
    }
    // moveTo writes the same position to P and PRef, so PRef, which may have differed, is restored
    // separately after it.
    moveTo(P0);
    g->PRef[0] = PRef0.x, g->PRef[1] = PRef0.y, g->PRef[2] = PRef0.z;
  }
  world->nodeCacheOn = cacheOn;
  TR_rgbColor out;
  float* o = &out.r;
  float const* am = &a.r;
  float const* mm = &m.r;
  // This reduces to a * (1 - kk) + m, channel by channel: the medium covers the surface as far as
  // it is bright. With a = 0.8 and m = 0.25 the result is 0.6 + 0.25 = 0.85; from m = 1 on,
  // nothing of a is left.
  for (int k = 0; k < 3; ++k) {
    const float kk = std::fmin(std::fmax(mm[k], 0.0f), 1.0f);
    o[k] = (am[k] + mm[k]) + (mm[k] - (am[k] + mm[k])) * kk;
  }
  return out;
}

TR_rgbColor SMP_shadernode_probelight(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  if (g->inLightLoop == 1 || world->isPrepass == 3) return kBlack;
  const float x = g->N[0], y = g->N[1], z = -g->N[2];
  const float sat = value(world, node, g, kSaturation);
  const TR_rgbColor sc = color(world, node, g, kSurfaceColor);
  TR_rgbColor L[9];
  for (int i = 0; i < 9; ++i) L[i] = color(world, node, g, kL00 + i);
  const TR_rgbColor &L00 = L[0], &L1_1 = L[1], &L10 = L[2], &L11 = L[3], &L2_2 = L[4], &L2_1 = L[5], &L2_0 = L[6],
                    &L21 = L[7], &L22 = L[8];
  // For N = (0, 0, -1), z becomes 1 and the sum below shrinks to 0.886227 L00 + 0.495417 L2_0 +
  // 1.023328 L10, the middle factor being c3 - c5.
  constexpr float c1 = 0.429043f, c3 = 0.743125f, c4 = 0.886227f, c5 = 0.247708f;
  TR_rgbColor E;
  for (int k = 0; k < 3; ++k) {
    auto at = [k](TR_rgbColor const& c) { return (&c.r)[k]; };
    (&E.r)[k] = c1 * at(L22) * (x * x - y * y) + c3 * at(L2_0) * z * z + c4 * at(L00) - c5 * at(L2_0) +
                2 * c1 * (at(L2_2) * x * y + at(L21) * x * z + at(L2_1) * y * z) +
                1.023328f * (at(L11) * x + at(L1_1) * y + at(L10) * z);
  }
  E = mul(E, value(world, node, g, kExposure));
  // Saturation acts on the exposed light only; the surface colour is multiplied in afterwards and
  // keeps its own saturation. A saturation of 0 leaves grey light.
  TR_hsvColor hsv = rgb2hsv(E);
  hsv.s *= sat;
  return mul(hsv2rgb(hsv), sc);
}
