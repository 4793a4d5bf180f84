/*
 * Draws one-pixel-wide lines and small point marks into a 16- or 32-bit pixel bucket, or reports
 * them to a callback when pick mode is on. Set-up clips a line, takes the axis along which it is
 * longer as the major axis and converts to fixed point; a walker then steps along that axis and
 * hands pixels to a plot routine. Plain and colour-interpolated lines share one walker and
 * plotter, while depth lines have their own pair. Set-up leaves limits, half width and attribute
 * steps in members that the walker reads, so one scanner handles one line at a time.
 */
#include "CPB_LineScanner.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "CPB_PixelFXInternal.h"

namespace {

using pbfx::Pack555;
inline uint32_t Blend32(uint32_t p, uint32_t c, uint32_t w) { return pbfx::Mix32(p, c, w); }
inline uint32_t Blend16(uint32_t p, uint32_t c, uint32_t w) { return pbfx::Mix16(p, c, w); }

// Converts to int with saturation, because casting an out-of-range double is undefined. NaN fails
// both comparisons and comes out as the smallest int.
inline int Fixed(double v) {
  if (!(v > -2147483648.0 && v < 2147483647.0)) return v > 0 ? 2147483647 : -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

// Reciprocals of the numbers from -64 to 64 in steps of 1/16, filled once by PB_SetupDivTable and
// read by PB_FastReciprocal.
float gDivTable[2048];
// One-shot switch that relaxes the margin of the next depth or attribute clip. It is global, not
// per scanner, and the clipper that reads it clears it, so it has to be set directly before the
// call it is meant for.
bool gClipOutsideHack = false;

namespace {

void FillDivTable() {
  // Entry i stands for the middle of its 1/16-wide interval, (i - 1023.5) / 16. The half keeps the
  // divisor away from zero: entry 1024, which serves d = 0, holds 16 / 0.5 = 32.
  for (int i = 0; i < 2048; ++i) gDivTable[i] = 16.0f / static_cast<float>(static_cast<double>(i) - 1023.5);
}

}  // namespace

// Each scanner's constructor calls this, and call_once keeps scanners built on several threads
// from filling the table together.
void PB_SetupDivTable() {
  static std::once_flag once;
  std::call_once(once, FillDivTable);
}

// Approximate 1/d by table. For d = 2 the index is 16 * 2 + 1024 = 1056 and the result 16 / 32.5,
// about 0.492 instead of 0.5.
float PB_FastReciprocal(float d) {
  uint32_t bits;
  std::memcpy(&bits, &d, 4);
  // The exponent test sends magnitudes of 64 and above, infinities and NaN to the real division,
  // since the table does not reach them.
  if ((bits & 0x7f800000u) > 0x427fffffu) return 1.0f / d;
  // Adding 192 moves d into the range 128 to 256, where the float exponent is fixed. The top 11
  // mantissa bits then count sixteenths from -64, which is the table index.
  const float biased = d + 192.0f;
  std::memcpy(&bits, &biased, 4);
  return gDivTable[(bits >> 12) & 0x7ffu];
}

CPB_LineScanner::CPB_LineScanner()
    : antiAlias(1),
      pattern(0),
      color(0),
      halfWidth(0x8000),
      firstMinor(0),
      clip{0, 0, 0, 0},
      bucket(nullptr),
      zBuffer(nullptr),
      zWrite(0),
      zOffset(0),
      opacity(256),
      attrStart{0, 0, 0},
      attrStep{0, 0, 0},
      zStart(0),
      zStep(0),
      texture(nullptr),
      texture2(nullptr),
      texMask{0, 0},
      texStep{1.0f / 256.0f, 1.0f / 256.0f},
      texScale{1.0f, 1.0f},
      texOffset{0.0f, 0.0f},
      mipMap(nullptr),
      savedTexMask{0, 0},
      savedTexture(nullptr),
      pixelProc(nullptr),
      pixelProcData(nullptr),
      pickMode(0),
      pickID(0),
      pickProc(nullptr),
      pickProcData(nullptr),
      mLimits{0, 0, 0, 0} {
  // The tables map coverage to blend weight and start as the identity. Full coverage is 256 (32 in
  // the five-bit table), so they have 257 and 33 entries, and the last one is held to 255 or 31.
  for (int k = 0; k < 256; ++k) coverage[k] = static_cast<uint8_t>(k);
  coverage[256] = 255;
  for (int k = 0; k < 32; ++k) coverage5[k] = static_cast<uint8_t>(k);
  coverage5[32] = 31;
  PB_SetupDivTable();
}

CPB_LineScanner::~CPB_LineScanner() {}

// Rebuilds both weight tables for a uniform opacity, where 256 is opaque and larger values count
// as 256. With a = 128, coverage 200 gets weight 100 and full coverage gets 128.
void CPB_LineScanner::SetAlpha(unsigned int a) {
  if (a == opacity) return;
  const uint32_t o = a > 256 ? 256 : a;
  opacity = o;
  for (uint32_t k = 0; k < 256; ++k) coverage[k] = static_cast<uint8_t>((k * o) >> 8);
  coverage[256] = static_cast<uint8_t>(o < 255 ? o : 255);
  const uint32_t o5 = o >> 3;
  for (uint32_t k = 0; k < 32; ++k) coverage5[k] = static_cast<uint8_t>((o5 * k) >> 5);
  coverage5[32] = static_cast<uint8_t>(o5 < 31 ? o5 : 31);
}

// Builds the weights from a ramp of 256 entries, so that opacity varies with coverage: weight k is
// k * ramp[k] / 256. The last ramp entry becomes the opacity and the weight of full coverage.
void CPB_LineScanner::SetAlpha(unsigned char* ramp) {
  if (!ramp) return;
  coverage[0] = 0;
  for (uint32_t k = 1; k < 256; ++k) coverage[k] = static_cast<uint8_t>((k * ramp[k]) >> 8);
  coverage[256] = ramp[255];
  // The five-bit table samples each eighth ramp entry, matching the cov >> 3 index that the 16-bit
  // plotters use.
  for (uint32_t k = 0; k < 32; ++k) coverage5[k] = static_cast<uint8_t>(((ramp[8 * k] >> 3) * k) >> 5);
  coverage5[32] = static_cast<uint8_t>(ramp[255] >> 3);
  opacity = ramp[255];
}

namespace {

// Texture sides must be powers of two because coordinates wrap by masking with side - 1; for any
// other side the mask would skip texels.
bool PowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Texels are read as 32-bit words: other depths are not taken.
bool UsableTexture(const CPB_PixelBucket* t) {
  return t && t->mRow0 && t->mPixelBits == 32 && PowerOfTwo(t->mWidth) && PowerOfTwo(t->mHeight);
}

}  // namespace

// Channel 0 sets the drawing texture with its wrap masks, along with the saved copy that
// RestoreTexture uses; channel 2 sets only texture2, and other channels do nothing. An unusable
// texture clears the pointer. The scanner keeps the pointer without owning it, so the bucket must
// outlive its use here.
void CPB_LineScanner::SetTexture(CPB_PixelBucket* t, unsigned int channel) {
  const bool ok = UsableTexture(t);
  if (channel == 0) {
    texture = savedTexture = ok ? t : nullptr;
    if (ok) {
      texMask[0] = savedTexMask[0] = static_cast<uint32_t>(t->mWidth - 1);
      texMask[1] = savedTexMask[1] = static_cast<uint32_t>(t->mHeight - 1);
    }
  } else if (channel == 2) {
    texture2 = ok ? t : nullptr;
  }
}

// Goes back to the texture and masks last set through channel 0. A drawn attribute line ends with
// this call, so a change made directly to those members lasts for one such line.
void CPB_LineScanner::RestoreTexture() {
  texture = savedTexture;
  texMask[0] = savedTexMask[0];
  texMask[1] = savedTexMask[1];
}

// Must run after texScale changes, because line set-up reads only texStep. The division by 256
// pairs with the 2^25 factor there, leaving texel coordinates with 17 fraction bits.
void CPB_LineScanner::UpdateTextureScale() {
  texStep[0] = texScale[0] / 256.0f;
  texStep[1] = texScale[1] / 256.0f;
}

// Clips against mLimits by outcodes: 1 right, 2 left, 4 above, 8 below. The ends may come back
// exchanged, so callers must not rely on their order. The right and bottom limits count as inside
// here; Plot rejects the pixels that lie on them.
bool CPB_LineScanner::ClipRealLine(float& x0, float& y0, float& x1, float& y1) {
  const float xMin = static_cast<float>(mLimits.left), yMin = static_cast<float>(mLimits.top);
  const float xMax = static_cast<float>(mLimits.right), yMax = static_cast<float>(mLimits.bottom);
  const auto code = [&](float x, float y) {
    int c = x > xMax ? 1 : (x < xMin ? 2 : 0);
    c |= y > yMax ? 8 : (y < yMin ? 4 : 0);
    return c;
  };
  int c0 = code(x0, y0), c1 = code(x1, y1);
  if (!c0 && !c1) return true;
  // Each step puts one end on one limit, so a few are enough; the bound stops rounding from
  // looping forever.
  for (int step = 0; step < 8; ++step) {
    // Both ends lie beyond the same limit, so no part of the segment can be visible.
    if (c0 & c1) return false;
    // The code below moves end 0 only, so the outside end is exchanged into that place.
    if (!c0) {
      float t = x0;
      x0 = x1;
      x1 = t;
      t = y0;
      y0 = y1;
      y1 = t;
      const int tc = c0;
      c0 = c1;
      c1 = tc;
    }
    if (c0 & 2 || c0 & 1) {
      const float X = (c0 & 2) ? xMin : xMax;
      if (x1 != x0) y0 = (X - x0) * (y1 - y0) / (x1 - x0) + y0;
      x0 = X;
    } else {
      const float Y = (c0 & 8) ? yMax : yMin;
      if (y1 != y0) x0 = (Y - y0) * (x1 - x0) / (y1 - y0) + x0;
      y0 = Y;
    }
    c0 = code(x0, y0);
    if (!c0 && !c1) return true;
  }
  return false;
}

// Entry for lines without depth; the other overloads come here when there is no z buffer. It sets
// mLimits, which Walk and Plot depend on, before it clips.
void CPB_LineScanner::RealLineTo(float x0, float y0, float x1, float y1) {
  if (pickMode) {
    PickClipRealLine(x0, y0, 0.0f, x1, y1, 0.0f);
    return;
  }
  if (!bucket || !bucket->mValid || !bucket->mRow0) return;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  // The limits are the overlap of the clip rectangle and the bucket, so no pixel that passes
  // Plot's test lies outside the bucket memory.
  mLimits.left = clip.left > 0 ? clip.left : 0;
  mLimits.top = clip.top > 0 ? clip.top : 0;
  mLimits.right = clip.right < bucket->mWidth ? clip.right : bucket->mWidth;
  mLimits.bottom = clip.bottom < bucket->mHeight ? clip.bottom : bucket->mHeight;
  if (mLimits.right <= mLimits.left || mLimits.bottom <= mLimits.top) return;
  if (!ClipRealLine(x0, y0, x1, y1)) return;
  const float dx = x0 - x1, dy = y0 - y1;
  // Stepping along the longer axis keeps the slope within -1 to 1, so the line has no gaps. Exact
  // diagonals go to the vertical case.
  const bool xMajor = dx * dx > dy * dy;
  const float dMajor = xMajor ? dx : dy;
  if (dMajor == 0.0f) return;
  float sMaj = xMajor ? x0 : y0, sMin = xMajor ? y0 : x0;
  float eMaj = xMajor ? x1 : y1;
  // The walkers only step upwards, so the end with the smaller major coordinate becomes the start.
  // The slope needs no change because both differences would switch sign.
  if (eMaj < sMaj) {
    sMaj = xMajor ? x1 : y1;
    sMin = xMajor ? y1 : x1;
    eMaj = xMajor ? x0 : y0;
  }
  const float slope = (xMajor ? dy : dx) / dMajor;
  if (antiAlias) {
    const float len = std::sqrt(dx * dx + dy * dy);
    // Half the extent along the minor axis of a line one pixel thick, in 16.16. It is 0x8000 for
    // an axis-aligned line and about 46340 (0.707 pixel) at 45 degrees, so diagonals do not look
    // thinner.
    const double hw = std::fabs(65536.0 * len / (2.0 * dMajor));
    halfWidth = hw > 0x8000 ? Fixed(hw) : 0x8000;
    // The minor coordinate where the line crosses the far edge of its first column. Starting at
    // major 10.25, minor 4 with slope 0.5, that is 4 + 0.75 * 0.5 = 4.375.
    firstMinor = Fixed(65536.0 * (sMin + ((static_cast<float>(static_cast<int>(sMaj)) + 1.0f) - sMaj) * slope));
  }
  const int depth = bucket->mPixelBits;
  if (depth != 32 && depth != 16) return;
  const int s = Fixed(static_cast<double>(slope) * 65536.0);
  const int a = Fixed(static_cast<double>(sMaj) * 65536.0);
  const int b = Fixed(static_cast<double>(sMin) * 65536.0);
  const int e = Fixed(static_cast<double>(eMaj) * 65536.0);
  if (depth == 32) {
    if (xMajor)
      LowLevelHorizontalLine(s, a, b, e);
    else
      LowLevelVerticalLine(s, b, a, e);
  } else {
    if (xMajor)
      LowLevelHorizontalLine16(s, a, b, e);
    else
      LowLevelVerticalLine16(s, b, a, e);
  }
}

void CPB_LineScanner::LowLevelHorizontalLine(int slope, int startX, int startY, int endMajor) {
  Walk(false, false, slope, startX, startY, endMajor);
}
// The low-level calls take x before y whatever the direction, while Walk takes major before minor,
// so the vertical versions exchange the two.
void CPB_LineScanner::LowLevelVerticalLine(int slope, int startX, int startY, int endMajor) {
  Walk(true, false, slope, startY, startX, endMajor);
}
void CPB_LineScanner::LowLevelHorizontalLine16(int slope, int startX, int startY, int endMajor) {
  Walk(false, true, slope, startX, startY, endMajor);
}
void CPB_LineScanner::LowLevelVerticalLine16(int slope, int startX, int startY, int endMajor) {
  Walk(true, true, slope, startY, startX, endMajor);
}

// Writes one pixel at (major, minor) with blend weight index `cov` (0..256);
// cov < 0 means an unblended write (or the opacity weight below 255).
void CPB_LineScanner::Plot(bool vertical, bool sixteen, int major, int minor, int cov) {
  const int x = vertical ? minor : major, y = vertical ? major : minor;
  // Walk can name rows just outside the limits, such as the soft edge of a line running along the
  // border, and this test drops them.
  if (x < mLimits.left || x >= mLimits.right || y < mLimits.top || y >= mLimits.bottom) return;
  if (cov > 256) cov = 256;
  if (mAttrLine && zBuffer) {
    // Attribute lines: depth test per pixel; only unblended pixels store.
    int32_t& stored = zBuffer[static_cast<intptr_t>(y) * bucket->mWidth + x];
    // Larger depth values are nearer and win; equal depths draw again.
    if (stored > mColumnZ) return;
    if (cov < 0 && zWrite) stored = mColumnZ;
  } else if (mAttrLine && cov < 0 && pixelProc) {
    pixelProc(x, y, coverage[255], pixelProcData);
    return;
  }
  // 1000 marks a direct write of the column's colour. It is set after the clamp to 256, so no real
  // coverage can be mistaken for it.
  if (mAttrLine && cov < 0) cov = 1000;  // unblended, opacity not applied
  if (cov == 1000) {
    unsigned char* q = bucket->mRow0 + static_cast<intptr_t>(y) * bucket->mRowStep + static_cast<intptr_t>(x) * (sixteen ? 2 : 4);
    if (sixteen) {
      const uint16_t v = static_cast<uint16_t>(mColor16);
      std::memcpy(q, &v, 2);
    } else {
      std::memcpy(q, &color, 4);
    }
    return;
  }
  if (pixelProc) {
    const int w = cov < 0 ? (opacity >= 255 ? coverage[255] : coverage[opacity]) : coverage[cov];
    pixelProc(x, y, static_cast<unsigned char>(w), pixelProcData);
    return;
  }
  unsigned char* p = bucket->mRow0 + static_cast<intptr_t>(y) * bucket->mRowStep + static_cast<intptr_t>(x) * (sixteen ? 2 : 4);
  if (sixteen) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    const uint32_t c16 = Pack555(color);
    uint32_t out;
    if (cov < 0)
      out = opacity >= 255 ? c16 : Blend16(v, c16, coverage5[opacity >> 3]);
    else
      out = Blend16(v, c16, coverage5[cov >> 3]);
    v = static_cast<uint16_t>(out);
    std::memcpy(p, &v, 2);
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if (cov < 0)
      v = opacity >= 255 ? color : Blend32(v, color, coverage[opacity]);
    else
      v = Blend32(v, color, coverage[cov]);
    std::memcpy(p, &v, 4);
  }
}

// Draws a line in 16.16 fixed point, one column per step of the major axis. Without antialiasing
// it plots a single pixel per column; with it, two or three pixels weighted by coverage.
void CPB_LineScanner::Walk(bool vertical, bool sixteen, int slope, int startMajor, int startMinor, int endMajor) {
  if (!bucket) return;
  const int lo = vertical ? mLimits.top : mLimits.left;
  const int hi = vertical ? mLimits.bottom : mLimits.right;
  const int ix0 = startMajor >> 16;
  // One past the column that contains the end, computed in 64 bits because adding a pixel to a
  // saturated end would overflow an int.
  const int64_t endCol64 = (static_cast<int64_t>(endMajor) + 0x10000) >> 16;
  const int endCol = static_cast<int>(endCol64 < hi ? endCol64 : hi);
  int64_t y = startMinor;
  int first = ix0;
  if (ix0 < lo) {
    first = ix0 + 1 > lo ? ix0 + 1 : lo;
    // Moves the minor coordinate along with the skipped columns so the line keeps its position.
    y += static_cast<int64_t>(slope) * (first - ix0);
  }
  if (!antiAlias) {
    for (int x = first; x < endCol; ++x, y += slope) {
      // The pattern is a bit mask on the distance from the start: 0 draws a solid line, 1 draws
      // every other pixel, 4 gives four on and four off.
      if (pattern & static_cast<uint32_t>(x - ix0)) continue;
      if (mAttrLine) AttrColumn(x - ix0, sixteen);
      Plot(vertical, sixteen, x, static_cast<int>(y >> 16), -1);
    }
    return;
  }
  const int64_t H = halfWidth;
  // Both helpers give the part of a row covered at one sample as 0 to 128. Two samples are added
  // per column, so a full pixel reaches 256.
  const auto upper = [](int64_t p) { return static_cast<int>(((((p + 0x10000) & ~int64_t(0xffff)) - p) >> 9)); };
  const auto lower = [](int64_t p) { return static_cast<int>((p >> 9) & 0x7f); };
  const int64_t lastColumn = endCol64 - 1;
  for (int x = first, j = 0; x < endCol; ++x, ++j) {
    if (pattern & static_cast<uint32_t>(x - ix0)) continue;
    if (mAttrLine) AttrColumn(x - ix0, sixteen);
    // firstMinor lies on the column's far edge, so going back a quarter and then another half of
    // the slope puts cB at three quarters and cA at one quarter of the column's width.
    const int64_t cB = static_cast<int64_t>(firstMinor) - (slope >> 2) + static_cast<int64_t>(j) * slope;
    const int64_t cA = cB - (slope >> 1);
    int64_t N, J;
    int covN, covJ, covC = 0;
    int64_t C = 0;
    bool middle = false;
    // The branches differ only in which sample touches the lowest and highest row. For a level
    // line centred on 4.25, the band runs from 3.75 to 4.75: row 3 gets 2 * 32 = 64 and row 4 gets
    // 2 * 96 = 192.
    if (cB - H > cA - H) {
      N = (cA - H) >> 16;
      J = (cB + H) >> 16;
      covN = upper(cA - H);
      covJ = lower(cB + H);
      // The band is at least one pixel high, so when it touches just two rows both samples cross
      // the boundary between them, and each adds to both rows.
      if (J == N + 1) {
        covN += upper(cB - H);
        covJ += lower(cA + H);
      } else {
        middle = true;
        C = (N + J) >> 1;
        // With a row in between, that row's weight is the overlap of the two sample bands. At 45
        // degrees it is (92680 - 32768) >> 8 = 234 out of 256.
        const int64_t c = ((cA + H) - (cB - H)) >> 8;
        covC = static_cast<int>(c < 0 ? 0 : (c > 256 ? 256 : c));
      }
    } else {
      N = (cB - H) >> 16;
      J = (cA + H) >> 16;
      covN = upper(cB - H);
      covJ = lower(cA + H);
      if (J == N + 1) {
        covN += upper(cA - H);
        covJ += lower(cB + H);
      } else {
        middle = true;
        C = (N + J) >> 1;
        const int64_t c = ((cB + H) - (cA - H)) >> 8;
        covC = static_cast<int>(c < 0 ? 0 : (c > 256 ? 256 : c));
      }
    }
    if (x == ix0) {
      // The first column counts only from the start point on: a start at 10.25 scales its weights
      // by 192 / 256. The last column is scaled in the same way by the fraction of the end.
      const int s = static_cast<int>((((static_cast<int64_t>(startMajor) + 0x10000) & ~int64_t(0xffff)) - startMajor) >> 8);
      covN = (covN * s) >> 8;
      covJ = (covJ * s) >> 8;
      covC = (covC * s) >> 8;
    }
    if (x == lastColumn) {
      const int s = (endMajor >> 8) & 0xff;
      covN = (covN * s) >> 8;
      covJ = (covJ * s) >> 8;
      covC = (covC * s) >> 8;
    }
    // Keeps the narrowing to int defined; rows forced to -1 fall before the limits, so Plot drops
    // them.
    const auto clampRow = [](int64_t r) { return static_cast<int>(r < -1 ? -1 : (r > 0x7ffffff ? 0x7ffffff : r)); };
    // Plot reads a negative weight as an unblended write, so weights are held at 0 or more.
    Plot(vertical, sixteen, x, clampRow(N), covN < 0 ? 0 : covN);
    if (middle && covC) Plot(vertical, sixteen, x, clampRow(C), covC);
    Plot(vertical, sixteen, x, clampRow(J), covJ < 0 ? 0 : covJ);
  }
}

// ---- depth lines ----

void CPB_LineScanner::SetColor(CPB_Point3d* rgb) {
  if (!rgb) return;
  auto ch = [](float v) -> uint32_t {
    // Channels run from 0 to 1 and are clamped: 0.5 gives 128, 1.0 would give 256 and is held to
    // 255. NaN ends up as 0.
    const double d = static_cast<double>(v) * 65536.0;
    const int32_t i = d >= 2147483647.0 ? INT32_MAX : (d > -2147483648.0 ? static_cast<int32_t>(d) : INT32_MIN);
    const int32_t c = i >> 8;
    return static_cast<uint32_t>(c < 0 ? 0 : (c > 255 ? 255 : c));
  };
  SetColor(ch(rgb->x) << 16 | ch(rgb->y) << 8 | ch(rgb->z));
}

// Clips a depth line in one pass, keeping the order of its ends and moving z along with them. The
// depth walker tests only the bucket bounds, not the clip rectangle, so the limits must already be
// drawn in here.
bool CPB_LineScanner::ClipRealLine(float& x0, float& y0, float& z0, float& x1, float& y1, float& z1) {
  if (!bucket) return false;
  int l = clip.left + 1, t = clip.top + 1, r = clip.right - 1, b = clip.bottom - 1;
  // The one-pixel margin inside the bucket is dropped for one clip after
  // gClipOutsideHack is set; the pixels stay inside the bucket either way.
  const int margin = gClipOutsideHack ? 1 : 2;
  // Cleared before the early returns below, so a rejected line uses the flag up as well.
  gClipOutsideHack = false;
  l = l > margin - 1 ? l : margin - 1;
  t = t > margin - 1 ? t : margin - 1;
  r = r < bucket->mWidth - margin ? r : bucket->mWidth - margin;
  b = b < bucket->mHeight - margin ? b : bucket->mHeight - margin;
  if (r < l || b < t) return false;
  const float xMin = static_cast<float>(l), yMin = static_cast<float>(t);
  const float xMax = static_cast<float>(r), yMax = static_cast<float>(b);
  // Parametric cut of the segment against the four limits.
  float t0 = 0.0f, t1 = 1.0f;
  const float dx = x1 - x0, dy = y1 - y0;
  // Handles one limit: p is the movement towards it and q the distance still left. A negative p
  // means the line enters there and raises t0, a positive one lowers t1. From x = -10 to 30 with a
  // limit of 1, p = -40 and q = -11 give t0 = 0.275, which lands on x = 1.
  auto edge = [&](float p, float q) {
    // A line parallel to the limit has no crossing; it stays if it lies on the inner side, and the
    // division by zero is avoided.
    if (p == 0.0f) return q >= 0.0f;
    const float u = q / p;
    if (p < 0.0f) {
      if (u > t1) return false;
      if (u > t0) t0 = u;
    } else {
      if (u < t0) return false;
      if (u < t1) t1 = u;
    }
    return true;
  };
  if (!edge(-dx, x0 - xMin) || !edge(dx, xMax - x0) || !edge(-dy, y0 - yMin) || !edge(dy, yMax - y0)) return false;
  const float dz = z1 - z0;
  const float ax = x0 + t0 * dx, ay = y0 + t0 * dy, az = z0 + t0 * dz;
  const float bx = x0 + t1 * dx, by = y0 + t1 * dy, bz = z0 + t1 * dz;
  // Rounding must not carry an end outside the limits.
  auto hold = [](float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); };
  x0 = hold(ax, xMin, xMax);
  y0 = hold(ay, yMin, yMax);
  z0 = az;
  x1 = hold(bx, xMin, xMax);
  y1 = hold(by, yMin, yMax);
  z1 = bz;
  return true;
}

