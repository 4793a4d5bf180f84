// Mixing, math and variable nodes: blend clamping, the colour ramp's knots,
// the component picker's source, every math code with its guards, and the
// shading variables.

#include <cmath>
#include <limits>

#include "NodeTestSupport.h"
#include "TR_Shading.h"

using namespace nodetest;

namespace {

// Runs the evaluators on small node trees and compares the returned colours with values worked out
// by hand. A tree's inputs are listed by position, and a later Set, SetColor or Link addresses an
// input by that same index. Several tests go on changing one tree, so their later checks depend on
// the steps before them. The variable nodes take no inputs and read the fixture's shading globals,
// which must be filled in first.
class MathNodes : public NodeTest {};

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(MathNodes, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"blender", SMP_shadernode_blender},
              {"colorramp", SMP_shadernode_colorramp},
              {"comp", SMP_shadernode_comp},
              {"math_functions", SMP_shadernode_mathfunctions},
              {"color_math", SMP_shadernode_mathfunctions_color},
              {"Du", SMP_shadernode_du},
              {"Dv", SMP_shadernode_dv},
              {"dPdu", SMP_shadernode_dPdu},
              {"dPdv", SMP_shadernode_dPdv},
              {"dNdu", SMP_shadernode_dNdu},
              {"dNdv", SMP_shadernode_dNdv},
              {"frame_number", SMP_shadernode_framenumber}});
}

TEST_F(MathNodes, BlendClampsItsWeight) {
  // Weights outside 0 to 1 act as the nearer end: 1.5 gives the second colour's red 0.2, and -1
  // the first's 1. At 0.25 the red is 0.75 × 1 + 0.25 × 0.2 = 0.8.
  const struct {
    float k, r;
  } cases[] = {{1.5f, 0.2f}, {-1, 1.0f}, {0.25f, 0.8f}};
  for (auto const& c : cases) {
    NodeTree tree(SMP_shadernode_blender, {C(1, 0, 0), C(0.2f, 1, 0), F(c.k)});
    EXPECT_FLOAT_EQ(Eval(tree).r, c.r) << c.k;
  }
}

TEST_F(MathNodes, ColorRampMeetsItsColoursAndClamps) {
  NodeTree tree(SMP_shadernode_colorramp, {C(0, 0, 0), C(0.2f, 0, 1), C(0.6f, 1, 0), C(1, 0, 0), F(0)});
  // The four colours sit at 0, 1/3, 2/3 and 1, and the curve passes through each. Positions 7 and
  // -2 take the last and the first colour.
  const struct {
    float x, r;
  } cases[] = {{0, 0}, {1.0f / 3, 0.2f}, {2.0f / 3, 0.6f}, {1, 1}, {7, 1}, {-2, 0}};
  for (auto const& c : cases) {
    tree.Set(4, c.x);
    EXPECT_NEAR(Eval(tree).r, c.r, 1e-5) << c.x;
  }
  // Halfway: between the second and third colours (middle of segment two).
  tree.Set(4, 0.5f);
  // A straight mix of 0.2 and 0.6 would give 0.4 here, so the tolerance tells the spline from a
  // linear ramp.
  const TR_rgbColor mid = Eval(tree);
  // Catmull-Rom at the middle: (-0 + 9 × 0.2 + 9 × 0.6 - 1) / 16.
  EXPECT_NEAR(mid.r, 0.3875f, 1e-5);
}

TEST_F(MathNodes, ComponentTakesThePointWhenColourIsUnlinked) {
  NodeTree tree(SMP_shadernode_comp, {F(1), C(0.9f, 0.8f, 0.7f), V(3, 4, 5)});
  EXPECT_FLOAT_EQ(Eval(tree).r, 4.0f);
  // Once linked, the colour replaces the point as the source, and the input's own value still
  // scales it: green is 0.25 × 0.8 = 0.2.
  tree.Link(1, TR_rgbColor{0.5f, 0.25f, 1});
  EXPECT_FLOAT_EQ(Eval(tree).g, 0.25f * 0.8f);
  // Components count from 0, so 3 is past the last one and gives black.
  tree.Set(0, 3);
  ExpectColor(Eval(tree), 0, 0, 0);
}

float MathFloat(NodeTest*, TR_World* world, TR_Globals* g, int code, float a, float b) {
  NodeTree tree(SMP_shadernode_mathfunctions, {M(float(code)), F(a), F(b)});
  return tree.nodes[0].evaluator(world, &tree.nodes[0], g, 0).r;
}

