// Illumination-model nodes: the unlit guard, the facing rule, the light sums
// of each model, the Ward highlight and the occlusion node's shortcut.

#include <cmath>

#include "NodeTestSupport.h"
#include "TR_Shading.h"

using namespace nodetest;

namespace {

class Illumination : public NodeTest {};

NodeTree Diffuse(float r = 1, float gr = 1, float b = 1, float value = 1, float forward = 0) {
  return NodeTree(SMP_shadernode_diffuse, {C(r, gr, b), F(value), B(forward)});
}

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(Illumination, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"diffuse", SMP_shadernode_diffuse}, {"clay", SMP_shadernode_clay},
              {"glossy", SMP_shadernode_glossy},   {"blinn", SMP_shadernode_blinn},
              {"aniso", SMP_shadernode_aniso},     {"edge_blend", SMP_shadernode_edgeblend},
              {"ambient_occlusion", SMP_shadernode_ambient_occlusion}});
}

TEST_F(Illumination, LibraryLooksEvaluatorsUpByNodeName) {
  EXPECT_EQ(SMP_libraryEvaluator("aniso"), SMP_shadernode_aniso);
  EXPECT_EQ(SMP_libraryEvaluator("PhysicalSurface"), SMP_shadernode_burley2012);
  EXPECT_EQ(SMP_libraryEvaluator("movie"), SMP_shadernode_image);
  EXPECT_EQ(SMP_libraryEvaluator("anisotropic"), nullptr);
  EXPECT_EQ(SMP_libraryEvaluator(nullptr), nullptr);
}

TEST_F(Illumination, UnlitWhileShadingForOpacityOrThePrepass) {
  feed.lights = {Light(0, 1, 0, 0.5f)};
  const SMP_evaluator lit[] = {SMP_shadernode_diffuse, SMP_shadernode_clay, SMP_shadernode_glossy,
                               SMP_shadernode_blinn, SMP_shadernode_aniso};
  for (SMP_evaluator evaluator : lit) {
    NodeTree tree(evaluator, {C(1, 1, 1), F(1), F(0.5f), F(0.5f), F(0.5f), B(0)});
    tree.Link(0, TR_rgbColor{1, 1, 1});
    for (int mode = 0; mode < 2; ++mode) {
      g.inLightLoop = mode == 0 ? 1 : 0;
      world->isPrepass = mode == 0 ? 0 : 3;
      ConstantCalls() = 0;
      ExpectColor(Eval(tree), 0, 0, 0);
      EXPECT_EQ(ConstantCalls(), 0);
    }
    g.inLightLoop = 0;
    world->isPrepass = 0;
  }
}

TEST_F(Illumination, DiffuseSumsAmbientAndCosineWeightedLight) {
  // A light at 60 degrees with an ambient part, and an ambient-only light.
  feed.lights = {Light(0, 0.5f, 0.8660254f, 0.1f), TestLight{{0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0.2f, 0.4f, 0.6f}, {1, 0.5f, 1}}};
  NodeTree tree = Diffuse(1, 0.5f, 0.25f, 2.0f);
  const TR_rgbColor c = Eval(tree);
  ExpectColor(c, 2 * (0.1f + 0.2f + 0.5f), 1 * (0.1f + 0.2f + 0.5f), 0.5f * (0.1f + 0.6f + 0.5f));
  // Facing away from every light: the ambient part stays.
  feed.lights = {TestLight{{0, -1, 0}, {1, 1, 1}, {1, 1, 1}, {0.3f, 0.3f, 0.3f}, {0.5f, 0.5f, 0.5f}}};
  ExpectColor(Eval(tree), 2 * 0.15f, 1 * 0.15f, 0.5f * 0.15f);
}

