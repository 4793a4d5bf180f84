// Whole-surface nodes: the layers of "surface" and "sm3surface", and the
// transparency, metal, roughness and normal-map behaviour of
// "PhysicalSurface".

#include <cmath>

#include "NodeTestSupport.h"
#include "TR_Shading.h"

using namespace nodetest;

namespace {

class SurfaceModels : public NodeTest {};

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(SurfaceModels, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"surface", SMP_shadernode_surface},
              {"sm3surface", SMP_shadernode_sm3surface},
              {"PhysicalSurface", SMP_shadernode_burley2012}});
}

TEST_F(SurfaceModels, SurfaceLayers) {
  // Light from behind only: no diffuse; reflection weighted twice.
  feed.lights = {Light(0, -1, 0)};
  NodeTree tree(SMP_shadernode_surface,
                {C(1, 1, 1), C(0, 0, 0), C(0.1f, 0.1f, 0.1f), C(0.5f, 0, 0), C(0.5f, 0.5f, 0.5f), C(0, 0, 0)});
  const TR_rgbColor c = Eval(tree);
  ExpectColor(c, 0.1f + 0.5f + 0.25f, 0.35f, 0.35f);
  EXPECT_FLOAT_EQ(g.Ci[0], c.r);
  // The normal and the translucency switch are restored.
  EXPECT_EQ(g.N[1], 1.0f);
  EXPECT_EQ(world->translucencyOn, 0);
  // Lit from the front: diffuse, no translucence.
  feed.lights = {Light(0, 1, 0)};
  ExpectColor(Eval(tree), 1.35f, 1.35f, 1.35f);
  g.inLightLoop = 1;
  ExpectColor(Eval(tree), 0, 0, 0);
}

TEST_F(SurfaceModels, TranslucenceLightsTheBackAlsoThroughANodeSharedWithTheDiffuseColour) {
  // One diffuse node gives both the diffuse colour (lit from the front by a
  // grey light above) and the translucence colour (lit from the back by a
  // blue light below). With the node cache on, the translucence is still
  // the blue light, not the front's grey that the diffuse colour left in
  // the cache.
  feed.lights = {TestLight{{0, 1, 0}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
                 TestLight{{0, -1, 0}, {0.2f, 0.4f, 0.9f}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}}};
  const TR_rgbColor blue{0.2f, 0.4f, 0.9f};
  struct Case {
    char const* what;
    SMP_evaluator evaluator;
    std::vector<In> ins;
    int translucence;
    TR_rgbColor want;
  } cases[] = {
      // Cd D (0.5 × 0.5) plus Ct T, the blue light twice.
      {"surface", SMP_shadernode_surface,
       {C(1, 1, 1), C(0, 0, 0), C(0, 0, 0), C(1, 1, 1), C(0, 0, 0), C(0, 0, 0)}, 3,
       {0.25f + blue.r * blue.r, 0.25f + blue.g * blue.g, 0.25f + blue.b * blue.b}},
      // Cd D kd plus Ct kt with kt 0.5.
      {"sm3surface", SMP_shadernode_sm3surface,
       {C(1, 1, 1), F(1), C(0, 0, 0), F(0), C(0, 0, 0), F(0), C(1, 1, 1), F(0.5f), C(0, 0, 0), F(0), C(0, 0, 0),
        F(0)},
       6, {0.25f + 0.5f * blue.r, 0.25f + 0.5f * blue.g, 0.25f + 0.5f * blue.b}},
  };
  world->threadIndex = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint8_t cacheOn : {uint8_t(0), uint8_t(1)}) {
      NodeTree tree(c.evaluator, c.ins);
      std::vector<SMP_input> diffuse = {SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr},
                                        SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {1, 0, 0}, nullptr},
                                        SMP_input{nullptr, SMP_InputBoolean, -1, 0, -1, {0, 0, 0}, nullptr}};
      SMP_node& shared = tree.Link(0, TR_rgbColor{1, 1, 1}, SMP_shadernode_diffuse);
      shared.inputs = diffuse.data();
      shared.inputSize = 3;
      tree.In(c.translucence).nodeIndex = tree.In(0).nodeIndex;
      world->nodeCacheOn = cacheOn;
      const TR_rgbColor got = Eval(tree);
      world->nodeCacheOn = 0;
      SCOPED_TRACE(int(cacheOn));
      ExpectColor(got, c.want.r, c.want.g, c.want.b);
    }
  }
}

