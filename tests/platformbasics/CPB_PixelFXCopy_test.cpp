/*
 * Blits small pictures between buckets and compares the pixels with values worked out by hand or
 * by small reference functions. A typical test paints source and destination, sets clip,
 * transparency or procedure on the CPB_PixelFX object, makes the call and reads pixels back. Those
 * settings persist between calls on one object, so tests that reuse it change them step by step.
 * Weights run from 0 to 256 and results are cut down, so white over black at weight 255 gives 254.
 * Many cases pair opposite row orders with uneven row padding, which would expose a mixed-up
 * stride.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "CPB_PixelFX.h"
#include "PixelTestBucket.h"

namespace {

// ---- copies between depths ----

// A distinct value per pixel, as the depth stores it (24-bit: red, green,
// blue in memory order).
uint32_t Pattern(unsigned depth, int x, int y) {
  // The value is what a pixel's bytes add up to, lowest address first, so a 24-bit pixel has red
  // in its low byte while a 32-bit one has blue there. The channels fit a byte for the 3 x 2
  // pictures painted with it: 32-bit red tops out at 40 * 2 + 10 = 90.
  switch (depth) {
    case 8:
      return static_cast<uint32_t>(10 + x + 10 * y);
    case 16:
      return static_cast<uint32_t>(0x1234 + x + 16 * y);
    case 24:
      return static_cast<uint32_t>((0x10 + x) | ((0x80 + y) << 8) | ((0xf0 - x) << 16));  // r, g, b
    default:
      return 0x80000000u | static_cast<uint32_t>((40 * x + 10) << 16) | static_cast<uint32_t>((50 * y + 20) << 8) |
             static_cast<uint32_t>(x + 3 * y + 5);
  }
}

// Adds blue, green and bits 15 to 23, which are twice red with green's top bit below it. The
// largest sum, 255 + 255 + 511 = 1021, shifts down to 255, so the result fits a byte.
uint32_t Gray(uint32_t p) { return ((p & 0xff) + ((p >> 8) & 0xff) + ((p >> 15) & 0x1ff)) >> 2; }

struct DepthCase {
  unsigned src, dst;
  bool ok;
};

// Expected destination pixel after a whole-bucket copy; `old` is what the
// destination held.
uint32_t Converted(const DepthCase& c, uint32_t s, uint32_t old) {
  // Pairs with no conversion fall through to the old pixel, so a refused blit must also leave the
  // destination alone. From 8 bits the old alpha survives; from 24 bits alpha becomes 0.
  if (c.src == c.dst) return s;
  if (c.src == 8 && c.dst == 32) return (old & 0xff000000u) | s << 16 | s << 8 | s;
  if (c.src == 24 && c.dst == 32) return ((s & 0xff) << 16) | (s & 0xff00) | ((s >> 16) & 0xff);
  if (c.src == 32 && c.dst == 24) return ((s >> 16) & 0xff) | (s & 0xff00) | ((s & 0xff) << 16);
  if (c.src == 32 && c.dst == 8) return Gray(s);
  return old;
}

TEST(CPB_PixelFXCopy, BlitBetweenDepths) {
  const DepthCase cases[] = {
      {8, 8, true},    {8, 16, false},  {8, 24, false},  {8, 32, true},   {16, 8, false},  {16, 16, true},
      {16, 24, false}, {16, 32, false}, {24, 8, false},  {24, 16, false}, {24, 24, true},  {24, 32, true},
      {32, 8, true},   {32, 16, false}, {32, 24, true},  {32, 32, true},
  };
  const int W = 3, H = 2;
  for (const DepthCase& c : cases)
    for (int order = 0; order < 4; ++order) {
      const bool srcTopDown = order & 1, dstTopDown = order & 2;
      TestBucket src(W, H, c.src, srcTopDown, 2), dst(W, H, c.dst, dstTopDown, 1);
      src.Paint([&](int x, int y) { return Pattern(c.src, x, y); });
      const auto old = [](int x, int y) { return 0x7f6e5d4cu + static_cast<uint32_t>(x + 7 * y); };
      dst.Paint(old);
      // Shifting a 32-bit word by 32 is undefined, hence the separate case for that depth.
      const uint32_t mask = c.dst == 32 ? 0xffffffffu : (1u << c.dst) - 1;
      CPB_PixelFX fx;
      EXPECT_EQ(c.ok, fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 0, 0) != 0)
          << c.src << " -> " << c.dst << " order " << order;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const auto bytes = dst.Bytes(x, y);
          uint32_t got = 0;
          for (size_t k = 0; k < bytes.size(); ++k) got |= static_cast<uint32_t>(bytes[k]) << (8 * k);
          EXPECT_EQ(Converted(c, Pattern(c.src, x, y), old(x, y) & mask) & mask, got)
              << c.src << " -> " << c.dst << " order " << order << " at " << x << "," << y;
        }
    }
}

TEST(CPB_PixelFXCopy, UnequalSizesOfUnscaledDepths) {
  CPB_PixelFX fx;
  CPB_Rect small{0, 0, 1, 1};
  struct Case {
    unsigned src, dst;
    bool ok;
  };
  // A 1 x 1 source meets a 2 x 2 destination here. For 16 bits the call still reports success
  // although the probed pixel keeps its 0; the other pairs are refused.
  const Case cases[] = {{16, 16, true}, {8, 8, false}, {8, 32, false}, {24, 32, false}, {32, 24, false}};
  for (const Case& c : cases) {
    TestBucket src(2, 2, c.src), dst(2, 2, c.dst);
    src.Paint([](int, int) { return 0xffffffffu; });
    dst.Paint([](int, int) { return 0u; });
    EXPECT_EQ(c.ok, fx.BucketBlit(&dst.b, nullptr, &src.b, &small, 0, 0) != 0) << c.src << " -> " << c.dst;
    EXPECT_EQ(0u, dst.Bytes(1, 1)[0]) << "nothing copied, " << c.src << " -> " << c.dst;
  }
}

TEST(CPB_PixelFXCopy, GrayConversionIgnoresClipAndKeepsRequestedRectangles) {
  TestBucket src(3, 2, 32), dst(3, 2, 8, false);
  src.Paint([](int x, int y) { return Pattern(32, x, y); });
  CPB_PixelFX fx;
  fx.mClipRect = {0, 0, 1, 1};
  ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 0, 0));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Gray(Pattern(32, x, y)), dst.Get8(x, y));
  CPB_Rect bigger{0, 0, 3, 1};
  CPB_Rect one{0, 0, 1, 1};
  EXPECT_FALSE(fx.BucketBlit(&dst.b, &one, &src.b, &bigger, 0, 0)) << "sizes must match";
}

TEST(CPB_PixelFXCopy, GrayOfWorkedPixel) {
  TestBucket src(1, 1, 32), dst(1, 1, 8);
  src.Set32(0, 0, 0xffff8000u);  // red 255, green 128, blue 0
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketBlit32To8(dst.b, src.b));
  EXPECT_EQ(159, dst.Get8(0, 0)) << "(0 + 128 + 511) >> 2";
  TestBucket wide(2, 1, 8), src24(1, 1, 24);
  EXPECT_FALSE(fx.BucketBlit32To8(wide.b, src.b));
  EXPECT_FALSE(fx.BucketBlit32To8(dst.b, src24.b));
}

// ---- clip, transparency, recorded rectangles ----

TEST(CPB_PixelFXCopy, BlitHonoursClipAndRecordsRequestedRectangles) {
  TestBucket src(4, 4, 32), dst(4, 4, 32);
  src.Paint([](int x, int y) { return 0xff000000u | static_cast<uint32_t>(x + 10 * y); });
  dst.Paint([](int, int) { return 0u; });
  CPB_PixelFX fx;
  fx.mClipRect = {2, 2, 10, 10};
  // Source column -1 does not exist and would land on destination column 1, which the clip drops
  // too. What remains is the 2 x 2 block starting at (2, 2), since the bucket ends at 4. The
  // recorded rectangles keep the requested edges, -1 and 5, not the trimmed ones.
  CPB_Rect from{-1, 0, 3, 4}, to{1, 1, 5, 5};
  ASSERT_TRUE(fx.BucketBlit(&dst.b, &to, &src.b, &from, 0, 0));
  EXPECT_EQ(-1, fx.mLastSrcRect.left);
  EXPECT_EQ(5, fx.mLastDstRect.right);
  EXPECT_EQ(0u, dst.Get32(1, 1));
  EXPECT_EQ(0u, dst.Get32(3, 1));
  // destination (x, y) shows source (x - 2, y - 1)
  EXPECT_EQ(0xff000000u | 10, dst.Get32(2, 2));
  EXPECT_EQ(0xff000000u | 21, dst.Get32(3, 3));
}

TEST(CPB_PixelFXCopy, FullyTransparentBlitIsTrueAndDrawsNothing) {
  TestBucket src(2, 2, 32), dst(2, 2, 32);
  src.Paint([](int, int) { return 0xffffffffu; });
  dst.Paint([](int, int) { return 0u; });
  CPB_PixelFX fx;
  // Drawing nothing, at weight 0 or with a clip that misses, counts as success; a null or invalid
  // source is a failure.
  fx.mTransparency = 1.0f;
  EXPECT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 0, 0));
  fx.mTransparency = 0.0f;
  fx.mClipRect = {5, 5, 9, 9};
  EXPECT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 0, 0)) << "clip misses the bucket";
  EXPECT_EQ(0u, dst.Get32(0, 0));
  EXPECT_FALSE(fx.BucketBlit(&dst.b, nullptr, nullptr, nullptr, 0, 0));
  src.b.mValid = 0;
  EXPECT_FALSE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 0, 0));
}

TEST(CPB_PixelFXCopy, WhiteOverBlackWithAndWithoutAlphaFlag) {
  for (unsigned char sampled : {0, 1})
    for (int size : {1, 2}) {  // equal and resampled paths
      TestBucket src(1, 1, 32), dst(size, 1, 32);
      src.Set32(0, 0, 0xffffffffu);
      CPB_PixelFX fx;
      dst.Paint([](int, int) { return 0xff000000u; });
      // With the flag the weight is the source alpha, 255, so 255 * 255 / 256 is cut down to 254;
      // the alpha byte stays ff because both sides hold ff. Without it the weight is 256, a plain
      // copy.
      ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, sampled, 1));
      EXPECT_EQ(0xfffefefeu, dst.Get32(size - 1, 0)) << "weight 255; size " << size;
      dst.Paint([](int, int) { return 0xff000000u; });
      ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, sampled, 0));
      EXPECT_EQ(0xffffffffu, dst.Get32(size - 1, 0)) << "size " << size;
    }
}

// Every combination of transparency, alpha flag and procedure follows the
// combine rule, whether or not the rows are word aligned.
TEST(CPB_PixelFXCopy, EqualCopyFollowsTheCombineRuleAlignedOrNot) {
  std::srand(11);
  // rand is only promised to reach 32767, so two draws are combined to vary the high bits as well.
  const auto rnd = [] { return (static_cast<uint32_t>(std::rand()) << 16) ^ static_cast<uint32_t>(std::rand()); };
  for (float transparency : {0.0f, 0.3f})
    for (unsigned char alpha : {0, 1})
      for (PBX_ChopProc proc : {static_cast<PBX_ChopProc>(nullptr), &PBX_ChopScreen})
        for (int shift : {0, 1}) {
          TestBucket src(5, 3, 32, true, 8), dst(5, 3, 32, false, 8);
          CPB_PixelBucket s = src.b, d = dst.b;
          // The descriptors are copies whose base moves by one byte. UpdateDerived has to run
          // before PixelPtr is used, since the address of row 0 is derived from the base.
          s.mBaseAddr += shift;
          d.mBaseAddr += shift;
          s.UpdateDerived();
          d.UpdateDerived();
          uint32_t S[3][5], D[3][5];
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
              S[y][x] = rnd();
              D[y][x] = rnd();
              std::memcpy(s.PixelPtr(x, y), &S[y][x], 4);
              std::memcpy(d.PixelPtr(x, y), &D[y][x], 4);
            }
          CPB_PixelFX fx;
          fx.mTransparency = transparency;
          fx.SetChopProc(proc);
          ASSERT_TRUE(fx.BucketBlit(&d, nullptr, &s, nullptr, 0, alpha));
          // At 0.3 this is 256 - 76 = 180, and a pixel alpha of 255 then gives weight (255 * 180)
          // >> 8 = 179. The alpha is taken from K, so a procedure can change the weight as well as
          // the colour.
          const int opacity = 256 - static_cast<int>(transparency * 256);
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
              const uint32_t K = proc ? proc(S[y][x], D[y][x]) : S[y][x];
              int w = opacity;
              if (alpha) w = opacity < 256 ? static_cast<int>(((K >> 24) * static_cast<uint32_t>(opacity)) >> 8)
                                           : static_cast<int>(K >> 24);
              uint32_t got;
              std::memcpy(&got, d.PixelPtr(x, y), 4);
              ASSERT_EQ(RefMix(D[y][x], K, w), got)
                  << "t=" << transparency << " alpha=" << int(alpha) << " proc=" << (proc != nullptr)
                  << " shift=" << shift << " at " << x << "," << y;
            }
        }
}

TEST(CPB_PixelFXCopy, PlainCopyInsideOneBucketToleratesOverlap) {
  for (bool topDown : {true, false})
    for (int dy : {1, -1}) {
      TestBucket t(3, 5, 32, topDown);
      const auto orig = [](int x, int y) { return static_cast<uint32_t>(100 * y + x); };
      t.Paint(orig);
      CPB_PixelFX fx;
      // With dy = 1, source row 1 lands on row 2, which is itself still to be read; copying from
      // the top down would smear row 1 over the rest. With dy = -1 the danger is reversed, and the
      // two row orders swap which direction is which in memory. Target column 3 lies outside the
      // 3-pixel bucket, so it is not checked.
      CPB_Rect from{0, 1, 3, 4}, to{1, 1 + dy, 4, 4 + dy};
      ASSERT_TRUE(fx.BucketBlit(&t.b, &to, &t.b, &from, 0, 0));
      for (int y = 1 + dy; y < 4 + dy; ++y)
        for (int x = 1; x < 3; ++x)
          EXPECT_EQ(orig(x - 1, y - dy), t.Get32(x, y)) << "topDown " << topDown << " dy " << dy << " at " << x << ","
                                                         << y;
    }
}

// ---- resampling ----

// One row of a 32-bit bucket whose channels all hold `v[x]`.
TestBucket Row32(std::initializer_list<uint32_t> v) {
  TestBucket t(static_cast<int>(v.size()), 1, 32);
  int x = 0;
  // The product repeats the value in all four channels as long as it is at most 255: 51 gives
  // 0x33333333.
  for (uint32_t c : v) t.Set32(x++, 0, c * 0x01010101u);
  return t;
}

std::vector<uint32_t> Channel0(const TestBucket& t, int y = 0) {
  std::vector<uint32_t> out;
  for (int x = 0; x < t.b.mWidth; ++x) out.push_back(t.Get32(x, y) & 0xff);
  return out;
}

TEST(CPB_PixelFXCopy, NearestSamplingFourColumnsIntoThree) {
  // The step is (4 << 16) / 3 = 87381, so the samples fall at 0, 1.33 and 2.67 and are cut down to
  // columns 0, 1 and 2. The value 40 is never picked.
  TestBucket src = Row32({10, 20, 30, 40}), dst(3, 1, 32);
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 0, 0));
  EXPECT_EQ((std::vector<uint32_t>{10, 20, 30}), Channel0(dst));
}

TEST(CPB_PixelFXCopy, FilteredSamplingAveragesWholeColumnsWhenShrinking) {
  // Column 2 counts whole for the first pixel although the step is 2.5: (10 + 20 + 30) / 3 = 20,
  // and (40 + 51) / 2 = 45.5 is cut to 45.
  TestBucket src = Row32({10, 20, 30, 40, 51}), dst(2, 1, 32);
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 1, 0));
  EXPECT_EQ((std::vector<uint32_t>{20, 45}), Channel0(dst));
  EXPECT_EQ(0x2d2d2d2du, dst.Get32(1, 0)) << "alpha averaged too";
}

TEST(CPB_PixelFXCopy, FilteredSamplingWithEqualWidthsTakesSingleRows) {
  TestBucket src(2, 3, 32), dst(2, 2, 32);
  // The rows hold 10, 110 and 210, so blending rows 1 and 2 half and half would give 160 instead
  // of the expected 110.
  src.Paint([](int, int y) { return (10u + 100u * static_cast<uint32_t>(y)) * 0x01010101u; });
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 1, 0));
  EXPECT_EQ(10u, dst.Get32(0, 0) & 0xff);
  EXPECT_EQ(110u, dst.Get32(1, 1) & 0xff) << "row 1 alone, though the step lands half way to row 2";
}

TEST(CPB_PixelFXCopy, FilteredMagnificationRepeatsTheLastColumnAndRow) {
  TestBucket src(2, 2, 32), dst(4, 4, 32);
  // Steps of one half visit 0, 0.5, 1 and 1.5. At 1.5 there is no column 2 to mix with, so column
  // 1 stands alone and 100 appears twice. Rows behave alike: destination row 1 adds half of 50,
  // which is 25, and row 3 adds the full 50.
  src.Paint([](int x, int y) { return 0xff000000u | static_cast<uint32_t>(100 * x + 50 * y); });
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 1, 0));
  EXPECT_EQ((std::vector<uint32_t>{0, 50, 100, 100}), Channel0(dst, 0));
  EXPECT_EQ((std::vector<uint32_t>{25, 75, 125, 125}), Channel0(dst, 1));
  EXPECT_EQ((std::vector<uint32_t>{50, 100, 150, 150}), Channel0(dst, 3));
}

// Two buckets of sizes of their own, opposite row orders and different row
// padding, resampled into each other: every destination pixel must come
// from the source pixel its 16.16 steps name, so a row-stride or row-order
// mix-up shows in whole regions.
TEST(CPB_PixelFXCopy, NearestResamplingBetweenBucketsOfTheirOwnLayouts) {
  TestBucket small(7, 5, 32, false, 12), large(13, 9, 32, true, 4);
  // A source pixel carries its own coordinates, x in red and y in green, so a wrong result names
  // the pixel it came from.
  const auto code = [](int x, int y) { return 0xff000000u | static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y) << 8 | 0x5a; };
  small.Paint(code);
  large.Paint([](int, int) { return 0x11111111u; });
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketBlit(&large.b, nullptr, &small.b, nullptr, 0, 0));
  // The step is rounded down before it is multiplied, so its error grows along the row: 458752 /
  // 13 = 35288, and column 12 reads 423456 >> 16 = 6. The expected value has to do the same sums
  // in the same order.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x)
      ASSERT_EQ(code(static_cast<int>((x * ((7 << 16) / 13)) >> 16), static_cast<int>((y * ((5 << 16) / 9)) >> 16)),
                large.Get32(x, y))
          << "enlarged at " << x << "," << y;

  // And back: the large bucket now holds the worked values above.
  small.Paint([](int, int) { return 0u; });
  ASSERT_TRUE(fx.BucketBlit(&small.b, nullptr, &large.b, nullptr, 0, 0));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const int lx = static_cast<int>((x * ((13 << 16) / 7)) >> 16), ly = static_cast<int>((y * ((9 << 16) / 5)) >> 16);
      ASSERT_EQ(large.Get32(lx, ly), small.Get32(x, y)) << "shrunk at " << x << "," << y;
    }

  // A sub-rectangle into a sub-rectangle: pixels around the target stay.
  large.Paint([](int, int) { return 0x11111111u; });
  small.Paint(code);
  const CPB_Rect from{1, 1, 5, 4}, to{3, 2, 11, 8};  // 4 x 3 into 8 x 6: each pixel twice each way
  ASSERT_TRUE(fx.BucketBlit(&large.b, &to, &small.b, &from, 0, 0));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x) {
      // The far corner (10, 7) comes from source (1 + 7 / 2, 1 + 5 / 2) = (4, 3), the last pixel
      // inside the source rectangle.
      const bool inside = x >= 3 && x < 11 && y >= 2 && y < 8;
      ASSERT_EQ(inside ? code(1 + (x - 3) / 2, 1 + (y - 2) / 2) : 0x11111111u, large.Get32(x, y)) << x << "," << y;
    }
}

TEST(CPB_PixelFXCopy, BilinearAlphaDoesNotWrap) {
  TestBucket src(2, 1, 32), dst(4, 1, 32);
  // Alpha falls from left to right, so the difference to be scaled is negative in the top byte,
  // where a borrow or lost sign would show. Half way from 255 to 0 is 127.5, cut to 0x7f.
  src.Set32(0, 0, 0xff000000u);
  src.Set32(1, 0, 0x00000000u);
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 1, 0));
  EXPECT_EQ(0x7f000000u, dst.Get32(1, 0));
}

TEST(CPB_PixelFXCopy, FilteredMagnificationWithAlphaMatchesGeneralRule) {
  // Rows given to the scan-line blend and rows mixed pixel by pixel (with a
  // procedure that returns its input unchanged) must agree.
  struct Keep {
    static unsigned int Proc(unsigned int s, unsigned int) { return s; }
  };
  std::srand(3);
  TestBucket src(3, 2, 32), a(7, 5, 32), b(7, 5, 32);
  src.Paint([](int, int) { return (static_cast<uint32_t>(std::rand()) << 16) ^ static_cast<uint32_t>(std::rand()); });
  a.Paint([](int x, int y) { return 0x20406080u + static_cast<uint32_t>(x * 9 + y * 77); });
  b.Paint([](int x, int y) { return 0x20406080u + static_cast<uint32_t>(x * 9 + y * 77); });
  CPB_PixelFX fast, general;
  // Keep hands back the source pixel, so the combine rule is unchanged and only the route to the
  // result differs.
  general.SetChopProc(&Keep::Proc);
  ASSERT_TRUE(fast.BucketBlit(&a.b, nullptr, &src.b, nullptr, 1, 1));
  ASSERT_TRUE(general.BucketBlit(&b.b, nullptr, &src.b, nullptr, 1, 1));
  EXPECT_EQ(b.Snapshot(), a.Snapshot());
}

// With the alpha flag the weight comes from the procedure's result, so clearing alpha gives weight
// 0. The source painted below has alpha 255: were the weight read before the procedure ran, white
// would be drawn.
unsigned int ClearAlpha(unsigned int s, unsigned int) { return s & 0x00ffffffu; }

TEST(CPB_PixelFXCopy, FilteredCopyWithAlphaAndTransparentProcedureLeavesDestination) {
  TestBucket src(2, 2, 32), dst(5, 3, 32);
  src.Paint([](int, int) { return 0xffffffffu; });
  dst.Paint([](int x, int y) { return 0x12345678u + static_cast<uint32_t>(x + y); });
  const auto before = dst.Snapshot();
  CPB_PixelFX fx;
  fx.SetChopProc(ClearAlpha);
  ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 1, 1));
  EXPECT_EQ(before, dst.Snapshot());
}

TEST(CPB_PixelFXCopy, ResamplingWorkersRefuseZeroExtents) {
  TestBucket src(2, 2, 32), dst(2, 2, 32);
  CPB_PixelFX fx;
  CPB_Rect empty{1, 1, 1, 2}, whole{0, 0, 2, 2};
  EXPECT_FALSE(fx.BucketBlitNotEqualRect32(&dst.b, &whole, &src.b, &empty, 256, 0, nullptr));
  EXPECT_FALSE(fx.BucketBlitSampledRect32(&dst.b, &empty, &src.b, &whole, 256, 0, nullptr));
  CPB_Rect past{0, 0, 3, 2};
  EXPECT_FALSE(fx.BucketBlitNotEqualRect32(&dst.b, &whole, &src.b, &past, 256, 0, nullptr));
  TestBucket src8(2, 2, 8);
  CPB_Rect one{0, 0, 1, 1};
  EXPECT_FALSE(fx.BucketBlitEqualRect32(&dst.b, &whole, &src8.b, &whole, 256, 0, nullptr));
  EXPECT_FALSE(fx.BucketBlitSampledRect32(&dst.b, &one, &src8.b, &whole, 256, 0, nullptr));

  // Rectangles spanning the whole coordinate range are not inside any
  // bucket: refused, not taken for empty ones, and the source area the equal
  // copy derives from them must fit as well.
  const CPB_Rect span{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, farSource{INT_MAX - 1, 0, INT_MAX, 2};
  CPB_Rect column{0, 0, 2, 2};
  EXPECT_FALSE(fx.BucketBlitEqualRect32(&dst.b, &span, &src.b, &span, 256, 0, nullptr));
  EXPECT_FALSE(fx.BucketBlitEqualRect32(&dst.b, &column, &src.b, &farSource, 256, 0, nullptr));
  EXPECT_FALSE(fx.BucketBlitResize32(&dst.b, span, &src.b, whole));
  EXPECT_FALSE(fx.BucketBlitResize32(&dst.b, whole, &src.b, span));
  TestBucket alpha(2, 2, 8);
  EXPECT_FALSE(fx.BucketBlitExtractAlpha8From32(&alpha.b, &span, &src.b, &whole));
}

TEST(CPB_PixelFXCopy, ResamplingToOnePixel) {
  TestBucket src = Row32({10, 20, 30, 40, 50}), dst(1, 1, 32);
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 0, 0));
  EXPECT_EQ(10u, dst.Get32(0, 0) & 0xff);
  ASSERT_TRUE(fx.BucketBlit(&dst.b, nullptr, &src.b, nullptr, 1, 0));
  EXPECT_EQ(30u, dst.Get32(0, 0) & 0xff) << "average of all five columns";
}

// ---- bilinear resize ----

TEST(CPB_PixelFXCopy, Resize32WorkedRow) {
  TestBucket src(3, 3, 32), dst(5, 5, 32, false);
  src.Paint([](int x, int) { return 100u * static_cast<uint32_t>(x); });
  CPB_PixelFX fx;
  // Subtracting 65537 keeps the last position, 4 * 32767 = 131068, just under column 2 at 131072,
  // so its right-hand neighbour is still inside the source. The last pixel is therefore 100 + (100
  // * 255 >> 8) = 199, not 200.
  ASSERT_TRUE(fx.BucketBlitResize32(&dst.b, CPB_Rect{0, 0, 5, 5}, &src.b, CPB_Rect{0, 0, 3, 3}));
  // step (3 * 65536 - 65537) / 4 = 32767: fractions 0, 127, 255 of each pair
  EXPECT_EQ((std::vector<uint32_t>{0, 49, 99, 149, 199}), Channel0(dst, 0));
  EXPECT_EQ((std::vector<uint32_t>{0, 49, 99, 149, 199}), Channel0(dst, 4));
}

TEST(CPB_PixelFXCopy, Resize32EdgeSizes) {
  TestBucket src(3, 3, 32), dst(4, 4, 32);
  src.Paint([](int x, int y) { return static_cast<uint32_t>(1 + x + 10 * y); });
  dst.Paint([](int, int) { return 0xdddddddd; });
  CPB_PixelFX fx;
  TestBucket thin(2, 5, 32);
  // A source two columns wide is refused here, while an empty target rectangle is a success with
  // nothing to do.
  EXPECT_FALSE(fx.BucketBlitResize32(&dst.b, CPB_Rect{0, 0, 4, 4}, &thin.b, CPB_Rect{0, 0, 2, 5}));
  EXPECT_TRUE(fx.BucketBlitResize32(&dst.b, CPB_Rect{0, 0, 0, 4}, &src.b, CPB_Rect{0, 0, 3, 3}));
  // One pixel wide or high: the first source column or row.
  ASSERT_TRUE(fx.BucketBlitResize32(&dst.b, CPB_Rect{0, 0, 1, 1}, &src.b, CPB_Rect{0, 0, 3, 3}));
  EXPECT_EQ(1u, dst.Get32(0, 0));
  // Four rows from three give a step of 131071 / 3 = 43690. Row 3 is at 131070, which is source
  // row 1 with fraction 255, and 11 + (10 * 255 >> 8) = 20.
  ASSERT_TRUE(fx.BucketBlitResize32(&dst.b, CPB_Rect{1, 0, 2, 4}, &src.b, CPB_Rect{0, 0, 3, 3}));
  EXPECT_EQ(1u, dst.Get32(1, 0));
  EXPECT_EQ(20u, dst.Get32(1, 3) & 0xff) << "last row samples just short of the last source row: mix(11, 21, 255)";
  EXPECT_EQ(0xddddddddu, dst.Get32(2, 0));
  // Equal sizes copy.
  ASSERT_TRUE(fx.BucketBlitResize32(&dst.b, CPB_Rect{1, 1, 4, 4}, &src.b, CPB_Rect{0, 0, 3, 3}));
  EXPECT_EQ(23u, dst.Get32(3, 3));
}

// ---- masks ----

TEST(CPB_PixelFXCopy, ColourThroughFullMaskOverBlack) {
  TestBucket mask(2, 1, 8), dst(4, 2, 32);
  mask.Set8(0, 0, 255);
  mask.Set8(1, 0, 0);
  dst.Paint([](int, int) { return 0xff000000u; });
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketBlit32FromGray8(&dst.b, nullptr, &mask.b, nullptr, 0xffffffffu));
  EXPECT_EQ(0xfffefefeu, dst.Get32(0, 0)) << "mask 255 mixes with weight 255";
  EXPECT_EQ(0xfffefefeu, dst.Get32(1, 1)) << "mask stretched over the destination";
  EXPECT_EQ(0xff000000u, dst.Get32(2, 0));
  // Unlike BucketBlit, which returns true at full transparency, the mask blits report failure.
  fx.mTransparency = 1.0f;
  EXPECT_FALSE(fx.BucketBlit32FromGray8(&dst.b, nullptr, &mask.b, nullptr, 0xffffffffu));
  fx.mTransparency = 0.5f;
  dst.Paint([](int, int) { return 0u; });
  ASSERT_TRUE(fx.BucketBlit32FromGray8(&dst.b, nullptr, &mask.b, nullptr, 0xffffffffu));
  EXPECT_EQ(0x7e7e7e7eu, dst.Get32(0, 0)) << "weight (255 * 128) >> 8 = 127 gives 126";
  TestBucket dst8(2, 1, 8);
  fx.mTransparency = 0.0f;
  EXPECT_FALSE(fx.BucketBlit32FromGray8(&dst8.b, nullptr, &mask.b, nullptr, 0xffffffffu));
}

TEST(CPB_PixelFXCopy, MaskBlitWithProcedureAndClip) {
  TestBucket mask(3, 3, 8), dst(3, 3, 32);
  mask.Paint([](int, int) { return 255u; });
  dst.Paint([](int, int) { return 0x00102030u; });
  CPB_PixelFX fx;
  fx.SetChopProc(PBX_ChopAdd);
  fx.mClipRect = {1, 1, 2, 2};
  ASSERT_TRUE(fx.BucketBlit32FromGray8(&dst.b, nullptr, &mask.b, nullptr, 0xff010101u));
  // The procedure is given the colour first and the destination pixel second. Its result, not the
  // colour, is then mixed in with the mask value as weight.
  const uint32_t K = PBX_ChopAdd(0xff010101u, 0x00102030u);
  EXPECT_EQ(RefMix(0x00102030u, K, 255), dst.Get32(1, 1));
  EXPECT_EQ(0x00102030u, dst.Get32(0, 0));
  fx.mClipRect = {5, 5, 6, 6};
  EXPECT_TRUE(fx.BucketBlit32FromGray8(&dst.b, nullptr, &mask.b, nullptr, 0));
  EXPECT_EQ(0x00102030u, dst.Get32(0, 0));
}

TEST(CPB_PixelFXCopy, MaskBlitWithoutResampling) {
  TestBucket mask(2, 2, 8), dst(3, 3, 32);
  mask.Paint([](int x, int y) { return x == 0 && y == 0 ? 255u : 128u; });
  dst.Paint([](int, int) { return 0u; });
  CPB_PixelFX fx;
  // A null point is refused because the copy has no place to go, whereas a null source rectangle
  // stands for the whole mask.
  EXPECT_FALSE(fx.BucketBlit32FromGray8WNoResample(&dst.b, nullptr, &mask.b, nullptr, 0xffffffffu));
  CPB_Point at{2, 2};
  ASSERT_TRUE(fx.BucketBlit32FromGray8WNoResample(&dst.b, &at, &mask.b, nullptr, 0xffffffffu));
  EXPECT_EQ(0xfefefefeu, dst.Get32(2, 2)) << "only the mask's top-left pixel fits";
  EXPECT_EQ(0u, dst.Get32(1, 1));
  at = {0, 0};
  fx.mClipRect = {-5, -5, 0, 0};
  EXPECT_TRUE(fx.BucketBlit32FromGray8WNoResample(&dst.b, &at, &mask.b, nullptr, 0xffffffffu));
  EXPECT_EQ(0u, dst.Get32(0, 0)) << "clip misses the bucket";
  // The clip only decides between drawing and not drawing: {-5, -5, 0, 0} ends before pixel 0 and
  // stops the copy, while {0, 0, 1, 1} touches the target and lets all of it through. The mask
  // value 128 at (1, 1) gives 255 * 128 >> 8 = 127, or 0x7f.
  fx.mClipRect = {0, 0, 1, 1};
  ASSERT_TRUE(fx.BucketBlit32FromGray8WNoResample(&dst.b, &at, &mask.b, nullptr, 0xffffffffu));
  EXPECT_EQ(0x7f7f7f7fu, dst.Get32(1, 1)) << "an overlapping clip does not limit the copy";
  fx.mTransparency = 1.0f;
  EXPECT_FALSE(fx.BucketBlit32FromGray8WNoResample(&dst.b, &at, &mask.b, nullptr, 0xffffffffu));
}

// The one-to-one copies place the source rectangle's size at a point. A
// placement that reaches past the end of the coordinate range puts those
// source pixels where nothing can be drawn: they must not come back at the
// other end of the range (or one pixel short of the point), and the
// arithmetic must not overflow on the way.
TEST(CPB_PixelFXCopy, OneToOnePlacementsPastTheCoordinateRange) {
  struct Case {
    const char* what;
    CPB_Point at;  // where the source rectangle's top-left pixel goes
    CPB_Rect from;
    bool drawn;  // whether anything lands in the bucket
  } const cases[] = {
      {"source spanning the whole range", {5, 3}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, false},
      {"source spanning the whole width", {5, 3}, {INT_MIN, 0, INT_MAX, 5}, false},
      {"placed at the far end", {INT_MAX - 2, INT_MAX - 1}, {0, 0, 7, 5}, false},
      {"placed at the far end of one axis", {2, INT_MAX - 3}, {0, 0, 7, 5}, false},
      {"placed near the near end", {INT_MIN + 3, 1}, {0, 0, 7, 5}, false},
      {"placed before the corner", {-3, -2}, {0, 0, 7, 5}, true},
      {"placed inside", {4, 2}, {1, 1, 7, 5}, true},
  };
  // Values run from 40 to 40 + 120 + 6 = 166, so they fit a byte and differ from both background
  // fills, 0 and 7.
  const auto value = [](int x, int y) { return static_cast<uint32_t>(40 + 30 * y + x); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Pictures of sizes of their own in opposite row orders.
    TestBucket mask(7, 5, 8, false, 1), alphas(7, 5, 32, true, 4);
    mask.Paint(value);
    alphas.Paint([&](int x, int y) { return value(x, y) << 24 | 0x123456u; });
    TestBucket dst32(13, 9, 32, true, 8), dst8(11, 6, 8, false, 3);
    dst32.Paint([](int, int) { return 0u; });
    dst8.Paint([](int, int) { return 7u; });
    CPB_PixelFX fx;
    CPB_Rect r = c.from;
    // A placement that misses the bucket returns false, whereas a clip that misses it, as in the
    // test before, returns true.
    EXPECT_EQ(c.drawn, fx.BucketBlit32FromGray8WNoResample(&dst32.b, &c.at, &mask.b, &r, 0xffffffffu) != 0);
    EXPECT_EQ(c.drawn, fx.BucketBlitExtractAlpha8From32WNoResample(&dst8.b, &c.at, &alphas.b, &r) != 0);
    // The source pixel under destination (x, y), when one is.
    const auto source = [&](int x, int y, int* sx, int* sy) {
      // This return has to come first: with from.left at INT_MIN the sum below, 0 - 5 + INT_MIN,
      // would overflow.
      if (!c.drawn) return false;
      *sx = x - c.at.x + c.from.left;
      *sy = y - c.at.y + c.from.top;
      // For the point (-3, -2), destination (0, 0) shows source (3, 2), whose value is 103. The
      // bounds 7 and 5 are the size of both pictures.
      return *sx >= c.from.left && *sx < 7 && *sy >= c.from.top && *sy < 5;
    };
    int sx, sy;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 13; ++x) {
        // White over black through mask value m: each channel 255 m / 256.
        const uint32_t m = source(x, y, &sx, &sy) ? value(sx, sy) : 0u;
        // For m = 103, 255 * 103 = 26265 and the shift gives 102. Alpha follows the same sum,
        // since the colour is ff and the background 0 in all four bytes.
        ASSERT_EQ(((255u * m) >> 8) * 0x01010101u, dst32.Get32(x, y)) << "mask at " << x << "," << y;
      }
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 11; ++x)
        ASSERT_EQ(source(x, y, &sx, &sy) ? value(sx, sy) : 7u, dst8.Get8(x, y)) << "alpha at " << x << "," << y;
  }
}

TEST(CPB_PixelFXCopy, MaskIntoEightBits) {
  TestBucket mask(1, 1, 8), dst(2, 2, 8);
  mask.Set8(0, 0, 128);
  dst.Paint([](int, int) { return 0u; });
  CPB_PixelFX fx;
  fx.mClipRect = {0, 0, 0, 0};  // not used
  // Only the low byte of the colour counts: 0x1c8 becomes 0xc8, which is 200.
  ASSERT_TRUE(fx.BucketBlit8FromGray8(&dst.b, nullptr, &mask.b, nullptr, 0x1c8u));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(100, dst.Get8(x, y)) << "mix(0, 200, 128)";
  fx.mTransparency = 1.0f;
  EXPECT_FALSE(fx.BucketBlit8FromGray8(&dst.b, nullptr, &mask.b, nullptr, 200));
  TestBucket dst32(2, 2, 32);
  fx.mTransparency = 0.0f;
  EXPECT_FALSE(fx.BucketBlit8FromGray8(&dst32.b, nullptr, &mask.b, nullptr, 200));
}

// ---- alpha extraction ----

TEST(CPB_PixelFXCopy, ExtractAlpha) {
  TestBucket src(4, 2, 32), dst(4, 2, 8);
  src.Paint([](int x, int y) { return static_cast<uint32_t>(10 * x + 100 * y) << 24 | 0x123456u; });
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketBlitExtractAlpha8From32(&dst.b, nullptr, &src.b, nullptr));
  EXPECT_EQ(0, dst.Get8(0, 0));
  EXPECT_EQ(130, dst.Get8(3, 1));

  // Two pixels from four columns make a step of 2, so columns 0 and 2 are read, and their alphas 0
  // and 20 come out inverted.
  TestBucket half(2, 1, 8);
  fx.SetChopProc(PBX_ChopInvertAlpha);
  ASSERT_TRUE(fx.BucketBlitExtractAlpha8From32(&half.b, nullptr, &src.b, nullptr));
  EXPECT_EQ(255, half.Get8(0, 0)) << "column 0 through the procedure";
  EXPECT_EQ(255 - 20, half.Get8(1, 0)) << "column 2";

  CPB_Rect outside{0, 0, 9, 9};
  EXPECT_FALSE(fx.BucketBlitExtractAlpha8From32(&half.b, nullptr, &src.b, &outside));
  TestBucket wrong(2, 1, 32);
  EXPECT_FALSE(fx.BucketBlitExtractAlpha8From32(&wrong.b, nullptr, &src.b, nullptr));
}

TEST(CPB_PixelFXCopy, ExtractAlphaWithoutResampling) {
  TestBucket src(2, 2, 32), dst(3, 3, 8);
  src.Paint([](int x, int y) { return static_cast<uint32_t>(1 + x + 2 * y) << 24; });
  dst.Paint([](int, int) { return 0u; });
  CPB_PixelFX fx;
  EXPECT_FALSE(fx.BucketBlitExtractAlpha8From32WNoResample(&dst.b, nullptr, &src.b, nullptr));
  // The point leaves one row inside the 3 x 3 bucket, so the source's second row, values 3 and 4,
  // falls off the bottom.
  CPB_Point at{1, 2};
  ASSERT_TRUE(fx.BucketBlitExtractAlpha8From32WNoResample(&dst.b, &at, &src.b, nullptr));
  EXPECT_EQ(1, dst.Get8(1, 2));
  EXPECT_EQ(2, dst.Get8(2, 2));
  EXPECT_EQ(0, dst.Get8(1, 1));
  TestBucket wrong(3, 3, 32);
  EXPECT_FALSE(fx.BucketBlitExtractAlpha8From32WNoResample(&wrong.b, &at, &src.b, nullptr));
}

// ---- scan lines ----

TEST(CPB_PixelFXCopy, ScanLines) {
  CPB_PixelFX fx;
  // The alpha byte is mixed like the colours: for 0x80ffffff at weight 128 over 0, alpha becomes
  // 128 * 128 >> 8 = 0x40 and the colours 255 * 128 >> 8 = 0x7f.
  const unsigned int src[3] = {0xffffffffu, 0x80ffffffu, 0x00ffffffu};
  unsigned int dst[3] = {0, 0, 0};
  fx.DrawScanLineWithAlpha(src, dst, 3);
  EXPECT_EQ(0xfefefefeu, dst[0]);
  EXPECT_EQ(0x407f7f7fu, dst[1]);
  EXPECT_EQ(0u, dst[2]);

  int table[256];
  // The table turns a source alpha into the weight, and this one reverses it. Alpha 255 gives
  // weight 1, and 255 * 1 >> 8 is 0; alpha 0 gives 256, a plain copy.
  for (int a = 0; a < 256; ++a) table[a] = 256 - a;
  unsigned int dst2[3] = {0, 0, 0};
  fx.DrawScanLineWithAlphaTransparent(src, dst2, 3, table);
  EXPECT_EQ(0x00000000u, dst2[0]);
  EXPECT_EQ(0x00ffffffu, dst2[2]);

  // The step 32768 is half a column. Column 1 mixes to 150 between the rows, half way from 50 to
  // 150 is 100, and that drawn with alpha 255 over 0 gives 99, or 0x63.
  const unsigned int row0[2] = {0xff000000u, 0xff0000c8u}, row1[2] = {0xff000064u, 0xff000064u};
  unsigned int line[3] = {0, 0, 0};
  fx.LinearBlendScanLineWithAlpha(line, row0, row1, 0, 2, 3, 128, 32768);
  EXPECT_EQ(0xfe000031u, line[0]) << "mix(0, 100, 128) = 50 drawn with alpha 255";
  EXPECT_EQ(0xfe000063u, line[1]);
  unsigned int single = 7;
  fx.LinearBlendScanLineWithAlpha(&single, row0, row1, 0, 2, 1, 128, 32768);
  EXPECT_EQ(0xff000000u, single) << "one pixel is copied as it is";
}

}  // namespace
