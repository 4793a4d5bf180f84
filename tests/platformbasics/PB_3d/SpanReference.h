/*
 * Draws the rows of a span section into the scanner's own colour and depth buffers, taking its
 * features from the global gFlags, which a caller sets beforehand, usually from FlagsOf. For each
 * row Span works out the two edges, lets Coordinates fill one texture coordinate pair per pixel,
 * gets texels from Fetch or EnvTexel, turns them into a pixel value through the shared tables and
 * mixes it in with Blend16 or Blend32. Sums are made in 64 bits and cut to 32 by Wrap, so overflow
 * is well defined. Span leaves the scanner's edges advanced, so they must be set again before the
 * same rows are drawn a second time.
 */
#pragma once

// A plain per-pixel model of the textured span procedures, its features
// chosen at run time. It reads the scanner's fields and the shared constant
// tables only, works channel by channel instead of on packed lanes, and
// computes every value at the pixel it is used for, so each compiled span
// instance can be compared with it bit for bit.

#include <cstdint>
#include <cstring>
#include <vector>

#include "CPB_ScannerTexture.h"
#include "CPB_TextureMulTable.h"

namespace spanref {

// FlagsOf copies the slot traits straight into Flags::filter, so these numbers must stay equal to
// the traits values. kWrap and kClamp mix four texels with 2-bit weights, kAlpha8 with 8-bit
// weights, and kCoverage8 reads one byte per texel as a coverage weight for the flat colour.
enum Filter { kNearest = 0, kWrap = 1, kAlpha8 = 2, kClamp = 3, kCoverage8 = 4 };

// With everything at its default Span changes no colour: a pixel with neither texture nor
// environment stops after the depth step.
struct Flags {
  bool zTest = false, zWrite = false, blend = false, door = false;
  bool texture = false, perspective = false, modulate = false, texelAlpha = false, environment = false;
  bool offsets = false, filteredOffsets = false, envAlpha = false;
  int filter = kNearest;
};

// The features an instance mask and slot traits stand for.
inline Flags FlagsOf(uint32_t mask, uint8_t traits) {
  // The tests are independent, so bits combine freely: mask 0x2108 sets modulate (0x2000), texture
  // (0x100) and zTest (0x8).
  Flags f;
  f.zTest = (mask & 0x8) != 0;
  f.zWrite = (mask & 0x4) != 0;
  f.blend = (mask & 0x20) != 0;
  f.door = (mask & 0x40) != 0;
  f.texture = (mask & 0x100) != 0;
  f.perspective = (mask & 0x8000) != 0;
  f.modulate = (mask & 0x2000) != 0;
  f.texelAlpha = (mask & 0x200000) != 0;
  f.environment = (mask & 0x400000) != 0;
  f.offsets = (mask & 0x20000) != 0;
  f.filteredOffsets = (mask & 0x40000) != 0;
  f.envAlpha = (mask & 0x1000000) != 0;
  f.filter = traits;
  return f;
}

// Read by Span, Coordinates and EnvTexel alike, so it must not change while a span is being drawn.
inline Flags gFlags;

// Keeps the low 32 bits, the way a 32-bit register would: 2147483648 becomes -2147483648.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// x times 2^25 toward zero; -2^31 when that does not fit or is undefined.
inline int32_t Convert(float p) {
  // The product is exact in double, so the one rounding is the cut toward zero: 0.5 gives
  // 16777216, while 64.0 reaches 2^31 and gives INT32_MIN. The test d != d catches NaN, and the
  // lower bound lets through values just under -2^31 that still truncate to it.
  const double d = static_cast<double>(p) * 33554432.0;
  if (d != d || d >= 2147483648.0 || d <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

inline uint32_t Texel32(const CPB_PixelBucket* t, uint32_t c, uint32_t r) {
  uint32_t v;
  std::memcpy(&v, t->mRow0 + static_cast<intptr_t>(r) * t->mRowStep + 4 * static_cast<intptr_t>(c), 4);
  return v;
}
// Byte 0 is the lowest, so for a 0xAARRGGBB texel k runs blue, green, red, alpha.
inline uint32_t Byte(uint32_t w, int k) { return (w >> (8 * k)) & 255u; }

// The texel of the level coordinates (U, V) for the traits' filter.
inline uint32_t Fetch(const CPB_ScannerGouraud* s, uint32_t U, uint32_t V, int filter) {
  const CPB_PixelBucket* t = s->mTexture;
  // The masks are the level's size less one, so they serve both to wrap an index and as the last
  // valid index. Bits 17 and up of a coordinate are the texel index: 0x50000 is texel 2 and a
  // half.
  const uint32_t uM = static_cast<uint32_t>(s->mUMask), vM = static_cast<uint32_t>(s->mVMask);
  const uint32_t iu = U >> 17, iv = V >> 17;
  if (filter == kNearest) return Texel32(t, iu & uM, iv & vM);
  uint32_t c0, c1, r0, r1;
  if (filter == kClamp) {
    // Clamped at both ends of each axis.
    if (static_cast<int32_t>(U) < 0) {
      // Left of the first texel both columns are 0, so the fraction bits have no influence on the
      // result.
      c0 = c1 = 0;
    } else {
      c0 = iu > uM ? uM : iu;
      c1 = c0 < uM ? c0 + 1 : c0;
    }
    if (static_cast<int32_t>(V) < 0) {
      r0 = r1 = 0;
    } else {
      r0 = iv > vM ? vM : iv;
      r1 = r0 < vM ? r0 + 1 : r0;
    }
  } else {
    c0 = iu & uM;
    // The right neighbour of the last column is column 0, which makes the texture tile without a
    // seam.
    c1 = c0 < uM ? c0 + 1 : 0;
    r0 = iv & vM;
    r1 = r0 < vM ? r0 + 1 : 0;
  }
  const uint32_t t00 = Texel32(t, c0, r0), t10 = Texel32(t, c1, r0), t01 = Texel32(t, c0, r1),
                 t11 = Texel32(t, c1, r1);
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    uint32_t b;
    if (filter == kAlpha8) {
      const uint32_t fu = (U >> 9) & 0xff, fv = (V >> 9) & 0xff;
      // Each stage drops its fraction before the next one uses it, so the horizontal mixes must
      // come first for the bits to agree. With p 10, q 20 and f 128 the result is 15.
      auto lerp = [](uint32_t p, uint32_t q, uint32_t f) { return (p * (256 - f) + q * f) / 256; };
      b = lerp(lerp(Byte(t00, k), Byte(t10, k), fu), lerp(Byte(t01, k), Byte(t11, k), fu), fv);
    } else {
      const uint32_t fu = (U >> 15) & 3, fv = (V >> 15) & 3;
      // Bytes lose their two low bits before they are weighted, and the row results lose two more.
      // Four texels of 255 therefore give 63, then 252, then 63 again and finally 252, not 255.
      const uint32_t top = (4 - fu) * (Byte(t00, k) >> 2) + fu * (Byte(t10, k) >> 2);
      const uint32_t bottom = (4 - fu) * (Byte(t01, k) >> 2) + fu * (Byte(t11, k) >> 2);
      b = (4 - fv) * (top >> 2) + fv * (bottom >> 2);
    }
    out |= b << (8 * k);
  }
  return out;
}

// Lane by lane d + floor((s - d) w / 256).
inline uint32_t Blend32(uint32_t d, uint32_t s, int w) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const int D = static_cast<int>(Byte(d, k)), S = static_cast<int>(Byte(s, k));
    // The right shift rounds negative products down: from 200 to 100 at weight 128 the step is -50
    // and gives 150, and from 1 to 0 at weight 1 the step is already -1.
    out |= static_cast<uint32_t>(D + ((S - D) * w >> 8)) << (8 * k);
  }
  return out;
}

