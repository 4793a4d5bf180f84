/*
 * Draws lines whose colour comes from an environment map: each pixel looks up a map texel and
 * scales it by the line colour, or by a texel of the line texture when a 32-bit one is bound. Line
 * clips the ends, orders them along the major axis and leaves depth, map and texture gradients
 * plus the band geometry in members. The low-level loops pass only the geometry in their arguments
 * and read the rest from those members, so they depend on that setup having run. Fill walks the
 * columns or rows, asks StepColor for a colour per step, tests depth and stores or blends.
 */
#include "CPB_LineScannerEnv.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "CPB_MipMap.h"
#include "CPB_PixelFXInternal.h"
#include "CPB_TextureMulTable.h"

namespace {

// Converts with saturation, since casting an out-of-range double to int is undefined: NaN gives 0,
// and values beyond the int range give its nearest limit.
int Trunc(double v) {
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int>(v);
}

uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

CPB_LineScannerEnv::CPB_LineScannerEnv()
    : mMode12(0),
      mRowRed32(0),
      mRowGreen32(0),
      mRowBlue32(0),
      mRowRed16(0),
      mRowGreen16(0),
      mRowBlue16(0),
      mTexU(0),
      mTexV(0),
      mTexDU(0),
      mTexDV(0),
      mMulRed(256),
      mMulGreen(256),
      mMulBlue(256),
      mLineColor{0.5f, 0.5f, 0.5f},
      mTextureScale{1.0f, 1.0f} {
  // mMode12 must already be initialised here, because SetColor reads it to choose the texture
  // multipliers.
  CPB_Point3d grey{0.5f, 0.5f, 0.5f};
  SetColor(&grey);
  texScale[0] = mTextureScale.x;
  texScale[1] = mTextureScale.y;
  UpdateTextureScale();
  InitMultiplyTables(1);
}

CPB_LineScannerEnv::~CPB_LineScannerEnv() {}

void CPB_LineScannerEnv::SetColor(CPB_Point3d* colour) {
  if (!colour) return;
  mLineColor = *colour;
  const float c[3] = {colour->x, colour->y, colour->z};
  int32_t* rows32[3] = {&mRowRed32, &mRowGreen32, &mRowBlue32};
  int32_t* rows16[3] = {&mRowRed16, &mRowGreen16, &mRowBlue16};
  uint32_t* mul[3] = {&mMulRed, &mMulGreen, &mMulBlue};
  for (int i = 0; i < 3; ++i) {
    // Takes each channel to 0..255 with clamping. 1.0 gives k = 65536 and v = 256, which becomes
    // 255; 0.5 gives v = 128, so table row 16, stored premultiplied by the row length as 4096 and
    // 2048. The multiplier is 129 with mMode12 set, else a neutral 256. A later change of mMode12
    // therefore has no effect on the multipliers until the colour is set again.
    const int k = Trunc(static_cast<double>(c[i]) * 65536.0);
    int v = k >> 8;
    if (v < 0 || v > 255) v = k < 0 ? 0 : 255;
    *rows32[i] = (v >> 3) * 256;
    *rows16[i] = (v >> 3) * 128;
    *mul[i] = mMode12 ? static_cast<uint32_t>(v + 1) : 256u;
  }
}

void CPB_LineScannerEnv::RealLineTo(CPB_Point3d& p0, CPB_Point3d& e0, CPB_Point3d& p1, CPB_Point3d& e1) {
  Line(p0, e0, nullptr, p1, e1, nullptr);
}

void CPB_LineScannerEnv::RealLineTo(CPB_Point3d& p0, CPB_Point3d& e0, CPB_Point2d& t0, CPB_Point3d& p1,
                                    CPB_Point3d& e1, CPB_Point2d& t1) {
  Line(p0, e0, &t0, p1, e1, &t1);
}

// Common path of both public forms; t0 and t1 are null when the line has no texture coordinates.
// Nothing is drawn without a second texture, which serves as the map, or when texture coordinates
// are given but no 32-bit line texture is bound.
void CPB_LineScannerEnv::Line(CPB_Point3d& p0, CPB_Point3d& e0, CPB_Point2d* t0, CPB_Point3d& p1, CPB_Point3d& e1,
                              CPB_Point2d* t1) {
  if (pickMode) {
    PickClipRealLine(p0.x, p0.y, p0.z, p1.x, p1.y, p1.z);
    return;
  }
  if (!texture2 || !texture2->mRow0 || !bucket || !bucket->mValid || !bucket->mRow0) return;
  const bool six = t0 && t1;
  float x0 = p0.x, y0 = p0.y, z0 = p0.z, x1 = p1.x, y1 = p1.y, z1 = p1.z;
  if (!std::isfinite(z0) || !std::isfinite(z1)) return;
  // The clipper moves attribute vectors along with the ends, so it works on local copies and the
  // caller's vectors stay as they were. From here on the data is reached through the pointers, as
  // the ends may come back exchanged.
  CPB_Point3d E0 = e0, E1 = e1;
  CPB_Point3d T0{six ? t0->x : 0.0f, six ? t0->y : 0.0f, 0.0f}, T1{six ? t1->x : 0.0f, six ? t1->y : 0.0f, 0.0f};
  CPB_Point3d *a0 = &E0, *a1 = &E1, *b0 = &T0, *b1 = &T1;
  // Selects clipping against the clip rectangle itself. The next depth clip uses the flag up, so
  // it has to be set directly before each call.
  gClipOutsideHack = true;
  if (!ClipRealLine(x0, y0, z0, x1, y1, z1, &a0, &a1, six ? &b0 : nullptr, six ? &b1 : nullptr)) return;
  if (six && (!texture || texture->mPixelBits != 32)) return;
  const float dx = x0 - x1, dy = y0 - y1;
  const bool xMajor = std::fabs(dx) > std::fabs(dy);
  const float extent = xMajor ? dx : dy;
  if (extent == 0.0f) return;
  // Fill only counts upwards, so the end with the smaller major coordinate goes first, with its
  // depth and vectors. dx and dy keep their old signs: the slope is their ratio and does not
  // change, and the step factor f uses the absolute extent.
  if ((xMajor ? x0 : y0) > (xMajor ? x1 : y1)) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    std::swap(z0, z1);
    std::swap(a0, a1);
    std::swap(b0, b1);
  }
  const float f = 1.0f / std::fabs(extent);
  // Depth is 2^27 per unit. The bias is added unsigned, so an overflow wraps instead of being
  // undefined.
  zStart = static_cast<int32_t>(static_cast<uint32_t>(Trunc(static_cast<double>(z0) * 134217728.0)) +
                                static_cast<uint32_t>(zOffset));
  zStep = Trunc(static_cast<double>((z1 - z0) * f) * 134217728.0);
  const float es[3] = {a0->x, a0->y, a0->z}, ee[3] = {a1->x, a1->y, a1->z};
  for (int i = 0; i < 3; ++i) {
    const int v = Trunc(static_cast<double>(es[i]) * 33554432.0);
    // Map coordinates have 25 fraction bits, and the start is held in 0..0x1ffffff so that exactly
    // 1.0 stays on the last texel instead of wrapping to the first.
    attrStart[i] = v < 0 ? 0 : (v > 0x1ffffff ? 0x1ffffff : v);
    attrStep[i] = Trunc(static_cast<double>((ee[i] - es[i]) * f) * 33554432.0);
  }
  if (six) {
    const float W = static_cast<float>(texture->mWidth), H = static_cast<float>(texture->mHeight);
    // With texStep = texScale / 256, bits 17 and up of the result are the texel index. For a width
    // of 64, scale 1, offset 0 and u = 0.5 this is 0.125 * 2^25 = 4194304, and shifted right by 17
    // gives texel 32.
    mTexU = Trunc(static_cast<double>((b0->x + texOffset[0]) * W * texStep[0]) * 33554432.0);
    mTexV = Trunc(static_cast<double>((b0->y + texOffset[1]) * H * texStep[1]) * 33554432.0);
    mTexDU = Trunc(static_cast<double>((b1->x - b0->x) * f * W * texStep[0]) * 33554432.0);
    mTexDV = Trunc(static_cast<double>((b1->y - b0->y) * f * H * texStep[1]) * 33554432.0);
    if (mipMap) SelectMIPLight(mipMap, this);
  }
  const float slope = (xMajor ? dy : dx) / (xMajor ? dx : dy);
  const float aStart = xMajor ? x0 : y0, bStart = xMajor ? y0 : x0, aEnd = xMajor ? x1 : y1;
  if (antiAlias) {
    const float len = std::sqrt(dx * dx + dy * dy);
    // Half the band's extent along the minor axis: half a pixel across the line, stretched by
    // length / major extent. A level line gives 0x8000, a diagonal about 46340 (0.707 pixel). The
    // floor of 0x8000 absorbs rounding.
    const int w = std::abs(Trunc(0.5 * static_cast<double>(len / extent) * 65536.0));
    halfWidth = w < 0x8000 ? 0x8000 : w;
    // The line's minor coordinate where it leaves its first column, not where it starts: start
    // 2.25, slope 0.5 and minor 10 give 10.375. Fill steps back from this point to place its
    // samples.
    firstMinor = Trunc(static_cast<double>((static_cast<float>(static_cast<int>(aStart)) + 1.0f - aStart) * slope + bStart) *
                       65536.0);
  }
  const int depth = bucket->mPixelBits;
  if (depth == 32 || depth == 16) {
    const int s = Trunc(static_cast<double>(slope) * 65536.0);
    const int xs = Trunc(static_cast<double>(x0) * 65536.0), ys = Trunc(static_cast<double>(y0) * 65536.0);
    const int e = Trunc(static_cast<double>(aEnd) * 65536.0);
    if (depth == 32) {
      if (xMajor)
        LowLevelHorizontalLineColor(s, xs, ys, e);
      else
        LowLevelVerticalLineColor(s, xs, ys, e);
    } else {
      if (xMajor)
        LowLevelHorizontalLineColor16(s, xs, ys, e);
      else
        LowLevelVerticalLineColor16(s, xs, ys, e);
    }
  }
  // Returns to the base texture after a mip level may have been chosen above. No return lies
  // between the two, so a chosen level does not leak into the next line.
  if (six) RestoreTexture();
}

