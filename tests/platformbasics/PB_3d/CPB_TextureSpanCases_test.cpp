#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_TextureSpanFamilies.h"
#include "FlatSpanSquare.h"

// Worked cases of the textured span stages and instances, one table per
// stage, keyed by traits and mask.

namespace {

using pb_spans::Fetch;

constexpr uint8_t P = CPB_EnvSlot::kPlain, B = CPB_EnvSlot::kBilerp, A = CPB_EnvSlot::kBilerpA,
                  C = CPB_EnvSlot::kClampBilerp, T8 = CPB_EnvSlot::kTexel8;

// A few pixels of one scanline row: edges through the centres of columns
// x0 and x1 - 1, planes given directly with the origin at (0, 0).
struct Tiny {
  Tiny(unsigned depth, int texW = 4, int texH = 4, unsigned texBits = 32, int width = 8)
      : px(width, 4, depth), tex(texW, texH, texBits), z(static_cast<size_t>(width) * 4, INT32_MIN) {
    s.SetBucket(&px.b);
    s.SetClipRect(nullptr);
    s.mZBuffer = z.data();
    s.SetTexture(&tex.b, 0);
    s.mOriginX = s.mOriginY = 0;
    s.mZOrigin = 1000;
    s.mDZDX = s.mDZDY = 0;
    for (int k = 0; k < 5; ++k) s.mChannelOrigin[k] = s.mChannelDX[k] = s.mChannelDY[k] = 0;
    InitMultiplyTables(1);
  }
  // Colour planes at a constant channel value c (c x 2^17).
  void Colour(double c) {
    for (int k = 0; k < 3; ++k) s.mChannelOrigin[k] = static_cast<int32_t>(c * 131072.0);
  }
  // Texel coordinates constant at the centre of texel (col, row).
  void AtTexel(int col, int row) {
    s.mChannelOrigin[3] = col * 0x20000 + 0x10000;
    s.mChannelOrigin[4] = row * 0x20000 + 0x10000;
  }
  int Run(const CPB_EnvSlot& slot, int x0, int x1, int y0 = 0, int y1 = 1) {
    s.mEdgeX[0] = x0 * 4096 + 2048;
    s.mEdgeX[1] = (x1 - 1) * 4096 + 2048;
    s.mEdgeDX[0] = s.mEdgeDX[1] = 0;
    return PB_TextureSpanProc(slot)(&s, 0, 1, y0, y1);
  }
  uint32_t Px(int x, int y = 0) const { return px.b.mPixelBits == 16 ? px.Get16(x, y) : px.Get32(x, y); }
  TestBucket px, tex;
  std::vector<int32_t> z;
  CPB_ScannerTexture s;
};

// ---- the frame and depth-only procedures of every texel traits ----

TEST(CPB_TextureSpanCases, DepthOnlyOfEveryTraits) {
  for (uint8_t t : {P, B, A, C, T8}) {
    // Row 21 from column 12: 100 + 20 + 2 x 5 + 1 x (-3) = 127, then 132.
    TestBucket px(48, 24, 32);
    std::vector<int32_t> z(48 * 24, INT32_MIN);
    CPB_ScannerTexture s;
    s.SetBucket(&px.b);
    s.SetClipRect(nullptr);
    s.mZBuffer = z.data();
    s.mOriginX = 10;
    s.mOriginY = 20;
    s.mZOrigin = 100;
    s.mZOffset = 20;
    s.mDZDX = 5;
    s.mDZDY = -3;
    s.mEdgeX[0] = 12 * 4096 + 2048;
    s.mEdgeX[1] = 13 * 4096 + 2048;
    s.mEdgeDX[0] = s.mEdgeDX[1] = 0;
    z[21 * 48 + 13] = 200;
    EXPECT_EQ(22, PB_TextureSpanProc(CPB_EnvSlot{0x4, t})(&s, 0, 1, 21, 22)) << int(t);
    EXPECT_EQ(127, z[21 * 48 + 12]) << int(t);
    EXPECT_EQ(132, z[21 * 48 + 13]) << "the write-only form replaces a nearer entry";
    z[21 * 48 + 13] = 200;
    PB_TextureSpanProc(CPB_EnvSlot{0xc, t})(&s, 0, 1, 21, 22);
    EXPECT_EQ(200, z[21 * 48 + 13]) << "the test-and-write form keeps it";
    EXPECT_EQ(0u, px.Get32(12, 21)) << "no colour";
    // Span ends: xL 0x2800, xR 0x6000 cover columns 2 to 5.
    std::fill(z.begin(), z.end(), INT32_MIN);
    s.mEdgeX[0] = 0x2800;
    s.mEdgeX[1] = 0x6000;
    PB_TextureSpanProc(CPB_EnvSlot{0x4, t})(&s, 0, 1, 3, 4);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(x >= 2 && x <= 5, z[3 * 48 + x] != INT32_MIN) << int(t) << " " << x;
  }
}

// ---- texture coordinates ----

TEST(CPB_TextureSpanCases, QuotientConversion) {
  using pb_spans::PB_FloatToFixed25;
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float v;
    int32_t want;
  } cases[] = {{-0.75f / 33554432.0f, 0},  {1.9f / 33554432.0f, 1},  {0.5f, 0x1000000}, {-0.5f, -0x1000000},
               {63.99f, 2147148160},       {64.0f, INT32_MIN},       {-64.0f, INT32_MIN}, {-65.0f, INT32_MIN},
               {inf, INT32_MIN},           {-inf, INT32_MIN},        {std::nanf(""), INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(c.want, PB_FloatToFixed25(c.v)) << c.v;
}

TEST(CPB_TextureSpanCases, PerspectiveRunLengths) {
  const struct {
    int32_t zdx;
    int shift;
  } cases[] = {{0, 6},       {31, 6},      {32, 5},      {2047, 5},     {2048, 4},   {524287, 4},
               {524288, 3},  {-31, 6},     {-32, 5},     {-2048, 4},    {INT32_MIN, 3}, {INT32_MAX, 3}};
  for (const auto& c : cases) EXPECT_EQ(c.shift, pb_spans::PB_PerspectiveRunShift(c.zdx)) << c.zdx;
}

TEST(CPB_TextureSpanCases, HundredPixelSpanRunsOf32) {
  // zDX 100 gives runs of 32 pixels. 1/w grows by 1 every 32 pixels from 1
  // while u/w stays 3.75 (960 texels), so the quotients at the run ends are
  // exact: 960, 480, 320, 240 and 192 texels at x0, +32, +64, +96 and +128,
  // five reciprocals. Inside a run the column steps linearly towards the
  // next one; the last run stops at x0 + 100 but still aims at x0 + 128.
  Tiny t(32, 1024, 1, 32, 104);
  t.tex.Paint([](int x, int) { return static_cast<uint32_t>(x); });
  t.s.mUMask = 1023;
  t.s.mVMask = 0;
  t.s.mOriginX = 2;
  t.s.mDZDX = 100;
  t.s.mDZDXf = 1.0f / 32.0f;
  t.s.mDZDYf = 0.0f;
  t.s.mPerspOrigin[0] = 1.0f;
  t.s.mPerspOrigin[1] = 3.75f;
  t.s.mPerspOrigin[2] = 0.0f;
  for (int k = 3; k < 5; ++k) t.s.mChannelDXf[k] = t.s.mChannelDYf[k] = 0.0f;
  t.Run(CPB_EnvSlot{0x19d00, P}, 2, 102);
  const int32_t ends[5] = {960, 480, 320, 240, 192};
  for (int i = 0; i < 100; ++i) {
    const int run = i / 32;
    const int32_t step = ((ends[run + 1] - ends[run]) * 0x20000) >> 5;
    const uint32_t want = static_cast<uint32_t>((ends[run] * 0x20000 + (i - run * 32) * step) >> 17);
    EXPECT_EQ(want, t.Px(2 + i)) << "pixel " << i;
  }
  // Runs of 64 would give 640 at +32; a last run aimed at the span's end
  // (1/w 4.125) would give 234 at +99.
  const struct {
    int i;
    uint32_t col;
  } marks[] = {{0, 960}, {16, 720}, {32, 480}, {64, 320}, {96, 240}, {97, 238}, {99, 235}};
  for (const auto& m : marks) EXPECT_EQ(m.col, t.Px(2 + m.i)) << "pixel " << m.i;
  EXPECT_EQ(0u, t.Px(1)) << "left of the span";
  EXPECT_EQ(0u, t.Px(102)) << "right of the span";
}

TEST(CPB_TextureSpanCases, FlatDepthIsOneRun) {
  // zDX 0: the whole 200-pixel span is one run stepping by the first 64
  // pixels' slope. 1/w is 1 and u runs from -64 units by 65536.5 a pixel,
  // so the step truncates to 65536 and pixel 128 reads column 63, where the
  // exact u (and runs re-aimed every 64 pixels) would reach column 64.
  Tiny t(32, 256, 1, 32, 208);
  t.tex.Paint([](int x, int) { return static_cast<uint32_t>(x); });
  t.s.mUMask = 255;
  t.s.mVMask = 0;
  t.s.mOriginX = 2;
  t.s.mDZDX = 0;
  t.s.mDZDXf = t.s.mDZDYf = 0.0f;
  t.s.mPerspOrigin[0] = 1.0f;
  t.s.mPerspOrigin[1] = -std::ldexp(1.0f, -19);
  t.s.mPerspOrigin[2] = 0.0f;
  for (int k = 3; k < 5; ++k) t.s.mChannelDXf[k] = t.s.mChannelDYf[k] = 0.0f;
  t.s.mChannelDXf[3] = std::ldexp(1.0f, -9) + std::ldexp(1.0f, -26);
  t.Run(CPB_EnvSlot{0x19d00, P}, 2, 202);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(((static_cast<uint32_t>(-64 + 65536 * i)) >> 17) & 255u, t.Px(2 + i)) << "pixel " << i;
  EXPECT_EQ(255u, t.Px(2)) << "u -64 is the last column";
  EXPECT_EQ(63u, t.Px(2 + 128));
  EXPECT_EQ(99u, t.Px(2 + 199));
}

TEST(CPB_TextureSpanCases, AffineAndPerspectiveCoordinates) {
  // A texture whose column k holds k: the pixel shows which column it read.
  const struct {
    uint32_t mask;
    int32_t u0, du;
    int mip;
    uint32_t cols[4];
  } cases[] = {
      {0x11d00, 0, 0x20000, 0, {0, 1, 2, 3}},               // one texel per pixel
      {0x11d00, -0x20000, 0x20000, 0, {7, 0, 1, 2}},        // one texel left of column 0 wraps to the last
      {0x11d00, -1, 0, 0, {7, 7, 7, 7}},                    // U = -1 is the last column
      {0x11d00, 0x40000, 3, 2, {0, 0, 0, 0}},               // the step is shifted on its own: 3 >> 2 = 0
      {0x11d00, 0x80000, 0x40000, 1, {2, 3, 4, 5}},         // level 1 halves u
      {0x19d00, 0, 0, 0, {0, 0, 0, 0}},                     // perspective, see below
  };
  for (const auto& c : cases) {
    Tiny t(32, 8, 1);
    t.tex.Paint([](int x, int) { return static_cast<uint32_t>(x); });
    t.s.mUMask = 7;
    t.s.mMipShift = c.mip;
    t.s.mChannelOrigin[3] = c.u0;
    t.s.mChannelDX[3] = c.du;
    if (c.mask & 0x8000) {
      // u/w over 1/w: 0.5 of 256 texels is column 128 & 7 = 0 at every pixel.
      t.s.mPerspOrigin[0] = 2.0f;
      t.s.mPerspOrigin[1] = 1.0f;
      t.s.mPerspOrigin[2] = 0.0f;
      t.s.mDZDXf = t.s.mDZDYf = 0.0f;
      for (int k = 3; k < 5; ++k) t.s.mChannelDXf[k] = t.s.mChannelDYf[k] = 0.0f;
    }
    t.Run(CPB_EnvSlot{c.mask, P}, 0, 4);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(c.cols[x], t.Px(x)) << std::hex << c.mask << " " << c.u0 << " x " << x;
  }
  // A 1/w plane of 0 divides by zero: the quotient becomes -2^31, the span
  // is drawn and every read stays inside the texture.
  Tiny t(32, 8, 1);
  t.tex.Paint([](int x, int) { return static_cast<uint32_t>(0x100 + x); });
  t.s.mUMask = 7;
  t.s.mPerspOrigin[0] = t.s.mPerspOrigin[1] = t.s.mPerspOrigin[2] = 0.0f;
  t.s.mDZDXf = t.s.mDZDYf = 0.0f;
  t.Run(CPB_EnvSlot{0x19d00, P}, 0, 4);
  EXPECT_EQ(0x100u, t.Px(0)) << "-2^31 reads column 0";
}

// ---- texel filters ----

TEST(CPB_TextureSpanCases, BilinearFilters) {
  TestBucket tex(4, 4, 32);
  tex.Paint([](int, int) { return 0x11111111u; });
  tex.Set32(0, 0, 0xFF804020u);
  tex.Set32(1, 0, 0x20FE8040u);
  tex.Set32(0, 1, 0x10203040u);
  tex.Set32(1, 1, 0xFFFFFFFFu);
  tex.Set32(3, 3, 0x80336699u);
  const CPB_PixelBucket* b = &tex.b;
  const struct {
    int filter;
    uint32_t u, v, want;
  } cases[] = {
      {kPB_FilterBilerp, 0x8000, 0x10000, 0x8678584A},      // fu 1, fv 2
      {kPB_FilterClampBilerp, 0x8000, 0x10000, 0x8678584A},
      {kPB_FilterBilerp, 0, 0, 0xFC804020},                 // fractions 0: t00 cut to multiples of 4
      {kPB_FilterBilerpA, 0, 0, 0xFF804020},                // ... exact with 8-bit weights
      {kPB_FilterClampBilerp, 0x60000 + 0x18000, 0x60000 + 0x18000, 0x80306498},  // past the last texel
      {kPB_FilterClampBilerp, 0x40000, 0x40000, 0x10101010},                        // (2, 2) & 0xFC
      {kPB_FilterClampBilerp, 0xFFFF8000u, 0xFFFF8000u, 0xFC804020},               // left of and above: (0, 0)
      {kPB_FilterBilerp, 0xFFFF8000u, 0xFFFF8000u, 0x9B513021},                    // wraps to the far corner
      {kPB_FilterNearest, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x80336699},
  };
  for (const auto& c : cases) {
    uint32_t got = 0;
    switch (c.filter) {
      case kPB_FilterNearest: got = Fetch<kPB_FilterNearest>(b, 3, 3, c.u, c.v); break;
      case kPB_FilterBilerp: got = Fetch<kPB_FilterBilerp>(b, 3, 3, c.u, c.v); break;
      case kPB_FilterBilerpA: got = Fetch<kPB_FilterBilerpA>(b, 3, 3, c.u, c.v); break;
      default: got = Fetch<kPB_FilterClampBilerp>(b, 3, 3, c.u, c.v); break;
    }
    EXPECT_EQ(c.want, got) << c.filter << " " << std::hex << c.u << " " << c.v;
  }
  // Uniform textures lose the two low bits of every byte; BilerpA halfway
  // between alpha 0 and 255 gives 127.
  const struct {
    uint32_t texel, want;
  } uniform[] = {{0xFFFFFFFF, 0xFCFCFCFC}, {0x66666666, 0x64646464}, {0x03030303, 0}};
  for (const auto& c : uniform) {
    TestBucket u(2, 2, 32);
    u.Paint([&](int, int) { return c.texel; });
    EXPECT_EQ(c.want, Fetch<kPB_FilterBilerp>(&u.b, 1, 1, 0x12345, 0x2468a)) << std::hex << c.texel;
  }
  TestBucket h(2, 1, 32);
  h.Set32(0, 0, 0x00000000u);
  h.Set32(1, 0, 0xFF000000u);
  EXPECT_EQ(127u, Fetch<kPB_FilterBilerpA>(&h.b, 1, 0, 128u << 9, 0) >> 24);
  EXPECT_EQ(127u, Fetch<kPB_FilterBilerpA>(&h.b, 1, 0, 0x20000 | 128u << 9, 0) >> 24) << "either order";
}

// ---- pixel values of the RGB-texture, texture and 8-bit instances ----

TEST(CPB_TextureSpanCases, ModulatedTexels) {
  const struct {
    uint32_t texel;
    double colour;
    uint32_t want;
  } cases[] = {
      {0x00ffffff, 128.0, 0xf8f8f8}, {0x00ffffff, 0.0, 0},        {0x00ffffff, 255.0, 0xffffff},
      {0x00000000, 255.0, 0xfefefe}, {0x80402010, 64.0, 0x201008}, {0x00ffffff, 127.5, 0xf6f6f6},
      {0x00ffffff, 129.5, 0xfafafa}, {0x00070707, 128.0, 0},
      {0x00ffffff, 300.0, 0xffffff},  // columns held inside their row
      {0x00ffffff, -5.0, 0},
  };
  for (const auto& c : cases) {
    Tiny t(32);
    t.tex.Paint([&](int, int) { return c.texel; });
    t.Colour(c.colour);
    t.Run(CPB_EnvSlot{0x16d01, P}, 0, 2);
    EXPECT_EQ(c.want, t.Px(1)) << std::hex << c.texel << " " << c.colour;
  }
  // Four white texels filter to 252, the same row as a white texel.
  Tiny t(32);
  t.tex.Paint([](int, int) { return 0xffffffffu; });
  t.Colour(128.0);
  t.Run(CPB_EnvSlot{0x16d01, B}, 0, 2);
  EXPECT_EQ(0xf8f8f8u, t.Px(1));
}

TEST(CPB_TextureSpanCases, WritesOfTheTextureInstances) {
  const struct {
    uint32_t mask;
    uint8_t traits;
    int alpha;
    bool invert;
    uint32_t texel, dest, want;
    bool zWritten;
  } cases[] = {
      {0x11d00, B, 256, true, 0xffffffff, 0, 0xfcfcfcfc, false},
      {0x11d00, B, 256, true, 0x80336699, 0, 0x80306498, false},   // the top byte reaches the pixel
      {0x11d24, P, 0, true, 0x80ffffff, 0x12345678, 0x12345678, true},
      {0x11d20, P, 255, true, 0x80ffffff, 0x12345678, 0x80ffffff, false},
      {0x11d20, P, 64, true, 0x80ffffff, 0, 0x203f3f3f, false},     // all four lanes blend
      {0x16d21, P, 128, true, 0x00ffffff, 0xff804020, 0x7fbc9c8c, false},
      {0x16d21, P, 128, true, 0x00102030, 0xff804020, 0x7f483028, false},  // source 0x00102030
      // Texel alpha: the inverted table reads alpha 0 as opaque.
      {0x211d20, P, 256, true, 0x00336699, 0x11111111, 0x00336699, false},
      {0x211d24, P, 256, true, 0xff336699, 0x11111111, 0x11111111, true},  // weight 0 still writes z
      {0x211d20, P, 256, false, 0xff336699, 0x11111111, 0xff336699, false},
      {0x211d20, P, 256, false, 0x01ffffff, 0x00000000, 0x00000000, false},  // w = 1: every lane floor(x / 256)
      {0x211d20, P, 255, false, 0xffffffff, 0xff000000, 0xfffdfdfd, false},  // 65025: w 254, never opaque
      {0x211d20, P, 128, true, 0x80ff0000, 0x000000ff, 0x1f3e00c0, false},   // w 63 (entry 127 x 128)
  };
  for (const auto& c : cases) {
    Tiny t(32);
    t.tex.Paint([&](int, int) { return c.texel; });
    t.px.Paint([&](int, int) { return c.dest; });
    t.s.mAlpha = c.alpha;
    t.s.SetAlphaTableInvert(c.invert ? 1 : 0);
    t.Colour(128.0);
    t.Run(CPB_EnvSlot{c.mask, c.traits}, 0, 2);
    EXPECT_EQ(c.want, t.Px(1)) << std::hex << c.mask << " " << c.texel;
    EXPECT_EQ(c.zWritten, t.z[1] == 1000) << std::hex << c.mask;
  }
}

TEST(CPB_TextureSpanCases, SixteenBitPixels) {
  const struct {
    uint32_t mask;
    int alpha;
    int r, g, b;  // layout
    uint32_t texel, dest, want;
  } cases[] = {
      {0x80011d80, 256, 5, 5, 5, 0x00808080, 0, 0x4210},   // 16 in every field
      {0x80011d80, 256, 5, 5, 5, 0xffffffff, 0, 0x7fff},   // bit 15 clear
      {0x80011d80, 256, 5, 6, 5, 0x00808080, 0, 0x8410},   // the current layout's fields
      {0x80011d80, 256, 5, 6, 5, 0x00ffffff, 0, 0xffdf},
      {0x80011da0, 255, 5, 5, 5, 0x00ffffff, 0, 0x7fff},   // alpha 255 stores unblended
      {0x80011da0, 0, 5, 5, 5, 0x00ffffff, 0x1234, 0x1234},
  };
  for (const auto& c : cases) {
    PB_Set16BitShifts(c.r, c.g, c.b);
    Tiny t(16);
    t.tex.Paint([&](int, int) { return c.texel; });
    t.px.Paint([&](int, int) { return c.dest; });
    t.s.mAlpha = c.alpha;
    t.Run(CPB_EnvSlot{c.mask, P}, 0, 2);
    EXPECT_EQ(c.want, t.Px(1)) << std::hex << c.mask << " " << c.texel << " " << std::dec << c.g;
  }
  PB_Set16BitShifts(5, 5, 5);
  // The dithered 16-bit weight: alpha 249 is 32 (the pixel) where the
  // ordered-dither entry is 240 or 232, 31 elsewhere.
  PB_Set16BitShifts(5, 5, 5);
  TestBucket px(4, 4, 16);
  std::vector<int32_t> z(16, 0);
  TestBucket tex(1, 1, 32);
  tex.Set32(0, 0, 0x00f8f8f8u);
  CPB_ScannerTexture s;
  SetFlatSquare(s, &px.b, &tex.b, 249);
  PB_TextureSpanProc(CPB_EnvSlot{0x80011da0, P})(&s, 0, 1, 0, 4);
  int full = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) full += px.Get16(x, y) == 0x7fff;
  EXPECT_EQ(2, full);
  EXPECT_EQ(0x7fffu, px.Get16(2, 1));
  EXPECT_EQ(0x7fffu, px.Get16(1, 3));
  EXPECT_EQ(0x7bdeu, px.Get16(0, 0)) << "31 of 31 x 32 / 32 = 30 per field";
}

TEST(CPB_TextureSpanCases, ScreenDoorCoverage) {
  // Cells of a 4 x 4 block that a dithered instance draws.
  const struct {
    uint32_t mask;
    uint8_t traits;
    int alpha;
    int cells;
  } cases[] = {{0x11d40, P, 8, 0},      {0x11d40, P, 9, 1},     {0x11d40, P, 82, 4},   {0x11d40, P, 83, 5},
               {0x11d40, P, 248, 15},   {0x11d40, P, 255, 16},  {0x191f60, T8, 128, 8}, {0x191f60, T8, 0, 0},
               {0x191f64, T8, 255, 16}, {0x211d60, P, 128, 8},  {0x80011dc0, P, 128, 8}};
  for (const auto& c : cases) {
    const bool is16 = (c.mask & 0x80) != 0;
    TestBucket px(4, 4, is16 ? 16 : 32);
    std::vector<int32_t> z(16, INT32_MIN);
    TestBucket tex(1, 1, c.traits == T8 ? 8 : 32);
    if (c.traits == T8)
      tex.Set8(0, 0, 0);  // weight 255 x alpha
    else
      tex.Set32(0, 0, 0x00ffffffu);
    CPB_ScannerTexture s;
    SetFlatSquare(s, &px.b, &tex.b, c.alpha);
    s.mZBuffer = z.data();
    s.mFlatColor = 0xffffffffu;
    s.mZOrigin = 5;
    s.mDZDX = s.mDZDY = 0;
    PB_TextureSpanProc(CPB_EnvSlot{c.mask, c.traits})(&s, 0, 1, 0, 4);
    int drawn = 0, zs = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        drawn += (is16 ? px.Get16(x, y) : px.Get32(x, y)) != 0;
        zs += z[y * 4 + x] == 5;
      }
    EXPECT_EQ(c.cells, drawn) << std::hex << c.mask << std::dec << " alpha " << c.alpha;
    if (c.mask & 0x4) {
      EXPECT_EQ(c.cells, zs) << "z only where drawn";
    }
  }
}

