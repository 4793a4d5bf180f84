/*
 * Checks how BPixMap ties a pixel buffer (mOffscreen) to an optional 3D context and offers that
 * context to drawing code through the global gSreeDContext. BeginDrawing raises the drawing
 * counts, points the context at the pixels, sizes its z buffer and makes it current; EndDrawing
 * lowers the counts and withdraws the context. Tests that follow pixels fill a small map with a
 * computed pattern and compare whole 32-bit words read back through GetPixel. The global and two
 * render flags are shared by the process, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BPixMap.h"
#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "ExpectRect.h"
#include "HostBitmapContext.h"
#include "PB_Memory.h"
#include "PB_Window.h"

namespace {

// Packs as 0xAARRGGBB. Alpha is widened before its shift because a uint8_t promotes to int, and
// 255 << 24 does not fit a signed int. Pattern(2, 1) has red 12, green 101, blue 15 and alpha 255,
// which gives 0xFF0C650F.
uint32_t Word(const PB_Pixel32& p) {
  return static_cast<uint32_t>(p.alpha) << 24 | p.red << 16 | p.green << 8 | p.blue;
}

uint32_t PixelOf(const BPixMap& m, int x, int y) {
  PB_Pixel32 p{};
  // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. A failed
  // read is reported with its coordinates and the test goes on.
  EXPECT_TRUE(m.GetPixel(x, y, &p)) << x << "," << y;
  return Word(p);
}

// A distinct opaque colour per pixel.
PB_Pixel32 Pattern(int x, int y) {
  // Red alone tells the column and green the row, as long as x stays below 246 and y below 156;
  // beyond that the bytes wrap. Alpha 255 keeps every pattern pixel different from the 0 expected
  // of untouched pixels.
  return PB_Pixel32{static_cast<uint8_t>(10 + x), static_cast<uint8_t>(100 + y),
                    static_cast<uint8_t>(x * 7 + y), 255};
}

// Writes straight into the offscreen, so the map must already have one: mOffscreen is used without
// a null check.
void FillPattern(BPixMap& m) {
  for (int y = 0; y < m.mOffscreen->mHeight; ++y)
    for (int x = 0; x < m.mOffscreen->mWidth; ++x) {
      PB_Pixel32 p = Pattern(x, y);
      m.mOffscreen->SetPixel(x, y, p);
    }
}

// Records the calls BeginDrawing makes, to check their order and arguments.
class RecordingContext : public CPB_Context3d {
 public:
  // Each override notes its name first and then runs the real method. The context therefore still
  // gets set up, and calls the base class makes to these virtual methods appear right after the
  // call that caused them.
  unsigned char AttachBucket(CPB_PixelBucket& bucket) override {
    calls.push_back("attach");
    return CPB_Context3d::AttachBucket(bucket);
  }
  unsigned char AllocInternalZBuffer() override {
    calls.push_back("zbuffer");
    return CPB_Context3d::AllocInternalZBuffer();
  }
  void SetClipRect(CPB_Rect r) override {
    calls.push_back("clip");
    CPB_Context3d::SetClipRect(r);
  }
  int UpdateScanners(unsigned int which) override {
    calls.push_back("scan" + std::to_string(which));
    return CPB_Context3d::UpdateScanners(which);
  }
  std::vector<std::string> calls;
};

// The process-wide drawing state is restored around every test.
class BPixMapTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    // Several tests point this at a context on their own stack, which would dangle in the next
    // test.
    gSreeDContext = nullptr;
    gCustomRendered = 0;
    gDoingDepthRender = 0;
  }
};

TEST_F(BPixMapTest, DefaultIsEmpty) {
  BPixMap m;
  EXPECT_EQ(nullptr, m.mOffscreen);
  EXPECT_EQ(nullptr, m.m3DContext);
  EXPECT_EQ(nullptr, m.mReadingBucket);
  EXPECT_EQ(0, m.mWidth);
  EXPECT_EQ(0, m.mHeight);
  EXPECT_EQ(0, m.mDrawingDepth);
  EXPECT_FALSE(m.mHardware);
  EXPECT_FALSE(m.Valid());
  EXPECT_FALSE(m.UseHardware());
  EXPECT_EQ(32, m.GetDepth());
  EXPECT_EQ(0, m.CheckDepth());
}

TEST_F(BPixMapTest, ZeroSizeMakesNoOffscreen) {
  const struct {
    short w, h, depth;
  } cases[] = {{0, 100, -1}, {100, 0, -1}, {0, 0, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    BPixMap m;
    m.IPixMap(c.w, c.h, false, c.depth);
    EXPECT_EQ(c.w, m.mWidth);
    EXPECT_EQ(c.h, m.mHeight);
    EXPECT_EQ(nullptr, m.mOffscreen);
    EXPECT_EQ(nullptr, m.m3DContext) << "no context without pixels";
    EXPECT_FALSE(m.Valid());
    EXPECT_EQ(nullptr, m.Bits());
    EXPECT_EQ(0, m.RowBytes());
    // Values that are no plausible bounds: finding them unchanged shows that GetBounds does not
    // write to the rectangle when there are no pixels.
    CPB_Rect r{1, 2, 3, 4};
    m.GetBounds(&r);
    ExpectRect(CPB_Rect{1, 2, 3, 4}, r);
    PB_Pixel32 p{};
    EXPECT_FALSE(m.GetPixel(0, 0, &p));
    m.BeginReading();
    EXPECT_EQ(nullptr, m.mReadingBucket);
    m.BeginDrawing();
    // The map counts drawing even without pixels, so Begin and End calls still pair up.
    EXPECT_EQ(1, m.mDrawingDepth);
    EXPECT_EQ(nullptr, gSreeDContext);
    m.EndDrawing();
    EXPECT_EQ(0, m.mDrawingDepth);
    EXPECT_EQ(-1, m.ChangeSize(10, 10));
    EXPECT_EQ(10, m.mWidth) << "the size is recorded even so";
    EXPECT_EQ(nullptr, m.mOffscreen);
  }
}

TEST_F(BPixMapTest, TextureMapHasPixelsButNoContext) {
  // Declared outside the loop so that it outlives each map and stays a valid current context
  // throughout.
  CPB_Context3d other;
  gSreeDContext = &other;
  for (short depth : {32, 16}) {
    BPixMap m;
    m.IPixMap(64, 32, true, depth);
    ASSERT_TRUE(m.Valid());
    EXPECT_EQ(nullptr, m.m3DContext);
    CPB_Rect r{};
    m.GetBounds(&r);
    ExpectRect(CPB_Rect{0, 0, 64, 32}, r);
    m.GetBounds(nullptr);
    // Four bytes per pixel for both depths: a row of 64 pixels takes 256 bytes even when 16 was
    // asked for.
    EXPECT_EQ(64 * 4, m.RowBytes());
    EXPECT_EQ(32u, m.mOffscreen->mBucket.mDepth) << "always 32 bits per pixel";
    EXPECT_EQ(m.mOffscreen->mPixels, m.Bits());
    m.BeginDrawing();
    EXPECT_EQ(&other, gSreeDContext) << "left unchanged";
    // The offscreen keeps its own nesting count, which moves although the map has no context to
    // make current.
    EXPECT_EQ(1, m.mOffscreen->mDrawNesting);
    m.EndDrawing();
    EXPECT_EQ(&other, gSreeDContext) << "not this map's context: not cleared";
    EXPECT_EQ(0, m.mOffscreen->mDrawNesting);
  }
}

TEST_F(BPixMapTest, PixelsReadThroughTheMap) {
  BPixMap m;
  m.IPixMap(5, 4, false, 32);
  FillPattern(m);
  EXPECT_EQ(Word(Pattern(0, 0)), PixelOf(m, 0, 0));
  EXPECT_EQ(Word(Pattern(4, 3)), PixelOf(m, 4, 3));
  EXPECT_EQ(Word(Pattern(2, 1)), PixelOf(m, 2, 1));
  // Bits and RowBytes address the same pixels (blue first).
  EXPECT_EQ(Pattern(2, 1).blue, m.Bits()[1 * m.RowBytes() + 2 * 4]);

  PB_Pixel32 p{};
  // Includes the first column and row past the end: 5 and 4 are the width and height, so the last
  // valid pixel is (4, 3).
  const int outside[][2] = {{-1, 0}, {0, -1}, {5, 0}, {0, 4}, {1000000, 1000000}};
  for (const auto& xy : outside) EXPECT_FALSE(m.GetPixel(xy[0], xy[1], &p)) << xy[0] << "," << xy[1];
  EXPECT_FALSE(m.GetPixel(0, 0, nullptr));
}

TEST_F(BPixMapTest, SceneMapMakesItsContextCurrentWhileDrawing) {
  BPixMap m;
  m.IPixMap(64, 32, false, -1);
  ASSERT_TRUE(m.Valid());
  CPB_Context3d* ctx = m.m3DContext;
  ASSERT_NE(nullptr, ctx);
  EXPECT_TRUE(ctx->mPickRecordsXY);
  EXPECT_EQ(12, ctx->mRenderHint14);
  EXPECT_FALSE(m.UseHardware());
  EXPECT_FALSE(ctx->mBucket.mValid) << "nothing attached before drawing";

  m.BeginDrawing();
  EXPECT_EQ(ctx, gSreeDContext);
  EXPECT_TRUE(ctx->mBucket.mValid);
  EXPECT_EQ(m.Bits(), ctx->mBucket.mBaseAddr);
  EXPECT_EQ(64, ctx->mBucket.mWidth);
  EXPECT_EQ(32, ctx->mBucket.mHeight);
  ExpectRect(CPB_Rect{0, 0, 64, 32}, ctx->mClipRect);
  ASSERT_NE(nullptr, ctx->mZBuffer);
  EXPECT_EQ(64u * 32u * 4u, PB_PtrGetSize(ctx->mZBuffer));
  // Remembered to tell a kept buffer from a reallocated one after the later BeginDrawing calls.
  int32_t* z = ctx->mZBuffer;

  // Nested drawing: the buffer of the unchanged size is kept; the first
  // EndDrawing ends the context's turn.
  m.BeginDrawing();
  EXPECT_EQ(2, m.mDrawingDepth);
  EXPECT_EQ(2, m.mOffscreen->mDrawNesting);
  EXPECT_EQ(z, ctx->mZBuffer);
  m.EndDrawing();
  // The context is withdrawn although one drawing level is still open; code drawing in 3D after an
  // inner EndDrawing finds no current context.
  EXPECT_EQ(nullptr, gSreeDContext);
  EXPECT_EQ(1, m.mDrawingDepth);
  m.EndDrawing();
  EXPECT_EQ(0, m.mDrawingDepth);
  EXPECT_EQ(0, m.mOffscreen->mDrawNesting);
  m.EndDrawing();  // unmatched: nothing
  EXPECT_EQ(0, m.mDrawingDepth);

  m.BeginDrawing();
  EXPECT_EQ(z, ctx->mZBuffer);
  m.EndDrawing();
}

TEST_F(BPixMapTest, BeginDrawingSetsUpTheContextInOrder) {
  BPixMap m;
  m.IPixMap(20, 10, false, -1);
  // The map's own context is released before the pointer is overwritten, or it would leak. The
  // recorder then takes its place and is left for the map to release.
  m.m3DContext->Release();
  auto* rec = new RecordingContext;
  m.m3DContext = rec;
  m.BeginDrawing();
  // Setting the clip rectangle refreshes the clip kind (2) and attaching the
  // z buffer the z kind (1) on their own.
  const std::vector<std::string> want = {"attach",  "clip",  "scan2", "scan0", "scan1", "scan2",
                                         "scan3",   "zbuffer", "scan1", "clip", "scan2", "scan0",
                                         "scan1",   "scan2", "scan3"};
  // BeginDrawing's own steps are attach, clip, kinds 0 to 3, z buffer, clip, kinds 0 to 3. The
  // other three entries are the nested refreshes: scan2 after each clip and scan1 after zbuffer.
  EXPECT_EQ(want, rec->calls);
  EXPECT_EQ(rec, gSreeDContext);
  m.EndDrawing();
}

TEST_F(BPixMapTest, DestroyingTheDrawingMapClearsTheCurrentContext) {
  auto* m = new BPixMap;
  m->IPixMap(16, 16, false, -1);
  m->BeginDrawing();
  // Two levels are open at deletion, so the destructor has to clear the global whatever the count;
  // otherwise it would point at a context that went with the map.
  m->BeginDrawing();
  ASSERT_EQ(m->m3DContext, gSreeDContext);
  delete m;
  EXPECT_EQ(nullptr, gSreeDContext);
}

TEST_F(BPixMapTest, AnotherMapsEndDrawingLeavesTheCurrentContext) {
  BPixMap scene, texture, idle;
  scene.IPixMap(16, 16, false, -1);
  // Depth 32 gives this map no 3D context, while idle has one that was never made current. Neither
  // EndDrawing may clear a context belonging to scene.
  texture.IPixMap(8, 8, false, 32);
  idle.IPixMap(8, 8, false, -1);
  scene.BeginDrawing();
  texture.BeginDrawing();
  texture.EndDrawing();
  idle.EndDrawing();
  EXPECT_EQ(scene.m3DContext, gSreeDContext);
  {
    BPixMap gone;
    gone.IPixMap(8, 8, false, -1);
  }
  EXPECT_EQ(scene.m3DContext, gSreeDContext);
  scene.EndDrawing();
  EXPECT_EQ(nullptr, gSreeDContext);
}

TEST_F(BPixMapTest, RenderFlagsKeepTheContextOutButDrawingStillCounts) {
  const struct {
    int32_t custom;
    // Either flag is enough, and any nonzero value counts, hence the 5 and 2 in the last case.
    unsigned char depth;
  } cases[] = {{1, 0}, {0, 1}, {5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.custom << "/" << int{c.depth});
    Reset();
    CPB_Context3d other;
    gSreeDContext = &other;
    gCustomRendered = c.custom;
    gDoingDepthRender = c.depth;
    BPixMap m;
    m.IPixMap(16, 16, false, -1);
    m.BeginDrawing();
    EXPECT_EQ(&other, gSreeDContext);
    EXPECT_FALSE(m.m3DContext->mBucket.mValid) << "no bucket attached";
    EXPECT_EQ(nullptr, m.m3DContext->mZBuffer);
    EXPECT_EQ(1, m.mDrawingDepth);
    EXPECT_EQ(1, m.mOffscreen->mDrawNesting);
    m.EndDrawing();
    EXPECT_EQ(0, m.mDrawingDepth);
    EXPECT_EQ(&other, gSreeDContext);
    // The context named other dies at the end of this pass, so the global must let go of it first.
    gSreeDContext = nullptr;
  }
}

TEST_F(BPixMapTest, ReadingIsNotCounted) {
  BPixMap m;
  m.IPixMap(8, 8, false, 32);
  m.BeginReading();
  EXPECT_EQ(&m.mOffscreen->mBucket, m.mReadingBucket);
  m.BeginReading();
  EXPECT_EQ(&m.mOffscreen->mBucket, m.mReadingBucket);
  m.EndReading();
  EXPECT_EQ(nullptr, m.mReadingBucket) << "one EndReading ends it";

  CPB_PixelBucket other{};
  // Plants a foreign bucket to show that BeginReading fills the pointer only when it is null.
  m.mReadingBucket = &other;
  m.BeginReading();
  EXPECT_EQ(&other, m.mReadingBucket) << "a bucket being read is kept";
  m.EndReading();
  EXPECT_EQ(nullptr, m.mReadingBucket);
}

TEST_F(BPixMapTest, ChangeSizeReallocatesAndKeepsTheContext) {
  BPixMap m;
  m.IPixMap(64, 32, false, -1);
  CPB_Context3d* ctx = m.m3DContext;
  m.BeginDrawing();
  m.EndDrawing();
  EXPECT_EQ(64u * 32u * 4u, PB_PtrGetSize(ctx->mZBuffer));

  ASSERT_EQ(0, m.ChangeSize(10, 20));
  EXPECT_EQ(ctx, m.m3DContext);
  EXPECT_TRUE(m.Valid());
  EXPECT_EQ(10, m.mWidth);
  EXPECT_EQ(20, m.mHeight);
  EXPECT_EQ(40, m.RowBytes());
  CPB_Rect r{};
  m.GetBounds(&r);
  ExpectRect(CPB_Rect{0, 0, 10, 20}, r);

  m.BeginDrawing();
  EXPECT_EQ(m.Bits(), ctx->mBucket.mBaseAddr);
  EXPECT_EQ(10u * 20u * 4u, PB_PtrGetSize(ctx->mZBuffer)) << "depth buffer follows the new size";
  ExpectRect(CPB_Rect{0, 0, 10, 20}, ctx->mClipRect);
  m.EndDrawing();

  // The old 10x20 image is not kept as a fallback: after a failed resize the map has no pixels and
  // is invalid.
  EXPECT_EQ(-1, m.ChangeSize(-5, 20)) << "no memory for that size";
  EXPECT_FALSE(m.Valid());
  EXPECT_EQ(nullptr, m.Bits());
}

TEST_F(BPixMapTest, ChangeSizeWhileDrawingRetargetsTheCurrentContext) {
  BPixMap m;
  m.IPixMap(64, 32, false, -1);
  CPB_Context3d* ctx = m.m3DContext;
  m.BeginDrawing();
  // Resizing frees the pixels the current context is drawing into, so the map must attach the new
  // ones at once. The z buffer shrinks with them, from 8192 to 288 bytes, and the open drawing
  // level stays open.
  ASSERT_EQ(0, m.ChangeSize(12, 6));
  EXPECT_EQ(ctx, gSreeDContext);
  EXPECT_EQ(m.Bits(), ctx->mBucket.mBaseAddr) << "not the freed pixels";
  EXPECT_EQ(12, ctx->mBucket.mWidth);
  EXPECT_EQ(6, ctx->mBucket.mHeight);
  EXPECT_EQ(12u * 6u * 4u, PB_PtrGetSize(ctx->mZBuffer));
  ExpectRect(CPB_Rect{0, 0, 12, 6}, ctx->mClipRect);
  m.EndDrawing();
  EXPECT_EQ(nullptr, gSreeDContext);
  EXPECT_EQ(0, m.mDrawingDepth);
}

TEST_F(BPixMapTest, SecondIPixMapReplacesTheImage) {
  BPixMap m;
  m.IPixMap(16, 16, false, -1);
  m.BeginDrawing();
  m.BeginReading();
  // Drawing and reading are both still open here, so the second call must also drop the current
  // context, the reading bucket and the count.
  m.IPixMap(8, 4, false, 32);  // the first offscreen and context are freed (leak check)
  EXPECT_EQ(nullptr, gSreeDContext);
  EXPECT_EQ(nullptr, m.m3DContext);
  EXPECT_EQ(nullptr, m.mReadingBucket);
  EXPECT_EQ(0, m.mDrawingDepth);
  CPB_Rect r{};
  m.GetBounds(&r);
  ExpectRect(CPB_Rect{0, 0, 8, 4}, r);
}

TEST_F(BPixMapTest, CopyToScalesTheSourceRectangleIntoTheTarget) {
  BPixMap src, dst;
  src.IPixMap(4, 4, false, 32);
  dst.IPixMap(10, 10, false, -1);
  FillPattern(src);
  CPB_Rect from{1, 1, 3, 3}, to{2, 4, 6, 8};  // 2x2 pixels doubled
  src.CopyTo(&dst, &from, &to, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool in = x >= 2 && x < 6 && y >= 4 && y < 8;
      // Integer division repeats each source pixel twice per axis: target (5, 7) comes from 1 + 3
      // / 2 = 2 and 1 + 3 / 2 = 2, source pixel (2, 2). Right and bottom edges are exclusive.
      const uint32_t want = in ? Word(Pattern(1 + (x - 2) / 2, 1 + (y - 4) / 2)) : 0u;
      ASSERT_EQ(want, PixelOf(dst, x, y)) << x << "," << y;
    }

  BPixMap empty;
  src.CopyTo(&empty, &from, &to, 0);  // target without pixels: nothing
  src.CopyTo(nullptr, &from, &to, 0);
  empty.CopyTo(&dst, &from, &to, 0);
  EXPECT_EQ(0u, PixelOf(dst, 0, 0));
}

float Backing2(void*) { return 2.0f; }

TEST_F(BPixMapTest, BlitToDCDividesByTheBackingScaleOnRequest) {
  BPixMap img;
  img.IPixMap(2, 2, false, 32);
  FillPattern(img);
  CPB_Rect from{0, 0, 2, 2}, to{4, 4, 8, 8};
  const struct {
    bool scale;
    CPB_Rect where;
  } cases[] = {{false, {4, 4, 8, 8}}, {true, {2, 2, 4, 4}}};
  // Installed for both cases, so the different results come from the flag alone: with it, the
  // target 4..8 divided by 2 becomes 2..4.
  PB_SetDPIBackingScaleProc(Backing2);
  for (const auto& c : cases) {
    BPixMap target;
    target.IPixMap(10, 10, false, 32);
    HostBitmapContext* dc = target.mOffscreen->BeginPlatformDrawing();
    img.BlitToDC(dc, &from, &to, 0, 0, c.scale);
    // Platform drawing is closed before the pixels are read back.
    target.mOffscreen->EndPlatformDrawing();
    // Target pixels per source pixel: (8 - 4) / 2 = 2 unscaled, (4 - 2) / 2 = 1 scaled.
    const int cell = (c.where.right - c.where.left) / 2;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool in = x >= c.where.left && x < c.where.right && y >= c.where.top &&
                        y < c.where.bottom;
        const uint32_t want =
            in ? Word(Pattern((x - c.where.left) / cell, (y - c.where.top) / cell)) : 0u;
        // A fatal assertion would leave the test here and skip the removal of the scale callback
        // below.
        EXPECT_EQ(want, PixelOf(target, x, y)) << c.scale << " at " << x << "," << y;
      }
  }
  // The fixture's Reset does not cover this callback, so it has to be removed here or later tests
  // would run with a scale of 2.
  PB_SetDPIBackingScaleProc(nullptr);

  BPixMap empty;
  CPB_Offscreen out(4, 4, 32, 0, 0);
  empty.BlitToDC(out.mContext, &from, &to, 0, 0, false);  // nothing
  img.BlitToDC(nullptr, &from, &to, 0, 0, false);
}

}  // namespace
