// The main surface node "dravo": transparency, opacity shading, the shadow
// catcher, highlights, normal maps, extra outputs and the prepass form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SMP_Nodes.h"
#include "ScanlineTestWorld.h"
#include "TR_Pipeline.h"
#include "TR_World.h"

using scanlinetest::WorldTest;

namespace {

TR_rgbColor ConstantNode(TR_World*, SMP_node* node, TR_Globals*, int) {
  return TR_rgbColor{node->inputs[0].theColor[0], node->inputs[0].theColor[1], node->inputs[0].theColor[2]};
}

// Node 0 is the surface node with its defaults; nodes 1.. are constants.
struct DravoTree {
  explicit DravoTree(int inputCount = 30, int constants = 3)
      : nodes(size_t(constants) + 1), inputs(size_t(inputCount) + size_t(constants)) {
    const struct {
      float v[3];
    } defaults[30] = {{{0.35f, 0.5f, 0.75f}}, {{1}}, {{1, 1, 1}}, {{1}}, {{0.1f}}, {{0, 0, 0}}, {{0}}, {{0}},
                      {{0}}, {{0}}, {{0, 0, 0}}, {{0}}, {{1, 1, 1}}, {{1}}, {{1, 1, 1}}, {{1}}, {{1}}, {{1}},
                      {{1, 1, 1}}, {{1, 1, 1}}, {{0}}, {{0}}, {{1}}, {{0}}, {{7}}, {{0}}, {{1}}, {{1, 1, 1}},
                      {{1, 1, 1}}, {{1, 1, 1}}};
    for (auto& node : nodes) {
      memset(&node, 0, sizeof(node));
      node.numNodes = int(nodes.size());
      node.nodes = nodes.data();
      node.evaluator = ConstantNode;
    }
    nodes[0].evaluator = SMP_shadernode_dravo;
    nodes[0].inputSize = inputCount;
    nodes[0].inputs = inputs.data();
    for (int i = 0; i < inputCount; ++i) {
      inputs[size_t(i)] = SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {0, 0, 0}, nullptr};
      memcpy(inputs[size_t(i)].theColor, defaults[i].v, sizeof(defaults[i].v));
    }
    for (int k : {0, 2, 5, 10, 12, 14, 18, 19}) inputs[size_t(k)].inputType = SMP_InputColor;
    for (int k : {27, 28, 29})
      if (k < inputCount) inputs[size_t(k)].inputType = SMP_InputVector;
    for (int c = 1; c <= constants; ++c) {
      nodes[size_t(c)].inputSize = 1;
      nodes[size_t(c)].inputs = &inputs[size_t(inputCount + c - 1)];
      nodes[size_t(c)].inputs[0] = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr};
    }
  }
  SMP_input& In(int input) { return inputs[size_t(input)]; }
  void Set(int input, float v) { In(input).theColor[0] = v; }
  // Links the input to constant node c giving colour value.
  void Link(int input, int c, TR_rgbColor value) {
    In(input).nodeIndex = c;
    nodes[size_t(c)].inputs[0].theColor[0] = value.r;
    nodes[size_t(c)].inputs[0].theColor[1] = value.g;
    nodes[size_t(c)].inputs[0].theColor[2] = value.b;
  }
  std::vector<SMP_node> nodes;
  std::vector<SMP_input> inputs;
};

class Dravo : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    world->fullShading = 1;
    world->shadingMode = 0;
    // Facing the camera: N up, seen from above.
    g.N[1] = g.NgOrig[1] = 1.0f;
    g.I[1] = -1.0f;
    for (float& o : g.Oi) o = 1.0f;
  }
  TR_rgbColor Shade(DravoTree& tree) {
    world->lightLoopRestart = 1;
    return SMP_shadernode_dravo(world, &tree.nodes[0], &g, 0);
  }
  void AddLight(char const* name, char* shadow = nullptr) {
    float white[3] = {1, 1, 1}, from[3] = {0, 10, 0};
    char omni[] = "omni";
    if (shadow)
      TR_RiLightSource(world, name, "from", from, "lightcolor", white, "lighttype", omni, "shadowmap", shadow,
                       nullptr);
    else
      TR_RiLightSource(world, name, "from", from, "lightcolor", white, "lighttype", omni, nullptr);
  }
  TR_Globals g{};
};

