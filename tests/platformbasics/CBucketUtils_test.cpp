#include "CBucketUtils.h"

#include <gtest/gtest.h>

#include "PixelTestBucket.h"

namespace {

TEST(CBucketUtils, SixteenToThirtyTwoTable) {
  struct Case {
    int format;
    uint16_t in;
    uint32_t out;
  } const cases[] = {
      {0, 0x7fff, 0x00f8f8f8u},  {0, 0x8000, 0u},          {kPB_Format16_565, 0xffff, 0x00f8fcf8u},
      {kPB_Format16_655, 0xffff, 0x00fcf8f8u}, {kPB_Format16_556, 0xffff, 0x00f8f8fcu},
  };
  for (const Case& c : cases) {
    TestBucket s(3, 2, 16, true, 2, c.format), d(3, 2, 32);
    s.Paint([&](int, int) { return c.in; });
    d.Paint([](int, int) { return 0x12345678u; });
    ASSERT_TRUE(CBucketUtils::BucketBlit16to32(d.b, s.b, 1.0f));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(c.out, d.Get32(x, y)) << c.format;
  }
}

TEST(CBucketUtils, SixteenToThirtyTwoOpacity) {
  TestBucket s(2, 1, 16), d(2, 1, 32);
  s.Paint([](int, int) { return 0x7fffu; });
  d.Paint([](int, int) { return 0xff000000u; });
  ASSERT_TRUE(CBucketUtils::BucketBlit16to32(d.b, s.b, 0.0f));
  EXPECT_EQ(0xff000000u, d.Get32(0, 0));
  ASSERT_TRUE(CBucketUtils::BucketBlit16to32(d.b, s.b, 0.5f));
  // c = 127: 0 toward 248 gives 123, alpha 255 toward 0 gives 255 - 127 = 128.
  EXPECT_EQ(0x807b7b7bu, d.Get32(1, 0));
  TestBucket wrong(3, 1, 32);
  EXPECT_FALSE(CBucketUtils::BucketBlit16to32(wrong.b, s.b, 1.0f));
  EXPECT_FALSE(CBucketUtils::BucketBlit16to32(d.b, d.b, 1.0f));
}

TEST(CBucketUtils, ThirtyTwoToSixteen) {
  struct Case {
    uint32_t in;
    float opacity;
    uint16_t out;
  } const cases[] = {
      {0xffffffffu, 1.0f, 0x7fff}, {0xff000000u, 1.0f, 0}, {0xffffffffu, 2.0f, 0x7fff}, {0x00f80808u, 2.0f, 0x7c21},
  };
  for (const Case& c : cases) {
    TestBucket s(5, 5, 32), d(5, 5, 16);
    s.Paint([&](int, int) { return c.in; });
    ASSERT_TRUE(CBucketUtils::BucketBlit32to16(d.b, s.b, c.opacity));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(c.out, d.Get16(x, y)) << std::hex << c.in;
  }
  // Opacity 0 re-encodes the destination: bit 15 of a 5-5-5 pixel drops.
  TestBucket s(1, 1, 32), d(1, 1, 16);
  d.Set16(0, 0, 0xffff);
  ASSERT_TRUE(CBucketUtils::BucketBlit32to16(d.b, s.b, 0.0f));
  EXPECT_EQ(0x7fff, d.Get16(0, 0));
  // 5-6-5 layout is set and used.
  TestBucket d565(1, 1, 16, true, 0, kPB_Format16_565);
  s.Set32(0, 0, 0xffffffffu);
  ASSERT_TRUE(CBucketUtils::BucketBlit32to16(d565.b, s.b, 1.0f));
  EXPECT_EQ(0xffdf, d565.Get16(0, 0)) << "five-bit green placed at its top";
  PB_Set16BitShifts(5, 5, 5);
}

TEST(CBucketUtils, EightBitIntoAlpha) {
  TestBucket s(3, 2, 8, false, 1), d(3, 2, 32);
  s.Paint([](int x, int y) { return x * 10u + y; });
  d.Paint([](int, int) { return 0x00abcdefu; });
  ASSERT_TRUE(CBucketUtils::BucketBlit8to32Alpha(d.b, s.b));
  EXPECT_EQ(0x15abcdefu, d.Get32(2, 1));
  EXPECT_EQ(0x00abcdefu, d.Get32(0, 0));
}

TEST(CBucketUtils, ThirtyTwoToTwentyFour) {
  TestBucket s(3, 2, 32);
  s.Paint([](int x, int y) { return 0xff000000u | (x << 16) | (y << 8) | 0x40u; });
  CPB_Offscreen* off = CBucketUtils::Convert32To24(s.b);
  ASSERT_NE(nullptr, off);
  ASSERT_EQ(24u, off->mBucket.mDepth);
  const unsigned char* p = off->mBucket.PixelPtr(2, 1);
  EXPECT_EQ(2, p[0]);
  EXPECT_EQ(1, p[1]);
  EXPECT_EQ(0x40, p[2]);
  delete off;
}

TEST(CBucketUtils, NormalizeEightBit) {
  TestBucket s(101, 1, 8), d(101, 1, 8);
  s.Paint([](int x, int) { return 10u + x; });
  float scale = 0, offset = 0;
  ASSERT_TRUE(CBucketUtils::NormalizeBucket8(d.b, s.b, scale, offset));
  EXPECT_EQ(0, d.Get8(0, 0));
  EXPECT_EQ(254, d.Get8(100, 0));
  EXPECT_FLOAT_EQ(100.0f / 255.0f, scale);
  EXPECT_FLOAT_EQ(10.0f, offset);
  TestBucket flat(4, 4, 8), small(2, 2, 8);
  flat.Paint([](int, int) { return 7u; });
  scale = offset = 42;
  EXPECT_FALSE(CBucketUtils::NormalizeBucket8(d.b, flat.b, scale, offset));
  EXPECT_EQ(42.0f, scale);
  EXPECT_FALSE(CBucketUtils::NormalizeBucket8(small.b, s.b, scale, offset)) << "destination too small";
}

TEST(CBucketUtils, ChannelDisplay) {
  const unsigned p = 0x80c86432u;  // a 128, r 200, g 100, b 50
  EXPECT_EQ(0x00c86464u, CBucketUtils::ChopShowR(p, 0));
  EXPECT_EQ(0x00326432u, CBucketUtils::ChopShowG(p, 0));
  EXPECT_EQ(0x00191932u, CBucketUtils::ChopShowB(p, 0));
  EXPECT_EQ(0x00808080u, CBucketUtils::ChopShowA(p, 0));
  EXPECT_EQ(0x004c4c4cu, CBucketUtils::ChopShowY(0xffff0000u, 0));
  EXPECT_EQ(0x00545454u, CBucketUtils::ChopShowCb(0xffff0000u, 0));
  EXPECT_EQ(0x00ffffffu, CBucketUtils::ChopShowCr(0xffff0000u, 0));
  EXPECT_EQ(0xff4c54ffu, CBucketUtils::ChopShowYCbCr(0xffff0000u, 0));
}

TEST(CBucketUtils, TileCoversTheBucket) {
  TestBucket tile(3, 2, 32), d(7, 5, 32);
  tile.Paint([](int x, int y) { return 0xff000000u | (x << 8) | y; });
  ASSERT_TRUE(CBucketUtils::TileABucket(d.b, tile.b, 0));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(0xff000000u | ((x % 3) << 8) | (y % 2), d.Get32(x, y)) << x << "," << y;
  TestBucket empty(0, 0, 32);
  EXPECT_TRUE(CBucketUtils::TileABucket(d.b, empty.b, 0));
}

TEST(CBucketUtils, DrawTiledPhase) {
  TestBucket tile(16, 4, 32), d(40, 6, 32);
  tile.Paint([](int x, int) { return 0xff000000u | x; });
  CPB_PixelFX fx;
  CPB_Rect r{4, 1, 36, 5};
  PB_DrawTiled(&d.b, &tile.b, r, 0, -1, &fx);
  EXPECT_EQ(0xff00000fu, d.Get32(4, 1)) << "row starts at left - 15";
  EXPECT_EQ(0xff000000u, d.Get32(5, 4));
  EXPECT_EQ(0u, d.Get32(3, 1)) << "outside rect";
  EXPECT_EQ(0u, d.Get32(36, 1));
  EXPECT_EQ(0u, d.Get32(10, 0));
  EXPECT_EQ(0u, d.Get32(10, 5));
  EXPECT_EQ(-32768, fx.mClipRect.left) << "clip restored";
}

}  // namespace
