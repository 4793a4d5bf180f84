#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_LineScanner.h"

namespace {

// A line scanner over a 32 x 32 bucket with a z buffer filled with `stored`.
struct DepthRig {
  DepthRig(unsigned depth, int32_t stored) : px(32, 32, depth), z(32 * 32, stored) {
    ls.bucket = &px.b;
    ls.clip = CPB_Rect{0, 0, 32, 32};
    ls.zBuffer = z.data();
    ls.SetAntiAlias(0);
    ls.SetColor(0x00FF8040u);
  }
  int32_t Z(int x, int y) const { return z[static_cast<size_t>(y) * 32 + static_cast<size_t>(x)]; }
  TestBucket px;
  std::vector<int32_t> z;
  CPB_LineScanner ls;
};

TEST(CPB_LineScanner, DepthLinesTestAndStore) {
  // z 0.5 is 2^26 in buffer units.
  const int32_t half = 1 << 26;
  const struct {
    int32_t stored;
    int32_t offset;
    uint8_t write;
    bool drawn;
    int32_t after;
  } cases[] = {
      {half - 1, 0, 0, true, half - 1},  // farther stored: drawn, not stored
      {half, 0, 1, true, half},          // equal passes
      {half + 1, 0, 1, false, half + 1}, // nearer stored: hidden
      {half + 1, 2, 1, true, half + 2},  // the offset brings it in front
  };
  for (const auto& c : cases) {
    DepthRig r(32, c.stored);
    r.ls.zWrite = c.write;
    r.ls.zOffset = c.offset;
    CPB_Point3d a{4, 10, 0.5f}, b{28, 10, 0.5f};
    r.ls.RealLineTo(a, b);
    EXPECT_EQ(c.drawn ? 0xFF8040u : 0u, r.px.Get32(16, 10) & 0xFFFFFFu) << c.stored << " " << c.offset;
    EXPECT_EQ(c.after, r.Z(16, 10)) << c.stored;
    EXPECT_EQ(c.stored, r.Z(16, 11)) << "one row only";
  }
}

TEST(CPB_LineScanner, DepthLinesAntiAliasedAndSixteenBit) {
  DepthRig r(32, INT32_MIN);
  r.ls.SetAntiAlias(1);
  // Half-way between rows 10 and 11 (pixel centres at i + 0.5 of the band):
  // both rows get about half coverage.
  CPB_Point3d a{4, 10.5f, 0.5f}, b{28, 10.5f, 0.5f};
  r.ls.RealLineTo(a, b);
  const uint32_t up = r.px.Get32(16, 10) >> 16 & 0xff, lo = r.px.Get32(16, 11) >> 16 & 0xff;
  EXPECT_NEAR(127.0, up, 2.0);
  EXPECT_NEAR(127.0, lo, 2.0);
  // 16 bits: the colour packs to 5-5-5.
  DepthRig s(16, INT32_MIN);
  CPB_Point3d c{2, 5, 0.5f}, d{5, 29, 0.5f};
  s.ls.RealLineTo(c, d);
  int drawn = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) drawn += s.px.Get16(x, y) == 0x7E08u;
  EXPECT_GE(drawn, 20) << "a y-major line covers its rows";
  // Without a z buffer the line draws without depth; lines stay one pixel
  // inside the bucket when depth-tested.
  DepthRig t(32, INT32_MIN);
  CPB_Point3d e{-10, 0.2f, 0.5f}, f{50, 0.2f, 0.5f};
  t.ls.RealLineTo(e, f);
  EXPECT_EQ(0u, t.px.Get32(16, 0));
  EXPECT_EQ(0u, t.px.Get32(31, 1));
}

