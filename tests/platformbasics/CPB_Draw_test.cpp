/*
 * Checks which pixels the drawing object touches, by drawing on a small white offscreen and
 * reading colours back as letters. The object draws through the offscreen's context, and its pen
 * position, colour, alpha and clip carry over from call to call. Tests pair probes on both sides
 * of an edge with a count over the whole image, so a stray pixel elsewhere is noticed as well. The
 * last test runs without a context or a text service, where calls have to fail or do nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPB_Draw.h"
#include "CPB_Offscreen.h"
#include "HostBitmapContext.h"

namespace {

struct Probe {
  int x, y;
  char want;
};

// A small white 32-bit offscreen with a drawing object over it, and a way to
// read which pixels came out in which colour.
class DrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mOff.mValid);
    mDraw = new CPB_Draw(mOff.mContext);
    ASSERT_NE(nullptr, mDraw);
    // A new object draws in black, so the background is painted white first and the colour put
    // back to black for the tests.
    mDraw->SetColor(255, 255, 255);
    CPB_Rect all{0, 0, kW, kH};
    mDraw->FillRect(&all);
    mDraw->SetColor(0, 0, 0);
  }
  // The offscreen is a member and outlives the drawing object that uses its context. If SetUp
  // stops early the pointer is still null, which delete accepts.
  void TearDown() override { delete mDraw; }

  // 'K' black, 'W' white, 'R' red, 'B' blue, '?' anything else.
  char At(int x, int y) const {
    // Colours have to match exactly, so a blended edge pixel reads as '?' and fails a probe for
    // 'K' or 'W'.
    PB_Pixel32 p;
    mOff.GetPixel(x, y, p);
    if (p.red == 0 && p.green == 0 && p.blue == 0) return 'K';
    if (p.red == 255 && p.green == 255 && p.blue == 255) return 'W';
    if (p.red == 255 && p.green == 0 && p.blue == 0) return 'R';
    if (p.red == 0 && p.green == 0 && p.blue == 255) return 'B';
    return '?';
  }
  void ExpectProbes(const char* what, std::initializer_list<Probe> probes) const {
    for (const Probe& p : probes)
      EXPECT_EQ(p.want, At(p.x, p.y)) << what << " at (" << p.x << ", " << p.y << ")";
  }
  int Count(char c) const {
    int n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) n += At(x, y) == c;
    return n;
  }

  static constexpr int kW = 16, kH = 16;
  CPB_Offscreen mOff{kW, kH, 32, 0, 0};
  CPB_Draw* mDraw = nullptr;
};

TEST_F(DrawTest, NewObjectDrawsOnePixelBlackLinesWithBothEnds) {
  CPB_Draw fresh(mOff.mContext);
  EXPECT_EQ(1, fresh.mActive);
  EXPECT_EQ(1, fresh.mPenWidth);
  ASSERT_TRUE(fresh.MoveTo(2, 3));
  ASSERT_TRUE(fresh.LineTo(10, 3));
  EXPECT_EQ('K', At(2, 3)) << "start pixel";
  EXPECT_EQ('K', At(10, 3)) << "end pixel";
  EXPECT_EQ('W', At(1, 3));
  EXPECT_EQ('W', At(11, 3));
  EXPECT_EQ('W', At(6, 2)) << "one pixel wide";
  EXPECT_EQ('W', At(6, 4));
  // Both ends count: columns 2 to 10 are 9 pixels.
  EXPECT_EQ(9, Count('K'));

  // LineTo continues from the last point: a vertical leg down from (10, 3).
  ASSERT_TRUE(fresh.LineTo(10, 8));
  EXPECT_EQ('K', At(10, 8));
  EXPECT_EQ('K', At(10, 5));
  // The second leg adds only rows 4 to 8, since its first pixel (10, 3) is black already.
  EXPECT_EQ(9 + 5, Count('K'));
}

TEST_F(DrawTest, DiagonalLineCoversOnePixelPerColumn) {
  mDraw->MoveTo(0, 0);
  mDraw->LineTo(7, 7);
  for (int i = 0; i <= 7; ++i) EXPECT_EQ('K', At(i, i)) << i;
  EXPECT_EQ('W', At(1, 0));
  EXPECT_EQ('W', At(0, 1));
  EXPECT_EQ(8, Count('K'));
}

TEST_F(DrawTest, FrameRectCoversExactlyTheBorderPixels) {
  CPB_Rect r{0, 0, 10, 10};
  ASSERT_TRUE(mDraw->FrameRect(&r));
  // Right and bottom are exclusive, so the frame runs along pixels 0 and 9: 4 x 10 less the 4
  // shared corners is 36.
  EXPECT_EQ(36, Count('K')) << "the 10x10 border";
  ExpectProbes("frame",
               {{0, 0, 'K'}, {9, 0, 'K'}, {0, 9, 'K'}, {9, 9, 'K'}, {5, 0, 'K'}, {9, 5, 'K'},
                {1, 1, 'W'}, {8, 8, 'W'}, {10, 0, 'W'}, {0, 10, 'W'}});
  EXPECT_FALSE(mDraw->FrameRect(nullptr));
}

TEST_F(DrawTest, WidePenCoversItsWidthAcrossTheLine) {
  ASSERT_TRUE(mDraw->SetPenWidth(3));
  mDraw->MoveTo(2, 8);
  mDraw->LineTo(12, 8);
  ExpectProbes("wide",
               {{5, 7, 'K'}, {5, 8, 'K'}, {5, 9, 'K'}, {5, 6, 'W'}, {5, 10, 'W'}, {1, 8, 'W'},
                {13, 8, 'W'}});
  // Rows 7 to 9 and columns 2 to 12 make 3 x 11 = 33; the wider pen does not lengthen the line at
  // its ends.
  EXPECT_EQ(33, Count('K'));
}

TEST_F(DrawTest, FillRectIsHalfOpenAndOvalsStayInsideTheirRectangle) {
  mDraw->SetColor(255, 0, 0);
  CPB_Rect r{2, 3, 6, 5};
  ASSERT_TRUE(mDraw->FillRect(&r));
  // Columns 2 to 5 and rows 3 to 4 give 4 x 2 = 8 pixels.
  EXPECT_EQ(8, Count('R'));
  ExpectProbes("rect", {{2, 3, 'R'}, {5, 4, 'R'}, {6, 4, 'W'}, {5, 5, 'W'}, {1, 3, 'W'}});
  EXPECT_FALSE(mDraw->FillRect(nullptr));

  mDraw->SetColor(0, 0, 255);
  CPB_Rect o{0, 6, 10, 16};
  ASSERT_TRUE(mDraw->FillOval(&o));
  ExpectProbes("oval",
               {{5, 11, 'B'}, {0, 11, 'B'}, {9, 11, 'B'}, {5, 6, 'B'}, {5, 15, 'B'},
                {0, 6, 'W'}, {9, 15, 'W'}, {0, 15, 'W'}, {10, 11, 'W'}});
}

TEST_F(DrawTest, FrameOvalDrawsTheRimOnly) {
  CPB_Rect o{0, 0, 15, 15};
  ASSERT_TRUE(mDraw->FrameOval(&o));
  // Extreme points of the rim lie on pixel edges; the pixels there are drawn.
  ExpectProbes("rim",
               {{7, 0, 'K'}, {0, 7, 'K'}, {14, 7, 'K'}, {7, 14, 'K'}, {7, 7, 'W'}, {0, 0, 'W'},
                {14, 14, 'W'}, {4, 4, 'W'}});
}

TEST_F(DrawTest, PolylineDrawsSeparateSegments) {
  // Points are taken in pairs, 0 with 1 and 2 with 3, so nothing joins (10, 0) to (10, 10) and the
  // sides probed at y = 5 stay white.
  CPB_Point pts[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  ASSERT_TRUE(mDraw->Polyline(pts, 4));
  EXPECT_EQ(22, Count('K')) << "two segments of 11 pixels";
  ExpectProbes("poly", {{0, 0, 'K'}, {10, 0, 'K'}, {10, 10, 'K'}, {0, 10, 'K'},
                               {10, 5, 'W'}, {0, 5, 'W'}});
  EXPECT_FALSE(mDraw->Polyline(nullptr, 2));
}

TEST_F(DrawTest, ClipLimitsDrawingAndReplacingItRestoresTheEarlierState) {
  CPB_Rect a{0, 0, 4, 16};
  ASSERT_TRUE(mDraw->SetClipRect(&a, CPB_DrawEnum::EClipMode(0)));
  // The colour is set while the first clip is active, so the context loses it when that clip is
  // replaced.
  mDraw->SetColor(255, 0, 0);
  CPB_Rect all{0, 0, kW, kH};
  mDraw->FillRect(&all);
  EXPECT_EQ(4 * 16, Count('R'));
  EXPECT_EQ('W', At(4, 0));

  CPB_Rect b{8, 0, 16, 16};
  // Replacing a clip first restores the context state from before the old one, because clips would
  // otherwise intersect, and these two share no pixel. The restore brings back the black set in
  // SetUp while mRed still says 255, so a caller has to set the colour again after changing the
  // clip.
  ASSERT_TRUE(mDraw->SetClipRect(&b, CPB_DrawEnum::EClipMode(0)));
  EXPECT_EQ(255, mDraw->mRed) << "the object keeps its colour";
  mDraw->FillRect(&all);
  EXPECT_EQ(8 * 16, Count('K')) << "the context draws in the colour from before the first clip";
  EXPECT_EQ('W', At(5, 0)) << "the first clip no longer applies, the second does";

  // Passing null returns false but still removes the clip, so the result does not mean that
  // nothing changed.
  EXPECT_FALSE(mDraw->SetClipRect(nullptr, CPB_DrawEnum::EClipMode(0)));
  EXPECT_EQ(nullptr, mDraw->mClip);
  mDraw->SetColor(0, 0, 255);
  mDraw->FillRect(&all);
  EXPECT_EQ(kW * kH, Count('B')) << "no clip left";
}

TEST_F(DrawTest, HalfAlphaBlendsOverWhatIsThere) {
  ASSERT_TRUE(mDraw->SetAlpha(128));
  CPB_Rect r{0, 0, 2, 2};
  mDraw->FillRect(&r);
  PB_Pixel32 p;
  mOff.GetPixel(0, 0, p);
  // Black at alpha 128 over white leaves 255 x (1 - 128 / 255) = 127; the tolerance allows for
  // rounding.
  EXPECT_NEAR(127, p.red, 1);
  EXPECT_EQ(p.red, p.green);
}

TEST_F(DrawTest, CopyPixelsLandsUpright) {
  CPB_Offscreen src(4, 4, 32, 0, 0);
  CPB_Draw sd(src.mContext);
  sd.SetColor(255, 0, 0);
  CPB_Rect top{0, 0, 4, 1};
  sd.FillRect(&top);  // red top row
  sd.SetColor(0, 0, 255);
  CPB_Rect rest{0, 1, 4, 4};
  sd.FillRect(&rest);

  // The two source rows differ in colour, so a vertical flip would show: red row 0 has to land in
  // row 6 and blue row 1 in row 7. The destination context and rectangle come before the source
  // pair.
  CPB_Rect from{0, 0, 4, 2}, to{5, 6, 9, 8};
  ASSERT_TRUE(mDraw->CopyPixels(mOff.mContext, &to, src.mContext, &from));
  ExpectProbes("copy",
               {{5, 6, 'R'}, {8, 6, 'R'}, {5, 7, 'B'}, {8, 7, 'B'}, {4, 6, 'W'}, {9, 6, 'W'},
                {5, 5, 'W'}, {5, 8, 'W'}});
  EXPECT_FALSE(mDraw->CopyPixels(nullptr, &to, src.mContext, &from));
  EXPECT_FALSE(mDraw->CopyPixels(mOff.mContext, &to, src.mContext, nullptr));
}

TEST(DrawSetters, WithoutContextAndWithoutTextService) {
  CPB_Draw d(nullptr);
  EXPECT_EQ(0, d.mActive);
  EXPECT_EQ(nullptr, d.mBrush);
  EXPECT_TRUE(d.SetPenStyle(CPB_DrawEnum::EPenStyle(1)));
  // Pen width needs a brush, which a null context does not provide, while the pen style is
  // accepted without one.
  EXPECT_FALSE(d.SetPenWidth(2)) << "no brush yet";
  CPB_Rect r{0, 0, 4, 4};
  EXPECT_TRUE(d.FillRect(&r)) << "no visible effect, no crash";
  d.MoveTo(0, 0);
  EXPECT_TRUE(d.LineTo(3, 3));

  EXPECT_TRUE(d.SetTextAlignX(CPB_DrawEnum::kAlignRight));
  EXPECT_EQ(CPB_DrawEnum::kAlignRight, d.mTextAlignX);
  EXPECT_EQ(2, d.mTextWrap);

  CPB_Offscreen off(8, 8, 32, 0, 0);
  CPB_Draw t(off.mContext);
  // With no text service SetFont fails and leaves no font, so measuring answers 0 and drawing text
  // returns false.
  EXPECT_FALSE(t.SetFont(CPB_DrawEnum::kCourier, 12, 0, 0, 0, 1, 0, 0, 0));
  EXPECT_EQ(nullptr, t.mFont);
  EXPECT_EQ(0, t.TextWidth(nullptr));
  EXPECT_EQ(0, t.TextHeight(nullptr));
  EXPECT_EQ(0, t.TextWidth(const_cast<char*>("abc")));
  EXPECT_FALSE(t.PBDrawText(&r, "abc"));

  // The pixel struct lists blue first, so {10, 20, 30} means blue 10 and red 30. Reading it as red
  // first would swap the two.
  PB_Pixel32 p32{10, 20, 30, 255};
  ASSERT_TRUE(t.SetColor(&p32));
  EXPECT_EQ(30, t.mRed);
  EXPECT_EQ(10, t.mBlue);
  EXPECT_FALSE(t.SetColor(static_cast<PB_Pixel24*>(nullptr)));
}

}  // namespace
