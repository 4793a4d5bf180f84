/*
 * Checks fills, combine procedures, inversion, scrolling, rectangle mirroring and halving on small
 * painted buckets with worked values. A fill wrapper takes its mixing weight from mTransparency,
 * its combine step from the procedure set through SetChopProc and its limits from mClipRect, so
 * the tests set these before the call. Return values matter as much as pixels: a rectangle outside
 * the bucket is a failure, while one that the clip cuts away counts as done. Coordinates are in
 * image order, whichever way the rows lie in memory.
 */
#include "CPB_PixelFX.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "PixelTestBucket.h"

namespace {

constexpr uint32_t kBlackOpaque = 0xff000000u;

TEST(CPB_PixelFX, StartsOpaqueUnclippedWithoutProcedure) {
  CPB_PixelFX* fx = new CPB_PixelFX;
  ASSERT_NE(nullptr, fx);
  // The default clip spans the signed 16-bit range, so small rectangles pass through it uncut.
  EXPECT_EQ(-32768, fx->mClipRect.left);
  EXPECT_EQ(-32768, fx->mClipRect.top);
  EXPECT_EQ(32767, fx->mClipRect.right);
  EXPECT_EQ(32767, fx->mClipRect.bottom);
  EXPECT_EQ(0, fx->mWrapEdges);
  EXPECT_EQ(nullptr, fx->mChopProc);
  EXPECT_EQ(0.0f, fx->mTransparency);
  fx->SetChopProc(PBX_ChopAdd);
  EXPECT_EQ(&PBX_ChopAdd, fx->mChopProc);
  fx->SetChopProc(nullptr);
  EXPECT_EQ(nullptr, fx->mChopProc);
  delete fx;
}

// ---- mixing through fills ----

TEST(CPB_PixelFX, HalfTransparentFillMixesWithFloor) {
  TestBucket t(2, 1, 32);
  t.Set32(0, 0, 0x00000000u);
  t.Set32(1, 0, 0xffffffffu);
  CPB_PixelFX fx;
  fx.mTransparency = 0.5f;  // weight 128
  CPB_Rect r{0, 0, 1, 1};
  ASSERT_TRUE(fx.BucketFillRect(&t.b, &r, 0xffffffffu));
  EXPECT_EQ(0x7f7f7f7fu, t.Get32(0, 0)) << "mix(0, 255, 128) = 127";
  r = {1, 0, 2, 1};
  // Mixing rounds down in both directions. The exact result is 127.5 going up from 0 and going
  // down from 255; truncating a negative difference toward zero would give 128 here.
  ASSERT_TRUE(fx.BucketFillRect(&t.b, &r, 0x00000000u));
  EXPECT_EQ(0x7f7f7f7fu, t.Get32(1, 0)) << "mix(255, 0, 128) = 127";
}

// Every transparency step against the per-channel rule on random pixels.
TEST(CPB_PixelFX, PartialFillMatchesPerChannelMixForEveryWeight) {
  std::srand(7);
  TestBucket t(16, 1, 32);
  CPB_PixelFX fx;
  for (int g = 0; g < 256; ++g) {
    // g / 256 is exact in a float, so each step gives precisely the weight 256 - g. At g = 0 the
    // weight is 256 and the colour replaces the pixel outright.
    fx.mTransparency = static_cast<float>(g) / 256.0f;
    const uint32_t colour = (static_cast<uint32_t>(std::rand()) << 16) ^ static_cast<uint32_t>(std::rand());
    std::vector<uint32_t> before(16);
    for (int x = 0; x < 16; ++x) {
      // rand() may deliver as few as 15 bits, so two calls are joined to reach the upper half of
      // the pixel as well. The fixed seed keeps a failing run repeatable.
      before[x] = (static_cast<uint32_t>(std::rand()) << 16) ^ static_cast<uint32_t>(std::rand());
      t.Set32(x, 0, before[x]);
    }
    ASSERT_TRUE(fx.BucketFillRect(&t.b, nullptr, colour));
    for (int x = 0; x < 16; ++x) ASSERT_EQ(RefMix(before[x], colour, 256 - g), t.Get32(x, 0)) << "g=" << g;
  }
}

TEST(CPB_PixelFX, OneStepOfTransparencySetsPartsButMixesBoth) {
  TestBucket t(3, 1, 32);
  t.Paint([](int, int) { return kBlackOpaque; });
  CPB_PixelFX fx;
  // This is the smallest step, weight 255. Fills of a single part already treat it as opaque and
  // write exact values, while a fill of both parts still mixes: 255 x 255 >> 8 = 254, or 0xfe.
  fx.mTransparency = 1.0f / 256.0f;
  CPB_Rect r0{0, 0, 1, 1}, r1{1, 0, 2, 1}, r2{2, 0, 3, 1};
  ASSERT_TRUE(fx.BucketFillColorRect(&t.b, &r0, 0x00ffffffu));
  ASSERT_TRUE(fx.BucketFillAlphaRect(&t.b, &r1, 0x00ffffffu));
  ASSERT_TRUE(fx.BucketFillRect(&t.b, &r2, 0x00ffffffu));
  EXPECT_EQ(0xffffffffu, t.Get32(0, 0)) << "colour written exactly, alpha kept";
  EXPECT_EQ(0x00000000u, t.Get32(1, 0)) << "alpha written exactly, colour kept";
  EXPECT_EQ(0x00fefefeu, t.Get32(2, 0)) << "both parts mix with weight 255";
}

// One row of the fill worker's mode table. The two flags choose which parts of the pixel are
// written; a part that is not chosen must keep the destination's bits.
struct FillModeCase {
  const char* name;
  unsigned char doColour, doAlpha;
  PBX_ChopProc proc;
  float transparency;
  uint32_t expected;
};

// Destination 0x80402010 drawn with 0xff00ff00.
unsigned int ReturnsHalfAlphaRed(unsigned int, unsigned int) { return 0x40ff0000u; }

TEST(CPB_PixelFX, FillWorkerModes) {
  const uint32_t D = 0x80402010u, C = 0xff00ff00u;
  const FillModeCase cases[] = {
      {"alpha set", 0, 1, nullptr, 0.0f, 0xff402010u},
      {"alpha mixed", 0, 1, nullptr, 0.5f, (RefMix(D, C, 128) & 0xff000000u) | (D & 0xffffff)},
      {"colour set", 1, 0, nullptr, 0.0f, 0x8000ff00u},
      {"colour mixed", 1, 0, nullptr, 0.25f, (RefMix(D, C, 192) & 0xffffff) | 0x80000000u},
      {"both set", 1, 1, nullptr, 0.0f, C},
      {"both mixed", 1, 1, nullptr, 0.75f, RefMix(D, C, 64)},
      {"procedure, neither part", 0, 0, ReturnsHalfAlphaRed, 0.0f, 0x40402010u},
      {"procedure, alpha", 0, 1, ReturnsHalfAlphaRed, 0.5f, (RefMix(D, 0x40ff0000u, 128) & 0xff000000u) | 0x402010u},
      {"procedure, colour", 1, 0, ReturnsHalfAlphaRed, 0.0f, 0x80ff0000u},
      {"procedure, colour mixed", 1, 0, ReturnsHalfAlphaRed, 0.5f,
       (RefMix(D, 0x40ff0000u, 128) & 0xffffff) | 0x80000000u},
      {"procedure, both", 1, 1, ReturnsHalfAlphaRed, 0.0f, 0x40ff0000u},
      {"procedure, both mixed", 1, 1, ReturnsHalfAlphaRed, 0.5f, RefMix(D, 0x40ff0000u, 128)},
  };
  for (const FillModeCase& c : cases) {
    TestBucket t(2, 2, 32);
    t.Paint([&](int, int) { return D; });
    CPB_PixelFX fx;
    // The worker gets transparency and procedure as arguments, so the members of fx keep their
    // defaults here.
    ASSERT_TRUE(fx.BucketFillRectAlphaOrColor(&t.b, nullptr, C, c.doColour, c.doAlpha, c.transparency, c.proc))
        << c.name;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(c.expected, t.Get32(x, y)) << c.name;
  }
}

// A refusal returns false and writes nothing. Having neither part selected is refused here because
// there is no procedure; the mode table above shows that the same flags draw when one is given.
TEST(CPB_PixelFX, FillWorkerRefusals) {
  TestBucket t(2, 2, 32);
  t.Paint([](int, int) { return 0x11223344u; });
  CPB_PixelFX fx;
  CPB_Rect outside{5, 5, 8, 8};
  EXPECT_FALSE(fx.BucketFillRectAlphaOrColor(&t.b, &outside, 0, 1, 1, 0.0f, nullptr));
  EXPECT_FALSE(fx.BucketFillRectAlphaOrColor(&t.b, nullptr, 0, 1, 1, 1.0f, nullptr)) << "fully transparent";
  EXPECT_FALSE(fx.BucketFillRectAlphaOrColor(&t.b, nullptr, 0, 0, 0, 0.0f, nullptr)) << "nothing selected";
  EXPECT_FALSE(fx.BucketFillRectAlphaOrColor(nullptr, nullptr, 0, 1, 1, 0.0f, nullptr));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(0x11223344u, t.Get32(x, y));
}

// ---- clipping of the fill wrappers ----

class FillClipTest : public ::testing::Test {
 protected:
  // The clip leaves the middle 2 x 2 pixels of a 4 x 4 bucket. The bucket is bottom-up, so a
  // mix-up between clip rows and memory rows would show.
  FillClipTest() : t(4, 4, 32, /*topDown=*/false) {
    t.Paint([](int, int) { return 0u; });
    fx.mClipRect = {1, 1, 3, 3};
  }
  // Counts exact matches with the fill colour, which works because these fills are opaque and the
  // bucket starts out as zeros.
  int CountPainted() const {
    int n = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) n += t.Get32(x, y) == 0xffabcdefu;
    return n;
  }
  TestBucket t;
  CPB_PixelFX fx;
};

