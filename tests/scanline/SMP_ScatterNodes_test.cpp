// Subsurface, skin, hair and fast-scatter nodes: the prepass and final-render
// paths with and without a point cloud, the gamma moves, the skin highlight,
// the strand opacity and the translucency weights.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "NodeTestSupport.h"
#include "SMP_Nodes.h"
#include "TR_Subsurface.h"
#include "TempFolder.h"

using namespace nodetest;

namespace {

class ScatterNodes : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    world->gamma = 2.2f;
    world->isPrepass = 0;
  }
  void TearDown() override {
    if (world) {
      delete world->pointCloud;
      world->pointCloud = nullptr;
    }
    NodeTest::TearDown();
  }
  // A loaded cloud of group 1 around the origin, every point lit by c.
  void LoadCloud(TR_rgbColor c) {
    struct Record {
      float P[3], C[3], area;
      int32_t group;
    };
    std::string bytes(TR_POINTCLOUD_MAGIC, 8);
    for (int x = -3; x <= 3; ++x)
      for (int z = -3; z <= 3; ++z) {
        const Record r{{x * 0.1f, 0, z * 0.1f}, {c.r, c.g, c.b}, 0.01f, 1};
        bytes.append(reinterpret_cast<char const*>(&r), sizeof(r));
      }
    folder.WriteFile("cloud.ptc", bytes);
    world->pointCloud = new TR_PointCloud();
    world->pointCloud->Load(folder.File("cloud.ptc").c_str());
    ASSERT_TRUE(world->pointCloud->loaded);
  }
  int32_t Group() const {
    int32_t v;
    memcpy(&v, &g.extraScalar, sizeof(v));
    return v;
  }
  testsupport::TempFolder folder{"scatternodes"};
};

NodeTree Skin2(TR_rgbColor c, float detail, float specularity = 0, float size = 0.3f, float group = 3) {
  return NodeTree(SMP_shadernode_skin2, {C(c.r, c.g, c.b), F(detail), F(specularity), F(size), F(0.2f), F(group)});
}

NodeTree CustomScatter(float ior, TR_rgbColor pre = {1, 1, 1}, TR_rgbColor ambient = {0, 0, 0}, float meanFree = 1) {
  return NodeTree(SMP_shadernode_customScatter, {C(0.7f, 0.7f, 0.7f), C(1, 1, 1), F(meanFree), F(ior),
                                                  C(pre.r, pre.g, pre.b), C(ambient.r, ambient.g, ambient.b),
                                                  F(0.2f), F(5)});
}

NodeTree Scatter(float material, float useMaterial, float detail, TR_rgbColor c) {
  return NodeTree(SMP_shadernode_scatter,
                  {M(material), B(useMaterial), F(detail), F(1), F(0.2f), C(c.r, c.g, c.b), F(2)});
}

// The node names are those that shader files and render descriptions store
// and that the scene engine's shader trees send: a saved material finds
// each node's evaluator by its name, so none may change.
TEST_F(ScatterNodes, RegisteredUnderTheirNodeNames) {
  ExpectRegistered(world, {{"skin2", SMP_shadernode_skin2},
                           {"custom_scatter", SMP_shadernode_customScatter},
                           {"scatter", SMP_shadernode_scatter},
                           {"skin", SMP_shadernode_skin},
                           {"fastscatter", SMP_shadernode_fastscatter},
                           {"hair", SMP_shadernode_hair},
                           {"gather", SMP_shadernode_gather}});
}

// ---- skin2 ----

TEST_F(ScatterNodes, Skin2Prepass) {
  // Light: 0.5 diffuse straight along N plus 0.25 ambient.
  feed.lights = {Light(0, 1, 0, 0.25f)};
  for (auto& l : feed.lights)
    for (float& v : l.Cl) v = 0.5f;
  world->isPrepass = 3;
  struct Case {
    float detail, gamma;
    uint8_t full;
    TR_rgbColor expected;
  } const cases[] = {
      // Texture_Detail 0: all of C before scattering; 1: none of it.
      {0.0f, 2.2f, 1, {0.75f * 0.25f, 0.75f * 0.5f, 0}},
      {1.0f, 2.2f, 1, {0.75f, 0.75f, 0.75f}},
      // Gamma 1 raises the light to 2.2 first.
      {1.0f, 1.0f, 1, {std::pow(0.75f, 2.2f), std::pow(0.75f, 2.2f), std::pow(0.75f, 2.2f)}},
      // Secondary rays: C times the light, no powers.
      {1.0f, 1.0f, 0, {0.75f * 0.25f, 0.75f * 0.5f, 0}},
  };
  for (Case const& c : cases) {
    world->gamma = c.gamma;
    world->fullShading = c.full;
    g.extraScalar = 0;
    NodeTree tree = Skin2({0.25f, 0.5f, -1}, c.detail, 1, 0.3f, 3.7f);
    ExpectColor(Eval(tree), c.expected.r, c.expected.g, c.expected.b, 1e-5f);
    EXPECT_EQ(Group(), 3);
  }
}

