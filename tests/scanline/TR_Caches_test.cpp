// The irradiance and ambient-occlusion caches: radii at insertion, tag and
// id matching, the lookup weights, the file round trip (and refusal of a
// file without a usable error factor), and many threads adding and looking
// up at once.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ScanlineTestWorld.h"
#include "TR_Caches.h"
#include "TempFolder.h"

namespace {

const TR_bounds3 kUnitBox{{-4, -4, -4}, {4, 4, 4}};  // f = 8: f / 8 = 1, f / 131072 = 1/16384
const TR_point3 kUp = {0, 0, 1};
const TR_point3 kZero3[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

struct IrradianceCache {
  explicit IrradianceCache(float q, TR_bounds3 b = kUnitBox)
      : cache(TR_IrradianceCache::TR_CreateIrradianceCache(b, q)) {}
  ~IrradianceCache() { TR_IrradianceCache::TR_DeleteIrradianceCache(cache); }
  TR_IrradianceCache* operator->() { return cache; }
  TR_IrradianceCache* cache;
};

// The radius of the one sample stored by the cache, found by walking it.
float onlyRadius(TR_IrradianceCacheNode const* node) {
  if (TR_IrradianceSample* s = node->samples.load()) return s->radius.load();
  for (auto const& child : node->children)
    if (TR_IrradianceCacheNode* c = child.load()) {
      const float r = onlyRadius(c);
      if (r >= 0) return r;
    }
  return -1;
}

bool lookup(TR_IrradianceCache* cache, TR_point3 const P, TR_rgbColor* out, int id = 0, int first = 0,
            int second = 0, int distanceOnly = 0) {
  return cache->Lookup(nullptr, P, kUp, kUp, out, distanceOnly, first, second, id, -1);
}

void add(TR_IrradianceCache* cache, TR_point3 const P, TR_rgbColor C, float R, int id = 0, int first = 0,
         int second = 0) {
  const TR_point3 X = {0, 0, 0};
  cache->AddSample(P, kUp, C, R, X, kZero3, nullptr, first, second, id, 0);
}

TEST(IrradianceCache, RadiusAtInsertion) {
  // radius = q × min(R, f/8), 0.2 × min(R, f/8) for a non-zero id when
  // q ≤ 0.2, never below f/131072; stored at least h/4 of its node.
  struct Case {
    float q, R;
    int id;
    float expected;
  } const cases[] = {
      {0.1f, 0.5f, 0, 0.05f},     {0.1f, 0.5f, 1, 0.1f},   {0.1f, 5.0f, 0, 0.1f},
      {0.1f, 5.0f, 1, 0.2f},      {0.5f, 0.5f, 1, 0.25f},  {0.1f, 1e-9f, 0, 1.0f / 16384},
  };
  for (Case const& c : cases) {
    IrradianceCache cache(c.q);
    const TR_point3 P = {0.3f, 0.2f, 0.1f};
    add(cache.cache, P, TR_rgbColor{1, 1, 1}, c.R, c.id);
    EXPECT_FLOAT_EQ(onlyRadius(cache->root), c.expected) << c.q << " " << c.R << " " << c.id;
    EXPECT_EQ(cache->count.load(), 1);
  }
}

TEST(IrradianceCache, LookupMatchesTagsAndWeighs) {
  IrradianceCache cache(0.5f);
  TR_rgbColor out{9, 9, 9};
  const TR_point3 origin = {0, 0, 0};
  EXPECT_FALSE(lookup(cache.cache, origin, &out));
  EXPECT_EQ(out.r, 0);

  add(cache.cache, origin, TR_rgbColor{1, 0.5f, 0.25f}, 1.0f);  // radius 0.5
  add(cache.cache, origin, TR_rgbColor{7, 7, 7}, 1.0f, 3);      // other id
  add(cache.cache, origin, TR_rgbColor{5, 5, 5}, 1.0f, 0, 1);   // first flag
  add(cache.cache, origin, TR_rgbColor{6, 6, 6}, 1.0f, 0, 0, 1);  // second flag

  ASSERT_TRUE(lookup(cache.cache, origin, &out));
  EXPECT_FLOAT_EQ(out.r, 1);
  EXPECT_FLOAT_EQ(out.g, 0.5f);
  ASSERT_TRUE(lookup(cache.cache, origin, &out, 3));
  EXPECT_FLOAT_EQ(out.r, 7);
  ASSERT_TRUE(lookup(cache.cache, origin, &out, 0, 1));
  EXPECT_FLOAT_EQ(out.r, 5);
  ASSERT_TRUE(lookup(cache.cache, origin, &out, 0, 0, 1));
  EXPECT_FLOAT_EQ(out.r, 6);
  EXPECT_FALSE(lookup(cache.cache, origin, &out, 2));

  // In the plane but outside the radius: nothing; off the plane: nothing.
  const TR_point3 far = {0.6f, 0, 0}, above = {0, 0, 0.2f};
  EXPECT_FALSE(lookup(cache.cache, far, &out));
  EXPECT_FALSE(lookup(cache.cache, above, &out));
  // A normal turned away is not compatible.
  const TR_point3 side = {1, 0, 0};
  EXPECT_FALSE(cache->Lookup(nullptr, origin, side, side, &out, 0, 0, 0, 0, -1));
  // Distance-only mode ignores the normals and weighs by distance alone.
  EXPECT_TRUE(cache->Lookup(nullptr, origin, side, side, &out, 1, 0, 0, 0, -1));
}

TEST(IrradianceCache, GradientsCorrectTheValue) {
  IrradianceCache cache(0.9f);
  const TR_point3 origin = {0, 0, 0};
  const TR_point3 trans[3] = {{1, 0, 0}, {0, 0, 0}, {-10, 0, 0}};
  const TR_point3 X = {0, 0, 0};
  cache->AddSample(origin, kUp, TR_rgbColor{0.5f, 0.5f, 0.5f}, 1.0f, X, kZero3, trans, 0, 0, 0, 0);
  TR_rgbColor out;
  const TR_point3 P = {0.1f, 0, 0};
  ASSERT_TRUE(lookup(cache.cache, P, &out));
  EXPECT_NEAR(out.r, 0.6f, 1e-6);
  EXPECT_NEAR(out.g, 0.5f, 1e-6);
  EXPECT_EQ(out.b, 0.0f);  // a negative corrected value is raised to 0
}

TEST(IrradianceCache, OccluderVectorHidesPointsBeyondIt) {
  IrradianceCache cache(0.9f);
  const TR_point3 origin = {0, 0, 0}, X = {0.1f, 0, 0};
  cache->AddSample(origin, kUp, TR_rgbColor{1, 1, 1}, 1.0f, X, kZero3, nullptr, 0, 0, 0, 0);
  TR_rgbColor out;
  const TR_point3 beyond = {0.3f, 0, 0}, before = {0.05f, 0, 0}, aside = {-0.3f, 0, 0};
  EXPECT_FALSE(lookup(cache.cache, beyond, &out));
  EXPECT_TRUE(lookup(cache.cache, before, &out));
  EXPECT_TRUE(lookup(cache.cache, aside, &out));
  // A prepass skips the occluder test.
  cache->prepassMode = 1;
  EXPECT_TRUE(lookup(cache.cache, beyond, &out));
}

TEST(IrradianceCache, NeighbourClamping) {
  const TR_point3 a = {0, 0, 0}, b = {0.1f, 0, 0};
  const TR_point3 clamped = {0.2f, 0, 0}, near = {0.05f, 0, 0}, untouched = {-0.3f, 0, 0};
  TR_rgbColor out;
  {
    // Without the flag stored radii stay as they are. (One cache exists at
    // a time: they share one private heap.)
    IrradianceCache other(0.5f);
    add(other.cache, a, TR_rgbColor{1, 1, 1}, 1.0f);
    add(other.cache, b, TR_rgbColor{1, 1, 1}, 0.02f);
    EXPECT_TRUE(lookup(other.cache, clamped, &out));
  }
  IrradianceCache cache(0.5f);
  add(cache.cache, a, TR_rgbColor{1, 1, 1}, 1.0f);  // radius 0.5, one copy per node it overlaps
  // The new sample keeps 0.01 (below |d| q + 0.5); asked to, it lowers the
  // stored copies its box reaches to |d| q + 0.01 = 0.06.
  const TR_point3 X = {0, 0, 0};
  cache->AddSample(b, kUp, TR_rgbColor{1, 1, 1}, 0.02f, X, kZero3, nullptr, 0, 0, 0, 1);
  EXPECT_FALSE(lookup(cache.cache, clamped, &out));
  EXPECT_TRUE(lookup(cache.cache, near, &out));
  EXPECT_TRUE(lookup(cache.cache, untouched, &out));
}

TEST(IrradianceCache, SaveAndLoad) {
  testsupport::TempFolder folder("irrcache");
  ASSERT_TRUE(folder.Ok());
  const std::string empty = folder.File("empty.irc"), full = folder.File("full.irc");
  {
    IrradianceCache cache(0.5f);
    cache->Save(empty.c_str());
  }
  EXPECT_EQ(folder.ReadFile("empty.irc").size(), 4u);
  {
    IrradianceCache cache(0.5f);
    const TR_point3 P = {0.3f, 0.2f, 0.1f};
    add(cache.cache, P, TR_rgbColor{0.25f, 0.5f, 1}, 1.0f);       // radius 0.5, stored at depth 2
    add(cache.cache, P, TR_rgbColor{9, 9, 9}, 1.0f, 0x101);       // not saved: low bits set
    cache->Save(full.c_str());
    const std::string bytes = folder.ReadFile("full.irc");
    ASSERT_GE(bytes.size(), 4u + 128u);
    EXPECT_EQ((bytes.size() - 4) % 128, 0u);
  }
  {
    IrradianceCache cache(0.5f);
    cache->Load(empty.c_str());
    EXPECT_EQ(cache->count.load(), 0);
    cache->Load(full.c_str());
    EXPECT_GE(cache->count.load(), 1);
    TR_rgbColor out;
    const TR_point3 P = {0.3f, 0.2f, 0.1f};
    ASSERT_TRUE(lookup(cache.cache, P, &out));
    EXPECT_FLOAT_EQ(out.b, 1);
    EXPECT_FALSE(lookup(cache.cache, P, &out, 0x101));
    // Reloaded with the q that wrote it, a radius grows by min(1 / q, 1.6).
    EXPECT_FLOAT_EQ(onlyRadius(cache->root), 0.5f * 1.6f);
  }
  // A trailing incomplete record is ignored.
  std::string bytes = folder.ReadFile("full.irc");
  folder.WriteFile("cut.irc", bytes.substr(0, bytes.size() - 5));
  {
    IrradianceCache cache(0.5f);
    cache->Load(folder.File("cut.irc").c_str());
    EXPECT_EQ(cache->count.load(), int((bytes.size() - 4) / 128) - 1);
  }
  // A header of 0, below 0 or not finite is refused: nothing is loaded.
  for (float header : {0.0f, -0.5f, INFINITY, NAN}) {
    std::string bad = bytes;
    memcpy(&bad[0], &header, 4);
    folder.WriteFile("bad.irc", bad);
    IrradianceCache cache(0.5f);
    cache->Load(folder.File("bad.irc").c_str());
    EXPECT_EQ(cache->count.load(), 0) << header;
  }
  // A missing file is no error.
  IrradianceCache cache(0.5f);
  cache->Load(folder.File("missing.irc").c_str());
  EXPECT_EQ(cache->count.load(), 0);
}

TEST(IrradianceCache, LoadedRecordWithBrokenNormalIsNotUsed) {
  // A cache file of the records of one sample, then forged copies of them
  // whose normal has a component that is no number. Lookups give the sound
  // record's colour, never NaN.
  testsupport::TempFolder folder("irrcache-normal");
  ASSERT_TRUE(folder.Ok());
  const TR_point3 P = {0.3f, 0.2f, 0.1f};
  {
    IrradianceCache cache(0.5f);
    add(cache.cache, P, TR_rgbColor{0.25f, 0.5f, 1}, 1.0f);
    cache->Save(folder.File("one.irc").c_str());
  }
  const std::string bytes = folder.ReadFile("one.irc");
  ASSERT_GT(bytes.size(), 4u);
  const size_t records = (bytes.size() - 4) / 128;  // a sample is written once per node holding it
  for (int component = 0; component < 3; ++component) {
    std::string forged = bytes.substr(4);
    const float nan = NAN;
    for (size_t r = 0; r < records; ++r)
      memcpy(&forged[128 * r + offsetof(TR_IrradianceSaveSample, N) + 4 * component], &nan, 4);
    folder.WriteFile("forged.irc", bytes + forged);
    IrradianceCache cache(0.5f);
    cache->Load(folder.File("forged.irc").c_str());
    ASSERT_EQ(cache->count.load(), int(2 * records));
    const TR_point3 points[2] = {{P[0], P[1], P[2]}, {0.35f, 0.2f, 0.1f}};
    for (TR_point3 const& at : points) {
      TR_rgbColor out{7, 7, 7};
      ASSERT_TRUE(lookup(cache.cache, at, &out)) << component;
      EXPECT_FLOAT_EQ(out.r, 0.25f) << component;
      EXPECT_FLOAT_EQ(out.g, 0.5f) << component;
      EXPECT_FLOAT_EQ(out.b, 1.0f) << component;
    }
  }
}

// A sample added with numbers that are not finite (shading that met a
// texture or light of no number) beside a sound one: lookups by the two
// give the sound one's value alone, in both ways of weighing, never NaN or
// a colour pulled towards black or infinity. (Weighed by distance alone a
// sample gives its colour without its gradients, so a broken gradient
// matters only to the full weighing.)
TEST(IrradianceCache, SamplesWithBrokenValuesArePassedOver) {
  const TR_point3 P = {0.3f, 0.2f, 0.1f};
  struct Case {
    const char* what;
    TR_rgbColor C;
    float rotRed;
  };
  const Case cases[] = {
      {"a red that is no number", {NAN, 8, 7}, 0},
      {"an infinite green", {9, INFINITY, 7}, 0},
      {"a rotational gradient that is no number", {9, 8, 7}, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IrradianceCache cache(0.5f);
    add(cache.cache, P, TR_rgbColor{0.25f, 0.5f, 1}, 1.0f);
    const TR_point3 X = {0, 0, 0};
    const TR_point3 rot[3] = {{c.rotRed, c.rotRed, c.rotRed}, {0, 0, 0}, {0, 0, 0}};
    cache->AddSample(P, kUp, c.C, 1.0f, X, rot, nullptr, 0, 0, 0, 0);
    for (int distanceOnly : {0, 1}) {
      if (distanceOnly && std::isfinite(c.C.r + c.C.g + c.C.b)) continue;
      TR_rgbColor out{7, 7, 7};
      const TR_point3 at = {0.35f, 0.2f, 0.1f};
      ASSERT_TRUE(lookup(cache.cache, at, &out, 0, 0, 0, distanceOnly));
      EXPECT_FLOAT_EQ(out.r, 0.25f);
      EXPECT_FLOAT_EQ(out.g, 0.5f);
      EXPECT_FLOAT_EQ(out.b, 1.0f);
    }
  }
}

// A render world is current, so what a load reports is printed through it.
class DamagedCacheFile : public scanlinetest::WorldTest {};
using scanlinetest::Printed;

// Copies of a sound file's records, each forged with one field broken the
// way a damaged file breaks it: a colour, a gradient or a radius that is no
// number or infinite. The forged copies carry a colour of their own, so a
// lookup that used one shows it; lookups near the sound sample give its
// colour alone, lookups far from it find nothing, and the load warns.
TEST_F(DamagedCacheFile, IrradianceRecordsWithBrokenValuesAreLeftOut) {
  testsupport::TempFolder folder("irrcache-values");
  ASSERT_TRUE(folder.Ok());
  const TR_point3 P = {0.3f, 0.2f, 0.1f};
  {
    IrradianceCache cache(0.5f);
    add(cache.cache, P, TR_rgbColor{0.25f, 0.5f, 1}, 1.0f);
    cache->Save(folder.File("one.irc").c_str());
  }
  const std::string bytes = folder.ReadFile("one.irc");
  ASSERT_GT(bytes.size(), 4u);
  const size_t records = (bytes.size() - 4) / 128;
  struct Case {
    const char* what;
    size_t offset;  // of the broken float within the record
    float value;
  };
  const Case cases[] = {
      {"a red that is no number", offsetof(TR_IrradianceSaveSample, C), NAN},
      {"an infinite blue", offsetof(TR_IrradianceSaveSample, C) + 8, INFINITY},
      {"a rotational gradient that is no number", offsetof(TR_IrradianceSaveSample, rotGradient) + 4, NAN},
      {"an infinite translational gradient", offsetof(TR_IrradianceSaveSample, transGradient), -INFINITY},
      {"an infinite radius", offsetof(TR_IrradianceSaveSample, radius), INFINITY},
  };
  const float other[3] = {9, 8, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string forged = bytes.substr(4);
    for (size_t r = 0; r < records; ++r) {
      memcpy(&forged[128 * r + offsetof(TR_IrradianceSaveSample, C)], other, sizeof(other));
      memcpy(&forged[128 * r + c.offset], &c.value, 4);
    }
    folder.WriteFile("forged.irc", bytes + forged);
    IrradianceCache cache(0.5f);
    Printed().clear();
    cache->Load(folder.File("forged.irc").c_str());
    EXPECT_NE(Printed().find("has " + std::to_string(records) + " damaged records"), std::string::npos) << Printed();
    const TR_point3 near[2] = {{P[0], P[1], P[2]}, {0.35f, 0.2f, 0.1f}};
    for (TR_point3 const& at : near)
      for (int distanceOnly : {0, 1}) {
        TR_rgbColor out{7, 7, 7};
        ASSERT_TRUE(lookup(cache.cache, at, &out, 0, 0, 0, distanceOnly));
        EXPECT_FLOAT_EQ(out.r, 0.25f);
        EXPECT_FLOAT_EQ(out.g, 0.5f);
        EXPECT_FLOAT_EQ(out.b, 1.0f);
      }
    const TR_point3 far = {-3.5f, 3.5f, 0.1f};
    TR_rgbColor out{7, 7, 7};
    EXPECT_FALSE(lookup(cache.cache, far, &out)) << out.r << " " << out.g << " " << out.b;
  }
  // The sound file alone loads without a word.
  IrradianceCache cache(0.5f);
  Printed().clear();
  cache->Load(folder.File("one.irc").c_str());
  EXPECT_EQ(Printed(), "");
  // A header that gives no error factor is refused aloud.
  std::string bad = bytes;
  const float nan = NAN;
  memcpy(&bad[0], &nan, 4);
  folder.WriteFile("bad.irc", bad);
  cache->Load(folder.File("bad.irc").c_str());
  EXPECT_NE(Printed().find("no valid error factor"), std::string::npos) << Printed();
}

TEST(IrradianceCache, ManyThreadsAddAndLookUpThenRoundTrip) {
  testsupport::TempFolder folder("irrcache");
  ASSERT_TRUE(folder.Ok());
  const std::string path = folder.File("threads.irc");
  constexpr int kThreads = 6, kEach = 400;
  {
    IrradianceCache cache(0.3f);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&cache, t] {
        for (int i = 0; i < kEach; ++i) {
          const float x = std::fmod(i * 0.0371f + t * 0.013f, 6.0f) - 3.0f;
          const float y = std::fmod(i * 0.0913f + t * 0.031f, 6.0f) - 3.0f;
          const TR_point3 P = {x, y, 0};
          TR_rgbColor out;
          if (!lookup(cache.cache, P, &out)) add(cache.cache, P, TR_rgbColor{0.5f, 0.5f, 0.5f}, 0.4f);
          else
            EXPECT_NEAR(out.r, 0.5f, 1e-5);
        }
      });
    for (auto& thread : threads) thread.join();
    EXPECT_GT(cache->count.load(), 0);
    cache->Save(path.c_str());
  }
  IrradianceCache cache(0.3f);
  cache->Load(path.c_str());
  EXPECT_GT(cache->count.load(), 0);
  // Every point the threads visited was either added or already covered;
  // reloaded, the radii only grew, so each is covered again.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; i += 7) {
      const TR_point3 P = {std::fmod(i * 0.0371f + t * 0.013f, 6.0f) - 3.0f,
                           std::fmod(i * 0.0913f + t * 0.031f, 6.0f) - 3.0f, 0};
      TR_rgbColor out;
      ASSERT_TRUE(lookup(cache.cache, P, &out)) << t << " " << i;
      EXPECT_NEAR(out.g, 0.5f, 1e-5);
    }
}

