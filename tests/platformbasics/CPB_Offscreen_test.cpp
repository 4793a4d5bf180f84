/*
 * Draws small images from one offscreen or bitmap context into another and compares the result
 * pixel by pixel with values worked out in the test. Most sources hold a pattern that encodes each
 * pixel's position, so a shifted, flipped or wrapped copy gives a wrong colour rather than a lucky
 * match. Targets of 32 bits start out as zeros, which is how the tests tell pixels that were never
 * drawn. The alpha flag and the backing scale procedure are global, so a test that sets one resets
 * it right after the calls that need it. Other cases cover layout, failed allocations, nested
 * drawing brackets and the 16-bit rectangle records.
 */
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "CBucketUtils.h"
#include "CPB_Offscreen.h"
#include "HostBitmapContext.h"
#include "PB_Window.h"

namespace {

// Arguments follow the memory order blue, green, red, while the words compared below read alpha,
// red, green, blue: Px(1, 2, 3) is 0xff030201.
PB_Pixel32 Px(uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) { return PB_Pixel32{b, g, r, a}; }

// A distinct colour for every pixel, so misplaced copies show.
PB_Pixel32 Pattern(int x, int y) {
  // Blue follows x and green follows y, so a wrong colour tells which pixel it was taken from: (2,
  // 1) gives blue 12, green 101 and red 33.
  return Px(static_cast<uint8_t>(10 + x), static_cast<uint8_t>(100 + y),
            static_cast<uint8_t>(x * 16 + y), 255);
}

void FillPattern(CPB_Offscreen& o) {
  for (int y = 0; y < o.mHeight; ++y)
    for (int x = 0; x < o.mWidth; ++x) {
      PB_Pixel32 p = Pattern(x, y);
      o.SetPixel(x, y, p);
    }
}

// Packs a pixel into one number, alpha in the top byte, so that a single comparison covers all
// four channels and a failure prints them together.
uint32_t Word(const CPB_Offscreen& o, int x, int y) {
  PB_Pixel32 p{};
  o.GetPixel(x, y, p);
  return static_cast<uint32_t>(p.alpha) << 24 | p.red << 16 | p.green << 8 | p.blue;
}

uint32_t Word(const PB_Pixel32& p) {
  return static_cast<uint32_t>(p.alpha) << 24 | p.red << 16 | p.green << 8 | p.blue;
}

// Pixels of `o` inside `r` are `inside`, all others `outside`.
void ExpectRegion(const CPB_Offscreen& o, const CPB_Rect& r, uint32_t inside, uint32_t outside) {
  for (int y = 0; y < o.mHeight; ++y)
    for (int x = 0; x < o.mWidth; ++x) {
      // Right and bottom are exclusive, so the rectangle {0, 0, 0, 0} holds no pixel and demands
      // `outside` everywhere.
      const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      ASSERT_EQ(in ? inside : outside, Word(o, x, y)) << "at " << x << "," << y;
    }
}

void Fill(CPB_Offscreen& o, PB_Pixel32 p) {
  for (int y = 0; y < o.mHeight; ++y)
    for (int x = 0; x < o.mWidth; ++x) o.SetPixel(x, y, p);
}

// Stands in for a display with two pixels per unit, whatever window it is asked about.
float Backing2(void*) { return 2.0f; }

TEST(CPB_Offscreen, LayoutsBySize) {
  struct Case {
    unsigned w, h, depth;
    // Expected results. Rows are packed without rounding up to four bytes, 5 x 3 = 15 at 24 bits;
    // depth 1 is the exception, with one byte per pixel in rows of 5 x 4 = 20.
    int width, height, bits, bytes, rowBytes;
  } cases[] = {
      {0, 0, 32, 1, 1, 32, 4, 4},    // 0 counts as 1
      {5, 3, 32, 5, 3, 32, 4, 20},
      {5, 0, 0, 5, 1, 32, 4, 20},    // any other depth is 32
      {5, 3, 24, 5, 3, 24, 3, 15},
      {5, 3, 8, 5, 3, 8, 1, 5},
      {5, 3, 1, 5, 3, 8, 1, 20},     // grey in 32-bit sized rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.depth);
    CPB_Offscreen o(c.w, c.h, c.depth, 0, 0);
    ASSERT_TRUE(o.mValid);
    EXPECT_EQ(c.width, o.mWidth);
    EXPECT_EQ(c.height, o.mHeight);
    EXPECT_EQ(c.bits, o.mBitsPerPixel);
    EXPECT_EQ(c.bytes, o.mBytesPerPixel);
    EXPECT_EQ(c.rowBytes, o.mRowBytes);
    EXPECT_EQ(1, o.mTopDown);
    EXPECT_EQ(0, o.mBlitType);
    const CPB_PixelBucket& b = o.mBucket;
    EXPECT_EQ(1, b.mValid);
    EXPECT_EQ(0, b.mFormat);
    EXPECT_EQ(o.mPixels, b.mBaseAddr);
    // Rows run from the top, so the first row starts at the base address and the step to the next
    // one is positive.
    EXPECT_EQ(o.mPixels, b.mRow0);
    EXPECT_EQ(c.rowBytes, b.mRowStep);
    EXPECT_EQ(c.width, b.mWidth);
    EXPECT_EQ(c.height, b.mHeight);
    EXPECT_EQ(static_cast<uint32_t>(c.bits), b.mDepth);
    EXPECT_EQ(static_cast<uint32_t>(c.bytes), b.mBytesPerPixel);
    CPB_Rect r{};
    EXPECT_TRUE(o.GetRect(&r));
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(c.width, r.right);
    EXPECT_EQ(c.height, r.bottom);
    EXPECT_FALSE(o.GetRect(nullptr));
  }
}

TEST(CPB_Offscreen, LifecycleAndFailedAllocations) {
  CPB_Offscreen o;
  EXPECT_FALSE(o.mValid);
  EXPECT_EQ(nullptr, o.mContext);
  o.Free();  // nothing to free
  ASSERT_TRUE(o.Alloc(4, 4, 32, 0, 0));
  o.Free();
  EXPECT_FALSE(o.mValid);
  EXPECT_FALSE(o.mBucket.mValid) << "the bucket no longer describes freed pixels";
  EXPECT_EQ(nullptr, o.mContext);

  CPB_Rect rect{2, 3, 12, 8};
  // The cast picks the overload that takes a rectangle. Only the rectangle's size counts: 12 - 2 =
  // 10 wide and 8 - 3 = 5 high.
  ASSERT_TRUE(o.Alloc(static_cast<HostUIObject*>(nullptr), &rect, 32, 0, 0, 0));
  EXPECT_EQ(10, o.mWidth);
  EXPECT_EQ(5, o.mHeight);
  // The object held a valid image until here. A failed Alloc leaves it invalid instead of keeping
  // the previous image.
  EXPECT_FALSE(o.Alloc(static_cast<HostUIObject*>(nullptr), nullptr, 32, 0, 0, 0));
  EXPECT_FALSE(o.mValid);
  CPB_Rect backwards{5, 5, 1, 1};
  EXPECT_FALSE(o.Alloc(static_cast<HostUIObject*>(nullptr), &backwards, 32, 0, 0, 0));
  // The pixels would need about 2^66 bytes, more than 64 bits can count. A size that wrapped round
  // could look small enough to allocate.
  EXPECT_FALSE(o.Alloc(0xffffffffu, 0xffffffffu, 32, 0, 0)) << "too large";
  EXPECT_FALSE(o.mValid);

  CPB_Offscreen* heap = new CPB_Offscreen(3, 3, 24, 0, 0);
  ASSERT_NE(nullptr, heap);
  EXPECT_TRUE(heap->mValid);
  delete heap;

  // This constructor yields an object that is valid yet has neither context nor usable bucket.
  // mValid alone therefore does not promise pixels, and both Blit and the copy have to refuse it.
  CPB_Offscreen rez(nullptr, 1, 2, 3, 0, 0, nullptr, nullptr);
  EXPECT_TRUE(rez.mValid);
  EXPECT_EQ(nullptr, rez.mContext);
  EXPECT_FALSE(rez.mBucket.mValid);
  CPB_Offscreen target(2, 2, 32, 0, 0);
  EXPECT_FALSE(rez.Blit(&target)) << "nothing to draw from";
  CPB_Offscreen copyOfRez(&rez);
  EXPECT_FALSE(copyOfRez.mValid);
}

TEST(CPB_Offscreen, PixelsAndClampedAccess) {
  CPB_Offscreen o(4, 3, 32, 0, 0);
  FillPattern(o);
  EXPECT_EQ(Word(Pattern(2, 1)), Word(o, 2, 1));
  PB_Pixel32 p{};
  // The variants ending in an underscore pull each coordinate to the nearest edge on its own: (-5,
  // 6) reads (0, 2), (99, -1) reads (3, 0), and the write to (10, 10) lands on (3, 2).
  o.GetPixel_(-5, o.mHeight + 3, p);
  EXPECT_EQ(Word(Pattern(0, 2)), Word(p));
  o.GetPixel_(99, -1, p);
  EXPECT_EQ(Word(Pattern(3, 0)), Word(p));
  PB_Pixel32 red = Px(0, 0, 255, 7);
  o.SetPixel_(10, 10, red);
  EXPECT_EQ(0x07ff0000u, Word(o, 3, 2));
  // Memory order blue, green, red, alpha, rows from the top.
  const unsigned char* last = o.mPixels + 2 * o.mRowBytes + 3 * 4;
  EXPECT_EQ(0, last[0]);
  EXPECT_EQ(255, last[2]);
  EXPECT_EQ(7, last[3]);

  CPB_Offscreen rgb(2, 2, 24, 0, 0);
  PB_Pixel32 q = Px(1, 2, 3, 9);
  rgb.SetPixel(1, 1, q);
  // The alpha of 9 that was passed in is lost, because three bytes per pixel leave no place for
  // it.
  EXPECT_EQ(0xff030201u, Word(rgb, 1, 1)) << "no alpha byte: reads 255";

  CPB_Offscreen grey(2, 2, 8, 0, 0);
  PB_Pixel32 white = Px(255, 255, 255);
  grey.SetPixel(1, 1, white);
  EXPECT_EQ(255, grey.mPixels[grey.mRowBytes + 1]);
  EXPECT_EQ(0, grey.mPixels[grey.mRowBytes]) << "one byte per grey pixel";
  EXPECT_EQ(0xffffffffu, Word(grey, 1, 1));
}

TEST(CPB_Offscreen, BlitsBetweenOffscreens) {
  CPB_Offscreen src(6, 5, 32, 0, 0);
  FillPattern(src);

  CPB_Offscreen same(6, 5, 32, 0, 0);
  ASSERT_TRUE(src.Blit(&same));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(Word(src, x, y), Word(same, x, y)) << x << "," << y;
  EXPECT_EQ(0, same.mDrawNesting) << "the blit closes its bracket";
  EXPECT_TRUE(same.mContext->saved.empty());

  // A part to another place, upright.
  CPB_Offscreen part(8, 8, 32, 0, 0);
  // Both rectangles are 3 x 2, so nothing is scaled. The shift is 3 in each direction: target
  // pixel (4, 5) shows source pixel (1, 2).
  CPB_Rect from{1, 2, 4, 4}, to{4, 5, 7, 7};
  ASSERT_TRUE(src.Blit(&part, &to, &from));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool in = x >= 4 && x < 7 && y >= 5 && y < 7;
      const uint32_t want = in ? Word(Pattern(x - 3, y - 3)) : 0u;
      ASSERT_EQ(want, Word(part, x, y)) << x << "," << y;
    }

