// Gathered light, ambient occlusion and indirect diffuse light over small
// ray-traced scenes: loop counting, hit shading, the visibility falloff,
// the occlusion and irradiance caches in use, and the frame's set-up and
// release of the caches and the point cloud.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <limits>

#include "NodeTestSupport.h"
#include "SMP_Nodes.h"
#include "ScanlineTestWorld.h"
#include "TR_Caches.h"
#include "TR_GlobalIllum.h"
#include "TR_Objects.h"
#include "TR_Ray.h"
#include "TR_Subsurface.h"
#include "TR_World.h"
#include "TempFolder.h"

namespace {

class GIScene : public scanlinetest::WorldTest {
 protected:
  struct Surface {
    SMP_node root{};
    SMP_input inputs[4]{};
  };

  void SetUp() override {
    WorldTest::SetUp();
    world->fullShading = 1;
    world->shadingMode = 0;
    world->nodeCacheOn = 0;
    world->rayQueryKind = 1;
    world->superSampleRays = 1;
    world->giMaxDepth = 2;
    TR_setRenderingActive(world, 1);
    // A point at the origin facing +z, seen from above.
    g.N[2] = g.Ng[2] = g.NgOrig[2] = 1.0f;
    g.I[2] = -1.0f;
    g.dPdu[0] = g.dPdv[1] = 1.0f;
    g.gridDu = g.gridDv = 0.01;
  }

