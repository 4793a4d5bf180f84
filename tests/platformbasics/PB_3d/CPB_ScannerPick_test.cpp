/*
 * Checks that scanning a polygon leaves hit records or depth pairs behind instead of colours.
 * PickRig drives the scanner directly, and z memory is attached only where a test wants depth
 * testing; the last test goes through CPB_Context3d, which counts, orders and clears the records
 * of its own scanner. Depths are fixed point with 2^27 units for 1.0, and the larger value wins.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "CPB_ScannerPick.h"

namespace {

// A pick scanner over a 16 x 16 32-bit bucket.
struct PickRig {
  PickRig() : px(16, 16, 32), z(16 * 16, 0) {
    s.SetBucket(&px.b);
    s.SetClipRect(nullptr);
    s.UpdateScanner();
  }
  void Triangle(float depth) {
    CPB_Point3d pts[3] = {{2, 2, depth}, {12, 2, depth}, {2, 12, depth}};
    const unsigned idx[3] = {0, 1, 2};
    s.ScanPlane(pts, idx, 3, 0);
  }
  TestBucket px;
  // All zero, the farthest depth here; the scanner does not use it until a test stores its address
  // in mZBuffer.
  std::vector<int32_t> z;
  CPB_ScannerPick s;
};

TEST(CPB_ScannerPick, RecordsPerPixelOrPerEdgePair) {
  const float depth = 0.5f;
  const int32_t zUnits = 1 << 26;
  {
    PickRig r;
    // These fields are set after the constructor's UpdateScanner and take effect without another
    // call, while the change of mScanMode further down is followed by one.
    r.s.mPositional = 1;
    r.s.mZBuffer = r.z.data();
    r.s.mPickID = 77;
    r.Triangle(depth);
    const int n = r.s.mHitsXY.mCount;
    EXPECT_GT(n, 40);
    EXPECT_EQ(0, r.s.mHits.mCount);
    int covered = 0;
    for (int32_t v : r.z) covered += v == zUnits;
    EXPECT_EQ(n, covered) << "one record per pixel whose depth was taken";
    EXPECT_EQ(77u, r.s.mHitsXY.mData[0].id);
    EXPECT_EQ(zUnits, r.s.mHitsXY.mData[0].z);
    r.Triangle(depth);
    EXPECT_EQ(n, r.s.mHitsXY.mCount) << "equal depth fails";
  }
  {
    PickRig r;
    r.Triangle(depth);
    EXPECT_GE(r.s.mHits.mCount, 1);
    EXPECT_LE(r.s.mHits.mCount, 2) << "at most one record per edge pair";
    EXPECT_EQ(2, r.s.mHits.mData[0].y);
  }
  {
    // Degenerate polygon: recorded at its first vertex in pick mode only.
    PickRig r;
    // All three vertices share y = 7.6, so no scanline is spanned; the first vertex rounds to the
    // nearest pixel, 5.4 to 5 and 7.6 to 8.
    CPB_Point3d pts[3] = {{5.4f, 7.6f, depth}, {9, 7.6f, depth}, {12, 7.6f, depth}};
    const unsigned idx[3] = {0, 1, 2};
    r.s.ScanPlane(pts, idx, 3, 0);
    ASSERT_EQ(1, r.s.mHits.mCount);
    EXPECT_EQ(5, r.s.mHits.mData[0].x);
    EXPECT_EQ(8, r.s.mHits.mData[0].y);
    r.s.mScanMode = CPB_ScannerPick::kShadowPairs;
    r.s.UpdateScanner();
    r.s.ScanPlane(pts, idx, 3, 0);
    EXPECT_EQ(1, r.s.mHits.mCount);
  }
}

TEST(CPB_ScannerPick, ShadowPairsKeepTheTwoLargestDepths) {
  PickRig r;
  std::vector<int32_t> pairs(16 * 16 * 2, 0);
  CPB_PixelBucket sb = r.px.b;
  sb.mRow0 = reinterpret_cast<unsigned char*>(pairs.data());
  // A pixel takes two int32_t, 8 bytes, so a row of 16 is 128 bytes.
  sb.mRowStep = 16 * 8;
  r.s.mShadowBucket = &sb;
  r.s.mScanMode = CPB_ScannerPick::kShadowPairs;
  r.s.UpdateScanner();
  // d / 2^27 is exact in a float and becomes d depth units. 9 pushes 4 into second place, then 7
  // replaces it, leaving 9 and 7.
  for (int d : {4, 9, 7}) r.Triangle(static_cast<float>(d) / 134217728.0f);
  const size_t at = (3 * 16 + 3) * 2;
  EXPECT_EQ(9, pairs[at]);
  EXPECT_EQ(7, pairs[at + 1]);
  EXPECT_EQ(0, pairs[(14 * 16 + 14) * 2]) << "outside the triangle";
  EXPECT_EQ(0, r.s.mHits.mCount);
}

TEST(CPB_ScannerPick, ContextSortsAndClears) {
  CPB_Offscreen img(16, 16, 32, 0, 0);
  CPB_Context3d ctx;
  ctx.AttachBucket(img.mBucket);
  CPB_ScannerPick& s = ctx.mScannerPick;
  const struct {
    std::vector<int32_t> depths;
  } cases[] = {{{5, 3}}, {{3, 5}}, {{9, 1, 8, 2, 7, 3, 6, 4, 5, 0, 19, 11, 18, 12, 17, 13, 16, 14, 15, 10}}};
  for (const auto& c : cases) {
    ctx.ClearPickArray();
    EXPECT_EQ(0u, ctx.GetPickCount());
    EXPECT_EQ(nullptr, ctx.GetPickArray(1));
    for (int32_t d : c.depths) s.mHits.Append(CPB_ScannerPick::sZID{1, d, 0, 0});
    ASSERT_EQ(c.depths.size(), ctx.GetPickCount());
    // Called with 1, the array comes back in ascending z, whatever the order of appending.
    auto* rec = static_cast<CPB_ScannerPick::sZID*>(ctx.GetPickArray(1));
    ASSERT_NE(nullptr, rec);
    for (size_t k = 0; k + 1 < c.depths.size(); ++k) EXPECT_LE(rec[k].z, rec[k + 1].z) << k;
  }
  // Pick render mode: polygons record the current identifier, draw nothing.
  ctx.ClearPickArray();
  ctx.SetRenderMode(9);
  ctx.SetBackFaceCulling(0);
  // The identifier needs 37 bits, so a cut to 32 bits anywhere on the way would show.
  ctx.SetPickID(0x1234567890ull);
  EXPECT_EQ(0x1234567890ull, ctx.GetPickID());
  std::vector<CPB_Point3d> v = {{2, 2, 0.5f}, {12, 2, 0.5f}, {2, 12, 0.5f}};
  ctx.SetVerticesArray(v.data(), 3, 3);
  float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  const unsigned tri[3] = {0, 1, 2};
  ctx.RenderTriangles(tri, 3, nullptr);
  ASSERT_GE(ctx.GetPickCount(), 1u);
  EXPECT_EQ(0x1234567890ull, static_cast<CPB_ScannerPick::sZID*>(ctx.GetPickArray(0))[0].id);
  // Render hint 16: positional records.
  ctx.SetRenderHint(16, 1);
  EXPECT_EQ(0u, ctx.GetPickCount());
}

}  // namespace
