/*
 * Checks pixel conversions, blending, tiling and resizing between buckets of 8, 16, 24 and 32
 * bits. Most tests paint a source from a function of x and y, run one call and compare pixels with
 * values worked out by hand, so a swapped axis or a shifted row changes the result. Refused calls
 * are tested by their false return and, in places, by outputs that must stay as they were. The
 * 16-bit channel layout is state shared between calls, so a test that changes it has to put it
 * back.
 */
#include "CBucketUtils.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "PixelTestBucket.h"

namespace {

// Channels are widened by shifting, without filling the low bits: five bits 31 become 31 << 3 =
// 0xf8 and the six-bit channel 63 << 2 = 0xfc. Bit 15 of a 5-5-5 pixel carries nothing, so 0x8000
// comes out as 0.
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
    // A background unlike any expected value: a pixel left out would show, and so would a top byte
    // that is kept instead of cleared to 0.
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
  // Opacity 0 has to run first: it leaves the destination black and opaque, which is the starting
  // point of the half blend below.
  ASSERT_TRUE(CBucketUtils::BucketBlit16to32(d.b, s.b, 0.0f));
  EXPECT_EQ(0xff000000u, d.Get32(0, 0));
  ASSERT_TRUE(CBucketUtils::BucketBlit16to32(d.b, s.b, 0.5f));
  // c = 127: 0 toward 248 gives 123, alpha 255 toward 0 gives 255 - 127 = 128.
  EXPECT_EQ(0x807b7b7bu, d.Get32(1, 0));
  TestBucket wrong(3, 1, 32);
  // Refused for its width, 3 against 2; the next call is refused because its source is 32 bits
  // deep, not 16.
  EXPECT_FALSE(CBucketUtils::BucketBlit16to32(wrong.b, s.b, 1.0f));
  EXPECT_FALSE(CBucketUtils::BucketBlit16to32(d.b, d.b, 1.0f));
}

// Each channel keeps its top five bits: 0x00f80808 gives 31, 1 and 1, so 31 << 10 | 1 << 5 | 1 =
// 0x7c21. That row has alpha 0 and is still drawn in full, so source alpha does not weigh the
// blend. Opacity 2 acts as 1.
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
  // Green has six bits here but only five are filled: 31 << 11 | 31 << 6 | 31 = 0xffdf, with the
  // lowest green bit left 0.
  EXPECT_EQ(0xffdf, d565.Get16(0, 0)) << "five-bit green placed at its top";
  // The layout belongs to no bucket, so the 5-6-5 one would stay in force for later 16-bit work if
  // it were not set back.
  PB_Set16BitShifts(5, 5, 5);
}

TEST(CBucketUtils, EightBitIntoAlpha) {
  TestBucket s(3, 2, 8, false, 1), d(3, 2, 32);
  s.Paint([](int x, int y) { return x * 10u + y; });
  d.Paint([](int, int) { return 0x00abcdefu; });
  // Only the top byte changes: the source at (2, 1) is 2 * 10 + 1 = 21 = 0x15, and the colour
  // abcdef below it is kept.
  ASSERT_TRUE(CBucketUtils::BucketBlit8to32Alpha(d.b, s.b));
  EXPECT_EQ(0x15abcdefu, d.Get32(2, 1));
  EXPECT_EQ(0x00abcdefu, d.Get32(0, 0));
}

TEST(CBucketUtils, ThirtyTwoToTwentyFour) {
  TestBucket s(3, 2, 32);
  s.Paint([](int x, int y) { return 0xff000000u | (x << 16) | (y << 8) | 0x40u; });
  // The result is a new offscreen that the caller deletes.
  CPB_Offscreen* off = CBucketUtils::Convert32To24(s.b);
  ASSERT_NE(nullptr, off);
  ASSERT_EQ(24u, off->mBucket.mDepth);
  const unsigned char* p = off->mBucket.PixelPtr(2, 1);
  // Bytes in memory run red, green, blue: red was painted as x = 2, green as y = 1.
  EXPECT_EQ(2, p[0]);
  EXPECT_EQ(1, p[1]);
  EXPECT_EQ(0x40, p[2]);
  delete off;
}

// The source runs from 10 to 110. The lowest value goes to 0 and the highest to 254, not 255. The
// returned pair maps back: out * scale + offset is about the source value, as in 254 * 100 / 255 +
// 10 = 109.6.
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
  // Marker values: a refused call must leave the caller's scale alone.
  scale = offset = 42;
  EXPECT_FALSE(CBucketUtils::NormalizeBucket8(d.b, flat.b, scale, offset));
  EXPECT_EQ(42.0f, scale);
  EXPECT_FALSE(CBucketUtils::NormalizeBucket8(small.b, s.b, scale, offset)) << "destination too small";
}

