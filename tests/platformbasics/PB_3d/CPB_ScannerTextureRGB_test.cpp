#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "CPB_MipMap.h"
#include "CPB_Offscreen.h"
#include "CPB_ScannerTexture.h"

namespace {

TEST(CPB_ScannerTextureRGB, SelectionMasks) {
  const uint8_t P = CPB_EnvSlot::kPlain, B = CPB_EnvSlot::kBilerp, A = CPB_EnvSlot::kBilerpA,
                C = CPB_EnvSlot::kClampBilerp;
  const struct {
    int bits, texBits;
    bool z;
    int alpha;
    uint32_t mode;
    bool filter, clamp, texAlpha;
    CPB_EnvSlot affine, persp;
  } cases[] = {
      {32, 32, true, 256, 0xe, false, false, false, {0x16d0d, P}, {0x1ed0d, P}},
      {32, 32, false, 256, 0x2, false, false, true, {0x16d01, P}, {0x1ed01, P}},  // texel alpha needs filtering
      {32, 32, false, 255, 0x2, true, false, false, {0x16d21, B}, {0x1ed21, B}},
      {32, 32, false, 256, 0x2, true, true, true, {0x16d01, C}, {0x1ed01, C}},    // clamping wins over texel alpha
      {32, 32, false, 256, 0x2, true, false, true, {0x216d21, A}, {0x21ed21, A}}, // opaque still blends
      {32, 32, true, 128, 0x1e, true, false, true, {0x216d6d, A}, {0x21ed6d, A}},
      {32, 32, true, 256, 0x8, false, false, false, {0x4, P}, {0x4, P}},
      {32, 32, true, 256, 0xc, true, false, true, {0xc, A}, {0xc, A}},
      {16, 32, false, 256, 0x2, false, false, false, {0x80016d81, P}, {0x8001ed81, P}},
      {16, 32, false, 256, 0x2, true, false, true, {0x80216da1, A}, {0x8021eda1, A}},
      {32, 8, true, 256, 0xe, false, false, false, {0, P}, {0, P}},  // 8-bit texels: not drawn here
      {24, 32, true, 256, 0xe, false, false, false, {0, P}, {0, P}},
  };
  int32_t zmem[4] = {};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    CPB_ScannerTextureRGB s;
    CPB_PixelBucket tex{};
    tex.mPixelBits = c.texBits;
    s.mBucket.mValid = 1;
    s.mBucket.mPixelBits = c.bits;
    s.mTexture = &tex;
    s.mZBuffer = c.z ? zmem : nullptr;
    s.mAlpha = c.alpha;
    s.mMode = c.mode;
    s.mFiltering = c.filter;
    s.mClamping = c.clamp;
    s.mTextureAlpha = c.texAlpha;
    const CPB_TextureSlots got = PB_SelectTextureRGBSlots(&s);
    EXPECT_FALSE(got.gouraud) << "case " << i;
    EXPECT_EQ(c.affine.mask, got.affine.mask) << "case " << i;
    EXPECT_EQ(c.persp.mask, got.persp.mask) << "case " << i;
    EXPECT_EQ(c.affine.traits, got.affine.traits) << "case " << i;
    EXPECT_EQ(c.persp.traits, got.persp.traits) << "case " << i;
  }
  // Without a texture the polygons are Gouraud-shaded.
  CPB_ScannerTextureRGB s;
  CPB_PixelBucket dst{};
  static uint32_t pixels[16];
  dst.mValid = 1;
  dst.mPixelBits = 32;
  dst.mRow0 = dst.mBaseAddr = reinterpret_cast<unsigned char*>(pixels);
  dst.mWidth = dst.mHeight = 4;
  dst.mRowBytes = dst.mRowStep = 16;
  s.SetBucket(&dst);
  s.UpdateScanner();
  EXPECT_TRUE(s.mTextureSlots.gouraud);
  EXPECT_NE(&CPB_Scanner::ScanTwoEdgesNULL, s.mScanProc);
  EXPECT_EQ(s.mScanProc, s.mAffineProc);
  EXPECT_EQ(s.mScanProc, s.mPerspProc);
}

struct Call {
  int y0, y1;
};
std::vector<Call> gCalls;
int Record(CPB_Scanner*, unsigned, unsigned, int y0, int y1) {
  gCalls.push_back(Call{y0, y1});
  return y1;
}
int Other(CPB_Scanner*, unsigned, unsigned, int, int y1) { return y1; }

