/*
 * Draws an 8-bit or 32-bit picture through an affine matrix into an 8-, 16- or 32-bit bucket, with
 * optional filter, opacity, pixel procedures and mask. Image32FromRect builds a matrix;
 * Image32FromMatrix maps the corners, clips their box and hands one row at a time to the scan line
 * for the two depths. The scan line has PrepareSpan trim the row to pixels that hit the source
 * and, under a mask, save what lies there; BlendRow then mixes the saved pixels back. Save row and
 * span are members shared by these steps, so saving, drawing and blending must keep that order
 * within each row.
 */
#include "CPB_AffineBlit.h"

#include <cmath>
#include <cstring>

#include "CPB_PixelFX.h"
#include "CPB_PixelFXInternal.h"
#include "PB_Memory.h"

namespace {

const uint32_t kOne = 0x100000u;  // 1.0 in 12.20
// Sides stay below this so that a source size in 12.20 stays below 2^31: 2047 x 2^20 = 0x7ff00000.
// Coordinates left of or above the picture can then be told apart by their top bit.
const int kMaxSource = 2048;

// Each byte is halved before the sum so that no carry reaches the next channel; the lost low bits
// make 255 with 255 come out as 254.
inline uint32_t Average32(uint32_t d, uint32_t s) { return ((s >> 1) & 0x7f7f7f7fu) + ((d >> 1) & 0x7f7f7f7fu); }
inline uint32_t Average16(uint32_t d, uint32_t s) {
  const uint32_t h = static_cast<uint32_t>(_ghmask16);
  return (((s & h) >> 1) + ((d & h) >> 1)) & 0xffffu;
}
using pbfx::Pack555;
using pbfx::Quarter;
// Lerp32 and Blend16 of the scan lines are the layer's mixes.
inline uint32_t Lerp32(uint32_t d, uint32_t s, uint32_t w) { return pbfx::Mix32(d, s, w); }
// The weights passed here run 0..32, against 0..256 for Lerp32, so a product of two 8-bit weights
// is shifted by 11 instead of 8: 255 x 256 >> 11 = 31.
inline uint32_t Blend16(uint32_t d, uint32_t s, uint32_t w) { return pbfx::Mix16(d, s, w); }

inline const unsigned char* SrcRow(const CPB_PixelBucket* b, int y) {
  return b->mRow0 + static_cast<intptr_t>(y) * b->mRowStep;
}
// Copies the four bytes out instead of casting the pointer, so a row needs no particular
// alignment. x and y are not checked; callers test the position first.
inline uint32_t Src32(const CPB_PixelBucket* b, int x, int y) {
  uint32_t v;
  std::memcpy(&v, SrcRow(b, y) + 4 * static_cast<intptr_t>(x), 4);
  return v;
}
inline int Src8(const CPB_PixelBucket* b, int x, int y) { return SrcRow(b, y)[x]; }

inline bool Usable(const CPB_PixelBucket* b) { return b && b->mValid && b->mRow0 && b->mWidth > 0 && b->mHeight > 0; }

}  // namespace

// The trimmed span of one row and how to sample along it.
struct CPB_AffineBlit::Span {
  // Coordinates are 12.20 source pixels in unsigned words. A position left of 0 wraps to a huge
  // value, so one comparison against the size rejects both ends.
  uint32_t u, v;    // at the first pixel of the span, shifted by half a pixel when filtering
  uint32_t du, dv;  // per pixel
  // When filtering these are one pixel less than the size. With width 4 the limit is 3.0, so the
  // right neighbour is taken only while the left one is at most 2.
  uint32_t U, V;    // limits of the right and lower neighbours
  int filter;       // effective filter
  uint32_t shift;   // the half pixel taken off u and v when filtering
  // The full source size in 12.20, not reduced for filtering; In() adds the half pixel back before
  // comparing with it.
  uint32_t Uin, Vin;
  // Whether the current pixel's centre maps inside the source; the trims
  // already make it so, this keeps every read inside whatever the matrix.
  bool In() const { return u + shift < Uin && v + shift < Vin; }
};

// The default clip is wide open and 256 is full opacity for the scan lines, which read mAlpha;
// Fill reads mOpacity instead.
CPB_AffineBlit::CPB_AffineBlit(unsigned char invertAlpha)
    : mColor(0),
      mUseAlpha(0),
      mHalfBlend(0),
      mFilter(0),
      mOpacity(1.0f),
      mAlpha(256),
      mChopProc32(nullptr),
      mChopProc16(nullptr),
      mClipRect{-32768, -32768, 32767, 32767},
      mMask(nullptr),
      mDest(nullptr),
      mSaveRow(nullptr),
      mSaveRowSize(0),
      mSpanStart(0),
      mSpanEnd(0),
      mColorRow32(nullptr),
      mColorRow16(nullptr),
      mInvertAlpha(invertAlpha),
      mGreySource(0),
      mColorBucket(nullptr) {
  BuildAlphaTable();
}

