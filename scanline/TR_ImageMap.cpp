// The image map node: the texture colour at the shading point's surface
// coordinates, scaled, offset, clamped or tiled, blended from white by the
// texture strength.
#include <cmath>

#include "EFITextureCache.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

namespace {

enum {
  kSource = 0, kUScale = 2, kVScale = 3, kUOffset = 4, kVOffset = 5, kCoords = 6, kMapped = 7, kBackground = 8,
  kMirrorU = 10, kMirrorV = 11, kStrength = 12, kFiltering = 13
};

float Value(SMP_node* node, int input) {
  return input < node->inputSize ? node->inputs[input].theColor[0] : 0.0f;
}

// Tiles one coordinate into [0, 1], mirroring odd tiles when asked.
float Tile(float x, bool mirror) {
  float r = x;
  if (x < 0.0f) {
    r = std::fmod(x, 1.0f);
    if (r < 0.0f) r += 1.0f;
  } else if (x > 1.0f) {
    r = std::fmod(x, 1.0f);
  }
  if (mirror) {
    const long n = static_cast<long>(x);
    if ((n > 0 && n % 2 != 0) || (n < 0 && n % 2 == 0)) r = 1.0f - r;
  }
  return r;
}

float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

}  // namespace

TR_rgbColor SMP_shadernode_image(TR_World* world, SMP_node* node, TR_Globals* globals, int) {
  const TR_rgbColor white{1.0f, 1.0f, 1.0f};
  if (!world || !node || !globals || node->inputSize <= kStrength) return white;
  const float su = SMP_dispatchFloatNode(world, node, globals, kUScale);
  const float sv = SMP_dispatchFloatNode(world, node, globals, kVScale);
  const float ou = SMP_dispatchFloatNode(world, node, globals, kUOffset);
  const float ov = SMP_dispatchFloatNode(world, node, globals, kVOffset);
  const float k = Value(node, kStrength);
  if (su == 0.0f && sv == 0.0f) return white;
  float ds = static_cast<float>(globals->du), dt = static_cast<float>(globals->dv);
  float s, t;
  if (static_cast<int>(Value(node, kCoords)) == 2) {
    s = std::fabs(sv) < 1e-5f ? 0.0f : ((1.0f - globals->t) - ov) / sv;
    t = std::fabs(su) < 1e-5f ? 1.0f : ((1.0f - globals->s) - ou) / su;
    std::swap(ds, dt);
  } else {
    s = std::fabs(su) < 1e-5f ? 0.0f : (globals->s - ou) / su;
    t = std::fabs(sv) < 1e-5f ? 1.0f : (globals->t - ov) / sv;
  }
  const int mapped = static_cast<int>(Value(node, kMapped));
  if (mapped == 3) {
    s = Clamp01(s);
    t = Clamp01(t);
  } else if (mapped == 4) {
    s = Tile(s, Value(node, kMirrorU) > 0.0f);
    t = Tile(t, Value(node, kMirrorV) > 0.0f);
  }
  TR_rgbColor c = white;
  if (t > 1.0f || s < 0.0f || s > 1.0f || t < 0.0f) {
    c = SMP_dispatchColorNode(world, node, globals, kBackground);
  } else if (world->textureCache && node->inputs[kSource].theString) {
    ds = std::fabs(ds) < 1.0f ? std::fabs(ds) : 1.0f;
    dt = std::fabs(dt) < 1.0f ? std::fabs(dt) : 1.0f;
    EFITextureCache::FilterType filter = EFITextureCache::eFilterEWA;
    const int filtering = static_cast<int>(Value(node, kFiltering));
    if (world->isPrepass != 0 || world->rayQueryKind == 2)
      filter = static_cast<EFITextureCache::FilterType>(3);
    else if (filtering == 1)
      filter = world->hider == 1 ? EFITextureCache::eFilterEWA : EFITextureCache::eFilterBilinear;
    else if (filtering == 2)
      filter = EFITextureCache::eFilterTriLinear;
    else if (filtering == 4) {
      ds *= 0.25f;
      dt *= 0.25f;
    }
    world->textureCache->Lookup(node->inputs[kSource].theString, c.r, c.g, c.b, filter, Clamp01(s), Clamp01(t), ds,
                                dt);
  }
  return TR_rgbColor{(1.0f - k) + c.r * k, (1.0f - k) + c.g * k, (1.0f - k) + c.b * k};
}
