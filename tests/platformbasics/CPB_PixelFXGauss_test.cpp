/*
 * Pins down the numbers of the blur code, first as bare scans over arrays, then as blurs of whole
 * buckets. The scans work on values scaled by 256, so a white byte enters as 255 x 256 = 65280,
 * and a 64-bit word carries four such lanes at once. The bucket tests paint a TestBucket, blur it
 * through CPB_PixelFX and compare pixels or snapshots. Where a table is passed, it is allocated
 * first, computed next and destroyed last; a null table is accepted too. Expected values follow
 * from a 1-2-1 kernel with a truncating shift, so a change in rounding shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CPB_PixelFX.h"
#include "PixelTestBucket.h"

namespace {

// Each output is (left + 2 x self + right) >> 2 over the values from before the scan, although the
// array is overwritten in place. A scan that read its own output would give v[2] = (200 + 0 + 800)
// >> 2 = 250 instead of 300. The last two arguments serve as the missing neighbours at the two
// ends.
TEST(BlurScan, ThreeTapUsesOldNeighboursAndEdgeValues) {
  unsigned short v[] = {0, 400, 0, 800};
  // (10 + 0 + 400) >> 2, (0 + 800 + 0) >> 2, (400 + 0 + 800) >> 2, (0 + 1600 + 20) >> 2
  EXPECT_EQ(405, Blur16Scan_(v, 4, 1, 10, 20));
  EXPECT_EQ(102, v[0]);
  EXPECT_EQ(200, v[1]);
  EXPECT_EQ(300, v[2]);
  EXPECT_EQ(405, v[3]);

  // Strided: only every second element takes part.
  unsigned short w[] = {400, 7, 0, 7, 400};
  // The length counts the elements that take part, not the span in memory: 3 elements with stride
  // 2 reach w[4]. The sevens must neither change nor enter a sum.
  Blur16Scan_(w, 3, 2, 0, 0);
  EXPECT_EQ(200, w[0]);
  EXPECT_EQ(7, w[1]);
  EXPECT_EQ(200, w[2]);
  EXPECT_EQ(7, w[3]);
  EXPECT_EQ(200, w[4]);
}

TEST(BlurScan, SixtyFourBitLanesDoNotCarry) {
  const unsigned long long full = 0xff00ff00ff00ff00ull;  // 255 x 256 in every lane
  unsigned long long v[] = {full, 0, full};
  // Before the shift a lane sums to 65280 x 3 = 195840, more than 16 bits hold, so a plain 64-bit
  // addition would spill into the lane above.
  Blur64Scan_(v, 3, 1, full, full);
  EXPECT_EQ(0xbf40bf40bf40bf40ull, v[0]) << "(65280 x 3) >> 2 = 48960 per lane";
  EXPECT_EQ(0x7f807f807f807f80ull, v[1]);
  // Lanes blur independently.
  unsigned long long m[] = {0x0000000000000000ull, 0x0000ff0000000400ull, 0};
  Blur64Scan_(m, 3, 1, 0, 0);
  EXPECT_EQ(0x00007f8000000200ull, m[1]);
  EXPECT_EQ(0x00003fc000000100ull, m[0]);
}

TEST(BlurScan, CascadeSpacingsAndSequences) {
  // Spacing 0 runs nothing.
  unsigned short a[] = {0, 0, 65280, 0, 0};
  BlurScratch16(a, 5, 0);
  EXPECT_EQ(65280, a[2]);
  // Spacing 1: one pass.
  BlurScratch16(a, 5, 1);
  EXPECT_EQ(16320, a[1]);
  EXPECT_EQ(32640, a[2]);
  EXPECT_EQ(16320, a[3]);
  // The 16- and 64-bit cascades agree lane by lane for any spacing.
  for (unsigned spacing : {2u, 3u, 4u, 5u, 7u}) {
    std::vector<unsigned short> s(23, 0);
    std::vector<unsigned long long> l(23, 0);
    s[11] = 65280;
    s[3] = 1000;
    // The value goes into the third lane with zeros around it, so comparing whole words also shows
    // that nothing leaks into the other lanes.
    for (size_t i = 0; i < s.size(); ++i) l[i] = static_cast<unsigned long long>(s[i]) << 32;
    BlurScratch16(s.data(), 23, spacing);
    BlurScratch64(l.data(), 23, spacing);
    for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(static_cast<unsigned long long>(s[i]) << 32, l[i]) << spacing;
  }
}

TEST(BlurScan, WhitePixelSpreadsSymmetricallyAndKeepsItsWeight) {
  for (unsigned spacing : {1u, 2u, 3u, 4u, 6u}) {
    std::vector<unsigned short> v(41, 0);
    v[20] = 65280;
    BlurScratch16(v.data(), 41, spacing);
    unsigned long sum = 0;
    // k = 0 is the centre, which has no partner and is added once; the other steps add one element
    // from each side.
    for (int k = 0; k <= 20; ++k) {
      EXPECT_EQ(v[20 - k], v[20 + k]) << spacing << " at " << k;
      sum += v[20 + k] + (k ? v[20 - k] : 0);
    }
    EXPECT_LT(v[20], 65280);
    // Every pass divides by four and truncates: a little weight is lost,
    // never gained.
    EXPECT_LE(sum, 65280u);
    // Four units for each of the 41 elements allow a loss of 164, so the sum has to stay at 65116
    // or above.
    EXPECT_GE(sum, 65280u - 41u * 4u) << spacing;
  }
}

// GoogleTest builds a new fixture object for each TEST_F, so a setting such as mWrapEdges changed
// in one test does not reach the next.
class GaussTest : public ::testing::Test {
 protected:
  CPB_PixelFX fx;
};

// The row pass turns 255 into 63, 127, 63. The column pass then halves these on the middle row
// (31, 63, 31) and quarters them on the rows next to it (15, 31, 15), truncating each time.
TEST_F(GaussTest, Radius1SpreadsALonePixelBothWays) {
  TestBucket t(5, 5, 8);
  t.Paint([](int x, int y) { return x == 2 && y == 2 ? 255u : 0u; });
  ASSERT_TRUE(fx.BucketGauss8(&t.b, nullptr, 1.0f, nullptr));
  const int expect[5][5] = {{0, 0, 0, 0, 0},
                            {0, 15, 31, 15, 0},
                            {0, 31, 63, 31, 0},
                            {0, 15, 31, 15, 0},
                            {0, 0, 0, 0, 0}};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(expect[y][x], t.Get8(x, y)) << x << "," << y;
}

TEST_F(GaussTest, RowPassOnlyGivesWorkedValues) {
  // With a height of one, the column pass meets the same value above and below, (127 + 254 + 127)
  // >> 2 = 127, so the row result comes through unchanged.
  TestBucket t(5, 1, 8);
  t.Paint([](int x, int) { return x == 2 ? 255u : 0u; });
  CPB_PixelFX::SGaussTable tab;
  ASSERT_TRUE(CPB_PixelFX::AllocGaussTable(&tab, 1.0f, 5, 1));
  ASSERT_TRUE(CPB_PixelFX::ComputeGaussTable(&tab, 1.0f, 1, 0));
  ASSERT_TRUE(fx.BucketGauss8(&t.b, nullptr, 0.5f, &tab));  // 0.5 rounds up to 1
  EXPECT_EQ(1, tab.mRadiusH);
  EXPECT_EQ(1, tab.mRadiusV);
  EXPECT_EQ(0, t.Get8(0, 0));
  EXPECT_EQ(63, t.Get8(1, 0));
  EXPECT_EQ(127, t.Get8(2, 0));
  EXPECT_EQ(63, t.Get8(3, 0));
  CPB_PixelFX::DestroyGaussTable(&tab);
  EXPECT_EQ(nullptr, tab.mBuffer);
  EXPECT_EQ(0, tab.mAllocated);
}

TEST_F(GaussTest, TableSizingAndRadiusCap) {
  CPB_PixelFX::SGaussTable tab;
  // The radius 2.5 is rounded up to 3. The buffer has room for the longer side, 30, plus twice the
  // radius plus one, at eight bytes each: (6 + 1 + 30) x 8 = 296.
  ASSERT_TRUE(CPB_PixelFX::AllocGaussTable(&tab, 2.5f, 10, 30));
  EXPECT_EQ(1, tab.mAllocated);
  EXPECT_EQ(3, tab.mMaxRadius);
  EXPECT_EQ((2 * 3 + 1 + 30) * 8, tab.mBufferBytes);
  // The capacity is settled at allocation, so a later request for 10 is cut down to 3.
  CPB_PixelFX::ComputeGaussTable(&tab, 10.0f, 1, 1);
  EXPECT_EQ(3, tab.mRadiusH);

  // A requested radius of 10 blurs with 3: same as an untabled radius 3.
  TestBucket a(21, 9, 32), b(21, 9, 32);
  auto pattern = [](int x, int y) { return x == 10 && y == 4 ? 0xffffffffu : 0xff000000u | (x * 11u + y); };
  a.Paint(pattern);
  b.Paint(pattern);
  ASSERT_TRUE(fx.BucketGauss32(&a.b, nullptr, 10.0f, &tab));
  ASSERT_TRUE(fx.BucketGauss32(&b.b, nullptr, 3.0f, nullptr));
  EXPECT_EQ(b.Snapshot(), a.Snapshot());
  CPB_PixelFX::DestroyGaussTable(&tab);
}

TEST_F(GaussTest, TooShortTableIsRefused) {
  CPB_PixelFX::SGaussTable tab;
  // Sized for a 4 x 4 picture, this table cannot hold a row of 40 pixels. The blur has to fail
  // before its first write, which the snapshot confirms.
  ASSERT_TRUE(CPB_PixelFX::AllocGaussTable(&tab, 2.0f, 4, 4));
  CPB_PixelFX::ComputeGaussTable(&tab, 2.0f, 1, 1);
  TestBucket t(40, 3, 8);
  t.Paint([](int x, int) { return x * 5u; });
  const auto before = t.Snapshot();
  EXPECT_FALSE(fx.BucketGauss8(&t.b, nullptr, 2.0f, &tab));
  EXPECT_EQ(before, t.Snapshot());
  CPB_PixelFX::DestroyGaussTable(&tab);
}

TEST_F(GaussTest, NoOpAndRefusalCases) {
  TestBucket t8(6, 6, 8), t32(6, 6, 32);
  t8.Paint([](int x, int y) { return (x * 37u + y * 11u) & 0xff; });
  t32.Paint([](int x, int y) { return x * 0x01020304u + y * 0x10203040u; });
  const auto s8 = t8.Snapshot(), s32 = t32.Snapshot();
  struct Case {
    float radius;
    bool result;
  } const cases[] = {{0.0f, true}, {-3.0f, true}, {NAN, true}, {-INFINITY, true}};
  // Zero, negative and NaN radii mean there is nothing to blur: the call succeeds and leaves the
  // pixels alone.
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, fx.BucketGauss8(&t8.b, nullptr, c.radius, nullptr) != 0);
    EXPECT_EQ(c.result, fx.BucketGauss32(&t32.b, nullptr, c.radius, nullptr) != 0);
  }
  // These are failures, in contrast to the empty blurs above. The snapshots are compared after the
  // last call, so they cover both groups.
  EXPECT_FALSE(fx.BucketGauss8(&t32.b, nullptr, 2.0f, nullptr)) << "wrong depth";
  EXPECT_FALSE(fx.BucketGauss32(&t8.b, nullptr, 2.0f, nullptr)) << "wrong depth";
  CPB_Rect outside{10, 10, 20, 20};
  EXPECT_FALSE(fx.BucketGauss8(&t8.b, &outside, 2.0f, nullptr));
  EXPECT_FALSE(fx.BucketGauss8(nullptr, nullptr, 2.0f, nullptr));
  EXPECT_EQ(s8, t8.Snapshot());
  EXPECT_EQ(s32, t32.Snapshot());
}

// Radii past the picture on one-pixel-wide and one-pixel-high buckets: the
// padding repeats the edge, so a constant stays constant and a mirror-image
// row stays a mirror image; an infinite radius is held to a table's cap.
TEST_F(GaussTest, RadiiPastThePictureOnThinBuckets) {
  const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}};
  for (const auto& sz : sizes) {
    TestBucket c(sz[0], sz[1], 32, false, 8);
    c.Paint([](int, int) { return 0x80c0ff11u; });
    ASSERT_TRUE(fx.BucketGauss32(&c.b, nullptr, 50.0f, nullptr));
    for (int y = 0; y < sz[1]; ++y)
      for (int x = 0; x < sz[0]; ++x) ASSERT_EQ(0x80c0ff11u, c.Get32(x, y)) << sz[0] << "x" << sz[1];
  }
  TestBucket row(7, 1, 8), col(1, 7, 8, false, 3);
  row.Paint([](int x, int) { return x == 3 ? 255u : 40u; });
  col.Paint([](int, int y) { return y == 3 ? 255u : 40u; });
  ASSERT_TRUE(fx.BucketGauss8(&row.b, nullptr, 20.0f, nullptr));
  ASSERT_TRUE(fx.BucketGauss8(&col.b, nullptr, 20.0f, nullptr));
  // Truncation may take a unit off the background of 40, hence the floor of 39; staying below 255
  // shows that the peak did spread.
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(row.Get8(k, 0), row.Get8(6 - k, 0)) << k;
    EXPECT_EQ(row.Get8(k, 0), col.Get8(0, k)) << "a column blurs as a row does";
    EXPECT_GE(row.Get8(k, 0), 39);
    EXPECT_LT(row.Get8(k, 0), 255);
  }

  CPB_PixelFX::SGaussTable tab;
  ASSERT_TRUE(CPB_PixelFX::AllocGaussTable(&tab, 4.0f, 9, 9));
  ASSERT_TRUE(CPB_PixelFX::ComputeGaussTable(&tab, INFINITY, 1, 1));
  EXPECT_EQ(4, tab.mRadiusH);
  TestBucket a(9, 9, 32), b(9, 9, 32);
  auto spot = [](int x, int y) { return x == 4 && y == 4 ? 0xffffffffu : 0u; };
  a.Paint(spot);
  b.Paint(spot);
  ASSERT_TRUE(fx.BucketGauss32(&a.b, nullptr, INFINITY, &tab));
  ASSERT_TRUE(fx.BucketGauss32(&b.b, nullptr, 4.0f, nullptr));
  EXPECT_EQ(b.Snapshot(), a.Snapshot());
  CPB_PixelFX::DestroyGaussTable(&tab);
}

// A constant c is exact under the kernel, (c + 2c + c) >> 2 = c, so repeated passes must not
// darken it by even one step.
TEST_F(GaussTest, ConstantRectangleStaysConstant) {
  for (float radius : {1.0f, 2.0f, 3.7f, 9.0f}) {
    TestBucket t(13, 7, 32);
    t.Paint([](int, int) { return 0x80c0ff11u; });
    ASSERT_TRUE(fx.BucketGauss32(&t.b, nullptr, radius, nullptr));
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(0x80c0ff11u, t.Get32(x, y)) << radius;
  }
}

TEST_F(GaussTest, PixelsOutsideTheRectangleAreUntouchedAndUnread) {
  for (bool topDown : {true, false}) {
    TestBucket t(10, 10, 8, topDown, 3);
    // White borders the rectangle on its left and top, so a single stray read across those edges
    // would turn black pixels grey.
    t.Paint([](int x, int y) { return (x < 4 || y < 3) ? 255u : 0u; });
    CPB_Rect r{4, 3, 14, 14};  // partly outside: clamped to 4..10 x 3..10
    ASSERT_TRUE(fx.BucketGauss8(&t.b, &r, 3.0f, nullptr));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const unsigned expected = (x < 4 || y < 3) ? 255u : 0u;
        // Inside, the neighbouring white is never read, so black stays black.
        ASSERT_EQ(expected, t.Get8(x, y)) << x << "," << y << " topDown " << topDown;
      }
  }
}

TEST_F(GaussTest, ThirtyTwoBitChannelsBlurIndependently) {
  TestBucket t(7, 1, 32);
  // Pixel 3 and its neighbours have no colour channel in common. At pixel 2 alpha and green get
  // 255 >> 2 = 63 from one side, while red keeps 765 >> 2 = 191 from itself and its other
  // neighbour.
  t.Paint([](int x, int) { return x == 3 ? 0xff00ff00u : 0x00ff0000u; });
  CPB_PixelFX::SGaussTable tab;
  ASSERT_TRUE(CPB_PixelFX::AllocGaussTable(&tab, 1.0f, 7, 1));
  CPB_PixelFX::ComputeGaussTable(&tab, 1.0f, 1, 0);
  ASSERT_TRUE(fx.BucketGauss32(&t.b, nullptr, 1.0f, &tab));
  EXPECT_EQ(0x7f7f7f00u, t.Get32(3, 0));
  EXPECT_EQ(0x3fbf3f00u, t.Get32(2, 0));
  EXPECT_EQ(0x3fbf3f00u, t.Get32(4, 0));
  EXPECT_EQ(0x00ff0000u, t.Get32(0, 0));
  CPB_PixelFX::DestroyGaussTable(&tab);
}

TEST_F(GaussTest, WrappedEdgesBlurTowardTheFarEnd) {
  CPB_PixelFX::SGaussTable tab;
  ASSERT_TRUE(CPB_PixelFX::AllocGaussTable(&tab, 1.0f, 6, 1));
  CPB_PixelFX::ComputeGaussTable(&tab, 1.0f, 1, 0);
  TestBucket plain(6, 1, 32), wrapped(6, 1, 32);
  auto first = [](int x, int) { return x == 0 ? 0xffffffffu : 0u; };
  plain.Paint(first);
  wrapped.Paint(first);
  ASSERT_TRUE(fx.BucketGauss32(&plain.b, nullptr, 1.0f, &tab));
  // Wrapping repeats with a period of width - 1 = 5, treating pixel 5 as the same point as pixel
  // 0: left of 0 lies pixel 4, right of 5 lies pixel 1.
  fx.mWrapEdges = 1;
  ASSERT_TRUE(fx.BucketGauss32(&wrapped.b, nullptr, 1.0f, &tab));
  // Repeated edge: left of pixel 0 is white again.
  EXPECT_EQ(0xbfbfbfbfu, plain.Get32(0, 0));
  EXPECT_EQ(0u, plain.Get32(5, 0));
  // Periodic: left of pixel 0 is pixel 4 (black), so pixel 0 keeps only half.
  EXPECT_EQ(0x7f7f7f7fu, wrapped.Get32(0, 0));
  EXPECT_EQ(0x3f3f3f3fu, wrapped.Get32(1, 0));
  EXPECT_EQ(0u, wrapped.Get32(3, 0));
  CPB_PixelFX::DestroyGaussTable(&tab);

  // The right padding comes from pixel 1, not from the last pixel itself.
  TestBucket last(6, 1, 32), lastPlain(6, 1, 32);
  auto lastWhite = [](int x, int) { return x == 5 ? 0xffffffffu : 0u; };
  last.Paint(lastWhite);
  lastPlain.Paint(lastWhite);
  ASSERT_TRUE(fx.BucketGauss32(&last.b, nullptr, 1.0f, nullptr));
  EXPECT_EQ(0x7f7f7f7fu, last.Get32(5, 0));
  EXPECT_EQ(0u, last.Get32(0, 0));
  // The blur reads this setting from the object on each call, so it has to be cleared before the
  // comparison run with repeated edges.
  fx.mWrapEdges = 0;
  ASSERT_TRUE(fx.BucketGauss32(&lastPlain.b, nullptr, 1.0f, nullptr));
  EXPECT_EQ(0xbfbfbfbfu, lastPlain.Get32(5, 0)) << "row pass 191, then column pass of a single row keeps it";
}

}  // namespace