// Only the save row is owned. The mask, destination and colour bucket are plain pointers that are
// not freed here, so they must outlive their use.
CPB_AffineBlit::~CPB_AffineBlit() { PB_PtrFree(mSaveRow); }

void CPB_AffineBlit::BuildAlphaTable() {
  const bool inv = mInvertAlpha != 0;
  for (int i = 0; i < 256; ++i) mAlphaTable[i] = inv ? 256 - i : i;
  mAlphaTable[256] = inv ? 0 : 256;
  for (int i = 0; i <= 32; ++i) mAlphaTable[257 + i] = inv ? 32 - i : i;
}

void CPB_AffineBlit::SetInvertAlpha(unsigned char invert) {
  if (invert == mInvertAlpha) return;
  mInvertAlpha = invert;
  BuildAlphaTable();
}

// A null mask switches masking off, and a refused one leaves the former mask in place. Only the
// depth is tested here; the size is compared with the destination when drawing starts.
bool CPB_AffineBlit::SetMask(CPB_PixelBucket* mask) {
  if (mask && mask->mPixelBits != 8) return false;
  mMask = mask;
  return true;
}

// Makes room for `width` pixels of four bytes each, enough for every destination depth. The buffer
// is reused while large enough, and old contents are lost when it grows.
bool CPB_AffineBlit::EnsureSaveRow(int width) {
  if (mSaveRow && mSaveRowSize >= static_cast<uint32_t>(width)) return true;
  PB_PtrFree(mSaveRow);
  // Cleared before the new allocation, so a failure leaves no dangling pointer for the destructor
  // and no stale size for the next call.
  mSaveRow = nullptr;
  mSaveRowSize = 0;
  if (width <= 0) return true;
  mSaveRow = static_cast<unsigned char*>(PB_PtrAlloc(static_cast<unsigned long>(width) * 4, 0));
  if (!mSaveRow) return false;
  mSaveRowSize = static_cast<uint32_t>(width);
  return true;
}

// Prepares the mask buffer for a destination: SaveRow and BlendRow work on matching x and y in
// both buckets, which is why the sizes must be equal. The destination is remembered even when the
// answer is false.
bool CPB_AffineBlit::AllocMaskScan(CPB_PixelBucket* dest) {
  mDest = dest;
  if (!mMask) return true;
  if (!dest || mMask->mWidth != dest->mWidth || mMask->mHeight != dest->mHeight) return false;
  return EnsureSaveRow(mMask->mWidth);
}

// Copies the destination pixels of a span before they are drawn over. They are stored at their own
// x, so BlendRow can index the saved row, the mask and the destination alike. A span with nothing
// to save still returns true.
bool CPB_AffineBlit::SaveRow(CPB_PixelBucket* dest, unsigned int y, int start, int end) {
  if (!mMask) return true;
  // Recorded before any early return, also for an empty span. Otherwise BlendRow would mix the
  // previous row's saved pixels into this one.
  mSpanStart = start;
  mSpanEnd = end;
  if (!Usable(dest) || !mSaveRow || y >= static_cast<unsigned int>(dest->mHeight)) return true;
  const int bpp = dest->mPixelBits / 8;
  if (start < 0) start = 0;
  if (end > dest->mWidth) end = dest->mWidth;
  if (end > static_cast<int>(mSaveRowSize)) end = static_cast<int>(mSaveRowSize);
  if (start >= end || bpp < 1 || bpp > 4) return true;
  std::memcpy(mSaveRow + static_cast<size_t>(start) * bpp, SrcRow(dest, static_cast<int>(y)) + static_cast<size_t>(start) * bpp,
              static_cast<size_t>(end - start) * bpp);
  return true;
}

