/*
 * Exercises the state a 3D context keeps around its drawing: reference count, render hints,
 * attached colour and z buckets, clip rectangle, clears and nesting counts. Most tests attach a
 * colour bucket first, because the internal z buffer and the clip rectangle take their size from
 * it. A recording subclass logs which scanner kinds are refreshed, and in which order, when a
 * bucket or z buffer changes. Expected pixels and depths are read straight from the memory the
 * context writes, so a clear is judged by its effect as well as by its counters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPB_Context3d.h"
#include "CPB_Globals.h"
#include "CPB_Offscreen.h"
#include "../PixelTestBucket.h"
#include "ExpectRect.h"
#include "PB_Memory.h"

namespace {

// Records the scanner kinds refreshed, in order.
class RecordingContext : public CPB_Context3d {
 public:
  // The kind is logged before the base class does the real refresh, so the context keeps working
  // normally while it is being observed.
  int UpdateScanners(unsigned int which) override {
    groups.push_back(which);
    return CPB_Context3d::UpdateScanners(which);
  }
  std::vector<unsigned> groups;
};

// Counts deletions, to see when the last reference goes.
class CountedContext : public CPB_Context3d {
 public:
  explicit CountedContext(int* deaths) : mDeaths(deaths) {}
  // The counter belongs to the test and must outlive the object, since it is raised during
  // destruction.
  ~CountedContext() override { ++*mDeaths; }
  int* mDeaths;
};

// The row offset is computed as a signed pointer-sized value, so a negative row step works too,
// and memcpy reads the pixel without needing an aligned address.
uint32_t Pixel32(const CPB_PixelBucket& b, int x, int y) {
  uint32_t v;
  std::memcpy(&v, b.mRow0 + static_cast<intptr_t>(y) * b.mRowStep + x * 4, 4);
  return v;
}

// ---- factory, references, identity ----

TEST(CPB_Context3d, FactoryRefusesHardwareCodesAndCountsReferences) {
  EXPECT_EQ(nullptr, PB_CreateContext(0x64336420u));
  EXPECT_EQ(nullptr, PB_CreateContext(0x6f676c20u));
  for (unsigned code : {0u, 0x736f6674u, 0x12345678u}) {
    CPB_Context3d* ctx = PB_CreateContext(code);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(1, ctx->CountRef());
    EXPECT_EQ(0x736f6674u, ctx->Type());
    EXPECT_TRUE(ctx->IsValid());
    EXPECT_FALSE(ctx->HWAccelerated());
    ctx->Release();
  }
}

TEST(CPB_Context3d, LastReleaseDeletesAndZeroCountDoesNothing) {
  int deaths = 0;
  auto* ctx = new CountedContext(&deaths);
  ctx->AddRef();
  EXPECT_EQ(2, ctx->CountRef());
  ctx->RemoveRef();
  EXPECT_EQ(0, deaths);
  ctx->Release();
  EXPECT_EQ(1, deaths);

  // This object lives on the stack, so a delete triggered by RemoveRef would be fatal. Its own
  // destructor raises deaths only after the last check.
  CountedContext stack(&deaths);
  stack.mRefCount = 0;
  stack.RemoveRef();  // a count of 0 leaves it alone
  EXPECT_EQ(1, deaths);
  EXPECT_EQ(0, stack.CountRef());
}

// A new context has neither a colour bucket nor a z buffer. An unknown hint such as 999 reads as 0
// instead of failing.
TEST(CPB_Context3d, Defaults) {
  CPB_Context3d ctx;
  EXPECT_FALSE(ctx.mBucket.mValid);
  EXPECT_EQ(nullptr, ctx.GetZBuffer());
  EXPECT_EQ(12u, ctx.GetRenderHint(14));
  EXPECT_EQ(1u, ctx.GetRenderHint(15));
  EXPECT_EQ(1u, ctx.GetRenderHint(12));
  EXPECT_EQ(0u, ctx.GetRenderHint(16));
  EXPECT_EQ(0u, ctx.GetRenderHint(999));
  const CPB_Point3d c = ctx.GetClearColor();
  EXPECT_FLOAT_EQ(0.75f, c.x);
  EXPECT_FLOAT_EQ(0.75f, c.z);
  EXPECT_EQ(0, ctx.GetZTranslation());
  EXPECT_FLOAT_EQ(1.0f, ctx.GetPortScale());
  EXPECT_FALSE(ctx.AllocInternalZBuffer()) << "no bucket to size it by";
  EXPECT_EQ(nullptr, ctx.mZBuffer);
}

// How a value is stored depends on the hint: 14 keeps 99 as given, 16 and 15 reduce any nonzero
// value tried here to 1, and 8 still reads 0 after 3 was written. The cases share one context and
// run in order.
TEST(CPB_Context3d, RenderHints) {
  CPB_Context3d ctx;
  const struct {
    unsigned hint, value, read;
  } cases[] = {{16, 1, 1}, {16, 7, 1}, {16, 0, 0}, {14, 99, 99}, {1, 0x101, 1}, {12, 0, 0}, {15, 5, 1}, {8, 3, 0}};
  for (const auto& c : cases) {
    ctx.SetRenderHint(c.hint, c.value);
    EXPECT_EQ(c.read, ctx.GetRenderHint(c.hint)) << c.hint << "=" << c.value;
  }
  // The bias is held in units of 1 / 32768, so 0.5 becomes 16384. The line offset is the sum of
  // bias and translation, 16384 + 100 = 16484, and is brought up to date by the hint call below.
  ctx.SetLineBias(0.5f);
  EXPECT_EQ(16384, ctx.mLineZBias);
  ctx.SetZTranslation(100);
  EXPECT_EQ(0, ctx.mLineZOffset) << "setting the translation alone does not push it";
  ctx.SetRenderHint(1002, 0);
  EXPECT_EQ(16484, ctx.mLineZOffset);
}

// ---- colour bucket, z buffer, clip rectangle ----

TEST(CPB_Context3d, AttachBucketResetsClipAndRefreshesEveryScannerKind) {
  CPB_Offscreen img(40, 30, 32, 0, 0);
  RecordingContext ctx;
  // Without a bucket there are no bounds to hold the rectangle to, so it is stored as given.
  ctx.SetClipRect(CPB_Rect{5, 6, 7, 8});
  ExpectRect(CPB_Rect{5, 6, 7, 8}, ctx.mClipRect);
  EXPECT_TRUE(ctx.groups.empty()) << "no refresh without a bucket";
  EXPECT_TRUE(ctx.AttachBucket(img.mBucket));
  EXPECT_EQ(img.mPixels, ctx.mBucket.mBaseAddr);
  EXPECT_EQ(40, ctx.Width());
  EXPECT_EQ(30, ctx.Height());
  EXPECT_EQ(32, ctx.Depth());
  ExpectRect(CPB_Rect{0, 0, 40, 30}, ctx.mClipRect);
  EXPECT_EQ(1200, ctx.mClipArea);
  // With a valid bucket kind 2 is refreshed once more ahead of the full round 0 to 3; the invalid
  // bucket further down gives the round alone.
  EXPECT_EQ((std::vector<unsigned>{2, 0, 1, 2, 3}), ctx.groups);
  // The scanner points at the context's own bucket member, not at the caller's, and must read null
  // once that bucket is invalid.
  EXPECT_EQ(&ctx.mBucket, ctx.GetScannerLines()->bucket);

  // An invalid bucket empties the clip rectangle and still refreshes.
  ctx.groups.clear();
  CPB_Offscreen empty;
  EXPECT_TRUE(ctx.AttachBucket(empty.mBucket));
  EXPECT_FALSE(ctx.mBucket.mValid);
  ExpectRect(CPB_Rect{0, 0, 0, 0}, ctx.mClipRect);
  EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 3}), ctx.groups);
  EXPECT_EQ(nullptr, ctx.GetScannerLines()->bucket);
}

// Attaching a 16-bit bucket sets the global channel masks from its format, and format 0 gives
// 5-5-5. For 5-6-5 the masks are 0xf800, 0x7e0 and 0x1f.
TEST(CPB_Context3d, SixteenBitBucketsSetTheLayout) {
  const struct {
    int32_t format, rmask, gmask, bmask;
  } cases[] = {{kPB_Format16_655, 0xfc00, 0x3e0, 0x1f},
               {kPB_Format16_556, 0xf800, 0x7c0, 0x3f},
               {kPB_Format16_565, 0xf800, 0x7e0, 0x1f},
               {0, 0x7c00, 0x3e0, 0x1f}};
  std::vector<uint16_t> pixels(4 * 4);
  for (const auto& c : cases) {
    CPB_PixelBucket b;
    std::memset(static_cast<void*>(&b), 0, sizeof(b));
    b.mBaseAddr = reinterpret_cast<unsigned char*>(pixels.data());
    b.mWidth = b.mHeight = 4;
    b.mRowBytes = 8;
    b.mPixelBits = 16;
    b.mDepth = 16;
    b.mBytesPerPixel = 2;
    b.mTopDown = 1;
    b.mFormat = c.format;
    b.mValid = 1;
    // The derived fields depend on those set above, so this has to come after them and before the
    // bucket is attached.
    b.UpdateDerived();
    CPB_Context3d ctx;
    ctx.AttachBucket(b);
    EXPECT_EQ(c.rmask, _grmask16) << c.format;
    EXPECT_EQ(c.gmask, _ggmask16) << c.format;
    EXPECT_EQ(c.bmask, _gbmask16) << c.format;
    // The clear writes 5-5-5 whatever the layout: 0.75 -> 192 -> 24.
    ctx.ClearBucket(nullptr);
    // Index 5 is row 1, column 1 of the 4-pixel-wide image.
    EXPECT_EQ((24 << 10) | (24 << 5) | 24, pixels[5]);
  }
  // The masks are global, so the 5-5-5 layout is put back for whatever runs next.
  PB_Set16BitShifts(5, 5, 5);
}

// The z buffer holds one 32-bit value per pixel: 40 x 30 x 4 = 4800 bytes, with a row step of 40 x
// 4 = 160. It is kept only while the bucket size stays the same.
TEST(CPB_Context3d, InternalZBufferFollowsTheBucketSize) {
  CPB_Offscreen a(40, 30, 32, 0, 0), same(40, 30, 32, 0, 0), b(8, 50, 32, 0, 0);
  RecordingContext ctx;
  ctx.AttachBucket(a.mBucket);
  ctx.groups.clear();
  ASSERT_TRUE(ctx.AllocInternalZBuffer());
  EXPECT_EQ((std::vector<unsigned>{1}), ctx.groups);
  ASSERT_NE(nullptr, ctx.mZBuffer);
  EXPECT_EQ(ctx.mZBuffer, ctx.GetInternalZBuffer());
  EXPECT_EQ(40u * 30u * 4u, PB_PtrGetSize(ctx.mZBuffer));
  ASSERT_NE(nullptr, ctx.GetZBuffer());
  EXPECT_EQ(160, ctx.GetZBuffer()->mRowStep);
  EXPECT_EQ(40, ctx.GetZBuffer()->mWidth);
  ctx.mZBuffer[40 * 30 - 1] = 0x12345678;  // the whole buffer is writable

  int32_t* first = ctx.mZBuffer;
  ctx.AttachBucket(same.mBucket);
  ASSERT_TRUE(ctx.AllocInternalZBuffer());
  EXPECT_EQ(first, ctx.mZBuffer) << "same size: kept";
  EXPECT_EQ(0x12345678, ctx.mZBuffer[40 * 30 - 1]);

  // The new bucket needs just 400 entries where 1200 are available, yet the memory must shrink to
  // exactly 1600 bytes.
  ctx.AttachBucket(b.mBucket);
  ASSERT_TRUE(ctx.AllocInternalZBuffer());
  EXPECT_EQ(8u * 50u * 4u, PB_PtrGetSize(ctx.mZBuffer));

  // An invalid bucket leaves no buffer of a stale size behind.
  CPB_Offscreen empty;
  ctx.AttachBucket(empty.mBucket);
  EXPECT_FALSE(ctx.AllocInternalZBuffer());
  EXPECT_EQ(nullptr, ctx.mZBuffer);
  EXPECT_EQ(nullptr, ctx.GetZBuffer());
}

TEST(CPB_Context3d, DetachingOrFreeingRefreshesTheScanners) {
  CPB_Context3d* ctx = new RecordingContext;
  auto* rec = static_cast<RecordingContext*>(ctx);
  ASSERT_TRUE(ctx->AllocInternalOffscreen(16, 8, 32));
  ASSERT_TRUE(ctx->AllocInternalZBuffer());
  rec->groups.clear();
  // Detaching makes the context forget the z bucket but does not end its ownership of the internal
  // memory, which lasts until the final Release.
  ctx->AttachZBuffer(nullptr);
  EXPECT_EQ(nullptr, ctx->GetZBuffer());
  EXPECT_EQ((std::vector<unsigned>{1}), rec->groups);
  ctx->FreeInternalOffscreen();
  EXPECT_FALSE(ctx->GetBucket()->mValid);
  EXPECT_EQ(nullptr, ctx->GetScannerLines()->bucket);
  ctx->Release();  // frees the internal z memory (leak check)
}

// Each side is raised to at least 2. A repeated 1 x 1 request must still be recognised as the same
// one, although the image it produced is 2 x 2.
TEST(CPB_Context3d, InternalOffscreenSizes) {
  CPB_Context3d ctx;
  ASSERT_TRUE(ctx.AllocInternalOffscreen(1, 1, 32));
  EXPECT_EQ(2, ctx.Width());
  EXPECT_EQ(2, ctx.Height());
  CPB_Offscreen* first = ctx.GetInternalOffscreen();
  ASSERT_TRUE(ctx.AllocInternalOffscreen(1, 1, 32));
  EXPECT_EQ(first, ctx.GetInternalOffscreen()) << "same arguments: kept";
  ASSERT_TRUE(ctx.AllocInternalOffscreen(1, 1, 16));
  EXPECT_EQ(32, ctx.Depth()) << "a 16-bit request gets 32 bits";
  EXPECT_FALSE(ctx.GetDitherBlit());
  EXPECT_TRUE(ctx.SetDitherBlit(1));
  EXPECT_TRUE(ctx.GetDitherBlit());
  ctx.FreeInternalOffscreen();
  // The dither setting belongs to the internal offscreen, so it cannot be set once that is gone.
  EXPECT_FALSE(ctx.SetDitherBlit(1));
  EXPECT_FALSE(ctx.BlitDC(nullptr)) << "nothing to blit";
}

// The port scale stretches x only: 10 to 110 is stored as 20 to 220 while 5 to 50 stays.
// GetClipRect divides it out again, so callers see their own units.
TEST(CPB_Context3d, ClipRectAndPortScale) {
  CPB_Context3d ctx;
  ctx.SetPortScale(2.0f);
  EXPECT_FLOAT_EQ(1.0f, ctx.GetPortScale()) << "ignored without a bucket";
  CPB_Offscreen img(300, 60, 32, 0, 0);
  ctx.AttachBucket(img.mBucket);
  ctx.SetPortScale(2.0f);
  ctx.SetClipRect(CPB_Rect{10, 5, 110, 50});
  ExpectRect(CPB_Rect{20, 5, 220, 50}, ctx.mClipRect);
  ExpectRect(CPB_Rect{10, 5, 110, 50}, ctx.GetClipRect());
  // Held inside the bucket: 2 x 200 = 400 is cut at 300.
  ctx.SetClipRect(CPB_Rect{0, -4, 200, 90});
  ExpectRect(CPB_Rect{0, 0, 300, 60}, ctx.mClipRect);
  // Back at scale 1, the rectangle read below is in bucket pixels.
  ctx.SetPortScale(1.0f);
  ctx.SetClipRect(nullptr);
  ExpectRect(CPB_Rect{0, 0, 300, 60}, ctx.GetClipRect());
}

// ---- clearing ----

// Buckets whose rows start at odd addresses (a caller's buffer) are cleared
// pixel for pixel, row padding untouched.
TEST(CPB_Context3d, ClearsRowsAtOddAddresses) {
  struct Case {
    unsigned depth;
    uint32_t cleared;
  };
  // A clear colour of 0.75 gives 192, or 0xC0, per channel at 32 bits with alpha 0xFF. At 16 bits
  // it gives 24 per channel, which packs to 0x6318.
  for (const Case& c : {Case{32, 0xFFC0C0C0u}, Case{16, 0x6318u}}) {
    SCOPED_TRACE(c.depth);
    OddBucket odd(5, 3, c.depth);
    // Painting a different value first makes any pixel the clear misses show up.
    odd.Paint([](int, int) { return 0x12345678u; });
    CPB_Context3d ctx;
    ctx.AttachBucket(odd.b);
    ctx.ClearBucket(nullptr);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(c.cleared, odd.Get(x, y)) << x << ", " << y;
      EXPECT_EQ(0u, odd.b.mRow0[y * odd.b.mRowStep + 5 * int(c.depth) / 8]) << "padding of row " << y;
    }
  }
}

TEST(CPB_Context3d, ClearBucket32) {
  CPB_Offscreen img(8, 6, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.ClearBucket(nullptr);
  EXPECT_EQ(1u, ctx.mClearCount) << "counted without a bucket";
  ctx.AttachBucket(img.mBucket);
  ctx.ClearBucket(nullptr);
  EXPECT_EQ(0xFFC0C0C0u, Pixel32(ctx.mBucket, 7, 5));

  // Channels are held between 0 and 255 / 256: 1.0 reads back as 0.99609375 and -3 ends up as 0,
  // hence the pixel 0xFFFF0000.
  ctx.SetClearColor(CPB_Point3d{1.0f, 0.0f, -3.0f});
  EXPECT_FLOAT_EQ(0.99609375f, ctx.GetClearColor().x);
  // Right and bottom are exclusive, so columns 2 and 3 of rows 1 and 2 change, while (4, 2) and
  // (2, 3) keep the old colour.
  CPB_Rect r{2, 1, 4, 3};
  ctx.ClearBucket(&r);
  EXPECT_EQ(0xFFFF0000u, Pixel32(ctx.mBucket, 2, 1));
  EXPECT_EQ(0xFFFF0000u, Pixel32(ctx.mBucket, 3, 2));
  EXPECT_EQ(0xFFC0C0C0u, Pixel32(ctx.mBucket, 4, 2));
  EXPECT_EQ(0xFFC0C0C0u, Pixel32(ctx.mBucket, 2, 3));
  CPB_Rect outside{-10, -10, 100, 100};  // held inside the clip rectangle
  ctx.ClearBucket(&outside);
  EXPECT_EQ(0xFFFF0000u, Pixel32(ctx.mBucket, 0, 0));
  EXPECT_EQ(4u, ctx.mClearCount);
}

// A lazy clear raises the depth translation by 2^27 and leaves the memory alone. Seven fit; the
// eighth would reach 2^30, so the translation returns to 0 and the memory is really zeroed.
TEST(CPB_Context3d, EightLazyZClearsThenTheMemoryIsZeroed) {
  CPB_Offscreen img(8, 4, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.AttachBucket(img.mBucket);
  ASSERT_TRUE(ctx.AllocInternalZBuffer());
  // The first and last of the 32 entries are marked, so a partial wipe would be noticed.
  ctx.mZBuffer[0] = 12345;
  ctx.mZBuffer[31] = -7;
  for (int i = 1; i <= 7; ++i) {
    ctx.ClearZBuffer(nullptr);
    EXPECT_EQ(i * (1 << 27), ctx.GetZTranslation());
    EXPECT_EQ(i * (1 << 27), ctx.mLineZOffset);
  }
  EXPECT_EQ(12345, ctx.mZBuffer[0]) << "lazy: the memory is untouched";
  ctx.ClearZBuffer(nullptr);
  EXPECT_EQ(0, ctx.GetZTranslation());
  EXPECT_EQ(0, ctx.mZBuffer[0]);
  EXPECT_EQ(0, ctx.mZBuffer[31]);
}

TEST(CPB_Context3d, ExplicitZClearPaths) {
  CPB_Offscreen img(8, 4, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.AttachBucket(img.mBucket);
  ASSERT_TRUE(ctx.AllocInternalZBuffer());
  // Hint 1 asks for clears that write the memory. A rectangle covering the whole bucket still
  // takes the lazy path, whereas a null rectangle is written out.
  ctx.SetRenderHint(1, 1);
  ctx.SetZTranslation(5);
  ctx.SetLineBias(1.0f);  // 32768

  CPB_Rect whole{0, 0, 8, 4};
  ctx.ClearZBuffer(&whole);
  EXPECT_EQ(5 + (1 << 27), ctx.GetZTranslation()) << "whole bucket: lazy";

  // The rectangle covers two entries, columns 1 and 2 of row 1, and they receive the current
  // translation, not 0.
  CPB_Rect part{1, 1, 3, 2};
  ctx.ClearZBuffer(&part);
  EXPECT_EQ(5 + (1 << 27), ctx.mZBuffer[1 * 8 + 1]);
  EXPECT_EQ(5 + (1 << 27), ctx.mZBuffer[1 * 8 + 2]);
  EXPECT_EQ(0, ctx.mZBuffer[1 * 8 + 3]);
  EXPECT_EQ(0, ctx.mZBuffer[0]);

  ctx.SetZTranslation(77);
  CPB_Rect miss{20, 20, 30, 30};
  ctx.ClearZBuffer(&miss);
  EXPECT_EQ(77, ctx.GetZTranslation());
  // The offset still carries the earlier translation, 5 + 2^27, plus the bias of 32768. The new 77
  // arrives with the next clear that touches something.
  EXPECT_EQ(5 + (1 << 27) + 32768, ctx.mLineZOffset) << "a miss refreshes no offsets";

  ctx.ClearZBuffer(nullptr);  // explicit over the whole clip rectangle
  EXPECT_EQ(77, ctx.mZBuffer[0]);
  EXPECT_EQ(77, ctx.mZBuffer[31]);
  EXPECT_EQ(77 + 32768, ctx.mLineZOffset);
}

TEST(CPB_Context3d, ExplicitZClearBeyondSmallerZMemory) {
  // Z memory smaller than the colour bucket (down to none at all) with a
  // clear rectangle that lies right of or below it: nothing is written, not
  // even past the memory's end.
  const struct {
    const char* what;
    int zw, zh;
    CPB_Rect rect;
    int cleared;
  } cases[] = {
      {"right of a narrow buffer", 2, 4, {3, 1, 6, 3}, 0},
      {"below a short buffer", 8, 1, {1, 2, 4, 3}, 0},
      {"no columns", 0, 4, {1, 1, 5, 3}, 0},
      {"no rows", 8, 0, {1, 1, 5, 3}, 0},
      {"nothing at all", 0, 0, {1, 1, 5, 3}, 0},
      {"overlapping a narrow buffer", 2, 4, {1, 1, 6, 3}, 2},
  };
  const int32_t guard = 0x5a5a5a5a;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CPB_Offscreen img(8, 4, 32, 0, 0);
    CPB_Context3d ctx;
    ctx.AttachBucket(img.mBucket);
    // The 64 guard entries behind the z memory catch writes past its end, and keep the vector
    // non-empty when width or height is 0.
    std::vector<int32_t> mem(static_cast<size_t>(k.zw * k.zh) + 64, guard);
    CPB_PixelBucket z =
        DescribeBucket(reinterpret_cast<unsigned char*>(mem.data()), k.zw, k.zh, 4 * k.zw, 32, true);
    ctx.AttachZBuffer(z);
    ctx.SetRenderHint(1, 1);
    // A cleared entry takes the value 9, which tells it apart from the guard pattern. In the
    // overlapping case only column 1 of rows 1 and 2 lies inside the 2-wide memory, so two entries
    // change.
    ctx.SetZTranslation(9);
    CPB_Rect r = k.rect;
    ctx.ClearZBuffer(&r);
    int cleared = 0, spoiled = 0;
    for (size_t i = 0; i < mem.size(); ++i) {
      cleared += mem[i] == 9;
      spoiled += mem[i] != 9 && mem[i] != guard;
    }
    EXPECT_EQ(k.cleared, cleared);
    EXPECT_EQ(0, spoiled);
    // A stray 9 in the tail would pass for a cleared entry in the counts above, so the tail is
    // checked separately.
    for (size_t i = static_cast<size_t>(k.zw * k.zh); i < mem.size(); ++i) ASSERT_EQ(guard, mem[i]) << i;
    EXPECT_EQ(9, ctx.GetZTranslation());
  }
}

// BeginBucket and BeginRender raise the same counter. A BeginPlatformDrawing that returns null is
// not counted, so it needs no matching end; nested calls that succeed return the same drawing
// context.
TEST(CPB_Context3d, NestingCounts) {
  CPB_Context3d ctx;
  EXPECT_TRUE(ctx.BeginBucket());
  EXPECT_TRUE(ctx.BeginRender());
  EXPECT_EQ(2, ctx.mRenderNesting);
  ctx.EndBucket();
  EXPECT_EQ(1, ctx.mRenderNesting);
  EXPECT_EQ(nullptr, ctx.BeginPlatformDrawing()) << "no internal offscreen";
  EXPECT_EQ(0, ctx.mPlatformNesting);
  ASSERT_TRUE(ctx.AllocInternalOffscreen(4, 4, 32));
  HostBitmapContext* dc = ctx.BeginPlatformDrawing();
  EXPECT_NE(nullptr, dc);
  EXPECT_EQ(dc, ctx.BeginPlatformDrawing());
  EXPECT_EQ(2, ctx.mPlatformNesting);
  ctx.EndPlatformDrawing();
  // The destructor closes the one still open.
}

}  // namespace
