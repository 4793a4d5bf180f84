// Nodes of translucent and strand materials: subsurface scattering through
// the frame's point cloud ("scatter", "skin2", "custom_scatter"), the
// layered "skin" model, the cheap "fastscatter" translucency and the
// "hair" strand shader, with the skin highlight ks_specular.
//
// Subsurface scattering takes two renders: in the subsurface prepass a node
// returns the light entering the surface (and tags the point with its scatter
// group), which the bucket pipeline writes into the point-cloud file; the
// final render sums that light around each point through a diffusion
// profile. Without a loaded cloud, or while secondary rays are shaded, the
// nodes fall back to local lighting.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"
#include "TR_Subsurface.h"
#include "TR_World.h"

using namespace smpkit;

namespace {

constexpr float kHalfPi = 1.5707964f;

TR_rgbColor clamp0(TR_rgbColor c) { return TR_rgbColor{std::fmax(c.r, 0.0f), std::fmax(c.g, 0.0f), std::fmax(c.b, 0.0f)}; }
TR_rgbColor power(TR_rgbColor c, float e) { return TR_rgbColor{std::pow(c.r, e), std::pow(c.g, e), std::pow(c.b, e)}; }
TR_rgbColor visible(TR_Globals const* g, float const* c) { return mul3(c, g->lightVisibility); }

// Diffuse light over N as stored (not turned to the eye) plus the ambient
// light of every light.
TR_rgbColor diffuseAndAmbient(TR_World* world, TR_Globals* g) {
  TR_rgbColor D = kBlack, A = kBlack;
  const TR_point3f N = pt(g->N);
  while (nextLight(world, g)) {
    const float d = dot(N, pt(g->L));
    if (d > 0) D = add(D, mul(visible(g, g->Cl), d));
  }
  while (nextLight(world, g)) A = add(A, visible(g, g->ClAmbient));
  return add(D, A);
}

// The exposure gamma moves light into the linear space the profile works in
// and back; at 2.2 nothing changes.
TR_rgbColor toLinear(TR_World* world, TR_rgbColor c) {
  return world->gamma != 2.2f ? power(c, 2.2f / world->gamma) : c;
}
TR_rgbColor fromLinear(TR_World* world, TR_rgbColor c) {
  return world->gamma != 2.2f ? power(c, world->gamma / 2.2f) : c;
}

bool cloudReady(TR_World* world) {
  return world->pointCloud && world->pointCloud->loaded && world->isPrepass == 0;
}

void setGroup(TR_Globals* g, float group) {
  const int32_t v = int32_t(group);
  memcpy(&g->extraScalar, &v, sizeof(v));
}

enum { kSkinColor, kSkinTextureDetail, kSkinSpecularity, kSkinHighlightSize, kSkinMaxError, kSkinGroup };
enum {
  kCsSurfaceColor,
  kCsScatterColor,
  kCsMeanFree,
  kCsIOR,
  kCsPreScatterColor,
  kCsPreScatterAmbient,
  kCsMaxError,
  kCsGroup
};
enum { kScMaterial, kScUseMaterialColor, kScTextureDetail, kScScale, kScMaxError, kScColor, kScGroup };
enum { kSkSkinColor, kSkSheenColor, kSkKa, kSkKd, kSkKs, kSkThickness, kSkEta };
enum { kFsColor, kFsAttenuate };
enum { kHairRootColor, kHairTipColor, kHairSpecularColor, kHairRoughness, kHairRootTransparency, kHairOpaqueInShadow };

}  // namespace

TR_rgbColor ks_specular(TR_World* world, TR_Globals* g, float m) {
  const TR_point3f V = normalize(pt(g->I));
  TR_point3f Nf = dot(pt(g->I), pt(g->Ng)) > 0 ? neg(pt(g->N)) : pt(g->N);
  if (world->translucencyOn) Nf = neg(Nf);
  const float m2 = m * m;
  TR_rgbColor sum = kBlack;
  while (nextLight(world, g)) {
    const TR_point3f L = pt(g->L);
    const float n = dot(Nf, L);
    if (!(n > 0)) continue;
    const TR_point3f h = sub(L, V);
    const TR_point3f H = normalize(h);
    // Unit vectors along each other can dot to a little over 1; acos of
    // that is no number, which left the middle of the highlight black.
    const float c = std::fmin(dot(Nf, H), 1.0f);
    const float t = std::tan(std::acos(c));
    const float B = std::exp(-t * t / m2) / (m2 * c * c * c * c);
    const float Bp = std::pow(2 * 0.5f * std::pow(B, 0.1f), 10.0f);
    const float b = 1 + dot(H, V);
    const float b5 = std::pow(b, 5.0f);
    const float F = b5 + 0.028f * (1 - b5);
    // A not-a-number term (a zero roughness) counts as no highlight.
    const float s = std::fmax(Bp * F / dot(h, h), 0.0f);
    sum = add(sum, mul(visible(g, g->ClSpecular), n * s));
  }
  return sum;
}