// Mixes from the saved pixel towards the drawn one by the mask value: 255 keeps the drawing, 0
// restores the saved pixel, others weigh (k + 1) / 256. Saved 100, drawn 200 and mask 127 give 100
// + (128 x 100 >> 8) = 150.
bool CPB_AffineBlit::BlendRow(CPB_PixelBucket* dest, unsigned int y, int start, int end) {
  if (start >= end || !mMask || !mSaveRow || !Usable(dest) || !Usable(mMask)) return true;
  if (y >= static_cast<unsigned int>(dest->mHeight) || y >= static_cast<unsigned int>(mMask->mHeight)) return true;
  if (start < 0) start = 0;
  if (end > dest->mWidth) end = dest->mWidth;
  if (end > mMask->mWidth) end = mMask->mWidth;
  if (end > static_cast<int>(mSaveRowSize)) end = static_cast<int>(mSaveRowSize);
  const int depth = dest->mPixelBits;
  if (depth != 8 && depth != 16 && depth != 32) return true;
  unsigned char* row = dest->mRow0 + static_cast<intptr_t>(y) * dest->mRowStep;
  const unsigned char* mask = SrcRow(mMask, static_cast<int>(y));
  for (int x = start; x < end; ++x) {
    const unsigned int k = mask[x];
    if (k == 255) continue;
    if (depth == 8) {
      const int s = mSaveRow[x], n = row[x];
      // Zero is handled apart because its weight would be 1, not 0, and the shift rounds down:
      // saved 200 and drawn 100 would give 199.
      row[x] = k == 0 ? static_cast<unsigned char>(s) : static_cast<unsigned char>(s + ((static_cast<int>(k + 1) * (n - s)) >> 8));
    } else if (depth == 16) {
      uint16_t s, n;
      std::memcpy(&s, mSaveRow + 2 * x, 2);
      std::memcpy(&n, row + 2 * x, 2);
      // The mask value is brought to the 16-bit scale: 8 gives weight 2, 254 gives 32.
      const uint16_t out = k == 0 ? s : static_cast<uint16_t>(Blend16(s, n, k / 8 + 1));
      std::memcpy(row + 2 * x, &out, 2);
    } else {
      uint32_t s, n;
      std::memcpy(&s, mSaveRow + 4 * x, 4);
      std::memcpy(&n, row + 4 * x, 4);
      const uint32_t out = k == 0 ? s : Lerp32(s, n, k + 1);
      std::memcpy(row + 4 * x, &out, 4);
    }
  }
  return true;
}

// Goes through a CPB_PixelFX, whose transparency is the complement of the opacity. The mask,
// mClipRect and the last argument have no influence.
bool CPB_AffineBlit::Fill(CPB_PixelBucket* bucket, unsigned int color, unsigned int) {
  if (!bucket) return false;
  CPB_PixelFX fx;
  fx.mTransparency = 1.0f - mOpacity;
  fx.SetChopProc(mChopProc32);
  fx.BucketFillRect(bucket, nullptr, color);
  return true;
}

// Stretches the source over `r`, or over the whole destination when `r` is null. A rectangle
// entirely outside the destination counts as drawn.
bool CPB_AffineBlit::Image32FromRect(CPB_PixelBucket* dest, CPB_PixelBucket* src, CPB_Rect* r) {
  if (!dest || !src) return false;
  CPB_Rect rect = r ? *r : CPB_Rect{0, 0, dest->mWidth, dest->mHeight};
  if (r && (rect.top >= dest->mHeight || rect.left >= dest->mWidth || rect.right <= 0 || rect.bottom <= 0)) return true;
  // Must precede the reciprocals of width and height below.
  if (src->mWidth <= 0 || src->mHeight <= 0) return false;
  CPB_Matrix3d m;
  m.Identity();
  // The sides are measured in 64 bits: a rectangle may span more than an int.
  const float sideX = static_cast<float>(static_cast<int64_t>(rect.right) - rect.left);
  const float sideY = static_cast<float>(static_cast<int64_t>(rect.bottom) - rect.top);
  m.Scale(CPB_Point3d{sideX, sideY, 1.0f});
  // Both scales together give side / size per source pixel: a 64-pixel source on a rectangle from
  // 10 to 138 maps column 32 to 10 + 32 x 2 = 74.
  m.Scale(CPB_Point3d{1.0f / static_cast<float>(src->mWidth), 1.0f / static_cast<float>(src->mHeight), 1.0f});
  m.Translate(CPB_Point3d{static_cast<float>(rect.left), static_cast<float>(rect.top), 0.0f});
  return Image32FromMatrix(dest, src, m);
}

