// The atmosphere node (depth cueing and a homogeneous lit medium) and the
// probe-light node (spherical-harmonic irradiance at the normal).

#include <cmath>

#include "NodeTestSupport.h"
#include "SMP_Nodes.h"
#include "TR_Builtins.h"
#include "TR_Records.h"

using namespace nodetest;

namespace {

class EnvironmentNodes : public NodeTest {};

NodeTree Atmosphere(float depthCue, float volume, float start, float end, float density, float step = 0) {
  return NodeTree(SMP_shadernode_atmosphere, {B(depthCue), B(volume), C(1, 0, 0), F(start), F(end), C(1, 1, 1),
                                              F(density), F(step), F(0)});
}

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(EnvironmentNodes, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"atmosphere", SMP_shadernode_atmosphere}, {"probeLight", SMP_shadernode_probelight}});
}

TEST_F(EnvironmentNodes, DepthCue) {
  g.Ci[0] = 0, g.Ci[1] = 0.5f, g.Ci[2] = 1;
  struct Case {
    float distance, start, end;
    TR_rgbColor expected;
  } const cases[] = {
      {200, 30, 150, {0, 0.5f, 1}},         // before the start (300 units)
      {900, 30, 150, {0.5f, 0.25f, 0.5f}},  // halfway to the colour
      {1500, 30, 150, {1, 0, 0}},           // the end and beyond
      {5000, 30, 150, {1, 0, 0}},
      {400, 30, 30, {1, 0, 0}},  // start equal to end: the colour past the start
  };
  for (Case const& c : cases) {
    g.E[0] = 0, g.E[1] = c.distance, g.E[2] = 0;
    NodeTree tree = Atmosphere(1, 0, c.start, c.end, 0);
    ExpectColor(Eval(tree), c.expected.r, c.expected.g, c.expected.b, 1e-5f);
  }
}

TEST_F(EnvironmentNodes, OffOrShadowRay) {
  g.Ci[0] = 0.2f, g.Ci[1] = 0.4f, g.Ci[2] = 0.6f;
  world->nodeCacheOn = 1;
  NodeTree off = Atmosphere(0, 0, 30, 150, 1);
  ExpectColor(Eval(off), 0.2f, 0.4f, 0.6f);
  EXPECT_EQ(world->nodeCacheOn, 1);
  g.inLightLoop = 1;
  NodeTree on = Atmosphere(1, 1, 30, 150, 1);
  ExpectColor(Eval(on), 0, 0, 0);
  EXPECT_EQ(world->nodeCacheOn, 1);
}

TEST_F(EnvironmentNodes, HomogeneousMedium) {
  g.Ci[0] = 0.2f, g.Ci[1] = 0.2f, g.Ci[2] = 0.2f;
  g.E[1] = 1;
  g.P[0] = 3, g.PRef[0] = 4;
  feed.lights = {Light(0, 1, 0, 0)};
  // Density 0: T = 1, nothing added.
  NodeTree clear = Atmosphere(0, 1, 0, 0, 0);
  ExpectColor(Eval(clear), 0.2f, 0.2f, 0.2f);
  // T = 1/2 over one unit: m = light × (1 - T) = 0.5, then
  // (a + m)(1 - m) + m m.
  g.P[0] = 0;
  NodeTree foggy = Atmosphere(0, 1, 0, 0, std::log(2.0f));
  const float m = 0.5f, expected = (0.2f + m) * (1 - m) + m * m;
  ExpectColor(Eval(foggy), expected, expected, expected, 1e-5f);
  EXPECT_EQ(g.PRef[0], 4.0f) << "the point is put back";
}

// The test lights as the world's light list, so that the medium finds the
// atmosphere weight of the light the loop has just produced.
struct ListedFeed {
  LightFeed feed;
  TR_World* world;
};
bool ListedLight(void* data, TR_Globals* g, TR_point3f const* axis, TR_point3f P, float angle) {
  ListedFeed* f = static_cast<ListedFeed*>(data);
  const bool more = FeedLight(&f->feed, g, axis, P, angle);
  f->world->lightLoopIndex = more ? int(f->feed.next) : 0;
  return more;
}