TEST_F(MathNodes, FloatOperations) {
  // Divisors of 0 and 1e-8 both count as 1e-7, so 2 / 0 gives 2e7. A power with a negative base
  // and a fractional exponent gives 0, as does 0 to the power 0. The remainder keeps the
  // dividend's sign, halves round away from zero, and codes 0 and 25 lie outside the known range
  // and give 0.
  const struct {
    int code;
    float a, b, expected;
  } cases[] = {
      {1, 2, 3, 5},         {2, 2, 3, -1},          {3, 2, 3, 6},          {4, 3, 2, 1.5f},
      {4, 2, 0, 2e7f},      {4, 2, 1e-8f, 2e7f},    {5, 0, 0, 0},          {6, 0, 0, 1},
      {7, 0, 0, 0},         {8, 9, 0, 3},           {9, 2, 3, 8},          {9, -8, 1.0f / 3, 0},
      {9, 0, 0, 0},         {9, -2, 2, 4},          {10, 0, 0, 1},         {11, 0, 0, -16.11809539794922f},
      {11, 1, 0, 0},        {12, 7, 3, 1},          {12, -7, 3, -1},       {12, 7, 0, 0},
      {13, -2, 0, 2},       {14, 0, 0, 1},          {14, -0.1f, 0, -1},    {15, 1, 2, 1},
      {16, 1, 2, 2},        {17, 1.5f, 0, 1},       {17, -1, 0, 0},        {18, 1.2f, 0, 2},
      {19, -1.2f, 0, -2},   {20, -2.5f, 0, -3},     {20, 2.5f, 0, 3},      {21, 0.5f, 0.5f, 1},
      {21, 0.5f, 0.4f, 0},  {22, 0.5f, 0, 0.5f},    {23, 0.3f, 0.5f, 0.3f}, {24, 0.3f, 0.5f, 0.3f},
      {0, 5, 5, 0},         {25, 5, 5, 0},
  };
  for (auto const& c : cases) {
    const float v = MathFloat(this, world, &g, c.code, c.a, c.b);
    // The relative part of the tolerance serves results like 2e7, the absolute part those that are
    // 0.
    EXPECT_NEAR(v, c.expected, std::fabs(c.expected) * 1e-6 + 1e-6) << "code " << c.code << " a " << c.a;
  }
  // The square root of a negative number is not guarded. It needs its own check because NaN fails
  // any comparison with a tolerance.
  EXPECT_TRUE(std::isnan(MathFloat(this, world, &g, 8, -1, 0)));
}

TEST_F(MathNodes, ColourOperationsPerComponent) {
  NodeTree tree(SMP_shadernode_mathfunctions_color, {M(4), C(1, 2, 3), C(0, 2, 1e-8f)});
  ExpectColor(Eval(tree), 1e7f, 1, 3e7f, 10);
  tree.Set(0, 11);
  tree.SetColor(1, 0, 1, -1);
  const TR_rgbColor log = Eval(tree);
  // The colour form raises arguments of 0 and below to 1e-6 before the logarithm, whereas the
  // float form's result for 0 is the logarithm of 1e-7.
  EXPECT_FLOAT_EQ(log.r, -13.815510749816895f);
  EXPECT_FLOAT_EQ(log.g, 0.0f);
  EXPECT_FLOAT_EQ(log.b, -13.815510749816895f);
  for (float code : {0.0f, 25.0f}) {
    tree.Set(0, code);
    ExpectColor(Eval(tree), 0, 0, 0);
  }
  // The operands' component selection applies before the operation.
  tree.Set(0, 1);
  tree.Link(1, TR_rgbColor{1, 2, 3}).inputs[0].theColor[0] = 1;
  // Picking component 1 of the linked (1, 2, 3) spreads its 2 over all channels before 0 is added.
  // Without the selection the sum would be (1, 2, 3).
  tree.In(1).nodeOutputComponentIndex = 1;
  tree.SetColor(1, 1, 1, 1);
  tree.SetColor(2, 0, 0, 0);
  ExpectColor(Eval(tree), 2, 2, 2);
}

TEST_F(MathNodes, Variables) {
  // Each derivative gets a different value, and the vectors differ in value or axis, so a node
  // reading the wrong field fails.
  g.du = 0.125, g.dv = 0.25;
  g.dPdu[0] = 1, g.dPdv[1] = 2, g.dNdu[2] = 3, g.dNdv[0] = 4;
  g.frameNumber = 12;
  const struct {
    SMP_evaluator evaluator;
    TR_rgbColor expected;
  } cases[] = {{SMP_shadernode_du, {0.125f, 0.125f, 0.125f}}, {SMP_shadernode_dv, {0.25f, 0.25f, 0.25f}},
               {SMP_shadernode_dPdu, {1, 0, 0}},              {SMP_shadernode_dPdv, {0, 2, 0}},
               {SMP_shadernode_dNdu, {0, 0, 3}},              {SMP_shadernode_dNdv, {4, 0, 0}},
               {SMP_shadernode_framenumber, {12, 12, 12}}};
  for (auto const& c : cases) {
    NodeTree tree(c.evaluator, {});
    ExpectColor(Eval(tree), c.expected.r, c.expected.g, c.expected.b);
  }
}

}  // namespace