// Returns false only before the first row is drawn, so a refusal leaves the destination untouched.
// True also covers pictures that are flat or fully clipped away.
bool CPB_AffineBlit::Image32FromMatrix(CPB_PixelBucket* dest, CPB_PixelBucket* src, CPB_Matrix3d& m) {
  if (!Usable(dest) || !Usable(src)) return false;
  if (src->mWidth >= kMaxSource || src->mHeight >= kMaxSource) return false;
  if (src->mPixelBits != 8 && src->mPixelBits != 32) return false;
  const int depth = dest->mPixelBits;
  if (depth != 8 && depth != 16 && depth != 32) return false;
  // NaN would slip through the comparisons in toInt and reach an undefined cast. Finite entries
  // can still overflow once multiplied, so the mapped corners are tested again.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(m.m[r][c])) return false;
  mDest = dest;
  if (mMask) {
    if (!Usable(mMask) || mMask->mWidth != dest->mWidth || mMask->mHeight != dest->mHeight) return false;
    if (!EnsureSaveRow(mMask->mWidth)) return false;
  }
  const float w = static_cast<float>(src->mWidth), h = static_cast<float>(src->mHeight);
  // Corners in source pixels: top left, top right, bottom left, bottom right. Points are row
  // vectors, so the translation sits in row 3 of the matrix.
  CPB_Point3d corner[4] = {{0, 0, 0}, {w, 0, 0}, {0, h, 0}, {w, h, 0}};
  for (CPB_Point3d& c : corner) {
    const float x = c.x, y = c.y;
    c.x = x * m.m[0][0] + y * m.m[1][0] + m.m[3][0];
    c.y = x * m.m[0][1] + y * m.m[1][1] + m.m[3][1];
    c.z = x * m.m[0][2] + y * m.m[1][2] + m.m[3][2];
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) return false;
  }
  // A matrix that flattens the picture onto a line or a point leaves it no
  // area, so no pixel centre lies inside it (the gradients of such corners
  // would sample one source pixel everywhere).
  const float e0x = corner[0].x - corner[2].x, e0y = corner[0].y - corner[2].y;
  const float e1x = corner[1].x - corner[2].x, e1y = corner[1].y - corner[2].y;
  if (e1x * e0y - e1y * e0x == 0.0f) return true;
  // Source coordinates enter the gradients in units of 32 pixels, and scaling by 2^25 yields
  // 12.20: a width of 64 becomes 2, and 2 x 2^25 = 64 x 2^20. Three corners suffice because the
  // mapping is affine.
  CPB_Point3d a0{0, 0, 0}, a1{w / 32.0f, 0, 0}, a2{0, h / 32.0f, 0};
  CPB_PlaneGradients g;
  std::memset(&g, 0, sizeof(g));
  g.ComputePlaneGradients(&corner[0], &corner[1], &corner[2], &a0, &a1, &a2);
  // Holding values to a billion keeps the cast defined and leaves room for the + 1 on the box
  // edges.
  const auto toInt = [](float v) {
    const double d = v < -1.0e9f ? -1.0e9 : (v > 1.0e9f ? 1.0e9 : static_cast<double>(v));
    return static_cast<int>(d);
  };
  int minX = toInt(corner[0].x), maxX = minX, minY = toInt(corner[0].y), maxY = minY;
  for (int i = 1; i < 4; ++i) {
    const int x = toInt(corner[i].x), y = toInt(corner[i].y);
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  const int clipL = mClipRect.left > 0 ? mClipRect.left : 0;
  const int clipT = mClipRect.top > 0 ? mClipRect.top : 0;
  const int left = minX > clipL ? minX : clipL;
  const int top = minY > clipT ? minY : clipT;
  int right = mClipRect.right < dest->mWidth ? mClipRect.right : dest->mWidth;
  // Right and bottom are exclusive: a corner at 10.6 truncates to 10, and the edge 11 still
  // includes the pixel it lies in.
  if (maxX + 1 < right) right = maxX + 1;
  int bottom = mClipRect.bottom < dest->mHeight ? mClipRect.bottom : dest->mHeight;
  if (maxY + 1 < bottom) bottom = maxY + 1;
  if (right <= left || bottom <= top) return true;
  // The 12.20 coordinates step by less than 2048 source pixels per pixel;
  // a picture shrunk further, or whose first corner lies beyond the int
  // range, would be scanned with steps of 0 and is refused instead.
  const auto fits = [](double v) { return v > -2147483648.0 && v < 2147483648.0; };
  for (int i = 1; i <= 2; ++i) {
    // The coordinate at the centre of the origin pixel, measured from the first corner, where both
    // source coordinates are 0. Scaled by 2^25 it must fit an int, as must the steps, which limits
    // a step to less than 64 units of 32 pixels.
    const double centre = (g.originX + 0.5 - static_cast<double>(corner[0].x)) * g.gradX[i] +
                          (g.originY + 0.5 - static_cast<double>(corner[0].y)) * g.gradY[i];
    if (!fits(g.gradX[i] * 33554432.0) || !fits(g.gradY[i] * 33554432.0) || !fits(centre * 33554432.0)) return false;
  }
  // A colour bucket replaces mColor pixel by pixel for 8-bit sources. It is indexed with the
  // destination's x and y, hence the same depth and at least the same size.
  const bool colorRows = src->mPixelBits == 8 && mColorBucket && Usable(mColorBucket) &&
                         mColorBucket->mPixelBits == depth && mColorBucket->mWidth >= dest->mWidth &&
                         mColorBucket->mHeight >= dest->mHeight && depth != 8;
  for (int y = top; y < bottom; ++y) {
    // The offsets from a far-away origin wrap, as the coordinates built
    // from them do.
    g.dx = static_cast<int32_t>(static_cast<uint32_t>(left) - static_cast<uint32_t>(g.originX));
    g.dy = static_cast<int32_t>(static_cast<uint32_t>(y) - static_cast<uint32_t>(g.originY));
    unsigned char* row = dest->mRow0 + static_cast<intptr_t>(y) * dest->mRowStep;
    if (colorRows) {
      unsigned char* crow = mColorBucket->mRow0 + static_cast<intptr_t>(y) * mColorBucket->mRowStep;
      if (depth == 16)
        mColorRow16 = reinterpret_cast<uint16_t*>(crow);
      else
        mColorRow32 = reinterpret_cast<uint32_t*>(crow);
    }
    if (depth == 16) {
      if (src->mPixelBits == 8)
        ScanLine16FromImage8(reinterpret_cast<unsigned short*>(row), src, y, left, right, g);
      else
        ScanLine16FromImage32(reinterpret_cast<unsigned short*>(row), src, y, left, right, g);
    } else if (depth == 8) {
      if (src->mPixelBits == 8)
        ScanLine8FromImage8(row, src, y, left, right, g);
      else
        ScanLine8FromImage32(row, src, y, left, right, g);
    } else {
      if (src->mPixelBits == 8)
        ScanLine32FromImage8(reinterpret_cast<unsigned int*>(row), src, y, left, right, g);
      else
        ScanLine32FromImage32(reinterpret_cast<unsigned int*>(row), src, y, left, right, g);
    }
    // Uses the span that SaveRow stored while this row was being prepared; without a mask it
    // returns at once.
    BlendRow(mDest, static_cast<unsigned int>(y), mSpanStart, mSpanEnd);
  }
  // The scan lines take a non-null row as the colour source, so a pointer left here would tint a
  // later draw that has no colour bucket.
  mColorRow16 = nullptr;
  mColorRow32 = nullptr;
  return true;
}

