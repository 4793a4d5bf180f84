// Gamma, microfacet, polygon-hair, Fresnel-blend, compound and volume nodes.

#include <cmath>

#include "NodeTestSupport.h"
#include "SMP_NodeKit.h"
#include "TR_Builtins.h"

using namespace nodetest;

namespace {

class CurveNodes : public NodeTest {};

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(CurveNodes, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"gamma", SMP_shadernode_gamma},
                           {"ks_microfacet", SMP_shadernode_microfacet},
                           {"polygonhair", SMP_shadernode_polygonhair},
                           {"fresnel_blend", SMP_shadernode_fresnel_blend},
                           {"compound", SMP_shadernode_compound},
                           {"compoundOutput", SMP_shadernode_compoundOutput},
                           {"volume", SMP_shadernode_volume}});
}

NodeTree Gamma(float channel, float inverse, float useCustom, float gamma) {
  return NodeTree(SMP_shadernode_gamma, {C(channel, channel, channel), B(inverse), B(useCustom), F(gamma)});
}

TEST_F(CurveNodes, GammaPowersAndTheirUndefinedCases) {
  struct Case {
    float channel, inverse, useCustom, gamma, worldGamma, expected;
  } cases[] = {
      {0.5f, 1, 1, 2.2f, 1.0f, 0.2176376f},                 // inverse: channel^gamma
      {0.5f, 0, 1, 2.2f, 1.0f, std::pow(0.5f, 1 / 2.2f)},   // channel^(1/gamma)
      {0.5f, 1, 0, 7.0f, 2.0f, 0.25f},                      // the render's exposure gamma
      {-0.5f, 1, 1, 2.0f, 1.0f, 0.25f},                     // integer power of a negative channel
      {-0.5f, 0, 1, 2.2f, 1.0f, 0.0f},                      // fractional power of a negative channel
      {0.0f, 1, 1, -1.0f, 1.0f, 0.0f},                      // zero to a negative power
      {0.5f, 1, 1, 0.0f, 1.0f, 0.0f},                       // gamma 0
      {0.5f, 0, 1, NAN, 1.0f, 0.0f},                        // a custom gamma of no number
      {0.5f, 1, 1, NAN, 1.0f, 0.0f},
      {0.5f, 1, 0, 7.0f, NAN, 0.0f},                        // an exposure gamma of no number
  };
  for (const Case& c : cases) {
    world->gamma = c.worldGamma;
    NodeTree tree = Gamma(c.channel, c.inverse, c.useCustom, c.gamma);
    const TR_rgbColor out = Eval(tree);
    EXPECT_NEAR(out.r, c.expected, 1e-6f) << c.channel << " " << c.gamma << " " << c.worldGamma;
    EXPECT_FALSE(std::isnan(out.g)) << c.channel << " " << c.gamma << " " << c.worldGamma;
  }
}

NodeTree Microfacet(float roughness, float ks) {
  return NodeTree(SMP_shadernode_microfacet, {C(1, 0.5f, 0.25f), F(roughness), F(ks)});
}

TEST_F(CurveNodes, MicrofacetPeaksAlongTheMirrorAndSkipsUnlitShading) {
  // Light straight above, eye straight above: H = N, c = 1, t = 0.
  feed.lights = {Light(0, 1, 0)};
  NodeTree tree = Microfacet(0.5f, 0.15f);
  const float m2 = 0.25f;
  const float B = 1.0f / m2;
  const float Bp = std::pow(std::pow(B, 0.1f), 10.0f);
  const float s = Bp / 4.0f;  // h = L - V = (0, 2, 0)
  ExpectColor(Eval(tree), 0.15f * s, 0.15f * s * 0.5f, 0.15f * s * 0.25f, 1e-4f);
  // A light below the horizon gives nothing.
  feed.lights = {Light(0, -1, 0)};
  ExpectColor(Eval(tree), 0, 0, 0);
  // Roughness 0 is raised, never divided by.
  feed.lights = {Light(0.6f, 0.8f, 0)};
  NodeTree smooth = Microfacet(0.0f, 1.0f);
  const TR_rgbColor out = Eval(smooth);
  EXPECT_FALSE(std::isnan(out.r));
  // The subsurface prepass and opacity-only shading read no input.
  world->isPrepass = 3;
  feed.lights = {Light(0, 1, 0)};
  tree.Link(0, TR_rgbColor{1, 1, 1});
  ExpectColor(Eval(tree), 0, 0, 0);
  EXPECT_EQ(ConstantCalls(), 0);
  world->isPrepass = 0;
  g.inLightLoop = 1;
  ExpectColor(Eval(tree), 0, 0, 0);
  EXPECT_EQ(ConstantCalls(), 0);
}