TEST_F(ScatterNodes, Skin2WithoutACloudAddsItsHighlight) {
  feed.lights = {Light(0, 1, 0, 0)};
  // Opacity-only shading: black, no light loop.
  g.inLightLoop = 1;
  NodeTree shadow = Skin2({1, 1, 1}, 0.5f, 1);
  ExpectColor(Eval(shadow), 0, 0, 0);
  g.inLightLoop = 0;
  NodeTree plain = Skin2({0.5f, 0.5f, 0.5f}, 0.5f, 0);
  ExpectColor(Eval(plain), 0.5f, 0.5f, 0.5f);
  NodeTree shiny = Skin2({0.5f, 0.5f, 0.5f}, 0.5f, 1, 0.3f);
  const TR_rgbColor lit = Eval(shiny);
  EXPECT_GT(lit.r, 0.5f);
  feed.next = 0;
  const TR_rgbColor spec = ks_specular(world, &g, 0.3f);
  EXPECT_NEAR(lit.r, 0.5f + spec.r, 1e-5);
  // HighlightSize 0: the highlight is not a number, counted as none.
  NodeTree smooth = Skin2({0.5f, 0.5f, 0.5f}, 0.5f, 1, 0.0f);
  ExpectColor(Eval(smooth), 0.5f, 0.5f, 0.5f);
}

// Light and eye both along a tilted normal: the half vector is the normal
// and the skin highlight is at its peak, 0.028 / (4 m^2), for every such
// normal, also where the normalised vectors dot to a little over 1 in float.
TEST_F(ScatterNodes, SkinHighlightPeaksAlongAnyNormal) {
  const float m = 0.3f;
  const float peak = 0.028f / (4 * m * m);
  const float normals[][3] = {{2, 2, 1}, {2, 6, 1}, {5, 5, 1}, {6, 6, 3}, {1, 2, 3}, {0, 1, 0}};
  for (auto const& n : normals) {
    SCOPED_TRACE(testing::Message() << n[0] << "," << n[1] << "," << n[2]);
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const float v[3] = {n[0] / length, n[1] / length, n[2] / length};
    for (int k = 0; k < 3; ++k) g.N[k] = g.Ng[k] = g.NgOrig[k] = v[k], g.I[k] = -v[k];
    feed.lights = {Light(v[0], v[1], v[2])};
    feed.next = 0;
    const TR_rgbColor highlight = ks_specular(world, &g, m);
    EXPECT_NEAR(highlight.r, peak, peak * 1e-3f);
    EXPECT_NEAR(highlight.b, peak, peak * 1e-3f);
  }
}

TEST_F(ScatterNodes, Skin2FinalRenderWithACloud) {
  LoadCloud({0.4f, 0.4f, 0.4f});
  feed.lights = {Light(0, 1, 0, 0)};
  // Lit uniformly with 1; the cloud holds 0.4 all round, so the result lies
  // between, times C^E after.
  NodeTree tree = Skin2({1, 1, 1}, 0.5f, 0, 0.3f, 1);
  const TR_rgbColor c = Eval(tree);
  EXPECT_GT(c.r, 0.4f);
  EXPECT_LT(c.r, 0.99f);
  // A group the cloud lacks: the local light itself.
  NodeTree other = Skin2({1, 1, 1}, 0.5f, 0, 0.3f, 4);
  ExpectColor(Eval(other), 1, 1, 1);
  // Secondary rays: C times light, no highlight.
  world->fullShading = 0;
  NodeTree shiny = Skin2({0.5f, 0.5f, 0.5f}, 0.5f, 1);
  ExpectColor(Eval(shiny), 0.5f, 0.5f, 0.5f);
  // The indirect-light prepass ignores the cloud: highlight plus C × light.
  world->fullShading = 1;
  world->isPrepass = 1;
  NodeTree prepass = Skin2({0.5f, 0.5f, 0.5f}, 0.5f, 0);
  ExpectColor(Eval(prepass), 0.5f, 0.5f, 0.5f);
}

