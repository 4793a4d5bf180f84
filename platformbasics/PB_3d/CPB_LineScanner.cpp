#include "CPB_LineScanner.h"

#include <cmath>
#include <cstring>

#include "CPB_PixelFXInternal.h"

namespace {

using pbfx::Pack555;
inline uint32_t Blend32(uint32_t p, uint32_t c, uint32_t w) { return pbfx::Mix32(p, c, w); }
inline uint32_t Blend16(uint32_t p, uint32_t c, uint32_t w) { return pbfx::Mix16(p, c, w); }

inline int Fixed(double v) {
  if (!(v > -2147483648.0 && v < 2147483647.0)) return v > 0 ? 2147483647 : -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

CPB_LineScanner::CPB_LineScanner()
    : antiAlias(1),
      pattern(0),
      color(0),
      halfWidth(0x8000),
      firstMinor(0),
      clip{0, 0, 0, 0},
      bucket(nullptr),
      opacity(256),
      pixelProc(nullptr),
      pixelProcData(nullptr),
      mLimits{0, 0, 0, 0} {
  for (int k = 0; k < 256; ++k) coverage[k] = static_cast<uint8_t>(k);
  coverage[256] = 255;
  for (int k = 0; k < 32; ++k) coverage5[k] = static_cast<uint8_t>(k);
  coverage5[32] = 31;
}

CPB_LineScanner::~CPB_LineScanner() {}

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
  for (int step = 0; step < 8; ++step) {
    if (c0 & c1) return false;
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

void CPB_LineScanner::RealLineTo(float x0, float y0, float x1, float y1) {
  if (!bucket || !bucket->mValid || !bucket->mRow0) return;
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  mLimits.left = clip.left > 0 ? clip.left : 0;
  mLimits.top = clip.top > 0 ? clip.top : 0;
  mLimits.right = clip.right < bucket->mWidth ? clip.right : bucket->mWidth;
  mLimits.bottom = clip.bottom < bucket->mHeight ? clip.bottom : bucket->mHeight;
  if (mLimits.right <= mLimits.left || mLimits.bottom <= mLimits.top) return;
  if (!ClipRealLine(x0, y0, x1, y1)) return;
  const float dx = x0 - x1, dy = y0 - y1;
  const bool xMajor = dx * dx > dy * dy;
  const float dMajor = xMajor ? dx : dy;
  if (dMajor == 0.0f) return;
  float sMaj = xMajor ? x0 : y0, sMin = xMajor ? y0 : x0;
  float eMaj = xMajor ? x1 : y1;
  if (eMaj < sMaj) {
    sMaj = xMajor ? x1 : y1;
    sMin = xMajor ? y1 : x1;
    eMaj = xMajor ? x0 : y0;
  }
  const float slope = (xMajor ? dy : dx) / dMajor;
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
  if (x < mLimits.left || x >= mLimits.right || y < mLimits.top || y >= mLimits.bottom) return;
  if (cov > 256) cov = 256;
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

void CPB_LineScanner::Walk(bool vertical, bool sixteen, int slope, int startMajor, int startMinor, int endMajor) {
  if (!bucket) return;
  const int lo = vertical ? mLimits.top : mLimits.left;
  const int hi = vertical ? mLimits.bottom : mLimits.right;
  const int ix0 = startMajor >> 16;
  const int64_t endCol64 = (static_cast<int64_t>(endMajor) + 0x10000) >> 16;
  const int endCol = static_cast<int>(endCol64 < hi ? endCol64 : hi);
  int64_t y = startMinor;
  int first = ix0;
  if (ix0 < lo) {
    first = ix0 + 1 > lo ? ix0 + 1 : lo;
    y += static_cast<int64_t>(slope) * (first - ix0);
  }
  if (!antiAlias) {
    for (int x = first; x < endCol; ++x, y += slope) {
      if (pattern & static_cast<uint32_t>(x - ix0)) continue;
      Plot(vertical, sixteen, x, static_cast<int>(y >> 16), -1);
    }
    return;
  }
  const int64_t H = halfWidth;
  const auto upper = [](int64_t p) { return static_cast<int>(((((p + 0x10000) & ~int64_t(0xffff)) - p) >> 9)); };
  const auto lower = [](int64_t p) { return static_cast<int>((p >> 9) & 0x7f); };
  const int64_t lastColumn = endCol64 - 1;
  for (int x = first, j = 0; x < endCol; ++x, ++j) {
    if (pattern & static_cast<uint32_t>(x - ix0)) continue;
    const int64_t cB = static_cast<int64_t>(firstMinor) - (slope >> 2) + static_cast<int64_t>(j) * slope;
    const int64_t cA = cB - (slope >> 1);
    int64_t N, J;
    int covN, covJ, covC = 0;
    int64_t C = 0;
    bool middle = false;
    if (cB - H > cA - H) {
      N = (cA - H) >> 16;
      J = (cB + H) >> 16;
      covN = upper(cA - H);
      covJ = lower(cB + H);
      if (J == N + 1) {
        covN += upper(cB - H);
        covJ += lower(cA + H);
      } else {
        middle = true;
        C = (N + J) >> 1;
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
    const auto clampRow = [](int64_t r) { return static_cast<int>(r < -1 ? -1 : (r > 0x7ffffff ? 0x7ffffff : r)); };
    Plot(vertical, sixteen, x, clampRow(N), covN < 0 ? 0 : covN);
    if (middle && covC) Plot(vertical, sixteen, x, clampRow(C), covC);
    Plot(vertical, sixteen, x, clampRow(J), covJ < 0 ? 0 : covJ);
  }
}