// Answers 31 for an empty mask, which is why Blend16 skips empty masks first.
inline int LowBit(uint32_t m) {
  int k = 0;
  while (k < 31 && !(m & (1u << k))) ++k;
  return k;
}

// Field by field old + floor((new - old) w5 / 32), the weight dithered to
// 0..32. The bits above the red field (bit 15 of 5-5-5) blend as one more
// field: the green product carries them along.
inline uint16_t Blend16(uint32_t d, uint32_t s, int w, unsigned cell) {
  // The dither term decides which way a weight between two steps falls: weight 100 gives 12 with a
  // term of 0 and 13 with a term of 4.
  const int w5 = (w + (gPB_QDitherMatrix[cell] >> 5)) >> 3;
  const uint32_t r = static_cast<uint32_t>(_grmask16), g = static_cast<uint32_t>(_ggmask16),
                 b = static_cast<uint32_t>(_gbmask16);
  uint32_t out = 0;
  // The last mask holds whatever the colour fields leave over: 0x8000 for 5-5-5, and 0 for 5-6-5,
  // where it is skipped.
  for (uint32_t m : {r, g, b, 0xffffu & ~(r | g | b)}) {
    if (!m) continue;
    const int sh = LowBit(m);
    const int D = static_cast<int>((d & m) >> sh), S = static_cast<int>((s & m) >> sh);
    out |= (static_cast<uint32_t>(D + ((S - D) * w5 >> 5)) << sh) & m;
  }
  return static_cast<uint16_t>(out);
}