  // An opaque square at height z facing -z (towards the origin), colour c.
  // A white ceiling over the point, built, with an occlusion and an
  // irradiance cache whose error bounds let one or two samples answer.
  void CachedCeiling() {
    Ceiling(1, {1, 1, 1});
    Build();
    world->maxAOError = 0.5f;
    world->maxError = 0.5f;
    world->minIrradianceSampleSize = 1.5f;
    world->maxIrradianceSampleSize = 15;
    TR_gi_createCaches(world, sceneBounds);
  }
  void Ceiling(float z, TR_rgbColor c, float half = 50, float x = 0) {
    TR_RiAttributeBegin(world);
    surfaces.push_back(std::make_unique<Surface>());
    Surface& s = *surfaces.back();
    for (auto& in : s.inputs) in = SMP_input{nullptr, SMP_InputColor, -1, 0, -1, {1, 1, 1}, nullptr};
    memcpy(s.inputs[0].theColor, &c, sizeof(c));
    s.root.numNodes = 1;
    s.root.nodes = &s.root;
    s.root.inputSize = 4;
    s.root.inputs = s.inputs;
    s.root.evaluator = SMP_shadernode_object;
    Current()->surface = TR_shaderTree_{&s.root, 1, 0};
    Current()->surfaceStartNode = 0;
    Current()->flags = TR_ATTR_INITIAL_FLAGS & ~TR_ATTR_CAN_BE_TRANSPARENT;
    const float N[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const float P[12] = {x - half, -half, z, x + half, -half, z, x + half, half, z, x - half, half, z};
    TR_RiPolygon(world, 4, "P", P, "N", N, nullptr);
    TR_RiAttributeEnd(world);
  }

  void Build() {
    float bounds[2][3] = {{1e6f, 1e6f, 1e6f}, {-1e6f, -1e6f, -1e6f}};
    TR_TRAX_createTriangles(world, bounds);
    world->rayAccelerator = 2;
    ASSERT_TRUE(TR_TRAX_buildAccelerator(world));
    world->maxRayDepth = 4;
    world->currentObjectId = -1;
    memcpy(sceneBounds, bounds, sizeof(bounds));
  }

  void TearDown() override {
    if (world) {
      TR_gi_releaseFrame(world);
      TR_TRAX_clearAccelerator(world);
      TR_TRAX_clearTriangles(world);
    }
    WorldTest::TearDown();
  }

  std::vector<std::unique_ptr<Surface>> surfaces;
  float sceneBounds[2][3] = {};
  TR_Globals g{};
};

// ---- gather ----

TEST_F(GIScene, GatherLoopMakesExactlyItsSamples) {
  unsigned char hit = 7;
  TR_rgbColor colour;
  const TR_point3 P = {0, 0, 0}, D = {0, 0, 1};
  // Without ray primitives the loop still runs but never hits.
  int made = 0;
  while (gather(world, &g, "Illuminance", P, D, 30, 4, &hit, &colour, static_cast<void*>(nullptr))) {
    ++made;
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(colour.r, 0.0f);
  }
  EXPECT_EQ(made, 4);
  EXPECT_EQ(world->gatherSampleIndex, 0);
  // Secondary shading and shadow rays end a loop at once, counter untouched.
  world->gatherSampleIndex = 2;
  world->fullShading = 0;
  EXPECT_FALSE(gather(world, &g, "Illuminance", P, D, 30, 4, &hit, static_cast<void*>(nullptr)));
  EXPECT_EQ(world->gatherSampleIndex, 2);
  world->fullShading = 1;
  g.inLightLoop = 1;
  EXPECT_FALSE(gather(world, &g, "Illuminance", P, D, 30, 4, &hit, static_cast<void*>(nullptr)));
  EXPECT_EQ(world->gatherSampleIndex, 2);
}

TEST_F(GIScene, GatherShadesWhatItHits) {
  Ceiling(2, {0.25f, 0.5f, 1});
  Build();
  world->giSamples = 2;  // 2 x 2 strata for 4 samples
  const TR_point3 P = {0, 0, 0}, D = {0, 0, 1};
  unsigned char hit = 0;
  TR_rgbColor colour, opacity;
  TR_point3 position, normal;
  std::vector<float> xs;
  while (gather(world, &g, "Illuminance", P, D, 40, 4, &hit, &colour, &opacity, &position, &normal,
                static_cast<void*>(nullptr))) {
    ASSERT_EQ(hit, 1);
    EXPECT_NEAR(colour.g, 0.5f, 1e-6);
    EXPECT_NEAR(position[2], 2.0f, 1e-4);
    EXPECT_NEAR(normal[2], -1.0f, 1e-5);
    EXPECT_FLOAT_EQ(opacity.r, 1.0f);
    // Within the cone of 40 degrees: at most tan(20°) × 2 off the axis.
    EXPECT_LE(std::hypot(position[0], position[1]), 2 * std::tan(20 * M_PI / 180) + 1e-4);
    xs.push_back(position[0]);
  }
  ASSERT_EQ(xs.size(), 4u);
  EXPECT_EQ(world->fullShading, 1);
  // Outputs after the first null are left alone.
  TR_rgbColor untouched{9, 9, 9};
  ASSERT_TRUE(gather(world, &g, "Illuminance", P, D, 40, 1, &hit, &colour, static_cast<void*>(nullptr), &untouched));
  EXPECT_EQ(untouched.r, 9.0f);
  EXPECT_EQ(hit, 1);
}

// ---- ambient_occlusion ----

TEST_F(GIScene, OcclusionFalloff) {
  Ceiling(1, {1, 1, 1});
  Build();
  // One ray (no super-sampling) in a fixed direction: the random table's
  // entries all 0.5 point it at 45 degrees, so it meets the ceiling at
  // sqrt(2); a maximum distance of twice that is hit at half of it.
  TR_RandomLUT* table = world->randomTable;
  world->randomTable = nullptr;
  world->superSampleRays = 0;
  const float d = std::sqrt(2.0f);
  EXPECT_NEAR(ambient_occlusion(world, &g, 8, 2 * d, 0, 1), 0.5f, 1e-4);
  // Beyond the maximum distance: open; far within: nearly blocked.
  EXPECT_FLOAT_EQ(ambient_occlusion(world, &g, 8, d * 0.9f, 0, 1), 1.0f);
  EXPECT_NEAR(ambient_occlusion(world, &g, 8, d * 100, 0, 1), (3 - 0.02) * 0.0001, 1e-5);
  world->randomTable = table;
  // Stratified rays of a super-sampled call: each its own cell, all hit.
  world->superSampleRays = 1;
  const uint64_t before = world->renderStatistics.aoRays;
  const float a = ambient_occlusion(world, &g, 2, 1000, 0, 1);
  EXPECT_EQ(world->renderStatistics.aoRays - before, 16u);
  EXPECT_GT(a, 0.0f);
  EXPECT_LT(a, 0.01f);
  // No query kind or no primitives: open without tracing.
  world->rayQueryKind = 0;
  EXPECT_EQ(ambient_occlusion(world, &g, 2, 1000, 0, 1), 1.0f);
  world->rayQueryKind = 1;
  // Super-sampling with no samples gives 0.
  EXPECT_EQ(ambient_occlusion(world, &g, 0, 1000, 0, 1), 0.0f);
}


TEST_F(GIScene, OcclusionDistanceThatIsNoNumberActsAsZero) {
  CachedCeiling();
  ASSERT_NE(world->occlusionCache, nullptr);
  const float nan = std::nanf("");
  // With and without super-sampling, traced and then answered by the cache
  // (the third call at the same point): always the zero-distance answer,
  // never NaN, and the cache is not spoiled for a later ordinary call.
  for (uint8_t superSample : {uint8_t(0), uint8_t(1)}) {
    world->superSampleRays = superSample;
    const float zero = ambient_occlusion(world, &g, 2, 0, 0, 1);
    for (int call = 0; call < 3; ++call) {
      const float a = ambient_occlusion(world, &g, 2, nan, 0, 1);
      EXPECT_FALSE(std::isnan(a)) << int(superSample) << " " << call;
      EXPECT_FLOAT_EQ(a, zero) << int(superSample) << " " << call;
    }
  }
  EXPECT_FALSE(std::isnan(ambient_occlusion(world, &g, 2, 10, 0, 1)));
}

TEST_F(GIScene, OcclusionCacheAnswersOnceTwoSamplesCover) {
  CachedCeiling();
  ASSERT_NE(world->occlusionCache, nullptr);
  auto rays = [&] { return world->renderStatistics.aoRays; };
  uint64_t r0 = rays();
  const float first = ambient_occlusion(world, &g, 1, 10, 0, 1);
  EXPECT_GT(rays(), r0);
  EXPECT_EQ(world->occlusionCache->count.load(), 1);
  // One sample at the very same point weighs 1: not enough, so it traces.
  r0 = rays();
  ambient_occlusion(world, &g, 1, 10, 0, 1);
  EXPECT_GT(rays(), r0);
  EXPECT_EQ(world->occlusionCache->count.load(), 2);
  r0 = rays();
  const float cached = ambient_occlusion(world, &g, 1, 10, 0, 1);
  EXPECT_EQ(rays(), r0);
  EXPECT_GT(cached, 0.0f);
  EXPECT_LE(std::fabs(cached - first), 0.5f);
  // Without super-sampling the cache is not asked, but the result is stored.
  world->superSampleRays = 0;
  r0 = rays();
  ambient_occlusion(world, &g, 1, 10, 0, 1);
  EXPECT_GT(rays(), r0);
  EXPECT_EQ(world->occlusionCache->count.load(), 3);
}

// A white furnace: a plane over the half x > 0 of the sky, hit well within
// a long occlusion distance (so a hit is as good as fully blocking), and
// the open sky above it. The 2n x 2n strata split the azimuth at its
// quarters, so exactly half of the cosine-weighted rays meet the plane.
TEST_F(GIScene, OcclusionOfAHalfCoveredSkyIsOneHalf) {
  Ceiling(1, {1, 1, 1}, 50, 50);
  Build();
  struct Case {
    float z;  // height of the point
    float lo, hi;
  } const cases[] = {{0, 0.5f, 0.502f}, {2, 1.0f, 1.0f}};
  for (Case const& c : cases)
    for (int samples : {2, 8, 16}) {
      g.P[2] = c.z;
      const float a = ambient_occlusion(world, &g, samples, 1e4f, 0.001f, 1);
      EXPECT_GE(a, c.lo) << c.z << " " << samples;
      EXPECT_LE(a, c.hi) << c.z << " " << samples;
    }
}

// A displaced point looks again from a hit that lies within its own
// displacement. A ray that hits nothing within the occlusion distance has
// no hit to look from, also when that distance is shorter than the
// displacement: the open sky above a point high over a plane through the
// world's origin stays open.
TEST_F(GIScene, OcclusionLooksAgainOnlyFromAHit) {
  Ceiling(0.05f, {1, 1, 1});
  Build();
  g.P[2] = 5;
  g.Pdelta[2] = 0.5f;  // displaced by more than the distance below
  for (uint8_t superSample : {uint8_t(0), uint8_t(1)}) {
    world->superSampleRays = superSample;
    EXPECT_FLOAT_EQ(ambient_occlusion(world, &g, 4, 0.2f, 0, 1), 1.0f) << int(superSample);
  }
  // A hit within the displacement is looked past: from just under the
  // plane, the ray finds the open sky beyond it.
  g.P[2] = 0.04f;
  world->superSampleRays = 0;
  EXPECT_FLOAT_EQ(ambient_occlusion(world, &g, 4, 0.2f, 0, 1), 1.0f);
  g.Pdelta[2] = 0;
  EXPECT_LT(ambient_occlusion(world, &g, 4, 0.2f, 0, 1), 0.5f);
}

TEST_F(GIScene, AmbientOcclusionNodeTraces) {
  Ceiling(0.01f, {1, 1, 1});
  Build();
  nodetest::NodeTree tree(SMP_shadernode_ambient_occlusion,
                          {nodetest::F(2), nodetest::F(100), nodetest::F(0), nodetest::F(1), nodetest::B(0)});
  const TR_rgbColor c = tree.nodes[0].evaluator(world, &tree.nodes[0], &g, 0);
  EXPECT_LT(c.r, 0.01f);
  // During a prepass without "EvaluateInGI": white, nothing traced.
  world->isPrepass = 1;
  const uint64_t r0 = world->renderStatistics.aoRays;
  const TR_rgbColor w = tree.nodes[0].evaluator(world, &tree.nodes[0], &g, 0);
  EXPECT_EQ(w.r, 1.0f);
  EXPECT_EQ(world->renderStatistics.aoRays, r0);
}

TEST_F(GIScene, OcclusionSampleCountsPastTheLimitTraceAtMost64By64) {
  Ceiling(1, {1, 1, 1});
  Build();
  world->superSampleRays = 1;
  // n samples trace 2n x 2n rays up to 32 (64 x 64); past that the grid
  // stays there instead of taking hours (or overflowing to none).
  struct Case {
    int samples;
    uint64_t rays;
  } const cases[] = {{2, 16}, {32, 4096}, {33, 4096}, {1000, 4096}};
  for (Case const& c : cases) {
    const uint64_t r0 = world->renderStatistics.aoRays;
    ambient_occlusion(world, &g, c.samples, 1000, 0, 1);
    EXPECT_EQ(world->renderStatistics.aoRays - r0, c.rays) << c.samples;
  }
  // The node's count: a huge one is held to the limit, no number counts
  // as no samples (fully blocked, nothing traced).
  struct NodeCase {
    float samples;
    uint64_t rays;
  } const nodeCases[] = {{2.7f, 16}, {1e30f, 4096}, {std::nanf(""), 0}, {-3.0f, 0}};
  for (NodeCase const& c : nodeCases) {
    nodetest::NodeTree tree(SMP_shadernode_ambient_occlusion, {nodetest::F(c.samples), nodetest::F(1000),
                                                               nodetest::F(0), nodetest::F(1), nodetest::B(0)});
    const uint64_t r0 = world->renderStatistics.aoRays;
    const TR_rgbColor a = tree.nodes[0].evaluator(world, &tree.nodes[0], &g, 0);
    EXPECT_EQ(world->renderStatistics.aoRays - r0, c.rays) << c.samples;
    EXPECT_FALSE(std::isnan(a.r)) << c.samples;
  }
}

// ---- gather node ----

TEST_F(GIScene, GatherNodeAveragesAndFillsTheCache) {
  Ceiling(1, {0.5f, 0.5f, 0.5f});
  Build();
  world->maxError = 0.5f;
  world->maxIrradianceSampleSize = 15;
  TR_gi_createCaches(world, sceneBounds);
  nodetest::NodeTree tree(SMP_shadernode_gather,
                          {nodetest::F(4), nodetest::F(10), nodetest::F(0), nodetest::F(0)});
  const uint64_t r0 = world->renderStatistics.raysTraced;
  const TR_rgbColor c = tree.nodes[0].evaluator(world, &tree.nodes[0], &g, 0);
  // Angle 0: every ray straight up, hit at 1: 0.5 × (1 - smoothstep(0, 5, 1)).
  const float expected = 0.5f * (1 - 0.2f * 0.2f * (3 - 0.4f));
  EXPECT_NEAR(c.r, expected, 1e-5);
  EXPECT_EQ(world->renderStatistics.raysTraced - r0, 4u);
  EXPECT_EQ(world->irradianceCache->count.load(), 1);
  const TR_rgbColor again = tree.nodes[0].evaluator(world, &tree.nodes[0], &g, 0);
  EXPECT_NEAR(again.r, expected, 1e-5);
  EXPECT_EQ(world->renderStatistics.raysTraced - r0, 4u) << "answered from the cache";
  // Secondary shading: black.
  world->fullShading = 0;
  const TR_rgbColor none = tree.nodes[0].evaluator(world, &tree.nodes[0], &g, 0);
  EXPECT_EQ(none.r, 0.0f);
}

TEST_F(GIScene, GatherNodeWithoutSamplesStoresTheGridFootprint) {
  Ceiling(1, {0.5f, 0.5f, 0.5f});
  Build();
  world->maxError = 0.5f;
  world->maxIrradianceSampleSize = 10;
  TR_gi_createCaches(world, sceneBounds);
  nodetest::NodeTree none(SMP_shadernode_gather, {nodetest::F(0), nodetest::F(10), nodetest::F(0), nodetest::F(0)});
  const TR_rgbColor c = none.nodes[0].evaluator(world, &none.nodes[0], &g, 0);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(world->irradianceCache->count.load(), 1);
  // "Samples" 1 never stores.
  nodetest::NodeTree one(SMP_shadernode_gather, {nodetest::F(1), nodetest::F(10), nodetest::F(0), nodetest::F(0)});
  g.P[0] = 30;  // away from the first sample
  one.nodes[0].evaluator(world, &one.nodes[0], &g, 0);
  EXPECT_EQ(world->irradianceCache->count.load(), 1);
}

TEST_F(GIScene, GatherNodeSampleCountsAreWholeAndHeldToTheLimit) {
  Ceiling(1, {0.5f, 0.5f, 0.5f});
  Build();
  // The count is truncated; one far past the limit takes the limit's
  // 64 x 64 rays instead of none (or hours of them), and no number or a
  // negative count takes none.
  struct Case {
    float samples;
    uint64_t rays;
  } const cases[] = {{2.7f, 2}, {0.0f, 0}, {1e30f, 4096}, {std::nanf(""), 0}, {-3.0f, 0}};
  for (Case const& c : cases) {
    nodetest::NodeTree tree(SMP_shadernode_gather,
                            {nodetest::F(c.samples), nodetest::F(10), nodetest::F(0), nodetest::F(0)});
    const uint64_t r0 = world->renderStatistics.raysTraced;
    const TR_rgbColor got = tree.nodes[0].evaluator(world, &tree.nodes[0], &g, 0);
    EXPECT_EQ(world->renderStatistics.raysTraced - r0, c.rays) << c.samples;
    EXPECT_EQ(world->gatherSampleIndex, 0) << c.samples;
    // Straight up, hit at 1: 0.5 x (1 - smoothstep(0, 5, 1)); black without samples.
    const float expected = c.rays ? 0.5f * (1 - 0.2f * 0.2f * (3 - 0.4f)) : 0.0f;
    EXPECT_NEAR(got.r, expected, 1e-5) << c.samples;
  }
}

// ---- indirect diffuse ----

TEST_F(GIScene, IndirectDiffuseSeesTheCeiling) {
  Ceiling(1, {0.5f, 0.25f, 1});
  Build();
  world->maxError = 0;
  TR_point3 bent = {7, 7, 7};
  const TR_rgbColor viaCacheOff = indirectDiffuse(world, &g, 16, 0.01f, bent);
  EXPECT_EQ(bent[0], 7.0f) << "without the cache bent stays as it was";
  const TR_rgbColor direct = diffusePathTrace(world, &g, 16, 0.01f);
  EXPECT_EQ(viaCacheOff.r, direct.r);
  EXPECT_EQ(viaCacheOff.b, direct.b);
  // The ceiling fills the whole hemisphere: its colour.
  EXPECT_NEAR(direct.r, 0.5f, 1e-3);
  EXPECT_NEAR(direct.b, 1.0f, 1e-3);
  EXPECT_EQ(world->pathDepth, 0);
  EXPECT_EQ(world->fullShading, 1);
  // No bounce allowed: black, state as it was.
  world->giMaxDepth = 0;
  const TR_rgbColor none = diffusePathTrace(world, &g, 16, 0.01f);
  EXPECT_EQ(none.r + none.g + none.b, 0.0f);
  EXPECT_EQ(world->fullShading, 1);
}

TEST_F(GIScene, IndirectDiffuseThroughTheIrradianceCache) {
  Ceiling(1, {0.5f, 0.25f, 1});
  Build();
  world->maxError = 0.5f;
  world->minIrradianceSampleSize = 1.5f;
  world->maxIrradianceSampleSize = 15;
  TR_gi_createCaches(world, sceneBounds);
  TR_point3 bent;
  const uint64_t r0 = world->renderStatistics.secondaryRays;
  const TR_rgbColor E = indirectDiffuse(world, &g, 32, 0.01f, bent);
  EXPECT_NEAR(E.r, 0.5f, 0.02f);
  EXPECT_NEAR(E.b, 1.0f, 0.04f);
  EXPECT_EQ(world->irradianceCache->count.load(), 1);
  const uint64_t traced = world->renderStatistics.secondaryRays - r0;
  EXPECT_GE(traced, 12u);  // 32 samples: 16 rays in 2 x 6 strata at least
  const TR_rgbColor again = indirectDiffuse(world, &g, 32, 0.01f, bent);
  EXPECT_EQ(world->renderStatistics.secondaryRays - r0, traced) << "answered from the cache";
  EXPECT_NEAR(again.r, E.r, 1e-5);
  EXPECT_FLOAT_EQ(bent[2], 1.0f);  // after a cache hit bent is the normal
  // The irradiance prepass only fills the cache: (1, 0, 0).
  world->isPrepass = 1;
  g.P[0] = 20;
  const TR_rgbColor prepass = indirectDiffuse(world, &g, 32, 0.01f, bent);
  EXPECT_EQ(prepass.r, 1.0f);
  EXPECT_EQ(prepass.g, 0.0f);
  EXPECT_EQ(world->pathDepth, 0);
}

// ---- the frame's caches ----

TEST_F(GIScene, FrameCreatesLoadsSavesAndReleases) {
  testsupport::TempFolder folder("gi_frame");
  ASSERT_TRUE(folder.Ok());
  const float bounds[2][3] = {{-1, -1, -1}, {1, 1, 1}};
  snprintf(world->irradianceCacheFile, sizeof(world->irradianceCacheFile), "%s",
           folder.File("frame.irc").c_str());
  // An indirect-light prepass saves its cache.
  world->isPrepass = 1;
  world->maxError = 0.5f;
  world->maxAOError = 0.5f;
  TR_gi_createCaches(world, bounds);
  ASSERT_NE(world->irradianceCache, nullptr);
  ASSERT_NE(world->occlusionCache, nullptr);
  EXPECT_EQ(world->irradianceCache->prepassMode, 1);
  const TR_point3 P = {0, 0, 0}, N = {0, 0, 1}, X = {0, 0, 0};
  const TR_point3 zero[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  world->irradianceCache->AddSample(P, N, TR_rgbColor{0.3f, 0.3f, 0.3f}, 0.5f, X, zero, zero, 0, 0, 0, 1);
  TR_gi_releaseFrame(world);
  EXPECT_EQ(world->irradianceCache, nullptr);
  EXPECT_EQ(world->occlusionCache, nullptr);
  EXPECT_EQ(world->renderStatistics.irradianceEntries, 1u);
  EXPECT_GT(folder.ReadFile("frame.irc").size(), 4u);
  // The final render loads it.
  world->isPrepass = 0;
  TR_gi_createCaches(world, bounds);
  EXPECT_EQ(world->irradianceCache->prepassMode, 0);
  TR_rgbColor out;
  EXPECT_TRUE(world->irradianceCache->Lookup(world, P, N, N, &out, 0, 0, 0, 0, -1));
  EXPECT_NEAR(out.r, 0.3f, 1e-6);
  TR_gi_releaseFrame(world);
  // A missing point-cloud file leaves an empty, unloaded cloud.
  snprintf(world->pointCloudFile, sizeof(world->pointCloudFile), "%s", folder.File("none.ptc").c_str());
  TR_gi_loadPointCloud(world);
  ASSERT_NE(world->pointCloud, nullptr);
  EXPECT_FALSE(world->pointCloud->loaded);
  TR_gi_releaseFrame(world);
  EXPECT_EQ(world->pointCloud, nullptr);
}

// ---- area lights and soft shadows ----

TEST(AreaLights, HaltonTable) {
  TR_point2f const* h = TR_halton();
  struct Case {
    int i;
    float x, y;
  } const cases[] = {{0, 0.5f, 1 / 3.0f}, {1, 0.25f, 2 / 3.0f}, {2, 0.75f, 1 / 9.0f}, {1023, 0, 0}};
  for (Case const& c : cases) {
    EXPECT_FLOAT_EQ(h[c.i].x, c.x) << c.i;
    EXPECT_FLOAT_EQ(h[c.i].y, c.y) << c.i;
  }
}

TEST(AreaLights, RectangleSamplesLieOnItWithTheSolidAngle) {
  // A 0.1 square 10 away, seen head-on and at 60 degrees.
  struct Case {
    float tilt;
  } const cases[] = {{0.0f}, {60.0f}};
  for (Case const& c : cases) {
    const float t = c.tilt * float(M_PI) / 180;
    TR_point3 origin = {0, 0, 0};
    TR_point3 edgeU = {0.1f, 0, 0}, edgeV = {0, 0.1f * std::cos(t), 0.1f * std::sin(t)};
    for (float u : {0.0f, 0.3f, 0.99f})
      for (float v : {0.01f, 0.5f, 1.0f}) {
        TR_point3 sample = {0, 0, 10};
        const float inverse = TR_areaLight_sampleRect(&origin, &sample, &edgeU, &edgeV, 1, u, v);
        EXPECT_NEAR(inverse, 100 / (0.01f * std::cos(t)), 0.02f * 100 / (0.01f * std::cos(t))) << c.tilt;
        // On the rectangle: within its extent and in its plane.
        const float d[3] = {sample[0], sample[1], sample[2] - 10};
        EXPECT_LE(std::fabs(d[0]), 0.05f + 1e-4f);
        const float along = (d[1] * edgeV[1] + d[2] * edgeV[2]) / 0.1f;
        EXPECT_LE(std::fabs(along), 0.05f + 1e-4f);
        const float off = d[1] * -edgeV[2] + d[2] * edgeV[1];
        EXPECT_NEAR(off, 0.0f, 1e-4f);
      }
    // Without the switch the point is left where it was.
    TR_point3 centre = {0, 0, 10};
    TR_areaLight_sampleRect(&origin, &centre, &edgeU, &edgeV, 0, 0.5f, 0.5f);
    EXPECT_EQ(centre[2], 10.0f);
  }
}

TEST(AreaLights, RectanglesWithoutAreaAreSampledAlongWhatThereIsOfThem) {
  // Seen from below and from the side: a strip without width, one without
  // height and a point. Each sample lies on the strip (the point itself),
  // and none subtends a solid angle.
  struct Case {
    float edgeU[3], edgeV[3];
    float origin[3];
  } const cases[] = {
      {{2, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {{0, 0, 0}, {0, 0, 3}, {0, 0, 0}},
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {{2, 0, 0}, {0, 0, 0}, {7, 10, 0}},
  };
  for (Case const& c : cases)
    for (float u : {0.0f, 0.3f, 1.0f})
      for (float v : {0.2f, 0.9f}) {
        TR_point3 origin = {c.origin[0], c.origin[1], c.origin[2]}, sample = {1, 10, 2};
        TR_point3 edgeU = {c.edgeU[0], c.edgeU[1], c.edgeU[2]}, edgeV = {c.edgeV[0], c.edgeV[1], c.edgeV[2]};
        EXPECT_EQ(TR_areaLight_sampleRect(&origin, &sample, &edgeU, &edgeV, 1, u, v), 0.0f);
        const float want[3] = {1 + (u - 0.5f) * edgeU[0] + (v - 0.5f) * edgeV[0],
                               10 + (u - 0.5f) * edgeU[1] + (v - 0.5f) * edgeV[1],
                               2 + (u - 0.5f) * edgeU[2] + (v - 0.5f) * edgeV[2]};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(sample[k], want[k], 1e-5f) << "u " << u << " v " << v << " axis " << k;
      }
}

// An area light without size, or a strip without width, lights a point as
// one a thousandth of a unit across (its light does not depend on its
// size), with the ray-tracing hider
// (which takes the light's direction from the samples) as with the
// scanline one.
TEST_F(GIScene, AreaLightsWithoutSizeLightUnderEitherHider) {
  Ceiling(1, {1, 1, 1}, 50, 200);  // a primitive out of the way
  Build();
  nodetest::NodeTree tree(SMP_shadernode_light,
                          {nodetest::C(1, 0.5f, 0), nodetest::F(1), nodetest::F(0), nodetest::F(0), nodetest::F(1),
                           nodetest::C(1, 1, 1), nodetest::C(1, 1, 1), nodetest::F(256), nodetest::F(4)});
  struct Size {
    float u, v;
  } const sizes[] = {{0, 0}, {1e-3f, 1e-3f}, {0.2f, 0}, {0.2f, 1e-3f}, {0, 0.2f}, {1e-3f, 0.2f}};
  for (Size const& s : sizes) {
    float from[3] = {1, 0, 5}, udir[3] = {1, 0, 0}, vdir[3] = {0, 1, 0}, us = s.u, vs = s.v, intensity = 1;
    int32_t samples = 4;
    const int i = TR_RiLightSource(world, "arealight", "from", from, "udir", udir, "vdir", vdir, "usize", &us,
                                   "vsize", &vs, "intensity", &intensity, "shadowsamples", &samples, nullptr);
    world->lights->lights[i].shader = TR_shaderTree_{tree.nodes.data(), 1, 0};
  }
  for (int hider : {0, 1}) {
    world->hider = uint8_t(hider);
    world->lightLoopRestart = 1;
    std::vector<TR_Globals> lit;
    while (illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f)) lit.push_back(g);
    ASSERT_EQ(lit.size(), 6u);
    for (size_t k = 0; k < lit.size(); k += 2) {
      SCOPED_TRACE("hider " + std::to_string(hider) + ", light " + std::to_string(k));
      const TR_Globals &flat = lit[k], &tiny = lit[k + 1];
      EXPECT_GT(tiny.Cl[0], 1000.0f);
      EXPECT_NEAR(flat.Cl[0], tiny.Cl[0], 0.01f * tiny.Cl[0]);
      EXPECT_NEAR(flat.Cl[1], tiny.Cl[1], 0.01f * tiny.Cl[1]);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(flat.L[a], tiny.L[a], 0.03f) << "axis " << a;
      EXPECT_FLOAT_EQ(flat.lightVisibility[0], 1.0f);
    }
  }
  for (int i = 0; i < world->lights->count; ++i) world->lights->lights[i].shader = TR_shaderTree_{nullptr, 0, 0};
}

// A size of no number or one whose rectangle overflows gives no point on
// the light: such a light, behind a wall, is still hidden by it and lights
// the point (were it open) as a small one of its colour, under either hider.
TEST_F(GIScene, AreaLightsOfSizesWithoutANumberStayBehindTheWall) {
  Ceiling(2, {1, 1, 1});
  Build();
  nodetest::NodeTree tree(SMP_shadernode_light,
                          {nodetest::C(1, 0.5f, 0), nodetest::F(2), nodetest::F(0), nodetest::F(0), nodetest::F(1),
                           nodetest::C(1, 1, 1), nodetest::C(1, 1, 1), nodetest::F(256), nodetest::F(4)});
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Size {
    float u, v;
  } const sizes[] = {{nan, 0.2f}, {0.3f, nan}, {inf, 0.2f}, {0.3f, -inf}, {1e30f, 1e30f}};
  for (Size const& s : sizes) {
    float from[3] = {1, 0, 5}, udir[3] = {1, 0, 0}, vdir[3] = {0, 1, 0}, us = s.u, vs = s.v, intensity = 1;
    int32_t samples = 4;
    const int i = TR_RiLightSource(world, "arealight", "from", from, "udir", udir, "vdir", vdir, "usize", &us,
                                   "vsize", &vs, "intensity", &intensity, "shadowsamples", &samples, nullptr);
    world->lights->lights[i].shader = TR_shaderTree_{tree.nodes.data(), 1, 0};
  }
  // Towards the centre (1, 0, 5) from the origin: cosine 5 / sqrt(26), two
  // times the colour, falloff 1032^2 / 26.
  const float k = 2 * (5 / std::sqrt(26.0f)) * 1065024.0f / 26;
  for (int hider : {0, 1}) {
    world->hider = uint8_t(hider);
    world->lightLoopRestart = 1;
    size_t lights = 0;
    while (illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f)) {
      SCOPED_TRACE("hider " + std::to_string(hider) + ", light " + std::to_string(lights));
      ++lights;
      EXPECT_EQ(g.lightVisibility[0], 0.0f);
      EXPECT_NEAR(g.Cl[0], k, 1e-3f * k);
      EXPECT_NEAR(g.Cl[1], k / 2, 1e-3f * k);
      EXPECT_EQ(g.Cl[2], 0.0f);
      for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isfinite(g.L[a])) << "axis " << a;
    }
    EXPECT_EQ(lights, std::size(sizes));
  }
  for (int i = 0; i < world->lights->count; ++i) world->lights->lights[i].shader = TR_shaderTree_{nullptr, 0, 0};
}

TEST_F(GIScene, SoftShadowRayCounts) {
  Ceiling(1, {1, 1, 1});
  Build();
  world->shadowSampleScale = 1;
  const TR_point3 O = {0, 0, 0.01f}, up = {0, 0, 1};
  auto rays = [&] { return world->renderStatistics.shadowRays; };
  TR_rgbColor v;
  // Softness 0: one ray whatever the count.
  uint64_t r0 = rays();
  TR_areaLights_softShadow(world, &g, &v, 9, O, up, 5, 0);
  EXPECT_EQ(rays() - r0, 1u);
  EXPECT_EQ(v.r, 0.0f);
  // Nine rays, four fully blocked: the test ends with 0 after four.
  r0 = rays();
  TR_areaLights_softShadow(world, &g, &v, 9, O, up, 5, 1);
  EXPECT_EQ(rays() - r0, 4u);
  EXPECT_EQ(v.g, 0.0f);
  // Secondary shading: a single ray.
  world->fullShading = 0;
  r0 = rays();
  TR_areaLights_softShadow(world, &g, &v, 9, O, up, 5, 1);
  EXPECT_EQ(rays() - r0, 1u);
  world->fullShading = 1;
  // Counts beyond the table are cut to its 1024 points.
  world->shadowSampleScale = 100;
  r0 = rays();
  const TR_point3 side = {1, 0, -1};  // away from the caster
  TR_areaLights_softShadow(world, &g, &v, 3000, O, side, 5, 1);
  EXPECT_LE(rays() - r0, 1024u);
  EXPECT_EQ(v.r, 1.0f);
}

TEST_F(GIScene, SoftShadowOfAHalfCoveredLight) {
  // A caster covering x < 0 only: about half of a wide light is hidden.
  Ceiling(1, {1, 1, 1}, 50, -50);
  Build();
  world->shadowSampleScale = 1;
  const TR_point3 O = {0, 0, 0.01f}, up = {0, 0, 1};
  TR_rgbColor v;
  // A count near the top of the integers is cut to the table, not to a
  // single ray that sees either all or none of the light.
  for (int samples : {64, 2147483647}) {
    TR_areaLights_softShadow(world, &g, &v, samples, O, up, 2, 1);
    EXPECT_GT(v.r, 0.3f) << samples;
    EXPECT_LT(v.r, 0.7f) << samples;
  }
}

// A small caster straight over the point and a floor beneath it: the
// shadow softens as the light grows, and a light whose sphere reaches past
// the point (softness beyond its distance) is seen around the caster, not
// looked for through the floor, which would leave the point black.
TEST_F(GIScene, SoftShadowsSoftenWithTheLightsSizeUpToOneAroundThePoint) {
  Ceiling(1, {1, 1, 1}, 0.3f);
  Ceiling(-1, {1, 1, 1});
  Build();
  world->shadowSampleScale = 1;
  const TR_point3 O = {0, 0, 0.01f}, up = {0, 0, 1};
  TR_rgbColor v;
  struct Case {
    float softness, low, high;
  } const cases[] = {{0.5f, 0, 0},     {2, 0.2f, 0.6f}, {4, 0.8f, 1},    {6, 0.9f, 1},
                     {50, 0.9f, 1},    {1e30f, 0.9f, 1}, {std::numeric_limits<float>::infinity(), 0.9f, 1},
                     {-6, 0.9f, 1}};
  float last = 0;
  for (Case const& c : cases) {
    TR_areaLights_softShadow(world, &g, &v, 64, O, up, 5, c.softness);
    SCOPED_TRACE(c.softness);
    EXPECT_GE(v.r, c.low);
    EXPECT_LE(v.r, c.high);
    EXPECT_EQ(v.g, v.r);
    EXPECT_EQ(v.b, v.r);
    if (c.softness > 0) {
      EXPECT_GE(v.r, last);
      last = v.r;
    }
  }
}

// A light around the point is still hidden by a ceiling that covers the
// whole of the half of the view towards it.
TEST_F(GIScene, ALightAroundThePointIsHiddenByACeilingOverIt) {
  Ceiling(1, {1, 1, 1}, 1000);
  Ceiling(-1, {1, 1, 1}, 1000);
  Build();
  world->shadowSampleScale = 1;
  const TR_point3 O = {0, 0, 0.01f}, up = {0, 0, 1};
  TR_rgbColor v;
  for (float softness : {0.5f, 6.0f, 50.0f}) {
    TR_areaLights_softShadow(world, &g, &v, 64, O, up, 5, softness);
    EXPECT_LT(v.r, 0.05f) << softness;
  }
}

// Two uberlights at one place with ray-traced shadows, one of parallel
// rays straight down and one that shines from its position, over two
// small casters at x = 3 and x = -3 and an open point between them: the
// parallel light's shadow falls straight under each caster, the other's
// slants past them, and the open point is lit by both.
TEST_F(GIScene, ALightOfParallelRaysCastsItsShadowsAlongItsRays) {
  Ceiling(1, {1, 1, 1}, 0.3f, 3);
  Ceiling(1, {1, 1, 1}, 0.3f, -3);
  Build();
  world->shadowSampleScale = 1;
  for (float parallel : {1.0f, 0.0f}) {
    float from[3] = {0, 0, 5}, to[3] = {0, 0, 0}, white[3] = {1, 1, 1}, atten = 2, bias = 0.01f, softness = 0;
    char omni[] = "omni", traced[] = "raytraced";
    TR_RiLightSource(world, "uberlight", "from", from, "to", to, "lightcolor", white, "lighttype", omni,
                     "attentype", &atten, "parallelrays", &parallel, "shadowmap", traced, "shadowbias", &bias,
                     "shadowsoftness", &softness, nullptr);
  }
  ASSERT_EQ(world->lights->count, 2);
  struct Case {
    float x, parallelSeen, positionSeen;
  } const cases[] = {{3, 0, 1}, {-3, 0, 1}, {0, 1, 1}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.x);
    world->lightLoopRestart = 1;
    std::vector<TR_Globals> lit;
    while (illuminance(world, &g, TR_point3f{c.x, 0, 0}, nullptr, 3.1415927f)) lit.push_back(g);
    ASSERT_EQ(lit.size(), 2u);
    EXPECT_FLOAT_EQ(lit[0].L[2], 1.0f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(lit[0].lightVisibility[k], c.parallelSeen) << k;
      EXPECT_EQ(lit[1].lightVisibility[k], c.positionSeen) << k;
    }
    EXPECT_GT(lit[0].Cl[0], 0.0f);
    EXPECT_EQ(lit[0].ClShadowed[0], lit[0].Cl[0] * c.parallelSeen);
  }
}

// A wide area light under a ceiling two units above it, and a small
// caster between it and the floor at x = 8: the ceiling beyond the light
// hides none of its light, near its middle or its edge, while the caster
// still shades the point beneath it in part.
TEST_F(GIScene, WhatLiesBeyondAnAreaLightCastsNoShadowFromIt) {
  Ceiling(7, {1, 1, 1}, 100);
  Ceiling(1, {1, 1, 1}, 0.5f, 8);
  Build();
  float from[3] = {0, 0, 5}, udir[3] = {1, 0, 0}, vdir[3] = {0, 1, 0}, size = 20, intensity = 1;
  int32_t samples = 256;
  TR_RiLightSource(world, "arealight", "from", from, "udir", udir, "vdir", vdir, "usize", &size, "vsize", &size,
                   "intensity", &intensity, "shadowsamples", &samples, nullptr);
  struct Case {
    float x, low, high;
  } const cases[] = {{0, 1, 1}, {-8, 1, 1}, {-9.9f, 1, 1}, {8, 0.5f, 0.99f}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.x);
    world->lightLoopRestart = 1;
    ASSERT_TRUE(illuminance(world, &g, TR_point3f{c.x, 0, 0}, nullptr, 3.1415927f));
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(g.lightVisibility[k], c.low) << k;
      EXPECT_LE(g.lightVisibility[k], c.high) << k;
    }
    EXPECT_FALSE(illuminance(world, &g, TR_point3f{c.x, 0, 0}, nullptr, 3.1415927f));
  }
}