// This overload trades accuracy for speed: it may skip the clipper and uses the table reciprocal.
// The overload taking six floats clips and divides exactly.
void CPB_LineScanner::RealLineTo(CPB_Point3d& p0, CPB_Point3d& p1) {
  if (pickMode) {
    PickClipRealLine(p0.x, p0.y, p0.z, p1.x, p1.y, p1.z);
    return;
  }
  if (!zBuffer) {
    RealLineTo(p0.x, p0.y, p1.x, p1.y);
    return;
  }
  DepthLine(p0.x, p0.y, p0.z, p1.x, p1.y, p1.z, false);
}

void CPB_LineScanner::RealLineTo(float x0, float y0, float z0, float x1, float y1, float z1) {
  if (pickMode) {
    PickClipRealLine(x0, y0, z0, x1, y1, z1);
    return;
  }
  if (!zBuffer) {
    RealLineTo(x0, y0, x1, y1);
    return;
  }
  DepthLine(x0, y0, z0, x1, y1, z1, true);
}

// Set-up for lines with a z buffer. It follows the plain line's steps, adds a depth slope and
// hands over to WalkZ.
void CPB_LineScanner::DepthLine(float x0, float y0, float z0, float x1, float y1, float z1, bool exact) {
  if (!bucket || !bucket->mValid || !bucket->mRow0) return;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(z0) ||
      !std::isfinite(z1))
    return;
  // Quick acceptance: lines well inside the limits skip the clipper. The
  // limits are the clipper's own, so no accepted line reaches past the clip
  // rectangle's right or bottom edge.
  const auto inside = [&](float x, float y) {
    const float l = static_cast<float>(std::max(1, clip.left + 1)), t = static_cast<float>(std::max(1, clip.top + 1));
    const float r = static_cast<float>(std::min(bucket->mWidth - 2, clip.right - 1));
    const float b = static_cast<float>(std::min(bucket->mHeight - 2, clip.bottom - 1));
    return x >= l && y >= t && x <= r && y <= b;
  };
  if (!(!exact && inside(x0, y0) && inside(x1, y1)) && !ClipRealLine(x0, y0, z0, x1, y1, z1)) return;
  const float dx = x0 - x1, dy = y0 - y1, dz = z0 - z1;
  const bool xMajor = std::fabs(dx) > std::fabs(dy);
  const float dMajor = xMajor ? dx : dy;
  if (dMajor == 0.0f) return;
  // Slope and depth slope are both scaled by this value, so the table's error of up to half a step
  // in the divisor shows up as a slight drift towards the far end of short lines.
  const float r = exact ? 1.0f / dMajor : PB_FastReciprocal(dMajor);
  // Differences are start minus end, so a positive one means the line runs backwards and its ends
  // are exchanged, z included.
  if (dMajor >= 0.0f) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    std::swap(z0, z1);
  }
  const float slope = (xMajor ? dy : dx) * r, zSlope = dz * r;
  const float sMaj = xMajor ? x0 : y0, sMin = xMajor ? y0 : x0, eMaj = xMajor ? x1 : y1;
  if (antiAlias) {
    const float len = std::sqrt(dx * dx + dy * dy);
    const double hw = std::fabs(65536.0 * len / (2.0 * dMajor));
    halfWidth = hw > 0x8000 ? Fixed(hw) : 0x8000;
    firstMinor = Fixed(65536.0 * (sMin + ((static_cast<float>(static_cast<int>(sMaj)) + 1.0f) - sMaj) * slope));
  }
  const int depth = bucket->mPixelBits;
  if (depth != 32 && depth != 16) return;
  const int s = Fixed(static_cast<double>(slope) * 65536.0);
  const int a = Fixed(static_cast<double>(sMaj) * 65536.0);
  const int b = Fixed(static_cast<double>(sMin) * 65536.0);
  const int e = Fixed(static_cast<double>(eMaj) * 65536.0);
  // Depth is fixed point with 27 fraction bits (2^27), so values from -16 up to 16 fit an int and
  // others saturate.
  const int zs = Fixed(static_cast<double>(zSlope) * 134217728.0);
  const int z = Fixed(static_cast<double>(z0) * 134217728.0);
  if (depth == 32) {
    if (xMajor)
      LowLevelHorizontalLine(s, a, b, e, zs, z);
    else
      LowLevelVerticalLine(s, b, a, e, zs, z);
  } else {
    if (xMajor)
      LowLevelHorizontalLine16(s, a, b, e, zs, z);
    else
      LowLevelVerticalLine16(s, b, a, e, zs, z);
  }
}