// Null means the whole bucket, and for fills it bypasses mClipRect: all 16 pixels are painted, not
// just the 4 inside the clip.
TEST_F(FillClipTest, NullRectangleIgnoresTheClip) {
  EXPECT_TRUE(fx.BucketFillRect(&t.b, nullptr, 0xffabcdefu));
  EXPECT_EQ(16, CountPainted());
}

TEST_F(FillClipTest, RectangleIsClipped) {
  // Cut with the clip {1, 1, 3, 3} this leaves {1, 1, 3, 2}, which is two pixels in row 1.
  CPB_Rect r{0, 0, 4, 2};
  EXPECT_TRUE(fx.BucketFillRect(&t.b, &r, 0xffabcdefu));
  EXPECT_EQ(2, CountPainted());
  EXPECT_EQ(0xffabcdefu, t.Get32(1, 1));
  EXPECT_EQ(0xffabcdefu, t.Get32(2, 1));
}

TEST_F(FillClipTest, RectangleMissingTheClipIsTrueAndDrawsNothing) {
  // Right and bottom are exclusive, so this rectangle meets the clip at a corner point and shares
  // no pixel with it. That is success with nothing to draw.
  CPB_Rect r{3, 3, 4, 4};
  EXPECT_TRUE(fx.BucketFillRect(&t.b, &r, 0xffabcdefu));
  EXPECT_EQ(0, CountPainted());
}

