#pragma once

// Small helpers shared by the node evaluators of the shading library:
// colour arithmetic, input reading by position, the facing normal and the
// light-loop guard.

#include <cmath>

#include "TR_Builtins.h"
#include "TR_Noise.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

namespace smpkit {

constexpr float kConePi = 3.1415927f;

inline TR_rgbColor rgb(float r, float g, float b) { return TR_rgbColor{r, g, b}; }
inline TR_rgbColor grey(float v) { return TR_rgbColor{v, v, v}; }
inline TR_rgbColor rgb3(float const* v) { return TR_rgbColor{v[0], v[1], v[2]}; }
inline TR_rgbColor add(TR_rgbColor a, TR_rgbColor b) { return TR_rgbColor{a.r + b.r, a.g + b.g, a.b + b.b}; }
inline TR_rgbColor sub(TR_rgbColor a, TR_rgbColor b) { return TR_rgbColor{a.r - b.r, a.g - b.g, a.b - b.b}; }
inline TR_rgbColor mul(TR_rgbColor a, TR_rgbColor b) { return TR_rgbColor{a.r * b.r, a.g * b.g, a.b * b.b}; }
inline TR_rgbColor mul(TR_rgbColor a, float s) { return TR_rgbColor{a.r * s, a.g * s, a.b * s}; }
inline TR_rgbColor mul3(float const* a, float const* b) { return TR_rgbColor{a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
inline const TR_rgbColor kBlack{0, 0, 0};
inline const TR_rgbColor kWhite{1, 1, 1};

inline TR_point3f pt(float const* p) { return TR_point3f{p[0], p[1], p[2]}; }
inline TR_point3f neg(TR_point3f a) { return TR_point3f{-a.x, -a.y, -a.z}; }
inline TR_point3f add(TR_point3f a, TR_point3f b) { return TR_point3f{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline TR_point3f sub(TR_point3f a, TR_point3f b) { return TR_point3f{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline TR_point3f mul(TR_point3f a, float s) { return TR_point3f{a.x * s, a.y * s, a.z * s}; }
inline float dot(TR_point3f a, TR_point3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline TR_point3f cross(TR_point3f a, TR_point3f b) {
  return TR_point3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(TR_point3f a) { return std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z); }
// Divided by its length in double precision; a zero vector stays zero.
inline TR_point3f normalize(TR_point3f a) {
  const double l = length(a);
  if (l == 0) return a;
  return TR_point3f{float(a.x / l), float(a.y / l), float(a.z / l)};
}

// ---- Inputs by position ----
inline TR_rgbColor color(TR_World* w, SMP_node* n, TR_Globals* g, int i) { return SMP_dispatchColorNode(w, n, g, i); }
inline float value(TR_World* w, SMP_node* n, TR_Globals* g, int i) { return SMP_dispatchFloatNode(w, n, g, i); }
// An input evaluated in another shading situation than the point's own (at
// another point, or on the back of the surface with translucency on): its
// subtree neither reads nor fills the node cache, which holds the results
// of the point's own situation, so a node it shares with another input is
// evaluated afresh for each.
inline TR_rgbColor colorUncached(TR_World* w, SMP_node* n, TR_Globals* g, int i) {
  const uint8_t cacheOn = w->nodeCacheOn;
  w->nodeCacheOn = 0;
  const TR_rgbColor c = SMP_dispatchColorNode(w, n, g, i);
  w->nodeCacheOn = cacheOn;
  return c;
}
// The input's own first value, never followed through a link (switches and menus).
inline float own(SMP_node const* n, int i) {
  return n && n->inputs && i >= 0 && i < n->inputSize ? n->inputs[i].theColor[0] : 0.0f;
}
inline int ownInt(SMP_node const* n, int i) { return int(own(n, i)); }
inline bool isLinked(SMP_node const* n, int i) {
  return n && n->inputs && i >= 0 && i < n->inputSize && n->inputs[i].nodeIndex != -1;
}
// A boolean or count read in float form, truncated; its low byte is the flag.
inline bool flag(TR_World* w, SMP_node* n, TR_Globals* g, int i) { return (int(value(w, n, g, i)) & 0xff) != 0; }

// ---- Shading state ----
// Shading for opacity along a ray, or the shading-point prepass: no light.
inline bool unlit(TR_World* w, TR_Globals const* g) { return g->inLightLoop != 0 || w->isPrepass == 3; }

// N turned towards the viewer, then turned back while translucency is on.
inline TR_point3f faceForward(TR_World* w, TR_Globals const* g) {
  TR_point3f n = pt(g->N);
  if (dot(pt(g->NgOrig), pt(g->I)) > 0) n = neg(n);
  if (w->translucencyOn == 1) n = neg(n);
  return n;
}

// The facing normal of the lighting nodes: turned only while secondary rays
// are shaded or when the node asks for forward normals.
inline TR_point3f shadingNormal(TR_World* w, TR_Globals const* g, bool normalsForward) {
  return (w->fullShading == 0 || normalsForward) ? faceForward(w, g) : pt(g->N);
}

inline bool nextLight(TR_World* w, TR_Globals* g) { return illuminance(w, g, pt(g->P), nullptr, kConePi); }

// ---- Patterns ----
// A "Noise_Type" menu: 1 selects classic noise, anything else improved noise.
inline bool classicNoise(SMP_node const* node, int input) { return ownInt(node, input) == 1; }
inline float noise3(bool classic, TR_point3f p) { return classic ? TR_noise_noise3(p) : TR_noise_noise3_improved(p); }
inline float turbulence(bool classic, TR_point3f p, float f) {
  return classic ? TR_noise_turbulence(p, f) : TR_noise_turbulence_improved(p, f);
}
// P in world space when the "Global_Coordinates" value says so, else the
// reference position.
inline TR_point3f patternSpace(float globalCoordinates, TR_Globals const* g) {
  return globalCoordinates + 1.0f > 1.0f ? pt(g->P) : pt(g->PRef);
}
inline float frac(float x) { return x - std::floor(x); }
// A texture coordinate stepped by whole units into [0, 1]: 1 is added while
// it is below 0 and subtracted while it is above 1, so that 1 itself stays
// 1. Whole units beyond the first are taken off at once (exactly, as the
// steps would): an offset of 1e9 would otherwise take a billion steps, and
// one past 2^24 (where subtracting 1 changes nothing) for ever.
inline float wrapUnit(float x) {
  if (x >= 2.0f) x -= std::trunc(x) - 1.0f;
  else if (x <= -1.0f) x -= std::trunc(x);
  while (x < 0) x += 1.0f;
  while (x > 1) x -= 1.0f;
  return x;
}

}  // namespace smpkit