void CPB_LineScannerEnv::LowLevelHorizontalLineColor(int slope, int x0, int y0, int x1) {
  Fill(false, false, slope, x0, y0, x1);
}
// The vertical forms hand over y before x, because Fill expects the major start first.
void CPB_LineScannerEnv::LowLevelVerticalLineColor(int slope, int x0, int y0, int y1) {
  Fill(true, false, slope, y0, x0, y1);
}
void CPB_LineScannerEnv::LowLevelHorizontalLineColor16(int slope, int x0, int y0, int x1) {
  Fill(false, true, slope, x0, y0, x1);
}
void CPB_LineScannerEnv::LowLevelVerticalLineColor16(int slope, int x0, int y0, int y1) {
  Fill(true, true, slope, y0, x0, y1);
}

uint32_t CPB_LineScannerEnv::StepColor(bool sixteen, uint32_t s, uint32_t t, int32_t u, int32_t v) const {
  // The map is addressed modulo the power-of-two part of its size (25
  // fraction bits of the coordinate span it).
  const CPB_PixelBucket* map = texture2;
  const int kx = PB_EnvMapBits(map->mWidth), ky = PB_EnvMapBits(map->mHeight);
  const uint32_t col = (s >> (25 - kx)) & static_cast<uint32_t>((1 << kx) - 1);
  const uint32_t row = (t >> (25 - ky)) & static_cast<uint32_t>((1 << ky) - 1);
  // Map texels are read as 32-bit words. With 8 bits per axis, a coordinate of 0.5 (0x1000000)
  // shifted right by 17 selects texel 128.
  const uint32_t E = Load32(map->mRow0 + static_cast<intptr_t>(row) * map->mRowStep + 4 * static_cast<intptr_t>(col));
  uint32_t k[3];
  if (texture && texture->mPixelBits == 32 && texture->mRow0) {
    const uint32_t tc = static_cast<uint32_t>(u >> 17) & texMask[0];
    const uint32_t tr = static_cast<uint32_t>(v >> 17) & texMask[1];
    const uint32_t T = Load32(texture->mRow0 + static_cast<intptr_t>(tr) * texture->mRowStep + 4 * static_cast<intptr_t>(tc));
    // Brings an 8-bit texel channel to a table row: 255 * 256 >> 11 is 31, the last row.
    k[0] = (((T >> 16) & 255u) * mMulRed) >> 11;
    k[1] = (((T >> 8) & 255u) * mMulGreen) >> 11;
    k[2] = ((T & 255u) * mMulBlue) >> 11;
  } else {
    k[0] = static_cast<uint32_t>(mRowRed32 >> 8);
    k[1] = static_cast<uint32_t>(mRowGreen32 >> 8);
    k[2] = static_cast<uint32_t>(mRowBlue32 >> 8);
  }
  for (uint32_t& r : k) r = r > 31 ? 31 : r;
  const uint32_t er = (E >> 16) & 255u, eg = (E >> 8) & 255u, eb = E & 255u;
  if (!sixteen)
    return (bm_32[k[0] * 256 + er] & 255u) << 16 | (bm_32[k[1] * 256 + eg] & 255u) << 8 | (bm_32[k[2] * 256 + eb] & 255u);
  // The 16-bit tables have rows of 128 entries, indexed by the map channel's upper six bits. Their
  // entries already sit in the channel's bit position, so they are only combined.
  return (rm_16[k[0] * 128 + (er >> 2)] | gm_16[k[1] * 128 + (eg >> 2)] | bm_16[k[2] * 128 + (eb >> 2)]) & 0xffffu;
}

