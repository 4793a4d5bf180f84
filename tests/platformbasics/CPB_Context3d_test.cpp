/*
 * Checks the state a 3D context keeps around its target: hints, clip rectangle, scanner refresh
 * and depth buffer. Attaching a bucket makes the context point at the offscreen's pixels and
 * resets the clip, while the depth buffer belongs to the context and is sized from the target on
 * request. AllocInternalZBuffer therefore has to run again after a target of another size is
 * attached.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "ExpectRect.h"
#include "PB_Memory.h"

namespace {

// Records the scanner groups refreshed, in order.
class RecordingContext : public CPB_Context3d {
 public:
  // Handing the call on keeps the real refresh running, so recording does not change what is
  // tested.
  void UpdateScanners(unsigned which) override {
    groups.push_back(which);
    CPB_Context3d::UpdateScanners(which);
  }
  std::vector<unsigned> groups;
};

TEST(CPB_Context3d, StartsWithoutTargetOrDepthBuffer) {
  CPB_Context3d ctx;
  EXPECT_TRUE(ctx.IsValid());
  EXPECT_FALSE(ctx.mTarget.mValid);
  EXPECT_EQ(nullptr, ctx.mTarget.mBaseAddr);
  EXPECT_EQ(nullptr, ctx.mZBuffer);
  EXPECT_FALSE(ctx.mPickRecordsXY);
  EXPECT_EQ(0, ctx.mIntOption);
  EXPECT_FALSE(ctx.AllocInternalZBuffer()) << "no target to size it by";
  EXPECT_EQ(nullptr, ctx.mZBuffer);
}

TEST(CPB_Context3d, RenderHints) {
  CPB_Context3d ctx;
  ctx.SetRenderHint(16, 1);
  ctx.SetRenderHint(14, 12);
  EXPECT_TRUE(ctx.mPickRecordsXY);
  EXPECT_EQ(12, ctx.mIntOption);
  ctx.SetRenderHint(16, 7);
  EXPECT_TRUE(ctx.mPickRecordsXY) << "any non-zero value";
  // Clearing hint 16 leaves the value of hint 14 alone, which the 12 at the end confirms.
  ctx.SetRenderHint(16, 0);
  EXPECT_FALSE(ctx.mPickRecordsXY);
  ctx.SetRenderHint(15, 99);  // unknown: ignored
  ctx.SetRenderHint(0xFFFFFFFFu, 99);
  EXPECT_FALSE(ctx.mPickRecordsXY);
  EXPECT_EQ(12, ctx.mIntOption);
}

TEST(CPB_Context3d, AttachBucketResetsClipAndRefreshesEveryScannerGroup) {
  CPB_Offscreen img(40, 30, 32, 0, 0);
  RecordingContext ctx;
  ctx.SetClipRect(CPB_Rect{5, 6, 7, 8});
  ExpectRect(CPB_Rect{5, 6, 7, 8}, ctx.mClipRect);
  ctx.AttachBucket(img.mBucket);
  EXPECT_TRUE(ctx.mTarget.mValid);
  EXPECT_EQ(img.mPixels, ctx.mTarget.mBaseAddr);
  EXPECT_EQ(40, ctx.mTarget.mWidth);
  EXPECT_EQ(30, ctx.mTarget.mHeight);
  EXPECT_EQ(160, ctx.mTarget.mRowBytes);
  ExpectRect(CPB_Rect{0, 0, 40, 30}, ctx.mClipRect);
  // The earlier SetClipRect left no entry here; only attaching refreshed the scanners.
  EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 3}), ctx.groups);
}

TEST(CPB_Context3d, DepthBufferFollowsTheTargetSize) {
  CPB_Offscreen a(40, 30, 32, 0, 0), same(40, 30, 32, 0, 0), b(8, 50, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.AttachBucket(a.mBucket);
  ASSERT_TRUE(ctx.AllocInternalZBuffer());
  ASSERT_NE(nullptr, ctx.mZBuffer);
  EXPECT_EQ(40u * 30u * 4u, PB_PtrGetSize(ctx.mZBuffer));
  EXPECT_EQ(40, ctx.mZWidth);
  EXPECT_EQ(30, ctx.mZHeight);
  ctx.mZBuffer[40 * 30 - 1] = 0x12345678u;  // the whole buffer is writable

  uint32_t* first = ctx.mZBuffer;
  ctx.AttachBucket(same.mBucket);
  ASSERT_TRUE(ctx.AllocInternalZBuffer());
  // The pointer alone could match after a free and a new allocation, so the marker in the last
  // entry, 40 x 30 - 1 = 1199, shows that the contents survived too.
  EXPECT_EQ(first, ctx.mZBuffer) << "same size: kept";
  EXPECT_EQ(0x12345678u, ctx.mZBuffer[40 * 30 - 1]);

  ctx.AttachBucket(b.mBucket);
  ASSERT_TRUE(ctx.AllocInternalZBuffer());
  EXPECT_EQ(8u * 50u * 4u, PB_PtrGetSize(ctx.mZBuffer));
  EXPECT_EQ(8, ctx.mZWidth);
  EXPECT_EQ(50, ctx.mZHeight);

  // An invalid target leaves no buffer of a stale size behind.
  CPB_Offscreen empty;
  ctx.AttachBucket(empty.mBucket);
  EXPECT_FALSE(ctx.AllocInternalZBuffer());
  EXPECT_EQ(nullptr, ctx.mZBuffer);
}  // the destructor frees the buffer (leak check)

TEST(CPB_Context3d, DestroyedThroughTheBaseFreesItsBuffer) {
  CPB_Offscreen img(16, 16, 32, 0, 0);
  // The derived class has a vector of its own, so deleting through the base pointer needs a
  // virtual destructor.
  CPB_Context3d* ctx = new RecordingContext;
  ctx->AttachBucket(img.mBucket);
  ASSERT_TRUE(ctx->AllocInternalZBuffer());
  delete ctx;
}

}  // namespace
