// The gamma curve, the microfacet highlight, the polygon-strand hair shader,
// the Fresnel blend of two colours, the two evaluators of compound nodes and
// the evaluator of the volume kind, which the scanline engine renders black.

#include <cmath>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"

using namespace smpkit;

namespace {

// base^p, or 0 where the power has no real value. An exponent of no number
// (a gamma or strand exponent of NaN) has none either; left to pow it put
// NaN into the picture.
float SafePow(float base, float p) {
  if (base == 0.0f && p <= 0.0f) return 0.0f;
  if (base < 0.0f && std::fmod(p, 1.0f) != 0.0f) return 0.0f;
  const float power = std::pow(base, p);
  return std::isnan(power) ? 0.0f : power;
}

// The angle between the strand and H enters as its sine, raised to the
// exponent; a tangent along H gives no highlight.
float StrandHighlight(TR_point3f T, TR_point3f H, float exponent) {
  const float a = dot(T, H);
  const float s = 1.0f - a * a;
  return SafePow(s > 0.0f ? std::sqrt(s) : 0.0f, exponent);
}

}  // namespace

TR_rgbColor SMP_shadernode_gamma(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kColor, kInverse, kUseCustom, kGamma };
  float gamma = world->gamma;
  const TR_rgbColor c = color(world, node, g, kColor);
  const float inverse = value(world, node, g, kInverse);
  if (value(world, node, g, kUseCustom) > 0.0f) gamma = value(world, node, g, kGamma);
  if (gamma == 0.0f) return kBlack;
  const float p = int(inverse) == 0 ? 1.0f / gamma : gamma;
  return rgb(SafePow(c.r, p), SafePow(c.g, p), SafePow(c.b, p));
}

TR_rgbColor SMP_shadernode_microfacet(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kSpecularColor, kRoughness, kKs };
  if (unlit(world, g)) return kBlack;
  const TR_point3f V = normalize(pt(g->I));
  const TR_point3f Nf = faceForward(world, g);
  const TR_rgbColor Cs = color(world, node, g, kSpecularColor);
  float m = value(world, node, g, kRoughness);
  const float ks = value(world, node, g, kKs);
  if (std::fabs(m) < 1e-7f) m = 1e-7f;
  const float m2 = m * m;
  TR_rgbColor sum = kBlack;
  while (nextLight(world, g)) {
    const TR_point3f L = pt(g->L);
    const float n = dot(Nf, L);
    if (!(n > 0.0f)) continue;
    const TR_point3f h = sub(L, V);
    const TR_point3f H = normalize(h);
    // Unit vectors along each other can dot to a little over 1; acos of
    // that is NaN and left the middle of the highlight black.
    const float c = std::fmin(dot(Nf, H), 1.0f);
    const float t = std::tan(std::acos(c));
    const float c2 = c * c;
    const float B = std::exp(-(t * t) / m2) / (m2 * c2 * c2);
    const float Bp = std::pow(2.0f * 0.5f * std::pow(B, 0.1f), 10.0f);
    const float hh = dot(h, h);
    float s = hh > 0.0f ? Bp / hh : 0.0f;
    if (!(s > 0.0f)) s = 0.0f;
    const TR_rgbColor light = mul(mul3(g->lightVisibility, g->ClSpecular), Cs);
    sum = add(sum, mul(light, n * ks * s));
  }
  return sum;
}

TR_rgbColor SMP_shadernode_polygonhair(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kShift1, kShift2, kExponent1, kExponent2, kDiffuse, kSpecular1, kSpecular2, kDirection };
  if (unlit(world, g)) return kBlack;
  const float shift1 = value(world, node, g, kShift1), shift2 = value(world, node, g, kShift2);
  const float e1 = value(world, node, g, kExponent1), e2 = value(world, node, g, kExponent2);
  const TR_rgbColor Kd = color(world, node, g, kDiffuse);
  const TR_rgbColor Ks1 = color(world, node, g, kSpecular1);
  const TR_rgbColor Ks2 = color(world, node, g, kSpecular2);
  const TR_point3f T = value(world, node, g, kDirection) == 1.0f ? pt(g->dPdv) : pt(g->dPdu);
  const TR_point3f N = pt(g->N);
  const TR_point3f T1 = normalize(add(T, mul(N, shift1)));
  const TR_point3f T2 = normalize(add(T, mul(N, shift2)));
  // The eye position taken as a direction, as the strands were tuned with.
  const TR_point3f W = normalize(pt(g->E));
  TR_rgbColor sum = kBlack;
  while (nextLight(world, g)) {
    const TR_point3f L = pt(g->L);
    const TR_point3f h = add(L, W);
    TR_rgbColor specular = kBlack;
    if (dot(h, h) > 0.0f) {
      const TR_point3f H = normalize(h);
      const float s1 = StrandHighlight(T1, H, e1), s2 = StrandHighlight(T2, H, e2);
      specular = mul(add(mul(Ks1, s1), mul(Ks2, s2)), rgb3(g->ClSpecular));
    }
    const float w = std::fmax(0.0f, 0.75f * dot(N, L) + 0.25f);
    sum = add(sum, mul(rgb3(g->lightVisibility), add(mul(mul(Kd, w), rgb3(g->Cl)), specular)));
  }
  TR_rgbColor ambient = kBlack;
  while (nextLight(world, g)) ambient = add(ambient, mul3(g->lightVisibility, g->ClAmbient));
  return add(sum, mul(Kd, ambient));
}

TR_rgbColor SMP_shadernode_fresnel_blend(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kOuter, kInner, kIor };
  const TR_rgbColor outer = color(world, node, g, kOuter);
  const TR_rgbColor inner = color(world, node, g, kInner);
  const float eta = value(world, node, g, kIor);
  float kr = 0.0f, kt = 0.0f;
  fresnel(pt(g->I), pt(g->N), eta, &kr, &kt, false);
  return add(mul(outer, kr), mul(inner, kt));
}

TR_rgbColor SMP_shadernode_compound(TR_World*, SMP_node*, TR_Globals*, int) { return kBlack; }

TR_rgbColor SMP_shadernode_compoundOutput(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!node || node->inputSize <= 0 || !node->inputs) return kBlack;
  return color(world, node, g, 0);
}

TR_rgbColor SMP_shadernode_volume(TR_World*, SMP_node*, TR_Globals*, int) { return kBlack; }
