// Pattern nodes: turbulence shaping and its zero divisors, lattice noise
// cells, spots, wood rings, tiles, weave and waves.

#include <cmath>

#include "NodeTestSupport.h"
#include "TR_Noise.h"
#include "TR_Shading.h"

using namespace nodetest;

namespace {

class Patterns : public NodeTest {};

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(Patterns, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"turbulence", SMP_shadernode_turbulence}, {"noise", SMP_shadernode_noise},
              {"spots", SMP_shadernode_spots},           {"wood", SMP_shadernode_wood},
              {"tile", SMP_shadernode_tile},             {"weave", SMP_shadernode_weave},
              {"wave2d", SMP_shadernode_wave2d},         {"wave3d", SMP_shadernode_wave3d}});
}

NodeTree Turbulence(float bottom, float octaves = 8, float xIndex = 4) {
  return NodeTree(SMP_shadernode_turbulence, {F(xIndex), F(4), F(4), F(octaves), F(bottom), F(0.5f), F(0.5f), M(2),
                                              F(0.1f), F(0.2f), F(0.3f)});
}

TEST_F(Patterns, TurbulenceFloorAndOctaves) {
  g.PRef[0] = 2.4f, g.PRef[1] = -1.6f, g.PRef[2] = 0.8f;
  const TR_point3f q{2.4f / 4 / 10 + 0.1f, -1.6f / 4 / 10 + 0.2f, 0.8f / 4 / 10 + 0.3f};
  const float t = TR_noise_turbulence_improved(q, 8);
  NodeTree plain = Turbulence(0);
  EXPECT_FLOAT_EQ(Eval(plain).r, std::fmin(t, 1.0f));
  NodeTree floored = Turbulence(0.5f);
  EXPECT_NEAR(Eval(floored).r, (std::fmax(t, 0.5f) - 0.5f) / 0.5f, 1e-6);
  world->fullShading = 0;
  EXPECT_FLOAT_EQ(Eval(plain).r, TR_noise_turbulence_improved(q, 1));
}

TEST_F(Patterns, ZeroIndexCountsAsAThousandthWithoutChangingTheTree) {
  g.PRef[0] = 0.0004f, g.PRef[1] = 0, g.PRef[2] = 0;
  NodeTree tree = Turbulence(0, 8, 0);
  const float expected = TR_noise_turbulence_improved(TR_point3f{0.04f + 0.1f, 0.2f, 0.3f}, 8);
  EXPECT_FLOAT_EQ(Eval(tree).r, expected);
  // Linked: the linked 0.5 times 0.001 divides PRef.x.
  tree.Link(0, TR_rgbColor{0.5f, 0.5f, 0.5f});
  g.PRef[0] = 0.0002f;
  EXPECT_FLOAT_EQ(Eval(tree).r, expected);
  EXPECT_EQ(tree.In(0).theColor[0], 0.0f);
}

TEST_F(Patterns, NoiseCellsKeepTheSignOfTheirCoordinate) {
  // Scaled coordinates -0.0015, 0.0025 and 0.0035: cells -1, 2 and 3.
  g.PRef[0] = -0.006f, g.PRef[1] = 0.01f, g.PRef[2] = 0.014f;
  NodeTree tree(SMP_shadernode_noise, {F(4), F(4), F(4), F(0.2f), F(0.6f)});
  EXPECT_FLOAT_EQ(Eval(tree).r, 0.4f * TR_noise_jitter1D(2, 5) + 0.2f);
  // A linked index value is divided by its own value once more.
  tree.Link(1, TR_rgbColor{0.0025f, 0.0025f, 0.0025f});
  tree.Set(1, 1);
  EXPECT_FLOAT_EQ(Eval(tree).r, 0.4f * TR_noise_jitter1D(2, 5) + 0.2f);
}