TR_rgbColor SMP_shadernode_skin2(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  TR_rgbColor C = color(world, node, g, kSkinColor);
  const float E = value(world, node, g, kSkinTextureDetail);
  const float specularity = value(world, node, g, kSkinSpecularity);
  const float m = value(world, node, g, kSkinHighlightSize);
  const float eps = value(world, node, g, kSkinMaxError);
  if (g->inLightLoop) return kBlack;
  const TR_rgbColor light = diffuseAndAmbient(world, g);
  C = clamp0(C);
  if (world->isPrepass == 3) {
    setGroup(g, value(world, node, g, kSkinGroup));
    if (world->fullShading) return mul(power(C, 1 - E), toLinear(world, light));
    return mul(C, light);
  }
  TR_rgbColor highlight = kBlack;
  if (specularity > 0) highlight = mul(ks_specular(world, g, m), specularity);
  if (!cloudReady(world)) return add(highlight, mul(C, light));
  if (!world->fullShading) return mul(C, light);
  const TR_rgbColor R = mul(power(C, 1 - E), toLinear(world, light));
  const int group = int(value(world, node, g, kSkinGroup));
  TR_BSSRDF_GaussianSkin model;
  const TR_rgbColor S = world->pointCloud->Lookup(g->P, R, model, eps, true, group);
  return add(highlight, mul(power(C, E), fromLinear(world, S)));
}

TR_rgbColor SMP_shadernode_customScatter(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  const TR_rgbColor Rd = color(world, node, g, kCsSurfaceColor);
  const TR_rgbColor scatter = color(world, node, g, kCsScatterColor);
  const float meanFree = value(world, node, g, kCsMeanFree);
  const float ior = value(world, node, g, kCsIOR);
  const TR_rgbColor pre = color(world, node, g, kCsPreScatterColor);
  const TR_rgbColor ambient = color(world, node, g, kCsPreScatterAmbient);
  const float eps = value(world, node, g, kCsMaxError);
  if (g->inLightLoop) return kBlack;
  TR_BSSRDF_Dipole model;
  model.Set(Rd, mul(scatter, meanFree), ior < 0.0001f ? 0.0001f : std::fmin(3.49f, ior));
  const TR_rgbColor R = add(ambient, mul(pre, diffuseAndAmbient(world, g)));
  if (world->isPrepass == 3) {
    setGroup(g, value(world, node, g, kCsGroup));
    return world->fullShading ? R : mul(R, model.BRDF());
  }
  if (cloudReady(world)) {
    const int group = int(value(world, node, g, kCsGroup));
    const TR_rgbColor S = world->pointCloud->Lookup(g->P, R, model, eps, true, group);
    float Kr = 0, Kt = 1;
    fresnel(pt(g->I), pt(g->N), ior, &Kr, &Kt, true);
    return mul(S, Kt);
  }
  return mul(R, model.BRDF());
}

TR_rgbColor SMP_shadernode_scatter(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  const float material = value(world, node, g, kScMaterial);
  const float um = value(world, node, g, kScUseMaterialColor);
  const float td = value(world, node, g, kScTextureDetail);
  const float scale = value(world, node, g, kScScale);
  const float eps = value(world, node, g, kScMaxError);
  TR_rgbColor C = color(world, node, g, kScColor);
  if (g->inLightLoop) return kBlack;
  TR_BSSRDF_Dipole model;
  // Materials count from 1. A value past the table, or one of no number (a
  // linked division by zero, say), is brought into it before it becomes an
  // index, so it names the first or last material as any value beyond
  // that end does.
  model.Set(int(std::fmin(std::fmax(material, 0.0f), 11.0f)) - 1, 1.3f, scale);
  const TR_rgbColor T = diffuseAndAmbient(world, g);
  TR_rgbColor mc = model.BRDF();
  if (world->gamma != 2.2f) mc = power(mc, world->gamma / 2.2f);
  C = clamp0(C);
  if (world->isPrepass == 3) {
    setGroup(g, value(world, node, g, kScGroup));
    if (world->fullShading) return mul(power(C, 1 - td), toLinear(world, T));
  } else if (world->pointCloud && world->isPrepass == 0 && world->pointCloud->loaded) {
    if (!world->fullShading) return mul(mul(C, T), mc);
    const TR_rgbColor E = mul(power(C, 1 - td), toLinear(world, T));
    const TR_rgbColor R =
        world->pointCloud->Lookup(g->P, E, model, eps, um > 0.5f, int(value(world, node, g, kScGroup)));
    return mul(power(C, td), fromLinear(world, R));
  }
  return um > 0.5f ? mul(mul(C, T), mc) : mul(C, T);
}