TEST(CPB_LineScanner, ColourInterpolatingLines) {
  for (const bool withZ : {false, true}) {
    DepthRig r(32, withZ ? (1 << 26) + 1 : 0);
    if (!withZ) r.ls.zBuffer = nullptr;
    CPB_Point3d p0{0, 10, 0.5f}, p1{32, 10, 0.5f};
    CPB_Point3d red{1, 0, 0}, blue{0, 0, 1};
    r.ls.RealLineTo(p0, red, p1, blue);
    if (withZ) {
      // Depth + 600 at 32 bits: just in front of the stored depth.
      EXPECT_NE(0u, r.px.Get32(16, 10) & 0xFFFFFFu);
      continue;
    }
    const uint32_t left = r.px.Get32(2, 10), mid = r.px.Get32(16, 10), right = r.px.Get32(30, 10);
    EXPECT_GT(left >> 16 & 0xff, 200u);
    EXPECT_LT(left & 0xff, 40u);
    EXPECT_NEAR(128.0, mid >> 16 & 0xff, 6.0);
    EXPECT_NEAR(128.0, mid & 0xff, 6.0);
    EXPECT_GT(right & 0xff, 200u);
    EXPECT_EQ(0x00FF8040u, r.ls.color) << "the flat colour is kept";
  }
  // A nearer stored depth hides the line.
  DepthRig h(32, INT32_MAX);
  CPB_Point3d p0{0, 10, 0.5f}, p1{32, 10, 0.5f}, white{1, 1, 1};
  h.ls.RealLineTo(p0, white, p1, white);
  EXPECT_EQ(0u, h.px.Get32(16, 10));
}

TEST(CPB_LineScanner, PointsBlockArmsDepthAndPick) {
  DepthRig r(32, 0);
  r.ls.SetAntiAlias(1);
  r.ls.zWrite = 0;
  r.ls.PlotPoint(10.5f, 10.5f, 0.5f);
  EXPECT_EQ(0xFF8040u, r.px.Get32(9, 9) & 0xFFFFFFu);
  EXPECT_EQ(0xFF8040u, r.px.Get32(11, 11) & 0xFFFFFFu);
  // Arms move a quarter of the way: 255 * 64 / 256.
  EXPECT_EQ(63u, r.px.Get32(10, 8) >> 16 & 0xff);
  EXPECT_EQ(0u, r.px.Get32(8, 8)) << "not part of the footprint";
  EXPECT_EQ((1 << 26) + 600, r.Z(10, 10)) << "the block takes the depth whatever zWrite says";
  EXPECT_EQ(0, r.Z(10, 8)) << "arms keep theirs";
  // Hidden behind nearer block depths; too near the clip edge: nothing.
  r.ls.SetColor(0x000000FFu);
  r.ls.PlotPoint(10.5f, 10.5f, 0.25f);
  EXPECT_EQ(0xFF8040u, r.px.Get32(10, 10) & 0xFFFFFFu);
  r.ls.PlotPoint(1.5f, 10.5f, 0.75f);
  EXPECT_EQ(0u, r.px.Get32(1, 10));
  // 16 bits: arms move 9/32 of the way per channel.
  DepthRig h(16, 0);
  h.ls.zBuffer = nullptr;
  h.ls.SetAntiAlias(1);
  h.ls.SetColor(0x00FFFFFFu);
  h.ls.PlotPoint(10.5f, 10.5f);
  EXPECT_EQ(0x7FFFu, h.px.Get16(10, 10));
  EXPECT_EQ(static_cast<uint16_t>(8 << 10 | 8 << 5 | 8), h.px.Get16(12, 10));
  // Pick mode reports the point and draws nothing.
  struct Hit {
    int z = 0, x = 0, y = 0, n = 0;
    unsigned long long id = 0;
  } hit;
  DepthRig p(32, 0);
  p.ls.pickMode = 1;
  p.ls.pickID = 42;
  p.ls.zOffset = 5;
  p.ls.pickProcData = &hit;
  p.ls.pickProc = [](int z, unsigned long long id, int x, int y, void* d) {
    Hit* h = static_cast<Hit*>(d);
    h->z = z;
    h->id = id;
    h->x = x;
    h->y = y;
    ++h->n;
  };
  p.ls.PlotPoint(7.5f, 9.5f, 0.5f);
  EXPECT_EQ(1, hit.n);
  EXPECT_EQ(42u, hit.id);
  EXPECT_EQ((1 << 26) + 5, hit.z);
  EXPECT_EQ(7, hit.x);
  EXPECT_EQ(9, hit.y);
  EXPECT_EQ(0u, p.px.Get32(7, 9));
}