// Computes the row's starting coordinates, shrinks left and right to the pixels whose centres hit
// the source, and fills `span`. False means nothing to draw. The references bind to the scan
// line's own copies, so the next row starts untrimmed.
bool CPB_AffineBlit::PrepareSpan(CPB_PixelBucket* src, int y, int& left, int& right, CPB_PlaneGradients& g,
                                 Span& span) {
  const uint32_t du = static_cast<uint32_t>(g.stepX[1]), dv = static_cast<uint32_t>(g.stepX[2]);
  const uint32_t u0 = static_cast<uint32_t>(g.start[1]) + du * static_cast<uint32_t>(g.dx) +
                      static_cast<uint32_t>(g.stepY[1]) * static_cast<uint32_t>(g.dy);
  const uint32_t v0 = static_cast<uint32_t>(g.start[2]) + dv * static_cast<uint32_t>(g.dx) +
                      static_cast<uint32_t>(g.stepY[2]) * static_cast<uint32_t>(g.dy);
  const uint32_t U = static_cast<uint32_t>(src->mWidth) * kOne, V = static_cast<uint32_t>(src->mHeight) * kOne;
  const int first = left;
  // Unsigned wrapping covers negative positions: with width 4 the limit is 0x400000, and -0.5 is
  // 0xfff80000, which fails. Trimming from the two ends is enough because a row crosses the mapped
  // picture in one stretch.
  const auto inside = [&](int x) {
    const uint32_t k = static_cast<uint32_t>(x - first);
    return u0 + du * k < U && v0 + dv * k < V;
  };
  while (right > left && !inside(right - 1)) --right;
  while (left < right && !inside(left)) ++left;
  // Has to come before the return for an empty span, so that BlendRow sees an empty span for this
  // row.
  if (mMask) SaveRow(mDest, static_cast<unsigned int>(y), left, right);
  if (left >= right) return false;
  // A row that steps exactly one source pixel, forwards or mirrored, along a single source row and
  // hits column centres is read unfiltered. The scan lines test span.filter, so such rows also
  // take their unfiltered mixing branches.
  const bool exact = dv == 0 && (du == kOne || du == static_cast<uint32_t>(-static_cast<int32_t>(kOne))) &&
                     (u0 & 0xfffffu) == 0x80000u;
  span.filter = exact ? 0 : mFilter;
  const uint32_t k = static_cast<uint32_t>(left - first);
  span.u = u0 + du * k;
  span.v = v0 + dv * k;
  span.du = du;
  span.dv = dv;
  span.U = U;
  span.V = V;
  span.Uin = U;
  span.Vin = V;
  span.shift = span.filter != 0 ? 0x80000u : 0u;
  if (span.filter != 0) {
    span.U -= kOne;
    span.V -= kOne;
    // Moves the origin to pixel centres: 2.5, the centre of pixel 2, becomes 2.0 and takes that
    // pixel alone, while 3.0 becomes 2.5 and mixes pixels 2 and 3 equally.
    span.u -= 0x80000u;
    span.v -= 0x80000u;
  }
  return true;
}