TEST_F(FillClipTest, RectangleOutsideTheBucketIsFalse) {
  // The clip is opened wide so that the bucket's own bounds are what rejects the rectangle, and
  // that gives false.
  fx.mClipRect = {-32768, -32768, 32767, 32767};
  CPB_Rect r{10, 10, 12, 12};
  EXPECT_FALSE(fx.BucketFillRect(&t.b, &r, 0xffabcdefu));
  EXPECT_EQ(0, CountPainted());
}

TEST(CPB_PixelFX, FillsRowsInImageOrderForBottomUpBuckets) {
  TestBucket t(2, 3, 32, /*topDown=*/false);
  t.Paint([](int, int) { return 0u; });
  CPB_PixelFX fx;
  CPB_Rect r{0, 0, 2, 1};
  ASSERT_TRUE(fx.BucketFillRect(&t.b, &r, 0x01020304u));
  const uint32_t* mem = reinterpret_cast<const uint32_t*>(t.b.mBaseAddr);
  // The index is two rows of two pixels, which relies on rows that are packed without extra bytes.
  EXPECT_EQ(0x01020304u, mem[2 * 2]) << "row 0 is the last row in memory";
  EXPECT_EQ(0u, mem[0]);
}

// ---- 8- and 16-bit fills ----

TEST(CPB_PixelFX, PlainFillsOfSmallDepths) {
  TestBucket t8(3, 2, 8, true, 1);
  TestBucket t16(3, 2, 16, false, 2);
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketFillRect(&t8.b, nullptr, 0x12345678u));
  ASSERT_TRUE(fx.BucketFillRect(&t16.b, nullptr, 0x12345678u));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      // An 8-bit bucket takes the lowest byte of the colour; nothing is converted from 32-bit
      // colour to the smaller depth.
      EXPECT_EQ(0x78, t8.Get8(x, y));
      EXPECT_EQ(0x5678, t16.Get16(x, y)) << "low 16 bits as given";
    }
}