TEST(CPB_TextureSpanCases, CoverageTexels) {
  // The colour word over the blend source by table[texel] x alpha.
  const struct {
    uint32_t mask;
    int alpha;
    bool invert;
    uint8_t texel;
    uint32_t want;  // at (1, 0), source 0x10203040, colour 0xff8040c0
    bool zWritten;
  } cases[] = {
      {0x191f24, 256, true, 255, 0x10203040, true},   // weight 0: the source pixel, z still written
      {0x191f20, 256, true, 0, 0xff8040c0, false},    // 0xff00: the colour word exactly
      {0x191f20, 255, true, 0, 0xfd7f3fbf, false},    // 65025: k 254
      {0x191f20, 0, true, 0, 0x10203040, false},      // alpha 0 undithered: the source
      {0x191f20, 256, false, 128, 0x87503880, false}, // k 128
  };
  for (const auto& c : cases) {
    Tiny t(32, 4, 4, 8);
    t.tex.Paint([&](int, int) { return c.texel; });
    TestBucket source(8, 4, 32);
    source.Paint([](int, int) { return 0x10203040u; });
    t.s.mBlendSource = source.b;
    t.s.mFlatColor = 0xff8040c0u;
    t.s.mAlpha = c.alpha;
    t.s.SetAlphaTableInvert(c.invert ? 1 : 0);
    t.Run(CPB_EnvSlot{c.mask, T8}, 0, 2);
    EXPECT_EQ(c.want, t.Px(1)) << std::hex << c.mask << " " << int(c.texel) << " " << std::dec << c.alpha;
    EXPECT_EQ(c.zWritten, t.z[1] == 1000);
  }
  // A blend source smaller than the destination is not read: the
  // destination stands in.
  Tiny t(32, 4, 4, 8);
  t.tex.Paint([](int, int) { return 255u; });
  t.px.Paint([](int, int) { return 0x55555555u; });
  TestBucket small(2, 2, 32);
  small.Paint([](int, int) { return 0x10203040u; });
  t.s.mBlendSource = small.b;
  t.Run(CPB_EnvSlot{0x191f20, T8}, 0, 4);
  EXPECT_EQ(0x55555555u, t.Px(3));
  // Bottom-up 8-bit levels are addressed row by row all the same.
  TestBucket up(2, 2, 8, false);
  up.Set8(0, 0, 0);
  up.Set8(1, 0, 0);
  up.Set8(0, 1, 255);
  up.Set8(1, 1, 255);
  Tiny u(32, 2, 2, 8);
  u.s.SetTexture(&up.b, 0);
  u.s.mFlatColor = 0xffffffffu;
  u.s.mChannelOrigin[4] = 0x30000;  // row 1, whatever the jitter
  u.Run(CPB_EnvSlot{0x191f20, T8}, 0, 2);
  EXPECT_EQ(0u, u.Px(1)) << "row 1 is transparent";
}