NodeTree Sm3(float reflectR, float reflectB, float kr) {
  return NodeTree(SMP_shadernode_sm3surface, {C(1, 1, 1), F(1), C(1, 1, 1), F(0), C(0, 0, 0), F(0), C(0, 0, 0), F(0),
                                              C(reflectR, 0, reflectB), F(kr), C(0, 0, 0), F(0)});
}

TEST_F(SurfaceModels, Sm3SurfaceBlendsReflectionOverDiffuse) {
  feed.lights = {Light(0, 1, 0)};
  NodeTree tree = Sm3(0.2f, 0.4f, 0.5f);
  // red 0.5 × 0.2 + 0.8 diffuse, green pure diffuse, blue 0.5 × 0.4 + 0.6.
  ExpectColor(Eval(tree), 0.9f, 1.0f, 0.8f);
  // Colours are clamped into 0 … 1 at the end.
  NodeTree bright = Sm3(0, 0, 0);
  bright.SetColor(4, 2, 2, 2);
  bright.Set(5, 1);
  ExpectColor(Eval(bright), 1, 1, 1);
}

TEST_F(SurfaceModels, Sm3LinkedDiffuseWeightDropsTheHighlightShape) {
  feed.lights = {Light(0, -1, 0)};  // from behind: no highlight, no diffuse
  NodeTree plain = Sm3(0, 0, 0);
  plain.Set(3, 0.5f);
  ExpectColor(Eval(plain), 0, 0, 0);
  NodeTree linked = Sm3(0, 0, 0);
  linked.Set(3, 0.5f);
  linked.Link(1, TR_rgbColor{1, 1, 1});
  ExpectColor(Eval(linked), 0.5f, 0.5f, 0.5f);
}

NodeTree Physical(float roughness = 0.5f, float metallic = 0) {
  return NodeTree(SMP_shadernode_burley2012,
                  {C(0.8f, 0.4f, 0.2f), F(0), M(2), B(0), F(roughness), C(0.5f, 0.5f, 0.5f), F(metallic),
                   C(0, 0, 0), F(1), F(0), F(1), F(0), C(0, 0, 0), F(1), F(1), F(1), F(0)});
}

TEST_F(SurfaceModels, PhysicalSurfaceWithoutLightsIsItsEmission) {
  NodeTree tree = Physical();
  tree.SetColor(7, 0.2f, 0.3f, 0.4f);
  tree.Set(8, 2);
  tree.Set(1, 0.25f);
  ExpectColor(Eval(tree), 0.4f, 0.6f, 0.8f);
  EXPECT_FLOAT_EQ(g.Oi[0], 0.75f);
  // Coloured transparency tints by the base colour.
  tree.Set(3, 1);
  Eval(tree);
  EXPECT_FLOAT_EQ(g.Oi[1], 1 - 0.25f * 0.4f);
  world->isPrepass = 3;
  ExpectColor(Eval(tree), 0, 0, 0);
}

TEST_F(SurfaceModels, PhysicalSurfaceOpacityMaps) {
  const struct {
    float mode, map, expectedOi;
  } cases[] = {{1, 1, 1.0f}, {1, 0, 0.2f}, {2, 1, 0.2f}, {2, 0.25f, 0.8f}};
  for (auto const& c : cases) {
    NodeTree tree = Physical();
    tree.Set(2, c.mode);
    tree.Set(1, 0.8f);
    tree.Link(1, TR_rgbColor{c.map, c.map, c.map});
    Eval(tree);
    EXPECT_NEAR(g.Oi[0], c.expectedOi, 1e-6) << c.mode << " " << c.map;
  }
}