TEST(CPB_ScannerTextureRGB, TexturePlanes) {
  auto tex = std::make_unique<CPB_Offscreen>(256u, 256u, 32u, 0, 0);
  CPB_ScannerTextureRGB s;
  s.mClipRect = CPB_Rect{0, 0, 64, 64};
  s.SetTexture(&tex->mBucket, 0);  // texel scale 256 x 1 / 256 = 1
  s.mPerspective = 0;
  s.mAffineProc = &Record;
  s.mPerspProc = &Other;
  CPB_Point3d pts[4] = {{0, 0, 1}, {16, 0, 1}, {16, 16, 1}, {0, 16, 1}};
  CPB_Point3d col[4] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  CPB_Point2d uv[4] = {{0, 0}, {32, 0}, {32, 64}, {0, 64}};
  const unsigned quad[4] = {0, 1, 2, 3};
  gCalls.clear();
  s.ScanPlaneUV(pts, col, uv, quad, nullptr, nullptr, 3);
  ASSERT_EQ(1u, gCalls.size());
  EXPECT_EQ(s.mAffineProc, s.mScanProc);
  // u rises 2 texels per pixel in x, v 4 per pixel in y (x 2^25).
  EXPECT_EQ(2 << 25, s.mChannelDX[3]);
  EXPECT_EQ(0, s.mChannelDY[3]);
  EXPECT_EQ(4 << 25, s.mChannelDY[4]);
  EXPECT_EQ(1 << 25, s.mChannelOrigin[3]);  // at the centre of pixel (0, 0)
  EXPECT_FLOAT_EQ(2.0f, s.mDUDX);
  EXPECT_FLOAT_EQ(4.0f, s.mDVDY);

  // The texture offset is added before scaling; with perspective the
  // coordinates are multiplied by z, and the flag is read per polygon.
  s.mTextureOffset[0] = 1.0f;
  s.mPerspective = 1;
  for (auto& p : pts) p.z = 2.0f;
  gCalls.clear();
  s.ScanPlaneUV(pts, col, uv, quad, nullptr, nullptr, 3);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(s.mPerspProc, s.mScanProc);
  EXPECT_EQ(4 << 25, s.mChannelDX[3]);
  EXPECT_EQ(4 << 25, s.mChannelOrigin[3]);  // (0 + 1) x 2 + 2 x 1 ... at the pixel centre
  EXPECT_FLOAT_EQ(2.0f, s.mPerspOrigin[0]);

  // A quad is two triangles; fewer than 3 indices draw nothing.
  s.mPerspective = 0;
  gCalls.clear();
  s.ScanPlaneUV_NP(pts, col, uv, quad, quad, quad, 4);
  EXPECT_EQ(2u, gCalls.size());
  gCalls.clear();
  s.ScanPlaneUV(pts, col, uv, quad, nullptr, nullptr, 2);
  s.ScanPlaneUV_NP(pts, col, uv, quad, nullptr, nullptr, 2);
  EXPECT_TRUE(gCalls.empty());

  // With mip levels the plane set-up picks the level.
  CPB_MipMap levels(&tex->mBucket);
  s.mTextureMipMap = &levels;
  s.ScanPlaneUV(pts, col, uv, quad, nullptr, nullptr, 3);
  // |dv/dy| 4 x 0.75 = 3: exponent 1, held at the last level.
  EXPECT_EQ(7, s.mMipShift);
  EXPECT_EQ(levels.mCurrent, s.mTexture);
  EXPECT_EQ(1, s.mUMask);
}

TEST(CPB_ScannerTextureRGB, TexturePlanesOutOfRange) {
  // Fixed u planes that do not fit 32 bits (64 x 2^25 and beyond), and
  // infinite or undefined ones, are -2^31 like the spans' quotients; the
  // float forms keep the value. Texel scale 1, origin at pixel (0, 0)'s
  // centre (half a pixel in from vertex 0).
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const struct {
    float u0, u1;  // u at vertex 0, and at vertices 1 and 2
    int32_t dx, origin;
    float dxf;
  } cases[] = {
      {0, 32, 2 << 25, 1 << 25, 2.0f},           // in range
      {0, 1024, INT32_MIN, 1 << 30, 64.0f},      // the step 2^31 does not fit
      {0, -1024, INT32_MIN, -(1 << 30), -64.0f}, // -2^31 fits and is itself
      {0, -2048, INT32_MIN, INT32_MIN, -128.0f}, // below the range
      {100, 132, 2 << 25, INT32_MIN, 2.0f},      // the origin 101 does not fit
      {inf, inf, 0, INT32_MIN, 0.0f},            // undefined steps are 0
      {nan, nan, 0, INT32_MIN, 0.0f},
  };
  auto tex = std::make_unique<CPB_Offscreen>(256u, 256u, 32u, 0, 0);
  for (const auto& c : cases) {
    CPB_ScannerTextureRGB s;
    s.mClipRect = CPB_Rect{0, 0, 64, 64};
    s.SetTexture(&tex->mBucket, 0);
    s.mPerspective = 0;
    s.mAffineProc = &Record;
    CPB_Point3d pts[3] = {{0, 0, 1}, {16, 0, 1}, {16, 16, 1}};
    CPB_Point3d col[3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    CPB_Point2d uv[3] = {{c.u0, 0}, {c.u1, 0}, {c.u1, 0}};
    const unsigned tri[3] = {0, 1, 2};
    s.ScanPlaneUV(pts, col, uv, tri, nullptr, nullptr, 3);
    EXPECT_EQ(c.dx, s.mChannelDX[3]) << c.u0 << " " << c.u1;
    EXPECT_EQ(c.origin, s.mChannelOrigin[3]) << c.u0 << " " << c.u1;
    EXPECT_EQ(c.dxf, s.mChannelDXf[3]) << c.u0 << " " << c.u1;
    EXPECT_EQ(0, s.mChannelDX[4]) << "v stays 0";
  }
}

}  // namespace