TEST_F(Dravo, RegisteredUnderItsNodeName) {
  SMP_registerStdComponents(world);
  const int id = SMP_getShaderComponentID(world, "dravo");
  ASSERT_GE(id, 0);
  EXPECT_EQ(world->components[id]->evaluator, SMP_shadernode_dravo);
}

TEST_F(Dravo, OpacityShading) {
  // A shadow catcher is invisible to rays.
  DravoTree catcher;
  catcher.Set(23, 1);
  world->shadingMode = 3;
  TR_rgbColor c = Shade(catcher);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(g.Oi[0], 0.0f);
  // Equal transparencies: Oi times 0.4 and white.
  DravoTree clear;
  clear.Set(7, 0.6f);
  clear.Set(8, 0.6f);
  for (float& o : g.Oi) o = 1.0f;
  c = Shade(clear);
  EXPECT_FLOAT_EQ(c.g, 1.0f);
  EXPECT_FLOAT_EQ(g.Oi[1], 0.4f);
}

TEST_F(Dravo, TransparencyFallsOffTowardsTheEdge) {
  struct Case {
    float facing;  // |I·N|
    float falloff;
    float opacity;
  } cases[] = {{1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 1.0f}, {0.5f, 2.0f, 0.75f}, {0.5f, 1.0f, 0.5f}};
  world->shadingMode = 3;
  for (auto const& c : cases) {
    DravoTree tree;
    tree.Set(7, 1.0f);
    tree.Set(8, 0.0f);
    tree.Set(9, c.falloff);
    g.I[0] = std::sqrt(1.0f - c.facing * c.facing);
    g.I[1] = -c.facing;
    for (float& o : g.Oi) o = 1.0f;
    Shade(tree);
    EXPECT_NEAR(g.Oi[0], c.opacity, 1e-6f) << c.facing << " " << c.falloff;
  }
  // A white map on the maximum means opaque.
  DravoTree mapped;
  mapped.Set(7, 0.8f);
  mapped.Link(7, 1, TR_rgbColor{1, 1, 1});
  for (float& o : g.Oi) o = 1.0f;
  Shade(mapped);
  EXPECT_FLOAT_EQ(g.Oi[0], 1.0f);
}

TEST_F(Dravo, NearlyClearSurfacesAreSkippedOutsideFullShading) {
  DravoTree tree;
  tree.Set(7, 0.95f);
  tree.Set(8, 0.95f);
  world->fullShading = 0;
  EXPECT_EQ(Shade(tree).r, 0.0f);
  EXPECT_EQ(g.Oi[0], 0.0f);
  world->fullShading = 1;
  for (float& o : g.Oi) o = 1.0f;
  Shade(tree);
  EXPECT_NEAR(g.Oi[0], 0.05f, 1e-6f);
}

TEST_F(Dravo, UnlinkedAlternateAndReflectionAddNothing) {
  DravoTree tree;
  tree.Set(1, 0.0f);  // no diffuse
  tree.Set(3, 0.0f);  // no highlight
  const TR_rgbColor c = Shade(tree);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.g, 0.0f);
  // With a link the alternate diffuse counts.
  tree.Link(18, 1, TR_rgbColor{0.2f, 0.3f, 0.4f});
  EXPECT_FLOAT_EQ(Shade(tree).g, 0.3f);
}

TEST_F(Dravo, HighlightExponentFromRoughness) {
  AddLight("pointlight");
  // Light straight above; the eye off to one side.
  const float a = 0.3f, b = std::sqrt(1.0f - a * a);
  const float H[3] = {a, 1.0f + b, 0.0f};
  const float h = H[1] / std::sqrt(H[0] * H[0] + H[1] * H[1]);
  struct Case {
    float roughness, exponent;
  } cases[] = {{0.0f, 1999.9998779296875f}, {0.1f, 40.0f}, {0.001f, 1999.9998779296875f}};
  for (auto const& c : cases) {
    DravoTree tree;
    tree.Set(1, 0.0f);
    tree.Set(4, c.roughness);
    g.I[0] = -a, g.I[1] = -b;
    const float want = std::fmax(0.001f, std::pow(h, c.exponent));
    EXPECT_NEAR(Shade(tree).r, want, 1e-4f * want) << c.roughness;
  }
}