// Walks one line in 16.16: a is the slope, b and c the major and minor start, d the major end.
// Both orientations share the loop; only pixel and zPass turn major and minor back into x and y.
void CPB_LineScannerEnv::Fill(bool vertical, bool sixteen, int a, int b, int c, int d) {
  if (!bucket || !bucket->mRow0 || !texture2 || !texture2->mRow0 || !bm_32 || !rm_16) return;
  // The clip rectangle, held inside the destination.
  const int cl = clip.left > 0 ? clip.left : 0, ct = clip.top > 0 ? clip.top : 0;
  const int cr = clip.right < bucket->mWidth ? clip.right : bucket->mWidth;
  const int cb = clip.bottom < bucket->mHeight ? clip.bottom : bucket->mHeight;
  const int majLo = vertical ? ct : cl, majHi = vertical ? cb : cr;
  const int minLo = vertical ? cl : ct, minHi = vertical ? cr : cb;
  const int first = b >> 16;
  // Exclusive end that still includes the column holding the end point: 5.5 gives 6, so column 5
  // is the last.
  const int64_t endCol = (static_cast<int64_t>(d) + 0x10000) >> 16;
  const int limit = static_cast<int>(endCol < majHi ? endCol : majHi);
  int64_t cm = c;
  int firstDrawn = first;
  if (first < majLo) {
    firstDrawn = first + 1 > majLo ? first + 1 : majLo;
    cm += static_cast<int64_t>(firstDrawn - first) * a;
  }
  if (firstDrawn >= limit) return;
  const auto pixel = [&](int major, int minor) -> unsigned char* {
    const int x = vertical ? minor : major, y = vertical ? major : minor;
    return bucket->mRow0 + static_cast<intptr_t>(y) * bucket->mRowStep + static_cast<intptr_t>(x) * (sixteen ? 2 : 4);
  };
  // Depth compares signed; the z buffer is not written.
  const auto zPass = [&](int major, int minor, int32_t z) {
    if (!zBuffer) return true;
    const int x = vertical ? minor : major, y = vertical ? major : minor;
    // Larger depths are nearer and equal ones pass. Rows of the z buffer are bucket width entries
    // apart, independent of the bucket's byte step.
    return zBuffer[static_cast<intptr_t>(y) * bucket->mWidth + x] <= z;
  };
  // Coverage must be 0..256 here: it indexes the 257 entries of coverage directly and the 33 of
  // coverage5 after the shift. Those tables carry the opacity, so an unblended store ignores it.
  const auto store = [&](unsigned char* p, uint32_t colour, int cov, bool blend) {
    if (sixteen) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      v = static_cast<uint16_t>(blend ? pbfx::Mix16(v, colour, coverage5[cov >> 3]) : colour);
      std::memcpy(p, &v, 2);
    } else {
      uint32_t v;
      std::memcpy(&v, p, 4);
      v = blend ? pbfx::Mix32(v, colour, coverage[cov]) : colour;
      std::memcpy(p, &v, 4);
    }
  };
  uint32_t z = static_cast<uint32_t>(zStart);
  uint32_t s = static_cast<uint32_t>(attrStart[0]), t = static_cast<uint32_t>(attrStart[1]);
  uint32_t u = static_cast<uint32_t>(mTexU), v = static_cast<uint32_t>(mTexV);
  const int64_t W = halfWidth;
  // Share of the band's top row covered by one sample centred at q, 0..128, because two samples
  // together make 256. botc does the same for the bottom row. With both samples at 10.75 and W =
  // 0.5, row 10 gets 2 * 96 = 192 and row 11 gets 2 * 32 = 64.
  const auto topc = [&](int64_t q) {
    return static_cast<int>(((((q - W + 0x10000) & ~int64_t(0xffff)) + W) - q) >> 9);
  };
  const auto botc = [&](int64_t q) { return static_cast<int>(((q + W) >> 9) & 0x7f); };
  // Weight of the first column, the part right of the start: 2.25 gives 192, a whole coordinate
  // 256. The last column is weighted by the fraction of the end, so an end at exactly 5.0 gives
  // column 5 weight 0.
  const int w0 = static_cast<int>((((static_cast<int64_t>(b) + 0x10000) & ~int64_t(0xffff)) - b) >> 8);
  const int we = (d >> 8) & 0xff;
  for (int x = firstDrawn, j = 0; x < limit; ++x, ++j) {
    const uint32_t colour = StepColor(sixteen, s, t, static_cast<int32_t>(u), static_cast<int32_t>(v));
    const int32_t zi = static_cast<int32_t>(z);
    if (!antiAlias) {
      const int64_t row = (cm + static_cast<int64_t>(j) * a) >> 16;
      if (row >= minLo && row < minHi && zPass(x, static_cast<int>(row), zi))
        store(pixel(x, static_cast<int>(row)), colour, 0, false);
    } else {
      const int64_t m = static_cast<int64_t>(firstMinor) + static_cast<int64_t>(j) * a;
      // Samples the line at one and three quarters of the column, measured back from its far edge.
      const int64_t q1 = m - (a >> 1) - (a >> 2), q2 = m - (a >> 2);
      const int64_t lo = q2 > q1 ? q1 : q2, hi = q2 > q1 ? q2 : q1;
      const int64_t V = (lo - W) >> 16, S = (hi + W) >> 16;
      int covTop, covBottom, covMid = 0;
      int64_t U = 0;
      if (S == V + 1) {
        covTop = topc(lo) + topc(hi);
        covBottom = botc(hi) + botc(lo);
      } else {
        covTop = topc(lo);
        covBottom = botc(hi);
        // Here the band touches three rows; a slope of at most 1 keeps it under two pixels tall,
        // so there is one middle row. Its coverage is the overlap of the two samples, 2W minus
        // their distance: a diagonal gives (92680 - 32768) >> 8 = 234.
        const int64_t mid = ((lo + W) - (hi - W)) >> 8;
        covMid = static_cast<int>(mid < 0 ? 0 : (mid >= 257 ? 256 : mid));
        U = (V + S) >> 1;
      }
      const auto scale = [&](int k) {
        covTop = (covTop * k) >> 8;
        covMid = (covMid * k) >> 8;
        covBottom = (covBottom * k) >> 8;
      };
      // Compared with the unclipped first and end columns, so a line cut by the clip rectangle is
      // not faded at the cut.
      if (x == first) scale(w0);
      if (x + 1 == endCol) scale(we);
      const auto plot = [&](int64_t row, int cov) {
        if (row < minLo || row >= minHi) return;
        if (cov < 0) cov = 0;
        if (cov > 256) cov = 256;
        if (!zPass(x, static_cast<int>(row), zi)) return;
        store(pixel(x, static_cast<int>(row)), colour, cov, true);
      };
      plot(V, covTop);
      if (covMid) plot(U, covMid);
      plot(S, covBottom);
    }
    // Accumulated unsigned so that overflow wraps; map and texture coordinates are masked on use
    // and simply repeat.
    z += static_cast<uint32_t>(zStep);
    s += static_cast<uint32_t>(attrStep[0]);
    t += static_cast<uint32_t>(attrStep[1]);
    u += static_cast<uint32_t>(mTexDU);
    v += static_cast<uint32_t>(mTexDV);
  }
}