// The frame driver calls the indirect-light prepass hook before it reads
// a cache file; the hook has nothing to do, so the world and the cache it
// holds come out as they went in (and without a world it returns).
class IndirectPrepass : public scanlinetest::WorldTest {};

TEST_F(IndirectPrepass, HookDoesNothing) {
  IrradianceCache cache(0.3f);
  const TR_point3 P = {0.5f, 0.5f, 0};
  add(cache.cache, P, TR_rgbColor{0.25f, 0.5f, 0.75f}, 0.4f);
  world->irradianceCache = cache.cache;
  world->isPrepass = 1;
  std::vector<unsigned char> before(sizeof(TR_World));
  memcpy(before.data(), static_cast<void*>(world), before.size());

  TR_indirect_prepass(world);
  TR_indirect_prepass(nullptr);

  std::vector<unsigned char> after(sizeof(TR_World));
  memcpy(after.data(), static_cast<void*>(world), after.size());
  world->irradianceCache = nullptr;
  EXPECT_TRUE(before == after) << "the world's fields";
  EXPECT_EQ(cache->count.load(), 1);
  TR_rgbColor out{};
  ASSERT_TRUE(lookup(cache.cache, P, &out));
  EXPECT_NEAR(out.b, 0.75f, 1e-6);
}

// ---- Ambient-occlusion cache ----

