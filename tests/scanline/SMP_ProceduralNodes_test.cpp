// Procedural pattern nodes: the cell hash and feature search, range shaping
// at noise lattice points (where noise is 0), octave counts, bricks in
// texture space and the cellular modes.

#include <cmath>

#include "NodeTestSupport.h"
#include "TR_Noise.h"
#include "TR_Shading.h"

using namespace nodetest;

namespace {

class Procedural : public NodeTest {};

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(Procedural, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"fbm", SMP_shadernode_fbm},         {"fractal_sum", SMP_shadernode_fractalsum},
              {"clouds", SMP_shadernode_clouds},   {"granite", SMP_shadernode_granite},
              {"marble", SMP_shadernode_marble},   {"brick", SMP_shadernode_brick},
              {"cellular", SMP_shadernode_cellular}});
  EXPECT_EQ(SMP_getShaderComponentID(world, "multiFractal"), -1);
}

TEST_F(Procedural, CellNoiseHashesTenThousandthsThroughTheTable) {
  // 5000, 2500 and -5000 wrap to bytes 136, 196 and 120.
  const TR_point3f r = cellnoise(TR_point3f{0.5f, 0.25f, -0.5f});
  EXPECT_FLOAT_EQ(r.x, 39 / 256.0f);
  EXPECT_FLOAT_EQ(r.y, 101 / 256.0f);
  EXPECT_FLOAT_EQ(r.z, 208 / 256.0f);
  int seen[256] = {};
  for (uint8_t v : rndLUT) ++seen[v];
  for (int count : seen) EXPECT_EQ(count, 1);
}

TEST_F(Procedural, VoronoiFindsCentresWithoutJitterAndKeepsTheFirstOfATie) {
  float f1, f2;
  TR_point3f p1, p2;
  voronoi_f1f2_3d(TR_point3f{0.3f, 0.5f, 0.5f}, 0.0f, &f1, &p1, &f2, &p2);
  EXPECT_NEAR(f1, 0.2f, 1e-6);
  EXPECT_NEAR(f2, 0.8f, 1e-6);
  EXPECT_FLOAT_EQ(p1.x, 0.5f);
  EXPECT_FLOAT_EQ(p2.x, -0.5f);
  // Halfway between two centres along x: the lower x offset is visited first.
  voronoi_f1f2_3d(TR_point3f{1.0f, 0.5f, 0.5f}, 0.0f, &f1, &p1, &f2, &p2);
  EXPECT_FLOAT_EQ(f1, f2);
  EXPECT_FLOAT_EQ(p1.x, 0.5f);
  EXPECT_FLOAT_EQ(p2.x, 1.5f);
  // With jitter the features move by at most half the jitter per axis.
  voronoi_f1f2_3d(TR_point3f{0.3f, 0.7f, 0.1f}, 1.0f, &f1, &p1, &f2, &p2);
  EXPECT_LE(f1, f2);
  EXPECT_LE(f1, std::sqrt(3.0f));
}

// fbm inputs with index coordinates over PRef and the offsets; PRef is 0 so
// the noise point is the offsets.
NodeTree Fbm(float isSigned, float octaves, float bottom, float biasValue = 0.5f, float gainValue = 0.5f,
             float noiseType = 2, TR_point3f offset = {1, 2, 3}) {
  return NodeTree(SMP_shadernode_fbm, {B(isSigned), F(0.5f), F(2), F(octaves), F(4), F(4), F(4), F(bottom),
                                       F(biasValue), F(gainValue), M(noiseType), F(offset.x), F(offset.y),
                                       F(offset.z)});
}

