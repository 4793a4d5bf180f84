// Highlight, velvet, sphere-map, colour and coordinate nodes.

#include <cmath>
#include <cstring>

#include "NodeTestSupport.h"
#include "TR_Builtins.h"
#include "TR_Shading.h"

using namespace nodetest;

namespace {

class SmallNodes : public NodeTest {};

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(SmallNodes, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"specular", SMP_shadernode_specular},         {"velvet", SMP_shadernode_velvet},
              {"sphere_map", SMP_shadernode_reflect_spheremap}, {"simple_color", SMP_shadernode_simplecolor},
              {"user_defined", SMP_shadernode_usercolor},    {"hsv", SMP_shadernode_hsv},
              {"hsv2", SMP_shadernode_hsv2},                 {"s", SMP_shadernode_s},
              {"t", SMP_shadernode_t}});
}

TEST_F(SmallNodes, SpecularKeepsTheFarSideNormalWithoutNormalsForward) {
  // The eye below the surface; (L - I) points along +N.
  g.I[1] = 1.0f;
  feed.lights = {Light(0, 2, 0)};
  NodeTree tree(SMP_shadernode_specular, {C(1, 0.5f, 0.25f), F(0.5f), F(0.05f), B(0)});
  ExpectColor(Eval(tree), 0.5f, 0.25f, 0.125f);
  tree.Set(3, 1);
  ExpectColor(Eval(tree), 0, 0, 0);
  g.inLightLoop = 1;
  tree.Set(3, 0);
  ExpectColor(Eval(tree), 0, 0, 0);
}

NodeTree Velvet(float roughness, float edginess) {
  return NodeTree(SMP_shadernode_velvet,
                  {C(1, 0, 0), C(0, 1, 0), F(0.7f), F(0.5f), F(0.1f), F(roughness), F(edginess), B(0)});
}

TEST_F(SmallNodes, VelvetBackScatterAndHorizonSheen) {
  // Roughness 0: the back lobe is Ks only for light from the viewer; the
  // view along the normal has no horizon sheen.
  feed.lights = {Light(0, 1, 0, 0.2f)};
  NodeTree sharp = Velvet(0, 10);
  ExpectColor(Eval(sharp), 0.5f * 1.2f, 0.1f, 0);
  feed.lights = {Light(0.6f, 0.8f, 0)};
  ExpectColor(Eval(sharp), 0.5f * 0.8f, 0, 0);
  // Edginess 0: the horizon factor is 1 wherever the view does not graze.
  g.I[0] = -0.6f, g.I[1] = -0.8f;
  feed.lights = {Light(0, 1, 0)};
  NodeTree flat = Velvet(0.05f, 0);
  ExpectColor(Eval(flat), 0.5f, 0.1f * std::pow(0.8f, 20.0f) + 1.0f, 0, 1e-5f);
}

// Records the shading globals it is evaluated with, then spoils them.
TR_Globals gSeen;
TR_rgbColor Recorder(TR_World* world, SMP_node*, TR_Globals* g, int) {
  gSeen = *g;
  g->s = g->t = 99;
  g->Oi[0] = 0;
  world->currentAttribute = 77;
  return TR_rgbColor{0.25f, 0.5f, 0.75f};
}

TEST_F(SmallNodes, SphereMapLooksUpTheMirrorDirectionAndRestoresTheGlobals) {
  NodeTree tree(SMP_shadernode_reflect_spheremap, {C(1, 1, 1), V(0, 0, 0)});
  tree.Link(0, TR_rgbColor{1, 1, 1}, Recorder);
  g.dNdu[0] = 0.1f, g.gridDu = 0.5, g.gridDv = 0.5;
  const int attribute = world->currentAttribute;
  TR_Globals before = g;
  ExpectColor(Eval(tree), 0.25f, 0.5f, 0.75f);
  EXPECT_EQ(memcmp(&before, &g, sizeof(g)), 0);
  EXPECT_EQ(world->currentAttribute, attribute);
  // Looking straight down the normal: the mirror ray points down.
  EXPECT_FLOAT_EQ(gSeen.s, 0.5f);
  EXPECT_FLOAT_EQ(gSeen.t, 1.0f);
  EXPECT_NEAR(gSeen.P[1], -100000.0f, 1.0f);
  EXPECT_GT(gSeen.du, 1e-5);
  EXPECT_EQ(gSeen.dv, 1e-5);
  EXPECT_EQ(gSeen.gridDu, gSeen.du);
  // Turned half a turn about z the lookup points up.
  tree.SetColor(1, 0, 0, 180);
  Eval(tree);
  EXPECT_NEAR(gSeen.t, 0.0f, 1e-6);
  // From outside the sphere looking away: black.
  g.P[1] = 300000;
  g.I[1] = 1, g.NgOrig[1] = -1, g.N[1] = -1;
  tree.SetColor(1, 0, 0, 0);
  ExpectColor(Eval(tree), 0, 0, 0);
}