TEST(CPB_LineScanner, ColourFromFloats) {
  CPB_LineScanner ls;
  const struct {
    CPB_Point3d c;
    uint32_t want;
  } cases[] = {{{1, 0.5f, 0}, 0xFF8000u}, {{2, -1, 0.25f}, 0xFF0040u}};
  for (auto c : cases) {
    ls.SetColor(&c.c);
    EXPECT_EQ(c.want, ls.color);
  }
  ls.SetColor(0);
  EXPECT_EQ(0u, ls.color);
}

}  // namespace

namespace {

TEST(CPB_LineScanner, TexturedLinesShowTexels) {
  // A 4 x 1 texture of four colours; a horizontal line with u from 0 to 1
  // across 8 pixels shows each texel over two columns.
  std::vector<uint32_t> texels = {0x110000u, 0x002200u, 0x000033u, 0x444444u};
  CPB_PixelBucket tex = DescribeBucket(reinterpret_cast<unsigned char*>(texels.data()), 4, 1, 16, 32, true, 0);
  tex.mValid = 1;
  std::vector<uint32_t> px(16 * 8, 0);
  CPB_PixelBucket b = DescribeBucket(reinterpret_cast<unsigned char*>(px.data()), 16, 8, 64, 32, true, 0);
  b.mValid = 1;
  CPB_LineScanner ls;
  ls.bucket = &b;
  ls.clip = CPB_Rect{0, 0, 16, 8};
  ls.SetAntiAlias(0);
  CPB_PixelBucket odd = tex;
  odd.mWidth = 3;
  ls.SetTexture(&odd, 0);
  EXPECT_EQ(nullptr, ls.texture) << "not a power of two";
  ls.SetTexture(&tex, 0);
  ASSERT_EQ(&tex, ls.texture);
  EXPECT_EQ(3u, ls.texMask[0]);
  ls.UpdateTextureScale();  // scale 1: one coordinate unit = the texture's width
  std::vector<CPB_Point3d> v = {{4.0f, 3.5f, 0.5f}, {12.0f, 3.5f, 0.5f}};
  std::vector<CPB_Point2d> t = {{0.0f, 0.0f}, {1.0f, 0.0f}};
  ls.RealLineTo(v.data(), t.data(), 0u, 1u);
  EXPECT_EQ(0x110000u, px[3 * 16 + 4] & 0xFFFFFFu);
  EXPECT_EQ(0x002200u, px[3 * 16 + 6] & 0xFFFFFFu);
  EXPECT_EQ(0x000033u, px[3 * 16 + 8] & 0xFFFFFFu);
  EXPECT_EQ(0x444444u, px[3 * 16 + 11] & 0xFFFFFFu);
  // Without a texture the same call interpolates the coordinates as colour.
  ls.SetTexture(nullptr, 0);
  std::fill(px.begin(), px.end(), 0u);
  ls.RealLineTo(v.data(), t.data(), 0u, 1u);
  EXPECT_GT((px[3 * 16 + 11] >> 16) & 0xff, 200u);
  // A ramp of opacities.
  unsigned char ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i] = 128;
  ls.SetAlpha(ramp);
  EXPECT_EQ(128u, ls.opacity);
  EXPECT_EQ(64, ls.coverage[128]);
  EXPECT_EQ(128, ls.coverage[256]);
  EXPECT_EQ(16, ls.coverage5[32]);
  // One opacity scales the whole coverage table alike.
  ls.SetAlpha(128u);
  EXPECT_EQ(127, ls.coverage[255]);
  EXPECT_EQ(128, ls.coverage[256]);
}

}  // namespace