void CPB_LineScanner::LowLevelHorizontalLine(int slope, int startX, int startY, int endMajor, int zSlope, int startZ) {
  WalkZ(false, false, slope, startX, startY, endMajor, zSlope, startZ);
}
void CPB_LineScanner::LowLevelVerticalLine(int slope, int startX, int startY, int endMajor, int zSlope, int startZ) {
  WalkZ(true, false, slope, startY, startX, endMajor, zSlope, startZ);
}
void CPB_LineScanner::LowLevelHorizontalLine16(int slope, int startX, int startY, int endMajor, int zSlope,
                                               int startZ) {
  WalkZ(false, true, slope, startX, startY, endMajor, zSlope, startZ);
}
void CPB_LineScanner::LowLevelVerticalLine16(int slope, int startX, int startY, int endMajor, int zSlope,
                                             int startZ) {
  WalkZ(true, true, slope, startY, startX, endMajor, zSlope, startZ);
}

// Depth-tests, blends and stores one pixel. A negative cov writes the plain colour without
// consulting the opacity tables.
void CPB_LineScanner::PlotZ(bool vertical, bool sixteen, int major, int minor, int cov, int32_t z) {
  const int x = vertical ? minor : major, y = vertical ? major : minor;
  // The set-up keeps lines inside; this only guards the memory.
  if (!bucket || !zBuffer || x < 0 || y < 0 || x >= bucket->mWidth || y >= bucket->mHeight) return;
  int32_t& stored = zBuffer[static_cast<intptr_t>(y) * bucket->mWidth + x];
  if (stored > z) return;
  unsigned char* p = bucket->mRow0 + static_cast<intptr_t>(y) * bucket->mRowStep + static_cast<intptr_t>(x) * (sixteen ? 2 : 4);
  if (cov > 256) cov = 256;
  if (sixteen) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    const uint32_t c16 = Pack555(color);
    v = static_cast<uint16_t>(cov < 0 ? c16 : Blend16(v, c16, coverage5[cov >> 3]));
    std::memcpy(p, &v, 2);
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    v = cov < 0 ? color : Blend32(v, color, coverage[cov]);
    std::memcpy(p, &v, 4);
  }
  // Unlike Plot, partly covered pixels store their depth too whenever zWrite is on.
  if (zWrite) stored = z;
}