TEST_F(GIScene, AreaLightInTheLightLoop) {
  Ceiling(1, {1, 1, 1}, 50, 200);  // a primitive out of the way
  Build();
  float from[3] = {0, 0, 5}, udir[3] = {1, 0, 0}, vdir[3] = {0, 1, 0}, size = 1, intensity = 1;
  int32_t samples = 4;
  TR_RiLightSource(world, "arealight", "from", from, "udir", udir, "vdir", vdir, "usize", &size, "vsize", &size,
                   "intensity", &intensity, "shadowsamples", &samples, nullptr);
  ASSERT_EQ(world->lights->count, 1);
  TR_Light& light = world->lights->lights[0];
  EXPECT_EQ(light.numShadowRays, 2);
  // Without a shader: no colour, but the visibility is computed.
  world->superSampleRays = 0;
  world->lightLoopRestart = 1;
  uint64_t r0 = world->renderStatistics.shadowRays;
  ASSERT_TRUE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  EXPECT_EQ(world->renderStatistics.shadowRays - r0, 4u);
  EXPECT_EQ(g.Cl[0], 0.0f);
  EXPECT_FLOAT_EQ(g.lightVisibility[0], 1.0f);
  EXPECT_FLOAT_EQ(g.L[2], 1.0f);
  EXPECT_EQ(world->superSampleRays, 0) << "left as it was";
  EXPECT_FALSE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  // With a light tree: colour times intensity, averaged, with the distance
  // falloff 1032^2 / d^2.
  nodetest::NodeTree tree(SMP_shadernode_light,
                          {nodetest::C(1, 0.5f, 0), nodetest::F(2), nodetest::F(0), nodetest::F(0), nodetest::F(1),
                           nodetest::C(1, 1, 1), nodetest::C(0.5f, 0.5f, 0.5f), nodetest::F(256), nodetest::F(4)});
  light.shader = TR_shaderTree_{tree.nodes.data(), 1, 0};
  world->lightLoopRestart = 1;
  ASSERT_TRUE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  const float k = 1065024.0f / 25;
  EXPECT_NEAR(g.Cl[0], 2 * k, k * 1e-4);
  EXPECT_NEAR(g.Cl[1], k, k * 1e-4);
  EXPECT_NEAR(g.ClSpecular[0], k, k * 1e-4);
  EXPECT_EQ(g.ClAmbient[0], 0.0f);
  EXPECT_FALSE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  // A point on the other side of the light: all zero, visibility 0.
  world->lightLoopRestart = 1;
  ASSERT_TRUE(illuminance(world, &g, TR_point3f{0, 0, 10}, nullptr, 3.1415927f));
  EXPECT_EQ(g.Cl[0], 0.0f);
  EXPECT_EQ(g.lightVisibility[0], 0.0f);
  EXPECT_FALSE(illuminance(world, &g, TR_point3f{0, 0, 10}, nullptr, 3.1415927f));
  // No shadow samples: one sample, no ray, visibility 1.
  light.numShadowRays = 0;
  world->lightLoopRestart = 1;
  r0 = world->renderStatistics.shadowRays;
  ASSERT_TRUE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  EXPECT_EQ(world->renderStatistics.shadowRays, r0);
  EXPECT_FLOAT_EQ(g.lightVisibility[1], 1.0f);
  EXPECT_FALSE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  // A count per side set past the limit (as a loaded scene may) takes 64 x 64
  // samples, not the square of the count.
  light.numShadowRays = 1000;
  world->lightLoopRestart = 1;
  r0 = world->renderStatistics.shadowRays;
  ASSERT_TRUE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  EXPECT_EQ(world->renderStatistics.shadowRays - r0, 4096u);
  EXPECT_NEAR(g.Cl[0], 2 * k, k * 1e-3);
  EXPECT_FALSE(illuminance(world, &g, TR_point3f{0, 0, 0}, nullptr, 3.1415927f));
  light.shader = TR_shaderTree_{nullptr, 0, 0};
}