namespace {

struct Hit {
  int z, x, y;
  unsigned long long id;
};

void Record(int z, unsigned long long id, int x, int y, void* data) {
  static_cast<std::vector<Hit>*>(data)->push_back(Hit{z, x, y, id});
}

TEST(CPB_LineScanner, PickModeReportsOneHitPerLine) {
  std::vector<uint32_t> px(16 * 16, 0);
  CPB_PixelBucket b = DescribeBucket(reinterpret_cast<unsigned char*>(px.data()), 16, 16, 64, 32, true, 0);
  b.mValid = 1;
  std::vector<int32_t> z(16 * 16, 0);
  CPB_LineScanner ls;
  ls.bucket = &b;
  ls.zBuffer = z.data();
  ls.clip = CPB_Rect{0, 0, 16, 16};
  ls.SetColor(0xFFFFFFu);
  std::vector<Hit> hits;
  ls.pickMode = 1;
  ls.pickID = 42;
  ls.pickProc = &Record;
  ls.pickProcData = &hits;
  ls.zOffset = 3;
  CPB_Point3d a{2, 3, 0.5f}, c{12, 3, 0.5f};
  ls.RealLineTo(a, c);
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ(2, hits[0].x) << "inside: the first end";
  EXPECT_EQ((1 << 26) + 3, hits[0].z);
  EXPECT_EQ(42u, hits[0].id);
  // Clipped: the point the last step made (at the left edge).
  CPB_Point3d far{-10, 3, 0.5f};
  ls.RealLineTo(far, c);
  ASSERT_EQ(2u, hits.size());
  EXPECT_EQ(0, hits[1].x);
  // Wholly outside: nothing.
  CPB_Point3d o0{-10, -3, 0.5f}, o1{-2, -3, 0.5f};
  ls.RealLineTo(o0, o1);
  ls.RealLineTo(20.0f, 1.0f, 30.0f, 1.0f);
  EXPECT_EQ(2u, hits.size());
  for (uint32_t p : px) ASSERT_EQ(0u, p) << "pick mode draws nothing";
  for (int32_t d : z) ASSERT_EQ(0, d);
  const struct {
    unsigned v;
    int n;
  } bits[] = {{0, 0}, {1, 1}, {2, 2}, {255, 8}, {256, 9}, {0xFFFFFFFFu, 32}};
  for (const auto& k : bits) EXPECT_EQ(k.n, LLameCountBits(k.v)) << k.v;
}

}  // namespace

