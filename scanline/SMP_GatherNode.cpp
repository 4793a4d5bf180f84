// The gather node: light reflected by the surrounding surfaces, averaged
// over ray-traced samples in a cone around the normal. Bright hits reach
// further than dark ones. With the irradiance cache on, nearby results are
// reused and every computed point seeds the cache.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"
#include "TR_Caches.h"
#include "TR_GlobalIllum.h"
#include "TR_World.h"

using namespace smpkit;

namespace {
enum { kSamples, kMaxDist, kRayBias, kAngle };

// The irradiance cache's id of a gather node's results: their own, apart
// from the indirect light's (whose ids are its path depths, below 256), and
// one for each distance, bias and cone angle, since gathered colour depends
// on all three. The low 8 bits stay clear, so the results are saved with
// the cache as the top level's indirect light is.
int gatherCacheId(float maxDist, float bias, float angle) {
  uint32_t h = 0x811C9DC5u;
  const float values[3] = {maxDist, bias, angle};
  for (float v : values) {
    uint32_t bits;
    memcpy(&bits, &v, sizeof(bits));
    h = (h ^ bits) * 0x01000193u;
    h ^= h >> 13;
  }
  return int(h % ((1u << 18) - 1) + 1) << 8;
}
}  // namespace

TR_rgbColor SMP_shadernode_gather(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  if (g->inLightLoop == 1 || world->fullShading == 0 || world->isPrepass == 3) return kBlack;
  const float samples = value(world, node, g, kSamples);
  const float dm = value(world, node, g, kMaxDist);
  const float bias = value(world, node, g, kRayBias);
  const float angle = value(world, node, g, kAngle);
  // Every sample is a ray and the shading of its hit. A count past the
  // indirect light's 64 x 64 per point is held there, like the occlusion
  // node's: converted plainly, a huge one is undefined (it came out as no
  // samples at all) and a merely large one keeps the frame busy for hours.
  const int n = TR_wholeCount(samples, TR_kMaxIndirectSamples);
  TR_point3 O;
  for (int k = 0; k < 3; ++k) O[k] = g->P[k] + g->N[k] * bias;
  TR_IrradianceCache* cache = world->irradianceCache;
  const int id = gatherCacheId(dm, bias, angle);
  if (cache) {
    TR_rgbColor cached{0, 0, 0};
    if (cache->Lookup(world, O, g->N, g->Ng, &cached, 0, 0, 0, id, -1) && world->maxError > 0) return cached;
  }
  TR_rgbColor c = kBlack, hitColour = kBlack, hitOpacity = kBlack;
  TR_point3 hitP = {0, 0, 0};
  unsigned char hit = 0;
  int count = 0;
  double h = 0;
  while (gather(world, g, "Illuminance", O, g->N, angle, n, &hit, &hitColour, &hitOpacity, &hitP,
                static_cast<void*>(nullptr))) {
    ++count;
    const double dist = std::sqrt(double(O[0] - hitP[0]) * (O[0] - hitP[0]) + double(O[1] - hitP[1]) * (O[1] - hitP[1]) +
                                  double(O[2] - hitP[2]) * (O[2] - hitP[2]));
    h += 1.0 / dist;
    const float mc = std::fmax(hitColour.r, std::fmax(hitColour.g, hitColour.b));
    if (mc > 0) c = add(c, mul(hitColour, 1 - smoothstep(0, mc * dm, float(dist))));
  }
  if (count) c = mul(c, 1.0f / count);
  if (n != 1 && cache && world->maxError > 0) {
    float R;
    if (h != 0)
      R = float(count / h);
    else
      R = float(std::fmin(float(g->gridDu) * length(pt(g->dPdu)), float(g->gridDv) * length(pt(g->dPdv))) *
                world->maxIrradianceSampleSize);
    const TR_point3 X = {0, 0, 0};
    const TR_point3 zero[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    cache->AddSample(O, g->N, c, R, X, zero, zero, 0, 0, id, 0);
  }
  return c;
}