// ---- the point-sampled factories ----

TEST(CPB_TextureSpanCases, PointSampledSelection) {
  const struct {
    uint32_t mode;
    int alpha;
    bool z;
    uint32_t add;  // added to the base; ~0u: nothing drawn; 0x4 / 0xc depth-only
    bool depthOnly;
  } cases[] = {{14, 256, false, 0, false},   {8, 256, false, ~0u, false}, {12, 256, false, ~0u, false},
               {8, 100, true, 0x4, true},    {12, 100, true, 0xc, true},  {0x12, 128, true, 0x40, false},
               {0x12, 256, true, 0, false},  {0x12, -5, true, 0, false},  {0x16, 100, true, 0x48, false},
               {0x1a, 100, true, 0x44, false}, {0x1e, 100, true, 0x4c, false}, {0xe, 100, true, 0x2c, false},
               {0x1e, 128, true, 0x4c, false}, {0x1e, 128, false, 0x40, false},
               {0, 256, true, ~0u, false},   {4, 256, true, ~0u, false},  {3, 256, true, ~0u, false},
               {0x22, 256, true, ~0u, false}};
  int32_t zmem[4] = {};
  for (int bits : {32, 16}) {
    const uint32_t d16 = bits == 16 ? 0x80000080u : 0u;
    for (const auto& c : cases) {
      CPB_ScannerTexture s;
      CPB_PixelBucket tex{};
      tex.mPixelBits = 32;
      s.mBucket.mValid = 1;
      s.mBucket.mPixelBits = bits;
      s.mTexture = &tex;
      s.mZBuffer = c.z ? zmem : nullptr;
      s.mAlpha = c.alpha;
      s.mMode = c.mode;
      const CPB_TextureSlots got = PB_SelectTextureSlots(&s);
      const uint32_t wantA = c.add == ~0u ? 0u : c.depthOnly ? c.add : (0x11d00u | d16 | c.add);
      const uint32_t wantP = c.add == ~0u ? 0u : c.depthOnly ? c.add : (0x19d00u | d16 | c.add);
      EXPECT_EQ(wantA, got.affine.mask) << bits << " mode " << std::hex << c.mode << std::dec << " " << c.alpha;
      EXPECT_EQ(wantP, got.persp.mask) << bits << " mode " << std::hex << c.mode;
      EXPECT_EQ(P, got.affine.traits);
      if (c.depthOnly) {
        EXPECT_EQ(PB_TextureSpanProc(got.affine), PB_TextureSpanProc(got.persp)) << "one depth-only procedure";
      }
    }
  }
}

}  // namespace