// A single-channel view keeps its channel and puts half of it in the other two, so red 200 gives
// c8 64 64. Alpha and the Y, Cb and Cr views are plain grays. These views clear the top byte,
// while the combined YCbCr form keeps the alpha it was given.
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
  // The grid starts at the bucket's top-left corner and is cut off at the right and bottom: pixel
  // (5, 3) repeats tile pixel (2, 1).
  ASSERT_TRUE(CBucketUtils::TileABucket(d.b, tile.b, 0));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(0xff000000u | ((x % 3) << 8) | (y % 2), d.Get32(x, y)) << x << "," << y;
  TestBucket empty(0, 0, 32);
  // An empty tile counts as success, not as a refusal.
  EXPECT_TRUE(CBucketUtils::TileABucket(d.b, empty.b, 0));
}

TEST(CBucketUtils, DrawTiledPhase) {
  TestBucket tile(16, 4, 32), d(40, 6, 32);
  tile.Paint([](int x, int) { return 0xff000000u | x; });
  CPB_PixelFX fx;
  CPB_Rect r{4, 1, 36, 5};
  // Phase -1 is taken modulo the tile width, so it acts as 15: the grid starts at 4 - 15 = -11 and
  // pixel 4 shows tile column 15. The rectangle is half open, so column 36 and row 5 stay
  // untouched.
  PB_DrawTiled(&d.b, &tile.b, r, 0, -1, &fx);
  EXPECT_EQ(0xff00000fu, d.Get32(4, 1)) << "row starts at left - 15";
  EXPECT_EQ(0xff000000u, d.Get32(5, 4));
  EXPECT_EQ(0u, d.Get32(3, 1)) << "outside rect";
  EXPECT_EQ(0u, d.Get32(36, 1));
  EXPECT_EQ(0u, d.Get32(10, 0));
  EXPECT_EQ(0u, d.Get32(10, 5));
  EXPECT_EQ(-32768, fx.mClipRect.left) << "clip restored";
}

// Large rectangles (up to the whole coordinate range) drawn through a small
// clip onto a small bucket: only the clipped area changes, with the tile grid
// anchored at the rectangle's top and its left edge minus the phase, and the
// call returns.
TEST(CBucketUtils, DrawTiledLargeRectanglesThroughASmallClip) {
  struct Case {
    const char* name;
    CPB_Rect rect, clip;
    int tileW, tileH, phase;
  } const cases[] = {
      {"whole range, one-pixel tile", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {2, 1, 14, 7}, 1, 1, 0},
      {"whole range, odd tile, phase", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {2, 1, 14, 7}, 3, 2, 5},
      {"far top-left, default clip", {-1000000001, -999999997, 1000000000, 1000000000}, {-32768, -32768, 32767, 32767},
       5, 3, -7},
      {"starts inside, ends far away", {3, 2, INT_MAX, INT_MAX}, {0, 0, 11, 6}, 4, 4, 1},
  };
  for (const Case& c : cases) {
    TestBucket tile(c.tileW, c.tileH, 32), d(16, 8, 32);
    tile.Paint([](int x, int y) { return 0xff000000u | static_cast<uint32_t>(x) << 8 | static_cast<uint32_t>(y); });
    CPB_PixelFX fx;
    fx.mClipRect = c.clip;
    CPB_Rect r = c.rect;
    PB_DrawTiled(&d.b, &tile.b, r, 0, c.phase, &fx);
    // The double modulo brings negative phases into 0..tileW-1, since % keeps the sign of its left
    // side: for -7 and width 5, -2 + 5 = 3.
    const int64_t h = ((c.phase % c.tileW) + c.tileW) % c.tileW;
    // 64 bits are needed because INT_MIN minus a phase does not fit an int. With tile 3x2 and
    // phase 5, h is 2 and x0 is -2147483650, so pixel (2, 1) shows tile column 2147483652 % 3 = 0
    // and row 2147483649 % 2 = 1.
    const int64_t x0 = int64_t{c.rect.left} - h, y0 = c.rect.top;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool inside = x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom &&
                            x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom;
        const uint32_t tx = static_cast<uint32_t>(((x - x0) % c.tileW + c.tileW) % c.tileW);
        const uint32_t ty = static_cast<uint32_t>(((y - y0) % c.tileH + c.tileH) % c.tileH);
        EXPECT_EQ(inside ? (0xff000000u | tx << 8 | ty) : 0u, d.Get32(x, y)) << c.name << " at " << x << "," << y;
      }
    EXPECT_EQ(c.clip.left, fx.mClipRect.left) << c.name << ": clip restored";
    EXPECT_EQ(c.clip.bottom, fx.mClipRect.bottom) << c.name;
  }
}

}  // namespace

