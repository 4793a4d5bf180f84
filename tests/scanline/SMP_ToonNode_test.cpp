// The toon node: light level steps, silhouette ink and the outline modes.

#include <cfloat>
#include <cmath>

#include "NodeTestSupport.h"
#include "TR_Shading.h"

using namespace nodetest;

namespace {

class Toon : public NodeTest {};

NodeTree ToonTree(float spread = 0.2f, float mode = 1) {
  return NodeTree(SMP_shadernode_toon,
                  {C(1, 0.8f, 0.5f), C(0.1f, 0.1f, 0.2f), C(0, 0, 0), F(spread), F(1), B(0), M(mode)});
}

TEST_F(Toon, RegisteredUnderItsNodeName) {
  ExpectRegistered(world, {{"toon", SMP_shadernode_toon}});
}

TEST_F(Toon, DarkWithoutLightLightAboveTheStep) {
  NodeTree tree = ToonTree();
  ExpectColor(Eval(tree), 0.1f, 0.1f, 0.2f);
  feed.lights = {Light(0, 1, 0)};
  ExpectColor(Eval(tree), 1, 0.8f, 0.5f);
  // Spread 0 switches at a level of exactly 0.5 (the green channel).
  NodeTree sharp = ToonTree(0);
  feed.lights = {TestLight{{0, 1, 0}, {1, 0.49f, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}}};
  ExpectColor(Eval(sharp), 0.1f, 0.1f, 0.2f);
  feed.lights = {TestLight{{0, 1, 0}, {0, 0.5f, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}}};
  ExpectColor(Eval(sharp), 1, 0.8f, 0.5f);
  g.inLightLoop = 1;
  ExpectColor(Eval(sharp), 0, 0, 0);
}

TEST_F(Toon, InkAtSilhouettes) {
  feed.lights = {Light(0, 1, 0)};
  g.I[0] = 1, g.I[1] = 0;  // grazing view: the facing ratio is 0
  NodeTree tree = ToonTree();
  ExpectColor(Eval(tree), 0, 0, 0);
  g.I[0] = 0, g.I[1] = -1;
  EXPECT_FLOAT_EQ(CelOutline(&g, nullptr, 1, 1), 0.0f);
  // Halfway between 0.5 × width and width.
  g.I[0] = 0.6614378f, g.I[1] = -0.75f;
  const float s = 0.5f * 0.5f * (3 - 2 * 0.5f);
  EXPECT_NEAR(CelOutline(&g, nullptr, 1, 1), 1 - s * s, 1e-5);
}

TEST_F(Toon, OutlineModeComesFromTheMenuValue) {
  feed.lights = {Light(0, 1, 0)};
  NodeTree tree = ToonTree(0.2f, 1);
  tree.Link(6, TR_rgbColor{2, 2, 2});
  ExpectColor(Eval(tree), 1, 0.8f, 0.5f);
  // Improved mode with an unchanging normal: zero filter width, full ink.
  NodeTree improved = ToonTree(0.2f, 2);
  ExpectColor(Eval(improved), 0, 0, 0);
  // A normal turning across the grid: the facing-ratio change sets the ink.
  g.dNdu[0] = 1, g.gridDu = 0.1;
  EXPECT_LT(CelOutline(&g, nullptr, 1, 2), 1.0f);
}

// A spread that overflowed a float when the material was read is the
// widest step there is: every light level short of infinite lies halfway
// up it, so lit and unlit points both take the mean of the two colours.
TEST_F(Toon, OverflowedSpreadGivesTheMeanOfTheColours) {
  NodeTree tree = ToonTree(HUGE_VALF);
  for (float level : {0.0f, 1.0f, 40.0f}) {
    SCOPED_TRACE(level);
    feed.lights = {TestLight{{0, 1, 0}, {level, level, level}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}}};
    ExpectColor(Eval(tree), 0.55f, 0.45f, 0.35f);
  }
  // The same tone as the largest finite spread gives.
  NodeTree widest = ToonTree(FLT_MAX);
  ExpectColor(Eval(widest), 0.55f, 0.45f, 0.35f);
}

}  // namespace
