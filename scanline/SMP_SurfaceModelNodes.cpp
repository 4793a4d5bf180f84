// Whole-surface nodes: the simple layered "surface", the weighted
// "sm3surface" whose reflection and refraction blend over diffuse, and the
// physically based "PhysicalSurface" (Burley diffuse, GGX highlight with the
// exact dielectric Fresnel term).

#include <algorithm>
#include <cmath>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"

using namespace smpkit;

namespace {
// Runs the light loop to its end. Each round reads the light that nextLight has just put into g,
// so the sum must finish before another loop starts. A light at or behind the horizon of Nf adds
// nothing.
TR_rgbColor diffuseSum(TR_World* world, TR_Globals* g, TR_point3f Nf) {
  TR_rgbColor D = kBlack;
  while (nextLight(world, g)) {
    const float c = dot(Nf, pt(g->L));
    if (c > 0) D = add(D, mul(mul3(g->Cl, g->lightVisibility), c));
  }
  return D;
}

// Works in place on the shared globals, so calls come in pairs: inputs evaluated between the two
// see the reversed normal, and a missing second call would leave it reversed for later nodes.
void flipN(TR_Globals* g) {
  for (float& n : g->N) n = -n;
}

void setCi(TR_Globals* g, TR_rgbColor c) {
  g->Ci[0] = c.r, g->Ci[1] = c.g, g->Ci[2] = c.b;
}

float channel(TR_rgbColor const& c, int k) { return k == 0 ? c.r : (k == 1 ? c.g : c.b); }
void setChannel(TR_rgbColor& c, int k, float v) { (k == 0 ? c.r : (k == 1 ? c.g : c.b)) = v; }

// Undoes the gain of a linked colour input: each channel over the input's
// own non-zero value.
TR_rgbColor withoutGain(SMP_node const* node, int input, TR_rgbColor c) {
  // An input the node does not have leaves the colour as it is. A channel whose own value is 0 is
  // also left alone, since it cannot be divided out. With an own value of 0.5, a channel of 0.4
  // becomes 0.8.
  if (input >= node->inputSize) return c;
  float const* own = node->inputs[input].theColor;
  for (int k = 0; k < 3; ++k)
    if (own[k] != 0) setChannel(c, k, channel(c, k) / own[k]);
  return c;
}
// Reads the value stored in the input itself without following its link; a missing input counts as
// 0.
float ownComponent(SMP_node const* node, int input, int k) {
  return input < node->inputSize ? node->inputs[input].theColor[k] : 0.0f;
}
}  // namespace

TR_rgbColor SMP_shadernode_surface(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  // Leaves before any light loop is started and before g->Ci is written, so a call made from
  // inside a light loop does not disturb it.
  if (g->inLightLoop) return kBlack;
  const TR_point3f Nf = faceForward(world, g);
  const TR_point3f V = neg(pt(g->I));
  const TR_rgbColor Cd = color(world, node, g, 0);
  const TR_rgbColor D = diffuseSum(world, g, Nf);
  const TR_rgbColor Cs = color(world, node, g, 1);
  const TR_rgbColor H = specular(world, g, pt(g->P), Nf, V, 0.1f);
  const TR_rgbColor Ca = color(world, node, g, 2);
  // The translucent colour has to be evaluated with N reversed and translucency on. It is read
  // through the uncached call because a value kept from the front side would belong to the other
  // state. Nf was taken before the flip and still faces the viewer.
  flipN(g);
  enableTranslucency(world);
  const TR_rgbColor Ct = colorUncached(world, node, g, 3);
  TR_rgbColor T = kBlack;
  while (nextLight(world, g)) {
    // Counts the lights behind the surface: a light with dot(Nf, L) of -0.5 gives c = 0.5, while
    // those in front were already summed into D.
    const float c = -dot(Nf, pt(g->L));
    if (c > 0) T = add(T, mul(mul3(g->Cl, g->lightVisibility), c));
  }
  // Both changes are undone before the reflection and refraction inputs are read, so these see the
  // normal state again.
  disableTranslucency(world);
  flipN(g);
  const TR_rgbColor Cr = color(world, node, g, 4);
  const TR_rgbColor Crf = color(world, node, g, 5);
  TR_rgbColor result = add(add(mul(Cd, D), mul(Cs, H)), add(Ca, mul(Ct, T)));
  // Reflection and refraction are added on top, scaled by the input's own stored colour: an
  // evaluated 0.6 with an own value of 0.5 adds 0.3, and an own value of 0 removes the term.
  for (int k = 0; k < 3; ++k)
    setChannel(result, k,
               channel(result, k) + channel(Cr, k) * ownComponent(node, 4, k) +
                   channel(Crf, k) * ownComponent(node, 5, k));
  setCi(g, result);
  return result;
}