// ---- diffuse image-based light ----

TEST(ImageLight, DiffuseIrradianceOfTheCoefficientRows) {
  TR_Light light{};
  light.originalIntensity = 2;
  light.theColor[0] = 1, light.theColor[1] = 0.5f, light.theColor[2] = 0.25f;
  light.ibl_coefficients[0][0] = light.ibl_coefficients[0][1] = light.ibl_coefficients[0][2] = 0.3f;
  // Only row 0: the same for every normal.
  for (TR_point3f N : {TR_point3f{0, 0, 1}, TR_point3f{1, 0, 0}, TR_point3f{0, -0.6f, 0.8f}}) {
    const TR_rgbColor E = calculateDiffuseIBL(&light, N);
    EXPECT_NEAR(E.r, 2 * 0.886227f * 0.3f, 1e-6);
    EXPECT_NEAR(E.g, 2 * 0.5f * 0.886227f * 0.3f, 1e-6);
    EXPECT_NEAR(E.b, 2 * 0.25f * 0.886227f * 0.3f, 1e-6);
  }
  // Row 2 (z) adds 1.023328 L z; row 6 adds 0.743125 z^2 L - 0.247708 L.
  light.ibl_coefficients[2][0] = 0.1f;
  light.ibl_coefficients[6][0] = 0.2f;
  const TR_rgbColor up = calculateDiffuseIBL(&light, TR_point3f{0, 0, 1});
  EXPECT_NEAR(up.r, 2 * (0.886227f * 0.3f + 1.023328f * 0.1f + 0.743125f * 0.2f - 0.247708f * 0.2f), 1e-5);
  const TR_rgbColor side = calculateDiffuseIBL(&light, TR_point3f{1, 0, 0});
  EXPECT_NEAR(side.r, 2 * (0.886227f * 0.3f - 0.247708f * 0.2f), 1e-5);
}


}  // namespace