TEST_F(Illumination, FacingRule) {
  // The eye below the surface: the geometric normal faces away from it.
  g.I[1] = 1.0f;
  feed.lights = {Light(0, 1, 0)};  // lights only the side N points to
  const struct {
    int fullShading, forward, translucency;
    bool litFromAbove;
  } cases[] = {
      {1, 0, 0, true},  {1, 0, 1, true},  // full shading keeps N without Normals_Forward
      {1, 1, 0, false}, {1, 1, 1, true},  // turned to the viewer, then back for translucency
      {0, 0, 0, false}, {0, 0, 1, true},  // secondary shading always applies the rule
  };
  for (auto const& c : cases) {
    world->fullShading = uint8_t(c.fullShading);
    world->translucencyOn = uint8_t(c.translucency);
    NodeTree tree = Diffuse(1, 1, 1, 1, float(c.forward));
    EXPECT_FLOAT_EQ(Eval(tree).r, c.litFromAbove ? 1.0f : 0.0f)
        << c.fullShading << c.forward << c.translucency;
  }
}

TEST_F(Illumination, ClayIsLambertWithoutRoughnessAndRougherOtherwise) {
  feed.lights = {Light(0.70710677f, 0.70710677f, 0, 0.25f)};
  NodeTree smooth(SMP_shadernode_clay, {C(1, 0.5f, 0.5f), F(0.8f), F(0)});
  ExpectColor(Eval(smooth), 0.8f * (0.70710677f + 0.25f), 0.4f * (0.70710677f + 0.25f), 0.4f * (0.70710677f + 0.25f));
  // Rough: A = 1 - 0.5·s²/(0.33+s²) darkens the cosine term when view and
  // light lie in perpendicular planes.
  g.I[0] = 0, g.I[1] = -0.70710677f, g.I[2] = 0.70710677f;
  NodeTree rough(SMP_shadernode_clay, {C(1, 1, 1), F(1), F(0.5f)});
  const double s2 = 0.25, A = 1 - 0.5 * s2 / (0.33 + s2);
  EXPECT_NEAR(Eval(rough).r, A * 0.70710677 + 0.25, 1e-5);
}

TEST_F(Illumination, GlossyHighlightIsSmoothsteppedAndOnlyWhereTheHalfwayVectorFacesN) {
  feed.lights = {Light(0, 1, 0)};
  NodeTree tree(SMP_shadernode_glossy, {C(1, 0.5f, 0.2f), F(0.5f), F(0.1f), F(0), B(0)});
  ExpectColor(Eval(tree), 0.5f, 0.25f, 0.1f);
  // The mirror direction far from the view: p = k^10 is below the edge.
  feed.lights = {Light(0.8660254f, -0.2f, 0)};
  EXPECT_FLOAT_EQ(Eval(tree).r, 0.0f);
}

TEST_F(Illumination, BlinnHeadOnIsRollOffTimesReflectivity) {
  feed.lights = {Light(0, 1, 0)};
  // Eccentricity -1 is the pole of 1 (k depends on e² only), not a
  // division by zero. An eccentricity of 0 (or one whose square a float
  // loses beside 1) is the sharpest highlight: all of it along the mirror
  // direction, nothing off it, so a second light off the mirror direction
  // adds nothing.
  for (float e : {0.5f, 1.0f, -0.5f, -1.0f, 0.0f, 1e-8f}) {
    NodeTree tree(SMP_shadernode_blinn, {C(1, 0.5f, 0.25f), F(e), F(0.7f), F(0.5f), B(0)});
    SCOPED_TRACE(e);
    ExpectColor(Eval(tree), 0.35f, 0.175f, 0.0875f, 1e-4f);
    if (std::fabs(e) < 0.5f) {
      feed.lights.push_back(TestLight{{0.6f, 0.8f, 0}, {1, 1, 1}, {0.2f, 0.9f, 0.4f}, {0, 0, 0}, {1, 1, 1}});
      ExpectColor(Eval(tree), 0.35f, 0.175f, 0.0875f, 1e-4f);
      feed.lights.pop_back();
    }
  }
  // Off the mirror direction, eccentricity 1 (k = -100000) keeps D near 1
  // while a small eccentricity narrows the highlight.
  feed.lights = {Light(0.5f, 0.8660254f, 0)};
  NodeTree wide(SMP_shadernode_blinn, {C(1, 1, 1), F(1), F(1), F(1), B(0)});
  NodeTree narrow(SMP_shadernode_blinn, {C(1, 1, 1), F(0.1f), F(1), F(1), B(0)});
  EXPECT_GT(Eval(wide).r, 10 * Eval(narrow).r);
}