namespace {

// Indices of a filtered sample: clamped at 0, neighbours only inside.
struct Taps {
  int x0, x1, y0, y1;
};

// Within half a pixel of the left or top edge the shifted coordinate has wrapped: its sign gives
// index 0, and as an unsigned value it is past the limit, so both taps are the same edge pixel. At
// the far edges the limit alone does this.
inline Taps FilterTaps(uint32_t u, uint32_t v, uint32_t U, uint32_t V) {
  Taps t;
  t.x0 = static_cast<int32_t>(u) <= 0 ? 0 : static_cast<int>(u >> 20);
  t.y0 = static_cast<int32_t>(v) <= 0 ? 0 : static_cast<int>(v >> 20);
  t.x1 = u < U ? t.x0 + 1 : t.x0;
  t.y1 = v < V ? t.y0 + 1 : t.y0;
  return t;
}

// Expects a position that passed Span::In, since nothing is range-checked here. Filter 0 takes the
// nearest pixel, 2 a coarse mix in quarters, other values a mix with 8-bit fractions.
uint32_t Sample32(const CPB_PixelBucket* src, uint32_t u, uint32_t v, uint32_t U, uint32_t V, int filter) {
  if (filter == 0) return Src32(src, static_cast<int>(u >> 20), static_cast<int>(v >> 20));
  const Taps t = FilterTaps(u, v, U, V);
  const uint32_t p00 = Src32(src, t.x0, t.y0), p01 = Src32(src, t.x1, t.y0);
  const uint32_t p10 = Src32(src, t.x0, t.y1), p11 = Src32(src, t.x1, t.y1);
  // Flat areas come back unchanged, spared the rounding of the mixes below.
  if (p00 == p01 && p00 == p10 && p00 == p11) return p00;
  if (filter == 2) {
    // The top two fraction bits give the weights: a fraction of 0.75 makes fx 3, three quarters of
    // the right pixel and one of the left.
    const uint32_t fx = (u >> 18) & 3, fy = (v >> 18) & 3;
    const uint32_t top = Quarter(p01) * fx + Quarter(p00) * (4 - fx);
    const uint32_t bottom = Quarter(p11) * fx + Quarter(p10) * (4 - fx);
    return Quarter(bottom) * fy + Quarter(top) * (4 - fy);
  }
  const uint32_t fx = (u >> 12) & 255, fy = (v >> 12) & 255;
  return Lerp32(Lerp32(p00, p01, fx), Lerp32(p10, p11, fx), fy);
}

// Uses 8-bit fractions whichever filter is set. Values 0 and 255 at a fraction of 0.5 give 255 x
// 128 >> 8 = 127.
int Sample8Filtered(const CPB_PixelBucket* src, uint32_t u, uint32_t v, uint32_t U, uint32_t V) {
  const Taps t = FilterTaps(u, v, U, V);
  const int p00 = Src8(src, t.x0, t.y0), p01 = Src8(src, t.x1, t.y0);
  const int p10 = Src8(src, t.x0, t.y1), p11 = Src8(src, t.x1, t.y1);
  const int fx = static_cast<int>((u >> 12) & 255), fy = static_cast<int>((v >> 12) & 255);
  const int top = p00 == p01 ? p00 : p00 + (((p01 - p00) * fx) >> 8);
  const int bottom = p10 == p11 ? p10 : p10 + (((p11 - p10) * fx) >> 8);
  return top == bottom ? top : top + (((bottom - top) * fy) >> 8);
}

// The nearest pixel of an 8-bit source; with a filter on, taken at the
// half-pixel-shifted position with x and y clamped at 0.
int Sample8Nearest(const CPB_PixelBucket* src, uint32_t u, uint32_t v, int filter) {
  if (filter == 0) return Src8(src, static_cast<int>(u >> 20), static_cast<int>(v >> 20));
  const int x = static_cast<int32_t>(u) <= 0 ? 0 : static_cast<int>(u >> 20);
  const int y = static_cast<int32_t>(v) <= 0 ? 0 : static_cast<int>(v >> 20);
  return Src8(src, x, y);
}

}  // namespace

