#include <gtest/gtest.h>

#include <vector>

#include "CPB_Shadow.h"
#include "PixelTestBucket.h"

namespace {

std::vector<int> Row8(const TestBucket& b, int y) {
  std::vector<int> out;
  for (int x = 0; x < b.b.mWidth; ++x) out.push_back(b.Get8(x, y));
  return out;
}

std::vector<int> Column8(const TestBucket& b, int x) {
  std::vector<int> out;
  for (int y = 0; y < b.b.mHeight; ++y) out.push_back(b.Get8(x, y));
  return out;
}

TEST(CPB_Shadow, FastBlurWeights) {
  const struct {
    float radius;
    int weight;
  } cases[] = {{1, 22405}, {2, 14341}, {4, 8195}, {10, 3563}};
  for (const auto& c : cases) EXPECT_EQ(c.weight, CPB_Shadow::FastBlurWeight(c.radius)) << c.radius;
}

// Lines worked by hand: forward s += ((next x 256 - s) f) >> 15, output
// s >> 8 before each step; then backward over the forward result.
TEST(CPB_Shadow, FastBlurSingleLines) {
  struct Case {
    std::vector<int> in;
    float radius;
    std::vector<int> out;
  } cases[] = {
      {{0, 0, 255, 0, 0}, 1, {0, 41, 130, 37, 0}},
      {{10, 200, 30, 90}, 2, {10, 85, 79, 90}},
      {{77}, 3, {77}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.in.size());
    for (int form = 0; form < 3; ++form) {
      TestBucket row(n, 1, 8), column(1, n, 8);
      for (int i = 0; i < n; ++i) {
        row.Set8(i, 0, static_cast<unsigned char>(c.in[i]));
        column.Set8(0, i, static_cast<unsigned char>(c.in[i]));
      }
      if (form == 0) {
        CPB_Shadow::PB_FastBlur8_NOMMX(&row.b, nullptr, c.radius, 1, 1, 0, nullptr);
        CPB_Shadow::PB_FastBlur8_NOMMX(&column.b, nullptr, c.radius, 1, 1, 0, nullptr);
        EXPECT_EQ(c.out, Column8(column, 0));
      } else if (form == 1) {
        CPB_Shadow::PB_FastBlur8(&row.b, nullptr, c.radius, 1, 0, 0, nullptr);
      } else {
        TestBucket src(n, 1, 8);
        for (int i = 0; i < n; ++i) src.Set8(i, 0, static_cast<unsigned char>(c.in[i]));
        CPB_Shadow::PB_FastBlur8_NOMMX(&row.b, &src.b, c.radius, 1, 0, 0, nullptr);
      }
      EXPECT_EQ(c.out, Row8(row, 0)) << "form " << form;
    }
    // The same line in each colour channel of 32-bit pixels; alpha is kept.
    TestBucket px(n, 1, 32);
    for (int i = 0; i < n; ++i) px.Set32(i, 0, 0x7f000000u | static_cast<uint32_t>(c.in[i]) * 0x010101u);
    CPB_Shadow::PB_FastBlur32(&px.b, nullptr, c.radius, 1, 0, 0);
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(0x7f000000u | static_cast<uint32_t>(c.out[i]) * 0x010101u, px.Get32(i, 0)) << i;
  }
}

TEST(CPB_Shadow, BiasedColumnPassOfTheFastBlur8) {
  TestBucket b(2, 20, 8);
  b.Paint([](int x, int) { return x == 0 ? 255u : 0u; });
  CPB_Shadow::PB_FastBlur8(&b.b, nullptr, 4, 0, 1, 0, nullptr);
  EXPECT_EQ(std::vector<int>(20, 255), Column8(b, 0));
  EXPECT_EQ((std::vector<int>{0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0}), Column8(b, 1));
  TestBucket plain(1, 20, 8);
  CPB_Shadow::PB_FastBlur8_NOMMX(&plain.b, nullptr, 4, 0, 1, 0, nullptr);
  EXPECT_EQ(std::vector<int>(20, 0), Column8(plain, 0));
}

TEST(CPB_Shadow, FastBlurTablesAndRefusals) {
  auto fresh = [] {
    TestBucket b(5, 6, 8);
    b.Paint([](int x, int y) { return static_cast<uint32_t>((x * 53 + y * 91) & 255); });
    return b;
  };
  unsigned char identity[256], invert[256];
  for (int i = 0; i < 256; ++i) {
    identity[i] = static_cast<unsigned char>(i);
    invert[i] = static_cast<unsigned char>(255 - i);
  }
  TestBucket a = fresh(), b = fresh(), c = fresh();
  CPB_Shadow::PB_FastBlur8_NOMMX(&a.b, nullptr, 2, 1, 1, 0, nullptr);
  CPB_Shadow::PB_FastBlur8_NOMMX(&b.b, nullptr, 2, 1, 1, 0, identity);
  CPB_Shadow::PB_FastBlur8_NOMMX(&c.b, nullptr, 2, 1, 1, 0, invert);
  EXPECT_EQ(a.Snapshot(), b.Snapshot());
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(255 - a.Get8(x, y), c.Get8(x, y)) << "the table maps each result once";

  const std::vector<uint32_t> before = fresh().Snapshot();
  TestBucket other(4, 6, 8), source = fresh(), wide(5, 6, 32);
  source.Paint([](int, int) { return 9u; });
  struct Refusal {
    const char* what;
    CPB_PixelBucket* src;
    float radius;
    unsigned char h, v;
  } refusals[] = {
      {"source of another size", &other.b, 2, 1, 1},
      {"source of another depth", &wide.b, 2, 1, 1},
      {"both passes off", &source.b, 2, 0, 0},
      {"radius 0", nullptr, 0, 1, 1},
      {"negative radius", nullptr, -3, 1, 1},
  };
  for (const Refusal& r : refusals) {
    TestBucket d = fresh();
    CPB_Shadow::PB_FastBlur8_NOMMX(&d.b, r.src, r.radius, r.h, r.v, 0, nullptr);
    CPB_Shadow::PB_FastBlur8(&d.b, r.src, r.radius, r.h, r.v, 0, nullptr);
    EXPECT_EQ(before, d.Snapshot()) << r.what;
  }
  CPB_Shadow::PB_FastBlur32(&wide.b, nullptr, 2, 1, 1, 0);  // wrong depth for the 8-bit blurs is not reached here
  CPB_Shadow::PB_FastBlur8(nullptr, nullptr, 2, 1, 1, 0, nullptr);
  CPB_Shadow::PB_FastBlur32(&a.b, nullptr, 2, 1, 1, 0);  // an 8-bit bucket is refused
  EXPECT_EQ(b.Snapshot(), a.Snapshot());
}

TEST(CPB_Shadow, ShadowImages) {
  CPB_Offscreen* s = CPB_Shadow::CreateShadowFromRect(10, 10, 3);
  ASSERT_NE(nullptr, s);
  const CPB_PixelBucket& b = s->mBucket;
  EXPECT_EQ(22, b.mWidth);
  EXPECT_EQ(22, b.mHeight);
  EXPECT_EQ(8u, b.mDepth);
  auto at = [&](int x, int y) { return *b.PixelPtr(x, y); };
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 22; ++x) {
      ASSERT_EQ(at(x, y), at(21 - x, y));
      ASSERT_EQ(at(x, y), at(x, 21 - y));
      ASSERT_LE(at(x, y), at(11, 11));
    }
  EXPECT_GT(at(11, 11), at(6, 11));
  EXPECT_GT(at(6, 11), at(0, 11));
  delete s;