float HalfShadow(void*, TR_point3*, float, float) { return 0.5f; }

TEST_F(Dravo, ShadowCatcherAndShadowFraction) {
  char host[] = "hostshadow";
  AddLight("uberlight", host);
  world->hostShadowFunc = HalfShadow;
  DravoTree tree;
  tree.Set(23, 1);
  const TR_rgbColor c = Shade(tree);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_FLOAT_EQ(g.Oi[0], 0.5f);
  EXPECT_FLOAT_EQ(g.extraOut4[1], 0.5f);  // F
  EXPECT_EQ(g.extraOut2[0], 0.0f);
  // Fully lit: the catcher disappears.
  world->hostShadowFunc = nullptr;
  for (float& o : g.Oi) o = 1.0f;
  Shade(tree);
  EXPECT_EQ(g.Oi[0], 0.0f);
}

TEST_F(Dravo, HighlightsMakeClearSurfacesOpaque) {
  DravoTree tree;
  tree.Set(1, 0.0f);
  tree.Set(7, 1.0f);
  tree.Set(8, 1.0f);
  tree.Link(19, 1, TR_rgbColor{1, 0, 0});
  const TR_rgbColor c = Shade(tree);
  EXPECT_FLOAT_EQ(c.r, 1.0f);
  EXPECT_FLOAT_EQ(g.Oi[0], 0.5f);
  EXPECT_EQ(g.Oi[1], 0.0f);
  EXPECT_FLOAT_EQ(g.extraOut3[0], 1.0f);  // S
}

TEST_F(Dravo, HighlightsBelowBlackLeaveTheOpacityAsItIs) {
  // An alternate specular colour below black (a node darkening the
  // highlight) makes a surface of opacity 0.4 neither clearer nor more
  // opaque: each channel keeps 0.4, where the brightening rule would give
  // no number at -1, a negative opacity at -0.5 and one above 1 at -2.
  DravoTree tree;
  tree.Set(1, 0.0f);
  tree.Set(7, 0.6f);
  tree.Set(8, 0.6f);
  tree.Link(19, 1, TR_rgbColor{-1, -0.5f, -2});
  const TR_rgbColor c = Shade(tree);
  EXPECT_FLOAT_EQ(c.r, -1.0f);
  EXPECT_FLOAT_EQ(c.b, -2.0f);
  for (float o : g.Oi) EXPECT_FLOAT_EQ(o, 0.4f);
}

TEST_F(Dravo, NormalMapsAndGradientBump) {
  struct Case {
    float mode;
    TR_rgbColor map;
    float strength;
    float N[3];
  } cases[] = {
      // Object space: u = 0.6, v = 0 gives the unit normal (-0.6, 0, 0.8).
      {3, {0.8f, 0.5f, 0}, 1.0f, {-0.6f, 0.0f, 0.8f}},
      {3, {1.0f, 0.5f, 0}, 1.0f, {-1.0f, 0.0f, 0.0f}},
      // Tangent space with tangent x: z·N + u·T − v·B, normalised.
      {2, {0.8f, 0.5f, 0}, 1.0f, {0.6f, 0.8f, 0.0f}},
      // Gradient bump: x and y move by s·(c − 0.5), then normalised.
      {1, {1.0f, 0.5f, 0}, 2.0f, {-0.7071068f, 0.7071068f, 0.0f}},
  };
  for (auto const& c : cases) {
    DravoTree tree;
    tree.Set(26, c.mode);
    tree.Set(22, c.strength);
    tree.Link(22, 1, c.map);
    g.N[0] = 0, g.N[1] = 1, g.N[2] = 0;
    g.tangentS[0] = 1, g.tangentS[1] = 0, g.tangentS[2] = 0;
    Shade(tree);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g.N[k], c.N[k], 1e-6f) << c.mode << " " << k;
  }
}