// Takes the top five bits of each channel, for green too when its field has six. 0x00FF8040 gives
// red 31, green 16 and blue 8.
inline uint32_t Pack16(uint32_t t) {
  return ((t >> 19) & 31u) << _grshift16 | ((t >> 11) & 31u) << _ggshift16 | ((t >> 3) & 31u) << _gbshift16;
}

// The bound hi is itself allowed, and the comparison is made in 64 bits before the value is
// narrowed.
inline int Clamp(int64_t v, int hi) { return v < 0 ? 0 : (v > hi ? hi : static_cast<int>(v)); }

// Level coordinates of every pixel of the span [left, right) on row y.
inline void Coordinates(const CPB_ScannerGouraud* s, int left, int right, int y, bool filtered,
                        std::vector<uint32_t>& us, std::vector<uint32_t>& vs) {
  const int L = s->mMipShift & 31;
  // Half of the 2^17 texel step, so that a four-texel mix is centred on the sample point. It is
  // taken off before the shift to the mip level.
  const int32_t half = filtered ? 0x10000 : 0;
  const int n = right - left;
  us.assign(static_cast<size_t>(n), 0);
  vs.assign(static_cast<size_t>(n), 0);
  const int dx = left - s->mOriginX, dy = y - s->mOriginY;
  if (!gFlags.perspective) {
    const int32_t u = Wrap(static_cast<int64_t>(s->mChannelOrigin[3]) + static_cast<int64_t>(s->mChannelDX[3]) * dx +
                           static_cast<int64_t>(s->mChannelDY[3]) * dy);
    const int32_t v = Wrap(static_cast<int64_t>(s->mChannelOrigin[4]) + static_cast<int64_t>(s->mChannelDX[4]) * dx +
                           static_cast<int64_t>(s->mChannelDY[4]) * dy);
    const int32_t U = Wrap(static_cast<int64_t>(u) - half) >> L, V = Wrap(static_cast<int64_t>(v) - half) >> L;
    // Start and step are shifted separately, so the step's lost fraction adds up along the span. A
    // step of 3 at shift 1 becomes 1, and pixel 4 lies 4 units on, not 6.
    const int32_t dU = s->mChannelDX[3] >> L, dV = s->mChannelDX[4] >> L;
    for (int i = 0; i < n; ++i) {
      us[static_cast<size_t>(i)] = static_cast<uint32_t>(Wrap(static_cast<int64_t>(U) + static_cast<int64_t>(dU) * i));
      vs[static_cast<size_t>(i)] = static_cast<uint32_t>(Wrap(static_cast<int64_t>(V) + static_cast<int64_t>(dV) * i));
    }
    return;
  }
  // The magnitude is taken in unsigned arithmetic because INT32_MIN has no positive counterpart in
  // 32 bits.
  const uint32_t mag = s->mDZDX < 0 ? 0u - static_cast<uint32_t>(s->mDZDX) : static_cast<uint32_t>(s->mDZDX);
  // The steeper the depth changes along the row, the shorter the runs between two exact divisions:
  // 64, 32, 16 or 8 pixels.
  const int sh = mag < 32 ? 6 : mag < 2048 ? 5 : mag < 0x80000 ? 4 : 3;
  const int len = 1 << sh;
  const float fl = static_cast<float>(len);
  const float dI = s->mDZDXf * fl, dUw = s->mChannelDXf[3] * fl, dVw = s->mChannelDXf[4] * fl;
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  // The grouping of these float sums matters: another order can round differently and break a
  // bit-for-bit match.
  float I = (s->mDZDXf * fx + s->mPerspOrigin[0]) + s->mDZDYf * fy;
  float Uw = (s->mChannelDXf[3] * fx + s->mPerspOrigin[1]) + s->mChannelDYf[3] * fy;
  float Vw = (s->mChannelDXf[4] * fx + s->mPerspOrigin[2]) + s->mChannelDYf[4] * fy;
  auto level = [&](float r, float w) { return Wrap(static_cast<int64_t>(Convert(r * w)) - half) >> L; };
  float r = 1.0f / I;
  int32_t U = level(r, Uw), V = level(r, Vw);
  I = I + dI;
  Uw = Uw + dUw;
  Vw = Vw + dVw;
  r = 1.0f / I;
  // At constant depth the whole span is one run, but its per-pixel step is still derived from the
  // coordinates 64 pixels apart.
  const int run = s->mDZDX == 0 ? n : len;
  int x = 0;
  while (x < n) {
    const int32_t Ue = level(r, Uw), Ve = level(r, Vw);
    // The slope aims at the run's exact end from where U and V really stand. A difference of 100
    // over 8 pixels steps by 12 and arrives at 96, and the next run's slope takes up the missing
    // 4.
    const int32_t dU = Wrap(static_cast<int64_t>(Ue) - U) >> sh, dV = Wrap(static_cast<int64_t>(Ve) - V) >> sh;
    int e = x + run;
    // The far end moves on just when another run follows. A shorter last run keeps the slope of a
    // full one.
    if (e < n) {
      I = I + dI;
      Uw = Uw + dUw;
      Vw = Vw + dVw;
      r = 1.0f / I;
    } else {
      e = n;
    }
    for (; x < e; ++x) {
      us[static_cast<size_t>(x)] = static_cast<uint32_t>(U);
      vs[static_cast<size_t>(x)] = static_cast<uint32_t>(V);
      U = Wrap(static_cast<int64_t>(U) + dU);
      V = Wrap(static_cast<int64_t>(V) + dV);
    }
  }
}

