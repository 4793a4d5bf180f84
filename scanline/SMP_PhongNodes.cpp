// The normal and position nodes, each scaled per axis, and the Phong
// highlight node.

#include "SMP_NodeKit.h"
#include "SMP_Nodes.h"

using namespace smpkit;

namespace {
// Three nodes that each turn the shading point in the globals into one colour. Two multiply a
// stored vector by per-axis factors from inputs 0 to 2, and the third tints and scales a highlight
// lobe, returning black early when the point is unlit.
TR_rgbColor scaled(TR_World* world, SMP_node* node, TR_Globals* g, float const* v) {
  const float x = value(world, node, g, 0), y = value(world, node, g, 1), z = value(world, node, g, 2);
  return rgb(x * v[0], y * v[1], z * v[2]);
}
}  // namespace

TR_rgbColor SMP_shadernode_N(TR_World* world, SMP_node* node, TR_Globals* g, int) { return scaled(world, node, g, g->N); }
TR_rgbColor SMP_shadernode_P(TR_World* world, SMP_node* node, TR_Globals* g, int) { return scaled(world, node, g, g->P); }

TR_rgbColor SMP_shadernode_phong(TR_World* world, SMP_node* node, TR_Globals* g, int) {
  enum { kColor, kValue, kSize, kForward };
  if (unlit(world, g)) return kBlack;
  const TR_point3f Nf = shadingNormal(world, g, flag(world, node, g, kForward));
  const TR_rgbColor sc = color(world, node, g, kColor);
  const float kv = value(world, node, g, kValue);
  const float size = value(world, node, g, kSize);
  // The lobe takes the reciprocal of the size, so size 0.1 passes 10 and a smaller size passes a
  // larger number.
  const TR_rgbColor h = phong(world, g, pt(g->P), Nf, pt(g->I), 1.0f / size);
  return mul(mul(h, kv), sc);
}