TR_rgbColor SMP_shadernode_sm3surface(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  // The order is that of the node's input array, with each colour followed by its weight.
  enum { kDiffuse, kDiffuseValue, kSpecular, kSpecularValue, kAmbient, kAmbientValue, kTranslucence,
         kTranslucenceValue, kReflection, kReflectionValue, kRefraction, kRefractionValue };
  const TR_point3f Nf = faceForward(world, g);
  const TR_point3f V = neg(pt(g->I));
  const TR_rgbColor Cd = color(world, node, g, kDiffuse);
  const TR_rgbColor D = diffuseSum(world, g, Nf);
  const float kd = value(world, node, g, kDiffuseValue);
  TR_rgbColor Cs = color(world, node, g, kSpecular);
  // A linked diffuse weight leaves the highlight without its shape.
  if (!isLinked(node, kDiffuseValue)) Cs = mul(Cs, specular(world, g, pt(g->P), Nf, V, 0.1f));
  const float ks = value(world, node, g, kSpecularValue);
  const TR_rgbColor Ca = color(world, node, g, kAmbient);
  const float ka = value(world, node, g, kAmbientValue);
  flipN(g);
  enableTranslucency(world);
  const TR_rgbColor Ct = colorUncached(world, node, g, kTranslucence);
  const float kt = value(world, node, g, kTranslucenceValue);
  disableTranslucency(world);
  flipN(g);
  // The gain is divided out here because the blend below multiplies by the same own value, as m or
  // n; otherwise it would count twice.
  const TR_rgbColor Cr = withoutGain(node, kReflection, color(world, node, g, kReflection));
  const float kr = value(world, node, g, kReflectionValue);
  const TR_rgbColor Crf = withoutGain(node, kRefraction, color(world, node, g, kRefraction));
  const float krf = value(world, node, g, kRefractionValue);
  TR_rgbColor result;
  for (int k = 0; k < 3; ++k) {
    const float m = ownComponent(node, kReflection, k), n = ownComponent(node, kRefraction, k);
    // Worked for one channel: with m = 0.25, a weighted reflection of 0.8 and a weighted diffuse
    // of 0.4, base is 0.2 + 0.3 = 0.5. With n = 0.5 and a weighted refraction of 0.6, half of base
    // stays and 0.3 is added, giving 0.55 before the other terms.
    const float base = channel(Cr, k) * kr * m + channel(Cd, k) * channel(D, k) * kd * (1 - m);
    setChannel(result, k,
               channel(Ct, k) * kt + channel(Ca, k) * ka + channel(Cs, k) * ks + base * (1 - n) +
                   channel(Crf, k) * krf * n);
  }
  // The clamp works on g->Ci and the return value is read back from it, so both agree. A channel
  // that is no number ends as 1, because fmin then returns its other argument.
  setCi(g, result);
  // Level step with black level 0, bias 0.5 and gain 0.5: each channel is
  // clamped to 0 … 1 (the node has no inputs for other levels).
  for (float& x : g->Ci) x = x < 0 ? 0.0f : std::fmin(x, 1.0f);
  return rgb3(g->Ci);
}