// Gives 0 for a side that is not a power of two, as for a side of 1, and EnvTexel then stays on
// texel 0 of that axis.
inline int Log2(int side) {
  int k = 0;
  while (k < 30 && (1 << k) < side) ++k;
  return (1 << k) == side ? k : 0;
}

// The two offset codes (column, row) of the offset map under the level
// coordinates U, V: one byte, or four bytes clamped at the last column and
// row with each nibble interpolated by 8-bit weights (floor at each stage).
inline void OffsetCodes(const CPB_ScannerGouraud* s, uint32_t U, uint32_t V, bool filtered, int& hi, int& lo) {
  const CPB_PixelBucket* m = s->mBumpTexture;
  const uint32_t uM = static_cast<uint32_t>(s->mUMask), vM = static_cast<uint32_t>(s->mVMask);
  const uint32_t c = (U >> 17) & uM, r = (V >> 17) & vM;
  auto at = [m](uint32_t cc, uint32_t rr) { return static_cast<int>(m->mRow0[static_cast<intptr_t>(rr) * m->mRowStep + cc]); };
  if (!filtered) {
    hi = at(c, r) >> 4;
    lo = at(c, r) & 15;
    return;
  }
  const uint32_t c1 = c == uM ? c : c + 1, r1 = r == vM ? r : r + 1;
  const int wu = static_cast<int>((U >> 9) & 255), wv = static_cast<int>((V >> 9) & 255);
  // Plain integer division would round negative values toward zero: -1 must give -1 here, not 0.
  auto floorDiv = [](int n) { return n >= 0 ? n / 256 : -((-n + 255) / 256); };
  auto code = [&](int sh) {
    const int a = (at(c, r) >> sh) & 15, b = (at(c1, r) >> sh) & 15, cc = (at(c, r1) >> sh) & 15,
              d = (at(c1, r1) >> sh) & 15;
    const int top = a + floorDiv((b - a) * wu), bottom = cc + floorDiv((d - cc) * wu);
    return top + floorDiv((bottom - top) * wv);
  };
  hi = code(4);
  lo = code(0);
}