// ---- custom_scatter ----

TEST_F(ScatterNodes, CustomScatterPaths) {
  feed.lights = {Light(0, 1, 0, 0.5f)};
  TR_BSSRDF_Dipole model;
  model.Set(TR_rgbColor{0.7f, 0.7f, 0.7f}, TR_rgbColor{1, 1, 1}, 1.4f);
  // R = ambient + pre-scatter colour × (D + A) = 0.1 + 0.5 × 1.5.
  NodeTree tree = CustomScatter(1.4f, {0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f});
  const float R = 0.1f + 0.5f * 1.5f;
  ExpectColor(Eval(tree), R * model.brdf.r, R * model.brdf.g, R * model.brdf.b);
  world->isPrepass = 3;
  ExpectColor(Eval(tree), R, R, R);
  EXPECT_EQ(Group(), 5);
  world->fullShading = 0;
  ExpectColor(Eval(tree), R * model.brdf.r, R * model.brdf.g, R * model.brdf.b);
  world->fullShading = 1;
  world->isPrepass = 0;
  // The index of refraction is clamped to 0.0001 … 3.49 for the profile.
  struct Case {
    float ior, eta;
  } const cases[] = {{0.0f, 0.0001f}, {5.0f, 3.49f}, {1.2f, 1.2f}};
  for (Case const& c : cases) {
    TR_BSSRDF_Dipole expected;
    expected.Set(TR_rgbColor{0.7f, 0.7f, 0.7f}, TR_rgbColor{1, 1, 1}, c.eta);
    NodeTree t = CustomScatter(c.ior);
    const TR_rgbColor got = Eval(t);
    EXPECT_NEAR(got.g, 1.5f * expected.brdf.g, 1e-5) << c.ior;
  }
  // With a loaded cloud: the lookup times the transmission sqrt|I.N|.
  LoadCloud({1.5f, 1.5f, 1.5f});
  g.I[0] = 0, g.I[1] = -0.25f, g.I[2] = 0;
  NodeTree lookedUp = CustomScatter(1.4f);
  EXPECT_NEAR(Eval(lookedUp).r, 1.5f * model.brdf.r * 0.5f, 1e-4);
}

// ---- scatter ----

TEST_F(ScatterNodes, ScatterPaths) {
  feed.lights = {Light(0, 1, 0, 0.25f)};
  const TR_rgbColor C0{0.5f, 0.25f, 1};
  // A shadow ray: black.
  g.inLightLoop = 1;
  NodeTree shadow = Scatter(1, 0, 0.5f, C0);
  ExpectColor(Eval(shadow), 0, 0, 0);
  g.inLightLoop = 0;
  // No cloud, no material colour: C × (D + A).
  NodeTree plain = Scatter(1, 0, 0.5f, C0);
  ExpectColor(Eval(plain), 0.5f * 1.25f, 0.25f * 1.25f, 1.25f);
  // The unflipped normal: a surface facing away from the light gets only
  // the ambient part even when its back is seen.
  g.N[1] = -1;
  ExpectColor(Eval(plain), 0.5f * 0.25f, 0.25f * 0.25f, 0.25f);
  g.N[1] = 1;
  // Prepass: Texture_Detail 1 gives the light alone, 0 gives C × light.
  world->isPrepass = 3;
  NodeTree after = Scatter(1, 0, 1, C0), before = Scatter(1, 0, 0, C0);
  ExpectColor(Eval(after), 1.25f, 1.25f, 1.25f);
  EXPECT_EQ(Group(), 2);
  ExpectColor(Eval(before), 0.5f * 1.25f, 0.25f * 1.25f, 1.25f);
  // With the material colour: times the measured material's reflectance.
  world->isPrepass = 0;
  TR_BSSRDF_Dipole apple;
  apple.Set(0, 1.3f, 1);
  NodeTree coloured = Scatter(1, 1, 0.5f, {1, 1, 1});
  ExpectColor(Eval(coloured), 1.25f * apple.brdf.r, 1.25f * apple.brdf.g, 1.25f * apple.brdf.b);
  // Final render with a cloud of the same light: the texture splits around
  // the lookup, C^td × Lookup(C^(1-td) × T).
  LoadCloud({1.25f, 1.25f, 1.25f});
  NodeTree grey = Scatter(1, 0, 0.5f, {1, 1, 1});
  ExpectColor(Eval(grey), 1.25f, 1.25f, 1.25f, 1e-3f);
}

