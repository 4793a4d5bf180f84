#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CPB_Decoders.h"
#include "CPB_Offscreen.h"
#include "CPB_ScannerIntensity.h"

namespace {

TEST(CPB_ScannerIntensity, SmallHelpers) {
  const struct {
    unsigned size;
    int want;
  } shifts[] = {{1, 32}, {2, 31}, {3, 32}, {256, 24}, {4096, 20}, {8192, 32}, {0, 32}};
  for (const auto& c : shifts) EXPECT_EQ(c.want, ShiftDiff(c.size)) << c.size;
  EXPECT_EQ(0x34000000u, Lame_ChopRedToAlpha(0x12345678u, 99));
  unsigned d, m, l;
  CPB_Point3d white{1, 1, 1};
  SelectSketchColors(&white, d, m, l, 32);
  EXPECT_EQ(0x7F7F7Fu, d);
  EXPECT_EQ(0xC0C0C0u, m);
  EXPECT_EQ(0xDFDFDFu, l);
  SelectSketchColors(&white, d, m, l, 16);
  EXPECT_EQ(15u << 10 | 15u << 5 | 15u, d);
  EXPECT_EQ(24u << 10 | 24u << 5 | 24u, m);
  EXPECT_EQ(27u << 10 | 27u << 5 | 27u, l);
}

// A scanner over a 32-bit image with a z buffer of the same size.
template <class S>
struct Rig {
  Rig() : img(16, 8, 32, 0, 0), z(16 * 8, 0) {
    s.SetBucket(&img.mBucket);
    s.SetClipRect(nullptr);
    s.mZBuffer = z.data();
    for (int i = 0; i < 512; ++i) {
      ramp32[i] = static_cast<uint32_t>(i);
      ramp16[i] = static_cast<uint16_t>(i);
    }
    s.mColorTable32 = ramp32;
    s.mColorTable16 = ramp16;
    s.UpdateScanner();
  }
  uint32_t At(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, img.mBucket.mRow0 + static_cast<intptr_t>(y) * img.mBucket.mRowStep + 4 * x, 4);
    return v;
  }
  // A rectangle x0..x1 over rows 0..8 as two triangles, flat intensity i.
  void Rect(float x0, float x1, float i, float depth = 0.5f) {
    pts = {{x0, 0, depth}, {x1, 0, depth}, {x1, 8, depth}, {x0, 8, depth}};
    std::vector<float> in(4, i);
    const unsigned q[4] = {0, 1, 2, 3};
    s.ScanPlane_NP(pts.data(), in.data(), q, nullptr, 4);
  }
  CPB_Offscreen img;
  std::vector<int32_t> z;
  S s;
  uint32_t ramp32[512];
  uint16_t ramp16[512];
  std::vector<CPB_Point3d> pts;
};

TEST(CPB_ScannerIntensity, RampIndexEdgesAndDepth) {
  Rig<CPB_ScannerIntensity> r;
  r.Rect(2.5f, 6.5f, 0.25f);
  // Centre 2.5 on the left edge is not drawn; centre 6.5 on the right is.
  EXPECT_EQ(0u, r.At(2, 3) & 0xFFFFFFu);
  EXPECT_EQ(128u, r.At(3, 3) & 0xFFFFFFu) << "0.25 x 512";
  EXPECT_EQ(128u, r.At(6, 3) & 0xFFFFFFu);
  EXPECT_EQ(0u, r.At(7, 3) & 0xFFFFFFu);
  // Equal depth does not draw over.
  r.Rect(2.5f, 6.5f, 0.5f);
  EXPECT_EQ(128u, r.At(4, 3) & 0xFFFFFFu);
  // Nearer does; intensities past the ramp's end take its last entry.
  r.Rect(2.5f, 6.5f, 1.5f, 0.75f);
  EXPECT_EQ(511u, r.At(4, 3) & 0xFFFFFFu);
  r.Rect(2.5f, 6.5f, -1.0f, 0.9f);
  EXPECT_EQ(0u, r.At(4, 3) & 0xFFFFFFu);
}

TEST(CPB_ScannerIntensity, SketchBands) {
  Rig<CPB_ScannerSketch> r;
  r.s.mDarkColor = 1;
  r.s.mMidColor = 2;
  r.s.mLightColor = 3;
  const struct {
    float i;
    uint32_t want;
  } cases[] = {{0.1f, 1}, {0.25f, 2}, {0.49f, 2}, {0.5f, 3}, {0.78f, 3}, {0.78125f, 0xFFFFFF}, {0.95f, 0xFFFFFF}};
  float depth = 0.1f;
  for (const auto& c : cases) {
    depth += 0.05f;
    r.Rect(0, 16, c.i, depth);
    EXPECT_EQ(c.want, r.At(5, 5) & 0xFFFFFFu) << c.i;
  }
  // Without a z buffer the sketch draws nothing.
  Rig<CPB_ScannerSketch> n;
  n.s.mZBuffer = nullptr;
  n.s.mLightColor = 3;
  n.Rect(0, 16, 0.6f);
  EXPECT_EQ(0u, n.At(5, 5) & 0xFFFFFFu);
  n.s.UpdateScanner();  // no key chord held: nothing changes
}

}  // namespace

namespace {

// A sliver 1/200 of a pixel wide has gradients far beyond the fixed
// range: they saturate with their sign instead of wrapping to the most
// negative value.
TEST(CPB_ScannerIntensity, SliverGradientsSaturate) {
  Rig<CPB_ScannerIntensity> r;
  const struct {
    float dz, di;
    int32_t wantZ, wantI;
  } cases[] = {{1.0f, 1.0f, INT32_MAX, INT32_MAX}, {-1.0f, -1.0f, INT32_MIN, INT32_MIN}};
  for (const auto& c : cases) {
    std::vector<CPB_Point3d> pts = {{4, 0, 0.5f}, {4.005f, 8, 0.5f + c.dz * 0.4f}, {4, 8, 0.5f}};
    std::vector<float> in = {0.5f, 0.5f + c.di * 0.4f, 0.5f};
    const unsigned t[3] = {0, 1, 2};
    r.s.ScanPlane(pts.data(), in.data(), t, nullptr, 3);
    EXPECT_EQ(c.wantZ, r.s.mDZDX) << c.dz;
    EXPECT_EQ(c.wantI, r.s.mDIDX) << c.di;
  }
}

}  // namespace