void CPB_LineScanner::WalkZ(bool vertical, bool sixteen, int slope, int startMajor, int startMinor, int endMajor,
                            int zSlope, int startZ) {
  // Depth and positions step in wrapping unsigned arithmetic.
  uint32_t z = static_cast<uint32_t>(startZ) + static_cast<uint32_t>(zOffset);
  int64_t y = startMinor;
  int col = startMajor >> 16;
  auto step = [&] {
    ++col;
    y += slope;
    z += static_cast<uint32_t>(zSlope);
  };
  if (!antiAlias) {
    // Counts whole steps of the line's length, so the walk cannot pass the end: from 10.75 to
    // 12.25 it draws 2 columns, 10 and 11.
    const int64_t columns = ((static_cast<int64_t>(endMajor) - startMajor) >> 16) + 1;
    for (int64_t k = 0; k < columns; ++k, step())
      PlotZ(vertical, sixteen, col, static_cast<int>(y >> 16), -1, static_cast<int32_t>(z));
    return;
  }
  // Draws an end column, where a pixel's weight is the covered width times its share of the
  // height. With frac at 0.75 and the line a quarter into its row, the two rows get 144 and 48,
  // together 192 of 256.
  auto edgeColumn = [&](int64_t frac) {
    const int64_t fy = y & 0xffff;
    const int up = static_cast<int>(((frac >> 2) * ((0x10000 - fy) >> 2)) >> 20);
    const int lo = static_cast<int>(((frac >> 2) * (fy >> 2)) >> 20);
    const int row = static_cast<int>(y >> 16);
    PlotZ(vertical, sixteen, col, row, up, static_cast<int32_t>(z));
    PlotZ(vertical, sixteen, col, row + 1, lo, static_cast<int32_t>(z));
  };
  // The first whole-pixel boundary after the start. A line from 10.75 to 13.25 has a partial
  // column 10, full columns 11 and 12, and a partial column 13.
  const int64_t first = ((static_cast<int64_t>(startMajor) + 0x10000) & ~int64_t(0xffff));
  edgeColumn(first - startMajor);
  step();
  const int64_t n = ((static_cast<int64_t>(endMajor) & ~int64_t(0xffff)) - first) >> 16;
  for (int64_t left = n; left > 0; --left, step()) {
    // The mask is tested against the columns still to go, so the pattern's phase is fixed at the
    // far end of the line.
    if (pattern & static_cast<uint32_t>(left)) continue;
    const int f8 = static_cast<int>((y >> 8) & 0xff);
    const int row = static_cast<int>(y >> 16);
    // Splits the weight between two neighbouring rows by the fraction of the position; the two
    // parts add up to 255.
    PlotZ(vertical, sixteen, col, row, 255 - f8, static_cast<int32_t>(z));
    PlotZ(vertical, sixteen, col, row + 1, f8, static_cast<int32_t>(z));
  }
  edgeColumn(static_cast<int64_t>(endMajor) & 0xffff);
}

