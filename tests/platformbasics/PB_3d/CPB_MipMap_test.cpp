#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPB_LineScanner.h"
#include "CPB_LineScannerEnv.h"
#include "CPB_MipMap.h"
#include "CPB_Offscreen.h"
#include "CPB_ScannerGouraud.h"

namespace {

// A texture offscreen whose pixel (x, y) holds `f(x, y)`.
template <class F>
CPB_Offscreen* Texture(int w, int h, int bits, F f) {
  auto* o = new CPB_Offscreen(static_cast<unsigned>(w), static_cast<unsigned>(h), static_cast<unsigned>(bits), 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = o->mBucket.PixelPtr(x, y);
      const uint32_t v = f(x, y);
      if (bits == 8)
        *p = static_cast<unsigned char>(v);
      else
        std::memcpy(p, &v, 4);
    }
  return o;
}

CPB_Offscreen* Plain(int w, int h) {
  return Texture(w, h, 32, [](int, int) { return 0u; });
}

TEST(CPB_MipMap, LevelSizes) {
  const struct {
    int w, h;
    std::vector<std::pair<int, int>> levels;
  } cases[] = {
      {256, 256, {{128, 128}, {64, 64}, {32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}}},
      {256, 16, {{128, 8}, {64, 4}, {32, 2}, {16, 2}, {8, 2}, {4, 2}, {2, 2}}},
      {255, 255, {{127, 127}, {63, 63}, {31, 31}, {15, 15}, {7, 7}, {3, 3}, {2, 2}}},
      {257, 257, {{128, 128}, {64, 64}, {32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {2, 2}}},
      {3, 1, {{2, 2}}},
      {2, 2, {}},
      {1, 1, {}},
  };
  for (const auto& c : cases) {
    CPB_MipMap m(Plain(c.w, c.h));
    ASSERT_TRUE(m.mValid) << c.w << "x" << c.h;
    ASSERT_EQ(static_cast<int>(c.levels.size()), m.Levels()) << c.w << "x" << c.h;
    for (size_t k = 0; k < c.levels.size(); ++k) {
      const CPB_PixelBucket& b = m.mLevels.mData[k]->mBucket;
      EXPECT_EQ(c.levels[k].first, b.mWidth) << c.w << " level " << k + 1;
      EXPECT_EQ(c.levels[k].second, b.mHeight) << c.w << " level " << k + 1;
      EXPECT_EQ(b.mWidth, m.LevelWidth(static_cast<int>(k) + 1));
    }
  }
}

TEST(CPB_MipMap, GradientAndLineScales) {
  CPB_MipMap m(Plain(256, 64));
  EXPECT_FLOAT_EQ(0.75f, m.mGradScaleU);
  EXPECT_FLOAT_EQ(0.1875f, m.mGradScaleV);
  EXPECT_FLOAT_EQ(1.0f, m.mGradFactor);
  // 2048 / sqrt(256^2 + 64^2) = 7.76..., a quarter of it.
  EXPECT_NEAR(1.9403f, m.mLineScale, 1e-3f);
  CPB_MipMap big(Plain(2048, 1));
  EXPECT_FLOAT_EQ(0.25f, big.mLineScale);  // the scale never drops below 1
}

TEST(CPB_MipMap, LevelsAverageTwoByTwoBlocks) {
  // 8-bit 5 x 3: levels 2 x 2 and 2 x 2. The level under the 3-high parent
  // takes its second row from the parent's last two rows, and its second
  // column from columns 2 and 3; column 4 is never read.
  CPB_MipMap m(Texture(5, 3, 8, [](int x, int y) { return static_cast<uint32_t>(10 * y + x); }));
  ASSERT_EQ(2, m.Levels());
  const CPB_PixelBucket& l1 = m.mLevels.mData[0]->mBucket;
  const uint8_t want1[2][2] = {{(0 + 1 + 10 + 11) / 4, (2 + 3 + 12 + 13) / 4}, {(10 + 11 + 20 + 21) / 4, (12 + 13 + 22 + 23) / 4}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(want1[y][x], *l1.PixelPtr(x, y)) << x << "," << y;
  // Under a 2 x 2 parent every pixel of the 2 x 2 level is the parent's mean.
  const CPB_PixelBucket& l2 = m.mLevels.mData[1]->mBucket;
  const int mean = (want1[0][0] + want1[0][1] + want1[1][0] + want1[1][1]) / 4;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(mean, *l2.PixelPtr(x, y)) << x << "," << y;

  // 32-bit: every byte, alpha included, averaged (truncated) on its own.
  CPB_MipMap c(Texture(4, 4, 32, [](int x, int y) { return (x + y) % 2 ? 0x01ff0203u : 0x02000101u; }));
  ASSERT_EQ(1, c.Levels());
  uint32_t px;
  std::memcpy(&px, c.mLevels.mData[0]->mBucket.PixelPtr(1, 1), 4);
  EXPECT_EQ(0x017f0102u, px);

  // A new base through ComputeMips refreshes the levels.
  CPB_Offscreen* other = Texture(4, 4, 32, [](int, int) { return 0x40404040u; });
  c.ComputeMips(&other->mBucket);
  std::memcpy(&px, c.mLevels.mData[0]->mBucket.PixelPtr(0, 0), 4);
  EXPECT_EQ(0x40404040u, px);
  delete other;
}

// A texture one pixel wide or high still gets its levels: the single column
// or row stands for both of a block's columns or rows.
TEST(CPB_MipMap, ThinTexturesGetEveryLevel) {
  // 8-bit 1 x 8, pixel y holds 20 y + 4: level 1 is 2 x 4, both columns the
  // mean of rows 2y and 2y + 1; level 2 (2 x 2) the mean of level 1's pairs.
  CPB_MipMap tall(Texture(1, 8, 8, [](int, int y) { return static_cast<uint32_t>(20 * y + 4); }));
  ASSERT_EQ(2, tall.Levels());
  const CPB_PixelBucket& t1 = tall.mLevels.mData[0]->mBucket;
  ASSERT_EQ(2, t1.mWidth);
  ASSERT_EQ(4, t1.mHeight);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(40 * y + 14, *t1.PixelPtr(x, y)) << x << "," << y;
  const CPB_PixelBucket& t2 = tall.mLevels.mData[1]->mBucket;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(80 * y + 34, *t2.PixelPtr(x, y)) << x << "," << y;

  // 32-bit 6 x 1 of two colours in turn: every pixel of level 1 (3 x 2) is
  // their byte-wise mean, alpha included.
  CPB_MipMap wide(Texture(6, 1, 32, [](int x, int) { return x % 2 ? 0xff204060u : 0x01000002u; }));
  ASSERT_EQ(2, wide.Levels());
  const CPB_PixelBucket& w1 = wide.mLevels.mData[0]->mBucket;
  ASSERT_EQ(3, w1.mWidth);
  ASSERT_EQ(2, w1.mHeight);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint32_t px;
      std::memcpy(&px, w1.PixelPtr(x, y), 4);
      EXPECT_EQ(0x80102031u, px) << x << "," << y;
    }
  uint32_t last;
  std::memcpy(&last, wide.mLevels.mData[1]->mBucket.PixelPtr(1, 1), 4);
  EXPECT_EQ(0x80102031u, last);
}

TEST(CPB_MipMap, PickMipHoldsTheLevel) {
  CPB_MipMap m(Plain(256, 256));
  const struct {
    int ask, level, width;
  } cases[] = {{-3, 0, 256}, {0, 0, 256}, {1, 1, 128}, {7, 7, 2}, {99, 7, 2}};
  for (const auto& c : cases) {
    m.PickMip(c.ask);
    EXPECT_EQ(static_cast<uint32_t>(c.level), m.mLevel) << c.ask;
    EXPECT_EQ(c.width, m.mCurrent->mWidth) << c.ask;
  }
  m.PickMip(0);
  EXPECT_EQ(&m.mBase, m.mCurrent);

  CPB_MipMap empty(static_cast<CPB_PixelBucket*>(nullptr));
  EXPECT_FALSE(empty.mValid);
  empty.PickMip(5);
  EXPECT_EQ(0u, empty.mLevel);
}

TEST(CPB_MipMap, OtherDepthsKeepTheBaseAlone) {
  CPB_PixelBucket b{};
  static uint16_t pixels[16 * 16];
  b.mBaseAddr = b.mRow0 = reinterpret_cast<unsigned char*>(pixels);
  b.mWidth = b.mHeight = 16;
  b.mPixelBits = 16;
  b.mRowBytes = b.mRowStep = 32;
  b.mValid = 1;
  CPB_MipMap m(&b);
  EXPECT_TRUE(m.mValid);
  EXPECT_EQ(0, m.Levels());
  m.PickMip(3);
  EXPECT_EQ(&m.mBase, m.mCurrent);
}

TEST(CPB_MipMap, SelectForPolygons) {
  CPB_MipMap m(Plain(256, 256));  // gradient scale 0.75, 7 levels
  CPB_MipMap bump(Plain(64, 64));  // 5 levels
  const struct {
    float dudx, dvdy;
    int level, bumpLevel;
  } cases[] = {
      {0.0f, 0.0f, 0, 0},        // no gradient: the base
      {2.0f, 0.0f, 7, 5},        // 1.5: exponent 0, the last level
      {1.0f, 0.0f, 6, 4},        // 0.75: one level up
      {0.0f, -0.25f, 4, 2},      // 0.1875: the sign and the axis do not matter
      {1.0f / 64, 0.0f, 0, 0},   // far below: held at 0
      {1e30f, 0.0f, 7, 5},       // far above: held at the last
  };
  for (const auto& c : cases) {
    CPB_ScannerGouraud s;
    s.SetTexture(&m.mBase, 0);
    s.mTextureMipMap = &m;
    s.mBumpMipMap = &bump;
    s.mDUDX = c.dudx;
    s.mDVDY = c.dvdy;
    SelectMIP(&s);
    EXPECT_EQ(c.level, s.mMipShift) << c.dudx << " " << c.dvdy;
    EXPECT_EQ(m.mCurrent, s.mTexture);
    EXPECT_EQ(255 >> c.level, s.mUMask) << c.dudx;
    EXPECT_EQ(255 >> c.level, s.mVMask) << c.dudx;
    EXPECT_EQ(static_cast<uint32_t>(c.bumpLevel), bump.mLevel) << c.dudx;
    EXPECT_EQ(bump.mCurrent, s.mBumpTexture);
  }
}

TEST(CPB_MipMap, MasksStayInsideTheLevel) {
  // 300 wide: level 3 is 37 wide while 299 >> 3 is 37.
  CPB_MipMap m(Plain(300, 300));
  CPB_ScannerGouraud s;
  s.SetTexture(&m.mBase, 0);
  s.mTextureMipMap = &m;
  m.mGradFactor = 1.0f;
  // Level 3 of 8: a gradient value in [1/32, 1/16).
  s.mDUDX = 0.04f / m.mGradScaleU;
  SelectMIP(&s);
  ASSERT_EQ(3, s.mMipShift);
  EXPECT_EQ(37, m.mCurrent->mWidth);
  EXPECT_EQ(36, s.mUMask);
  EXPECT_EQ(36, s.mVMask);
}

TEST(CPB_MipMap, SelectForLines) {
  CPB_MipMap m(Plain(256, 256));  // line scale sqrt(2) / 1 ... 1.414
  const struct {
    int32_t du, dv;
    int level;
  } cases[] = {
      // Steps are texels with 17 fraction bits, taken as fractions of the
      // base: one texel per pixel stays on the base, the whole texture per
      // pixel goes to the last level.
      {0, 0, 0},           {1, 1, 0},           {1 << 17, 1 << 17, 0}, {1 << 21, 1 << 21, 3},
      {-(1 << 24), 1 << 24, 6}, {1 << 25, 1 << 25, 7}, {1 << 25, 0, 0},
  };
  for (const auto& c : cases) {
    CPB_LineScanner ls;
    ls.texture = &m.mBase;
    ls.texMask[0] = ls.texMask[1] = 255;
    ls.attrStart[0] = -1024;
    ls.attrStart[1] = 4096;
    ls.attrStep[0] = c.du;
    ls.attrStep[1] = c.dv;
    SelectMIP(&m, &ls);
    EXPECT_EQ(static_cast<uint32_t>(c.level), m.mLevel) << c.du;
    EXPECT_EQ(m.mCurrent, ls.texture);
    EXPECT_EQ(255u >> c.level, ls.texMask[0]);
    EXPECT_EQ(-1024 >> c.level, ls.attrStart[0]);  // arithmetic
    EXPECT_EQ(4096 >> c.level, ls.attrStart[1]);
  }
  // A product of 0.2 (exponent -3) goes up (-3 >> 1) = -2 levels from the last.
  CPB_LineScanner ls;
  ls.texture = &m.mBase;
  m.mLineScale = 0.2f;
  ls.attrStep[0] = ls.attrStep[1] = 1 << 25;
  SelectMIP(&m, &ls);
  EXPECT_EQ(5u, m.mLevel);

  // Environment lines choose from their own texture steps.
  CPB_LineScannerEnv env;
  env.texture = &m.mBase;
  env.texMask[0] = env.texMask[1] = 255;
  env.mTexU = 1 << 20;
  env.mTexDU = env.mTexDV = 1 << 25;
  env.attrStep[0] = env.attrStep[1] = 0;
  SelectMIPLight(&m, &env);
  EXPECT_EQ(5u, m.mLevel);
  EXPECT_EQ(m.mCurrent, env.texture);
  EXPECT_EQ(1 << 15, env.mTexU);
  EXPECT_EQ(1 << 20, env.mTexDU);
  EXPECT_EQ(7u, env.texMask[0]);
}

}  // namespace