TEST_F(EnvironmentNodes, MarchingMediumWeighsEachLightAndTheShorterLastStep) {
  // A red light of atmosphere weight 0.5 and a green one of weight 2.
  TR_Light lights[2] = {};
  lights[0].params_f[17] = 0.5f;
  lights[1].params_f[17] = 2.0f;
  TR_Lights list{2, lights};
  TR_Lights* const own = world->lights;  // the world frees its own list
  world->lights = &list;
  ListedFeed listed{{}, world};
  listed.feed.lights = {TestLight{{0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
                        TestLight{{0, 1, 0}, {0, 0.5f, 0}, {0, 0, 0}, {0, 0.5f, 0}, {1, 1, 1}}};
  world->hostFuncs.illuminance = reinterpret_cast<void*>(ListedLight);
  world->hostFuncs.illuminanceData = &listed;
  g.Ci[0] = g.Ci[1] = g.Ci[2] = 0.2f;
  g.E[1] = 25;  // 25 units from the eye
  g.P[0] = 3, g.PRef[0] = 4;
  g.E[0] = 3;
  const struct {
    uint8_t superSample;
    float stepSize;
    int steps;
  } cases[] = {
      {1, 1.0f, 3},   // steps of 10 units: 10, 10 and a last one of 5
      {1, 0.7f, 4},   // 7, 7, 7 and 4
      {1, 3.0f, 1},   // one step longer than the distance
      {0, 1.0f, 1},   // without supersampling one jittered step for the whole way
  };
  for (auto const& c : cases) {
    world->superSampleRays = c.superSample;
    NodeTree tree(SMP_shadernode_atmosphere,
                  {B(0), B(1), C(1, 0, 0), F(0), F(0), C(1, 1, 1), F(0.01f), F(c.stepSize), F(0)});
    tree.Link(5, TR_rgbColor{1, 1, 1});
    ConstantCalls() = 0;
    listed.feed.next = 0;
    const TR_rgbColor out = tree.nodes[0].evaluator(world, &tree.nodes[0], &g, 0);
    // Whatever the steps, their weights add up to density × 25 / 10; each
    // light's colour and ambient part count once, by its own weight.
    const float w = 0.01f * 25 / 10;
    const float m[3] = {w * 0.5f * 1, w * 2 * (0.5f + 0.5f), 0};
    const float a = 0.2f;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR((&out.r)[k], (a + m[k]) * (1 - m[k]) + m[k] * m[k], 1e-6) << c.stepSize << " component " << k;
    EXPECT_EQ(ConstantCalls(), c.steps) << c.stepSize;
    EXPECT_EQ(g.P[0], 3.0f);
    EXPECT_EQ(g.PRef[0], 4.0f) << "the point is put back";
    EXPECT_EQ(world->reducedShadowSamples, 0);
  }
  world->lights = own;
}

// A point 3e8 units away marched in steps of 10: past 2^28 units a step of
// 10 is under half a unit in the last place of a single-precision distance,
// so the march must count its distance more finely to take its 3e7 steps
// and end.
TEST_F(EnvironmentNodes, MarchingMediumReachesAFarPoint) {
  world->superSampleRays = 1;
  g.Ci[0] = 0.2f, g.Ci[1] = 0.4f, g.Ci[2] = 0.6f;
  g.E[1] = 3e8f;
  NodeTree tree(SMP_shadernode_atmosphere, {B(0), B(1), C(1, 0, 0), F(0), F(0), C(1, 1, 1), F(0.01f), F(1), F(0)});
  tree.Link(5, TR_rgbColor{1, 1, 1});
  ConstantCalls() = 0;
  ExpectColor(Eval(tree), 0.2f, 0.4f, 0.6f);  // no light to scatter
  EXPECT_EQ(ConstantCalls(), 30000000);
  EXPECT_EQ(g.P[1], 0.0f) << "the point is put back";
}

NodeTree Probe(float exposure, float saturation, bool onlyL00 = false) {
  std::vector<In> ins = {F(exposure), F(saturation), C(1, 1, 1),
                         V(0.078908f, 0.04371f, 0.054161f),   V(0.039499f, 0.034989f, 0.060488f),
                         V(-0.033974f, -0.018236f, -0.02694f), V(-0.029213f, -0.005562f, 0.000944f),
                         V(-0.011141f, -0.00509f, -0.012231f), V(-0.02624f, -0.022401f, -0.047479f),
                         V(-0.01557f, -0.009471f, -0.014733f), V(0.056014f, 0.021444f, 0.013915f),
                         V(0.021205f, -0.005432f, -0.030374f)};
  if (onlyL00)
    for (size_t i = 4; i < ins.size(); ++i) ins[i] = V(0, 0, 0);
  return NodeTree(SMP_shadernode_probelight, ins);
}

TEST_F(EnvironmentNodes, ProbeLightDefaults) {
  g.N[0] = 0, g.N[1] = 0, g.N[2] = 1;
  NodeTree tree = Probe(4, 1);
  const float L00[3] = {0.078908f, 0.04371f, 0.054161f}, L10[3] = {-0.033974f, -0.018236f, -0.02694f},
              L20[3] = {-0.01557f, -0.009471f, -0.014733f};
  const TR_rgbColor c = Eval(tree);
  float const* got = &c.r;
  for (int k = 0; k < 3; ++k) {
    const float E = 0.743125f * L20[k] + 0.886227f * L00[k] - 0.247708f * L20[k] - 1.023328f * L10[k];
    EXPECT_NEAR(got[k], 4 * E, 1e-5) << k;
  }
}

TEST_F(EnvironmentNodes, ProbeLightConstantTermSaturationAndGuards) {
  const float L00[3] = {0.078908f, 0.04371f, 0.054161f};
  for (TR_point3f N : {TR_point3f{0, 0, 1}, TR_point3f{1, 0, 0}, TR_point3f{0, 0.6f, -0.8f}}) {
    g.N[0] = N.x, g.N[1] = N.y, g.N[2] = N.z;
    NodeTree tree = Probe(2, 1, true);
    ExpectColor(Eval(tree), 2 * 0.886227f * L00[0], 2 * 0.886227f * L00[1], 2 * 0.886227f * L00[2], 1e-6f);
  }
  // Saturation 0: a grey of the largest channel.
  NodeTree grey = Probe(2, 0, true);
  const float v = 2 * 0.886227f * L00[0];
  ExpectColor(Eval(grey), v, v, v, 1e-6f);
  world->isPrepass = 3;
  ExpectColor(Eval(grey), 0, 0, 0);
  world->isPrepass = 0;
  g.inLightLoop = 1;
  ExpectColor(Eval(grey), 0, 0, 0);
}

}  // namespace