namespace {

TEST(CPB_ScannerTexture, SelectionMasks) {
  const uint8_t P = CPB_EnvSlot::kPlain, B = CPB_EnvSlot::kBilerp, A = CPB_EnvSlot::kBilerpA,
                C = CPB_EnvSlot::kClampBilerp, T8 = CPB_EnvSlot::kTexel8;
  const struct {
    int bits, texBits;
    bool z;
    int alpha;
    uint32_t mode;
    bool filter, clamp, texAlpha;
    CPB_EnvSlot affine, persp;
  } cases[] = {
      {32, 32, true, 256, 0xe, false, false, false, {0x11d0c, P}, {0x19d0c, P}},
      {32, 32, false, 255, 0x2, true, true, false, {0x11d20, C}, {0x19d20, C}},
      {32, 32, false, 255, 0x12, true, false, false, {0x11d40, B}, {0x19d40, B}},
      // Texel alpha before clamping, and also without filtering.
      {32, 32, false, 256, 0x2, true, true, true, {0x211d20, A}, {0x219d20, A}},
      {32, 32, false, 256, 0x2, false, false, true, {0x211d20, P}, {0x219d20, P}},
      {32, 32, true, 128, 0x1e, false, false, true, {0x211d6c, P}, {0x219d6c, P}},
      // 8-bit texels whatever the settings.
      {32, 8, false, 256, 0x2, true, true, true, {0x191f20, T8}, {0x199f20, T8}},
      {16, 8, false, 256, 0x2, false, false, false, {0x80191fa0, T8}, {0x80199fa0, T8}},
      {16, 32, false, 256, 0x2, false, false, false, {0x80011d80, P}, {0x80019d80, P}},
      {32, 8, true, 256, 0x8, false, false, false, {0x4, T8}, {0x4, T8}},
      {32, 16, true, 256, 0xe, false, false, false, {0, P}, {0, P}},
      {24, 32, true, 256, 0xe, false, false, false, {0, P}, {0, P}},
  };
  int32_t zmem[4] = {};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto& c = cases[i];
    CPB_ScannerTexture s;
    CPB_PixelBucket tex{};
    tex.mPixelBits = c.texBits;
    s.mBucket.mValid = 1;
    s.mBucket.mPixelBits = c.bits;
    s.mTexture = &tex;
    s.mZBuffer = c.z ? zmem : nullptr;
    s.mAlpha = c.alpha;
    s.mMode = c.mode;
    s.mFiltering = c.filter;
    s.mClamping = c.clamp;
    s.mTextureAlpha = c.texAlpha;
    const CPB_TextureSlots got = PB_SelectTextureSlots(&s);
    EXPECT_FALSE(got.gouraud) << "case " << i;
    EXPECT_EQ(c.affine.mask, got.affine.mask) << "case " << i;
    EXPECT_EQ(c.persp.mask, got.persp.mask) << "case " << i;
    EXPECT_EQ(c.affine.traits, got.affine.traits) << "case " << i;
    EXPECT_EQ(c.persp.traits, got.persp.traits) << "case " << i;
  }
}

TEST(CPB_ScannerTexture, WholePolygonsAndPlanes) {
  CPB_ScannerTexture s;
  s.mClipRect = CPB_Rect{0, 0, 64, 64};
  s.mPerspective = 0;
  s.mAffineProc = &Record;
  s.mChannelOrigin[0] = 12345;  // colour planes are not this scanner's
  CPB_Point3d pts[5] = {{0, 0, 1}, {16, 0, 1}, {20, 8, 1}, {16, 16, 1}, {0, 16, 1}};
  CPB_Point2d uv[5] = {{0, 0}, {16, 0}, {20, 8}, {16, 16}, {0, 16}};
  const unsigned poly[5] = {0, 1, 2, 3, 4};
  gCalls.clear();
  s.ScanPlaneUV_NP(pts, uv, poly, nullptr, 5);
  const size_t fan = gCalls.size();
  EXPECT_EQ(4u, fan) << "triangles (0,1,2), (0,2,3) split at row 8, (0,3,4)";
  s.mWholePolygons = 1;
  gCalls.clear();
  s.ScanPlaneUV_NP(pts, uv, poly, poly, 5);
  EXPECT_EQ(2u, gCalls.size()) << "one polygon: bands split only at row 8";
  EXPECT_EQ(0, gCalls.front().y0);
  EXPECT_EQ(16, gCalls.back().y1);
  EXPECT_EQ(1 << 25, s.mChannelDX[3]);
  EXPECT_EQ(12345, s.mChannelOrigin[0]);
}

}  // namespace