// Materials beyond either end of the table, however far and also of no
// number, take the material at that end (none of no number is above it).
TEST_F(ScatterNodes, ScatterMaterialsBeyondTheTable) {
  feed.lights = {Light(0, 1, 0, 0.25f)};
  const float nan = std::nanf(""), inf = INFINITY;
  const struct {
    float material;
    int expected;
  } cases[] = {{-5, 0}, {-1e10f, 0}, {-inf, 0}, {nan, 0}, {0.5f, 0}, {3, 2},
               {11, 10}, {100, 10}, {1e10f, 10}, {inf, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE("material " + std::to_string(c.material));
    TR_BSSRDF_Dipole model;
    model.Set(c.expected, 1.3f, 1);
    NodeTree coloured = Scatter(c.material, 1, 0.5f, {1, 1, 1});
    ExpectColor(Eval(coloured), 1.25f * model.brdf.r, 1.25f * model.brdf.g, 1.25f * model.brdf.b);
  }
}

// ---- skin ----

TEST_F(ScatterNodes, SkinModel) {
  feed.lights = {Light(0, 1, 0, 0.5f)};
  auto skin = [](float eta) {
    return NodeTree(SMP_shadernode_skin,
                    {C(0.8f, 0.5f, 0.4f), C(1, 1, 1), F(0.1f), F(0.5f), F(0.3f), F(0.5f), F(eta)});
  };
  NodeTree tree = skin(1.4f);
  world->isPrepass = 3;
  ExpectColor(Eval(tree), 0, 0, 0);
  world->isPrepass = 0;
  g.inLightLoop = 1;
  ExpectColor(Eval(tree), 0, 0, 0);
  g.inLightLoop = 0;
  const TR_rgbColor c = Eval(tree);
  // At least the unlit and ambient parts: Ka Cs + Kd Cs A.
  EXPECT_GT(c.r, 0.8f * (0.1f + 0.5f * 0.5f));
  NodeTree unit = skin(0);
  const TR_rgbColor u = Eval(unit);
  EXPECT_TRUE(std::isfinite(u.r) && std::isfinite(u.g) && std::isfinite(u.b));
  // With an index of 1 the refracted viewing direction is the view itself.
  float Kr, Kt;
  const TR_point3f T = efresnel(TR_point3f{0, -1, 0}, TR_point3f{0, 1, 0}, 1.0f, &Kr, &Kt);
  EXPECT_NEAR(T.y, -1, 1e-6);
  EXPECT_NEAR(Kr + Kt, 1, 1e-6);
  // Total internal reflection: the incoming direction, normalised.
  const TR_point3f tir = efresnel(TR_point3f{2, -0.2f, 0}, TR_point3f{0, 1, 0}, 1.5f, &Kr, &Kt);
  const float l = std::sqrt(4.04f);
  EXPECT_NEAR(tir.x, 2 / l, 1e-5);
  EXPECT_NEAR(tir.y, -0.2f / l, 1e-5);
  // One lobe: albedo (1 - g^2) / (1 + g^2 + 2 g x)^1.5 / (a + b) (1 - e^-(1/a+1/b) t).
  const TR_point3f n{0, 1, 0}, down{0, -1, 0};
  EXPECT_NEAR(singleScatter(down, down, n, 0, 0.4f, 0.5f), 0.4f / 2 * (1 - std::exp(-1.0f)), 1e-6);
}

TEST_F(ScatterNodes, SkinScattersNothingFromGrazingDirectionsOrALayerOfNoThickness) {
  // Index 1: the refracted directions are the view and the lights
  // themselves, so a grazing view or light has a cosine of exactly 0.
  const TR_rgbColor Cs{0.8f, 0.5f, 0.4f};
  const TestLight tinted{{0.6f, 0.8f, 0}, {0.5f, 0.2f, 0.1f}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}};
  struct Case {
    char const* what;
    TR_point3f I;
    std::vector<TestLight> lights;
    float thickness;
    float sheen;  // Ks Kr (NH^4 + 0.2) of the light overhead
  } cases[] = {
      // Seen edge-on everything is reflected (Kr 1); overhead NH = 1/sqrt 2.
      {"no thickness, seen edge-on", {1, 0, 0}, {Light(0, 1, 0, 0.5f), tinted}, 0, 0.3f * (0.25f + 0.2f)},
      // Seen head-on nothing is reflected; the light at the horizon has
      // N.L = 0 and adds no scattering.
      {"no thickness, lit from the horizon", {0, -1, 0}, {Light(1, 0, 0, 0.5f)}, 0, 0.0f},
      // Both grazing: the two cosines of the layer are 0, and the light at
      // the horizon still adds nothing.
      {"seen edge-on and lit from the horizon", {1, 0, 0}, {Light(-1, 0, 0, 0.5f)}, 0.5f, 0.0f},
  };
  for (Case const& c : cases) {
    g.I[0] = c.I.x, g.I[1] = c.I.y, g.I[2] = c.I.z;
    feed.lights = c.lights;
    NodeTree tree(SMP_shadernode_skin,
                  {C(Cs.r, Cs.g, Cs.b), C(1, 1, 1), F(0.1f), F(0.5f), F(0.3f), F(c.thickness), F(1)});
    const TR_rgbColor got = Eval(tree);
    // The sheen, Ka Cs and Kd Cs A with the ambient light 0.5.
    SCOPED_TRACE(c.what);
    ExpectColor(got, c.sheen + 0.35f * Cs.r, c.sheen + 0.35f * Cs.g, c.sheen + 0.35f * Cs.b);
  }
  const TR_point3f n{0, 1, 0}, down{0, -1, 0}, along{1, 0, 0};
  EXPECT_EQ(singleScatter(along, down, n, 0.3f, 0.5f, 0), 0.0f);
}