namespace {

// Stores the low depth / 8 bytes of each value on a little-endian machine, so an 8-bit image keeps
// only the lowest byte and a 24-bit one drops the top byte. Being a plain function pointer, f
// takes only lambdas without captures.
void FillOffscreen(CPB_Offscreen& off, uint32_t (*f)(int, int)) {
  CPB_PixelBucket& b = off.mBucket;
  for (int y = 0; y < b.mHeight; ++y)
    for (int x = 0; x < b.mWidth; ++x) {
      const uint32_t v = f(x, y);
      std::memcpy(b.PixelPtr(x, y), &v, b.mDepth / 8);
    }
}

uint32_t OffscreenPixel(const CPB_Offscreen& off, int x, int y) {
  // Starts at zero because shallower pixels fill only part of it; the remaining bytes must not be
  // left undefined.
  uint32_t v = 0;
  std::memcpy(&v, off.mBucket.PixelPtr(x, y), off.mBucket.mDepth / 8);
  return v;
}

// Filter weights that do not add up to one, or a read outside the source, would disturb a flat
// colour. The sizes mix even, odd, equal and enlarged dimensions, with both flags and with changes
// of depth.
TEST(CBucketUtils, BilinearResizeKeepsAUniformImage) {
  struct Case {
    int sw, sh;
    unsigned sdepth;
    int dw, dh;
    unsigned ddepth;
    unsigned char halve, sampled;
  } const cases[] = {
      {8, 8, 32, 1, 1, 32, 0, 0}, {8, 8, 32, 1, 1, 32, 1, 0}, {2, 2, 32, 1, 1, 32, 1, 0},
      {3, 9, 32, 1, 1, 32, 1, 0}, {9, 6, 32, 4, 2, 32, 1, 1},  {7, 5, 32, 3, 5, 32, 0, 0},
      {5, 5, 8, 1, 1, 8, 0, 0},   {6, 4, 8, 3, 4, 8, 1, 0},    {6, 6, 32, 2, 2, 8, 0, 0},
      {6, 6, 8, 2, 2, 32, 1, 0},  {2, 2, 8, 4, 4, 8, 0, 1},    {3, 2, 8, 5, 2, 8, 0, 0},
      {2, 3, 32, 6, 7, 32, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << "/" << c.sdepth << " -> " << c.dw << "x" << c.dh << "/"
                                    << c.ddepth << " halve " << int(c.halve) << " sampled " << int(c.sampled));
    TestBucket s(c.sw, c.sh, c.sdepth), d(c.dw, c.dh, c.ddepth);
    // Gray with all channels at 100 has the same level in 8 and 32 bits, so one expected number
    // serves every depth pair. Alpha is masked off in the comparison below.
    const uint32_t colour = c.sdepth == 32 ? 0xff646464u : 100u;
    s.Paint([&](int, int) { return colour; });
    ASSERT_TRUE(CBucketUtils::BilinearResize(d.b, s.b, c.halve, c.sampled));
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        if (c.ddepth == 8)
          EXPECT_EQ(100, d.Get8(x, y)) << x << "," << y;
        else
          EXPECT_EQ(0x646464u, d.Get32(x, y) & 0xffffffu) << x << "," << y;
      }
  }
}

TEST(CBucketUtils, BilinearResizeSamples) {
  // Enlarging without filtering repeats source pixels.
  TestBucket s(2, 2, 32), big(4, 4, 32);
  s.Paint([](int x, int y) { return 0xff000000u | (x << 8) | y; });
  ASSERT_TRUE(CBucketUtils::BilinearResize(big.b, s.b, 0, 0));
  EXPECT_EQ(0xff000000u, big.Get32(0, 0));
  // Pixel (3, 3) of the 4x4 image comes from source pixel 3 * 2 / 4 = 1 on both axes.
  EXPECT_EQ(0xff000101u, big.Get32(3, 3));
  // Shrinking keeps the dark left and the bright right apart.
  TestBucket wide(16, 8, 32), small(2, 1, 32);
  wide.Paint([](int x, int) { return x < 8 ? 0xff000000u : 0xffffffffu; });
  // The dark and bright halves each cover exactly one target pixel; the limits let about a quarter
  // of the other side bleed in, with or without halving.
  for (unsigned char halve = 0; halve < 2; ++halve) {
    ASSERT_TRUE(CBucketUtils::BilinearResize(small.b, wide.b, halve, 0));
    EXPECT_LT(small.Get32(0, 0) & 0xff, 0x40u) << int(halve);
    EXPECT_GT(small.Get32(1, 0) & 0xff, 0xc0u) << int(halve);
  }
  // The same bucket twice is already resized.
  EXPECT_TRUE(CBucketUtils::BilinearResize(s.b, s.b, 1, 1));
}

