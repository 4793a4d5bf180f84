// The "toon" node: the light level picks between a dark and a light colour
// through a narrow soft step, and ink is blended in near silhouettes.

#include <cfloat>
#include <cmath>

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"

using namespace smpkit;

float CelOutline(TR_Globals* g, SMP_node*, float width, int mode) {
  const TR_point3f Vn = normalize(pt(g->I)), Nn = normalize(pt(g->N));
  const float f = dot(Vn, Nn);
  float v;
  if (mode == 2) {
    // Ink relative to how fast the facing ratio changes across the grid.
    const float w = std::fabs(f);
    const TR_point3f N1 = normalize(add(Nn, mul(pt(g->dNdu), float(g->gridDu))));
    const TR_point3f N2 = normalize(add(Nn, mul(pt(g->dNdv), float(g->gridDv))));
    const float a = std::fabs(w - std::fabs(dot(Vn, N1)));
    const float b = std::fabs(w - std::fabs(dot(Vn, N2)));
    v = filterstep(10.0f * width, w / std::fmax(a + b, 0.001f), std::fmax(a, b));
  } else {
    const float s = smoothstep(0.5f * width, width, -f);
    v = s * s;
  }
  return 1.0f - v;
}

TR_rgbColor SMP_shadernode_toon(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kLight, kDark, kInk, kSpread, kLineWidth, kForward, kOutlineMode };
  if (unlit(world, g)) return kBlack;
  const bool forward = flag(world, node, g, kForward);
  TR_point3f Nf = normalize(pt(g->N));
  if (world->fullShading == 0 || forward) {
    if (dot(normalize(pt(g->NgOrig)), pt(g->I)) > 0) Nf = neg(Nf);
    if (world->translucencyOn == 1) Nf = neg(Nf);
  }
  const TR_rgbColor Lc = color(world, node, g, kLight);
  const TR_rgbColor Dc = color(world, node, g, kDark);
  const TR_rgbColor Ic = color(world, node, g, kInk);
  // A spread that overflowed a float (a material's "1e400") is held to the
  // largest finite one, the widest soft step there is: left infinite, both
  // edges of the step were infinite and the tone came out as no number.
  float spread = value(world, node, g, kSpread);
  if (spread > FLT_MAX) spread = FLT_MAX;
  const float width = value(world, node, g, kLineWidth);
  TR_rgbColor A = kBlack, D = kBlack;
  while (nextLight(world, g)) A = add(A, mul3(g->lightVisibility, g->ClAmbient));
  while (nextLight(world, g)) {
    const float c = dot(Nf, pt(g->L));
    if (c > 0) D = add(D, mul(mul3(g->Cl, g->lightVisibility), c));
  }
  const float x = comp(add(A, D), 1);
  const float t = smoothstep(0.5f - spread / 2, 0.5f + spread / 2, x);
  const float k = CelOutline(g, node, width, ownInt(node, kOutlineMode));
  return mixColor(mixColor(Dc, Lc, t), Ic, k);
}
