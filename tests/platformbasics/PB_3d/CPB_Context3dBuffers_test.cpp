/*
 * Checks the buffers a 3D context keeps beside its colour bucket: back-face bits, z memory, shadow
 * and accumulation buffers, along with box projection and jitter offsets. Most tests build a Ctx,
 * which attaches an offscreen image and allocates z memory, then call the context and compare
 * results or raw buffer contents. A bare context with no bucket serves for the refusal cases.
 * Depths follow one rule throughout: the transformed depth is 8z, the clip depth is 1, and the
 * projected value is the reciprocal, so larger means nearer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "CPB_Context3d.h"
#include "CPB_Offscreen.h"
#include "../PixelTestBucket.h"

namespace {

// Bits are stored lowest first within each byte: bit 10 is bit 2 of byte 1.
bool Bit(CPB_Context3d& c, unsigned i) { return (c.mBackFaceBits.mBytes.mData[i >> 3] >> (i & 7)) & 1; }

struct Ctx {
  explicit Ctx(int w = 16, int h = 16, int depth = 32) : img(w, h, depth, 0, 0) {
    ctx.AttachBucket(img.mBucket);
    ctx.AllocInternalZBuffer();
  }
  // Uses an identity matrix with unit scale and no offset, so x and y come out as pixel positions.
  // A failed ASSERT here leaves only this helper, and the calling test runs on.
  void Transform(std::vector<CPB_Point3d>& v) {
    ctx.SetVerticesArray(v.data(), 3, static_cast<unsigned>(v.size()));
    float f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_TRUE(ctx.TransformVertices(f, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, 0));
  }
  uint32_t* Pixel(int x, int y) {
    // The row step is in bytes and may be negative, so y is widened to a signed type before
    // multiplying. x steps by 32-bit pixels, which makes this valid at depth 32 only.
    return reinterpret_cast<uint32_t*>(img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep) + x;
  }
  // Declared before ctx so that it is built first and destroyed last; the context is attached to
  // this image's bucket.
  CPB_Offscreen img;
  CPB_Context3d ctx;
};

TEST(CPB_Context3dBuffers, BitHelpersAndBoxCorners) {
  const struct {
    unsigned n;
    int want;
  } counts[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {0xFFFFFFFFu, 31}};
  // The result is the position of the highest set bit, not the number of set bits: 3 gives 1, and
  // 0 gives 0.
  for (const auto& c : counts) EXPECT_EQ(c.want, LameCountBits(c.n)) << c.n;
  CPB_Point3d p[8];
  BoundsToPoints(p, CPB_Point3d{0, 0, 0}, CPB_Point3d{1, 2, 3});
  const float want[8][3] = {{1, 2, 3}, {1, 0, 3}, {0, 0, 3}, {0, 2, 3}, {1, 2, 0}, {1, 0, 0}, {0, 0, 0}, {0, 2, 0}};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(want[i][0], p[i].x);
    EXPECT_EQ(want[i][1], p[i].y);
    EXPECT_EQ(want[i][2], p[i].z);
  }
  CPB_BitArray bits;
  ASSERT_TRUE(bits.SetSize(20));
  PartialBits(bits, 5, 1);
  // Setting from bit 5 onwards leaves bits 5, 6 and 7 of the first byte, which is 0xE0, and fills
  // the next byte.
  EXPECT_EQ(0xE0, bits.mBytes.mData[0]);
  EXPECT_EQ(0xFF, bits.mBytes.mData[1]);
  PartialBits(bits, 0, 0);
  EXPECT_EQ(0, bits.mBytes.mData[2]);
}

TEST(CPB_Context3dBuffers, BackFaceArrays) {
  Ctx c;
  c.ctx.SetBackFaceArrayOffset(8);
  ASSERT_TRUE(c.ctx.ResetBackFaceArray(4));
  // Offset 8 plus 4 faces makes 12 bits, so this mesh's faces start at bit 8.
  EXPECT_EQ(12u, c.ctx.mBackFaceBits.mBitCount);
  for (unsigned i = 8; i < 12; ++i) EXPECT_TRUE(Bit(c.ctx, i));
  c.ctx.SetBackFaceCulling(0);
  ASSERT_TRUE(c.ctx.ResetBackFaceArray(4));
  for (unsigned i = 8; i < 12; ++i) EXPECT_FALSE(Bit(c.ctx, i));
  EXPECT_EQ(0, c.ctx.GetBackFaceCulling());
  c.ctx.SetBackFaceCulling(1);

  // Two triangles of opposite winding and a stray index: count 7.
  std::vector<CPB_Point3d> v = {{2, 2, 0.5f}, {10, 2, 0.5f}, {10, 10, 0.5f}};
  c.Transform(v);
  const unsigned tris[7] = {0, 1, 2, 0, 2, 1, 0};
  c.ctx.SetBackFaceArrayOffset(0);
  // Seven indices hold two whole triangles; the seventh is ignored.
  ASSERT_TRUE(c.ctx.BackFaceTriangles(tris, 7));
  EXPECT_EQ(2u, c.ctx.mBackFaceBits.mBitCount);
  EXPECT_NE(Bit(c.ctx, 0), Bit(c.ctx, 1)) << "one of the windings faces away";
  const bool firstCulled = Bit(c.ctx, 0);
  // Drawing the list leaves the same bits: culled triangles keep theirs.
  c.ctx.SetRenderMode(3);
  CPB_Point3d red{1, 0, 0};
  c.ctx.RenderTriangles(tris, 6, &red);
  EXPECT_EQ(firstCulled, Bit(c.ctx, 0));
  EXPECT_EQ(!firstCulled, Bit(c.ctx, 1));
  SPB_BitArrayInfo* info = c.ctx.GetBackFaceArray();
  EXPECT_EQ(2u, info->mBitCount);
}

TEST(CPB_Context3dBuffers, ProjectZAndBoxes) {
  Ctx c;
  EXPECT_EQ(0.0f, c.ctx.ProjectZ(0));
  EXPECT_FLOAT_EQ(1.0f, c.ctx.ProjectZ(c.ctx.GetNearPlane()));
  float ortho[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  CPB_Rect3d r;
  // Orthographic depth 8z: the box lies wholly in front of the clip depth.
  ASSERT_TRUE(c.ctx.ProjectBBox(ortho, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, CPB_Point3d{2, 3, 0.25f},
                                CPB_Point3d{5, 7, 0.5f}, &r));
  EXPECT_FLOAT_EQ(2, r.left);
  EXPECT_FLOAT_EQ(3, r.top);
  EXPECT_FLOAT_EQ(5, r.right);
  EXPECT_FLOAT_EQ(7, r.bottom);
  EXPECT_NEAR(0.25f, r.zMin, 1e-5f);  // 1 / (8 x 0.5)
  // The nearer face gives the larger value, 1 / (8 x 0.25) = 0.5, so zMin belongs to the farther
  // face.
  EXPECT_NEAR(0.5f, r.zMax, 1e-5f);
  // Wholly behind: false and zeros.
  r.left = 9;
  // Depths 0.08 and 0.16 both fall short of 1. The 9 put into r.left shows that the rectangle is
  // cleared on failure, not merely left alone.
  EXPECT_FALSE(c.ctx.ProjectBBox(ortho, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, CPB_Point3d{2, 3, 0.01f},
                                 CPB_Point3d{5, 7, 0.02f}, &r));
  EXPECT_EQ(0.0f, r.left);
  EXPECT_EQ(0.0f, r.zMax);
  // Across the plane: the far face plus the cuts of the edges at depth 1.
  ASSERT_TRUE(c.ctx.ProjectBBox(ortho, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, CPB_Point3d{2, 3, 0.0625f},
                                CPB_Point3d{5, 7, 0.5f}, &r));
  // Depth runs from 0.5 to 4 here, so the plane passes through the box.
  EXPECT_FLOAT_EQ(2, r.left);
  EXPECT_FLOAT_EQ(7, r.bottom);
  EXPECT_NEAR(1.0f, r.zMax, 1e-5f) << "the cut lies on the clip depth";
  // The matrix form gives the same.
  CPB_Matrix3d id;
  id.Identity();
  // This overload gets no 4 x 4 matrix, so the projection kind is set on the context beforehand.
  c.ctx.SetOrthographic(1);
  CPB_Rect3d s;
  ASSERT_TRUE(c.ctx.ProjectBBox(id, CPB_Point3d{1, 1, 1}, CPB_Point3d{0, 0, 0}, CPB_Point3d{2, 3, 0.25f},
                                CPB_Point3d{5, 7, 0.5f}, &s));
  EXPECT_FLOAT_EQ(2, s.left);
  EXPECT_FLOAT_EQ(7, s.bottom);
}

// The results are 0 for hidden or nothing to test, 1 for visible and 2 when there is no colour
// bucket.
TEST(CPB_Context3dBuffers, ZVisible) {
  Ctx c(16, 200);
  CPB_Rect empty{4, 4, 4, 8}, row{2, 100, 6, 101}, all{0, 0, 16, 200};
  EXPECT_EQ(0, c.ctx.ZVisible(&empty, 0.5f, 0, 0));
  EXPECT_EQ(1, c.ctx.ZVisible(&all, 0.5f, 0, 0));
  // The z buffer holds 0: anything at a positive depth is visible.
  EXPECT_EQ(1, c.ctx.ZVisible(&row, 0.5f, 1, 0));
  std::vector<int32_t> z(16 * 200, 1 << 28);
  CPB_PixelBucket zb = *c.ctx.GetZBuffer();
  std::memcpy(zb.mBaseAddr, z.data(), z.size() * 4);
  EXPECT_EQ(0, c.ctx.ZVisible(&all, 0.5f, 1, 0)) << "everything stored is nearer";
  // One far entry on row 100: found at level 2, not at level 3 (rows by 8).
  int32_t* zp = reinterpret_cast<int32_t*>(zb.mBaseAddr);
  zp[100 * 16 + 5] = 0;
  // 100 is divisible by 4 but not by 8, which is why this row tells levels 2 and 3 apart.
  EXPECT_EQ(1, c.ctx.ZVisible(&all, 0.5f, 1, 2));
  EXPECT_EQ(0, c.ctx.ZVisible(&all, 0.5f, 1, 3));
  EXPECT_EQ(0, c.ctx.ZVisible(&all, 0.5f, 1, 7)) << "no row sampled";
  EXPECT_EQ(1, c.ctx.ZVisible(nullptr, 1e30f, 1, 0)) << "a far depth does not wrap";
  c.ctx.SetZBufferActive(0);
  EXPECT_EQ(1, c.ctx.ZVisible(&all, 0.5f, 1, 0));
  CPB_Context3d bare;
  // The empty clip rectangle is noticed before the missing bucket; only after mClipRect is filled
  // in by hand does the result become 2.
  EXPECT_EQ(0, bare.ZVisible(&all, 0.5f, 1, 0)) << "no bucket: an empty clip rectangle";
  bare.mClipRect = CPB_Rect{0, 0, 16, 16};
  EXPECT_EQ(2, bare.ZVisible(&all, 0.5f, 1, 0)) << "no colour bucket";
}

TEST(CPB_Context3dBuffers, ZVisibleReadsOnlyTheAttachedZMemory) {
  // Z memory narrower than the colour bucket: its entries are found in its
  // own rows, and nothing past its end is read.
  const struct {
    const char* what;
    int zw, zh, farX, farY;
    int want;
  } cases[] = {
      {"all near", 2, 8, -1, -1, 0},
      {"far entry on the last row", 2, 8, 1, 7, 1},
      {"far entry on row 3", 2, 8, 0, 3, 1},
      {"same width", 8, 8, 6, 5, 1},
      {"one column, far on row 6", 1, 8, 0, 6, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Ctx c(8, 8);
    std::vector<int32_t> z(static_cast<size_t>(k.zw * k.zh), 1 << 28);
    // A farX of -1 means no far entry. For the 2 x 8 case, row 7 and column 1 give entry 15, the
    // last of 16; stepping by the colour width of 8 would give 57, past the end.
    if (k.farX >= 0) z[static_cast<size_t>(k.farY * k.zw + k.farX)] = 0;
    CPB_PixelBucket zb =
        DescribeBucket(reinterpret_cast<unsigned char*>(z.data()), k.zw, k.zh, 4 * k.zw, 32, true);
    c.ctx.AttachZBuffer(zb);
    EXPECT_EQ(k.want, c.ctx.ZVisible(nullptr, 0.5f, 1, 0));
  }
}

TEST(CPB_Context3dBuffers, ShadowBuffer) {
  Ctx c(4, 3);
  EXPECT_EQ(nullptr, c.ctx.GetShadowBucket());
  // Clearing also allocates the buffer when there is none yet.
  ASSERT_TRUE(c.ctx.ClearShadowBuffer());
  CPB_PixelBucket* b = c.ctx.GetShadowBucket();
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(64, b->mPixelBits);
  // Four pixels of 8 bytes make 32 bytes a row, negative because the top row is stored last.
  EXPECT_EQ(-32, b->mRowStep);
  EXPECT_EQ(b->mBaseAddr + 2 * 32, b->mRow0) << "bottom-up";
  EXPECT_EQ(b, c.ctx.mScannerPick.mShadowBucket);
  EXPECT_EQ(24, c.ctx.mShadow.mCount);
  c.ctx.FreeShadowBuffer();
  // The pick scanner holds its own pointer to the bucket, which would dangle if freeing did not
  // reset it.
  EXPECT_EQ(nullptr, c.ctx.mScannerPick.mShadowBucket);
  CPB_Context3d bare;
  // With no bucket attached there is no size to allocate for.
  EXPECT_FALSE(bare.AllocShadowBuffer());
}

TEST(CPB_Context3dBuffers, AccumulationRoundTrips) {
  Ctx c(4, 4);
  *c.Pixel(1, 1) = 0x80C84000u;  // bytes from the top: 128, 200, 64, 0
  EXPECT_FALSE(c.ctx.AccumToColorBuffer(0)) << "nothing accumulated";
  ASSERT_TRUE(c.ctx.ClearAccum());
  EXPECT_TRUE(c.ctx.Accum(0.0f));
  // Weight 0 succeeds but adds nothing. Each pixel has four 16-bit sums, so pixel (1, 1) of a
  // 4-wide image starts at 4 x (1 x 4 + 1).
  EXPECT_EQ(0, c.ctx.mAccum.mData[4 * 5 + 1]);
  ASSERT_TRUE(c.ctx.Accum(1.0f));
  const int16_t* s = c.ctx.mAccum.mData + 4 * 5;
  EXPECT_EQ(128, s[0]);
  EXPECT_EQ(200, s[1]);
  EXPECT_EQ(64, s[2]);
  EXPECT_EQ(0, s[3]);
  *c.Pixel(1, 1) = 0;
  // The pixel was zeroed first, so its old value can only come back from the sums.
  ASSERT_TRUE(c.ctx.AccumToColorBuffer(1.0f));
  EXPECT_EQ(0x80C84000u, *c.Pixel(1, 1));
  // Two passes at half weight average.
  ASSERT_TRUE(c.ctx.ClearAccum());
  *c.Pixel(2, 2) = 0xFF000000u;
  ASSERT_TRUE(c.ctx.Accum(0.5f));
  *c.Pixel(2, 2) = 0xFFC8C8C8u;
  ASSERT_TRUE(c.ctx.Accum(0.5f));
  // Half of 0 plus half of 200 is 100, or 0x64. An argument of 0 writes the sums unscaled instead
  // of turning the picture black.
  ASSERT_TRUE(c.ctx.AccumToColorBuffer(0));
  EXPECT_EQ(0xFF646464u, *c.Pixel(2, 2));
}

TEST(CPB_Context3dBuffers, JitterOffsetsAndWeights) {
  CPB_Context3d ctx;
  for (unsigned type : {0u, 1u, 3u}) {
    ctx.SetAccumType(type);
    const CPB_Point3d o = ctx.GetBestOffset(0);
    EXPECT_EQ(0.0f, o.x);
    EXPECT_EQ(0.0f, o.y);
    EXPECT_FLOAT_EQ(type == 1 ? 0.7978845f : 1.0f, ctx.GetBestWeight(0)) << type;
    // Counting to 300 runs past the end of the type 0 table, so the wrapped indices are checked
    // for range too.
    for (int i = 0; i < 300; ++i) {
      const CPB_Point3d p = ctx.GetBestOffset(i);
      EXPECT_LE(std::fabs(p.x), 2.0f) << i;
      EXPECT_LE(std::fabs(p.y), 2.0f) << i;
    }
  }
  ctx.SetAccumType(0);
  EXPECT_FLOAT_EQ(-0.335645f, ctx.GetBestOffset(1).x);
  EXPECT_FLOAT_EQ(ctx.GetBestOffset(1).x, ctx.GetBestOffset(207).x) << "indices wrap";
  // A negative index gives the first offset, which is zero.
  EXPECT_FLOAT_EQ(0.0f, ctx.GetBestOffset(-5).x);
  ctx.SetAccumType(3);
  EXPECT_FLOAT_EQ(0.316324f, ctx.GetBestOffset(1).x);
  EXPECT_FLOAT_EQ(-0.495331f, ctx.GetBestOffset(1).y);
  ctx.SetAccumType(1);
  // Type 1 takes the type 0 offset and widens it by 2.5 x 0.75 = 1.875, giving about -0.629.
  EXPECT_FLOAT_EQ(-0.335645f * 2.5f * 0.75f, ctx.GetBestOffset(1).x);
}

}  // namespace