TEST_F(Illumination, WardRoughnessAndViewClamps) {
  feed.lights = {Light(0.3f, 0.9539392f, 0)};
  const TR_point3f N{0, 1, 0}, V{0, 1, 0}, x{1, 0, 0};
  const TR_rgbColor zero = WardAnisotropic(N, V, x, 0, 0.2f, world, &g);
  const TR_rgbColor small = WardAnisotropic(N, V, x, 0.001f, 0.2f, world, &g);
  EXPECT_FLOAT_EQ(zero.r, small.r);
  const TR_rgbColor grazing = WardAnisotropic(N, TR_point3f{1, 0, 0}, x, 0.3f, 0.3f, world, &g);
  const TR_rgbColor clamped = WardAnisotropic(N, TR_point3f{1, 0.0001f, 0}, x, 0.3f, 0.3f, world, &g);
  EXPECT_NEAR(grazing.r, clamped.r, 1e-3 * std::fabs(clamped.r));
  const TR_point3f turned = rotate_around_axis(TR_point3f{1, 0, 0}, TR_point3f{0, 0, 1}, 1.5707964f);
  EXPECT_NEAR(turned.x, 0, 1e-6);
  EXPECT_NEAR(turned.y, 1, 1e-6);
}

TEST_F(Illumination, AnisotropicHighlightFallsOffForANormalAlongY) {
  NodeTree tree(SMP_shadernode_aniso, {C(1, 1, 1), F(10), F(0.1f), F(0.1f), F(0), B(0)});
  feed.lights = {Light(0, 1, 0)};
  const float headOn = Eval(tree).r;
  feed.lights = {Light(0.5f, 0.8660254f, 0)};
  const float off = Eval(tree).r;
  EXPECT_GT(headOn, 0.0f);
  EXPECT_LT(off, 0.1f * headOn);
  // Rotating the tangent a quarter turn swaps the two roughnesses.
  NodeTree uv(SMP_shadernode_aniso, {C(1, 1, 1), F(10), F(0.1f), F(0.4f), F(0), B(0)});
  NodeTree vu(SMP_shadernode_aniso, {C(1, 1, 1), F(10), F(0.4f), F(0.1f), F(0.25f), B(0)});
  feed.lights = {Light(0.2f, 0.95f, 0.1f)};
  EXPECT_NEAR(Eval(uv).r, Eval(vu).r, 1e-3f * Eval(uv).r);
}

TEST_F(Illumination, EdgeBlend) {
  const struct {
    float Iy, attenuation, expected;
  } cases[] = {{-0.5f, 0, 1}, {0, 0, 0}, {-0.5f, 1, 0.5f}, {-0.5f, 2, 0.25f}};
  for (auto const& c : cases) {
    g.I[1] = c.Iy;
    NodeTree tree(SMP_shadernode_edgeblend, {C(1, 1, 1), C(0, 0, 0), F(c.attenuation)});
    EXPECT_FLOAT_EQ(Eval(tree).g, c.expected) << c.Iy << " " << c.attenuation;
  }
}

TEST_F(Illumination, AmbientOcclusionInSecondaryShading) {
  NodeTree tree(SMP_shadernode_ambient_occlusion, {F(16), F(10), F(0.1f), F(1), B(0)});
  tree.Link(0, TR_rgbColor{1, 1, 1});
  world->fullShading = 0;
  ExpectColor(Eval(tree), 1, 1, 1);
  EXPECT_EQ(ConstantCalls(), 0);
  // Asked to run in the indirect-light prepass, it reads its inputs.
  world->fullShading = 1;
  world->isPrepass = 1;
  tree.Set(4, 1);
  ExpectColor(Eval(tree), 1, 1, 1);
  EXPECT_EQ(ConstantCalls(), 1);
}

}  // namespace