TEST_F(Dravo, ShortTreesAndToonId) {
  DravoTree tree(24);
  Shade(tree);
  EXPECT_FLOAT_EQ(g.extraOut4[0], 1.0f);  // F without lights
  EXPECT_FLOAT_EQ(g.extraOut2[0], 0.35f * 1.0f * 0.0f);
  DravoTree full;
  full.Set(24, 7.9f);
  Shade(full);
  int32_t toon = 0;
  memcpy(&toon, &g.extraScalar, sizeof(toon));
  EXPECT_EQ(toon, 7);
}

TEST_F(Dravo, PrepassReturnsTheAlternateDiffuseOnly) {
  world->isPrepass = 3;
  DravoTree tree;
  g.Ci[0] = 0.7f;
  EXPECT_EQ(Shade(tree).r, 0.0f);
  EXPECT_FLOAT_EQ(g.Ci[0], 0.7f);
  EXPECT_FLOAT_EQ(g.Oi[0], 1.0f);
  tree.Link(18, 1, TR_rgbColor{0.1f, 0.2f, 0.3f});
  EXPECT_FLOAT_EQ(Shade(tree).b, 0.3f);
  world->isPrepass = 0;
}

TEST_F(Dravo, DiffuseLightThroughTheDiffuseColour) {
  AddLight("pointlight");
  DravoTree tree;
  tree.Set(3, 0.0f);
  const TR_rgbColor c = Shade(tree);
  EXPECT_FLOAT_EQ(c.r, 0.35f);
  EXPECT_FLOAT_EQ(c.b, 0.75f);
}

TEST_F(Dravo, TranslucenceLightsTheBackAlsoThroughANodeSharedWithTheFront) {
  // One diffuse node (normals forward) lights both the alternate diffuse
  // input, from the front, and the translucence colour, from the back: a
  // white light above and a blue one below the surface. With the node cache
  // on or off the translucence is the blue light, not the white one that
  // the alternate diffuse evaluation left in the cache.
  float above[3] = {0, 10, 0}, below[3] = {0, -10, 0}, white[3] = {1, 1, 1}, blue[3] = {0.2f, 0.4f, 0.9f};
  TR_RiLightSource(world, "pointlight", "from", above, "lightcolor", white, nullptr);
  TR_RiLightSource(world, "pointlight", "from", below, "lightcolor", blue, nullptr);
  world->threadIndex = 0;
  for (uint8_t cacheOn : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(cacheOn));
    DravoTree tree(30, 1);
    std::vector<SMP_input> diffuse = {SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr},
                                      SMP_input{nullptr, SMP_InputFloat, -1, 0, -1, {1, 0, 0}, nullptr},
                                      SMP_input{nullptr, SMP_InputBoolean, -1, 0, -1, {1, 0, 0}, nullptr}};
    tree.nodes[1].evaluator = SMP_shadernode_diffuse;
    tree.nodes[1].inputs = diffuse.data();
    tree.nodes[1].inputSize = 3;
    tree.Set(1, 0.0f);  // no diffuse
    tree.Set(3, 0.0f);  // no highlight
    tree.In(18).nodeIndex = 1;
    tree.In(10).nodeIndex = 1;
    tree.In(10).theColor[0] = tree.In(10).theColor[1] = tree.In(10).theColor[2] = 1.0f;
    tree.Set(11, 1.0f);
    world->nodeCacheOn = cacheOn;
    const TR_rgbColor c = Shade(tree);
    world->nodeCacheOn = 0;
    EXPECT_NEAR(c.r, 1.2f, 1e-5);
    EXPECT_NEAR(c.g, 1.4f, 1e-5);
    EXPECT_NEAR(c.b, 1.9f, 1e-5);
    EXPECT_EQ(world->translucencyOn, 0);
  }
}

}  // namespace