TEST(CPB_PixelFX, PartialOrCombinedFillsOfSmallDepthsAreRefused) {
  for (unsigned depth : {8u, 16u, 24u}) {
    TestBucket t(2, 2, depth);
    t.Paint([](int, int) { return 0x5au; });
    CPB_PixelFX fx;
    // Each setting is put back before the next one is tried, so that every refusal for 8 and 16
    // bits has a single cause. Depth 24 is refused even without them, as the last check shows.
    fx.mTransparency = 0.5f;
    EXPECT_FALSE(fx.BucketFillRect(&t.b, nullptr, 0xffu)) << depth;
    fx.mTransparency = 0.0f;
    fx.SetChopProc(PBX_ChopInvert);
    EXPECT_FALSE(fx.BucketFillRect(&t.b, nullptr, 0xffu)) << depth;
    fx.SetChopProc(nullptr);
    EXPECT_FALSE(fx.BucketFillColorRect(&t.b, nullptr, 0xffu)) << depth;
    EXPECT_EQ(0x5a, t.Bytes(0, 0)[0]);
  }
  TestBucket t24(2, 2, 24);
  CPB_PixelFX fx;
  EXPECT_FALSE(fx.BucketFillRect(&t24.b, nullptr, 0xffu)) << "no plain fill for 24-bit buckets";
}

TEST(CPB_PixelFX, InvertProcedureInFillDrawsComplementOfTheColour) {
  TestBucket t(1, 1, 32);
  t.Set32(0, 0, 0x00000000u);
  CPB_PixelFX fx;
  fx.SetChopProc(PBX_ChopInvert);
  // The procedure sees the fill colour as its source, so ~0x80112233 = 0x7feeddcc lands in the
  // bucket, alpha included.
  ASSERT_TRUE(fx.BucketFillRect(&t.b, nullptr, 0x80112233u));
  EXPECT_EQ(0x7feeddccu, t.Get32(0, 0));
}

// ---- combine procedures ----

struct ChopCase {
  const char* name;
  PBX_ChopProc proc;
  uint32_t s, d, expected;
};