// ---- fastscatter ----

TEST_F(ScatterNodes, FastScatterWeights) {
  // A light behind the surface (along the view) and one in front.
  feed.lights = {Light(0, -1, 0, 0.1f), Light(0, 1, 0, 0.1f)};
  struct Case {
    float attenuate;
    float expected;
  } const cases[] = {
      {1, 2 + 0.2f},          // every light whole
      {2, 1 + 0.5f + 0.2f},   // forward: (max(0, L.V) + 1) / 2
      {3, 1 + 0 + 0.2f},      // L.V clamped to 0 … 1
  };
  for (Case const& c : cases) {
    NodeTree tree(SMP_shadernode_fastscatter, {C(0.5f, 1, 2), M(c.attenuate)});
    ExpectColor(Eval(tree), 0.5f * c.expected, c.expected, 2 * c.expected);
  }
}

// ---- hair ----

TEST_F(ScatterNodes, HairOpacity) {
  g.dPdv[1] = 1;
  struct Case {
    float v, rootTransparency;
    float opacity;
  } const cases[] = {{0.5f, 0.1f, 0.55f}, {0.05f, 0.1f, 0.5f * (0.95f * 0.9f + 0.1f)}, {0.0f, 0.0f, 1.0f},
                     {1.0f, 0.1f, 0.1f}};
  g.inLightLoop = 1;
  for (Case const& c : cases) {
    g.v = c.v;
    NodeTree tree(SMP_shadernode_hair, {C(1, 0, 0), C(0, 1, 0), C(1, 1, 1), F(0.5f), F(c.rootTransparency), B(0)});
    ExpectColor(Eval(tree), 0, 0, 0);
    EXPECT_NEAR(g.Oi[0], c.opacity, 1e-6) << c.v;
    EXPECT_EQ(ConstantCalls(), 0);
  }
}

TEST_F(ScatterNodes, HairLighting) {
  g.dPdv[0] = 1;  // strand along x
  g.v = 0.5f;
  // Opaque in shadow without any light: the strand becomes opaque.
  NodeTree dark(SMP_shadernode_hair, {C(1, 0, 0), C(0, 1, 0), C(1, 1, 1), F(0.5f), F(0), B(1)});
  ExpectColor(Eval(dark), 0, 0, 0);
  EXPECT_FLOAT_EQ(g.Oi[0], 1.0f);
  // A light across the strand: full diffuse, the root-tip mix at v.
  feed.lights = {Light(0, 1, 0, 0)};
  NodeTree lit(SMP_shadernode_hair, {C(1, 0, 0), C(0, 1, 0), C(0, 0, 0), F(0.5f), F(0), B(0)});
  ExpectColor(Eval(lit), 0.5f, 0.5f, 0);
  EXPECT_NEAR(g.Oi[0], 0.55f, 1e-6);
  // The highlight never falls below 0.001 of the light for d > 0.
  NodeTree sharp(SMP_shadernode_hair, {C(0, 0, 0), C(0, 0, 0), C(0, 0, 1), F(1e-6f), F(0), B(0)});
  g.I[0] = 0.6f, g.I[1] = -0.8f;
  const TR_rgbColor s = Eval(sharp);
  EXPECT_GE(s.b, 0.001f);
}

}  // namespace