TR_rgbColor SMP_shadernode_burley2012(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kColor, kTransparency, kTransparencyMode, kColoredTransparency, kRoughness, kSpecular, kMetallic, kEmission,
         kEmissionStrength, kBump, kNormalMap };
  if (world->isPrepass == 3) return kBlack;
  TR_point3f Nf = faceForward(world, g);
  const TR_rgbColor base = color(world, node, g, kColor);
  const float mode = value(world, node, g, kTransparencyMode);
  // In mode 1 a linked transparency comes out as d - x: an own value of 0.8 and an evaluated 0.2
  // give 0.6. The test for d <= 0 comes first because x is divided by d.
  float t;
  const float d = own(node, kTransparency);
  if (!isLinked(node, kTransparency)) {
    t = std::clamp(d, 0.0f, 1.0f);
  } else if (mode != 1.0f) {
    t = std::clamp(value(world, node, g, kTransparency), 0.0f, 1.0f);
  } else if (d <= 0) {
    t = 0.0f;
  } else {
    const double x = std::clamp(value(world, node, g, kTransparency), 0.0f, 1.0f);
    t = float((0.0 - d) * (x / d) + d);
  }
  const float ct = value(world, node, g, kColoredTransparency);
  const float r = value(world, node, g, kRoughness);
  const TR_rgbColor spec = color(world, node, g, kSpecular);
  const float metal = std::clamp(value(world, node, g, kMetallic), 0.0f, 1.0f);
  const TR_rgbColor E = color(world, node, g, kEmission);
  const float es = value(world, node, g, kEmissionStrength);
  const TR_point3f V = normalize(neg(pt(g->I)));

  TR_rgbColor c = kBlack;
  if (SMP_evaluateLinkDirect(world, node, g, kNormalMap, &c)) {
    const float strength = node->inputs[kNormalMap].theColor[0];
    // Maps a texel from 0 … 1 to -1 … 1 and scales it. Red 0.75 and green 0.5 at strength 1 give a
    // = 0.5, b = 0, and so z = sqrt(0.75), about 0.87. A strength that makes q negative gives z =
    // 0, and the normal lies in the tangent plane.
    const float a = (2 * c.r - 1) * strength, b = (2 * c.g - 1) * strength;
    // The third component follows from the unit length of the normal.
    const float q = 1.0f - a * a - b * b;
    const float z = q < 0 ? 0.0f : std::sqrt(q);
    const TR_point3f T = pt(g->tangentS);
    const TR_point3f B = normalize(cross(T, Nf));
    Nf = normalize(add(sub(mul(T, a), mul(B, b)), mul(Nf, z)));
  }

  // Holds the squared refractive index less 1, found from the reflectance at normal incidence. A
  // specular of 0.5 on a non-metal gives f0 = 0.04, r0 = 0.2, an index of 1.2 / 0.8 = 1.5 and an
  // entry of 1.25. Metals take f0 from the base colour.
  float eta2m1[3];
  for (int k = 0; k < 3; ++k) {
    const float s = std::clamp(0.08f * channel(spec, k), 0.0f, 0.99f);
    const float f0 = s * (1 - metal) + channel(base, k) * metal;
    const double r0 = std::sqrt(double(f0));
    const double eta = (-(2 * r0 + f0 + 1)) / (double(f0) - 1);
    eta2m1[k] = float(eta * eta - 1);
  }
  // The floor of 0.001 keeps the highlight's denominator above zero for a roughness of 0. k4 is
  // above zero too, so GV stays finite when the view grazes the surface.
  const float alpha = std::clamp(r * r, 0.001f, 1.0f);
  const float k4 = std::pow((alpha + 1) / 2, 4.0f);
  const float NV = dot(Nf, V);
  const float GV = 1.0f / (NV + std::sqrt(k4 + NV * NV - NV * NV * k4));
  const float FV = std::pow(std::clamp(1 - NV, 0.0f, 1.0f), 5.0f);
  const float w = 1.0f - metal;

  TR_rgbColor diffuse = kBlack, S = kBlack;
  while (nextLight(world, g)) {
    const TR_point3f L = pt(g->L);
    const float NL = dot(Nf, L);
    if (NV < 0 || NL < 0) continue;
    const TR_point3f H = normalize(add(V, L));
    const float LH = dot(L, H), NH = dot(Nf, H);
    // Done in double because den nearly cancels when NH is close to 1: at the smallest alpha, a2
    // is only 0.000001, which float would lose digits of.
    const double a2 = double(alpha) * alpha;
    const double den = 1 + (a2 - 1) * double(NH) * NH;
    const float Dd = float(a2 / (3.141592653538 * den * den));
    const float FL = std::pow(std::clamp(1 - NL, 0.0f, 1.0f), 5.0f);
    const float retro = 2 * LH * LH * alpha - 0.5f;
    const float Fd = std::clamp((1 + retro * FL) * (1 + retro * FV), 0.0f, 1.0f);
    // The cosines of the usual masking term are already cancelled against the 4 * NL * NV divisor,
    // so nothing is divided by a cosine that may be 0.
    const float Vis = GV / (NL + std::sqrt(k4 + NL * NL - NL * NL * k4));
    const float c = std::fabs(LH);
    for (int k = 0; k < 3; ++k) {
      const float g2 = eta2m1[k] + c * c;
      // A reflectance of 1 at normal incidence (a white metal) is an
      // infinite index: the term's limit, total reflection at every angle,
      // where the formula itself would divide infinity by infinity.
      float F = 1.0f;
      if (g2 > 0 && g2 < HUGE_VALF) {
        const float gg = std::sqrt(g2);
        // With c = 1 and an index of 1.5, gg is 1.5, x is 0.2, y is 1 and F is 0.04, the f0 that
        // the index came from.
        const float x = (gg - c) / (gg + c);
        const float y = (c * (gg + c) - 1) / (c * (gg - c) + 1);
        F = 0.5f * x * x * (1 + y * y);
      }
      // Diffuse gets what the Fresnel term did not reflect. It carries no 1 / pi, and the
      // highlight below is multiplied by pi to keep the same scale.
      const float diff = g->Cl[k] * channel(base, k) * Fd * (1 - F) * NL * g->lightVisibility[k];
      setChannel(diffuse, k, channel(diffuse, k) + w * diff);
      if (!world->noLightSpecular)
        setChannel(S, k, channel(S, k) + g->ClSpecular[k] * Dd * Vis * F * 3.1415927f * NL * g->lightVisibility[k]);
    }
  }
  for (int k = 0; k < 3; ++k) {
    // A bright highlight stays visible on a transparent surface: o = 0.2 with S = 3 gives an
    // opacity of 3.2 / 4 = 0.8, while S = 0 leaves o unchanged. Coloured transparency lets light
    // through in proportion to the base colour.
    const float o = ct != 1.0f ? 1 - t : 1 - t * channel(base, k);
    g->Oi[k] = (channel(S, k) + o) / (channel(S, k) + 1);
  }
  TR_rgbColor A = kBlack;
  while (nextLight(world, g)) A = add(A, mul3(g->lightVisibility, g->ClAmbient));
  return add(add(mul(E, es), diffuse), add(S, mul(mul(base, w), A)));
}
