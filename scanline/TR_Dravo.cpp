// The main surface node "dravo": the shading model of the standard material
// (diffuse and highlight colours, ambient, transparency with an edge
// falloff, translucence, reflection, refraction, alternate diffuse and
// specular, gradient bump and normal maps, the shadow catcher, the toon id
// and three extra outputs).

#include <cmath>
#include <cstring>

#include "SMP_NodeKit.h"
#include "TR_Builtins.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

namespace {
// A cone half-angle of pi takes in every direction, so the loops using it weigh or skip lights
// behind the surface themselves, through the dot product with the normal.
constexpr float kFullCone = 3.1415927f;

// The values are indices into node->inputs, so their order is fixed by the node's layout. The
// inputSize tests in the shader depend on it: kToonID is 24 and is read only when inputSize is at
// least 25.
enum DravoInput {
  kDiffuseColor = 0, kDiffuseValue, kHighlightColor, kHighlightValue, kRoughness, kAmbientColor, kAmbientValue,
  kTransparencyMax, kTransparencyMin, kTransparencyFalloff, kTranslucenceColor, kTranslucenceValue,
  kReflectionColor, kReflectionValue, kRefractionColor, kRefractionValue, kBump, kDisplacement,
  kAlternateDiffuse, kAlternateSpecular, kReflectionLiteMult, kReflectionKdMult, kGradientBump,
  kShadowCatchOnly, kToonID, kNormalsForward, kGradientMode, kCustomOutput1, kCustomOutput2, kCustomOutput3,
};

struct Color {
  float c[3];
  float& operator[](int k) { return c[k]; }
  float operator[](int k) const { return c[k]; }
};
Color of(TR_rgbColor r) { return Color{{r.r, r.g, r.b}}; }
Color operator*(Color a, Color b) { return Color{{a[0] * b[0], a[1] * b[1], a[2] * b[2]}}; }
Color operator*(float s, Color a) { return Color{{s * a[0], s * a[1], s * a[2]}}; }
Color operator+(Color a, Color b) { return Color{{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}; }
Color from3(float const* v) { return Color{{v[0], v[1], v[2]}}; }
const Color kBlack{{0, 0, 0}};

float dot3(float const* a, float const* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void unit3(float* v) {
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  for (int k = 0; k < 3; ++k) v[k] = l > 0 ? float(v[k] / l) : 0.0f;
}

bool present(SMP_node const* node, int input) { return input < node->inputSize; }
int nodeIndexOf(SMP_node const* node, int input) {
  return present(node, input) ? node->inputs[input].nodeIndex : -1;
}
// Stricter than comparing the index with -1: the link must also fall inside the node table.
bool linked(SMP_node const* node, int input) {
  const int k = nodeIndexOf(node, input);
  return k >= 0 && k < node->numNodes;
}
// The float is truncated, so 0.9 gives 0.
int flagOf(TR_World* world, SMP_node* node, TR_Globals* g, int input) {
  return int(SMP_dispatchFloatNode(world, node, g, input));
}
// Only the low byte counts: 256 reads as unset, 1 and -1 as set.
bool isSet(int value) { return (value & 0xff) != 0; }

// Alternate, reflection and refraction colours count only when something is
// linked: an unlinked input gives black, not its own value.
Color linkedOnly(TR_World* world, SMP_node* node, TR_Globals* g, int input) {
  if (!present(node, input) || node->inputs[input].nodeIndex == -1) return kBlack;
  return of(SMP_dispatchColorNode(world, node, g, input));
}

// A transparency input: its own value v, or v·(1 − map) when linked, so that
// white in the map means opaque.
float transparency(TR_World* world, SMP_node* node, TR_Globals* g, int input) {
  if (!present(node, input)) return 0.0f;
  const float v = node->inputs[input].theColor[0];
  if (node->inputs[input].nodeIndex == -1) return v;
  // Leaving here for zero or negative v also keeps the division by v below valid.
  if (v <= 0.0f) return 0.0f;
  const double d = SMP_dispatchFloatNode(world, node, g, input);
  // Works out as v - d. With v = 0.8 and d = 0.2 the map's share is 0.25, and the result is 0.8 -
  // 0.8 * 0.25 = 0.6.
  return float(double(v) - double(v) * (d / v));
}

void setBlack(TR_Globals* g) {
  memset(g->Ci, 0, sizeof(g->Ci));
  memset(g->Oi, 0, sizeof(g->Oi));
}

void setCi(TR_Globals* g, Color c) { memcpy(g->Ci, c.c, sizeof(g->Ci)); }
TR_rgbColor rgb(Color c) { return TR_rgbColor{c[0], c[1], c[2]}; }
TR_point3f point(float const* p) { return TR_point3f{p[0], p[1], p[2]}; }

// Gradient bump or normal map from the linked node's first two components.
void bendNormal(TR_World* world, SMP_node* node, TR_Globals* g, int mode, float* Nf) {
  SMP_input const& in = node->inputs[kGradientBump];
  TR_rgbColor c{0, 0, 0};
  // A link deeper than shading follows is no link: the normal stays.
  if (!SMP_evaluateLinkDirect(world, node, g, kGradientBump, &c)) return;
  // The input's own value serves as the strength of the effect; mode 3 ignores it.
  const float s = in.theColor[0];
  // Maps 0..1 to -1..1, so a component of 0.5 means no tilt.
  float u = 2.0f * c.r - 1.0f, v = 2.0f * c.g - 1.0f;
  // The map's third component follows from the unit length of the normal.
  auto zOf = [](float a, float b) {
    // Components too long for a unit vector are clamped: a = b = 0.8 gives q = -0.28, which would
    // make the square root NaN, so z becomes 0.
    const float q = 1.0f - a * a - b * b;
    return q < 0.0f ? 0.0f : std::sqrt(q);
  };
  // This mode replaces the normal outright; the incoming Nf and the tangent play no part.
  if (mode == 3) {
    const float z = zOf(u, v);
    Nf[0] = -u, Nf[1] = -v, Nf[2] = z;
    unit3(Nf);
  } else if (mode == 2) {
    // The strength is applied before z is derived, so a strength of 0 gives z = 1 and leaves the
    // normal's direction as it was. With u = 0.6, v = 0 and s = 0.5, u becomes 0.3 and z about
    // 0.954.
    u *= s, v *= s;
    const float z = zOf(u, v);
    float const* T = g->tangentS;
    float B[3] = {T[1] * Nf[2] - T[2] * Nf[1], T[2] * Nf[0] - T[0] * Nf[2], T[0] * Nf[1] - T[1] * Nf[0]};
    unit3(B);
    float n[3];
    for (int k = 0; k < 3; ++k) n[k] = z * Nf[k] + u * T[k] - v * B[k];
    unit3(n);
    memcpy(Nf, n, sizeof(n));
  } else {
    // Other modes shift x and y directly and leave z to the renormalisation. With s = 2 and c.r =
    // 0.75, Nf[0] drops by 0.5.
    Nf[0] = float(double(Nf[0]) - double(s) * (double(c.r) - 0.5));
    Nf[1] = float(double(Nf[1]) - double(s) * (double(c.g) - 0.5));
    unit3(Nf);
  }
}
}  // namespace

// Evaluates the inputs in stages, leaving as soon as the current pass needs no more. Full shading
// writes Ci, scales the incoming Oi and replaces g->N with the bent normal. Opacity is settled
// before any lighting, because several exits depend on it alone.
TR_rgbColor SMP_shadernode_dravo(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g || !node->inputs) return TR_rgbColor{0, 0, 0};
  const TR_point3f P = point(g->P);
  const float I0[3] = {g->I[0], g->I[1], g->I[2]};

  const int liteMult = flagOf(world, node, g, kReflectionLiteMult);
  const int kdMult = flagOf(world, node, g, kReflectionKdMult);
  const bool catcher = isSet(flagOf(world, node, g, kShadowCatchOnly));
  // A catcher is fully clear in this mode, so its other inputs need no evaluation.
  if (catcher && world->shadingMode == 3) {
    setBlack(g);
    return TR_rgbColor{0, 0, 0};
  }
  const float tMax = transparency(world, node, g, kTransparencyMax);
  const float tMin = transparency(world, node, g, kTransparencyMin);
  const float fall = SMP_dispatchFloatNode(world, node, g, kTransparencyFalloff);
  if (node->inputSize >= 25) {
    // The integer's bits are stored unconverted, so a reader must copy them back out as an
    // int32_t.
    const int32_t toon = int32_t(SMP_dispatchFloatNode(world, node, g, kToonID));
    memcpy(&g->extraScalar, &toon, sizeof(toon));
  }
  // Outside full shading the normal is always eligible for turning; in full shading the input
  // decides, and a node too short to have it counts as 0.
  int X = 1;
  if (world->fullShading) X = node->inputSize >= 26 ? flagOf(world, node, g, kNormalsForward) : 0;
  const int W = world->isPrepass == 3 ? (g->inLightLoop == 1 ? X : 0) : X;
  const int gm = node->inputSize >= 27 ? flagOf(world, node, g, kGradientMode) : 1;

  float Nf[3] = {g->N[0], g->N[1], g->N[2]};
  if (isSet(W)) {
    // A positive dot product means the geometric normal points along the incoming ray, so the
    // surface is seen from behind. Testing NgOrig rather than Nf keeps an interpolated normal from
    // causing a flip at the silhouette.
    if (dot3(g->NgOrig, g->I) > 0)
      for (float& v : Nf) v = -v;
    // Translucency turns the normal to the other side; on a surface seen from behind, the two
    // flips cancel.
    if (world->translucencyOn == 1)
      for (float& v : Nf) v = -v;
  }
  // Bending follows the flips, so modes that offset the normal act on the side being shaded. The
  // linked test must come first, since bendNormal indexes the input without a size check.
  if (world->shadingMode != 3 && world->fullShading == 1 && world->isPrepass != 1 && linked(node, kGradientBump))
    bendNormal(world, node, g, gm, Nf);

  if (world->isPrepass == 3 && g->inLightLoop == 0) {
    if (nodeIndexOf(node, kAlternateDiffuse) == -1) return TR_rgbColor{0, 0, 0};
    memcpy(g->N, Nf, sizeof(Nf));
    return SMP_dispatchColorNode(world, node, g, kAlternateDiffuse);
  }

  float opacity = 1.0f;
  // The minimum applies at grazing angles, the maximum face on. With tMin = 0.2, tMax = 0.8 and c
  // = 0.5, a falloff of 1 gives t = 0.5; a falloff of 2 makes c 0.25 and t 0.35, so opacity is
  // 0.65.
  if (tMax > 0 || tMin > 0) {
    float t = tMin;
    if (tMin != tMax) {
      float c = std::fabs(dot3(g->I, Nf));
      // Values of c near zero skip the power, which a negative falloff would send towards
      // infinity.
      if (fall != 1.0f && double(c) > 0.0001) c = powf(c, fall);
      t = tMin + (tMax - tMin) * c;
    }
    opacity = 1.0f - t;
    if (world->fullShading == 0 && opacity < 0.1f) {
      setBlack(g);
      return TR_rgbColor{0, 0, 0};
    }
  }
  // This mode wants only opacity, so it returns before any light loop runs.
  if (world->shadingMode == 3) {
    for (float& o : g->Oi) o *= opacity;
    for (float& c : g->Ci) c = 1.0f;
    return TR_rgbColor{1, 1, 1};
  }

  // Each weight is fetched before its colour, so a zero weight spares evaluating the colour's
  // node.
  const float Kd = SMP_dispatchFloatNode(world, node, g, kDiffuseValue);
  const Color Dc = Kd != 0 ? of(SMP_dispatchColorNode(world, node, g, kDiffuseColor)) : kBlack;
  const float Ks = SMP_dispatchFloatNode(world, node, g, kHighlightValue);
  const Color Hc = Ks != 0 ? of(SMP_dispatchColorNode(world, node, g, kHighlightColor)) : kBlack;
  const float roughness = SMP_dispatchFloatNode(world, node, g, kRoughness);
  const float a = SMP_dispatchFloatNode(world, node, g, kAmbientValue);
  const Color ambient = a != 0 ? a * of(SMP_dispatchColorNode(world, node, g, kAmbientColor)) : kBlack;
  // From here on, linked nodes and light loops see the bent normal in g->N.
  memcpy(g->N, Nf, sizeof(Nf));

  Color A = kBlack;
  while (illuminance(world, g, P, nullptr, kFullCone)) A = A + from3(g->lightVisibility) * from3(g->ClAmbient);

  const float tv = SMP_dispatchFloatNode(world, node, g, kTranslucenceValue);
  const float rv = SMP_dispatchFloatNode(world, node, g, kReflectionValue);
  const float fv = SMP_dispatchFloatNode(world, node, g, kRefractionValue);
  // Reflection and refraction are traced afresh, never taken from the cache.
  const uint8_t cacheOn = world->nodeCacheOn;
  world->nodeCacheOn = 0;
  const Color Rc = rv != 0 ? linkedOnly(world, node, g, kReflectionColor) : kBlack;
  const Color Tc = fv != 0 ? linkedOnly(world, node, g, kRefractionColor) : kBlack;
  // Restoring the saved value, rather than 1, keeps the cache off for a caller that had already
  // turned it off.
  world->nodeCacheOn = cacheOn;
  const Color AD = linkedOnly(world, node, g, kAlternateDiffuse);
  const Color AS = linkedOnly(world, node, g, kAlternateSpecular);

  Color Dl = kBlack;
  // Reflection may be multiplied by this sum, so it is gathered for that flag even when the
  // diffuse weight is zero.
  if (isSet(liteMult) || Kd != 0)
    while (illuminance(world, g, P, nullptr, kFullCone)) {
      const float d = dot3(Nf, g->L);
      if (d > 0) Dl = Dl + d * (from3(g->lightVisibility) * from3(g->Cl));
    }

  // F is the average light visibility, weighted by how strongly each light would act if unblocked.
  // Weights 0.75 and 0.25 with visibilities 1 and 0 give 0.75.
  float weight = 0.0f;
  Color shadowed = kBlack;
  while (illuminance(world, g, P, nullptr, kFullCone)) {
    // Visibility is left out of the weight; otherwise a blocked light would drop out of the
    // average instead of darkening it.
    const float w = std::fmax(0.0f, dot3(Nf, g->L)) * rgb2hsl(rgb(from3(g->Cl))).l +
                    rgb2hsl(rgb(from3(g->ClAmbient))).l;
    weight += w;
    shadowed = shadowed + w * from3(g->lightVisibility);
  }
  Color F{{1, 1, 1}};
  // With no weight to divide by, F falls back to the light loop's occlusion, or stays at 1,
  // meaning unshadowed.
  if (weight > 0) {
    F = (1.0f / weight) * shadowed;
  } else if (world->lightLoopOcclusionDone == 1) {
    const float o = world->lightLoopOcclusion;
    F = Color{{o, o, o}};
  }

  Color D = kBlack, S = kBlack;
  // An unshadowed catcher vanishes; the threshold just below 1 absorbs rounding in the average.
  if (world->shadowOnlyRender == 0 && catcher && double(F[0]) > 0.999 && double(F[1]) > 0.999 &&
      double(F[2]) > 0.999) {
    setBlack(g);
    return TR_rgbColor{0, 0, 0};
  }
  if (world->shadowOnlyRender == 1) {
    for (float& o : g->Oi) o *= opacity;
    setCi(g, F);
  } else if (catcher) {
    // The shadow is carried by opacity over black: F = 0.25 on an opaque surface gives 0.75.
    for (int k = 0; k < 3; ++k) g->Oi[k] = float(double(g->Oi[k] * opacity) * (1.0 - F[k]));
    setCi(g, kBlack);
  } else {
    Color R = rv != 0 ? rv * Rc : kBlack;
    if (isSet(liteMult)) R = R * Dl;
    if (isSet(kdMult)) R = R * Dc;
    const Color T = fv != 0 ? fv * Tc : kBlack;
    const Color diffuse = Kd != 0 ? Kd * (Dc * Dl) : kBlack;
    Color specular = kBlack;
    if (Ks != 0) {
      // Roughness 0.1 gives an exponent of 40. Below 0.002 the exponent is held near 2000, which
      // also avoids dividing by zero.
      const float e = double(roughness) < 0.002 ? 1999.9998779296875f : 4.0f / roughness;
      Color Sl = kBlack;
      while (illuminance(world, g, P, nullptr, kFullCone)) {
        float H[3] = {g->L[0] - I0[0], g->L[1] - I0[1], g->L[2] - I0[2]};
        unit3(H);
        const float h = dot3(Nf, H);
        if (h > 0.001f) {
          const float p = std::fmin(1.0f, std::fmax(0.001f, std::pow(h, e)));
          Sl = Sl + p * (from3(g->ClSpecular) * from3(g->lightVisibility));
        }
      }
      specular = Ks * (Hc * Sl);
    }
    Color translucence = kBlack;
    if (tv != 0) {
      enableTranslucency(world);
      // Lit from the back: a node shared with a front-lit input is not
      // answered from the node cache.
      const Color c = of(smpkit::colorUncached(world, node, g, kTranslucenceColor));
      // No result is gathered here, as c already holds the colour; the loop runs the light
      // iteration to its end before translucency is disabled.
      while (illuminance(world, g, P, nullptr, kFullCone)) {
      }
      disableTranslucency(world);
      translucence = tv * c;
    }
    // S is kept apart from D because it alone raises opacity below: with opacity 0.2, S = 1 and Oi
    // = 1, the result is 1.2 / 2 = 0.6.
    S = AS + R + specular;
    D = AD + T + diffuse + ambient + Kd * (Dc * A) + translucence;
    // A bright highlight or reflection makes a clear surface more opaque. One
    // below black (a node darkening the highlight) leaves the opacity alone:
    // the rule would divide by zero at -1 and give opacities below 0 or above
    // 1 around it.
    for (int k = 0; k < 3; ++k)
      g->Oi[k] = S[k] > 0 ? float(double(g->Oi[k]) * (double(opacity) + S[k]) / (double(S[k]) + 1.0))
                          : g->Oi[k] * opacity;
    setCi(g, S + D);
  }

  if (world->shadingMode != 3 && world->fullShading == 1) {
    // A linked node overrides the built-in value; otherwise the fallback is written.
    auto extra = [&](int input, Color fallback, float* out) {
      const Color c = node->inputSize > input && node->inputs[input].nodeIndex != -1
                          ? of(SMP_dispatchColorNode(world, node, g, input))
                          : fallback;
      memcpy(out, c.c, sizeof(c.c));
    };
    // D and S are still black after a shadow-only render, so these outputs then carry colour only
    // from linked nodes.
    extra(kCustomOutput1, catcher ? kBlack : D, g->extraOut2);
    extra(kCustomOutput2, catcher ? kBlack : S, g->extraOut3);
    extra(kCustomOutput3, F, g->extraOut4);
  }
  return TR_rgbColor{g->Ci[0], g->Ci[1], g->Ci[2]};
}
