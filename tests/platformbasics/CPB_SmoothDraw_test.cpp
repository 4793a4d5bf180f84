#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "CPB_SmoothDraw.h"
#include "HostBitmapContext.h"
#include "PixelTestBucket.h"

namespace {

// Four rows whose high and low nibbles each hold 2 background bits: n = 8.
const unsigned char kHalf = 0xCC;

// Must run before any CPB_SmoothDraw exists in the process to see the table
// as loaded; later it sees the installed one.
TEST(CPB_SmoothDraw, GammaTableBeforeAndAfterTheFirstObject) {
  unsigned char out[2];
  Write1BitTo8Bit(kHalf, kHalf, kHalf, kHalf, out);
  if (!gammaInit) {
    EXPECT_EQ(99, out[0]) << "255 - 156";
  }
  CPB_SmoothDraw d;
  EXPECT_EQ(1, gammaInit);
  Write1BitTo8Bit(kHalf, kHalf, kHalf, kHalf, out);
  EXPECT_EQ(101, out[0]) << "255 - 154";
  EXPECT_EQ(101, out[1]);
}

TEST(CPB_SmoothDraw, BlockWriters) {
  CPB_SmoothDraw d;  // the installed gamma table
  struct Case {
    unsigned char b[4];
    int cov0, cov1;
  } cases[] = {
      {{0xff, 0xff, 0xff, 0xff}, 0, 0},
      {{0x00, 0x00, 0x00, 0x00}, 255, 255},
      {{0x0f, 0x0f, 0x0f, 0x0f}, 255, 0},
      {{kHalf, kHalf, kHalf, kHalf}, 101, 101},
      {{0xef, 0xff, 0xff, 0xff}, 255 - 245, 0},
  };
  for (const Case& c : cases) {
    unsigned char out[2] = {7, 7};
    Write1BitTo8Bit(c.b[0], c.b[1], c.b[2], c.b[3], out);
    EXPECT_EQ(c.cov0, out[0]);
    EXPECT_EQ(c.cov1, out[1]);
  }
  const unsigned colour = 0x80204060u, base = 0xff000000u;
  unsigned px[2] = {base, base};
  Write1BitTo32Bit(0xff, 0xff, 0xff, 0xff, px, colour);
  EXPECT_EQ(base, px[0]) << "background leaves the pixel";
  Write1BitTo32Bit(0x0f, 0x0f, 0x0f, 0x0f, px, colour);
  EXPECT_EQ(colour, px[0]) << "full ink: the colour exactly";
  EXPECT_EQ(base, px[1]);
  Write1BitTo32Bit(0xff, 0xff, 0xff, 0xfC, px, colour);
  EXPECT_EQ(RefMix(base, colour, 255 - 16 * 14), px[1]) << "linear weight, no gamma";
  px[0] = base;
  Write1BitTo32Bit(kHalf, kHalf, kHalf, kHalf, px, colour);
  EXPECT_EQ(RefMix(base, colour, 127), px[0]);
}

TEST(CPB_SmoothDraw, MinimizeSizeReusesLargeEnough) {
  CPB_Offscreen* o = nullptr;
  ASSERT_TRUE(MinimizeSize(&o, 20, 10, 8));
  CPB_Offscreen* first = o;
  EXPECT_TRUE(MinimizeSize(&o, 12, 10, 8));
  EXPECT_EQ(first, o);
  EXPECT_TRUE(MinimizeSize(&o, 12, 10, 32));
  EXPECT_EQ(32, o->mBitsPerPixel);
  EXPECT_TRUE(MinimizeSize(&o, 40, 4, 32));
  EXPECT_EQ(40, o->mWidth);
  EXPECT_FALSE(MinimizeSize(&o, -4, 4, 32));
  EXPECT_EQ(nullptr, o);
}

TEST(CPB_SmoothDraw, DrawAndDownSample) {
  CPB_SmoothDraw d;
  EXPECT_EQ(-1, d.CacheTextInto8Bit(nullptr, nullptr));
  EXPECT_FALSE(d.EndCachedDrawing());
  HostBitmapContext* ctx = d.BeginCachedDrawing(5, 3);
  ASSERT_NE(nullptr, ctx);
  EXPECT_EQ(6, d.mCacheWidth);
  EXPECT_EQ(4, d.mCacheHeight);
  EXPECT_GE(d.mBitmap4x->mWidth, 24);
  EXPECT_GE(d.mBitmap4x->mHeight, 16);
  HostBitmapContext_SetFillColor(ctx, HostColor{0, 0, 0, 1});
  HostBitmapContext_FillRect(ctx, 0, 0, 4, 4);   // block (0, 0) all ink
  HostBitmapContext_FillRect(ctx, 4, 4, 4, 2);   // block (1, 1) half ink
  HostBitmapContext_FillRect(ctx, 20, 12, 4, 4);  // block (5, 3)
  ASSERT_TRUE(d.EndCachedDrawing());

  ASSERT_EQ(0, d.CacheTextInto8Bit(nullptr, nullptr));
  const CPB_PixelBucket& c8 = d.mCache8->mBucket;
  EXPECT_EQ(6, c8.mWidth);
  EXPECT_EQ(255, *c8.PixelPtr(0, 0));
  EXPECT_EQ(0, *c8.PixelPtr(1, 0));
  EXPECT_EQ(101, *c8.PixelPtr(1, 1));
  EXPECT_EQ(255, *c8.PixelPtr(5, 3));

  // A caller's 8-bit destination must be larger than the content; what lies
  // beyond the content is cleared.
  TestBucket exact(6, 4, 8), larger(8, 6, 8);
  larger.Paint([](int, int) { return 9u; });
  EXPECT_EQ(-3, d.CacheTextInto8Bit(&exact.b, nullptr));
  ASSERT_EQ(0, d.CacheTextInto8Bit(&larger.b, nullptr));
  EXPECT_EQ(255, larger.Get8(5, 3));
  EXPECT_EQ(0, larger.Get8(6, 0));
  EXPECT_EQ(0, larger.Get8(0, 5));

  // 32 bits: exact size accepted; background leaves pixels as they were.
  TestBucket c32(6, 4, 32);
  c32.Paint([](int, int) { return 0xff101010u; });
  d.mColor = 0xff0000ffu;
  ASSERT_EQ(0, d.CacheTextInto32Bit(&c32.b, nullptr));
  EXPECT_EQ(0xff0000ffu, c32.Get32(0, 0));
  EXPECT_EQ(0xff101010u, c32.Get32(2, 0));
  EXPECT_EQ(RefMix(0xff101010u, 0xff0000ffu, 127), c32.Get32(1, 1));
  TestBucket small(5, 4, 32);
  EXPECT_EQ(-3, d.CacheTextInto32Bit(&small.b, nullptr));

  // The demonstration composition draws into the 32-bit cache.
  d.Blit(nullptr);
  ASSERT_NE(nullptr, d.mCache32);
  uint32_t v;
  std::memcpy(&v, d.mCache32->mBucket.PixelPtr(5, 3), 4);
  EXPECT_NE(0xffffffffu, v);
}

TEST(CPB_SmoothDraw, DownSamplersRefuseWhatTheyCannotHold) {
  unsigned char bits[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  CPB_PixelBucket src = DescribeBucket(bits, 16, 4, 2, 1, true);
  TestBucket dst8(4, 1, 8), dst32(4, 1, 32), tall(4, 2, 8);
  EXPECT_TRUE(Down4xSample1BitTo8(&src, &dst8.b, 4, 1, nullptr));
  EXPECT_EQ(255, dst8.Get8(3, 0));
  EXPECT_FALSE(Down4xSample1BitTo8(&src, &tall.b, 4, 2, nullptr)) << "8 source rows needed";
  EXPECT_FALSE(Down4xSample1BitTo8(&src, &dst8.b, 8, 1, nullptr)) << "4 bytes a row needed";
  EXPECT_TRUE(Down4xSample1BitTo8(&src, &dst8.b, 1, 1, nullptr)) << "narrower than 2: nothing to do";
  EXPECT_TRUE(Down4xSample1BitTo32(&src, &dst32.b, 0xff00ff00u, nullptr));
  EXPECT_EQ(0xff00ff00u, dst32.Get32(2, 0));
  CPB_PixelBucket tiny = DescribeBucket(bits, 3, 4, 2, 1, true);
  EXPECT_FALSE(Down4xSample1BitTo8(&tiny, &dst8.b, 4, 1, nullptr));
  EXPECT_FALSE(Down4xSample1BitTo32(&tiny, &dst32.b, 0, nullptr));
}

TEST(CPB_SmoothDraw, StraightAndRotatedBlits) {
  TestBucket src(5, 3, 8);
  src.Paint([](int x, int y) { return static_cast<uint32_t>(x == 0 ? 0 : 60 * x + y); });
  src.Set8(4, 2, 255);
  auto fresh = [] {
    TestBucket b(12, 9, 32);
    b.Paint([](int, int) { return 0xff202020u; });
    return b;
  };
  CPB_SmoothDraw d;
  d.mColor = 0xffe0c0a0u;

  TestBucket straight = fresh();
  ASSERT_TRUE(d.BlitFrom8To32Bit(&src.b, &straight.b, 3, 2));
  EXPECT_EQ(0xff202020u, straight.Get32(3, 2)) << "coverage 0";
  EXPECT_EQ(RefMix(0xff202020u, 0xffe0c0a0u, 60), straight.Get32(4, 2));
  EXPECT_EQ(0xffe0c0a0u, straight.Get32(7, 4)) << "coverage 255 at full opacity";

  // Rotation 0 about the top-left corner: the same pixels.
  TestBucket turned = fresh();
  ASSERT_TRUE(d.BlitFrom8To32Bit(&src.b, &turned.b, 3, 2, 0.0f, CPB_Rect::kTopLeft));
  EXPECT_EQ(straight.Snapshot(), turned.Snapshot());

  // Half transparency halves the weight; full transparency draws nothing.
  d.mTransparency = 0.5f;
  TestBucket half = fresh();
  ASSERT_TRUE(d.BlitFrom8To32Bit(&src.b, &half.b, 3, 2));
  EXPECT_EQ(RefMix(0xff202020u, 0xffe0c0a0u, 127), half.Get32(7, 4));
  d.mTransparency = 1;
  TestBucket none = fresh();
  const std::vector<uint32_t> before = none.Snapshot();
  EXPECT_FALSE(d.BlitFrom8To32Bit(&src.b, &none.b, 3, 2));
  EXPECT_TRUE(d.BlitFrom8To32Bit(&src.b, &none.b, 3, 2, 0.7f, CPB_Rect::kCenter));
  EXPECT_EQ(before, none.Snapshot());
  d.mTransparency = 0;

  // Clipped at the edges; nothing left is false; no cache is false.
  TestBucket edge = fresh();
  EXPECT_TRUE(d.BlitFrom8To32Bit(&src.b, &edge.b, 9, -1));
  EXPECT_EQ(RefMix(0xff202020u, 0xffe0c0a0u, 121), edge.Get32(11, 0)) << "source (2, 1)";
  EXPECT_EQ(0xff202020u, edge.Get32(8, 0));
  EXPECT_FALSE(d.BlitFrom8To32Bit(&src.b, &edge.b, 40, 40));
  EXPECT_FALSE(d.BlitFrom8To32Bit(nullptr, &edge.b, 0, 0));

  // A half turn about the centre flips the source through the anchor.
  TestBucket flip = fresh();
  ASSERT_TRUE(d.BlitFrom8To32Bit(&src.b, &flip.b, 6, 4, 3.14159265f, CPB_Rect::kCenter));
  EXPECT_NE(0xff202020u, flip.Get32(4, 3));

  unsigned row[2] = {1, 2};
  d.ScanLine32FromImage8(row, 0, &src.b, 0, 0, 4096, 0);
  EXPECT_EQ(1u, row[0]);
}

// Anchors at the ends of the int range place the picture far outside the
// destination: every blit leaves it as it was, turned or not, with the
// position negated as a coordinate rather than as an int (the smallest int
// has no int negation).
TEST(CPB_SmoothDraw, BlitsAnchoredAtTheIntLimitsDrawNothing) {
  TestBucket src(5, 3, 8);
  src.Paint([](int, int) { return 255u; });
  CPB_SmoothDraw d;
  d.mColor = 0xffe0c0a0u;
  const int far[] = {INT_MIN, INT_MAX};
  for (const int x : far)
    for (const int y : {0, INT_MIN, INT_MAX}) {
      TestBucket dst(12, 9, 32);
      dst.Paint([](int, int) { return 0xff202020u; });
      const std::vector<uint32_t> before = dst.Snapshot();
      EXPECT_FALSE(d.BlitFrom8To32Bit(&src.b, &dst.b, x, y)) << x << "," << y;
      EXPECT_TRUE(d.BlitFrom8To32Bit(&src.b, &dst.b, x, y, 0.0f, CPB_Rect::kTopLeft)) << x << "," << y;
      EXPECT_TRUE(d.BlitFrom8To32Bit(&src.b, &dst.b, y, x, 0.7f, CPB_Rect::kCenter)) << y << "," << x;
      EXPECT_EQ(before, dst.Snapshot()) << x << "," << y;
    }
}

// A destination whose rows start at odd addresses (a caller's buffer) takes
// the same pixels as one whose rows start on whole words: straight and
// turned blits and the 4x down-sampler.
TEST(CPB_SmoothDraw, WritesRowsAtOddAddresses) {
  TestBucket src(5, 3, 8);
  src.Paint([](int x, int y) { return static_cast<uint32_t>(x == 0 ? 0 : 60 * x + y); });
  TestBucket bits(48, 36, 1);
  for (int y = 0; y < 36; ++y)
    for (int i = 0; i < 6; ++i) bits.b.mRow0[y * bits.b.mRowStep + i] = static_cast<unsigned char>(0x35 * (i + y));
  const auto background = [](int x, int y) { return 0xff202020u + static_cast<uint32_t>(x + 16 * y); };
  CPB_SmoothDraw d;
  d.mColor = 0xffe0c0a0u;
  d.mTransparency = 0.25f;
  TestBucket aligned(12, 9, 32);
  OddBucket odd(12, 9, 32);
  aligned.Paint(background);
  odd.Paint(background);
  for (CPB_PixelBucket* dst : {&aligned.b, &odd.b}) {
    ASSERT_TRUE(d.BlitFrom8To32Bit(&src.b, dst, 3, 2));
    ASSERT_TRUE(d.BlitFrom8To32Bit(&src.b, dst, 6, 4, 0.7f, CPB_Rect::kCenter));
    ASSERT_TRUE(Down4xSample1BitTo32(&bits.b, dst, 0xff10e030u, nullptr));
  }
  int differ = 0, drawn = 0;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      differ += aligned.Get32(x, y) != odd.Get(x, y);
      drawn += aligned.Get32(x, y) != background(x, y);
    }
  EXPECT_EQ(0, differ);
  EXPECT_GT(drawn, 10);
}

}  // namespace