// ---- attribute (colour-interpolating) lines ----

void CPB_LineScanner::AttrColumn(int k, bool sixteen) {
  auto ch = [&](int c) {
    // Values are computed from the start for each column rather than accumulated, so columns
    // skipped by the pattern cannot cause drift.
    const int64_t v = static_cast<int64_t>(attrStart[c]) + static_cast<int64_t>(k) * attrStep[c];
    // Channels have 25 bits, so this clamp keeps the shift by 17 below within 0 to 255.
    return v < 0 ? 0 : (v > 0x1ffffff ? 0x1ffffff : static_cast<int32_t>(v));
  };
  if (mTextured) {
    // Texel coordinates carry 17 fraction bits and wrap by the masks.
    const uint32_t u = static_cast<uint32_t>(attrStart[0]) + static_cast<uint32_t>(k) * static_cast<uint32_t>(attrStep[0]);
    const uint32_t v = static_cast<uint32_t>(attrStart[1]) + static_cast<uint32_t>(k) * static_cast<uint32_t>(attrStep[1]);
    // The shift is signed, so coordinates below zero wrap as well: half a texel before the edge
    // becomes -1, which the mask turns into the last column.
    const uint32_t col = static_cast<uint32_t>(static_cast<int32_t>(u) >> 17) & texMask[0];
    const uint32_t row = static_cast<uint32_t>(static_cast<int32_t>(v) >> 17) & texMask[1];
    std::memcpy(&color, texture->mRow0 + static_cast<intptr_t>(row) * texture->mRowStep + 4 * static_cast<intptr_t>(col),
                4);
  } else {
    const int32_t r = ch(0), g = ch(1), b = ch(2);
    color = static_cast<uint32_t>((r >> 17) << 16 | (g >> 17) << 8 | (b >> 17));
  }
  mColor16 = Pack555(color);
  (void)sixteen;
  // The extra 600 in 32-bit buckets raises the line slightly in depth, so it wins over a surface
  // at the same depth.
  mColumnZ = static_cast<int32_t>(static_cast<uint32_t>(zStart) + static_cast<uint32_t>(k) * static_cast<uint32_t>(zStep) +
                                  (sixteen ? 0u : 600u));
}