  TestBucket src32(6, 4, 32), src16(6, 4, 16);
  EXPECT_EQ(nullptr, CPB_Shadow::CreateShadowFromAlpha(&src32.b, nullptr, 0));
  EXPECT_EQ(nullptr, CPB_Shadow::CreateShadowFromAlpha(&src16.b, nullptr, 2));
  EXPECT_EQ(nullptr, CPB_Shadow::CreateShadowFromAlpha(nullptr, nullptr, 2));
  EXPECT_EQ(nullptr, CPB_Shadow::CreateShadowFromRect(4, 4, 0));
  CPB_Rect inverted{5, 3, 1, 1};
  EXPECT_EQ(nullptr, CPB_Shadow::CreateShadowFromAlpha(&src32.b, &inverted, 1));
  // An area reaching past the source is read only where the source is.
  CPB_Rect past{-4, -4, 40, 40};
  CPB_Offscreen* p = CPB_Shadow::CreateShadowFromAlpha(&src32.b, &past, 1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(48, p->mBucket.mWidth);
  delete p;

  TestBucket src(20, 20, 32);
  src.Paint([](int, int) { return 0xff00ff00u; });
  CPB_Offscreen* into = CPB_Shadow::CreateShadowIntoOffscreen(&src.b, nullptr, 2, 3, 3, 0x000000ff);
  ASSERT_NE(nullptr, into);
  const CPB_PixelBucket& o = into->mBucket;
  EXPECT_EQ(28, o.mWidth);
  EXPECT_EQ(28, o.mHeight);
  uint32_t v;
  std::memcpy(&v, o.PixelPtr(1, 1), 4);
  // The opaque source is blended by its alpha (weight 255 of 256) over the
  // shadow: each channel within one step of the source's.
  auto nearSource = [](uint32_t px) {
    for (int sh = 0; sh < 32; sh += 8) {
      const int d = static_cast<int>((px >> sh) & 0xff) - static_cast<int>((0xff00ff00u >> sh) & 0xff);
      if (d < -1 || d > 1) return false;
    }
    return true;
  };
  EXPECT_TRUE(nearSource(v)) << std::hex << v << ": the source sits at (1, 1)";
  std::memcpy(&v, o.PixelPtr(20, 20), 4);
  EXPECT_TRUE(nearSource(v)) << std::hex << v;
  std::memcpy(&v, o.PixelPtr(0, 0), 4);
  EXPECT_FALSE(nearSource(v)) << "outside the source";
  std::memcpy(&v, o.PixelPtr(24, 24), 4);
  EXPECT_NE(0u, v & 0xff) << "shadow colour below right";
  EXPECT_EQ(0u, v & 0x00ffff00u);
  delete into;
  EXPECT_EQ(nullptr, CPB_Shadow::CreateShadowIntoOffscreen(&src16.b, nullptr, 2, 3, 3, 0));
}

TEST(CPB_Shadow, EmbossOfFlatAndSlopedHeights) {
  TestBucket alpha(5, 3, 8), height(5, 3, 8);
  alpha.Paint([](int x, int y) { return static_cast<uint32_t>(10 * x + y); });
  height.Paint([](int, int) { return 100u; });
  const unsigned color = 0x80ff4020;
  CPB_Offscreen* e = CreateEmboss(&alpha.b, &height.b, color);
  ASSERT_NE(nullptr, e);
  for (int y = 0; y < 3; ++y)
    for (int x = 1; x < 5; ++x) {
      uint32_t v;
      std::memcpy(&v, e->mBucket.PixelPtr(x, y), 4);
      // (128 x c) >> 8 per channel: 0xff -> 0x7f, 0x40 -> 0x20, 0x20 -> 0x10.
      EXPECT_EQ((static_cast<uint32_t>(10 * x + y) << 24) | (0x7fu << 16) | (0x20u << 8) | 0x10u, v) << x << "," << y;
    }
  delete e;

  // Heights falling toward the lower right: (x - 1, y - 1) is 3 above (x, y).
  height.Paint([](int x, int y) { return static_cast<uint32_t>(100 - 3 * (x + y)); });
  e = CreateEmboss(&alpha.b, &height.b, 0xffffff);
  ASSERT_NE(nullptr, e);
  uint32_t v;
  std::memcpy(&v, e->mBucket.PixelPtr(2, 1), 4);
  EXPECT_EQ(((128u + 24u) * 255u) >> 8, v & 0xff) << "4 x 6 + 128";
  std::memcpy(&v, e->mBucket.PixelPtr(2, 0), 4);
  EXPECT_EQ(((128u + 12u) * 255u) >> 8, v & 0xff) << "row 0 reads row 0 as its row above";
  delete e;

  TestBucket small(3, 3, 8), wide(5, 3, 32);
  EXPECT_EQ(nullptr, CreateEmboss(&alpha.b, &small.b, color));
  EXPECT_EQ(nullptr, CreateEmboss(&wide.b, &height.b, color));
  EXPECT_EQ(nullptr, CreateEmboss(nullptr, &height.b, color));
}

}  // namespace