// The arithmetic procedures work per channel and take alpha from the source. Add stops at 255, and
// Subtract is source minus destination, stopping at 0. Multiply is s x d >> 8, so white times
// white gives 254. Screen is 255 - ((255 - s) x (255 - d) >> 8): for 0x00 and 0x80 that is 255 -
// 126 = 129, or 0x81. Grey turns white into 253, not 255.
TEST(PBX_Chop, WorkedValues) {
  const ChopCase cases[] = {
      {"Invert", PBX_ChopInvert, 0x80112233u, 0x12345678u, 0x7feeddccu},
      {"InvertColor", PBX_ChopInvertColor, 0x80112233u, 0u, 0x80eeddccu},
      {"InvertAlpha", PBX_ChopInvertAlpha, 0x80112233u, 0u, 0x7f112233u},
      {"Add saturates", PBX_ChopAdd, 0x80c0c0c0u, 0x00808080u, 0x80ffffffu},
      {"Add", PBX_ChopAdd, 0x10010203u, 0xff102030u, 0x10112233u},
      {"Subtract", PBX_ChopSubtract, 0x10102030u, 0x00203010u, 0x10000020u},
      {"Multiply", PBX_ChopMultiply, 0x20ff8040u, 0xffff8080u, 0x20fe4020u},
      {"Screen", PBX_ChopScreen, 0x20ff8000u, 0x00008080u, 0x20ffc081u},
      {"AlphaOnly", PBX_ChopAlphaOnly, 0x80112233u, 0x44556677u, 0x80556677u},
      {"ColorOnly", PBX_ChopColorOnly, 0x80112233u, 0x44556677u, 0x44112233u},
      {"Grey of white", PBX_ChopGrey, 0xffffffffu, 0u, 0xfffdfdfdu},
      {"Grey of red", PBX_ChopGrey, 0x40ff0000u, 0u, 0x404d4d4du},
  };
  for (const ChopCase& c : cases) EXPECT_EQ(c.expected, c.proc(c.s, c.d)) << c.name;
}

// ---- inversion ----

TEST(CPB_PixelFX, InvertRect) {
  CPB_PixelFX fx;
  TestBucket t8(2, 2, 8);
  t8.Paint([](int x, int y) { return static_cast<uint32_t>(x + 2 * y); });
  CPB_Rect r{1, 0, 2, 2};
  EXPECT_TRUE(fx.BucketInvertRect(&t8.b, &r, 0, 0)) << "8-bit ignores the flags";
  EXPECT_EQ(0, t8.Get8(0, 0));
  EXPECT_EQ(0xfe, t8.Get8(1, 0));
  EXPECT_EQ(0xfc, t8.Get8(1, 1));

  TestBucket t(1, 1, 32);
  t.Set32(0, 0, 0x80112233u);
  // The third argument selects colour and the fourth alpha; with neither, a 32-bit inversion is
  // refused. The calls below build on each other, and the last one inverts everything back to the
  // starting value.
  EXPECT_FALSE(fx.BucketInvertRect(&t.b, nullptr, 0, 0));
  EXPECT_EQ(0x80112233u, t.Get32(0, 0));
  EXPECT_TRUE(fx.BucketInvertRect(&t.b, nullptr, 0, 1));
  EXPECT_EQ(0x7f112233u, t.Get32(0, 0));
  EXPECT_TRUE(fx.BucketInvertRect(&t.b, nullptr, 1, 0));
  EXPECT_EQ(0x7feeddccu, t.Get32(0, 0));
  EXPECT_TRUE(fx.BucketInvertRect(&t.b, nullptr, 1, 1));
  EXPECT_EQ(0x80112233u, t.Get32(0, 0));
}

TEST(CPB_PixelFX, InvertRectOutsideBucketIsFalseOutsideClipIsTrue) {
  CPB_PixelFX fx;
  TestBucket t(2, 2, 32);
  t.Paint([](int, int) { return 0u; });
  CPB_Rect outside{4, 4, 6, 6};
  EXPECT_FALSE(fx.BucketInvertRect(&t.b, &outside, 1, 1));
  fx.mClipRect = {1, 1, 2, 2};
  CPB_Rect corner{0, 0, 1, 1};
  EXPECT_TRUE(fx.BucketInvertRect(&t.b, &corner, 1, 1));
  EXPECT_EQ(0u, t.Get32(0, 0));
  // Unlike the fills, inversion applies the clip to a null rectangle too: (1, 1) changes and (0,
  // 1) does not.
  EXPECT_TRUE(fx.BucketInvertRect(&t.b, nullptr, 1, 1));
  EXPECT_EQ(0xffffffffu, t.Get32(1, 1));
  EXPECT_EQ(0u, t.Get32(0, 1));
}

