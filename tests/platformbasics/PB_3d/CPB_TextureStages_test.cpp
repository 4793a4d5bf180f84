#include <gtest/gtest.h>

#include <cstring>

#include "CPB_ScannerTexture.h"
#include "OffscreenTestImage.h"

namespace {

CPB_Point3d gPoints[3] = {{0, 0, 0.5f}, {16, 0, 0.5f}, {0, 16, 0.5f}};
const unsigned gTri[3] = {0, 1, 2};

// Opaque colour drawing into the whole of the 16 x 16 image dst.
void Target(CPB_ScannerTexture& s, CPB_PixelBucket& dst) {
  s.SetBucket(&dst);
  s.SetClipRect(CPB_Rect{0, 0, 16, 16});
  s.mMode = 2;
  s.mAlpha = 256;
}

// Texel addressing at the texture's edges. A 4 x 4 texture, black with a
// white last column, one texel per pixel with the coordinates a quarter
// texel back: pixel x's centre lies at u = x + 0.25 texels. The filtered
// traits first take half a texel off, so pixel 0 samples at u = -0.25 and
// pixel 4 at 3.75, between the last column and the next.
TEST(CPB_TextureStages, EdgeTexelsWrapOrClamp) {
  auto tex = Image32(4, 4, 0xff000000u);
  for (int y = 0; y < 4; ++y) std::memcpy(tex->mBucket.PixelPtr(3, y), "\xff\xff\xff\xff", 4);
  const struct {
    bool filter, clamp;
    int x;
    uint32_t want;
  } cases[] = {
      {false, false, 0, 0xff000000u},  // nearest, no half-texel offset: column 0
      {false, false, 3, 0xffffffffu},
      // Wrap: column 3 weighs 1/4 against column 0 (6-bit channels, x 4).
      {true, false, 0, 0xfc3c3c3cu},
      {true, false, 4, 0xfc3c3c3cu},
      // Clamp: a coordinate left of the texture reads column 0 alone.
      {true, true, 0, 0xfc000000u},
      {true, true, 4, 0xfcfcfcfcu},
      // Inside: three quarters of the white column.
      {true, false, 3, 0xfcbcbcbcu},
      {true, true, 3, 0xfcbcbcbcu},
  };
  for (const auto& c : cases) {
    auto dst = Image32(16, 16, 0);
    CPB_ScannerTexture s;
    Target(s, dst->mBucket);
    s.mPerspective = 0;
    s.mFiltering = c.filter;
    s.mClamping = c.clamp;
    s.SetTexture(&tex->mBucket, 0);
    s.UpdateScanner();
    const float back = -0.25f / 4.0f;
    CPB_Point2d uv[3] = {{back, 0}, {4 + back, 0}, {back, 4}};
    s.ScanPlaneUV(gPoints, uv, gTri, nullptr, 3);
    EXPECT_EQ(c.want, Px(dst->mBucket, c.x, 2)) << std::hex << c.filter << c.clamp << " x " << std::dec << c.x;
  }
}

}  // namespace

namespace {

// Texture coordinates far outside the fixed-point range saturate: the
// perspective instances still draw texels of the texture, with no
// arithmetic overflow on the way (the filtered ones take half a texel off
// the saturated value).
TEST(CPB_TextureStages, CoordinatesBeyondTheFixedRangeStillDrawTexels) {
  auto tex = Image32(4, 4, 0xff336699u);
  for (float far : {-1e9f, 1e9f})
    for (bool filter : {false, true}) {
      auto dst = Image32(16, 16, 0);
      CPB_ScannerTexture s;
      Target(s, dst->mBucket);
      s.mPerspective = 1;
      s.mFiltering = filter;
      s.SetTexture(&tex->mBucket, 0);
      s.UpdateScanner();
      CPB_Point2d uv[3] = {{far, far}, {far, far}, {far, far}};
      s.ScanPlaneUV(gPoints, uv, gTri, nullptr, 3);
      const uint32_t want = filter ? 0xfc306498u : 0xff336699u;  // 6-bit channels x 4 when filtered
      EXPECT_EQ(want, Px(dst->mBucket, 3, 3)) << far << " " << filter;
    }
}

}  // namespace