// Blends input 0 (linked to node 1) with input 1 (linked to node 2 or 3):
// node 1 and 2 are sphere maps turned by 0 and 180 degrees about y, both
// looking up node 3, which gives the texture coordinate s.
struct TwoLookups {
  explicit TwoLookups(int second) : nodes(4) {
    memset(static_cast<void*>(nodes.data()), 0, sizeof(SMP_node) * nodes.size());
    auto in = [](SMP_InputType_ type, int link, float x, float y, float z) {
      return SMP_input{nullptr, type, link, 0, -1, {x, y, z}, nullptr};
    };
    inputs[0] = {in(SMP_InputColor, 1, 1, 1, 1), in(SMP_InputColor, second, 1, 1, 1), in(SMP_InputFloat, -1, 0.5f, 0, 0)};
    inputs[1] = {in(SMP_InputColor, 3, 1, 1, 1), in(SMP_InputVector, -1, 0, 0, 0)};
    inputs[2] = {in(SMP_InputColor, 3, 1, 1, 1), in(SMP_InputVector, -1, 0, 180, 0)};
    const SMP_evaluator evaluators[4] = {SMP_shadernode_blender, SMP_shadernode_reflect_spheremap,
                                         SMP_shadernode_reflect_spheremap, SMP_shadernode_s};
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].numNodes = int(nodes.size());
      nodes[i].nodes = nodes.data();
      nodes[i].evaluator = evaluators[i];
      nodes[i].inputSize = int(inputs[i].size());
      nodes[i].inputs = inputs[i].empty() ? nullptr : inputs[i].data();
    }
  }
  std::vector<SMP_node> nodes;
  std::vector<SMP_input> inputs[4];
};

TEST_F(SmallNodes, SphereMapLookupsAreNotSharedThroughTheNodeCache) {
  // Seen at 37 degrees off the normal: the mirror direction (-0.6, -0.8, 0)
  // looks the map up at s = 0.75, turned half a turn about y at s = 0.25.
  // The point's own s is 0.1.
  g.I[0] = 0.6f, g.I[1] = -0.8f;
  g.s = 0.1f;
  world->nodeCacheOn = 1;
  world->threadIndex = 0;
  const struct {
    int second;
    float want;
  } cases[] = {{2, 0.5f * (0.75f + 0.25f)}, {3, 0.5f * (0.75f + 0.1f)}};
  for (auto const& c : cases) {
    TwoLookups tree(c.second);
    SCOPED_TRACE(c.second);
    ExpectColor(tree.nodes[0].evaluator(world, &tree.nodes[0], &g, 0), c.want, c.want, c.want, 1e-5f);
  }
  world->nodeCacheOn = 0;
}

TEST_F(SmallNodes, ColourNodes) {
  NodeTree simple(SMP_shadernode_simplecolor, {C(0.1f, 0.2f, 0.3f)});
  ExpectColor(Eval(simple), 0.1f, 0.2f, 0.3f);
  const struct {
    float mode;
    TR_rgbColor expected;
  } cases[] = {{1, {0.5f, -0.25f, 0.75f}},
               {2, hsl2rgb(TR_hslColor{0.5f, 0.25f, 0.75f})},
               {3, hsv2rgb(TR_hsvColor{0.5f, 0.25f, 0.75f})},
               {0, {0, 0, 0}},
               {4, {0, 0, 0}}};
  for (auto const& c : cases) {
    NodeTree user(SMP_shadernode_usercolor, {F(0.5f), F(-0.25f), F(0.75f), M(c.mode)});
    user.Link(0, TR_rgbColor{1, 1, 1});
    ConstantCalls() = 0;
    SCOPED_TRACE(c.mode);
    ExpectColor(Eval(user), c.expected.r, c.expected.g, c.expected.b);
    EXPECT_EQ(ConstantCalls(), c.mode >= 1 && c.mode <= 3 ? 1 : 0);
  }
  NodeTree same(SMP_shadernode_hsv, {C(0.2f, 0.6f, 0.4f), F(1), F(1), F(1)});
  ExpectColor(Eval(same), 0.2f, 0.6f, 0.4f);
  NodeTree darker(SMP_shadernode_hsv, {C(0.2f, 0.6f, 0.4f), F(1), F(1), F(0.5f)});
  ExpectColor(Eval(darker), 0.1f, 0.3f, 0.2f);
  NodeTree shifted(SMP_shadernode_hsv2, {C(1, 0, 0), F(0.5f), F(1), F(1)});
  ExpectColor(Eval(shifted), 0, 1, 1);
}

TEST_F(SmallNodes, TextureCoordinates) {
  g.s = 0.25f, g.t = 0.75f;
  NodeTree s(SMP_shadernode_s, {}), t(SMP_shadernode_t, {});
  ExpectColor(Eval(s), 0.25f, 0.25f, 0.25f);
  ExpectColor(Eval(t), 0.75f, 0.75f, 0.75f);
}

}  // namespace