TEST_F(Procedural, FbmSignedSwitchAndRangeShapingOnTheLattice) {
  // Noise is 0 on the lattice: signed gives (0 + 1) / 2.
  const struct {
    float isSigned, bottom, expected;
  } cases[] = {{1, 0, 0.5f}, {0, 0, 0.0f}, {0, -1, 0.0f}, {1, 0.25f, 0.25f / 0.75f}, {1, 0.5f, 0.0f}, {1, 0.6f, 0.0f}};
  for (auto const& c : cases) {
    NodeTree tree = Fbm(c.isSigned, 4, c.bottom);
    EXPECT_NEAR(Eval(tree).r, c.expected, 1e-6) << c.isSigned << " " << c.bottom;
  }
  // Off the lattice: signed is (n + 1) / 2 of the unsigned result.
  const TR_point3f off{0.37f, 1.21f, -0.6f};
  NodeTree raw = Fbm(0, 3, -10, 0.5f, 0.5f, 2, off), halved = Fbm(1, 3, -10, 0.5f, 0.5f, 2, off);
  const float n = Eval(raw).r;
  EXPECT_FLOAT_EQ(n, TR_noise_fBm_improved(off, 0.5f, 2, 3));
  EXPECT_FLOAT_EQ(Eval(halved).r, (n + 1) / 2);
  // Classic noise by "Noise_Type" 1, and one octave in secondary shading.
  NodeTree classic = Fbm(0, 3, -10, 0.5f, 0.5f, 1, off);
  EXPECT_FLOAT_EQ(Eval(classic).r, TR_noise_fBm(off, 0.5f, 2, 3));
  world->fullShading = 0;
  EXPECT_FLOAT_EQ(Eval(classic).r, TR_noise_fBm(off, 0.5f, 2, 1));
}

TEST_F(Procedural, IndexCoordinatesDivideTheReferencePositionOrALinkedValue) {
  g.PRef[0] = 8, g.PRef[1] = 4, g.PRef[2] = -2;
  NodeTree tree = Fbm(0, 1, -10, 0.5f, 0.5f, 2, TR_point3f{0, 0, 0});
  // x = 8 / 4 / 10, y = 4 / 4 / 10, z = -2 / 4 / 10.
  EXPECT_FLOAT_EQ(Eval(tree).r, TR_noise_noise3_improved(TR_point3f{0.2f, 0.1f, -0.05f}));
  // A linked x index of 3 × own 4 is divided by 4 twice: 12 / 16.
  tree.Link(4, TR_rgbColor{3, 3, 3});
  EXPECT_FLOAT_EQ(Eval(tree).r, TR_noise_noise3_improved(TR_point3f{0.075f, 0.1f, -0.05f}));
}

TEST_F(Procedural, FractalSumAndClouds) {
  NodeTree sum(SMP_shadernode_fractalsum, {F(4), F(4), F(4), F(4), F(0), F(0.5f), F(0.5f), F(2), F(5), F(7)});
  EXPECT_FLOAT_EQ(Eval(sum).r, 0.5f);
  // Clouds with scale 0 take the point unscaled: a lattice point, a 50% mix.
  g.P[0] = 10, g.P[1] = 20, g.P[2] = -30;
  NodeTree clouds(SMP_shadernode_clouds, {C(0, 0, 1), C(1, 1, 1), F(0), F(5), F(0), F(0.5f), F(0.5f), B(1), M(2),
                                          F(0), F(0), F(0)});
  ExpectColor(Eval(clouds), 0.5f, 0.5f, 1.0f);
  clouds.Set(2, 0.3f);
  const TR_rgbColor scaled = Eval(clouds);
  EXPECT_NE(scaled.r, 0.5f);
  EXPECT_GE(scaled.r, 0.0f);
  EXPECT_LE(scaled.r, 1.0f);
}

TEST_F(Procedural, GraniteAndMarbleStayBetweenTheirColours) {
  for (int i = 0; i < 20; ++i) {
    g.PRef[0] = 0.7f * i, g.PRef[1] = 1.3f - 0.2f * i, g.PRef[2] = 0.1f * i;
    NodeTree granite(SMP_shadernode_granite, {C(0, 0, 0), C(1, 1, 1), F(0.4f), F(4), F(0.5f), B(0), M(1)});
    const float v = Eval(granite).r;
    // Quantised into "Shades" steps.
    EXPECT_NEAR(v * 4, std::round(v * 4), 1e-5);
    NodeTree marble(SMP_shadernode_marble, {C(0, 0, 0), C(1, 1, 1), F(0), F(1), B(0), M(2)});
    EXPECT_TRUE(std::isfinite(Eval(marble).r));
  }
}