// Draws a line whose colour or texture coordinates run from a0 to a1. With a usable texture, x and
// y of the attributes are coordinates; otherwise x, y and z are red, green and blue.
void CPB_LineScanner::RealLineTo(CPB_Point3d& p0, CPB_Point3d& a0, CPB_Point3d& p1, CPB_Point3d& a1) {
  if (pickMode) {
    PickClipRealLine(p0.x, p0.y, p0.z, p1.x, p1.y, p1.z);
    return;
  }
  if (!bucket || !bucket->mValid || !bucket->mRow0) return;
  // Works on copies because the clipper changes attributes in place; the caller's points stay as
  // they were.
  CPB_Point3d P0 = p0, P1 = p1, A0 = a0, A1 = a1;
  if (!std::isfinite(P0.x) || !std::isfinite(P0.y) || !std::isfinite(P1.x) || !std::isfinite(P1.y) ||
      !std::isfinite(P0.z) || !std::isfinite(P1.z))
    return;
  mLimits.left = clip.left > 0 ? clip.left : 0;
  mLimits.top = clip.top > 0 ? clip.top : 0;
  mLimits.right = clip.right < bucket->mWidth ? clip.right : bucket->mWidth;
  mLimits.bottom = clip.bottom < bucket->mHeight ? clip.bottom : bucket->mHeight;
  if (mLimits.right <= mLimits.left || mLimits.bottom <= mLimits.top) return;
  float x0 = P0.x, y0 = P0.y, z0 = P0.z, x1 = P1.x, y1 = P1.y, z1 = P1.z;
  // Attribute lines clip against the clip rectangle alone (no margin);
  // depth and colours move with the cut ends.
  CPB_Point3d* e0 = &A0;
  CPB_Point3d* e1 = &A1;
  gClipOutsideHack = true;
  // The clipper may exchange the ends. It then exchanges the two attribute pointers too, so e0
  // still belongs to the end now held in x0 and y0.
  if (!ClipRealLine(x0, y0, z0, x1, y1, z1, &e0, &e1, nullptr, nullptr)) return;
  CPB_Point3d c0 = *e0, c1 = *e1;
  const float dx = x0 - x1, dy = y0 - y1;
  const bool xMajor = dx * dx > dy * dy;
  if ((xMajor ? dx : dy) == 0.0f) return;
  if ((xMajor ? x1 : y1) < (xMajor ? x0 : y0)) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    std::swap(z0, z1);
    std::swap(c0, c1);
  }
  const float sMaj = xMajor ? x0 : y0, sMin = xMajor ? y0 : x0, eMaj = xMajor ? x1 : y1;
  // Taken after the exchange above, so it is positive and the steps of depth and attributes follow
  // the walking direction.
  const float r = 1.0f / (eMaj - sMaj);
  zStart = static_cast<int32_t>(static_cast<uint32_t>(Fixed(static_cast<double>(z0) * 134217728.0)) +
                                static_cast<uint32_t>(zOffset));
  zStep = Fixed(static_cast<double>((z1 - z0) * r) * 134217728.0);
  const float s0[3] = {c0.x, c0.y, c0.z}, s1[3] = {c1.x, c1.y, c1.z};
  mTextured = UsableTexture(texture);
  if (mTextured) {
    // Texels with 17 fraction bits, scaled by the texture scale.
    const float size[2] = {static_cast<float>(texture->mWidth), static_cast<float>(texture->mHeight)};
    for (int c = 0; c < 2; ++c) {
      // A coordinate of 1 spans the whole texture. For a 64-texel side and a scale of 1, it
      // becomes 64 * 2^25 / 256, which is 64 texels with 17 fraction bits.
      attrStart[c] = Fixed(static_cast<double>((texOffset[c] + s0[c]) * size[c] * texStep[c]) * 33554432.0);
      attrStep[c] = Fixed(static_cast<double>((s1[c] - s0[c]) * r * size[c] * texStep[c]) * 33554432.0);
    }
    attrStart[2] = attrStep[2] = 0;
  } else {
    for (int c = 0; c < 3; ++c) {
      // Scales 1.0 to 2^25, just above the 25-bit range, so the clamp below holds it at the
      // largest value, which draws as 255.
      const int v = Fixed(static_cast<double>(s0[c]) * 33554432.0 + 0.5);
      attrStart[c] = v < 0 ? 0 : (v > 0x1ffffff ? 0x1ffffff : v);
      attrStep[c] = Fixed(static_cast<double>((s1[c] - s0[c]) * (r * 33554432.0f)) + 0.5);
    }
  }
  const float slope = (xMajor ? dy : dx) / (xMajor ? dx : dy);
  if (antiAlias) {
    const float l = std::sqrt(dx * dx + dy * dy);
    const double hw = std::fabs(65536.0 * l / (2.0 * (xMajor ? dx : dy)));
    halfWidth = hw > 0x8000 ? Fixed(hw) : 0x8000;
    firstMinor = Fixed(65536.0 * (sMin + ((static_cast<float>(static_cast<int>(sMaj)) + 1.0f) - sMaj) * slope));
  }
  const int depth = bucket->mPixelBits;
  if (depth != 32 && depth != 16) {
    mTextured = false;
    return;
  }
  // AttrColumn overwrites the current colour for each column, so it is kept here and put back
  // afterwards for later plain lines.
  const uint32_t keep = color;
  // Turns on per-column attributes in Walk and the depth rules in Plot. It has to be cleared after
  // the walk, or plain lines would use them too.
  mAttrLine = true;
  const int s = Fixed(static_cast<double>(slope) * 65536.0);
  const int a = Fixed(static_cast<double>(sMaj) * 65536.0);
  const int b = Fixed(static_cast<double>(sMin) * 65536.0);
  const int e = Fixed(static_cast<double>(eMaj) * 65536.0);
  // Calls Walk directly, so the major coordinate comes first in both cases, unlike the low-level
  // vertical calls.
  if (xMajor)
    Walk(false, depth == 16, s, a, b, e);
  else
    Walk(true, depth == 16, s, a, b, e);
  mAttrLine = false;
  mTextured = false;
  color = keep;
  RestoreTexture();
}

