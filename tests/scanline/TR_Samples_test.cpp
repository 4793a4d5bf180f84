// Sample patterns of the ray-traced hider.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TR_Samples.h"

using namespace trsamples;

namespace {

TEST(SamplePatterns, FourSamplesPerPixelOverTwoByTwoPixels) {
  Ref<SamplerFactory> factory(new SamplerFactory(4, 64));
  factory->reset();
  factory->request2D(3);
  factory->request1D(2);
  ASSERT_TRUE(factory->init(0));
  Sampler* sampler = factory->create();
  sampler->init(Vec2<int>{640, 480}, Vec2<int>{0, 0}, Vec2<int>{1, 1}, 0);
  std::vector<Vec2<int>> pixels;
  PrecomputedSample s;
  while (!sampler->finished) {
    sampler->proceed(s);
    pixels.push_back(s.pixel);
    EXPECT_FLOAT_EQ(s.raster.x, float(s.pixel.x) + s.pixelOffset.x);
    EXPECT_GE(s.time, 0.0f);
    EXPECT_LT(s.time, 1.0f);
    ASSERT_NE(s.samples1D, nullptr);
    ASSERT_NE(s.samples2D, nullptr);
    EXPECT_LT(s.samples2D[2].y, 1.0f);
    EXPECT_EQ(s.resolution.x, 640);
  }
  ASSERT_EQ(pixels.size(), 16u);
  const int order[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(pixels[i].x, order[i / 4][0]) << i;
    EXPECT_EQ(pixels[i].y, order[i / 4][1]) << i;
  }
  delete sampler;
}

// Regions seed their generators from their first pixel; one whose seed
// comes to the smallest 32-bit int (22836, 652, a bucket of a wide
// picture) walks its pixels as any other does, each sample inside its
// pixel and from one of the sets.
TEST(SamplePatterns, ARegionWhoseSeedIsTheSmallestIntWalksItsPixels) {
  Ref<SamplerFactory> factory(new SamplerFactory(4, 64));
  factory->request2D(2);
  factory->request1D(2);
  ASSERT_TRUE(factory->init(0));
  for (const Vec2<int> first : {Vec2<int>{22836, 652}, Vec2<int>{0, 0}, Vec2<int>{22832, 648}}) {
    SCOPED_TRACE(std::to_string(first.x) + ", " + std::to_string(first.y));
    Sampler sampler(factory.get());
    sampler.init(Vec2<int>{32768, 4096}, first, Vec2<int>{first.x + 3, first.y + 3}, 0);
    EXPECT_GE(sampler.setIndex, 0);
    EXPECT_LT(sampler.setIndex, 64);
    int count = 0;
    PrecomputedSample s;
    while (!sampler.finished && count < 100) {
      sampler.proceed(s);
      ++count;
      EXPECT_GE(s.raster.x, float(s.pixel.x));
      EXPECT_LT(s.raster.x, float(s.pixel.x + 1));
      EXPECT_GE(s.pixel.x, first.x);
      EXPECT_LE(s.pixel.y, first.y + 3);
    }
    EXPECT_EQ(count, 64);
  }
}

TEST(SamplePatterns, SampleCountsThatAreNoPowerOfTwoAreRefused) {
  struct Case {
    int n;
    bool ok;
  } cases[] = {{1, true}, {4, true}, {9, false}, {64, true}, {128, true}, {0, false}, {12, false}};
  for (Case const& c : cases) {
    Ref<SamplerFactory> factory(new SamplerFactory(c.n, 2));
    EXPECT_EQ(factory->init(0), c.ok) << c.n;
    if (!c.ok) {
      EXPECT_EQ(factory->error(), "Number of samples per pixel have to be a power of two.");
    }
    EXPECT_EQ(validSampleCount(c.n), c.ok);
  }
}

TEST(SamplePatterns, PassesTakeConsecutiveSlicesOfOnePattern) {
  // One sample per pixel: passes 0 .. 63 are the 64 entries of one pattern.
  std::set<int> strata;
  for (int pass = 0; pass < 64; ++pass) {
    Ref<SamplerFactory> factory(new SamplerFactory(1, 1));
    ASSERT_TRUE(factory->init(pass));
    strata.insert(int(factory->samples[0][0].pixelOffset.x * 64.0f));
  }
  // Multi-jittered: the 64 x coordinates fall one into each stratum.
  EXPECT_EQ(strata.size(), 64u);
}

// Passes whose patterns draw the largest jitter in the last stratum: the
// offset, lens position, time or extra value stays below 1, so every sample
// lies inside its own pixel and keeps its stratum.
TEST(SamplePatterns, TheLastStratumStaysInsideThePixel) {
  const struct {
    int samples, pass;
  } cases[] = {{64, 532}, {64, 1415}, {64, 2504}, {256, 1031}, {256, 1798}, {64, 0}, {4, 7}};
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples, pass " << c.pass);
    Ref<SamplerFactory> factory(new SamplerFactory(c.samples, 64));
    factory->request2D(4);
    factory->request1D(2);
    ASSERT_TRUE(factory->init(c.pass));
    int outside = 0;
    std::set<int> rows;
    auto unit = [&](float v) { outside += !(v >= 0.0f && v < 1.0f); };
    for (auto const& set : factory->samples) {
      ASSERT_EQ(set.size(), size_t(c.samples));
      for (PrecomputedSample const& s : set) {
        unit(s.pixelOffset.x), unit(s.pixelOffset.y), unit(s.lens.x), unit(s.lens.y), unit(s.time);
        for (int d = 0; d < 4; ++d) unit(s.samples2D[d].x), unit(s.samples2D[d].y);
        for (int d = 0; d < 2; ++d) unit(s.samples1D[d]);
      }
    }
    EXPECT_EQ(outside, 0);
    // Handed out, each pixel of the region gets the count asked for, at the
    // offsets of a set.
    Sampler sampler(factory.get());
    sampler.init(Vec2<int>{64, 48}, Vec2<int>{0, 0}, Vec2<int>{7, 2}, c.pass);
    PrecomputedSample s;
    int count = 0;
    while (!sampler.finished) {
      sampler.proceed(s);
      ++count;
      ASSERT_EQ(s.raster.x, float(s.pixel.x) + s.pixelOffset.x);
      if (s.pixel.y == 0) {
        ASSERT_LT(s.raster.y, 1.0f);
      }
    }
    EXPECT_EQ(count, 8 * 3 * c.samples);
  }
}