// A softened Fresnel split (the reflection weight smoothstepped over 0 … 0.5)
// and the refracted direction; at total internal reflection the incoming
// direction itself.
TR_point3f efresnel(TR_point3f I, TR_point3f N, float eta, float* Kr, float* Kt) {
  float kr = 0, kt = 0;
  fresnel(I, N, eta, &kr, &kt, false);
  kr = smoothstep(0.0f, 0.5f, kr);
  if (Kr) *Kr = kr;
  if (Kt) *Kt = 1 - kr;
  const float m = dot(I, N);
  const double k = 1.0 - (1.0 - double(m) * m) * double(eta) * eta;
  TR_point3f T = I;
  if (k >= 0) T = sub(mul(I, eta), mul(N, float(std::sqrt(k) + double(m) * eta)));
  return normalize(T);
}

namespace {
// What a layer of the thickness scatters between two directions of
// cosines a and b to its normal. A layer of no thickness scatters nothing,
// also along a grazing direction: there 1/a is infinite, and infinity times
// a thickness of 0 made the lobe, and the shading point, no number.
float layerFalloff(float a, float b, float thickness) {
  if (thickness == 0) return 0.0f;
  return (1 - std::exp(-(1 / a + 1 / b) * thickness)) / (a + b);
}
}  // namespace

float singleScatter(TR_point3f wi, TR_point3f wo, TR_point3f n, float g, float albedo, float thickness) {
  const float a = std::fabs(dot(wi, n)), b = std::fabs(dot(wo, n));
  const double phase = 1.0 + double(g) * g + 2.0 * g * dot(wi, wo);
  return float(albedo * (1 - g * g) / std::pow(phase, 1.5) * layerFalloff(a, b, thickness));
}

TR_rgbColor subsurfaceSkin(TR_World* world, TR_Globals* g, TR_point3f V, TR_point3f Nn, TR_rgbColor Cs,
                           TR_rgbColor Csh, float eta, float thickness, float Kd, float Ks) {
  float Kr = 0, Kt = 0;
  const TR_point3f T = efresnel(neg(V), Nn, eta, &Kr, &Kt);
  TR_rgbColor C = kBlack;
  while (illuminance(world, g, pt(g->P), &Nn, kHalfPi)) {
    const TR_point3f Ln = normalize(pt(g->L));
    const TR_point3f H = normalize(add(Ln, V));
    const float NL = dot(Ln, Nn), NH = dot(H, Nn);
    // A light more than 90 degrees from the normal adds nothing. The cone
    // of the loop says so only when it evaluates the lights afresh; a loop
    // replaying the point's light cache (filled by the full-sphere ambient
    // loop before it) hands such a light back with its colours, and its
    // negative N.L took light away from the skin. One at the horizon adds
    // nothing either (every term carries N.L), and seen edge-on its layer
    // term is 0 times infinity.
    if (!(NL > 0)) continue;
    const TR_rgbColor w = mul(mul(Csh, visible(g, g->ClSpecular)), Kr * Ks * NL);
    if (NH > 0) C = add(C, mul(w, NH * NH * NH * NH));
    C = add(C, mul(mul(Csh, visible(g, g->ClSpecular)), float(0.2 * double(Kr) * Ks * NL)));
    float Kr2 = 0, Kt2 = 0;
    const TR_point3f T2 = efresnel(neg(Ln), Nn, eta, &Kr2, &Kt2);
    const float a = std::fabs(dot(T, Nn)), b = std::fabs(dot(T2, Nn));
    const float x = dot(T2, T);
    const float falloff = layerFalloff(a, b, thickness);
    const float s = float(0.8f * 0.35999995f / std::pow(1.64 + 1.6 * x, 1.5) * falloff +
                          0.5f * 0.91f / std::pow(1.09 + 0.6 * x, 1.5) * falloff + 0.4f * falloff);
    C = add(C, mul(mul(Cs, visible(g, g->Cl)), s * NL * Kt * Kt2 * Kd));
  }
  return C;
}