// ---- points ----

void CPB_LineScanner::PlotPoint(float x, float y) {
  // Takes the z buffer away for the call, so the point is drawn without a depth test and leaves no
  // depth behind.
  int32_t* keep = zBuffer;
  zBuffer = nullptr;
  PlotPoint(x, y, 0.0f);
  zBuffer = keep;
}

// Draws a 13-pixel mark: a 3 x 3 block plus one pixel two steps out on each side.
void CPB_LineScanner::PlotPoint(float x, float y, float z) {
  // The bounds keep the casts to int below defined, and NaN fails the comparisons.
  if (!(std::fabs(x) < 1e9f && std::fabs(y) < 1e9f && std::isfinite(z))) return;
  const double zd = static_cast<double>(z) * 134217728.0;
  const int32_t zi = Fixed(zd);
  if (pickMode) {
    PickClipRealPoint(x, y, z);
    return;
  }
  if (!bucket || !bucket->mValid || !bucket->mRow0) return;
  const int ix = static_cast<int>(x), iy = static_cast<int>(y);
  // The owner keeps the clip inside the bucket; the bucket bounds guard the
  // memory all the same.
  const int l = std::max(clip.left, 0), t = std::max(clip.top, 0);
  const int r = std::min(clip.right, bucket->mWidth), b = std::min(clip.bottom, bucket->mHeight);
  // The mark reaches two pixels each way and is dropped whole when it does not fit. With a clip
  // from 0 to 100, ix may run from 2 to 97.
  if (ix < l + 2 || ix > r - 3 || iy < t + 2 || iy > b - 3) return;
  if (zBuffer) {
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(zi) + static_cast<uint32_t>(zOffset) + 600u);
    // The mark is hidden only if all nine pixels of the block are covered by something nearer; one
    // open pixel shows it completely.
    bool hidden = true;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        hidden = hidden && zBuffer[static_cast<intptr_t>(iy + dy) * bucket->mWidth + ix + dx] > d;
    if (hidden) return;
    // The block's depth is stored whatever zWrite says; the four arms are neither tested nor
    // stored.
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) zBuffer[static_cast<intptr_t>(iy + dy) * bucket->mWidth + ix + dx] = d;
  }
  const int px[13] = {ix - 1, ix, ix + 1, ix - 1, ix, ix + 1, ix - 1, ix, ix + 1, ix, ix, ix - 2, ix + 2};
  const int py[13] = {iy - 1, iy - 1, iy - 1, iy, iy, iy, iy + 1, iy + 1, iy + 1, iy - 2, iy + 2, iy, iy};
  if (pixelProc) {
    for (int k = 0; k < 13; ++k) pixelProc(px[k], py[k], coverage[255], pixelProcData);
    return;
  }
  const int depth = bucket->mPixelBits;
  for (int k = 0; k < 13; ++k) {
    // The last four positions in the tables are the arms, which antialiasing draws faintly to
    // round the mark off.
    const bool arm = k >= 9;
    unsigned char* p = bucket->mRow0 + static_cast<intptr_t>(py[k]) * bucket->mRowStep;
    if (depth == 32) {
      uint32_t v;
      std::memcpy(&v, p + 4 * static_cast<intptr_t>(px[k]), 4);
      v = arm && antiAlias ? Blend32(v, color, 64) : color;
      std::memcpy(p + 4 * static_cast<intptr_t>(px[k]), &v, 4);
    } else if (depth == 16) {
      uint16_t v;
      std::memcpy(&v, p + 2 * static_cast<intptr_t>(px[k]), 2);
      const uint32_t c = Pack555(color);
      if (arm && antiAlias) {
        uint32_t out = 0;
        for (int sh : {10, 5, 0}) {
          const int cv = static_cast<int>(c >> sh & 31), pv = static_cast<int>(v >> sh & 31);
          const int n = 9 * (cv - pv);
          // Integer division rounds towards zero, so negative steps are rounded down by hand. From
          // 31 towards 0, n is -279 and the step -9, which gives 22.
          const int step = n >= 0 ? n / 32 : -((-n + 31) / 32);  // floor
          out |= static_cast<uint32_t>(pv + step) << sh;
        }
        v = static_cast<uint16_t>(out);
      } else {
        v = static_cast<uint16_t>(c);
      }
      std::memcpy(p + 2 * static_cast<intptr_t>(px[k]), &v, 2);
    }
  }
}

// ---- picking ----