namespace {

// The texture scanner chooses the coverage spans for an 8-bit texture and
// draws a polygon with them: the colour word where the (inverted) coverage
// is opaque, the blend source where it is clear.
TEST(CPB_TextureSpanCases, CoverageTexturePolygon) {
  for (uint8_t persp : {0, 1}) {
    TestBucket px(16, 16, 32);
    px.Paint([](int, int) { return 0x11223344u; });
    TestBucket tex(2, 2, 8);
    tex.Paint([](int x, int y) { return ((x ^ y) & 1) ? 255u : 0u; });
    CPB_ScannerTexture s;
    s.SetBucket(&px.b);
    s.SetClipRect(nullptr);
    s.mMode = 2;
    s.mAlpha = 256;
    s.mPerspective = persp;
    s.mFlatColor = 0xff0000ffu;
    s.SetTexture(&tex.b, 0);
    s.UpdateScanner();
    ASSERT_EQ(CPB_EnvSlot::kTexel8, s.mTextureSlots.affine.traits);
    CPB_Point3d pts[4] = {{0, 0, 0.5f}, {16, 0, 0.5f}, {16, 16, 0.5f}, {0, 16, 0.5f}};
    CPB_Point2d uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};  // one texture across: 8 x 8 pixels a texel
    const unsigned idx[4] = {0, 1, 2, 3};
    s.mWholePolygons = 1;
    s.ScanPlaneUV_NP(pts, uv, idx, nullptr, 4);
    EXPECT_EQ(0xff0000ffu, px.Get32(3, 3)) << int(persp) << ": texel 0 is opaque";
    EXPECT_EQ(0x11223344u, px.Get32(12, 3)) << int(persp) << ": texel 255 shows the source";
    EXPECT_EQ(0x11223344u, px.Get32(3, 12));
    EXPECT_EQ(0xff0000ffu, px.Get32(12, 12));
  }
}

}  // namespace