TR_rgbColor SMP_shadernode_skin(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  if (g->inLightLoop || world->isPrepass == 3) return kBlack;
  const TR_point3f V = normalize(neg(pt(g->I)));
  const TR_point3f Nf = faceForward(world, g);
  const TR_rgbColor Cs = color(world, node, g, kSkSkinColor);
  const TR_rgbColor Csh = color(world, node, g, kSkSheenColor);
  const float Ka = value(world, node, g, kSkKa);
  const float Kd = value(world, node, g, kSkKd);
  const float Ks = value(world, node, g, kSkKs);
  const float th = value(world, node, g, kSkThickness);
  const float eta = value(world, node, g, kSkEta);
  const float e = eta == 0 ? 1.0f : 1 / eta;
  TR_rgbColor A = kBlack;
  while (nextLight(world, g)) A = add(A, visible(g, g->ClAmbient));
  const TR_rgbColor S = subsurfaceSkin(world, g, V, Nf, Cs, Csh, e, th, Kd, Ks);
  return add(add(S, mul(Cs, Ka)), mul(mul(Cs, A), Kd));
}

TR_rgbColor SMP_shadernode_fastscatter(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  const TR_rgbColor c = color(world, node, g, kFsColor);
  const int a = int(value(world, node, g, kFsAttenuate));
  TR_rgbColor sum = kBlack;
  const TR_point3f Vi = normalize(pt(g->I));
  while (nextLight(world, g)) {
    const float d = dot(normalize(pt(g->L)), Vi);
    float w = 1;
    if (a == 2)
      w = std::clamp((std::fmax(0.0f, d) + 1) * 0.5f, 0.0f, 1.0f);
    else if (a == 3)
      w = std::clamp(d, 0.0f, 1.0f);
    sum = add(sum, mul(visible(g, g->Cl), w));
  }
  while (nextLight(world, g)) sum = add(sum, visible(g, g->ClAmbient));
  return mul(c, sum);
}

TR_rgbColor SMP_shadernode_hair(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  const TR_point3f T = normalize(pt(g->dPdv));
  const TR_point3f Vi = normalize(pt(g->I));
  const float rt = value(world, node, g, kHairRootTransparency);
  const float os = value(world, node, g, kHairOpaqueInShadow);
  if (world->isPrepass == 3) return kBlack;
  const double x = (rt > 0 && rt > g->v) ? double(g->v) / rt : 1.0;
  float o = float(((1.0 - g->v) * 0.9 + 0.1) * x);
  if (g->inLightLoop == 1) {
    g->Oi[0] = g->Oi[1] = g->Oi[2] = o;
    return kBlack;
  }
  const TR_rgbColor cr = color(world, node, g, kHairRootColor);
  const TR_rgbColor ct = color(world, node, g, kHairTipColor);
  const TR_rgbColor cs = color(world, node, g, kHairSpecularColor);
  const float r = value(world, node, g, kHairRoughness);
  TR_rgbColor highlight = kBlack, diffuse = kBlack, ambient = kBlack;
  float vmax = 0, e = 0;
  bool first = true;
  while (nextLight(world, g)) {
    if (first) e = 4 / r;
    first = false;
    const TR_point3f L = pt(g->L);
    const TR_point3f H = normalize(sub(L, Vi));
    const TR_point3f B = normalize(cross(H, T));
    const TR_point3f Cv = normalize(cross(T, B));
    const float d = dot(H, Cv);
    if (d > 0) {
      float s = std::pow(d, e);
      s = std::clamp(s, 0.001f, 1.0f);
      highlight = add(highlight, mul(visible(g, g->ClSpecular), s));
    }
    const float k = std::clamp(1 - std::fabs(dot(T, normalize(neg(L)))), 0.0f, 1.0f);
    diffuse = add(diffuse, mul(visible(g, g->Cl), k));
    vmax = std::fmax(vmax, g->lightVisibility[0]);
  }
  while (nextLight(world, g)) ambient = add(ambient, visible(g, g->ClAmbient));
  if (os != 0) o = float(1.0 + (double(o) - 1.0) * vmax);
  g->Oi[0] = g->Oi[1] = g->Oi[2] = o;
  return add(mul(mixColor(cr, ct, g->v), add(diffuse, ambient)), mul(cs, highlight));
}