// Light and eye both along a tilted normal: the half vector is the normal,
// and the node gives the peak of its highlight for every such normal, also
// where the normalised vectors dot to a little over 1 in float.
TEST_F(CurveNodes, MicrofacetPeakAlongAnyNormal) {
  const float m = 0.3f, ks = 0.5f;
  const float peak = ks * std::pow(std::pow(1 / (m * m), 0.1f), 10.0f) / 4.0f;  // h = 2N
  const float normals[][3] = {{2, 2, 1}, {2, 6, 1}, {5, 5, 1}, {6, 6, 3}, {1, 2, 3}, {0, 1, 0}};
  NodeTree tree = Microfacet(m, ks);
  for (auto const& n : normals) {
    SCOPED_TRACE(testing::Message() << n[0] << "," << n[1] << "," << n[2]);
    const TR_point3f N = smpkit::normalize(TR_point3f{n[0], n[1], n[2]});
    const float v[3] = {N.x, N.y, N.z};
    for (int k = 0; k < 3; ++k) g.N[k] = g.Ng[k] = g.NgOrig[k] = v[k], g.I[k] = -v[k];
    feed.lights = {Light(N.x, N.y, N.z)};
    ExpectColor(Eval(tree), peak, peak * 0.5f, peak * 0.25f, peak * 1e-4f);
  }
}

NodeTree Hair(float shift1, float shift2, float e1, float e2) {
  return NodeTree(SMP_shadernode_polygonhair, {F(shift1), F(shift2), F(e1), F(e2), C(1, 1, 1), C(1, 0, 0),
                                               C(0, 1, 0), M(0)});
}

TEST_F(CurveNodes, PolygonHairDiffuseWrapAndTwoHighlights) {
  // The strand runs along u (x); the eye position lies on y.
  g.dPdu[0] = 1.0f;
  g.E[1] = 5.0f;
  struct Case {
    float Ly, diffuseWeight;
  } cases[] = {{-1.0f / 3.0f, 0.0f}, {-1.0f, 0.0f}, {0.0f, 0.25f}, {1.0f, 1.0f}};
  for (const Case& c : cases) {
    const float Lx = std::sqrt(1.0f - c.Ly * c.Ly);
    feed.lights = {Light(Lx, c.Ly, 0)};
    // Exponents large enough to leave no highlight where H is off the normal.
    NodeTree tree = Hair(0, 0, 1e6f, 1e6f);
    const TR_rgbColor out = Eval(tree);
    EXPECT_NEAR(out.b, c.diffuseWeight, 1e-5f) << c.Ly;
  }
  // Light along the eye: H = y, orthogonal to the strand; both lobes give 1
  // and add up, red from the first, green from the second.
  feed.lights = {Light(0, 1, 0, 0.5f)};
  NodeTree same = Hair(0, 0, 8, 8);
  // Diffuse 1 plus each highlight, plus the ambient 0.5 of the second loop.
  ExpectColor(Eval(same), 1 + 1 + 0.5f, 1 + 1 + 0.5f, 1 + 0.5f);
  // The v tangent when the direction is 1.
  same.Set(7, 1);
  g.dPdv[1] = 1.0f;
  const TR_rgbColor along = Eval(same);
  EXPECT_NEAR(along.r, 1 + 0.5f, 1e-5f) << "a strand along H shows no highlight";
  // Strand exponents of no number give no highlight off the strand's
  // normal plane, not NaN; the diffuse and ambient terms stay, as under
  // exponents too large to leave a highlight.
  feed.lights = {Light(0.6f, 0.8f, 0, 0.5f)};
  NodeTree broken = Hair(0, 0, NAN, NAN), sharp = Hair(0, 0, 1e6f, 1e6f);
  const TR_rgbColor without = Eval(sharp);
  EXPECT_GT(without.b, 0.5f);
  ExpectColor(Eval(broken), without.r, without.g, without.b);
  g.inLightLoop = 1;
  ExpectColor(Eval(same), 0, 0, 0);
}

TEST_F(CurveNodes, FresnelBlendWeightsOuterAndInner) {
  NodeTree tree(SMP_shadernode_fresnel_blend, {C(1, 0, 0), C(0, 1, 0), F(1.4f)});
  float kr = 0, kt = 0;
  fresnel(TR_point3f{0, -1, 0}, TR_point3f{0, 1, 0}, 1.4f, &kr, &kt, false);
  ExpectColor(Eval(tree), kr, kt, 0);
  // Total internal reflection: the outer colour alone.
  g.I[0] = -0.99f, g.I[1] = -0.141f;
  tree.Set(2, 0.5f);
  ExpectColor(Eval(tree), 1, 0, 0);
}

TEST_F(CurveNodes, CompoundNodesAndVolume) {
  NodeTree compound(SMP_shadernode_compound, {C(1, 1, 1)});
  ExpectColor(Eval(compound), 0, 0, 0);
  NodeTree output(SMP_shadernode_compoundOutput, {C(0.25f, 0.5f, 1)});
  ExpectColor(Eval(output), 0.25f, 0.5f, 1);
  output.Link(0, TR_rgbColor{0.5f, 0.5f, 0.5f});
  ExpectColor(Eval(output), 0.125f, 0.25f, 0.5f);
  NodeTree empty(SMP_shadernode_compoundOutput, {});
  ExpectColor(Eval(empty), 0, 0, 0);
  EXPECT_EQ(SMP_shadernode_compoundOutput(world, nullptr, &g, 0).r, 0.0f);
  NodeTree volume(SMP_shadernode_volume, {C(1, 1, 1)});
  ExpectColor(Eval(volume), 0, 0, 0);
}

}  // namespace