// Marks the picture's footprint: the whole trimmed span becomes 255. Source values, opacity and
// filter play no part, which is why the 32-bit source can share this.
void CPB_AffineBlit::ScanLine8FromImage8(unsigned char* row, CPB_PixelBucket* src, int y, int left, int right,
                                         CPB_PlaneGradients& g) {
  Span s;
  if (!PrepareSpan(src, y, left, right, g, s)) return;
  std::memset(row + left, 255, static_cast<size_t>(right - left));
}

void CPB_AffineBlit::ScanLine8FromImage32(unsigned char* row, CPB_PixelBucket* src, int y, int left, int right,
                                          CPB_PlaneGradients& g) {
  ScanLine8FromImage8(row, src, y, left, right, g);
}

// The first matching rule decides: a pixel procedure unless mUseAlpha is set, then source alpha,
// then plain storing for filtered samples, then opacity.
void CPB_AffineBlit::ScanLine32FromImage32(unsigned int* row, CPB_PixelBucket* src, int y, int left, int right,
                                           CPB_PlaneGradients& g) {
  Span s;
  if (!PrepareSpan(src, y, left, right, g, s)) return;
  const uint32_t a = mAlpha > 256 ? 256 : mAlpha;
  const bool half = mHalfBlend != 0 || a == 128;
  for (int x = left; x < right; ++x, s.u += s.du, s.v += s.dv) {
    if (!s.In()) continue;
    const uint32_t c = Sample32(src, s.u, s.v, s.U, s.V, s.filter);
    uint32_t& d = row[x];
    if (mChopProc32 && !mUseAlpha) {
      const uint32_t k = mChopProc32(c, d);
      // Opacity weighs the procedure's result only for unfiltered samples; otherwise it is stored
      // as returned.
      d = s.filter != 0 || a >= 255 ? k : Lerp32(d, k, a);
    } else if (mUseAlpha) {
      // Opacity scales the table's weight: mAlpha 128 with a table entry of 200 gives 100 of 256.
      d = Lerp32(d, c, (a * static_cast<uint32_t>(mAlphaTable[c >> 24])) >> 8);
    } else if (s.filter != 0) {
      d = c;
    } else {
      d = half ? Average32(d, c) : (a >= 255 ? c : Lerp32(d, c, a));
    }
  }
}

// Treats the source as coverage for mColor, with 0 leaving the destination alone. With mGreySource
// and a procedure, the value itself is the colour instead.
void CPB_AffineBlit::ScanLine32FromImage8(unsigned int* row, CPB_PixelBucket* src, int y, int left, int right,
                                          CPB_PlaneGradients& g) {
  Span s;
  if (!PrepareSpan(src, y, left, right, g, s)) return;
  const uint32_t a = mAlpha > 256 ? 256 : mAlpha;
  const uint32_t C = mColor;
  for (int x = left; x < right; ++x, s.u += s.du, s.v += s.dv) {
    if (!s.In()) continue;
    uint32_t& d = row[x];
    if (mChopProc32 && mGreySource) {
      const uint32_t gv = static_cast<uint32_t>(Sample8Nearest(src, s.u, s.v, s.filter));
      // Repeats the value in the three colour bytes with alpha 0: 0x80 becomes 0x808080.
      if (gv) d = mChopProc32(gv * 0x010101u, d);
    } else if (s.filter != 0) {
      const uint32_t val = static_cast<uint32_t>(Sample8Filtered(src, s.u, s.v, s.U, s.V));
      if (val) d = Lerp32(d, mChopProc32 ? mChopProc32(C, d) : C, (val * a) >> 8);
    } else {
      const uint32_t gv = static_cast<uint32_t>(Sample8Nearest(src, s.u, s.v, 0));
      if (!gv) continue;
      if (mChopProc32)
        d = Lerp32(d, mChopProc32(C, d), (gv * a) >> 8);
      else
        d = Lerp32(d, mColorRow32 ? mColorRow32[x] : C, ((gv * a) >> 8) + 1);
    }
  }
}