// The environment texel of pixel x on row y (its run starting at left):
// coordinates in 2^25 per map side, a constant coordinate snapped to a
// whole texel, the ordered dither added (one step of a 256-texel map, and
// the same share of a texel on other sizes), displaced by the offset codes
// when the offset map covers the texture, wrapped at the map's size.
inline uint32_t EnvTexel(const CPB_ScannerGouraud* s, int left, int x, int y, uint32_t texU, uint32_t texV,
                         int& shiftX) {
  const CPB_PixelBucket& m = s->mEnvBucket;
  const int bx = Log2(m.mWidth), by = Log2(m.mHeight);
  // A coordinate spends 25 bits on the whole map, so a 256-texel side leaves 17 fraction bits and
  // a 64-texel side leaves 19.
  shiftX = 25 - bx;
  const int shiftY = 25 - by;
  const int64_t dx = left - s->mOriginX, dy = y - s->mOriginY;
  int32_t U = Wrap(static_cast<int64_t>(s->mChannelOrigin[0]) + s->mChannelDX[0] * dx + s->mChannelDY[0] * dy);
  int32_t V = Wrap(static_cast<int64_t>(s->mChannelOrigin[1]) + s->mChannelDX[1] * dx + s->mChannelDY[1] * dy);
  if (s->mChannelDX[0] == 0) U = Wrap(static_cast<int64_t>(U) & ~((int64_t{1} << shiftX) - 1));
  if (s->mChannelDX[1] == 0) V = Wrap(static_cast<int64_t>(V) & ~((int64_t{1} << shiftY) - 1));
  U = Wrap(static_cast<int64_t>(U) + static_cast<int64_t>(s->mChannelDX[0]) * (x - left));
  V = Wrap(static_cast<int64_t>(V) + static_cast<int64_t>(s->mChannelDX[1]) * (x - left));
  const uint32_t e = static_cast<uint32_t>(gEnvDitherMatrix[(y & 3) * 4 + (x & 3)]) >> 3;
  // Scales the dither with the texel size: unchanged at shift 17, four times as large at 19,
  // halved at 16.
  auto scaled = [e](int shift) { return shift >= 17 ? e << (shift - 17) : e >> (17 - shift); };
  int64_t col = (static_cast<uint32_t>(U) + scaled(shiftX)) >> shiftX;
  int64_t row = (static_cast<uint32_t>(V) + scaled(shiftY)) >> shiftY;
  const CPB_PixelBucket* om = s->mBumpTexture;
  if (gFlags.offsets && om && om->mRow0 && om->mPixelBits == 8 && om->mWidth > s->mUMask &&
      om->mHeight > s->mVMask) {
    int hi, lo;
    OffsetCodes(s, texU, texV, gFlags.filteredOffsets, hi, lo);
    col += s->mBumpOffsets[hi];
    row += s->mBumpOffsets[lo];
  }
  // Masking also wraps sums that the offsets made negative: column -1 of a 256-wide map becomes
  // 255.
  const uint32_t c = static_cast<uint32_t>(col) & ((1u << bx) - 1u), r = static_cast<uint32_t>(row) & ((1u << by) - 1u);
  uint32_t t;
  std::memcpy(&t, m.mRow0 + static_cast<intptr_t>(r) * m.mRowStep + 4 * static_cast<intptr_t>(c), 4);
  return t;
}

