// The normal, position and Phong nodes.

#include <cmath>
#include <limits>

#include "NodeTestSupport.h"
#include "TR_Shading.h"

using namespace nodetest;

namespace {

class PhongNodes : public NodeTest {};

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(PhongNodes, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"N", SMP_shadernode_N}, {"P", SMP_shadernode_P}, {"phong", SMP_shadernode_phong}});
}

TEST_F(PhongNodes, NormalAndPositionScaledPerAxis) {
  g.N[0] = 0.6f, g.N[1] = 0.8f, g.N[2] = 0;
  g.P[0] = 3, g.P[1] = -4, g.P[2] = 5;
  NodeTree n(SMP_shadernode_N, {F(1), F(0), F(1)});
  ExpectColor(Eval(n), 0.6f, 0, 0);
  NodeTree p(SMP_shadernode_P, {F(1), F(1), F(1)});
  ExpectColor(Eval(p), 3, -4, 5);
  // A linked (2, 2, 2) averages to 2 in float form.
  p.Link(0, TR_rgbColor{2, 2, 2});
  ExpectColor(Eval(p), 6, -4, 5);
}

NodeTree Phong(float size, float forward = 0) {
  return NodeTree(SMP_shadernode_phong, {C(1, 0.5f, 0.25f), F(2), F(size), B(forward)});
}

TEST_F(PhongNodes, SizeIsTheReciprocalExponent) {
  // The mirror of L = (0.6, 0.8, 0) about N faces the eye with cosine 0.8.
  feed.lights = {Light(0.6f, 0.8f, 0)};
  NodeTree half = Phong(0.5f);
  ExpectColor(Eval(half), 2 * 0.64f, 0.64f, 0.32f);
  NodeTree standard = Phong(0.05f);
  EXPECT_NEAR(Eval(standard).r, 2 * std::pow(0.8f, 20.0f), 1e-6);
  // Size 0: an infinite exponent leaves the lower clamp.
  NodeTree zero = Phong(0);
  EXPECT_NEAR(Eval(zero).r, 2 * 0.001f, 1e-7);
}

TEST_F(PhongNodes, FacingAndGuards) {
  feed.lights = {Light(0.6f, 0.8f, 0)};
  g.I[1] = 1.0f;  // the eye below: back-facing
  NodeTree keep = Phong(0.5f), forward = Phong(0.5f, 1);
  ExpectColor(Eval(keep), 0, 0, 0);
  feed.lights = {Light(0.6f, -0.8f, 0)};
  ExpectColor(Eval(forward), 2 * 0.64f, 0.64f, 0.32f);
  g.inLightLoop = 1;
  forward.Link(0, TR_rgbColor{1, 1, 1});
  ExpectColor(Eval(forward), 0, 0, 0);
  g.inLightLoop = 0;
  world->isPrepass = 3;
  ExpectColor(Eval(forward), 0, 0, 0);
  EXPECT_EQ(ConstantCalls(), 0);
}

}  // namespace