void CPB_AffineBlit::ScanLine16FromImage8(unsigned short* row, CPB_PixelBucket* src, int y, int left, int right,
                                          CPB_PlaneGradients& g) {
  Span s;
  if (!PrepareSpan(src, y, left, right, g, s)) return;
  const uint32_t a = mAlpha > 256 ? 256 : mAlpha;
  const uint32_t C16 = Pack555(mColor);
  for (int x = left; x < right; ++x, s.u += s.du, s.v += s.dv) {
    if (!s.In()) continue;
    unsigned short& d = row[x];
    if (mChopProc16 && mGreySource) {
      const uint32_t g5 = static_cast<uint32_t>(Sample8Nearest(src, s.u, s.v, s.filter)) >> 3;
      // 0x0421 has bits 0, 5 and 10 set, so the product repeats a 5-bit grey in three fields: 16
      // gives 0x4210. Source values below 8 have already become 0 and draw nothing.
      if (g5) d = static_cast<unsigned short>(mChopProc16(g5 * 0x0421u, d));
    } else if (s.filter != 0) {
      const uint32_t val = static_cast<uint32_t>(Sample8Filtered(src, s.u, s.v, s.U, s.V));
      if (val) d = static_cast<unsigned short>(Blend16(d, mChopProc16 ? mChopProc16(C16, d) : C16, (val * a) >> 11));
    } else {
      const uint32_t gv = static_cast<uint32_t>(Sample8Nearest(src, s.u, s.v, 0));
      if (mChopProc16) {
        // The weight is tested, not the source value, because an inverted table gives 0 the full
        // weight of 256 and 255 a weight of 1.
        const uint32_t t = static_cast<uint32_t>(mAlphaTable[gv]);
        if (t) d = static_cast<unsigned short>(Blend16(d, mChopProc16(C16, d), (t * a) >> 11));
      } else if (gv) {
        d = static_cast<unsigned short>(Blend16(d, mColorRow16 ? mColorRow16[x] : C16, (gv * a) >> 11));
      }
    }
  }
}

void CPB_AffineBlit::ScanLine16FromImage32(unsigned short* row, CPB_PixelBucket* src, int y, int left, int right,
                                           CPB_PlaneGradients& g) {
  Span s;
  if (!PrepareSpan(src, y, left, right, g, s)) return;
  const uint32_t a = mAlpha > 256 ? 256 : mAlpha;
  // Opacity on the 0..32 scale of Blend16: 256 gives 32, 128 gives 16.
  const uint32_t a5 = (a >> 3) < 32 ? (a >> 3) : 32;
  const bool half = mHalfBlend != 0 || a == 128;
  for (int x = left; x < right; ++x, s.u += s.du, s.v += s.dv) {
    if (!s.In()) continue;
    const uint32_t c = Sample32(src, s.u, s.v, s.U, s.V, s.filter);
    // Packed only after sampling, so filtering works on the full 8-bit channels.
    const uint32_t c16 = Pack555(c);
    unsigned short& d = row[x];
    uint32_t out;
    if (mChopProc16 && !mUseAlpha) {
      const uint32_t k = mChopProc16(c16, d);
      out = s.filter != 0 || a >= 255 ? k : Blend16(d, k, a5);
    } else if (mUseAlpha) {
      out = Blend16(d, c16, (a5 * static_cast<uint32_t>(mAlphaTable[c >> 24])) >> 8);
    } else if (s.filter != 0) {
      out = c16;
    } else {
      out = half ? Average16(d, c16 & ~1u) : (a >= 255 ? c16 : Blend16(d, c16, a5));
    }
    d = static_cast<unsigned short>(out);
  }
}

// Reduces 8-bit channels to 5 bits with an ordered dither whose 4 x 4 pattern repeats by the low
// two bits of x and y. Red and green are placed by the current 16-bit shifts, blue at bit 0.
unsigned int PB_Dither24To15__(unsigned int x, unsigned int y, unsigned int r, unsigned int g, unsigned int b) {
  const unsigned int d = static_cast<unsigned int>(gPB_QDitherMatrix[(y & 3) * 4 + (x & 3)]);
  const auto c5 = [d](unsigned int c) {
    // The matrix entry decides the rounding: 100 x 32 = 3200 lies midway between 12 and 13 times
    // 256, so entries from 128 give 13 and smaller ones 12. For 255 an entry from 32 would reach
    // 32, hence the cap at 31.
    const unsigned int v = ((c & 0xffu) * 32 + d) >> 8;
    return v > 31 ? 31u : v;
  };
  return (c5(r) << _grshift16) | (c5(g) << _ggshift16) | c5(b);
}
