// Root nodes of the scene's environment and lights: the background node
// (what is seen where no object is, a colour with optional diffuse and
// highlight lighting) and the light node (the light's colour).

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"
#include "TR_World.h"

using namespace smpkit;

namespace {
// Computes the colour seen behind the scene and the colour of a light. The background adds its
// plain colour to optional diffuse and highlight terms gathered from the lights, and writes colour
// and full opacity into the globals as well as returning the colour. The light node just
// multiplies its colour by its second input.
enum { kBgColor, kBgDiffuse, kBgHighlight, kBgRoughness };

bool isBlack(TR_rgbColor c) { return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f; }
}  // namespace

TR_rgbColor SMP_shadernode_background(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  const TR_point3f V = neg(pt(g->I));
  // Shadow-only renders get opaque white before any input is evaluated.
  if (world->shadowOnlyRender == 1) {
    for (int k = 0; k < 3; ++k) g->Ci[k] = g->Oi[k] = 1.0f;
    return kWhite;
  }
  const TR_rgbColor cc = color(world, node, g, kBgColor);
  const TR_rgbColor cd = color(world, node, g, kBgDiffuse);
  const TR_rgbColor ch = color(world, node, g, kBgHighlight);
  const float r = value(world, node, g, kBgRoughness);
  const TR_point3f N = pt(g->N);
  const int32_t savedQuery = world->rayQueryKind;
  // The light loops and the highlight run with query kind 0. The caller's value must be put back
  // afterwards, so an early return added in between would leak the change.
  world->rayQueryKind = 0;
  TR_rgbColor diffuse = kBlack;
  // A black tint skips both light loops, whose result it would cancel anyway.
  if (!isBlack(cd)) {
    TR_rgbColor A = kBlack, D = kBlack;
    while (nextLight(world, g)) A = add(A, mul3(g->lightVisibility, g->ClAmbient));
    while (nextLight(world, g)) {
      const float k = dot(pt(g->L), N);
      if (k > 0) D = add(D, mul(mul3(g->lightVisibility, g->Cl), k));
    }
    diffuse = mul(cd, add(A, D));
  }
  TR_rgbColor highlight = kBlack;
  if (!isBlack(ch)) highlight = mul(ch, specular(world, g, pt(g->P), N, V, r));
  world->rayQueryKind = savedQuery;
  const TR_rgbColor out = add(add(cc, diffuse), highlight);
  for (int k = 0; k < 3; ++k) g->Oi[k] = 1.0f;
  g->Ci[0] = out.r, g->Ci[1] = out.g, g->Ci[2] = out.b;
  return out;
}

TR_rgbColor SMP_shadernode_light(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  if (!world || !node || !g) return kBlack;
  const TR_rgbColor c = color(world, node, g, 0);
  return mul(c, value(world, node, g, 1));
}