struct OcclusionCache {
  explicit OcclusionCache(float q) : cache(TR_OcclusionCache::TR_CreateOcclusionCache(kUnitBox, q)) {}
  ~OcclusionCache() { TR_OcclusionCache::TR_DeleteOcclusionCache(cache); }
  TR_OcclusionCache* operator->() { return cache; }
  TR_OcclusionCache* cache;
};

TEST(OcclusionCache, LookupNeedsMoreThanOneFullWeight) {
  OcclusionCache cache(0.5f);
  float out = 7;
  const TR_point3 origin = {0, 0, 0};
  EXPECT_FALSE(cache->Lookup(origin, kUp, &out, 0));
  EXPECT_EQ(out, 0);
  cache->AddSample(origin, kUp, 0.25f, 1.0f, 0);
  // One sample at its own position weighs exactly 1: not enough.
  EXPECT_FALSE(cache->Lookup(origin, kUp, &out, 0));
  cache->AddSample(origin, kUp, 0.75f, 1.0f, 0);
  ASSERT_TRUE(cache->Lookup(origin, kUp, &out, 0));
  EXPECT_FLOAT_EQ(out, 0.5f);
  // Another id is invisible.
  EXPECT_FALSE(cache->Lookup(origin, kUp, &out, 1));
  EXPECT_EQ(cache->count.load(), 2);
}

