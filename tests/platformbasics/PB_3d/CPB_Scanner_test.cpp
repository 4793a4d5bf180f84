/*
 * Checks the flat scanner CPB_Scanner and the Gouraud scanner CPB_Scanner3d by drawing small
 * polygons into memory and reading pixels and depths back. For the flat scanner, bucket, z buffer,
 * mode and alpha are set first, UpdateScanner then picks the span procedure, and ScanPlane sets up
 * the edges and runs it. Some tests stop halfway and look at the edge records or the chosen
 * procedure instead. Edge positions are 20.12 fixed point, and depths have 2^27 units for 1.0 with
 * larger meaning nearer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_Scanner3d.h"

namespace {

typedef TPB_FlatProc<CPB_ScanPixel32, CPB_Scanner> P32;

// A flat scanner over a test bucket with an optional z buffer.
struct Rig {
  // The z buffer is attached before UpdateScanner because the choice of procedure depends on
  // whether there is one. Without depth the vector stays empty and the pointer is null.
  Rig(int w, int h, unsigned depth, bool withZ) : px(w, h, depth), z(withZ ? w * h : 0, 0) {
    s.SetBucket(&px.b);
    s.SetClipRect(nullptr);
    s.mZBuffer = withZ ? z.data() : nullptr;
    s.UpdateScanner();
  }
  void Triangle(CPB_Point3d a, CPB_Point3d b, CPB_Point3d c, uint32_t color) {
    CPB_Point3d pts[3] = {a, b, c};
    const unsigned idx[3] = {0, 1, 2};
    s.ScanPlane(pts, idx, 3, color);
  }
  int Count32(uint32_t v) const {
    int n = 0;
    for (int y = 0; y < px.b.mHeight; ++y)
      for (int x = 0; x < px.b.mWidth; ++x) n += px.Get32(x, y) == v;
    return n;
  }
  TestBucket px;
  std::vector<int32_t> z;
  CPB_Scanner s;
};

TEST(CPB_Scanner, SharedTables) {
  CPB_Scanner s;
  ASSERT_NE(nullptr, scandivptr);
  // Entry n holds 32 / n for negative n too, and entry 0 is 0 instead of a division by zero. The
  // table's first value, -0.03125, is 32 / -1024.
  EXPECT_FLOAT_EQ(32.0f, scandivptr[1]);
  EXPECT_FLOAT_EQ(-1.0f, scandivptr[-32]);
  EXPECT_EQ(0.0f, scandivptr[0]);
  EXPECT_FLOAT_EQ(-0.03125f, scandivtable[0]);
  EXPECT_EQ(2, gRemapByte[0]);
  EXPECT_EQ(254, gRemapByte[255]);
  EXPECT_FLOAT_EQ(-255.0f / 256.0f, gByte2Real[1]);
  // Dither thresholds are scaled by 4096. This 82 is the step seen in DitherDrawsByThreshold,
  // where alpha 82 draws 4 pixels and 83 draws 5.
  EXPECT_EQ(82u << 12, gDitherMatrix[7]);
  EXPECT_EQ(gAlphaTableInv, s.mAlphaTable);
  s.SetAlphaTableInvert(0);
  EXPECT_EQ(gAlphaTable, s.mAlphaTable);
}

TEST(CPB_Scanner, TriangleCoversTheRoundedScanlines) {
  Rig r(32, 32, 32, false);
  r.s.mMode = kPB_DrawColor;
  r.s.UpdateScanner();
  // Both ends round half up: 10.5 gives first row 11, and 20.5 gives 21, which is exclusive, so
  // the last row is 20.
  r.Triangle({16, 10.5f, 0}, {4, 20.5f, 0}, {28, 20.5f, 0}, 0xFFFFFFFFu);
  for (int y = 0; y < 32; ++y) {
    int n = 0;
    for (int x = 0; x < 32; ++x) n += r.px.Get32(x, y) != 0;
    EXPECT_EQ(y >= 11 && y <= 20, n > 0) << y;
  }
  // The same pixels whichever vertex the list starts with.
  Rig q(32, 32, 32, false);
  q.s.mMode = kPB_DrawColor;
  q.s.UpdateScanner();
  q.Triangle({28, 20.5f, 0}, {16, 10.5f, 0}, {4, 20.5f, 0}, 0xFFFFFFFFu);
  EXPECT_EQ(r.px.Snapshot(), q.px.Snapshot());
}

TEST(CPB_Scanner, SpanEndsIncludeCentresOnTheEdges) {
  Rig r(32, 8, 32, false);
  r.s.mMode = kPB_DrawColor;
  r.s.UpdateScanner();
  // Pixel x has its centre at x + 0.5, so the sides at 10.5 and 20.5 pass through the centres of
  // pixels 10 and 20. Both count as covered, which makes 11 pixels per row.
  CPB_Point3d pts[4] = {{10.5f, 0, 0}, {20.5f, 0, 0}, {20.5f, 4, 0}, {10.5f, 4, 0}};
  const unsigned idx[4] = {0, 1, 2, 3};
  r.s.ScanPlane(pts, idx, 4, 1);
  for (int x = 0; x < 32; ++x) EXPECT_EQ(x >= 10 && x <= 20 ? 1u : 0u, r.px.Get32(x, 2)) << x;
  // A neighbour sharing the edge at 20.5 also fills pixel 20.
  CPB_Point3d next[4] = {{20.5f, 0, 0}, {25.5f, 0, 0}, {25.5f, 4, 0}, {20.5f, 4, 0}};
  r.s.ScanPlane(next, idx, 4, 2);
  EXPECT_EQ(2u, r.px.Get32(20, 2));
}

TEST(CPB_Scanner, RefusedPolygonsDrawNothing) {
  Rig r(16, 16, 32, false);
  r.s.mMode = kPB_DrawColor;
  r.s.UpdateScanner();
  CPB_Point3d pts[3] = {{-9, 1, 0}, {-1, 1, 0}, {-5, 9, 0}};
  const unsigned idx[3] = {0, 1, 2};
  // The set-up returns the number of edge records, and 0 means there is nothing to scan.
  EXPECT_EQ(0u, r.s.SetUpScanner(pts, idx, 3)) << "wholly left";
  CPB_Point3d nan[3] = {{1, 1, 0}, {NAN, 1, 0}, {5, 9, 0}};
  EXPECT_EQ(0u, r.s.SetUpScanner(nan, idx, 3));
  CPB_Point3d ok[3] = {{1, 1, 0}, {9, 1, 0}, {5, 9, 0}};
  r.s.ScanPlane(ok, idx, 2, 7);  // under three indices
  std::vector<unsigned> many(513, 0);
  EXPECT_EQ(0u, r.s.SetUpScanner(ok, many.data(), 513));
  EXPECT_EQ(0, r.Count32(7));
  // A triangle crossing the left edge draws from the edge on.
  CPB_Point3d cross[3] = {{-8, 2, 0}, {6, 2, 0}, {6, 12, 0}};
  r.s.ScanPlane(cross, idx, 3, 7);
  EXPECT_EQ(7u, r.px.Get32(0, 3));
}

TEST(CPB_Scanner, ClippedSetUpCutsAtTheLeftEdge) {
  CPB_Scanner s;
  s.mClipRect = CPB_Rect{10, 0, 32, 32};
  // Triangle crossing the left edge: cut into (10,2.5) (25,2.5) (25,22.5)
  // (10,7.5); the top edge is horizontal and gets no record.
  CPB_Point3d pts[5] = {{5, 2.5f, 1}, {25, 2.5f, 1}, {25, 22.5f, 1}, {1, 1, 1}, {2, 30, 1}};
  const unsigned tri[3] = {0, 1, 2};
  ASSERT_EQ(3u, s.SetUpScannerClipped(pts, tri, 3));
  const struct {
    int ys, ye;
    // Edge x is taken at the centre of the first row. The slanted side has slope 1 and starts at
    // (10, 7.5), so at row 8 it is 10 + (8.5 - 7.5) = 11 pixels, stored as 11 * 4096. End rows are
    // exclusive.
    int32_t x, dx;
  } want[3] = {{3, 23, 25 * 4096, 0}, {8, 23, 11 * 4096, 4096}, {3, 8, 10 * 4096, 0}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(want[k].ys, s.mEdgeYStart[k]) << k;
    EXPECT_EQ(want[k].ye, s.mEdgeYEnd[k]) << k;
    EXPECT_EQ(want[k].x, s.mEdgeX[k]) << k;
    EXPECT_EQ(want[k].dx, s.mEdgeDX[k]) << k;
  }
  EXPECT_EQ(0, s.mTopEdge);
  // The cut itself: vertices in boundary order, all inside both lines.
  ASSERT_EQ(4u, s.ClipEdges(pts, tri, 3));
  EXPECT_FLOAT_EQ(10.0f, s.mClipPoints[0].x);
  EXPECT_FLOAT_EQ(7.5f, s.mClipPoints[3].y);
  // Wholly left: nothing; a crossing polygon of five vertices is refused;
  // wholly inside needs no cut (edges first to second).
  const unsigned left[3] = {0, 3, 4}, five[5] = {0, 1, 2, 4, 3}, inside[3] = {1, 2, 2};
  EXPECT_EQ(0u, s.SetUpScannerClipped(pts, left, 3));
  EXPECT_EQ(0u, s.SetUpScannerClipped(pts, five, 5));
  EXPECT_EQ(0u, s.ClipEdges(pts, five, 5));
  EXPECT_EQ(2u, s.SetUpScannerClipped(pts, inside, 3));
  // An edge crossing both lines gives both points, nearer first.
  CPB_Point3d wide[3] = {{0, 0, 0}, {40, 10, 0}, {0, 20, 0}};
  ASSERT_EQ(4u, s.ClipEdges(wide, tri, 3));
  EXPECT_FLOAT_EQ(10.0f, s.mClipPoints[0].x);
  EXPECT_FLOAT_EQ(32.0f, s.mClipPoints[1].x);
  EXPECT_FLOAT_EQ(32.0f, s.mClipPoints[2].x);
  EXPECT_FLOAT_EQ(10.0f, s.mClipPoints[3].x);
}

// As the cases show, bit 2 draws colour, 4 tests depth, 8 writes depth and 0x10 dithers, so 0x1e
// asks for all four. Alpha 256 is opaque. Modes with bit 1 or 0x20 set get the null procedure, and
// the depth-only write ignores alpha.
TEST(CPB_Scanner, ModeWordChoosesTheProcedure) {
  const struct {
    uint32_t mode;
    int alpha;
    bool z;
    PB_ScanProc want;
  } cases[] = {
      {14, 256, true, &P32::ScanColorAndZ},
      {14, 256, false, &P32::ScanColor},  // no z buffer: z bits dropped
      {6, 256, true, &P32::ScanColorZRead},
      {10, 128, true, &P32::ScanColorZWriteAlpha},
      {0x1e, 128, true, &P32::ScanColorAndZAlphaDither},
      {0x12, 256, true, &P32::ScanColor},  // dither only when translucent
      {12, 256, true, &CPB_Scanner::ScanTwoEdgesZOnly},
      {8, 100, true, &CPB_Scanner::ScanTwoEdgesZWrite},
      {3, 256, true, &CPB_Scanner::ScanTwoEdgesNULL},
      {0x22, 256, true, &CPB_Scanner::ScanTwoEdgesNULL},
  };
  for (const auto& c : cases) {
    Rig r(4, 4, 32, c.z);
    r.s.mMode = c.mode;
    r.s.mAlpha = c.alpha;
    r.s.UpdateScanner();
    EXPECT_EQ(c.want, r.s.mScanProc) << c.mode << "/" << c.alpha << "/" << c.z;
  }
  Rig odd(4, 4, 24, true);
  EXPECT_EQ(&CPB_Scanner::ScanTwoEdgesNULL, odd.s.mScanProc);
}

TEST(CPB_Scanner, ZTestRefusesEqualDepth) {
  Rig r(16, 16, 32, true);
  r.Triangle({1, 1, 0.5f}, {14, 1, 0.5f}, {8, 14, 0.5f}, 5);
  const int drawn = r.Count32(5);
  EXPECT_GT(drawn, 20);
  // Pixel (8, 5) holds 0.5 x 2^27 = 2^26.
  EXPECT_EQ(1 << 26, r.z[5 * 16 + 8]);
  r.Triangle({1, 1, 0.5f}, {14, 1, 0.5f}, {8, 14, 0.5f}, 6);
  EXPECT_EQ(0, r.Count32(6)) << "same depth: nothing";
  r.Triangle({1, 1, 0.75f}, {14, 1, 0.75f}, {8, 14, 0.75f}, 6);
  EXPECT_EQ(drawn, r.Count32(6)) << "nearer: everything";
  // The offset equals a depth of -1.0, so 0.9 becomes about -0.1 and falls behind the stored 0.75.
  r.s.mZOffset = -(1 << 27);
  r.Triangle({1, 1, 0.9f}, {14, 1, 0.9f}, {8, 14, 0.9f}, 7);
  EXPECT_EQ(0, r.Count32(7)) << "behind after the offset";
}

// A channel becomes d + (s - d) * a / 256, rounded down, and the top byte is blended like the
// others. In the third case red is 32 + (255 - 32) * 64 / 256 = 87.75, stored as 87 or 0x57.
TEST(CPB_Scanner, Blends) {
  const struct {
    uint32_t d, s, a, want;
  } b32[] = {{0x00000000u, 0x00FFFFFFu, 128, 0x007F7F7Fu},
             {0xFF000000u, 0x00FFFFFFu, 128, 0x7F7F7F7Fu},
             {0x00204060u, 0x00FF8000u, 64, 0x00575048u},
             {0x12345678u, 0xFFFFFFFFu, 0, 0x12345678u}};
  for (const auto& c : b32) EXPECT_EQ(c.want, CPB_ScanPixel32::Blend(c.d, c.s, c.a)) << std::hex << c.d;
  PB_Set16BitShifts(5, 5, 5);
  EXPECT_EQ((15 << 10) | (15 << 5) | 15, CPB_ScanPixel16::Blend(0, 0x7fff, 128));
  EXPECT_EQ(0, CPB_ScanPixel16::Blend(0x7fff, 0, 255));
  PB_Set16BitShifts(5, 6, 5);
  EXPECT_EQ((15 << 11) | (31 << 5) | 15, CPB_ScanPixel16::Blend(0, 0xffff, 128));
  // The channel layout is global state. It goes back to 5-5-5 because the 16-bit fill test further
  // down expects that layout.
  PB_Set16BitShifts(5, 5, 5);
  EXPECT_EQ(127, CPB_ScanPixel8::Blend(0, 255, 128));
}

TEST(CPB_Scanner, DitherDrawsByThreshold) {
  const struct {
    // A pixel is drawn when alpha is above its threshold: the lowest is 8, so alpha 8 draws
    // nothing and 9 draws one pixel.
    int alpha, drawn;
  } cases[] = {{8, 0}, {9, 1}, {57, 4}, {82, 4}, {83, 5}, {255, 16}};
  for (const auto& c : cases) {
    Rig r(4, 4, 32, true);
    r.s.mMode = kPB_DrawColor | kPB_DrawZWrite | kPB_DrawAlphaDither;
    r.s.mAlpha = c.alpha;
    r.s.UpdateScanner();
    // Two triangles fill the 4 x 4 square. A pixel on their common diagonal may be visited twice,
    // but it gets the same colour and depth, so the counts hold.
    r.Triangle({0, 0, 0.5f}, {4, 0, 0.5f}, {4, 4, 0.5f}, 9);
    r.Triangle({0, 0, 0.5f}, {4, 4, 0.5f}, {0, 4, 0.5f}, 9);
    EXPECT_EQ(c.drawn, r.Count32(9)) << c.alpha;
    int zs = 0;
    for (int32_t v : r.z) zs += v != 0;
    EXPECT_EQ(c.drawn, zs) << "z written only where drawn";
  }
}

TEST(CPB_Scanner, EmptyBandMovesNothing) {
  CPB_Scanner s;
  s.mEdgeX[0] = 100;
  s.mEdgeX[1] = 200;
  s.mEdgeDX[0] = s.mEdgeDX[1] = 7;
  // The band ends at row 3 before it starts at row 5. The procedure returns the end row without
  // stepping the edges, and no bucket is needed since no pixel is touched.
  EXPECT_EQ(3, P32::ScanColor(&s, 0, 1, 5, 3));
  EXPECT_EQ(100, s.mEdgeX[0]);
  EXPECT_EQ(200, s.mEdgeX[1]);
}

TEST(CPB_Scanner, SixteenAndEightBitFills) {
  for (unsigned depth : {16u, 8u}) {
    Rig r(8, 8, depth, false);
    r.s.mMode = kPB_DrawColor;
    r.s.mAlpha = 128;
    r.s.UpdateScanner();
    // The result of a blend depends on what lies beneath, so the background is made zero: at alpha
    // 128, 31 gives 15 and 255 gives 127.
    r.px.Paint([](int, int) { return 0u; });
    r.Triangle({0, 0, 0}, {8, 0, 0}, {8, 8, 0}, depth == 16 ? 0x7fffu : 0xffu);
    if (depth == 16)
      EXPECT_EQ((15 << 10) | (15 << 5) | 15, r.px.Get16(6, 2));
    else
      EXPECT_EQ(127, r.px.Get8(6, 2));
  }
}

}  // namespace

namespace {

TEST(CPB_Scanner3d, GouraudWithOptionalDepth) {
  std::vector<uint32_t> px(32 * 32, 0);
  std::vector<int32_t> z(32 * 32, 0);
  CPB_PixelBucket b = DescribeBucket(reinterpret_cast<unsigned char*>(px.data()), 32, 32, 128, 32, true, 0);
  CPB_Scanner3d s;
  s.SetBucket(&b);
  // SetBucket also opens the clip rectangle to the bucket, so this scanner needs no SetClipRect
  // call.
  EXPECT_EQ(32, s.mClipRect.right);
  s.SetZBuffer(z.data());
  // Rows at y 10.5 .. 20.5: scanlines 11 to 20.
  CPB_Point3d p[3] = {{4, 10.5f, 0.5f}, {28, 20.5f, 0.5f}, {4, 20.5f, 0.5f}};
  CPB_Point3d c[3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  const unsigned idx[3] = {0, 1, 2};
  s.ScanPlane(p, c, idx, 3);
  // The starting values lie outside the bucket, so a triangle that draws nothing fails both
  // checks.
  int top = 99, bottom = -1;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (px[y * 32 + x]) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  EXPECT_EQ(11, top);
  EXPECT_EQ(20, bottom);
  EXPECT_EQ(0xFFFFFFu, px[19 * 32 + 6]) << "white saturates at 255";
  EXPECT_EQ(1 << 26, z[19 * 32 + 6]);
  // Farther: hidden in mode 14, drawn in mode 2.
  CPB_Point3d q[3] = {{4, 10.5f, 0.25f}, {28, 20.5f, 0.25f}, {4, 20.5f, 0.25f}};
  CPB_Point3d red[3] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
  s.ScanPlane(q, red, idx, 3);
  EXPECT_EQ(0xFFFFFFu, px[19 * 32 + 6]);
  // Here the mode is read by the next ScanPlane, without an UpdateScanner call.
  s.mMode = 2;
  s.ScanPlane(q, red, idx, 3);
  EXPECT_EQ(0xFF0000u, px[19 * 32 + 6]);
  s.mMode = 6;  // not served: nothing
  s.ScanPlane(p, c, idx, 3);
  EXPECT_EQ(0xFF0000u, px[19 * 32 + 6]);
  EXPECT_EQ(14, scan3d.mMode) << "the shared instance is made at load";
}

// A triangle reaching some 600000 pixels past the bucket (beyond what a
// 20.12 edge position holds) fills exactly the pixels of the bucket it
// covers.
TEST(CPB_Scanner3d, TriangleReachingFarPastTheBucket) {
  std::vector<uint32_t> px(32 * 32, 0);
  CPB_PixelBucket b = DescribeBucket(reinterpret_cast<unsigned char*>(px.data()), 32, 32, 128, 32, true, 0);
  CPB_Scanner3d s;
  s.SetBucket(&b);
  s.mMode = 2;
  // Legs along x = 4 and y = 4; the long side leaves the bucket's rows 4 to
  // 27 thousands of pixels to the right.
  CPB_Point3d p[3] = {{4, 4, 0.5f}, {600000, 4, 0.5f}, {4, 28, 0.5f}};
  CPB_Point3d c[3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  const unsigned idx[3] = {0, 1, 2};
  s.ScanPlane(p, c, idx, 3);
  int wrong = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) wrong += (px[y * 32 + x] != 0) != (x >= 4 && y >= 4 && y < 28);
  EXPECT_EQ(0, wrong);
}

// A bucket whose rows start at odd addresses (a caller's buffer) takes the
// same pixels as one whose rows start on whole words.
TEST(CPB_Scanner3d, RowsAtOddAddresses) {
  std::vector<uint32_t> px(32 * 32, 0);
  CPB_PixelBucket aligned = DescribeBucket(reinterpret_cast<unsigned char*>(px.data()), 32, 32, 128, 32, true, 0);
  OddBucket odd(32, 32, 32);
  CPB_Point3d p[3] = {{4, 10.5f, 0.5f}, {28, 20.5f, 0.5f}, {4, 20.5f, 0.5f}};
  // Different colours at the vertices make the comparison cover interpolated values as well as
  // coverage.
  CPB_Point3d c[3] = {{1, 0.5f, 0.25f}, {0.25f, 1, 0.5f}, {0.5f, 0.25f, 1}};
  const unsigned idx[3] = {0, 1, 2};
  for (CPB_PixelBucket* b : {&aligned, &odd.b}) {
    CPB_Scanner3d s;
    s.SetBucket(b);
    s.mMode = 2;
    s.ScanPlane(p, c, idx, 3);
  }
  int differ = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) differ += px[y * 32 + x] != odd.Get(x, y);
  EXPECT_EQ(0, differ);
  // Guards against the two buckets agreeing only because both stayed empty.
  EXPECT_NE(0u, odd.Get(6, 19));
}

}  // namespace