// The span procedure of gFlags.
inline int Span(CPB_Scanner* base, unsigned edgeA, unsigned edgeB, int yStart, int yEnd) {
  CPB_ScannerTexture* s = static_cast<CPB_ScannerTexture*>(base);
  // An empty range leaves the edges as they are.
  if (yStart >= yEnd) return yEnd;
  const Flags& f = gFlags;
  // Edges that start at the same point are told apart by their slope, since the one moving faster
  // to the right becomes the right edge on the next row.
  const bool aRight = s->mEdgeX[edgeA] > s->mEdgeX[edgeB] ||
                      (s->mEdgeX[edgeA] == s->mEdgeX[edgeB] && s->mEdgeDX[edgeA] > s->mEdgeDX[edgeB]);
  const unsigned l = aRight ? edgeB : edgeA, rt = aRight ? edgeA : edgeB;
  const bool is16 = s->mBucket.mPixelBits == 16;
  const uint32_t alpha = static_cast<uint32_t>(s->mAlpha);
  const uint8_t* table = s->mAlphaTable ? s->mAlphaTable : gAlphaTableInv;
  const bool filtered = f.filter == kWrap || f.filter == kAlpha8 || f.filter == kClamp;
  const CPB_PixelBucket* bg = &s->mBucket;
  // The separate background is used when it has the same depth and is at least as large as the
  // target, so that the target's row and column also exist in it. Otherwise the target is its own
  // background.
  if (f.filter == kCoverage8 && s->mBlendSource.mRow0 && s->mBlendSource.mPixelBits == s->mBucket.mPixelBits &&
      s->mBlendSource.mWidth >= s->mBucket.mWidth && s->mBlendSource.mHeight >= s->mBucket.mHeight)
    bg = &s->mBlendSource;
  std::vector<uint32_t> us, vs;
  for (int y = yStart; y < yEnd; ++y) {
    const int64_t k = y - yStart;
    const int32_t xl = Wrap(s->mEdgeX[l] + k * s->mEdgeDX[l]), xr = Wrap(s->mEdgeX[rt] + k * s->mEdgeDX[rt]);
    // Edges carry 12 fraction bits, and right is exclusive. A left edge of 2048 gives column 0,
    // and a right edge of 3 * 4096 + 2048 gives 4, so columns 0 to 3 are drawn.
    int left = Wrap(static_cast<int64_t>(xl) + 2047) >> 12, right = Wrap(static_cast<int64_t>(xr) + 2048) >> 12;
    if (left < s->mClipRect.left) left = s->mClipRect.left;
    if (right > s->mClipRect.right) right = s->mClipRect.right;
    if (left >= right) continue;
    if (f.texture) Coordinates(s, left, right, y, filtered, us, vs);
    // U and V are read for environment pixels without a texture as well, so the vectors need the
    // row's length even when Coordinates did not run.
    us.resize(static_cast<size_t>(right - left));
    vs.resize(static_cast<size_t>(right - left));
    for (int x = left; x < right; ++x) {
      const int64_t dx = x - s->mOriginX, dy = y - s->mOriginY;
      auto at = [&](int32_t o, int32_t ddx, int32_t ddy) {
        return Wrap(static_cast<int64_t>(o) + ddx * dx + ddy * dy);
      };
      const int32_t z = Wrap(static_cast<int64_t>(at(s->mZOrigin, s->mDZDX, s->mDZDY)) + s->mZOffset);
      const unsigned cell = static_cast<unsigned>((y & 3) * 4 + (x & 3));
      // Depth rows follow each other at the bucket's width, not its row step. Without a depth
      // buffer zTest and zWrite must both be off.
      int32_t* zp = s->mZBuffer ? s->mZBuffer + static_cast<intptr_t>(y) * s->mBucket.mWidth + x : nullptr;
      // Larger values win and an equal depth is drawn.
      if (f.zTest && *zp > z) continue;
      if (f.door && !(gDitherMatrix[cell] < alpha * 4096u)) continue;
      // Depth is stored after the depth and door tests but before the weights are known, so a
      // pixel whose colour is later skipped as too faint still leaves its depth.
      if (f.zWrite) *zp = z;
      if (!f.texture && !f.environment) continue;
      unsigned char* drow = s->mBucket.mRow0 + static_cast<intptr_t>(y) * s->mBucket.mRowStep;
      const unsigned char* brow = bg->mRow0 + static_cast<intptr_t>(y) * bg->mRowStep;
      uint32_t D = 0, Bg = 0;
      std::memcpy(&D, drow + x * (is16 ? 2 : 4), is16 ? 2 : 4);
      std::memcpy(&Bg, brow + x * (is16 ? 2 : 4), is16 ? 2 : 4);
      const uint32_t U = us[static_cast<size_t>(x - left)], V = vs[static_cast<size_t>(x - left)];
      uint32_t out = D;
      if (f.filter == kCoverage8) {
        // A dithered shift of the coordinates, less half a texel, takes the place of filtering for
        // coverage maps.
        const int32_t jitter = static_cast<int32_t>(gDitherMatrix[cell] >> 3) - 0x10000;
        const uint32_t tu = static_cast<uint32_t>(Wrap(static_cast<int64_t>(static_cast<int32_t>(U)) + jitter)) >> 17 &
                            static_cast<uint32_t>(s->mUMask);
        const uint32_t tv = static_cast<uint32_t>(Wrap(static_cast<int64_t>(static_cast<int32_t>(V)) + jitter)) >> 17 &
                            static_cast<uint32_t>(s->mVMask);
        const uint8_t t = s->mTexture->mRow0[static_cast<intptr_t>(tv) * s->mTexture->mRowStep + tu];
        // Full coverage 255 at alpha 256 is 65280, above 0xfeff, and gives the plain colour; below
        // 256 the weight would shift down to 0, so the background is copied.
        const uint32_t w = table[t] * alpha;
        const uint32_t c = is16 ? (s->mFlatColor & 0xffffu) : s->mFlatColor;
        if (w < 256)
          out = Bg;
        else if (w > 0xfeff)
          out = c;
        else
          out = is16 ? Blend16(Bg, c, static_cast<int>(w >> 8), cell) : Blend32(Bg, c, static_cast<int>(w >> 8));
      } else {
        // A weight from a texel's alpha replaces the blend by the scanner
        // alpha, which then only scales it.
        const bool weighted = f.texelAlpha || f.envAlpha;
        if (f.blend && !weighted && alpha == 0) continue;
        const uint32_t T = f.texture ? Fetch(s, U, V, f.filter) : 0u;
        uint32_t P, E = 0;
        if (f.environment) {
          // Each channel of the map texel through the table row of the
          // tint, or of the texel times the tint.
          int shift = 17;
          E = EnvTexel(s, left, x, y, U, V, shift);
          const uint32_t c16 = gDitherMatrix[cell] >> shift;
          P = 0;
          for (int c = 0; c < 3; ++c) {
            const uint32_t level = s->mEnvColor[5 + c];
            uint32_t row = level >> 3;
            if (f.texture) {
              const uint32_t m = s->mUseEnvColor ? level : 256u;
              // The factor 256 leaves the texel's top five bits as the row: 200 gives 25. A tint
              // level of 128 gives 12. Levels above 256 could pass the last row, hence the limit.
              row = (Byte(T, 2 - c) * m) >> 11;
              if (row > 31) row = 31;
            }
            const uint32_t ch = Byte(E, 2 - c);
            if (is16) {
              const uint32_t* t16 = c == 0 ? rm_16 : c == 1 ? gm_16 : bm_16;
              P |= t16[row * 128 + ((ch + c16) >> 2)];
            } else {
              P |= bm_32[row * 256 + ch] << (16 - 8 * c);
            }
          }
        } else if (f.modulate) {
          int cols[3];
          for (int c = 0; c < 3; ++c) {
            const int32_t ch = at(s->mChannelOrigin[c], s->mChannelDX[c], s->mChannelDY[c]);
            // The 16-bit tables have 128 columns and take a dithered value two bits coarser than
            // the 256 columns of the 32-bit table.
            cols[c] = is16 ? Clamp((static_cast<int64_t>(ch) + gDitherMatrix[cell]) >> 19, 127) : Clamp(ch >> 17, 255);
          }
          const uint32_t rows[3] = {(T >> 19) & 31u, (T >> 11) & 31u, (T >> 3) & 31u};
          if (is16)
            P = rm_16[rows[0] * 128 + static_cast<uint32_t>(cols[0])] | gm_16[rows[1] * 128 + static_cast<uint32_t>(cols[1])] |
                bm_16[rows[2] * 128 + static_cast<uint32_t>(cols[2])];
          else
            P = bm_32[rows[0] * 256 + static_cast<uint32_t>(cols[0])] << 16 |
                bm_32[rows[1] * 256 + static_cast<uint32_t>(cols[1])] << 8 | bm_32[rows[2] * 256 + static_cast<uint32_t>(cols[2])];
        } else {
          P = is16 ? Pack16(T) : T;
        }
        if (weighted) {
          // Texel alpha reads the texture texel (0 without a texture); the
          // light-map families read the alpha of the map texel.
          const uint32_t A = table[(f.texelAlpha ? T : E) >> 24] * alpha;
          if (A < 256) continue;
          out = A > 0xfeff ? P : (is16 ? Blend16(D, P, static_cast<int>(A >> 8), cell) : Blend32(D, P, static_cast<int>(A >> 8)));
        } else if (f.blend) {
          // Blend32 from 0 to 255 at weight 255 would end at 254, so an alpha of 255 or more
          // copies the source.
          out = alpha > 254 ? P : (is16 ? Blend16(D, P, static_cast<int>(alpha), cell) : Blend32(D, P, static_cast<int>(alpha)));
        } else {
          out = P;
        }
      }
      std::memcpy(drow + x * (is16 ? 2 : 4), &out, is16 ? 2 : 4);
    }
  }
  // Both edges move on by the full row count, even when rows were clipped away, so the next
  // section can start at yEnd.
  const int64_t n = yEnd - yStart;
  s->mEdgeX[l] = Wrap(s->mEdgeX[l] + n * s->mEdgeDX[l]);
  s->mEdgeX[rt] = Wrap(s->mEdgeX[rt] + n * s->mEdgeDX[rt]);
  return yEnd;
}

}  // namespace spanref