  // Enlarged without smoothing: each source pixel becomes a 2 x 2 block.
  CPB_Offscreen big(12, 10, 32, 0, 0);
  CPB_Rect whole{0, 0, 12, 10};
  ASSERT_TRUE(src.Blit(&big, &whole));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_EQ(Word(Pattern(x / 2, y / 2)), Word(big, x, y));

  // Into 24 and 8 bits per pixel.
  CPB_Offscreen rgb(6, 5, 24, 0, 0);
  ASSERT_TRUE(src.Blit(&rgb));
  EXPECT_EQ(Word(Pattern(5, 4)), Word(rgb, 5, 4));
  CPB_Offscreen grey(6, 5, 8, 0, 0);
  ASSERT_TRUE(src.Blit(&grey));
  const PB_Pixel32 s = Pattern(3, 2);
  // Grey is the weighted sum rounded to nearest. Pattern(3, 2) has red 50, green 102 and blue 13:
  // 14950 + 59874 + 1482 + 500 = 76806, which gives 76. Rows are 6 bytes long, so the pixel is
  // byte 15.
  EXPECT_EQ((s.red * 299 + s.green * 587 + s.blue * 114 + 500) / 1000, grey.mPixels[2 * 6 + 3]);

  // The crop is cut to the 6 x 5 source, which leaves nothing to draw.
  CPB_Rect outside{20, 20, 30, 30};
  EXPECT_FALSE(src.Blit(&part, &to, &outside)) << "empty crop";
  EXPECT_FALSE(src.Blit(static_cast<CPB_Offscreen*>(nullptr)));
  CPB_Offscreen empty;
  EXPECT_FALSE(src.Blit(&empty)) << "target without a context";
  EXPECT_FALSE(empty.Blit(&part)) << "invalid source";
}