TEST(CBucketUtils, BilinearResizeRefuses) {
  TestBucket s16(8, 8, 16), d32(2, 2, 32), s32(4, 4, 32), empty(0, 0, 32);
  // A painted destination shows whether the refused conversion wrote anything before giving up.
  d32.Paint([](int, int) { return 0x11223344u; });
  EXPECT_FALSE(CBucketUtils::BilinearResize(d32.b, s16.b, 1, 0)) << "16-bit cannot be converted";
  EXPECT_EQ(0x11223344u, d32.Get32(1, 1));
  EXPECT_FALSE(CBucketUtils::BilinearResize(empty.b, s32.b, 1, 0));
  EXPECT_FALSE(CBucketUtils::BilinearResize(d32.b, empty.b, 1, 0));
  CPB_PixelBucket invalid;
  // A header of zeros describes a bucket without size or pixels, which must be refused as a
  // destination.
  std::memset(static_cast<void*>(&invalid), 0, sizeof(invalid));
  EXPECT_FALSE(CBucketUtils::BilinearResize(invalid, s32.b, 0, 0));
}

// Each side is rounded up on its own to the next power of two, so 5x3 becomes 8x4 and 100x64
// becomes 128x64. Without resampling the image is placed in the larger one; with it, the image is
// stretched to fill it.
TEST(CBucketUtils, ForcePowerOfTwoSize) {
  struct Case {
    unsigned w, h, depth;
    int pw, ph;
    unsigned char resample;
  } const cases[] = {
      {100, 64, 32, 128, 64, 0}, {100, 64, 32, 128, 64, 1}, {64, 64, 32, 64, 64, 0}, {1, 1, 8, 1, 1, 1},
      {3, 5, 8, 4, 8, 0},        {3, 5, 8, 4, 8, 1},         {5, 3, 24, 8, 4, 0}, {5, 3, 24, 8, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "/" << c.depth << " resample " << int(c.resample));
    CPB_Offscreen* off = new CPB_Offscreen(c.w, c.h, c.depth, 0, 0);
    ASSERT_TRUE(off->mValid);
    // The value tells positions apart but can exceed a byte: the far corner of 100x64 gives 198 +
    // 189 + 1 = 388, hence the checks of the low byte alone, here 132.
    FillOffscreen(*off, [](int x, int y) { return 0xff000000u | static_cast<uint32_t>(x * 2 + y * 3 + 1); });
    CPB_Offscreen* const before = off;
    // The call may point off at another object, so the test later deletes whatever off names then,
    // and uses the old address only for comparison.
    ASSERT_TRUE(CBucketUtils::OffScreenForcePow2Size(off, c.resample));
    ASSERT_NE(nullptr, off);
    EXPECT_EQ(c.pw, off->mBucket.mWidth);
    EXPECT_EQ(c.ph, off->mBucket.mHeight);
    EXPECT_EQ(c.depth, off->mBucket.mDepth);
    if (c.pw == static_cast<int>(c.w) && c.ph == static_cast<int>(c.h)) {
      EXPECT_EQ(before, off) << "kept as it was";
    }
    EXPECT_EQ(1u, OffscreenPixel(*off, 0, 0) & 0xff);
    if (!c.resample) {
      // The old image sits unchanged in the top-left corner.
      EXPECT_EQ(static_cast<uint32_t>((c.w - 1) * 2 + (c.h - 1) * 3 + 1) & 0xff, OffscreenPixel(*off, c.w - 1, c.h - 1) & 0xff);
    } else {
      // Stretched: the far corner shows the old far corner.
      EXPECT_EQ(static_cast<uint32_t>((c.w - 1) * 2 + (c.h - 1) * 3 + 1) & 0xff,
                OffscreenPixel(*off, c.pw - 1, c.ph - 1) & 0xff);
    }
    delete off;
  }
  CPB_Offscreen* none = nullptr;
  EXPECT_FALSE(CBucketUtils::OffScreenForcePow2Size(none, 0));
  CPB_Offscreen* invalid = new CPB_Offscreen();
  CPB_Offscreen* const kept = invalid;
  EXPECT_FALSE(CBucketUtils::OffScreenForcePow2Size(invalid, 1));
  // A refused offscreen stays in place and still belongs to the caller.
  EXPECT_EQ(kept, invalid);
  delete invalid;
}

}  // namespace