TEST_F(Patterns, SpotsOfSizeZeroSampleTheOrigin) {
  NodeTree tree(SMP_shadernode_spots, {C(1, 0, 0), C(0, 0, 1), F(0), F(0.1f), F(0.05f), B(0), M(2)});
  // Turbulence at the origin is its floor 0.05, which reaches the threshold.
  g.PRef[0] = 3.7f;
  ExpectColor(Eval(tree), 0, 0, 1);
  g.PRef[1] = -12.0f;
  ExpectColor(Eval(tree), 0, 0, 1);
  tree.Set(4, 0.25f);
  ExpectColor(Eval(tree), 1, 0, 0);
}

TEST_F(Patterns, WoodRingsWithoutTurbulence) {
  NodeTree tree(SMP_shadernode_wood, {C(1, 1, 1), C(0, 0, 0), F(1), F(0), B(1), M(2)});
  const struct {
    float radius, w;
  } cases[] = {{0.4f, 0.5f}, {2.9f, 0.63098f}, {3.81f, 1.0f}, {3.0f, 0.0f}};
  for (auto const& c : cases) {
    g.P[0] = c.radius * 0.6f, g.P[1] = c.radius * 0.8f, g.P[2] = 5.0f;
    EXPECT_NEAR(Eval(tree).r, 1 - c.w, 1e-4) << c.radius;
  }
}

// Rings of no size (a scale of 0, or one so small that scale times its own
// value is 0) leave no pattern: the node is black, as the path tracer's wood
// is, not a ring position divided by zero. That would blank the shading
// point, and through a mix even the colours mixed with it at weight 0.
TEST_F(Patterns, WoodOfNoScaleIsBlack) {
  for (float scale : {0.0f, 1e-30f}) {
    NodeTree tree(SMP_shadernode_wood, {C(1, 0.5f, 0.25f), C(0.5f, 0.25f, 0), F(scale), F(1), B(1), M(2)});
    for (float radius : {0.0f, 0.4f, 2.9f})
      for (float z : {0.0f, 5.0f}) {
        g.P[0] = radius * 0.6f, g.P[1] = radius * 0.8f, g.P[2] = z;
        SCOPED_TRACE(testing::Message() << "scale " << scale << ", radius " << radius << ", z " << z);
        ExpectColor(Eval(tree), 0.0f, 0.0f, 0.0f);
      }
  }
}

NodeTree Tile(float shape1 = 1) {
  return NodeTree(SMP_shadernode_tile, {C(1, 0, 0), M(shape1), C(0, 1, 0), M(1), C(0, 0, 1), F(0.1f), F(0.1f),
                                        F(0.01f), F(0), F(0), F(0), F(0), F(0), M(2)});
}

TEST_F(Patterns, TileCheckerboardMortarAndShapes) {
  const struct {
    float s, t;
    TR_rgbColor expected;
  } cases[] = {
      {0.05f, 0.05f, {1, 0, 0}},    // Tile_1 cell
      {0.15f, 0.05f, {0, 1, 0}},    // the next column: Tile_2
      {0.15f, 0.15f, {1, 0, 0}},    // diagonal: Tile_1 again
      {0.1002f, 0.05f, {0, 0, 1}},  // inside the joint
      {0.012f, 0.012f, {1, 0, 0}},  // a rectangular tile's corner
  };
  NodeTree tree = Tile();
  for (auto const& c : cases) {
    g.s = c.s, g.t = c.t;
    SCOPED_TRACE(c.s);
    ExpectColor(Eval(tree), c.expected.r, c.expected.g, c.expected.b);
  }
  // Elliptical tiles leave the corner to the mortar.
  NodeTree round = Tile(2);
  ExpectColor(Eval(round), 0, 0, 1);
  g.s = 0.05f, g.t = 0.05f;
  ExpectColor(Eval(round), 1, 0, 0);
  // Inside a tile the mortar colour is not evaluated.
  tree.Link(4, TR_rgbColor{1, 1, 1});
  ConstantCalls() = 0;
  ExpectColor(Eval(tree), 1, 0, 0);
  EXPECT_EQ(ConstantCalls(), 0);
  // A negative width is kept (only magnitudes up to 1e-7 are replaced): the
  // columns run the other way and the remainder keeps its sign, so every
  // column of this row takes Tile_1.
  NodeTree negative = Tile();
  negative.Set(5, -0.1f);
  for (float s : {0.05f, 0.15f, 0.25f}) {
    g.s = s;
    ExpectColor(Eval(negative), 1, 0, 0);
  }
}

