/*
 * Checks 2D drawing from the bottom up: the matrix, then the line scanner, then the context that
 * drives both, and last random input against guard bytes. Scanners and contexts draw into buckets
 * that the tests supply, so a bucket has to be attached first and outlive its use. A shape call
 * takes its points through the matrix into the context's path, rasterizes them into the bucket,
 * and the test reads single pixels back. Alpha, stroke radius, texture and mask stay set between
 * calls, so the order of setters within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <random>
#include <vector>
#include <string>

#include <unistd.h>

#include "CPB_Context2d.h"
#include "CPB_FileSpec.h"
#include "CPB_LineScanner.h"
#include "CPB_Matrix3d.h"
#include "CPB_Offscreen.h"
#include "CPB_OffscreenIO.h"
#include "PixelTestBucket.h"
#include "TempFolder.h"

namespace {

// ---------------------------------------------------------------- matrix

TEST(CPB_Matrix3d, BuildsAfterWhatIsHeld) {
  // Calls build on the result of earlier ones: moving by (1, 2, 3) and then scaling by 2 leaves
  // the offset row m[3] at (2, 4, 6). Scaling first would leave it at (1, 2, 3).
  CPB_Matrix3d m;
  m.Identity();
  m.Translate(CPB_Point3d{1, 2, 3});
  m.Scale(CPB_Point3d{2, 2, 2});
  EXPECT_EQ(2.0f, m.m[3][0]);
  EXPECT_EQ(6.0f, m.m[3][2]) << "scaling acts on the translation";
  m.Identity();
  // A quarter turn takes (1, 0) to (0, -1), so a positive angle turns +x toward -y. The tolerance
  // absorbs the rounded value of pi.
  m.RotateXY(3.14159265f / 2);
  CPB_Point3d p{1, 0, 0};
  m.TransformPoint(p, 1);
  EXPECT_NEAR(0.0f, p.x, 1e-6f);
  EXPECT_NEAR(-1.0f, p.y, 1e-6f);

  CPB_Matrix3d t, s;
  t.Identity();
  t.Translate(CPB_Point3d{1, 0, 0});
  s.Identity();
  s.Scale(CPB_Point3d{2, 2, 2});
  CPB_Point3d o{0, 0, 0}, o2{0, 0, 0};
  // ConcatAfter applies s once t is done: 0 moves to 1 and doubles to 2. ConcatBefore applies s
  // first: 0 doubles to 0 and then moves to 1. Two points are needed because TransformPoint
  // overwrites its argument.
  t.ConcatAfter(s).TransformPoint(o, 1);
  t.ConcatBefore(s).TransformPoint(o2, 1);
  EXPECT_EQ(2.0f, o.x);
  EXPECT_EQ(1.0f, o2.x);

  float src[4] = {1, 2, 3, 4}, dst[6];
  m.Identity();
  m.m[2][0] = 5;  // row 2 acts as a 2D offset for (x, y) pairs
  // Input pairs are packed, while results lie three floats apart: (1, 2) gives x = 1 + 5 = 6 and
  // (3, 4) gives x = 3 + 5 = 8, with a third component of 1 written after each pair.
  m.TransformVertices(dst, 3, src, 2, 2, 0);
  EXPECT_EQ(6.0f, dst[0]);
  EXPECT_EQ(1.0f, dst[2]);
  EXPECT_EQ(8.0f, dst[3]);
  EXPECT_EQ(1.0f, dst[5]);
}

// ---------------------------------------------------------------- line scanner

class LineScannerTest : public ::testing::Test {
 protected:
  // The scanner holds a pointer to the bucket, so a test can aim it at another one between lines.
  // The clip is separate and does not follow that swap, which works because the other buckets are
  // 16 x 16 too.
  void SetUp() override {
    ls.bucket = &dst.b;
    ls.clip = CPB_Rect{0, 0, 16, 16};
    ls.SetColor(0xffffffffu);
  }
  TestBucket dst{16, 16, 32};
  CPB_LineScanner ls;
};

// A line is a band measured along the minor axis, with its half width in 16.16 fixed point, so
// 0x8000 is 0.5. Around y = 10.5 the band spans 10 to 11 and fills row 10. Around y = 10.25 it
// spans 9.75 to 10.75, which gives row 9 a quarter (64 of 256) and row 10 three quarters (192).
TEST_F(LineScannerTest, AntiAliasedBandCoverage) {
  ls.RealLineTo(2.0f, 10.5f, 6.0f, 10.5f);
  EXPECT_EQ(0x8000, ls.halfWidth);
  for (int x = 2; x <= 5; ++x) {
    // With weight 255 a channel comes to 255 x 255 >> 8 = 254, or 0xfe, so even a fully covered
    // pixel stays just below white.
    EXPECT_EQ(0xfefefefeu, dst.Get32(x, 10)) << "coverage 256 reads weight 255";
    EXPECT_EQ(0u, dst.Get32(x, 11));
  }
  EXPECT_EQ(0u, dst.Get32(6, 10)) << "an end on a whole coordinate gives its column nothing";
  TestBucket d2(16, 16, 32);
  ls.bucket = &d2.b;
  ls.RealLineTo(2.0f, 10.25f, 6.0f, 10.25f);
  EXPECT_EQ(RefMix(0, 0xffffffffu, 64), d2.Get32(3, 9));
  EXPECT_EQ(RefMix(0, 0xffffffffu, 192), d2.Get32(3, 10));
  // At 45 degrees the band is wider along the axis by the square root of 2: 0.5 x 1.41421 x 65536
  // is about 46341, hence the tolerance of 1.
  ls.RealLineTo(1, 1, 9, 9);
  EXPECT_NEAR(46340, ls.halfWidth, 1);
}

TEST_F(LineScannerTest, FlatLinesPatternOpacityAndRefusals) {
  ls.SetAntiAlias(0);
  // Without anti-aliasing both end columns, 2 and 6, get the full colour; there is no partial
  // coverage at the ends.
  ls.RealLineTo(2.0f, 3.5f, 6.9f, 3.5f);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(x >= 2 && x <= 6 ? 0xffffffffu : 0u, dst.Get32(x, 3)) << x;
  ls.pattern = 4;
  ls.RealLineTo(0.0f, 5.5f, 15.0f, 5.5f);
  // A pixel is skipped where its x shares a bit with the pattern: with 4, columns 0 to 3 are
  // drawn, 4 to 7 skipped, 8 to 11 drawn. A pattern of 0 skips nothing.
  for (int x = 0; x < 16; ++x) EXPECT_EQ((x & 4) ? 0u : 0xffffffffu, dst.Get32(x, 5)) << x;
  ls.pattern = 0;
  ls.SetAlpha(128);
  // The tables hold coverage already scaled by the opacity: 255 x 128 >> 8 = 127, and 31 x 128 >>
  // 8 = 15 in the five-bit one. Both run one entry past the top value, to 256 and 32, so that full
  // coverage has its own slot.
  EXPECT_EQ(127, ls.coverage[255]);
  EXPECT_EQ(128, ls.coverage[256]);
  EXPECT_EQ(15, ls.coverage5[31]);
  EXPECT_EQ(16, ls.coverage5[32]);
  ls.RealLineTo(0.0f, 7.5f, 15.0f, 7.5f);
  EXPECT_EQ(RefMix(0, 0xffffffffu, 64), dst.Get32(4, 7)) << "weight (128 x 128) >> 8";
  const auto before = dst.Snapshot();
  // A line of no length and one with a NaN end have to return normally. The slanted line further
  // down follows y = x + 10 and enters the bucket at (0, 10), so the closing comparison only shows
  // that something was drawn despite the oversized clip.
  ls.RealLineTo(4, 4, 4, 4);
  ls.RealLineTo(NAN, 4, 8, 8);
  ls.clip = CPB_Rect{-100, -100, 1000, 1000};  // held inside the bucket
  ls.RealLineTo(-50, -40, 60, 70);
  ls.RealLineTo(3.0f, 100.0f, 3.0f, -100.0f);
  EXPECT_NE(before, dst.Snapshot());
}

TEST_F(LineScannerTest, SixteenBitsAndPixelProcedure) {
  TestBucket d16(16, 16, 16);
  ls.bucket = &d16.b;
  ls.SetAntiAlias(0);
  ls.RealLineTo(1.0f, 2.5f, 8.0f, 2.5f);
  EXPECT_EQ(0x7fffu, d16.Get16(4, 2));
  ls.bucket = &dst.b;
  int calls = 0;
  // A lambda without captures converts to a plain function pointer, so the counter has to travel
  // through pixelProcData. Rows 1 to 9 make nine calls, and the bucket stays at 0 because the
  // procedure takes the place of the write.
  ls.pixelProc = [](int, int, unsigned char, void* data) { ++*static_cast<int*>(data); };
  ls.pixelProcData = &calls;
  ls.RealLineTo(1.0f, 1.5f, 1.0f, 9.5f);
  EXPECT_EQ(9, calls) << "a vertical line hands its pixels over";
  EXPECT_EQ(0u, dst.Get32(1, 4));
}

// ---------------------------------------------------------------- context

class Context2dTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so settings changed in one test do not
  // reach the next.
  CPB_Context2d ctx;
};

TEST_F(Context2dTest, FreshStateAndSetters) {
  EXPECT_TRUE(ctx.IsValid());
  EXPECT_EQ(8u, ctx.GetAntiAlias());
  EXPECT_EQ(256u, ctx.GetAlpha());
  EXPECT_EQ(1u, ctx.GetFillRule());
  EXPECT_EQ(6.0f, ctx.GetStrokeRadius());
  EXPECT_EQ(0u, ctx.GetJoinType());
  EXPECT_EQ(0u, ctx.GetCapType());
  EXPECT_EQ(0.3f, ctx.GetClearColor()->x);
  EXPECT_TRUE(ctx.GetScaleStroke());
  EXPECT_EQ(0.0f, ctx.GetFillColor()->x);
  // A request for 3 is stored as 4. Forcing anti-aliasing off leaves that setting alone and lowers
  // only the scanner's oversampling to 1, so the getter still answers 4.
  ctx.SetAntiAlias(3);
  EXPECT_EQ(4u, ctx.GetAntiAlias());
  ctx.SetForceNoAA(true);
  EXPECT_EQ(4u, ctx.GetAntiAlias());
  EXPECT_EQ(1.0f, ctx.mScanner.mOversample);
  ctx.SetAlpha(1000);
  EXPECT_EQ(256u, ctx.GetAlpha());
  ctx.Set2dScale(2.0f);
  EXPECT_EQ(2.0f, ctx.Get2dScale()->x);
  EXPECT_EQ(1.0f, ctx.Get2dScale()->z);
  EXPECT_EQ(0.0f, ctx.Get2dOrigin()->x);
  // Channels are scaled to bytes and held within 0 to 255: 1.0 gives 0xff, 0.5 gives 0x80, and
  // -0.2 gives 0 instead of wrapping round.
  ctx.SetFillColor(CPB_Point3d{1.0f, 0.5f, -0.2f});
  EXPECT_EQ(0x00ff8000u, ctx.mFillColor);
  ctx.SetStrokeColor(0x00ff0000u);
  EXPECT_EQ(1.0f, ctx.GetStrokeColor()->x);

  CPB_PCProps props;
  // Read takes a copy of the settings, so the later setters do not touch it and Write brings back
  // radius 6 and fill rule 1.
  props.Read(&ctx);
  ctx.SetStrokeRadius(1);
  ctx.SetFillRule(0);
  props.Write(&ctx);
  EXPECT_EQ(6.0f, ctx.GetStrokeRadius());
  EXPECT_EQ(1u, ctx.GetFillRule());
}

TEST_F(Context2dTest, ClearsIn32And16Bits) {
  TestBucket b32(4, 3, 32), b16(5, 2, 16), b8(4, 2, 8);
  b8.Paint([](int, int) { return 9u; });
  ctx.SetClearColor(CPB_Point3d{1, 1, 1});
  // The colour passes through a byte, so 1.0 reads back as 255 / 256 = 0.99609375.
  EXPECT_EQ(0.99609375f, ctx.GetClearColor()->y);
  ASSERT_TRUE(ctx.AttachBucket(b32.b));
  ctx.ClearBucket(nullptr);
  EXPECT_EQ(0x00ffffffu, b32.Get32(3, 2));
  ASSERT_TRUE(ctx.AttachBucket(b16.b));
  ctx.ClearBucket(nullptr);
  EXPECT_EQ(0x7fffu, b16.Get16(4, 1));
  ASSERT_TRUE(ctx.AttachBucket(b8.b));
  // Right and bottom are exclusive: the rectangle covers x = 1 and 2 in row 0, so (3, 0) and (1,
  // 1) keep their 9. An 8-bit bucket is cleared to 0 even though the clear colour is white.
  CPB_Rect r{1, 0, 3, 1};
  ctx.ClearBucket(&r);
  EXPECT_EQ(0, b8.Get8(1, 0));
  EXPECT_EQ(9, b8.Get8(3, 0));
  EXPECT_EQ(9, b8.Get8(1, 1));
}

TEST_F(Context2dTest, ShapesBuildPaths) {
  EXPECT_TRUE(ctx.Rectangle(10, 10, 20, 20, kPB_RenderBuildOnly));
  EXPECT_EQ(4, ctx.GetPointCount());
  EXPECT_EQ(0x12, ctx.GetTypesArray()[3]);
  EXPECT_FALSE(ctx.Rectangle(10, 10, 20, 20, 4));
  EXPECT_EQ(4, ctx.GetPointCount()) << "verb 4 builds after NewPath and answers false";
  // NewPath empties the path, so the count below belongs to the second ellipse alone: one start
  // point and four cubic curves of three points each make 13.
  EXPECT_TRUE(ctx.Ellipse(0, 0, 10, 10, kPB_RenderBuildOnly) && ctx.NewPath());
  EXPECT_TRUE(ctx.Ellipse(0, 0, 10, 10, kPB_RenderBuildOnly));
  EXPECT_EQ(13, ctx.GetPointCount());
  EXPECT_EQ(0x18, ctx.GetTypesArray()[12]);
  EXPECT_FALSE(ctx.Rectangle(static_cast<CPB_Rect*>(nullptr), 0));
}

struct FillCase {
  unsigned depth;
  unsigned aa;
};

TEST_F(Context2dTest, FillsWithMatricesIntoEachDepth) {
  for (const FillCase c : {FillCase{8, 8}, FillCase{16, 4}, FillCase{32, 2}, FillCase{32, 0}}) {
    TestBucket b(40, 40, c.depth);
    CPB_Context2d ctx2;
    ASSERT_TRUE(ctx2.AttachBucket(b.b));
    ctx2.SetAntiAlias(c.aa);
    ctx2.SetFillColor(0x00ffffffu);
    // ConcatBefore puts the scale ahead of the translation already held: corner (10, 10) doubles
    // to (20, 20) and then moves to (25, 26). In the other order the offset would double as well.
    ctx2.Translate(5.0f, 6.0f);
    ctx2.ConcatBefore(*[] {
      // The matrix is static because its address leaves the lambda. Identity has to run on each
      // pass, or the scale would build up from one case to the next.
      static CPB_Matrix3d s;
      s.Identity();
      s.Scale(CPB_Point3d{2, 2, 1});
      return &s;
    }());
    ctx2.Rectangle(0, 0, 10, 10, kPB_RenderFill);  // (5, 6)-(25, 26)
    const auto px = [&](int x, int y) -> uint32_t {
      return c.depth == 8 ? b.Get8(x, y) : (c.depth == 16 ? b.Get16(x, y) : b.Get32(x, y));
    };
    const uint32_t full = c.depth == 8 ? 255u : (c.depth == 16 ? 0x7fffu : 0x00ffffffu);
    EXPECT_EQ(full, px(5, 6)) << c.depth;
    EXPECT_EQ(full, px(24, 25)) << c.depth;
    EXPECT_EQ(0u, px(25, 10)) << c.depth;
    EXPECT_EQ(0u, px(10, 5)) << c.depth;
    // Points are stored as three floats, so index 3 is the x of the second corner: 10 x 2 + 5 =
    // 25.
    EXPECT_EQ(25.0f, ctx2.GetPointsArray()[3]) << "the path holds the device points";
  }
}

TEST_F(Context2dTest, GridFitAndOpenSubPaths) {
  TestBucket b(32, 32, 32);
  ASSERT_TRUE(ctx.AttachBucket(b.b));
  ctx.SetFillColor(0x00ffffffu);
  ctx.SetGridFit(true);
  // Grid fitting moves 10.2 to 10 and 20.7 to 21, so pixels 10 to 20 are fully covered and their
  // neighbours untouched. Unfitted edges would leave blended pixels on the border.
  ctx.Rectangle(10.2f, 10.2f, 20.7f, 20.7f, kPB_RenderFill);
  for (int i = 8; i < 24; ++i) {
    const uint32_t want = i >= 10 && i < 21 ? 0x00ffffffu : 0u;
    EXPECT_EQ(want, b.Get32(i, 15)) << i;
    EXPECT_EQ(want, b.Get32(15, i)) << i;
  }
  TestBucket c(16, 16, 32);
  CPB_Context2d ctx2;
  ASSERT_TRUE(ctx2.AttachBucket(c.b));
  ctx2.SetFillColor(0x00ffffffu);
  ctx2.MoveTo(2, 2);
  ctx2.LineTo(12, 9);
  // A count of 0 with no points renders the path built by MoveTo and LineTo. The cast only selects
  // an overload.
  ctx2.RenderFill(0, static_cast<CPB_Point2d*>(nullptr), nullptr);
  const std::vector<uint32_t> line = c.Snapshot();
  EXPECT_EQ(std::count(line.begin(), line.end(), 0u), static_cast<std::ptrdiff_t>(line.size()))
      << "a line and its closing edge fill nothing";
}

TEST_F(Context2dTest, StrokesAndHairlines) {
  for (unsigned depth : {8u, 16u, 32u}) {
    TestBucket b(48, 48, depth);
    CPB_Context2d ctx2;
    ASSERT_TRUE(ctx2.AttachBucket(b.b));
    ctx2.SetStrokeColor(0x00ffffffu);
    // The radius is half the width: around y = 20 the stroke covers 17 to 23, so row 15 stays
    // empty. The miter at (35, 20) reaches (38, 17), and a cap extending 3 pixels past the start
    // at x = 5 would have covered x = 3.
    ctx2.SetStrokeRadius(3.0f);
    ctx2.SetJoinType(1);
    ctx2.SetCapType(2);
    ctx2.NewPath();
    ctx2.MoveTo(5, 20);
    ctx2.LineTo(35, 20);
    ctx2.LineTo(35, 40);
    ctx2.RenderStroke(0, static_cast<CPB_Point2d*>(nullptr), nullptr);
    const auto px = [&](int x, int y) -> uint32_t {
      return depth == 8 ? b.Get8(x, y) : (depth == 16 ? b.Get16(x, y) : b.Get32(x, y));
    };
    EXPECT_NE(0u, px(20, 18)) << depth;
    EXPECT_NE(0u, px(20, 21)) << depth;
    EXPECT_EQ(0u, px(20, 15)) << depth;
    EXPECT_EQ(0u, px(3, 20)) << depth << " butt cap";
    EXPECT_NE(0u, px(37, 17)) << depth << " miter corner";
    EXPECT_EQ(0u, px(20, 30)) << depth << " no fill inside the turn";
  }
  // Hairlines on 16 bits; on 8 bits they are drawn as polygons.
  for (unsigned depth : {8u, 16u}) {
    TestBucket h(16, 16, depth);
    CPB_Context2d c2;
    ASSERT_TRUE(c2.AttachBucket(h.b));
    c2.SetStrokeColor(0x00ffffffu);
    c2.SetAntiAlias(0);
    c2.Translate(2.0f, 0.0f);
    // The translation takes x from 1..10 to 3..12, so column 6 is drawn and column 1, inside the
    // untransformed line, stays empty.
    CPB_Point2d hl[2] = {{1, 7.5f}, {10, 7.5f}};
    c2.RenderLine(2, hl, nullptr);
    EXPECT_EQ(depth == 8 ? 255u : 0x7fffu, depth == 8 ? h.Get8(6, 7) : h.Get16(6, 7)) << depth;
    EXPECT_EQ(0u, depth == 8 ? h.Get8(1, 7) : h.Get16(1, 7)) << depth << " moved by the matrix";
  }
  // A quarter-pixel stroke is a hairline at half the opacity.
  TestBucket b(16, 16, 32);
  ASSERT_TRUE(ctx.AttachBucket(b.b));
  ctx.SetStrokeColor(0x00ffffffu);
  // The stroke is 2 x 0.25 = 0.5 pixels wide, which gives a line opacity of 0.5 x 256 = 128 and a
  // blend weight of 128 x 128 >> 8 = 64.
  ctx.SetStrokeRadius(0.25f);
  ctx.SetAntiAlias(0);
  CPB_Point2d line[2] = {{1, 5}, {12, 5}};
  ctx.RenderStroke(2, line, nullptr);
  EXPECT_EQ(RefMix(0, 0x00ffffffu, (128 * 128) >> 8), b.Get32(6, 5));
  EXPECT_EQ(256u, ctx.mLineScanner.opacity) << "the line opacity is restored";
  // Round joins at half width 1 are drawn as bevels; the setting stays.
  ctx.SetStrokeRadius(1.0f);
  ctx.RenderStroke(2, line, nullptr);
  EXPECT_EQ(0u, ctx.GetJoinType());
}

TEST_F(Context2dTest, ProjectionTextureMaskAndChop) {
  TestBucket b(32, 32, 32);
  ASSERT_TRUE(ctx.AttachBucket(b.b));
  ctx.SetDoProject(1);
  ctx.Set2dScale(CPB_Point3d{4, 6, 1});
  ctx.Set2dOrigin(CPB_Point2d{10, 12});
  // Projection divides by depth, then scales and adds the origin: x = 3 / 2 x 4 + 10 = 16 and y =
  // 5 / 2 x 6 + 12 = 27. The second point has depth -1, where a division would mirror it.
  CPB_Point3d pts[2] = {{3, 5, 2}, {3, 5, -1}};
  ctx.RenderFill(2, pts, nullptr);
  EXPECT_FLOAT_EQ(16.0f, ctx.GetPointsArray()[0]);
  EXPECT_FLOAT_EQ(27.0f, ctx.GetPointsArray()[1]);
  EXPECT_FLOAT_EQ(10.0f, ctx.GetPointsArray()[3]) << "depth 0 or less maps to the origin";
  ctx.SetDoProject(0);

  TestBucket tex(4, 4, 32);
  // Red follows x and blue follows y, so a swapped or flipped axis shows up. The + 1 keeps both
  // channels above 0 in the first row and column.
  tex.Paint([](int x, int y) { return 0xff000000u | static_cast<uint32_t>(x * 50 + 1) << 16 | static_cast<uint32_t>(y * 50 + 1); });
  ctx.SetTexture(&tex.b);
  ctx.Translate(8.0f, 8.0f);
  ctx.Rectangle(0, 0, 4, 4, kPB_RenderFill);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(tex.Get32(x, y), b.Get32(8 + x, 8 + y)) << x << "," << y;
  // Texture and translation would otherwise carry over into the mask and hairline checks, which
  // expect a plain colour and untransformed coordinates.
  ctx.ResetTexture();
  ctx.Identity();

  TestBucket wrong(32, 32, 32), mask(32, 32, 8);
  // A mask has to be 8 bits deep. The 32-bit one is refused and not stored, so getter and scanner
  // agree. Passing null removes a mask and counts as success.
  EXPECT_FALSE(ctx.SetMask(&wrong.b));
  EXPECT_EQ(nullptr, ctx.GetMask()) << "no mask the scanner refused";
  EXPECT_TRUE(ctx.SetMask(&mask.b));
  ASSERT_NE(nullptr, ctx.GetMask());
  ctx.SetFillColor(0x00ffffffu);
  ctx.Rectangle(20, 20, 30, 30, kPB_RenderFill);
  EXPECT_EQ(0u, b.Get32(25, 25)) << "a mask of 0 keeps the destination";
  EXPECT_TRUE(ctx.SetMask(nullptr));

  // The procedure returns a fixed colour whatever it is given, so finding that colour in row 29
  // shows that its result is what gets written.
  ctx.SetChopProc([](unsigned int, unsigned int) -> unsigned int { return 0x00123456u; });
  ctx.SetStrokeRadius(0.5f);
  CPB_Point2d line[2] = {{1, 29.5f}, {12, 29.5f}};
  ctx.SetAntiAlias(0);
  ctx.RenderLine(2, line, nullptr);
  EXPECT_EQ(0x00123456u, b.Get32(5, 29)) << "hairlines go through the chop procedure";
  ctx.SetChopProc(nullptr);
  EXPECT_EQ(nullptr, ctx.mLineScanner.pixelProc);
}

TEST_F(Context2dTest, ReleaseAtZeroDestroys) {
  // A new context starts with a count of 0, not 1, so Release without any AddRef destroys it too
  // and returns 0. The pointer must not be used or deleted after a Release that returns 0.
  CPB_Context2d* c = new CPB_Context2d;
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(1, c->AddRef());
  EXPECT_EQ(2, c->AddRef());
  EXPECT_EQ(1, c->Release());
  EXPECT_EQ(0, c->Release());  // destroyed; ASan reports a leak otherwise
  CPB_Context2d* d = new CPB_Context2d;
  EXPECT_EQ(0, d->Release());
}

TEST_F(Context2dTest, DrawsASceneIntoItsOffscreenAndSavesIt) {
  // Allocating the offscreen also makes it the drawing target, so no AttachBucket call is needed
  // before the clear.
  ASSERT_TRUE(ctx.AllocInternalOffscreen(160, 120, 32, nullptr, 0));
  ASSERT_NE(nullptr, ctx.GetInternalOffscreen());
  EXPECT_EQ(32, ctx.Depth());
  ctx.SetClearColor(CPB_Point3d{1, 1, 1});
  ctx.ClearBucket(nullptr);
  ctx.SetFillColor(CPB_Point3d{0.9f, 0.3f, 0.1f});
  ctx.RoundedRectangle(10, 10, 90, 60, 12, kPB_RenderFill);
  ctx.SetFillColor(CPB_Point3d{0.1f, 0.4f, 0.9f});
  // Alpha applies to whatever is drawn next, so it goes back to 256 before the strokes.
  ctx.SetAlpha(180);
  ctx.EllipseRadius(100, 70, 45, 35, kPB_RenderFill);
  ctx.SetAlpha(256);
  ctx.SetStrokeColor(CPB_Point3d{0.1f, 0.1f, 0.1f});
  ctx.SetStrokeRadius(3);
  ctx.SetJoinType(0);
  ctx.SetCapType(0);
  ctx.NewPath();
  ctx.MoveTo(15, 110);
  ctx.CurveTo(50, 60, 90, 140, 150, 90);
  ctx.RenderStroke(0, static_cast<CPB_Point2d*>(nullptr), nullptr);
  ctx.SetStrokeRadius(0.5f);
  // With a half width of 0.5, an edge at 2.5 spans 2 to 3 and fills whole pixels.
  ctx.Rectangle(2.5f, 2.5f, 157.5f, 117.5f, kPB_RenderStroke);
  const CPB_PixelBucket* bucket = ctx.GetBucket();
  uint32_t centre;
  // Point (40, 35) lies inside the rounded rectangle and left of the ellipse, which starts at x =
  // 55, so it shows the first fill unblended: 0.9 x 256 = 230 = 0xe6, 0.3 x 256 = 76 = 0x4c, 0.1 x
  // 256 = 25 = 0x19. Copying the bytes avoids reading them through a pointer of another type.
  std::memcpy(&centre, bucket->PixelPtr(40, 35), 4);
  EXPECT_EQ(0x00e64c19u, centre & 0x00ffffffu);
  // Into a scratch folder, so a run from the source tree leaves nothing behind.
  testsupport::TempFolder folder("ctx2d");
  ASSERT_TRUE(folder.Ok());
  const std::string path = folder.File("CPB_Context2d_scene.png");
  CPB_FileSpec spec(path.c_str(), true);
  EXPECT_TRUE(CPB_OffscreenIO::SaveToFile(&spec, ctx.GetInternalOffscreen()));
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  ctx.FreeInternalOffscreen();
  EXPECT_FALSE(ctx.GetBucket()->mValid);
  ctx.Rectangle(0, 0, 10, 10, kPB_RenderFill);  // nothing to draw into
}

}  // namespace

namespace {

// Random, huge and non-finite coordinates, odd strides, matrices and clip
// rectangles: nothing may be written outside the bucket (the sanitizer and
// the guard bands around the pixels would see it).
TEST(Context2dRobustness, HostileInputStaysInsideTheBucket) {
  // The fixed seed repeats the same sequence, so a failing round can be reproduced with the same
  // standard library.
  std::mt19937 rng(99);
  const float specials[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3.0e9f, -24001.0f, 24001.0f, 0.0f, 1e-30f};
  std::uniform_real_distribution<float> coord(-80.0f, 120.0f);
  std::uniform_int_distribution<int> pick(0, 9), small(0, 40);
  for (unsigned depth : {8u, 16u, 32u}) {
    // Guard rows above and below the bucket's rows.
    const int w = 37, h = 29, bpp = static_cast<int>(depth / 8), rowBytes = w * bpp + 4;
    // The bucket starts two rows into the block, which leaves two guard rows on either side, and
    // its rows end in 4 padding bytes. At 8 bits a row takes 37 + 4 = 41 bytes, an odd stride.
    std::vector<unsigned char> memory(static_cast<size_t>(rowBytes) * (h + 4), 0xA5);
    CPB_PixelBucket b = DescribeBucket(memory.data() + 2 * rowBytes, w, h, rowBytes, depth, true);
    TestBucket mask(w, h, 8);
    mask.Paint([](int x, int y) { return static_cast<uint32_t>((x * 7 + y * 13) & 0xff); });
    CPB_Context2d ctx;
    ASSERT_TRUE(ctx.AttachBucket(b));
    for (int round = 0; round < 300; ++round) {
      // About one value in ten comes from the specials; the rest lie in and around the 37 x 29
      // bucket.
      const auto value = [&]() { return pick(rng) == 0 ? specials[pick(rng)] : coord(rng); };
      std::vector<float> pts(3 * static_cast<size_t>(small(rng) + 1));
      for (float& v : pts) v = value();
      std::vector<unsigned char> types(pts.size() / 3);
      // Type bytes are fully random, so a path may open with a curve or stop in the middle of one.
      // There is one byte per point, which keeps reads of the array within count.
      for (unsigned char& t : types) t = static_cast<unsigned char>(rng());
      ctx.SetAntiAlias(static_cast<unsigned>(pick(rng)));
      ctx.SetAlpha(static_cast<unsigned>(rng() % 300));
      ctx.SetFillRule(rng() & 1);
      ctx.SetJoinType(rng() % 4);
      ctx.SetCapType(rng() % 4);
      ctx.SetStrokeRadius(pick(rng) == 0 ? value() : static_cast<float>(small(rng)) / 4.0f);
      ctx.SetGridFit(rng() & 1);
      ctx.SetDoProject(pick(rng) == 0);
      ctx.SetMask(rng() % 3 == 0 ? &mask.b : nullptr);
      // Left and top run from -20 to 20, right and bottom from 10 to 50, so the clip may be empty,
      // inverted or larger than the bucket.
      ctx.SetClipRect(CPB_Rect{small(rng) - 20, small(rng) - 20, small(rng) + 10, small(rng) + 10});
      CPB_Matrix3d m;
      m.Identity();
      m.m[0][0] = pick(rng) == 0 ? value() : 1.0f + static_cast<float>(small(rng)) / 20.0f;
      m.m[1][0] = static_cast<float>(small(rng) - 20) / 40.0f;
      m.m[3][0] = value() / 4.0f;
      ctx.SetMatrix(&m);
      const unsigned count = static_cast<unsigned>(types.size());
      unsigned char* t = rng() & 1 ? types.data() : nullptr;
      switch (rng() % 3) {
        case 0:
          ctx.RenderFill(count, pts.data(), 3, t);
          break;
        case 1:
          ctx.RenderStroke(count, pts.data(), 3, t);
          break;
        default:
          ctx.RenderLine(count, pts.data(), 3, t);
          break;
      }
    }
    // The guard rows and the padding must still hold 0xA5. The padding check catches a span that
    // runs past the right edge, which would not reach the guard rows.
    for (int i = 0; i < 2 * rowBytes; ++i) ASSERT_EQ(0xA5, memory[i]) << depth;
    for (size_t i = static_cast<size_t>(h + 2) * rowBytes; i < memory.size(); ++i) ASSERT_EQ(0xA5, memory[i]) << depth;
    for (int y = 0; y < h; ++y)
      for (int i = w * bpp; i < rowBytes; ++i)
        ASSERT_EQ(0xA5, memory[static_cast<size_t>(y + 2) * rowBytes + i]) << depth << " row padding";
  }
}

}  // namespace
