#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "CPB_RectGauss.h"
#include "PixelTestBucket.h"

namespace {

unsigned char Px8(const CPB_Offscreen* o, int x, int y) { return *o->mBucket.PixelPtr(x, y); }

TEST(CPB_RectGauss, UpdateBuildsOnceAndRefusesNegativeRadii) {
  CPB_RectGauss g;
  ASSERT_TRUE(g.Update(4));
  const CPB_Offscreen* bevel = g.mBevelImage;
  EXPECT_EQ(32, g.mBevelImage->mBucket.mWidth);
  EXPECT_EQ(64, g.mShadowImage->mBucket.mWidth);
  EXPECT_EQ(32, g.mBlendImage->mBucket.mHeight);
  EXPECT_EQ(32, g.mEmbossImage->mBucket.mWidth);
  EXPECT_TRUE(g.Update(4));
  EXPECT_EQ(bevel, g.mBevelImage) << "same radius: not rebuilt";

  // Radius 0: 1 x 1 images, no blur; the tone curves alone decide them.
  ASSERT_TRUE(g.Update(0));
  EXPECT_EQ(1, g.mBevelImage->mBucket.mWidth);
  EXPECT_EQ(254, Px8(g.mBevelImage, 0, 0)) << "(255 x 255) >> 8";
  EXPECT_EQ(1, Px8(g.mShadowImage, 0, 0)) << "255 - ((255 x 255) >> 8)";
  EXPECT_EQ(255, Px8(g.mBlendImage, 0, 0));

  EXPECT_FALSE(g.Update(-1));
  EXPECT_EQ(nullptr, g.mBevelImage);
  EXPECT_EQ(nullptr, g.mShadowImage);
  TestBucket d(8, 8, 32);
  CPB_Rect r{1, 1, 6, 6};
  EXPECT_FALSE(g.DrawBevel(&d.b, &r, nullptr));
  EXPECT_FALSE(g.DrawShadow(&d.b, &r, nullptr));
}

TEST(CPB_RectGauss, CirclesAndRelief) {
  CPB_RectGauss g;
  struct Case {
    unsigned char kind;
    int centre, cornerMin, cornerMax;  // the corner lies in the blur only for kinds 1 and 2
  } cases[] = {{0, 255, 1, 1}, {1, 0, 129, 254}, {2, 1, 129, 255}};
  for (const Case& c : cases) {
    CPB_Offscreen* img = g.GenerateCircle(3, c.kind);
    ASSERT_NE(nullptr, img);
    EXPECT_EQ(24, img->mBucket.mWidth);
    // Far from the square's edge the blur leaves the two levels alone.
    EXPECT_EQ(c.centre, Px8(img, 12, 12)) << int(c.kind);
    EXPECT_GE(Px8(img, 0, 0), c.cornerMin) << int(c.kind);
    EXPECT_LE(Px8(img, 0, 0), c.cornerMax) << int(c.kind);
    delete img;
  }
  EXPECT_EQ(nullptr, g.GenerateCircle(-2, 0));

  ASSERT_TRUE(g.Update(3));
  // Flat areas are neutral; column 0 is never computed.
  EXPECT_EQ(128, Px8(g.mEmbossImage, 12, 12));
  for (int y = 0; y < 24; ++y) EXPECT_EQ(0, Px8(g.mEmbossImage, 0, y));
  // The bevel falls toward the lower right along its top-left inner edge:
  // brighter there, darker where it rises again at the bottom right.
  EXPECT_GT(Px8(g.mEmbossImage, 4, 4), 128);
  EXPECT_LT(Px8(g.mEmbossImage, 20, 20), 128);
}

TEST(CPB_RectGauss, ShadowRectAndViewBuckets) {
  CPB_RectGauss g;
  g.mRadius = 4;
  CPB_Rect r{10, 10, 50, 30};
  const CPB_Rect s = g.ShadowRect(&r);
  EXPECT_EQ(6, s.left);
  EXPECT_EQ(6, s.top);
  EXPECT_EQ(70, s.right);
  EXPECT_EQ(50, s.bottom);
  const CPB_Rect z = g.ShadowRect(nullptr);
  EXPECT_EQ(0, z.left + z.top + z.right + z.bottom);

  for (bool topDown : {true, false}) {
    TestBucket b(6, 5, 8, topDown);
    b.Paint([](int x, int y) { return static_cast<uint32_t>(10 * y + x); });
    const CPB_PixelBucket v = PB_ViewBucket(b.b, CPB_Rect{2, 1, 5, 4});
    EXPECT_EQ(3, v.mWidth);
    EXPECT_EQ(3, v.mHeight);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(10 * (y + 1) + x + 2, *v.PixelPtr(x, y)) << topDown;
    CPB_PixelBucket again = v;
    again.UpdateDerived();
    EXPECT_EQ(v.mRow0, again.mRow0) << "base address and row 0 agree";
  }
}

TEST(CPB_RectGauss, EffectsTouchOnlyTheirAreas) {
  CPB_RectGauss g;
  ASSERT_TRUE(g.Update(2));
  const uint32_t white = 0xffffffffu;
  CPB_Rect rect{8, 8, 40, 40};

  // Bevel over the whole destination: darker border, untouched centre.
  {
    TestBucket d(48, 48, 32);
    d.Paint([=](int, int) { return white; });
    EXPECT_TRUE(g.DrawBevel(&d.b, nullptr, nullptr));
    EXPECT_LT(d.Get32(0, 0) & 0xff, 0x40u);
    EXPECT_EQ(white, d.Get32(24, 24));
  }
  // Shadow: nothing inside the rectangle, dark below-right of it, nothing
  // far outside the shadow rectangle.
  {
    TestBucket d(64, 64, 32);
    d.Paint([=](int, int) { return white; });
    EXPECT_TRUE(g.DrawShadow(&d.b, &rect, nullptr));
    EXPECT_EQ(white, d.Get32(39, 39));
    EXPECT_LT(d.Get32(44, 44) & 0xff, 0xffu);
    EXPECT_EQ(white, d.Get32(63, 2));
    EXPECT_TRUE(g.DrawShadow(&d.b, nullptr, nullptr));
  }
  // Clips: one that misses the target draws nothing and succeeds; the
  // object's clip intersects the call's.
  {
    TestBucket d(48, 48, 32);
    d.Paint([=](int, int) { return white; });
    const std::vector<uint32_t> before = d.Snapshot();
    CPB_Rect miss{44, 0, 48, 4};
    EXPECT_TRUE(g.DrawBevel(&d.b, &rect, &miss));
    EXPECT_TRUE(g.DrawEmboss(&d.b, &rect, &miss));
    EXPECT_EQ(before, d.Snapshot());
    CPB_Rect objectClip{0, 0, 10, 48};
    g.mClip = &objectClip;
    CPB_Rect callClip{0, 0, 48, 10};
    EXPECT_TRUE(g.DrawBevel(&d.b, &rect, &callClip));
    EXPECT_LT(d.Get32(8, 8) & 0xff, 0xffu);
    EXPECT_EQ(white, d.Get32(12, 8));
    EXPECT_EQ(white, d.Get32(8, 12));
    g.mClip = nullptr;
  }
  // Blend: the other image shows at the border, the destination stays in
  // the middle; buckets of another size are refused.
  {
    TestBucket d(48, 48, 32), other(48, 48, 32), small(8, 8, 32);
    d.Paint([=](int, int) { return white; });
    other.Paint([](int, int) { return 0xff000080u; });
    EXPECT_TRUE(g.BlendBucket(&d.b, &other.b, &rect, nullptr));
    EXPECT_EQ(white, d.Get32(24, 24));
    EXPECT_NE(white, d.Get32(8, 8));
    EXPECT_FALSE(g.BlendBucket(&d.b, &small.b, &rect, nullptr));
    EXPECT_FALSE(g.BlendBucket(&d.b, nullptr, &rect, nullptr));
  }
  // Emboss on a flat grey: the flat centre of the relief leaves it alone.
  {
    TestBucket d(48, 48, 32);
    d.Paint([](int, int) { return 0xff808080u; });
    EXPECT_TRUE(g.DrawEmboss(&d.b, &rect, nullptr));
    EXPECT_EQ(0xff808080u, d.Get32(24, 24));
  }
}

// Rectangles at the ends of the int range: their shadow rectangle and their
// eight pieces stop at the range's ends instead of wrapping round onto the
// destination, so a rectangle that lies wholly beyond the destination (or
// holds it in its untouched middle) leaves every effect off it.
TEST(CPB_RectGauss, RectanglesAtTheEndsOfTheIntRange) {
  CPB_RectGauss g;
  g.mRadius = 4;
  CPB_Rect edge{INT_MAX - 3, INT_MIN, INT_MAX, INT_MIN + 3};
  const CPB_Rect s = g.ShadowRect(&edge);
  EXPECT_EQ(INT_MAX - 7, s.left);
  EXPECT_EQ(INT_MIN, s.top);
  EXPECT_EQ(INT_MAX, s.right);
  EXPECT_EQ(INT_MIN + 23, s.bottom);
  g.mRadius = INT_MAX;
  const CPB_Rect wide = g.ShadowRect(&edge);
  EXPECT_EQ(INT_MIN, wide.left);
  EXPECT_EQ(INT_MAX, wide.bottom);

  ASSERT_TRUE(g.Update(2));
  const CPB_Rect far[] = {{INT_MAX - 3, 0, INT_MAX, 5}, {0, INT_MAX - 3, 5, INT_MAX},
                          {INT_MIN, 0, INT_MIN + 3, 5}, {0, INT_MIN, 5, INT_MIN + 3},
                          {INT_MIN, INT_MIN, INT_MAX, INT_MAX}};
  for (unsigned depth : {32u, 16u})
    for (const CPB_Rect& r : far) {
      TestBucket d(16, 16, depth), other(16, 16, depth);
      d.Paint([](int x, int y) { return 0xff604020u + static_cast<uint32_t>(x + 16 * y); });
      other.Paint([](int, int) { return 0xffe0c0a0u; });
      const std::vector<uint32_t> before = d.Snapshot();
      CPB_Rect rect = r;
      EXPECT_TRUE(g.DrawBevel(&d.b, &rect, nullptr));
      EXPECT_TRUE(g.DrawEmboss(&d.b, &rect, nullptr));
      EXPECT_TRUE(g.DrawShadow(&d.b, &rect, nullptr));
      EXPECT_TRUE(g.BlendBucket(&d.b, &other.b, &rect, nullptr));
      EXPECT_EQ(before, d.Snapshot()) << depth << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

// The blend shows the other picture itself along the border (each half of a
// two-coloured picture where it lies) and keeps the destination in the
// middle; another picture of another depth cannot show and is refused.
TEST(CPB_RectGauss, BlendShowsTheOtherPictureOfTheSameDepth) {
  CPB_RectGauss g;
  ASSERT_TRUE(g.Update(2));
  CPB_Rect rect{4, 4, 44, 28};
  for (unsigned depth : {32u, 16u}) {
    TestBucket d(48, 32, depth), other(48, 32, depth);
    const uint32_t white = depth == 32 ? 0xffffffffu : 0x7fffu;
    const uint32_t red = depth == 32 ? 0xffc00000u : 0x6000u, blue = depth == 32 ? 0xff0000c0u : 0x0018u;
    d.Paint([=](int, int) { return white; });
    other.Paint([=](int x, int) { return x < 24 ? red : blue; });
    ASSERT_TRUE(g.BlendBucket(&d.b, &other.b, &rect, nullptr));
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x) {
        const uint32_t v = depth == 32 ? d.Get32(x, y) : d.Get16(x, y);
        if (x < 4 || x >= 44 || y < 4 || y >= 28 || (x >= 12 && x < 36 && y >= 12 && y < 20)) {
          EXPECT_EQ(white, v) << depth << ": " << x << "," << y << " outside, or in the middle";
        } else if (x == 4 || x == 43 || y == 4 || y == 27) {
          // The outermost ring is (nearly) the other picture.
          const uint32_t want = x < 24 ? red : blue;
          for (int sh = 0; sh < (depth == 32 ? 24 : 15); sh += depth == 32 ? 8 : 5) {
            const int mask = depth == 32 ? 255 : 31;
            const int got = static_cast<int>(v >> sh) & mask, w = static_cast<int>(want >> sh) & mask;
            EXPECT_LE(std::abs(got - w), mask / 16) << depth << ": " << x << "," << y;
          }
        }
      }
  }
  TestBucket d32(48, 32, 32), other16(48, 32, 16), d16(48, 32, 16), other32(48, 32, 32);
  d32.Paint([](int, int) { return 0xffffffffu; });
  other16.Paint([](int, int) { return 0x6000u; });
  d16.Paint([](int, int) { return 0x7fffu; });
  other32.Paint([](int, int) { return 0xffc00000u; });
  const std::vector<uint32_t> before32 = d32.Snapshot(), before16 = d16.Snapshot();
  EXPECT_FALSE(g.BlendBucket(&d32.b, &other16.b, &rect, nullptr));
  EXPECT_FALSE(g.BlendBucket(&d16.b, &other32.b, &rect, nullptr));
  EXPECT_EQ(before32, d32.Snapshot());
  EXPECT_EQ(before16, d16.Snapshot());
}

// Rectangles narrower or lower than two corners: their pieces overlap, but
// every effect still stays within its target (the rectangle, or for the
// shadow its shadow rectangle less the rectangle) and still draws there.
TEST(CPB_RectGauss, SmallRectanglesKeepTheirEffectsInside) {
  CPB_RectGauss g;
  ASSERT_TRUE(g.Update(2));  // corners of 6 pixels, 12 for the shadow
  const CPB_Rect rects[] = {{20, 20, 21, 21}, {18, 6, 21, 40}, {6, 18, 40, 21}, {16, 17, 21, 22}, {8, 10, 38, 30}};
  enum { kBevel, kEmboss, kShadow, kBlend };
  for (unsigned depth : {32u, 16u})
    for (const CPB_Rect& r : rects)
      for (int effect : {kBevel, kEmboss, kShadow, kBlend}) {
        TestBucket d(48, 48, depth), other(48, 48, depth);
        d.Paint([](int x, int y) { return 0xff808080u ^ static_cast<uint32_t>((x * 7 + y * 3) & 0x0f0f); });
        other.Paint([](int x, int) { return x < 24 ? 0xff00c000u : 0xff0000c0u; });
        TestBucket before(48, 48, depth);
        before.Paint([&](int x, int y) { return depth == 32 ? d.Get32(x, y) : d.Get16(x, y); });
        CPB_Rect rect = r;
        CPB_Rect target = effect == kShadow ? g.ShadowRect(&rect) : r;
        switch (effect) {
          case kBevel: ASSERT_TRUE(g.DrawBevel(&d.b, &rect, nullptr)); break;
          case kEmboss: ASSERT_TRUE(g.DrawEmboss(&d.b, &rect, nullptr)); break;
          case kShadow: ASSERT_TRUE(g.DrawShadow(&d.b, &rect, nullptr)); break;
          default: ASSERT_TRUE(g.BlendBucket(&d.b, &other.b, &rect, nullptr)); break;
        }
        int changed = 0;
        for (int y = 0; y < 48; ++y)
          for (int x = 0; x < 48; ++x) {
            const uint32_t was = depth == 32 ? before.Get32(x, y) : before.Get16(x, y);
            const uint32_t now = depth == 32 ? d.Get32(x, y) : d.Get16(x, y);
            const bool inTarget = x >= target.left && x < target.right && y >= target.top && y < target.bottom;
            const bool inRect = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            if (inTarget && !(effect == kShadow && inRect)) {
              changed += now != was;
              continue;
            }
            ASSERT_EQ(was, now) << "effect " << effect << ", depth " << depth << ", rect " << r.left << "," << r.top
                                << "," << r.right << "," << r.bottom << " at " << x << "," << y;
          }
        if (effect != kEmboss) {
          EXPECT_GT(changed, 0) << "effect " << effect << ", rect " << r.left << "," << r.top;
        }
      }
}

// A rectangle whose right or bottom lies before its left or top holds no
// pixel: its shadow is the shadow picture drawn once over the shadow
// rectangle, nothing excluded and nothing drawn twice.
TEST(CPB_RectGauss, AnInvertedRectangleExcludesNothingFromItsShadow) {
  CPB_RectGauss g;
  ASSERT_TRUE(g.Update(2));
  g.mShadowOffset = CPB_Point{1, 2};
  const CPB_Rect rects[] = {{30, 30, 27, 27}, {20, 30, 40, 27}, {30, 12, 27, 40}};
  for (const CPB_Rect& r : rects) {
    TestBucket d(64, 64, 32), ref(64, 64, 32);
    d.Paint([](int, int) { return 0xffffffffu; });
    ref.Paint([](int, int) { return 0xffffffffu; });
    CPB_Rect rect = r;
    ASSERT_TRUE(g.DrawShadow(&d.b, &rect, nullptr));
    CPB_Rect target = g.ShadowRect(&rect);
    CPB_AffineBlit blit(0);
    blit.mClipRect = target;
    ASSERT_TRUE(g.DrawCircle(4, &ref.b, &g.mShadowImage->mBucket, blit, &target, nullptr));
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        ASSERT_EQ(ref.Get32(x, y), d.Get32(x, y)) << r.left << "," << r.top << "," << r.right << "," << r.bottom << " at "
                                                  << x << "," << y;
  }
}

}  // namespace