int CPB_LineScanner::PickClipRealPoint(float x, float y, float z) {
  if (!(std::fabs(x) < 1e9f && std::fabs(y) < 1e9f && std::isfinite(z))) return 0;
  const int32_t zi = Fixed(static_cast<double>(z) * 134217728.0);
  // Picks a point with some slack on the far sides: for a clip from 10 to 20, x passes from 10 up
  // to, but not including, 21. The hit goes out through pickProc with its offset depth; the return
  // value is 0 either way.
  if (clip.left < static_cast<int>(x + 1) && static_cast<int>(x - 1) < clip.right && clip.top < static_cast<int>(y + 1) &&
      static_cast<int>(y - 1) < clip.bottom && pickProc)
    pickProc(static_cast<int>(static_cast<uint32_t>(zi) + static_cast<uint32_t>(zOffset)), pickID, static_cast<int>(x),
             static_cast<int>(y), pickProcData);
  return 0;
}

// Outcode clipping that also carries z and up to two pairs of attributes. A pair is followed only
// if both of its pointers are given, and its points are changed in place. In pick mode the line is
// reported and false returned, so the caller draws nothing.
bool CPB_LineScanner::ClipRealLine(float& x0, float& y0, float& z0, float& x1, float& y1, float& z1,
                                   CPB_Point3d** a0, CPB_Point3d** a1, CPB_Point3d** b0, CPB_Point3d** b1) {
  if (pickMode) {
    PickClipRealLine(x0, y0, z0, x1, y1, z1);
    return false;
  }
  if (!bucket) return false;
  int l = clip.left, t = clip.top, r = clip.right, b = clip.bottom;
  // Without the flag the limits also stay clear of the bucket's border; with it the clip rectangle
  // alone counts.
  if (!gClipOutsideHack) {
    l = l > 1 ? l : 1;
    t = t > 1 ? t : 1;
    r = r < bucket->mWidth - 2 ? r : bucket->mWidth - 2;
    b = b < bucket->mHeight - 2 ? b : bucket->mHeight - 2;
  }
  gClipOutsideHack = false;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return false;
  const float xMin = static_cast<float>(l), yMin = static_cast<float>(t);
  const float xMax = static_cast<float>(r), yMax = static_cast<float>(b);
  const auto code = [&](float x, float y) {
    int c = x > xMax ? 1 : (x < xMin ? 2 : 0);
    c |= y > yMax ? 8 : (y < yMin ? 4 : 0);
    return c;
  };
  int c0 = code(x0, y0), c1 = code(x1, y1);
  CPB_Point3d* dummy = nullptr;
  CPB_Point3d** A0 = a0 ? a0 : &dummy;
  CPB_Point3d** A1 = a1 ? a1 : &dummy;
  CPB_Point3d* dummy2 = nullptr;
  CPB_Point3d** B0 = b0 ? b0 : &dummy2;
  CPB_Point3d** B1 = b1 ? b1 : &dummy2;
  // Moves an attribute by the same fraction as its end. Cutting a line from x = -10 to 30 at 0
  // gives k = 0.25, so z and the attributes move a quarter of the way.
  const auto move = [](CPB_Point3d* p, const CPB_Point3d* q, float k) {
    if (!p || !q) return;
    p->x += (q->x - p->x) * k;
    p->y += (q->y - p->y) * k;
    p->z += (q->z - p->z) * k;
  };
  for (int step = 0; step < 8; ++step) {
    if (!c0 && !c1) return true;
    if (c0 & c1) return false;
    if (!c0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      std::swap(z0, z1);
      std::swap(c0, c1);
      // The caller's pointers are exchanged with the ends, which keeps each attribute attached to
      // its point.
      if (a0 && a1) std::swap(*A0, *A1);
      if (b0 && b1) std::swap(*B0, *B1);
    }
    float k = 0.0f;
    if (c0 & 3) {
      const float X = (c0 & 2) ? xMin : xMax;
      if (x1 != x0) {
        k = (X - x0) / (x1 - x0);
        y0 += (y1 - y0) * k;
      }
      x0 = X;
    } else {
      const float Y = (c0 & 8) ? yMax : yMin;
      if (y1 != y0) {
        k = (Y - y0) / (y1 - y0);
        x0 += (x1 - x0) * k;
      }
      y0 = Y;
    }
    z0 += (z1 - z0) * k;
    if (a0 && a1) move(*A0, *A1, k);
    if (b0 && b1) move(*B0, *B1, k);
    c0 = code(x0, y0);
  }
  // The last permitted step may have brought the line inside, so the codes are checked once more.
  return !c0 && !c1;
}

// Reports a line to pickProc once if any part of it lies in the clip rectangle, without drawing.
// The return value is 0 whether or not it was hit.
int CPB_LineScanner::PickClipRealLine(float x0, float y0, float z0, float x1, float y1, float z1) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(z0) ||
      !std::isfinite(z1))
    return 0;
  const float xMin = static_cast<float>(clip.left), yMin = static_cast<float>(clip.top);
  const float xMax = static_cast<float>(clip.right), yMax = static_cast<float>(clip.bottom);
  const auto code = [&](float x, float y) {
    int c = x > xMax ? 1 : (x < xMin ? 2 : 0);
    c |= y > yMax ? 8 : (y < yMin ? 4 : 0);
    return c;
  };
  int c0 = code(x0, y0), c1 = code(x1, y1);
  // The point reported: the first end, or the last one a clipping step made.
  float rx = x0, ry = y0, rz = z0;
  bool inside = !c0 && !c1;
  for (int step = 0; step < 8 && !inside; ++step) {
    // The whole line lies beyond one limit, so nothing is reported.
    if (c0 & c1) return 0;
    if (!c0) {
      std::swap(x0, x1);
      std::swap(y0, y1);
      std::swap(z0, z1);
      std::swap(c0, c1);
    }
    float t;
    if (c0 & 3) {
      const float X = (c0 & 2) ? xMin : xMax;
      t = x1 != x0 ? (X - x0) / (x1 - x0) : 0.0f;
      y0 += (y1 - y0) * t;
      x0 = X;
    } else {
      const float Y = (c0 & 8) ? yMax : yMin;
      t = y1 != y0 ? (Y - y0) / (y1 - y0) : 0.0f;
      x0 += (x1 - x0) * t;
      y0 = Y;
    }
    z0 += (z1 - z0) * t;
    rx = x0;
    ry = y0;
    rz = z0;
    c0 = code(x0, y0);
    inside = !c0 && !c1;
  }
  if (!inside || !pickProc) return 0;
  const double z = static_cast<double>(rz) * 134217728.0;
  // A depth outside the int range is reported as 0 plus the offset, not saturated as in
  // PickClipRealPoint.
  const int32_t zi = z > -2147483648.0 && z < 2147483647.0 ? static_cast<int32_t>(z) : 0;
  pickProc(static_cast<int>(static_cast<uint32_t>(zi) + static_cast<uint32_t>(zOffset)), pickID, static_cast<int>(rx),
           static_cast<int>(ry), pickProcData);
  return 0;
}

// Counts the binary digits up to the highest set bit, not the set bits: 5 gives 3, 256 gives 9 and
// 0 gives 0.
int LLameCountBits(unsigned int v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}