// "Shades" 0 leaves no steps to round the pattern to, "Scale" 0 no size to
// divide it by: the node is black, as the path tracer's granite is, at
// every point, not a colour divided by zero (which would blank the whole
// shading point or give the base colour everywhere).
TEST_F(Procedural, GraniteWithoutShadesOrScaleIsBlack) {
  const struct {
    float scale, shades, noiseType;
  } cases[] = {{0.4f, 0, 1}, {3.0f, 0, 1}, {0, 4, 1}, {0, 4, 2}, {0, 0, 2}};
  for (auto const& c : cases)
    for (int i = 0; i < 5; ++i) {
      g.P[0] = g.PRef[0] = 0.7f * i, g.P[1] = g.PRef[1] = 1.3f - 0.2f * i, g.P[2] = g.PRef[2] = 0.1f * i;
      NodeTree granite(SMP_shadernode_granite, {C(0.2f, 0.3f, 0.4f), C(0.9f, 0.8f, 0.7f), F(c.scale), F(c.shades),
                                                F(0.5f), B(0), M(c.noiseType)});
      ExpectColor(Eval(granite), 0.0f, 0.0f, 0.0f);
    }
}

// An index of 0 on any axis leaves the fbm and fractal-sum patterns
// undefined along it: black, as the path tracer draws them, rather than a
// pattern that stays the same along that axis whatever the position.
TEST_F(Procedural, PatternsOfIndexZeroAreBlack) {
  for (int axis = 0; axis < 3; ++axis)
    for (float reference : {8.0f, -2.0f, 0.0f}) {
      SCOPED_TRACE(testing::Message() << "axis " << axis << ", reference " << reference);
      g.PRef[0] = 1.7f, g.PRef[1] = -0.4f, g.PRef[2] = 2.2f;
      g.PRef[axis] = reference;
      float index[3] = {4, 3, 5};
      index[axis] = 0;
      NodeTree fbm(SMP_shadernode_fbm, {B(1), F(0.5f), F(2), F(3), F(index[0]), F(index[1]), F(index[2]), F(0),
                                        F(0.5f), F(0.5f), M(2), F(0.3f), F(0.2f), F(0.1f)});
      ExpectColor(Eval(fbm), 0.0f, 0.0f, 0.0f);
      NodeTree sum(SMP_shadernode_fractalsum, {F(index[0]), F(index[1]), F(index[2]), F(4), F(0), F(0.5f), F(0.5f),
                                               F(0.3f), F(0.2f), F(0.1f)});
      ExpectColor(Eval(sum), 0.0f, 0.0f, 0.0f);
      // Linked, the index's own 0 is still what the value is divided by.
      fbm.Link(4 + axis, TR_rgbColor{3, 3, 3});
      ExpectColor(Eval(fbm), 0.0f, 0.0f, 0.0f);
    }
}

NodeTree Brick(float uOffset = 0, float vOffset = 0) {
  return NodeTree(SMP_shadernode_brick, {C(1, 0, 0), C(0.5f, 0.5f, 0.5f), F(0.25f), F(0.1f), F(0.1f), F(0), F(0),
                                         F(0), F(uOffset), F(vOffset), M(2)});
}

TEST_F(Procedural, BrickGridWithHalfBrickRows) {
  const struct {
    float s, t;
    bool brick;
  } cases[] = {
      {0.01f, 0.05f, true},  {0.002f, 0.05f, false},  // row 0: joint at s = 0
      {0.002f, 0.15f, true}, {0.125f, 0.15f, false},  // row 1: shifted by half a brick
      {0.1f, 0.004f, false},                          // horizontal joint
  };
  NodeTree tree = Brick();
  for (auto const& c : cases) {
    g.s = c.s, g.t = c.t;
    EXPECT_FLOAT_EQ(Eval(tree).r, c.brick ? 1.0f : 0.5f) << c.s << "," << c.t;
  }
  // Texture coordinates wrap into [0, 1]; 1 itself stays 1.
  g.s = 1.5f, g.t = -0.25f;
  const TR_rgbColor wrapped = Eval(tree);
  g.s = 0.5f, g.t = 0.75f;
  const TR_rgbColor inside = Eval(tree);
  EXPECT_EQ(wrapped.r, inside.r);
  NodeTree wide = Brick();
  wide.Set(2, 0.3f);
  g.s = 1.0f, g.t = 0.05f;
  EXPECT_FLOAT_EQ(Eval(wide).g, 0.0f);  // s = 1 lies inside the fourth brick
  g.s = 0.0f;
  EXPECT_FLOAT_EQ(Eval(wide).g, 0.5f);  // s = 0 lies on the joint
  // The offsets move the pattern.
  NodeTree moved = Brick(0.01f, 0);
  g.s = 0.012f;
  EXPECT_FLOAT_EQ(Eval(moved).g, 0.5f);
}