// ---- scrolling ----

struct ScrollCase {
  // Offsets move the content: positive dx goes right and positive dy goes down in image order, for
  // both row orders.
  const char* name;
  bool topDown;
  int dx, dy;
};

// Source pixel that lands on (x, y) or, where none does, the old value.
TEST(CPB_PixelFX, ScrollWholeBucket) {
  const ScrollCase cases[] = {
      {"down", true, 0, 1},         {"down, bottom-up", false, 0, 1}, {"up", true, 0, -1},
      {"up, bottom-up", false, 0, -2}, {"right", true, 2, 0},        {"left and down", false, -1, 1},
      {"far away", true, 10, 0},
  };
  const int W = 4, H = 3;
  for (const ScrollCase& c : cases) {
    TestBucket t(W, H, 32, c.topDown, 4);
    // Every pixel gets a distinct value, so a wrong source position cannot pass unnoticed.
    // Scrolling down by one, (2, 1) receives orig(2, 0) = 3.
    const auto orig = [](int x, int y) { return static_cast<uint32_t>(0x1000 * y + x + 1); };
    t.Paint(orig);
    CPB_PixelFX fx;
    const bool ok = fx.BucketScrollRect(&t.b, nullptr, c.dx, c.dy);
    // With a shift of 10 on a width of 4, no source pixel lands inside the area, and the scroll
    // reports false.
    if (c.dx >= W) {
      EXPECT_FALSE(ok) << c.name << ": nothing of the area stays covered";
      continue;
    }
    ASSERT_TRUE(ok) << c.name;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Source and destination overlap, so each expected value comes from the picture before the
        // scroll. Copying in the wrong direction would smear one row or column across the area.
        const int sx = x - c.dx, sy = y - c.dy;
        const bool covered = sx >= 0 && sx < W && sy >= 0 && sy < H;
        EXPECT_EQ(covered ? orig(sx, sy) : orig(x, y), t.Get32(x, y)) << c.name << " at " << x << "," << y;
      }
  }
}

TEST(CPB_PixelFX, ScrollInsideAnArea) {
  TestBucket t(4, 4, 8);
  t.Paint([](int x, int y) { return static_cast<uint32_t>(10 * y + x); });
  CPB_PixelFX fx;
  // Columns 1 and 2, rows 1 to 3. Moving up by one, row 1 takes row 2 and row 2 takes row 3, but
  // row 3 has no source inside the area.
  CPB_Rect area{1, 1, 3, 4};
  ASSERT_TRUE(fx.BucketScrollRect(&t.b, &area, 0, -1));
  EXPECT_EQ(21, t.Get8(1, 1));
  EXPECT_EQ(32, t.Get8(2, 2));
  EXPECT_EQ(31, t.Get8(1, 3)) << "uncovered row keeps its value";
  EXPECT_EQ(0, t.Get8(0, 0));
  EXPECT_EQ(3, t.Get8(3, 0));
  EXPECT_EQ(13, t.Get8(3, 1)) << "outside the area untouched";
}

TEST(CPB_PixelFX, ScrollAreaReachingPastTheBucketStaysInside) {
  TestBucket t(3, 3, 32);
  t.Paint([](int x, int y) { return static_cast<uint32_t>(10 * y + x); });
  const auto before = t.Snapshot();
  CPB_PixelFX fx;
  CPB_Rect big{0, 0, 100, 100};
  // The area is first cut to the 3 x 3 bucket. A shift of 2 in both directions then leaves one
  // pixel to copy, (0, 0) to (2, 2), replacing 22 by 0.
  ASSERT_TRUE(fx.BucketScrollRect(&t.b, &big, 2, 2));
  EXPECT_EQ(0u, t.Get32(2, 2));
  EXPECT_EQ(before.back(), t.Snapshot().back()) << "slack past the last row untouched";
}

// ---- bucket tests ----