// Offsets of whole units leave the tiles where they are, however many
// units: the coordinate is stepped back into [0, 1] exactly. Past 2^24 a
// float offset swallows the coordinate itself, which then lies on a whole
// unit: the joint at 0.
TEST_F(Patterns, TileOffsetsOfAnySizeEndInTheUnitSquare) {
  const struct {
    float uOffset, vOffset, s, t;
    float inS, inT;  // the same point without offsets
  } cases[] = {
      {3, 0, 0.125f, 0.0625f, 0.125f, 0.0625f},
      {-1000, 0, 0.0625f, 0.1875f, 0.0625f, 0.1875f},
      {0, 65536, 0.125f, 0.375f, 0.125f, 0.375f},
      {-16777215, 0, 0.0f, 0.15f, 1.0f, 0.15f},  // a whole unit above 1 stays 1
      {1e9f, 0, 0.15f, 0.05f, 0.0f, 0.05f},
      {0, -3e38f, 0.15f, 0.05f, 0.15f, 0.0f},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "offsets " << c.uOffset << ", " << c.vOffset);
    NodeTree moved = Tile(), still = Tile();
    moved.Set(11, c.uOffset);
    moved.Set(12, c.vOffset);
    g.s = c.inS, g.t = c.inT;
    const TR_rgbColor want = Eval(still);
    g.s = c.s, g.t = c.t;
    const TR_rgbColor got = Eval(moved);
    ExpectColor(got, want.r, want.g, want.b, 0);
  }
}

TEST_F(Patterns, WeaveThreadsAndRandomSteps) {
  EXPECT_FLOAT_EQ(weaveWarp(0.25f, 7, 0.25f, 0.5f, 0.5f), 1.0f);
  EXPECT_NEAR(weaveWarp(0.75f, 0, 0.25f, 0.5f, 0.5f), 0.0f, 1e-6);
  EXPECT_NEAR(weaveWarp(0.5f, 0, 0.25f, 0.5f, 0.5f), 0.0f, 1e-6);
  NodeTree tree(SMP_shadernode_weave, {C(1, 0, 0), C(0, 0, 1), C(0, 1, 0), F(1), F(1), F(0), F(0.65f), F(0.9f)});
  g.s = 0.25f, g.t = 0.25f, g.du = g.dv = 0.001;
  world->randomIndex = 10;
  const TR_rgbColor a = Eval(tree);
  EXPECT_EQ(world->randomIndex, 18);
  world->randomIndex = 10;
  const TR_rgbColor b = Eval(tree);
  EXPECT_EQ(a.r, b.r);
  // The warp thread dominates there.
  EXPECT_GT(a.r, 0.5f);
  EXPECT_NEAR(a.b, 0.0f, 1e-6);
}

TEST_F(Patterns, Waves) {
  g.s = 0.5f, g.t = 0.5f;
  NodeTree flat(SMP_shadernode_wave2d, {F(0.5f), F(0.5f), F(2), F(0.3f)});
  EXPECT_FLOAT_EQ(Eval(flat).r, std::sin(2 * 0.3f));
  g.s = 0.8f, g.t = 0.9f;
  EXPECT_FLOAT_EQ(Eval(flat).g, std::sin(2 * (0.5f + 0.3f)));
  g.P[0] = 1, g.P[1] = 1, g.P[2] = 2;
  NodeTree solid(SMP_shadernode_wave3d, {F(1), F(1), F(1), F(3), F(0.25f)});
  EXPECT_FLOAT_EQ(Eval(solid).b, std::sin(3 * 1.25f));
}

}  // namespace