TEST(OcclusionCache, NormalsAndTangentPlane) {
  OcclusionCache cache(0.5f);
  const TR_point3 origin = {0, 0, 0};
  cache->AddSample(origin, kUp, 0.5f, 1.0f, 0);
  cache->AddSample(origin, kUp, 0.5f, 1.0f, 0);
  float out;
  const TR_point3 side = {1, 0, 0};
  EXPECT_FALSE(cache->Lookup(origin, side, &out, 0));
  const TR_point3 behind = {0, 0, -0.2f}, inPlane = {0.1f, 0, 0};
  EXPECT_FALSE(cache->Lookup(behind, kUp, &out, 0));
  EXPECT_TRUE(cache->Lookup(inPlane, kUp, &out, 0));
}

TEST(OcclusionCache, RadiusLimitsAndSaveLoad) {
  testsupport::TempFolder folder("aocache");
  ASSERT_TRUE(folder.Ok());
  const std::string path = folder.File("ao.cache");
  {
    OcclusionCache cache(0.5f);
    const TR_point3 P = {0.3f, 0.2f, 0.1f};
    cache->AddSample(P, kUp, 0.5f, 2.0f, 0);  // radius 1 = f/8
    cache->AddSample(P, kUp, 0.5f, 20.0f, 0);  // capped at f/8, then by the neighbour: 1
    cache->Save(path.c_str());
  }
  const std::string bytes = folder.ReadFile("ao.cache");
  ASSERT_EQ((bytes.size() - 4) % 32, 0u);
  EXPECT_GE(bytes.size(), 4u + 2 * 32u);
  float radius;
  memcpy(&radius, bytes.data() + 4, 4);
  EXPECT_FLOAT_EQ(radius, 1.0f);
  {
    OcclusionCache cache(1.0f);
    cache->Load(path.c_str());
    EXPECT_EQ(cache->count.load(), 0);  // loaded records are not counted
    float out;
    const TR_point3 P = {0.3f, 0.2f, 0.1f};
    ASSERT_TRUE(cache->Lookup(P, kUp, &out, 0));
    EXPECT_FLOAT_EQ(out, 0.5f);
    // Scaled by q / qf = 2: a point 1 away still sees them.
    const TR_point3 Q = {1.3f, 0.2f, 0.1f};
    EXPECT_TRUE(cache->Lookup(Q, kUp, &out, 0));
  }
  std::string bad = bytes;
  const float zero = 0;
  memcpy(&bad[0], &zero, 4);
  folder.WriteFile("bad.cache", bad);
  OcclusionCache cache(1.0f);
  cache->Load(folder.File("bad.cache").c_str());
  float out;
  const TR_point3 P = {0.3f, 0.2f, 0.1f};
  EXPECT_FALSE(cache->Lookup(P, kUp, &out, 0));
}