// Bricks of no width or no height leave no pattern to draw: the node is
// black, as the path tracer's brick is, at every point, not a colour
// divided by zero (which would blank the whole shading point).
TEST_F(Procedural, BricksWithoutWidthOrHeightAreBlack) {
  struct Size {
    float width, height;
  } const sizes[] = {{0, 0.1f}, {0.25f, 0}, {0, 0}};
  for (Size const& size : sizes) {
    NodeTree tree = Brick();
    tree.Set(2, size.width);
    tree.Set(3, size.height);
    for (float s : {0.0f, 0.01f, 0.5f})
      for (float t : {0.0f, 0.05f, 0.7f}) {
        g.s = s, g.t = t;
        SCOPED_TRACE(testing::Message() << "width " << size.width << ", height " << size.height << " at " << s
                                        << ", " << t);
        ExpectColor(Eval(tree), 0.0f, 0.0f, 0.0f);
      }
  }
}

// Offsets of whole units leave the bricks where they are, however many
// units; past 2^24 a float offset swallows the coordinate, which then lies
// on a whole unit (the joint at 0).
TEST_F(Procedural, BrickOffsetsOfAnySizeEndInTheUnitSquare) {
  const struct {
    float uOffset, vOffset, s, t;
    float inS, inT;  // the same point without offsets
  } cases[] = {
      {2, 0, 0.0625f, 0.05f, 0.0625f, 0.05f},
      {0, -4096, 0.125f, 0.1875f, 0.125f, 0.1875f},
      {-16777215, 0, 0.0f, 0.05f, 1.0f, 0.05f},  // a whole unit above 1 stays 1
      {-2e9f, 0, 0.1f, 0.05f, 0.0f, 0.05f},
      {0, 1e30f, 0.01f, 0.05f, 0.01f, 0.0f},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << "offsets " << c.uOffset << ", " << c.vOffset);
    NodeTree moved = Brick(c.uOffset, c.vOffset), still = Brick();
    g.s = c.inS, g.t = c.inT;
    const TR_rgbColor want = Eval(still);
    g.s = c.s, g.t = c.t;
    const TR_rgbColor got = Eval(moved);
    ExpectColor(got, want.r, want.g, want.b, 0);
  }
}

NodeTree Cellular(float mode, float randomColor = 0, float jitter = 0) {
  return NodeTree(SMP_shadernode_cellular, {C(1, 0, 0), F(1), C(0, 0, 1), F(1), F(0.2f), F(0.2f), F(0.2f),
                                            B(randomColor), M(mode), F(jitter), F(0), B(0), M(2)});
}

TEST_F(Procedural, CellularModes) {
  // Scale 0.2 × 5 = 1: the point is PRef / 10.
  g.PRef[0] = 3, g.PRef[1] = 5, g.PRef[2] = 5;  // (0.3, 0.5, 0.5): f1 0.2, f2 0.8
  const struct {
    float mode, v;
  } cases[] = {{1, 0.6f}, {7, 0.6f}, {0, 0.6f}, {3, 0.2f}, {4, 0.8f}, {5, 1.0f}, {2, 1.0f}};
  for (auto const& c : cases) {
    NodeTree tree = Cellular(c.mode);
    // c1 × v + c2 × (1 − v)
    SCOPED_TRACE(c.mode);
    ExpectColor(Eval(tree), c.v, 0, 1 - c.v);
  }
  // Border mode: on the border between two cells the value drops to 0.
  g.PRef[0] = 10;
  NodeTree border = Cellular(2);
  ExpectColor(Eval(border), 0, 0, 1);
  // Random colours come from the hash of the nearest feature.
  g.PRef[0] = 3;
  NodeTree random = Cellular(5, 1);
  const TR_point3f rc = cellnoise(TR_point3f{10.5f, 0.5f, 0.5f});
  ExpectColor(Eval(random), rc.x, rc.y, rc.z);
}

}  // namespace