TEST(CPB_PixelFX, BucketComparisons) {
  // Compatibility ignores row order, so a and c match until c is marked invalid. Equality is
  // stricter, yet it accepts two separately built buckets of the same shape.
  TestBucket a(4, 3, 32), b(4, 3, 32), c(4, 3, 32, false), d(4, 3, 8);
  EXPECT_FALSE(CPB_PixelFX::CompatiblePixelBuckets(&a.b, &d.b));
  EXPECT_TRUE(CPB_PixelFX::CompatiblePixelBuckets(&a.b, &c.b));
  EXPECT_FALSE(CPB_PixelFX::CompatiblePixelBuckets(&a.b, nullptr));
  c.b.mValid = 0;
  EXPECT_FALSE(CPB_PixelFX::CompatiblePixelBuckets(&a.b, &c.b));
  EXPECT_TRUE(CPB_PixelFX::EqualBuckets(&a.b, &b.b));
  EXPECT_FALSE(CPB_PixelFX::EqualBuckets(&a.b, &c.b)) << "row order differs";
  EXPECT_FALSE(CPB_PixelFX::EqualBuckets(&a.b, &d.b));
  EXPECT_FALSE(CPB_PixelFX::EqualBuckets(&a.b, nullptr));
}

TEST(CPB_PixelFX, FlipBlitRectMirrorsOnlyBottomUpBuckets) {
  TestBucket up(1, 100, 8, false), down(1, 100, 8, true);
  // Mirroring swaps the edges as well as subtracting them from the height: the new top is 100 - 20
  // = 80 and the new bottom 100 - 10 = 90. For a top-down bucket the rectangle stays as it is and
  // the result is still true.
  CPB_Rect r{0, 10, 1, 20};
  EXPECT_TRUE(CPB_PixelFX::FlipBlitRect(&up.b, &r));
  EXPECT_EQ(80, r.top);
  EXPECT_EQ(90, r.bottom);
  r = {0, 10, 1, 20};
  EXPECT_TRUE(CPB_PixelFX::FlipBlitRect(&down.b, &r));
  EXPECT_EQ(10, r.top);
  EXPECT_EQ(20, r.bottom);

  // Edges far outside the bucket mirror to beyond its other side; past the
  // coordinate range they stay at its end, so the rectangle still covers the
  // rows it covered, mirrored.
  struct Case {
    CPB_Rect in;
    int top, bottom;
  } const cases[] = {
      {{0, INT_MIN + 1, 1, 3}, 97, INT_MAX},
      {{0, INT_MIN, 1, INT_MAX}, 100 - INT_MAX, INT_MAX},
      {{0, 95, 1, INT_MAX}, 100 - INT_MAX, 5},
  };
  // 100 - (INT_MIN + 1) does not fit an int, so that edge stops at INT_MAX. 100 - INT_MAX does fit
  // and is kept exactly.
  for (const Case& c : cases) {
    r = c.in;
    EXPECT_TRUE(CPB_PixelFX::FlipBlitRect(&up.b, &r));
    EXPECT_EQ(c.top, r.top) << c.in.top << ".." << c.in.bottom;
    EXPECT_EQ(c.bottom, r.bottom) << c.in.top << ".." << c.in.bottom;
  }
  // Such a rectangle mirrored and filled reaches the rows it names.
  TestBucket tall(3, 6, 8, false);
  tall.Paint([](int, int) { return 0u; });
  r = {0, INT_MIN + 1, 3, 2};  // rows 0 and 1 in image order
  // With height 6 the bottom edge 2 becomes the top edge 4, and the far edge stops at INT_MAX. The
  // fill then cuts this to rows 4 and 5.
  ASSERT_TRUE(CPB_PixelFX::FlipBlitRect(&tall.b, &r));
  CPB_PixelFX fx;
  ASSERT_TRUE(fx.BucketFillRect(&tall.b, &r, 200));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(y >= 4 ? 200 : 0, tall.Get8(x, y)) << x << "," << y;
}

// ---- halving ----

