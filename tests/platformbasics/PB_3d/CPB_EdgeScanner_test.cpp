/*
 * Checks the Gouraud edge-scanner templates at three levels: which instance the factory picks for
 * a mode, alpha and depth buffer; what a span writes; and what the pixel helpers return at their
 * limits. GRig joins a 48 x 40 target, a depth array and a scanner, so a test can draw whole
 * triangles through ScanPlane or set the edges and planes by hand and call one Proc. The random
 * test draws the same triangle in two rigs, one using the selected procedure and the other
 * ReferenceSpan, then compares colour and depth. ReferenceSpan takes its stages from the global
 * gRefMask, which must be set before the draw because the procedure signature has no parameter for
 * it.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../PixelTestBucket.h"
#include "CPB_EdgeScanner.h"
#include "CPB_ScannerGouraud.h"

namespace {

// Per-pixel reference of the Gouraud span, stages chosen at run time from
// the mask, plane values computed directly at every pixel.
uint32_t gRefMask = 0;

int ReferenceSpan(CPB_Scanner* s, unsigned edgeA, unsigned edgeB, int yStart, int yEnd) {
  // An empty band returns before the edges are stepped, so they keep their positions.
  if (yEnd <= yStart) return yEnd;
  // The edges may arrive in either order. Equal x is settled by slope, because two edges that
  // start at one vertex part only on later rows.
  const bool aRight = s->mEdgeX[edgeA] > s->mEdgeX[edgeB] ||
                      (s->mEdgeX[edgeA] == s->mEdgeX[edgeB] && s->mEdgeDX[edgeA] > s->mEdgeDX[edgeB]);
  const unsigned l = aRight ? edgeB : edgeA, r = aRight ? edgeA : edgeB;
  const bool is16 = s->mBucket.mPixelBits == 16;
  const uint32_t a = static_cast<uint32_t>(s->mAlpha);
  for (int y = yStart; y < yEnd; ++y) {
    // Edges are 20.12 values for row yStart. Each row is computed afresh in 64 bits, so a steep
    // edge cannot overflow before it is clipped.
    const int64_t xl = static_cast<int64_t>(s->mEdgeX[l]) + static_cast<int64_t>(y - yStart) * s->mEdgeDX[l];
    const int64_t xr = static_cast<int64_t>(s->mEdgeX[r]) + static_cast<int64_t>(y - yStart) * s->mEdgeDX[r];
    // Column x has its centre at x * 4096 + 2048, and a centre exactly on either edge is drawn. A
    // left edge of 2048 gives 4095 >> 12 = 0, and 2049 gives column 1; a right edge of 6144 gives
    // an exclusive end of 2, and 6143 gives 1.
    const int xs = std::max(static_cast<int>((xl + 2047) >> 12), s->mClipRect.left);
    const int xe = std::min(static_cast<int>((xr + 2048) >> 12), s->mClipRect.right);
    for (int x = xs; x < xe; ++x) {
      // Evaluates a plane at (x, y) from its value at the origin pixel. Unsigned arithmetic makes
      // negative distances and overflow wrap modulo 2^32, where signed overflow would be
      // undefined.
      auto at = [&](int32_t o, int32_t dx, int32_t dy) {
        return static_cast<uint32_t>(o) + static_cast<uint32_t>(x - s->mOriginX) * static_cast<uint32_t>(dx) +
               static_cast<uint32_t>(y - s->mOriginY) * static_cast<uint32_t>(dy);
      };
      const int32_t z = static_cast<int32_t>(at(s->mZOrigin, s->mDZDX, s->mDZDY) + static_cast<uint32_t>(s->mZOffset));
      const unsigned di = static_cast<unsigned>((y & 3) * 4 + (x & 3));
      int32_t* zp = s->mZBuffer ? s->mZBuffer + y * s->mBucket.mWidth + x : nullptr;
      // Larger z is nearer and equal z passes. The order of the stages matters: a pixel stopped by
      // the depth test or the screen door leaves the depth entry alone, while one with blend alpha
      // 0 has already written its depth when the colour is skipped.
      if ((gRefMask & 0x8) && *zp > z) continue;
      if ((gRefMask & 0x40) && !(gDitherMatrix[di] < a * 4096u)) continue;
      if (gRefMask & 0x4) *zp = z;
      if (!(gRefMask & 0x2)) continue;
      if ((gRefMask & 0x20) && a == 0) continue;
      const uint32_t R = at(s->mChannelOrigin[0], s->mChannelDX[0], s->mChannelDY[0]);
      const uint32_t G = at(s->mChannelOrigin[1], s->mChannelDX[1], s->mChannelDY[1]);
      const uint32_t B = at(s->mChannelOrigin[2], s->mChannelDX[2], s->mChannelDY[2]);
      unsigned char* p = s->mBucket.mRow0 + static_cast<intptr_t>(y) * s->mBucket.mRowStep;
      // Alpha 255 still selects the blend stage but stores the colour directly, so the destination
      // does not show through.
      const bool blend = (gRefMask & 0x20) && a < 255;
      if (is16) {
        uint16_t* px = reinterpret_cast<uint16_t*>(p) + x;
        const uint16_t c = PB_GouraudPixel16(R, G, B, gDitherMatrix[di]);
        *px = blend ? PB_Blend16(*px, c, a, static_cast<uint32_t>(gPB_QDitherMatrix[di])) : c;
      } else {
        uint32_t* px = reinterpret_cast<uint32_t*>(p) + x;
        const uint32_t c = PB_GouraudPixel32(R, G, B);
        *px = blend ? PB_Blend32(*px, c, a) : c;
      }
    }
  }
  // Leaves both edges at row yEnd, where a following band takes them up. The scanner under test
  // must leave the same state, or later bands of a triangle would differ.
  s->mEdgeX[l] = static_cast<int32_t>(static_cast<uint32_t>(s->mEdgeX[l]) +
                                      static_cast<uint32_t>(yEnd - yStart) * static_cast<uint32_t>(s->mEdgeDX[l]));
  s->mEdgeX[r] = static_cast<int32_t>(static_cast<uint32_t>(s->mEdgeX[r]) +
                                      static_cast<uint32_t>(yEnd - yStart) * static_cast<uint32_t>(s->mEdgeDX[r]));
  return yEnd;
}

// The scanner keeps a raw pointer into z, so a copied rig would still draw into the depth array of
// its source.
struct GRig {
  GRig(unsigned depth) : px(48, 40, depth), z(48 * 40, 0) {
    s.SetBucket(&px.b);
    s.SetClipRect(nullptr);
    s.mZBuffer = z.data();
  }
  TestBucket px;
  std::vector<int32_t> z;
  CPB_ScannerGouraud s;
};

TEST(TPB_EdgeScanner, FactoryChoosesByModeAlphaAndZBuffer) {
  typedef TPB_ScanFactory<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 3u> F32;
  typedef TPB_ScanFactory<C_Pixel16Texel32Env16, CPB_ScannerGouraud, 0x80000083u> F16;
  // Mode bits and mask bits for depth are crossed: mode 4 asks for the test, which is mask 8, and
  // mode 8 asks for the write, which is mask 4. Mode 6 at alpha 255 thus gives 0x3 | 0x8 | 0x20 =
  // 0x2b, and mode 10 at alpha 256 gives 0x3 | 0x4 = 0x7. A depth test with neither colour nor
  // depth write selects the empty procedure.
  const struct {
    uint32_t mode;
    int alpha;
    bool z;
    F32::Proc want;
  } cases[] = {
      {14, 256, true, &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0xf>::Proc},
      {14, 256, false, &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x3>::Proc},
      {0x1e, 128, true, &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x4f>::Proc},
      {14, 0, true, &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x2f>::Proc},
      {6, 255, true, &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x2b>::Proc},
      {10, 256, true, &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x7>::Proc},
      {0x12, 256, true, &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x3>::Proc},
      {8, 256, true, &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x4>::Proc},
      {12, 256, true, &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0xc>::Proc},
      {12, 256, false, &LocalScanTwoEdgesNULL<CPB_ScannerGouraud>},
      {4, 256, true, &LocalScanTwoEdgesNULL<CPB_ScannerGouraud>},
      {0, 256, true, &LocalScanTwoEdgesNULL<CPB_ScannerGouraud>},
      {0x23, 256, true, &LocalScanTwoEdgesNULL<CPB_ScannerGouraud>},
  };
  for (const auto& c : cases) {
    GRig r(32);
    r.s.mMode = c.mode;
    r.s.mAlpha = c.alpha;
    if (!c.z) r.s.mZBuffer = nullptr;
    EXPECT_EQ(c.want, F32::Select(&r.s)) << std::hex << c.mode << "/" << std::dec << c.alpha;
  }
  GRig r(16);
  // Depth-only mode drops the factory's base mask, so the 16-bit bits 0x80000080 appear only with
  // colour. Alpha is not set here; the mask expected for mode 14 has no translucency bit and so
  // relies on the scanner's initial alpha lying outside 0..255.
  r.s.mMode = 8;
  EXPECT_EQ((&TPB_EdgeScanner<C_Pixel16Texel32Env16, CPB_ScannerGouraud, 0x4>::Proc), F16::Select(&r.s));
  r.s.mMode = 14;
  EXPECT_EQ((&TPB_EdgeScanner<C_Pixel16Texel32Env16, CPB_ScannerGouraud, 0x8000008f>::Proc), F16::Select(&r.s));
}

TEST(TPB_EdgeScanner, EveryGouraudInstanceMatchesTheReference) {
  const uint32_t modes[] = {2, 6, 10, 14, 0x12, 0x16, 0x1a, 0x1e, 8, 12};
  const int alphas[] = {256, 255, 128, 9, 0};
  std::mt19937 rng(1234);
  // Positions reach past all four sides of the 48 x 40 target, so clipping is exercised too. The
  // engine's sequence is fixed by its seed, but the distribution's mapping may differ between
  // standard libraries.
  std::uniform_real_distribution<float> pos(-6.0f, 54.0f), depth(0.1f, 1.0f), col(0.0f, 1.0f);
  int compared = 0;
  for (unsigned depthBits : {32u, 16u}) {
    for (uint32_t mode : modes)
      for (int alpha : alphas)
        for (int trial = 0; trial < 6; ++trial) {
          CPB_Point3d pts[3], cols[3];
          for (int k = 0; k < 3; ++k) {
            pts[k] = CPB_Point3d{pos(rng), pos(rng), depth(rng)};
            cols[k] = CPB_Point3d{col(rng), col(rng), col(rng)};
          }
          const unsigned idx[3] = {0, 1, 2};
          GRig a(depthBits), b(depthBits);
          for (GRig* r : {&a, &b}) {
            r->px.Paint([](int x, int y) { return static_cast<uint32_t>(x * 2654435761u ^ y * 40503u); });
            // Depths rise by 7919 per entry to 1919 * 7919 = 15196561, which stays below 2^27, so
            // no two entries are equal.
            for (size_t i = 0; i < r->z.size(); ++i) r->z[i] = static_cast<int32_t>((i * 7919u) % (1u << 27));
            r->s.mMode = mode;
            r->s.mAlpha = alpha;
            r->s.mZOffset = 12345;
            r->s.UpdateScanner();
          }
          // The reference runs with the stages the factory chose.
          const uint32_t n = mode & ~0x10u;
          const bool translucent = alpha <= 255;
          // Rebuilds the factory's choice independently. Mode 0x1e at alpha 128 gives 0x3 | 0x8 |
          // 0x4 | 0x40 = 0x4f; mode 12 stays 0xc at any alpha, since translucency needs colour.
          gRefMask = (n & 0x2 ? 0x3u : 0u) | (n & 0x4 ? 0x8u : 0u) | (n & 0x8 ? 0x4u : 0u) |
                     (n & 0x2 && translucent ? ((mode & 0x10) ? 0x40u : 0x20u) : 0u);
          // Must follow UpdateScanner, which installs the selected procedure.
          b.s.mScanProc = &ReferenceSpan;
          a.s.ScanPlane(pts, cols, idx, nullptr, 3);
          b.s.ScanPlane(pts, cols, idx, nullptr, 3);
          ASSERT_EQ(b.px.Snapshot(), a.px.Snapshot()) << depthBits << " mode " << mode << " alpha " << alpha;
          ASSERT_EQ(b.z, a.z) << depthBits << " mode " << mode << " alpha " << alpha;
          ++compared;
        }
  }
  // Guards against a loop or list that silently shrinks and compares fewer than 600 triangles.
  EXPECT_EQ(2 * 10 * 5 * 6, compared);
}

TEST(TPB_EdgeScanner, StoresSaturateInsteadOfCarrying) {
  // Channels carry 17 fraction bits. On that scale 248u << 12 is 7.75, so 250 + 7.75 passes 255;
  // the expected 0x7fff keeps each five-bit field at 31 rather than spilling into its neighbour.
  const uint32_t c250 = 250u << 17;
  EXPECT_EQ(0x7fffu, PB_GouraudPixel16(c250, c250, c250, 248u << 12));
  EXPECT_EQ(0x7fffu, PB_GouraudPixel16(c250, c250, c250, 8u << 12));
  EXPECT_EQ(0x00FF0064u, PB_GouraudPixel32(300u << 17, 0xFFFFFFFFu, 100u << 17)) << "300 -> 255, negative -> 0";
  EXPECT_EQ(0x00646464u, PB_GouraudPixel32(100u << 17, 100u << 17, 100u << 17));
}

TEST(TPB_EdgeScanner, BilinearBlend) {
  // Four equal texels must come back unchanged in all four bytes, whatever rounding the two
  // weights bring.
  EXPECT_EQ(0x11223344u, PB_AlphaBlend32(0x11223344u, 0x11223344u, 0x11223344u, 0x11223344u, 77, 99, 0xff00ffu));
  // Equal rows: the blend of p00 and p10 by fx.
  EXPECT_EQ(0x007f007fu, PB_AlphaBlend32(0, 0x00ff00ffu, 0, 0x00ff00ffu, 128, 200, 0xff00ffu) & 0x00ff00ffu);
}

TEST(TPB_EdgeScanner, PackedColoursKeepVertexValuesExact) {
  GRig r(32);
  r.s.mMode = 2;
  r.s.UpdateScanner();
  CPB_Point3d pts[3] = {{0.5f, 0.5f, 0.5f}, {40.5f, 0.5f, 0.5f}, {0.5f, 30.5f, 0.5f}};
  const unsigned idx[3] = {0, 1, 2};
  // The packed-colour overload is expected to hold channels within 2..254: 0x01 becomes 0x02 and
  // 0xFF becomes 0xFE, while 0x64 and 0x32 pass unchanged. One rig serves all cases because mode 2
  // uses no depth, so each draw replaces the last.
  const struct {
    unsigned in, out;
  } cases[] = {{0x000000u, 0x020202u}, {0x010101u, 0x020202u}, {0xFFFFFFu, 0xFEFEFEu}, {0x643201u, 0x643202u}};
  for (const auto& c : cases) {
    unsigned cols[3] = {c.in, c.in, c.in};
    r.s.ScanPlane(pts, cols, idx, 3);
    EXPECT_EQ(c.out, r.px.Get32(5, 5) & 0xFFFFFFu) << std::hex << c.in;
  }
}

}  // namespace

namespace {

// Without mask bit 0x2 no colour is touched, so these two instances show span limits and depth
// rules through the z array alone.
typedef TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0xcu> DepthOnlyTestAndWrite;
typedef TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x4u> DepthOnlyWrite;

// One band between two vertical edges at x (20.12) over rows y0..y1.
void Edges(CPB_Scanner& s, int32_t xl, int32_t xr, int32_t dl = 0, int32_t dr = 0) {
  s.mEdgeX[0] = xl;
  s.mEdgeDX[0] = dl;
  s.mEdgeX[1] = xr;
  s.mEdgeDX[1] = dr;
}

TEST(TPB_EdgeScanner, SpanFrameCases) {
  // Columns covered by [xl, xr): centre rule on both ends.
  const struct {
    // Worked ends: 0x2800 gives (10240 + 2047) >> 12 = 2 and 0x6000 gives (24576 + 2048) >> 12 =
    // 6. Equal edges still cover one column when they lie on its centre (0x3800), and none at
    // 0x3900. The negative left edge is clipped to column 0.
    int32_t xl, xr;
    int first, end;
  } spans[] = {{2048, 6143, 0, 1}, {2048, 6144, 0, 2}, {0x2800, 0x6000, 2, 6}, {0x3800, 0x3800, 3, 4},
               {0x3900, 0x3900, 0, 0}, {-0x3000, 0x2000, 0, 2}};
  for (const auto& c : spans) {
    GRig r(32);
    std::fill(r.z.begin(), r.z.end(), -1);
    r.s.mZOrigin = 5;
    r.s.mDZDX = r.s.mDZDY = 0;
    r.s.mOriginX = r.s.mOriginY = 0;
    Edges(r.s, c.xl, c.xr);
    EXPECT_EQ(3, DepthOnlyWrite::Proc(&r.s, 0, 1, 2, 3));
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(x >= c.first && x < c.end ? 5 : -1, r.z[2 * 48 + x]) << c.xl << " column " << x;
  }
  // The plane at the first pixel: 100 + 20 + 2 x 5 + 1 x (-3).
  GRig r(32);
  r.s.mOriginX = 10;
  r.s.mOriginY = 20;
  r.s.mZOrigin = 100;
  r.s.mZOffset = 20;
  r.s.mDZDX = 5;
  r.s.mDZDY = -3;
  // The edges converge and cross: row 21 covers columns 12 and 13, row 22 meets at 13 and covers
  // nothing, and the final step leaves them swapped. Column 13 of row 21 has plane depth 132,
  // below the stored 200, so it is rejected.
  Edges(r.s, 12 * 4096, 14 * 4096, 4096, -4096);
  std::fill(r.z.begin(), r.z.end(), INT32_MIN);
  r.z[21 * 48 + 13] = 200;  // nearer: kept by the test-and-write form
  EXPECT_EQ(23, DepthOnlyTestAndWrite::Proc(&r.s, 0, 1, 21, 23));
  EXPECT_EQ(127, r.z[21 * 48 + 12]);
  EXPECT_EQ(200, r.z[21 * 48 + 13]);
  EXPECT_EQ(14 * 4096, r.s.mEdgeX[0]) << "edges advance by their steps";
  EXPECT_EQ(12 * 4096, r.s.mEdgeX[1]);
  // Equal z passes; the write-only form replaces nearer entries.
  GRig q(32);
  q.s.mZOrigin = 7;
  q.s.mDZDX = q.s.mDZDY = 0;
  q.s.mOriginX = q.s.mOriginY = 0;
  std::fill(q.z.begin(), q.z.end(), 7);
  q.z[48 + 3] = 9;
  q.s.mMode = 14;
  q.s.mAlpha = 256;
  Edges(q.s, 2048, 8 * 4096);
  // Mode and alpha have to be set first, as the choice is made from them; here it is mask 0xf.
  PB_ScanProc color = TPB_ScanFactory<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 3u>::SelectScanProc(&q.s);
  for (int k = 0; k < 5; ++k) q.s.mChannelOrigin[k] = q.s.mChannelDX[k] = q.s.mChannelDY[k] = 0;
  q.s.mChannelOrigin[0] = 200 << 17;
  color(&q.s, 0, 1, 1, 2);
  EXPECT_EQ(200u, (q.px.Get32(2, 1) >> 16) & 0xff) << "equal depth draws";
  EXPECT_EQ(0u, q.px.Get32(3, 1)) << "a nearer entry holds";
  Edges(q.s, 2048, 8 * 4096);
  DepthOnlyWrite::Proc(&q.s, 0, 1, 1, 2);
  EXPECT_EQ(7, q.z[48 + 3]);
  // An empty band moves nothing.
  Edges(q.s, 100, 200, 7, 9);
  // The return value is yEnd even when it lies above yStart. Stepping by the negative height would
  // have left edge 0 at 100 - 7 = 93.
  EXPECT_EQ(4, DepthOnlyWrite::Proc(&q.s, 0, 1, 5, 4));
  EXPECT_EQ(100, q.s.mEdgeX[0]);
}

TEST(TPB_EdgeScanner, FactoryEdgeCases) {
  typedef TPB_ScanFactory<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 3u> F;
  const struct {
    uint32_t mode;
    // Only alpha 0..255 counts as translucent, so -1 selects the same opaque instance as 256.
    int alpha;
    bool z;
    uint32_t want;  // mask, or 0 for the empty procedure
  } cases[] = {{0x2, 0, true, 0x23},    {0x2, 255, true, 0x23},  {0x2, 256, true, 0x3},  {0x12, -1, true, 0x3},
               {0x1e, 128, false, 0x43}, {0x1c, 128, true, 0xc},  {0x8, 100, true, 0x4}, {0xe, 256, false, 0x3},
               {0xe, 0, true, 0x2f},    {0x3, 256, true, 0},     {0x22, 256, true, 0}};
  // Masks are template arguments, so each needs its own case. A new mask in the table without one
  // here would be compared with the empty procedure.
  auto proc = [](uint32_t mask) -> F::Proc {
    switch (mask) {
      case 0x23: return &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x23>::Proc;
      case 0x3: return &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x3>::Proc;
      case 0x43: return &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x43>::Proc;
      case 0xc: return &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0xc>::Proc;
      case 0x4: return &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x4>::Proc;
      case 0x2f: return &TPB_EdgeScanner<C_Pixel32Texel32Env32, CPB_ScannerGouraud, 0x2f>::Proc;
      default: return &LocalScanTwoEdgesNULL<CPB_ScannerGouraud>;
    }
  };
  for (const auto& c : cases) {
    GRig r(32);
    r.s.mMode = c.mode;
    r.s.mAlpha = c.alpha;
    if (!c.z) r.s.mZBuffer = nullptr;
    EXPECT_EQ(proc(c.want), F::Select(&r.s)) << std::hex << c.mode << "/" << std::dec << c.alpha;
  }
}

TEST(TPB_EdgeScanner, ThirtyTwoBitBlendCases) {
  const struct {
    // w is the weight of s in 256ths, and results round down. In the first row red goes from 0x80
    // towards 0x10 at 128: 128 - 56 = 72 = 0x48. In the last, 255 * 64 / 256 = 63.75 gives 0x3f.
    uint32_t d, s, w, mask, want;
  } cases[] = {{0xff804020u, 0x00102030u, 128, 0x7f00ffu, 0x7f483028u},
               {0xff000000u, 0x00ffffffu, 254, 0x7f00ffu, 0x01fdfdfdu},
               {0x00ff0000u, 0x000000ffu, 1, 0x7f00ffu, 0x00fe0000u},
               {0x00000000u, 0x80ffffffu, 64, 0xff00ffu, 0x203f3f3fu}};
  for (const auto& c : cases) EXPECT_EQ(c.want, PB_Blend32(c.d, c.s, c.w, c.mask)) << std::hex << c.s;
  // Screen door: alpha 8 draws nothing, 9 one position per block, 248 all
  // but (2, 1), 255 everything.
  const struct {
    uint32_t alpha;
    int count;
  } doors[] = {{8, 0}, {9, 1}, {82, 4}, {83, 5}, {128, 8}, {248, 15}, {255, 16}};
  for (const auto& d : doors) {
    int n = 0;
    // The same strict comparison as the screen-door stage, so a threshold equal to alpha * 4096
    // blocks the pixel.
    for (uint32_t t : gDitherMatrix) n += t < d.alpha * 4096u;
    EXPECT_EQ(d.count, n) << d.alpha;
  }
  EXPECT_FALSE(gDitherMatrix[1 * 4 + 2] < 248u * 4096u);
}

}  // namespace