TEST_F(SurfaceModels, PhysicalSurfaceRoughnessMetalAndHighlights) {
  feed.lights = {Light(0.3f, 0.9539392f, 0, 0.5f)};
  NodeTree zero = Physical(0), least = Physical(std::sqrt(0.001f));
  ExpectColor(Eval(zero), Eval(least).r, Eval(least).g, Eval(least).b);
  // Metal: no diffuse and no ambient, only the highlight.
  NodeTree metal = Physical(0.5f, 1);
  const TR_rgbColor lit = Eval(metal);
  EXPECT_GT(lit.r, 0.0f);
  EXPECT_GT(lit.r, lit.b);  // F0 is the base colour
  world->noLightSpecular = 1;
  ExpectColor(Eval(metal), 0, 0, 0);
  EXPECT_FLOAT_EQ(g.Oi[0], 1.0f);
  world->noLightSpecular = 0;
  // A highlight makes a transparent surface more opaque.
  NodeTree clear = Physical(0.2f);
  clear.Set(1, 1);
  feed.lights = {Light(0, 1, 0)};
  Eval(clear);
  EXPECT_GT(g.Oi[0], 0.0f);
  EXPECT_LT(g.Oi[0], 1.0f);
}

TEST_F(SurfaceModels, PhysicalSurfaceNormalMapTurnsTheNormal) {
  g.tangentS[0] = 1;
  feed.lights = {Light(0.6f, 0.8f, 0)};
  // A flat map leaves the normal alone.
  NodeTree flat = Physical(), plain = Physical();
  flat.Link(10, TR_rgbColor{0.5f, 0.5f, 1});
  const TR_rgbColor a = Eval(flat), b = Eval(plain);
  ExpectColor(a, b.r, b.g, b.b);
  // A map pointing fully along the tangent gives the tangent as normal.
  NodeTree tilted = Physical();
  tilted.Link(10, TR_rgbColor{1, 0.5f, 1});
  const TR_rgbColor turned = Eval(tilted);
  g.N[0] = 1, g.N[1] = 0;
  const TR_rgbColor along = Eval(plain);
  ExpectColor(turned, along.r, along.g, along.b, 1e-4f);
}

}  // namespace

namespace {

// A white metal reflects everything at normal incidence: the Fresnel term
// is 1 at every angle, as it tends to for a base colour just below white,
// and the colour and opacity stay numbers.
TEST_F(SurfaceModels, PhysicalSurfaceWhiteMetalReflectsAll) {
  g.I[0] = -0.6f, g.I[1] = -0.8f;
  feed.lights = {Light(0.6f, 0.8f, 0), Light(0, 1, 0)};
  struct Case {
    float metallic;
    TR_rgbColor base;
  } cases[] = {{1.0f, {1, 1, 1}}, {1.0f, {1, 0.5f, 0.2f}}, {0.9999999f, {1, 1, 1}}};
  for (auto const& c : cases) {
    NodeTree white = Physical(0.3f, c.metallic), near = Physical(0.3f, c.metallic);
    white.SetColor(0, c.base.r, c.base.g, c.base.b);
    near.SetColor(0, c.base.r == 1 ? 0.99999f : c.base.r, c.base.g == 1 ? 0.99999f : c.base.g,
                  c.base.b == 1 ? 0.99999f : c.base.b);
    const TR_rgbColor limit = Eval(near);
    const TR_rgbColor got = Eval(white);
    for (float o : g.Oi) EXPECT_FLOAT_EQ(o, 1.0f) << c.metallic << " " << c.base.g;
    ExpectColor(got, limit.r, limit.g, limit.b, 1e-3f * std::fmax(1.0f, limit.r));
  }
}

}  // namespace