namespace {

TEST(CPB_LineScanner, ReciprocalTable) {
  CPB_LineScanner ls;  // fills the table
  EXPECT_FLOAT_EQ(16.0f / 0.5f, gDivTable[1024]);
  EXPECT_FLOAT_EQ(16.0f / -1023.5f, gDivTable[0]);
  const struct {
    float d, want;
  } cases[] = {{10.0f, 16.0f / (1184.0f - 1023.5f)}, {-3.0f, 16.0f / (976.0f - 1023.5f)}, {100.0f, 0.01f},
               {-64.0f, -1.0f / 64.0f}, {63.99f, 16.0f / (2047.0f - 1023.5f)}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(c.want, PB_FastReciprocal(c.d)) << c.d;
}

}  // namespace

namespace {

TEST(CPB_LineScanner, ClipOutsideHackLastsOneClip) {
  std::vector<uint32_t> px(16 * 16, 0);
  CPB_PixelBucket b = DescribeBucket(reinterpret_cast<unsigned char*>(px.data()), 16, 16, 64, 32, true, 0);
  b.mValid = 1;
  CPB_LineScanner ls;
  ls.bucket = &b;
  ls.clip = CPB_Rect{0, 0, 16, 16};
  float x0 = -5, y0 = 8, z0 = 0.5f, x1 = 30, y1 = 8, z1 = 0.5f;
  ASSERT_TRUE(ls.ClipRealLine(x0, y0, z0, x1, y1, z1));
  EXPECT_FLOAT_EQ(1.0f, x0) << "one pixel inside the bucket";
  EXPECT_FLOAT_EQ(14.0f, x1);
  gClipOutsideHack = true;
  x0 = -5;
  x1 = 30;
  ASSERT_TRUE(ls.ClipRealLine(x0, y0, z0, x1, y1, z1));
  EXPECT_FLOAT_EQ(1.0f, x0) << "clip + 1";
  EXPECT_FLOAT_EQ(15.0f, x1) << "clip - 1, no bucket margin";
  EXPECT_FALSE(gClipOutsideHack) << "used up";
}

}  // namespace

namespace {

TEST(CPB_LineScanner, AttributeClipperMovesDepthAndVectors) {
  std::vector<uint32_t> px(32 * 32, 0);
  CPB_PixelBucket b = DescribeBucket(reinterpret_cast<unsigned char*>(px.data()), 32, 32, 128, 32, true, 0);
  b.mValid = 1;
  CPB_LineScanner ls;
  ls.bucket = &b;
  ls.clip = CPB_Rect{0, 0, 32, 32};
  const struct {
    bool hack;
    float x0, x1;
    bool kept;
    float lo, hi;  // the x range after clipping
  } cases[] = {
      {true, -10, 20, true, 0, 20},   {true, 20, -10, true, 0, 20},  // either end may be cut
      {false, -10, 40, true, 1, 30},  // one pixel inside the bucket
      {true, -10, 40, true, 0, 32},   {true, -20, -5, false, 0, 0},
  };
  for (const auto& c : cases) {
    float x0 = c.x0, y0 = 5, z0 = 0, x1 = c.x1, y1 = 5, z1 = 1;
    CPB_Point3d A0{0, 0, 0}, A1{30, 30, 30}, B0{1, 2, 0}, B1{1, 2, 0};
    CPB_Point3d *a0 = &A0, *a1 = &A1, *b0 = &B0, *b1 = &B1;
    gClipOutsideHack = c.hack;
    ASSERT_EQ(c.kept, ls.ClipRealLine(x0, y0, z0, x1, y1, z1, &a0, &a1, &b0, &b1)) << c.x0;
    EXPECT_FALSE(gClipOutsideHack) << "used up";
    if (!c.kept) continue;
    EXPECT_FLOAT_EQ(c.lo, std::min(x0, x1)) << c.x0;
    EXPECT_FLOAT_EQ(c.hi, std::max(x0, x1)) << c.x0;
    // Depth and attributes follow their end: both ran from the first end
    // given (z 0, attribute 0) to the second (z 1, attribute 30).
    const float t0 = (x0 - c.x0) / (c.x1 - c.x0), t1 = (x1 - c.x0) / (c.x1 - c.x0);
    EXPECT_NEAR(t0, z0, 1e-5f);
    EXPECT_NEAR(t1, z1, 1e-5f);
    EXPECT_NEAR(30 * t0, a0->x, 1e-4f);
    EXPECT_NEAR(30 * t1, a1->z, 1e-4f);
    EXPECT_FLOAT_EQ(2.0f, b0->y) << "the second pair moves too (constant here)";
  }
  // A missing vector leaves its pair out.
  float x0 = -10, y0 = 5, z0 = 0, x1 = 20, y1 = 5, z1 = 1;
  CPB_Point3d A0{0, 0, 0};
  CPB_Point3d* a0 = &A0;
  gClipOutsideHack = true;
  ASSERT_TRUE(ls.ClipRealLine(x0, y0, z0, x1, y1, z1, &a0, nullptr, nullptr, nullptr));
  EXPECT_EQ(0.0f, A0.x);

  // Pick mode reports and never draws.
  std::vector<Hit> hits;
  ls.pickMode = 1;
  ls.pickProc = &Record;
  ls.pickProcData = &hits;
  x0 = -10, x1 = 20;
  EXPECT_FALSE(ls.ClipRealLine(x0, y0, z0, x1, y1, z1, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ(0, hits[0].x);
  // The point entry of pick mode.
  EXPECT_EQ(0, ls.PickClipRealPoint(5.0f, 6.0f, 0.5f));
  ASSERT_EQ(2u, hits.size());
  EXPECT_EQ(6, hits[1].y);
  EXPECT_EQ(1 << 26, hits[1].z);
  ls.PickClipRealPoint(-5.0f, 6.0f, 0.5f);
  EXPECT_EQ(2u, hits.size()) << "far outside the clip";
}

TEST(CPB_LineScanner, QuickAcceptanceKeepsInsideTheClip) {
  // A depth line reaching the clip's last column: with or without the
  // quick path, the pixels stay inside the clip rectangle.
  for (float x1 : {10.0f, 14.0f, 15.0f}) {
    DepthRig r(32, 0);
    r.ls.clip = CPB_Rect{0, 0, 16, 16};
    CPB_Point3d a{2, 5, 0.5f}, c{x1, 5, 0.5f};
    r.ls.RealLineTo(a, c);
    for (int x = 16; x < 32; ++x) EXPECT_EQ(0u, r.px.Get32(x, 5)) << x1 << " " << x;
    EXPECT_NE(0u, r.px.Get32(5, 5));
  }
}

}  // namespace