TEST(SamplePatterns, MultiJitteredPointsFillTheirStrata) {
  for (int N : {16, 64}) {
    Random random;
    std::vector<Vec2<float>> p(static_cast<size_t>(N));
    multiJittered(p.data(), N, random);
    std::set<int> xs, ys;
    for (auto const& q : p) {
      xs.insert(int(q.x * float(N)));
      ys.insert(int(q.y * float(N)));
    }
    EXPECT_EQ(xs.size(), size_t(N));
    EXPECT_EQ(ys.size(), size_t(N));
  }
  // N = 8 uses 8 of the 9 points of a 3 x 3 grid: all distinct, in [0, 1).
  Random random;
  Vec2<float> p[8];
  multiJittered(p, 8, random);
  for (auto const& q : p) {
    EXPECT_GE(q.x, 0.0f);
    EXPECT_LT(q.x, 1.0f);
  }
}

TEST(SamplePatterns, GeneratorIsTheShuffledMinimalStandard) {
  Random a, b;
  b.setSeed(27);
  for (int i = 0; i < 100; ++i) {
    const int32_t x = a.getInt();
    EXPECT_EQ(x, b.getInt());
    EXPECT_GT(x, 0);
  }
  EXPECT_LT(a.getFloat(), 1.0f);
}

}  // namespace