TEST(PB_2XDownSample, EightBitOddSourceIntoLargerDestination) {
  // Five columns and three rows hold two whole 2 x 2 blocks side by side, so just two destination
  // pixels are written: 220 >> 2 = 55 and 300 >> 2 = 75. The 0xee fill exposes any write beyond
  // them.
  TestBucket src(5, 3, 8), dst(4, 4, 8);
  src.Paint([](int x, int y) { return static_cast<uint32_t>(10 * x + 100 * y); });
  dst.Paint([](int, int) { return 0xeeu; });
  ASSERT_TRUE(PB_2XDownSample(&src.b, &dst.b));
  EXPECT_EQ((0 + 10 + 100 + 110) >> 2, dst.Get8(0, 0));
  EXPECT_EQ((20 + 30 + 120 + 130) >> 2, dst.Get8(1, 0));
  EXPECT_EQ(0xee, dst.Get8(2, 0)) << "trailing odd column ignored";
  EXPECT_EQ(0xee, dst.Get8(0, 1)) << "trailing odd row ignored";
}

TEST(PB_2XDownSample, ThirtyTwoBitAveragesEachChannel) {
  TestBucket src(2, 2, 32, false), dst(1, 1, 32);
  // The small values in the last pixel push three sums just past 255: alpha is 258 >> 2 = 64,
  // while blue is 255 >> 2 = 63. A sum carried into the neighbouring channel would change the
  // result.
  const uint32_t px[4] = {0xff000000u, 0x00ff0000u, 0x0000ff00u, 0x030201ffu};
  src.Paint([&](int x, int y) { return px[2 * y + x]; });
  ASSERT_TRUE(PB_2XDownSample(&src.b, &dst.b));
  EXPECT_EQ(0x4040403fu, dst.Get32(0, 0));
}

TEST(PB_2XDownSample, SixteenBitAveragesFieldsOfItsFormat) {
  struct Case {
    int32_t format;
    uint16_t a, b, expected;
  };
  // Each field is averaged on its own, with the widths given by the format. Averaging 0x7c00 and
  // 0x03ff as whole numbers would give 0x3fff, not 0x3def.
  const Case cases[] = {
      {kPB_Format16_565, 0xf800, 0x07ff, 0x7bef},  // red 31/2=15, green 63/2=31, blue 31/2=15
      {0, 0x7c00, 0x03ff, 0x3def},                 // 5-5-5: 15, 15, 15
      {kPB_Format16_655, 0xfc00, 0x0000, 0x7c00},  // red 63/2 = 31
      {kPB_Format16_556, 0x003f, 0x0000, 0x001f},  // blue 63/2 = 31
  };
  for (const Case& c : cases) {
    TestBucket src(2, 2, 16, true, 0, c.format), dst(1, 1, 16, true, 0, c.format);
    // Both rows are the same, so the four-pixel average comes down to (a + b) / 2 in each field.
    src.Paint([&](int x, int) { return static_cast<uint32_t>(x ? c.b : c.a); });
    ASSERT_TRUE(PB_2XDownSample(&src.b, &dst.b));
    EXPECT_EQ(c.expected, dst.Get16(0, 0)) << "format " << c.format;
  }
}

TEST(PB_2XDownSample, Refusals) {
  // A source that is one pixel wide or high has no whole 2 x 2 block and is refused. Depths must
  // match, and 24 bits is refused even when they do.
  TestBucket thin(1, 4, 8), flat(4, 1, 32), dst8(2, 2, 8), dst32(2, 2, 32), src24(4, 4, 24), src32(4, 4, 32);
  EXPECT_FALSE(PB_2XDownSample(&thin.b, &dst8.b));
  EXPECT_FALSE(PB_2XDownSample(&flat.b, &dst32.b));
  EXPECT_FALSE(PB_2XDownSample(&src32.b, &dst8.b)) << "destination of another depth";
  TestBucket dst24(2, 2, 24);
  EXPECT_FALSE(PB_2XDownSample(&src24.b, &dst24.b));
  EXPECT_FALSE(PB_2XDownSample(nullptr, &dst8.b));
}

}  // namespace
