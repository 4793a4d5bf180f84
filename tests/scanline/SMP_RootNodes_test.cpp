// The background and light root evaluators and the light-probe prefilter.

#include <cmath>
#include <limits>

#include "NodeTestSupport.h"
#include "SMP_Nodes.h"
#include "TR_HDRI.h"

using namespace nodetest;

namespace {

class RootNodes : public NodeTest {};

NodeTree Background(TR_rgbColor colour, TR_rgbColor diffuse, TR_rgbColor highlight, float roughness = 0.1f) {
  return NodeTree(SMP_shadernode_background, {C(colour.r, colour.g, colour.b), C(diffuse.r, diffuse.g, diffuse.b),
                                              C(highlight.r, highlight.g, highlight.b), F(roughness), F(0), B(0)});
}

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(RootNodes, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"background", SMP_shadernode_background}, {"light", SMP_shadernode_light}});
}

TEST_F(RootNodes, BackgroundWithoutLightingIsItsColour) {
  feed.lights = {Light(0, 1, 0, 0.5f)};
  NodeTree tree = Background({0.1f, 0.2f, 0.3f}, {0, 0, 0}, {0, 0, 0});
  g.Oi[0] = g.Oi[1] = g.Oi[2] = 0.25f;
  ExpectColor(Eval(tree), 0.1f, 0.2f, 0.3f);
  EXPECT_EQ(feed.next, 0u) << "no light loop runs";
  ExpectColor(TR_rgbColor{g.Oi[0], g.Oi[1], g.Oi[2]}, 1, 1, 1);
  ExpectColor(TR_rgbColor{g.Ci[0], g.Ci[1], g.Ci[2]}, 0.1f, 0.2f, 0.3f);
}

TEST_F(RootNodes, BackgroundLitByAmbientAndDiffuseLight) {
  feed.lights = {Light(0, 1, 0, 0.2f)};
  NodeTree tree = Background({0.1f, 0.2f, 0.3f}, {1, 0.5f, 0}, {0, 0, 0});
  // Ambient 0.2 from the first pass, the light straight along N from the second.
  ExpectColor(Eval(tree), 0.1f + 1.2f, 0.2f + 0.6f, 0.3f);
}

TEST_F(RootNodes, BackgroundIsWhiteInAShadowOnlyRender) {
  NodeTree tree = Background({0.1f, 0.2f, 0.3f}, {0, 0, 0}, {0, 0, 0});
  world->shadowOnlyRender = 1;
  ExpectColor(Eval(tree), 1, 1, 1);
  world->shadowOnlyRender = 0;
}

TEST_F(RootNodes, LightIsColourTimesIntensity) {
  NodeTree tree(SMP_shadernode_light, {C(1, 0.5f, 0), F(2), F(0), F(0), F(1), C(1, 1, 1), C(1, 1, 1), F(256), F(4)});
  ExpectColor(Eval(tree), 2, 1, 0);
}

TEST(HDRIPrefilter, ConstantProbeGivesOnlyTheFirstRow) {
  const int n = 64;
  std::vector<float> image(static_cast<size_t>(n) * n * 3, 0.5f);
  float coeffs[9][3];
  for (auto& row : coeffs)
    for (float& v : row) v = 99.0f;
  TR_HDRI_prefilter(n, image.data(), coeffs);
  const double expected = 0.5 * 0.282095 * 4 * M_PI;
  EXPECT_NEAR(coeffs[0][0], expected, expected * 0.05);
  for (int i = 1; i < 9; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_LT(std::fabs(coeffs[i][c]), 0.05 * expected) << i;
  // Outside the disc nothing counts: corner pixels alone give nothing.
  std::vector<float> corners(static_cast<size_t>(n) * n * 3, 0.0f);
  for (int c = 0; c < 3; ++c) corners[c] = corners[(static_cast<size_t>(n) * n - 1) * 3 + c] = 1.0f;
  TR_HDRI_prefilter(n, corners.data(), coeffs);
  for (auto& row : coeffs)
    for (float v : row) EXPECT_EQ(v, 0.0f);
}

// Texels of no number or infinite ones add nothing to their channel: the
// rows equal those of the same probe with those texels black, and the
// other channels of such a texel still count.
TEST(HDRIPrefilter, TexelsWithoutANumberLightNothing) {
  const int n = 16;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    int row, column, channel;
    float value;
  } const cases[] = {
      {"no number in red at the centre", n / 2, n / 2, 0, nan},
      {"infinite green off the axis", 5, 3, 1, inf},
      {"minus infinity in blue", 10, 12, 2, -inf},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // A constant probe of its own colour per channel.
    std::vector<float> image(static_cast<size_t>(n) * n * 3), black;
    for (size_t i = 0; i < image.size(); ++i) image[i] = 0.25f * float(1 + i % 3);
    black = image;
    const size_t at = (static_cast<size_t>(c.row) * n + c.column) * 3 + size_t(c.channel);
    image[at] = c.value;
    black[at] = 0.0f;
    float got[9][3], want[9][3];
    TR_HDRI_prefilter(n, image.data(), got);
    TR_HDRI_prefilter(n, black.data(), want);
    for (int i = 0; i < 9; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(got[i][k], want[i][k]) << "row " << i << " channel " << k;
    EXPECT_GT(got[0][c.channel], 0.0f);
  }
  // A probe of no number at all gives no light, not light of no number.
  std::vector<float> none(static_cast<size_t>(n) * n * 3, nan);
  float coeffs[9][3];
  TR_HDRI_prefilter(n, none.data(), coeffs);
  for (auto& row : coeffs)
    for (float v : row) EXPECT_EQ(v, 0.0f);
}

TEST(HDRIPrefilter, CentrePixelLooksAlongZ) {
  const int n = 8;
  std::vector<float> image(static_cast<size_t>(n) * n * 3, 0.0f);
  float* centre = &image[(static_cast<size_t>(n / 2) * n + n / 2) * 3];
  centre[0] = centre[1] = centre[2] = 1.0f;
  float coeffs[9][3];
  TR_HDRI_prefilter(n, image.data(), coeffs);
  const float w = static_cast<float>(std::pow(6.283185307076 / n, 2));
  EXPECT_NEAR(coeffs[0][0], w * 0.282095f, 1e-6);
  EXPECT_NEAR(coeffs[2][1], w * 0.488603f, 1e-6) << "z row";
  EXPECT_NEAR(coeffs[1][1], 0.0f, 1e-6);
  EXPECT_NEAR(coeffs[6][2], w * 0.315392f * 2.0f, 1e-6);
  EXPECT_EQ(TR_HDRI_sinc(0.0f), 1.0f);
  EXPECT_NEAR(TR_HDRI_sinc(1.0f), std::sin(1.0f), 1e-6);
}

}  // namespace