TEST(CPB_Offscreen, CopyMakesAnIndependentImage) {
  CPB_Offscreen src(5, 4, 24, 0, 0);
  FillPattern(src);
  CPB_Offscreen copy(&src);
  ASSERT_TRUE(copy.mValid);
  EXPECT_EQ(24, copy.mBitsPerPixel);
  EXPECT_NE(src.mPixels, copy.mPixels);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(Word(src, x, y), Word(copy, x, y));
  CPB_Offscreen invalid;
  CPB_Offscreen none(&invalid);
  EXPECT_FALSE(none.mValid);
  // Source and destination are the same object here, so releasing the old pixels before reading
  // the source would destroy the image.
  EXPECT_TRUE(copy.Alloc(&copy)) << "a copy of itself keeps it";
  EXPECT_EQ(Word(src, 4, 3), Word(copy, 4, 3));
}

TEST(CPB_Offscreen, BlitAtPointAnchors) {
  CPB_Offscreen img(20, 10, 32, 0, 0);
  Fill(img, Px(9, 9, 9));
  // Anchors 0 to 8 say which point of the 20 x 10 image sits on (100, 100): anchor % 3 moves it
  // left by 0, 10 or 20, and anchor / 3 moves it up by 0, 5 or 10. Anchor 5 gives left 100 - 20 =
  // 80 and top 100 - 5 = 95. For 9 the point is ignored and the image goes to the origin.
  struct Case {
    int anchor;
    CPB_Rect where;
  } cases[] = {
      {0, {100, 100, 120, 110}}, {1, {90, 100, 110, 110}}, {2, {80, 100, 100, 110}},
      {3, {100, 95, 120, 105}},  {4, {90, 95, 110, 105}},  {5, {80, 95, 100, 105}},
      {6, {100, 90, 120, 100}},  {7, {90, 90, 110, 100}},  {8, {80, 90, 100, 100}},
      {9, {0, 0, 20, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    CPB_Offscreen target(130, 120, 32, 0, 0);
    CPB_Point pt{100, 100};
    ASSERT_TRUE(img.BlitAtPoint(&target, &pt, static_cast<CPB_Rect::EPosition>(c.anchor)));
    ExpectRegion(target, c.where, 0xff090909u, 0u);
  }
  CPB_Offscreen target(10, 10, 32, 0, 0);
  EXPECT_FALSE(img.BlitAtPoint(&target, nullptr, CPB_Rect::kCenter));
}

// Rectangles and points at the ends of the coordinate range: a source
// rectangle covering everything copies the whole image, and an image placed
// past the end draws nothing instead of wrapping round onto the target.
TEST(CPB_Offscreen, BlitsAtTheEndsOfTheCoordinateRange) {
  CPB_Offscreen src(6, 5, 32, 0, 0);
  FillPattern(src);
  // The width of this rectangle is 2^32 - 1, which does not fit an int, so it has to be clipped
  // before its size is taken in int. After clipping it is exactly the 6 x 5 image, and the copy is
  // not scaled.
  CPB_Rect everything{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  CPB_Rect whole{0, 0, 6, 5};
  {
    CPB_Offscreen target(6, 5, 32, 0, 0);
    ASSERT_TRUE(src.Blit(&target, &whole, &everything));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) ASSERT_EQ(Word(src, x, y), Word(target, x, y)) << "Blit at " << x << "," << y;
  }
  {
    CPB_Offscreen target(6, 5, 32, 0, 0);
    // PB_DCBlit takes the rectangles directly, so it has to do the same clipping without help from
    // Blit.
    ASSERT_TRUE(PB_DCBlit(target.mContext, src.mContext, whole, everything));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) ASSERT_EQ(Word(src, x, y), Word(target, x, y)) << "PB_DCBlit at " << x << "," << y;
  }
  // Each case pushes an edge of the 6 x 5 image past an int limit. With left at INT_MAX - 2 the
  // right edge is INT_MAX + 4, which as a wrapped int would be INT_MIN + 3; the anchors to the
  // right or centre subtract from a value already near INT_MIN.
  struct Case {
    CPB_Point where;
    CPB_Rect::EPosition anchor;
  } const cases[] = {
      {{INT_MAX, INT_MAX}, CPB_Rect::kTopLeft},
      {{INT_MAX - 2, 0}, CPB_Rect::kTopLeft},
      {{0, INT_MAX - 1}, CPB_Rect::kMiddleLeft},
      {{INT_MIN, INT_MIN}, CPB_Rect::kBottomRight},
      {{INT_MIN + 1, 2}, CPB_Rect::kCenter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where.x);
    SCOPED_TRACE(c.where.y);
    CPB_Offscreen target(6, 5, 32, 0, 0);
    CPB_Point pt = c.where;
    // The return value is left open; what counts is that no pixel of the target changes.
    src.BlitAtPoint(&target, &pt, c.anchor);
    ExpectRegion(target, CPB_Rect{0, 0, 0, 0}, 0u, 0u);
  }
}

TEST(CPB_Offscreen, ScaledBlitDividesByTheBackingScale) {
  CPB_Offscreen img(4, 4, 32, 0, 0);
  Fill(img, Px(1, 2, 3));
  CPB_Rect dst{10, 10, 30, 30}, src{0, 0, 4, 4};
  {
    CPB_Offscreen target(40, 40, 32, 0, 0);
    // The last argument asks for the target rectangle to be divided by the backing scale.
    ASSERT_TRUE(img.Blit(target.mContext, &dst, &src, true));
    ExpectRegion(target, dst, 0xff030201u, 0u);  // scale 1 without a procedure
  }
  PB_SetDPIBackingScaleProc(Backing2);
  EXPECT_EQ(&Backing2, PB_DPIBackingScaleProc());
  CPB_Offscreen target(40, 40, 32, 0, 0);
  const bool ok = img.Blit(target.mContext, &dst, &src, true);
  CPB_Offscreen unscaled(40, 40, 32, 0, 0);
  const bool ok2 = img.Blit(unscaled.mContext, &dst, &src, false);
  // Reset before the first ASSERT, since a failing one leaves the test at once and the procedure
  // would stay installed for the tests that follow.
  PB_SetDPIBackingScaleProc(nullptr);
  ASSERT_TRUE(ok);
  // With scale 2 the corners 10 and 30 become 5 and 15; the source rectangle is not divided, so
  // the whole image is still drawn.
  ExpectRegion(target, CPB_Rect{5, 5, 15, 15}, 0xff030201u, 0u);
  ASSERT_TRUE(ok2);
  ExpectRegion(unscaled, dst, 0xff030201u, 0u);
  EXPECT_FLOAT_EQ(1.0f, PB_GetDPIBackingScale(nullptr));
}

TEST(CPB_Offscreen, PremultipliedAlphaCompositesOver) {
  CPB_Offscreen::SetMakeQuartzContextsWithAlpha(true);
  CPB_Offscreen glass(1, 1, 32, 0, 0);
  // An offscreen keeps the alpha setting it was made with, so clearing the flag here affects only
  // those made later, such as `wall`.
  CPB_Offscreen::SetMakeQuartzContextsWithAlpha(false);
  EXPECT_FALSE(CPB_Offscreen::GetMakeQuartzContextsWithAlpha());
  PB_Pixel32 half = Px(100, 0, 0, 128);
  glass.SetPixel(0, 0, half);
  CPB_Offscreen wall(1, 1, 32, 0, 0);
  Fill(wall, Px(200, 200, 200));
  ASSERT_TRUE(glass.Blit(&wall));
  // s + d x (255 - 128) / 255: 100 + 100 and 0 + 100.
  EXPECT_EQ(0xff646464u + 0x64u, Word(wall, 0, 0));

  CPB_Offscreen opaque(1, 1, 32, 0, 0);
  PB_Pixel32 seeThrough = Px(5, 6, 7, 0);
  opaque.SetPixel(0, 0, seeThrough);
  ASSERT_TRUE(opaque.Blit(&wall));
  EXPECT_EQ(0xff070605u, Word(wall, 0, 0)) << "without alpha the byte is ignored";
}

// The layer's own pixel routines write colour with alpha 0 (a 16-bit picture
// widened to 32 bits, for one), so an image with alpha can hold colour
// brighter than its alpha. Composited over, such a pixel adds light up to
// white; it never wraps round to a dark value.
TEST(CPB_Offscreen, PremultipliedColourBeyondAlphaSaturates) {
  CPB_Offscreen::SetMakeQuartzContextsWithAlpha(true);
  CPB_Offscreen glass(4, 4, 32, 0, 0);
  CPB_Offscreen::SetMakeQuartzContextsWithAlpha(false);
  ASSERT_TRUE(glass.mValid);
  // Left half: a white 5-5-5 picture widened to 32 bits (248 per channel,
  // alpha 0). Right half: a proper half-covering pixel.
  std::vector<uint16_t> white(2 * 4, 0x7fff);
  // Describes the 16-bit pixels by hand: two pixels of two bytes make the row of 4 bytes. The row
  // start and step are not filled in here, so UpdateDerived has to come after the other fields.
  CPB_PixelBucket w16{};
  w16.mBaseAddr = reinterpret_cast<unsigned char*>(white.data());
  w16.mRowBytes = 4;
  w16.mWidth = 2;
  w16.mHeight = 4;
  w16.mDepth = 16;
  w16.mPixelBits = 16;
  w16.mBytesPerPixel = 2;
  w16.mTopDown = 1;
  w16.mValid = 1;
  w16.UpdateDerived();
  CPB_PixelBucket left;
  // The sub-bucket shares the glass's memory and covers its left 2 x 4 pixels, so the conversion
  // writes straight into the offscreen.
  left.SetSubBucket(&glass.mBucket, 2, 4);
  ASSERT_TRUE(CBucketUtils::BucketBlit16to32(left, w16, 1.0f));
  PB_Pixel32 half = Px(60, 0, 100, 128);
  for (int y = 0; y < 4; ++y)
    for (int x = 2; x < 4; ++x) glass.SetPixel(x, y, half);

  CPB_Offscreen wall(4, 4, 32, 0, 0);
  Fill(wall, Px(200, 200, 200));
  ASSERT_TRUE(glass.Blit(&wall));
  // Left: 248 + 200 x 255 / 255 = 448, held at 255, where a wrapped byte would show 192. Right:
  // the wall keeps 200 x 127 / 255, about 100, so red is 100 + 100 = 200 (c8), green 0 + 100 (64)
  // and blue 60 + 100 = 160 (a0).
  ExpectRegion(wall, CPB_Rect{0, 0, 2, 4}, 0xffffffffu, 0xffc864a0u);
}

TEST(CPB_Offscreen, PlatformDrawingBracketsNest) {
  CPB_Offscreen o(2, 2, 32, 0, 0);
  // An End without a Begin succeeds, but must not push the nesting count below zero.
  EXPECT_TRUE(o.EndPlatformDrawing()) << "nothing open";
  EXPECT_EQ(0, o.mDrawNesting);
  const HostTransform before = o.mContext->state.ctm;
  HostBitmapContext* ctx = o.BeginPlatformDrawing();
  ASSERT_EQ(o.mContext, ctx);
  HostBitmapContext_Translate(ctx, 5, 5);
  o.BeginPlatformDrawing();
  EXPECT_EQ(2, o.mDrawNesting);
  EXPECT_TRUE(o.EndPlatformDrawing());
  EXPECT_TRUE(o.EndPlatformDrawing());
  EXPECT_EQ(0, o.mDrawNesting);
  // The shift by 5 was made inside the outer bracket, so it would still show here if closing the
  // brackets did not bring back the state saved on entry.
  EXPECT_EQ(before.ty, o.mContext->state.ctm.ty) << "state restored";
  CPB_Offscreen empty;
  EXPECT_EQ(nullptr, empty.BeginPlatformDrawing());
}

TEST(CPB_Offscreen, CopyFromAContextRectangle) {
  CPB_Offscreen src(8, 6, 32, 0, 0);
  FillPattern(src);
  struct Case {
    CPB_Rect rect;
  } cases[] = {{{0, 0, 3, 2}}, {{4, 3, 7, 6}}, {{6, 4, 10, 8}} /* partly outside */};
  for (const Case& c : cases) {
    CPB_Rect r = c.rect;
    CPB_Offscreen part(src.mContext, &r, 32, 0, 0);
    ASSERT_TRUE(part.mValid);
    ASSERT_EQ(r.right - r.left, part.mWidth);
    for (int y = 0; y < part.mHeight; ++y)
      for (int x = 0; x < part.mWidth; ++x) {
        const int sx = r.left + x, sy = r.top + y;
        // The last rectangle reaches past the 8 x 6 source. The new image still has the full 4 x 4
        // size, but only its top left 2 x 2 pixels have a source; the others stay zero.
        const uint32_t want = (sx < 8 && sy < 6) ? Word(Pattern(sx, sy)) : 0u;
        ASSERT_EQ(want, Word(part, x, y)) << sx << "," << sy;
      }
  }
  CPB_Rect r{0, 0, 2, 2};
  CPB_Offscreen none(static_cast<HostBitmapContext*>(nullptr), &r, 32, 0, 0);
  EXPECT_FALSE(none.mValid);
}

TEST(PB_DCBlit, OverlappingCopyReadsTheOldPixels) {
  CPB_Offscreen o(6, 1, 32, 0, 0);
  FillPattern(o);
  // Columns 0-3 move to 2-5 within one image, so columns 2 and 3 are both read and written. A
  // plain copy from left to right would read column 2 after overwriting it and put pattern 0 into
  // column 4, where pattern 2 belongs.
  CPB_Rect src{0, 0, 4, 1}, dst{2, 0, 6, 1};
  ASSERT_TRUE(PB_DCBlit(o.mContext, dst, src));
  const uint32_t want[6] = {Word(Pattern(0, 0)), Word(Pattern(1, 0)), Word(Pattern(0, 0)),
                            Word(Pattern(1, 0)), Word(Pattern(2, 0)), Word(Pattern(3, 0))};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(want[x], Word(o, x, 0)) << x;

  CPB_Offscreen other(6, 1, 32, 0, 0);
  ASSERT_TRUE(PB_DCBlit(other.mContext, o.mContext, dst, src));
  EXPECT_EQ(Word(o, 0, 0), Word(other, 2, 0));
  EXPECT_EQ(0u, Word(other, 1, 0));
  CPB_Rect off{10, 10, 12, 12};
  EXPECT_FALSE(PB_DCBlit(other.mContext, off, off));
  // PB_BucketBlit reports failure even though both rectangles lie inside the images.
  EXPECT_FALSE(PB_BucketBlit(other.mContext, &other.mBucket, dst, src));
}

TEST(PB_ConvertToOS, SixteenBitRecords) {
  // The 16-bit records list the vertical value first: top, left, bottom, right for a rectangle and
  // v, h for a point. CPB_Rect and CPB_Point start with the horizontal one, so the conversion has
  // to swap the order.
  const CPB_Rect r = PB_ConvertToOS(HostRect16{-2, -1, 300, 400});
  EXPECT_EQ(-1, r.left);
  EXPECT_EQ(-2, r.top);
  EXPECT_EQ(400, r.right);
  EXPECT_EQ(300, r.bottom);
  const CPB_Point p = PB_ConvertToOS(HostPoint16{-7, 9});
  EXPECT_EQ(9, p.x);
  EXPECT_EQ(-7, p.y);
  // Going to 16 bits keeps the low half of each number without limiting it: 70000 becomes 4464,
  // 65535 becomes -1 and 65537 becomes 1.
  const HostRect16 q = PB_ConvertToOS(CPB_Rect{70000, -1, 65535, 5});
  EXPECT_EQ(70000 - 65536, q.left);
  EXPECT_EQ(-1, q.top);
  EXPECT_EQ(-1, q.right);
  EXPECT_EQ(5, q.bottom);
  const HostPoint16 h = PB_ConvertToOS(CPB_Point{65537, 3});
  EXPECT_EQ(1, h.h);
  EXPECT_EQ(3, h.v);
}

}  // namespace