// A damaged occlusion cache file: copies of a sound file's records whose
// occlusion or radius is no number or infinite, with an occlusion of their
// own otherwise. Lookups by the sound samples give their value alone, and
// the load warns.
TEST_F(DamagedCacheFile, OcclusionRecordsWithBrokenValuesAreLeftOut) {
  testsupport::TempFolder folder("aocache-values");
  ASSERT_TRUE(folder.Ok());
  const TR_point3 P = {0.3f, 0.2f, 0.1f};
  {
    OcclusionCache cache(0.5f);
    cache->AddSample(P, kUp, 0.5f, 1.0f, 0);
    cache->AddSample(P, kUp, 0.5f, 1.0f, 0);
    cache->Save(folder.File("two.cache").c_str());
  }
  const std::string bytes = folder.ReadFile("two.cache");
  ASSERT_GT(bytes.size(), 4u);
  const size_t records = (bytes.size() - 4) / 32;
  struct Case {
    const char* what;
    size_t offset;
    float value;
  };
  const Case cases[] = {
      {"an occlusion that is no number", offsetof(TR_OcclusionSaveSample, occlusion), NAN},
      {"an infinite occlusion", offsetof(TR_OcclusionSaveSample, occlusion), INFINITY},
      {"an infinite radius", offsetof(TR_OcclusionSaveSample, radius), INFINITY},
      {"a normal that is no number", offsetof(TR_OcclusionSaveSample, N) + 8, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string forged = bytes.substr(4);
    const float other = 0.9f;
    for (size_t r = 0; r < records; ++r) {
      memcpy(&forged[32 * r + offsetof(TR_OcclusionSaveSample, occlusion)], &other, 4);
      memcpy(&forged[32 * r + c.offset], &c.value, 4);
    }
    folder.WriteFile("forged.cache", bytes + forged);
    OcclusionCache cache(0.5f);
    Printed().clear();
    cache->Load(folder.File("forged.cache").c_str());
    EXPECT_NE(Printed().find("has " + std::to_string(records) + " damaged records"), std::string::npos) << Printed();
    float out = 7;
    ASSERT_TRUE(cache->Lookup(P, kUp, &out, 0));
    EXPECT_FLOAT_EQ(out, 0.5f);
    const TR_point3 far = {-3.5f, 3.5f, 0.1f};
    EXPECT_FALSE(cache->Lookup(far, kUp, &out, 0)) << out;
  }
}

TEST(OcclusionCache, SamplesWithBrokenValuesArePassedOver) {
  for (float broken : {NAN, INFINITY}) {
    SCOPED_TRACE(broken);
    OcclusionCache cache(0.5f);
    const TR_point3 P = {0.3f, 0.2f, 0.1f};
    cache->AddSample(P, kUp, 0.5f, 1.0f, 0);
    cache->AddSample(P, kUp, 0.5f, 1.0f, 0);
    cache->AddSample(P, kUp, broken, 1.0f, 0);
    float out = 7;
    ASSERT_TRUE(cache->Lookup(P, kUp, &out, 0));
    EXPECT_FLOAT_EQ(out, 0.5f);
  }
}

TEST(OcclusionCache, ManyThreadsAddAndLookUp) {
  OcclusionCache cache(0.5f);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 400; ++i) {
        const TR_point3 P = {std::fmod(i * 0.047f + t * 0.3f, 6.0f) - 3.0f, std::fmod(i * 0.023f, 6.0f) - 3.0f, 0};
        float out;
        if (!cache->Lookup(P, kUp, &out, 0)) cache->AddSample(P, kUp, 0.4f, 0.3f, 0);
        else
          EXPECT_NEAR(out, 0.4f, 1e-5);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_GT(cache->count.load(), 0);
}

// Caches made over bounds of no size (the frame's ray primitives all at one
// point) have no spacing to raise a radius by, so their samples reach 0 far.
// A lookup at a stored point, asked twice, gets the stored value (never NaN);
// one a little away gets nothing.
TEST(Caches, SamplesOfNoReachAnswerAtTheirOwnPoint) {
  const TR_bounds3 point{{1, 1, 1}, {1, 1, 1}};
  const TR_point3 P = {1, 1, 1}, Q = {3, 1, 1}, beside = {1.001f, 1, 1};
  TR_OcclusionCache* ao = TR_OcclusionCache::TR_CreateOcclusionCache(point, 0.5f);
  for (float occlusion : {0.25f, 0.75f}) ao->AddSample(P, kUp, occlusion, 1.0f, 0);
  for (float occlusion : {0.125f, 0.125f}) ao->AddSample(Q, kUp, occlusion, 1.0f, 0);
  for (int ask = 0; ask < 2; ++ask) {
    float out = 9;
    ASSERT_TRUE(ao->Lookup(P, kUp, &out, 0)) << ask;
    EXPECT_FLOAT_EQ(out, 0.5f) << ask;
    ASSERT_TRUE(ao->Lookup(Q, kUp, &out, 0)) << ask;
    EXPECT_FLOAT_EQ(out, 0.125f) << ask;
    EXPECT_FALSE(ao->Lookup(beside, kUp, &out, 0)) << ask;
  }
  TR_OcclusionCache::TR_DeleteOcclusionCache(ao);

  IrradianceCache irradiance(0.5f, point);
  add(irradiance.cache, P, TR_rgbColor{0.5f, 0.25f, 1}, 1.0f);
  add(irradiance.cache, Q, TR_rgbColor{2, 2, 2}, 1.0f);
  for (int distanceOnly : {0, 1})
    for (int ask = 0; ask < 2; ++ask) {
      TR_rgbColor out{9, 9, 9};
      ASSERT_TRUE(lookup(irradiance.cache, P, &out, 0, 0, 0, distanceOnly)) << distanceOnly;
      EXPECT_FLOAT_EQ(out.r, 0.5f) << distanceOnly;
      EXPECT_FLOAT_EQ(out.g, 0.25f) << distanceOnly;
      ASSERT_TRUE(lookup(irradiance.cache, Q, &out, 0, 0, 0, distanceOnly)) << distanceOnly;
      EXPECT_FLOAT_EQ(out.b, 2.0f) << distanceOnly;
      EXPECT_FALSE(lookup(irradiance.cache, beside, &out, 0, 0, 0, distanceOnly)) << distanceOnly;
    }
}

}  // namespace
