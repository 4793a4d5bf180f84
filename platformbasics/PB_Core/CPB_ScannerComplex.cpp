/*
 * Fills polygons with antialiased edges by scanning directed edges on four sub-scanlines per pixel
 * row, summing the coverage of each pixel and blending finished rows into a 32-, 16- or 8-bit
 * destination. AttachBucket has to succeed first, since it sizes the sub-scanline lists and the
 * coverage line; a polygon then runs through BeginPoly, AddEdge and EndPoly. AddEdge files an edge
 * under the sub-scanline where it starts; EndPoly has ScanEdges walk those lists downward,
 * DrawScanLine clip spans for BlastScanline, and DownSampleLine turn the summed line into pixels
 * through ResolveRow. One coverage line serves all rows, so a row must be resolved and cleared
 * before the next adds to it.
 */
#include "CPB_ScannerComplex.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "CPB_ScanTables.h"
#include "CoverageBuffer.h"

namespace {

// Truncation toward zero, saturated to +-2^30 so that fixed-point values of
// absurd inputs stay representable; NaN becomes 0.
int32_t SatTrunc(double v) {
  if (!(v == v)) return 0;
  if (v > 1073741824.0) return 1073741824;
  if (v < -1073741824.0) return -1073741824;
  return static_cast<int32_t>(v);
}

// Adds modulo 2^32 through unsigned arithmetic, because signed overflow is undefined in C++ and
// saturated positions or slopes can reach it when stepped.
int32_t WrapAdd(int32_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(static_cast<uint64_t>(b)));
}

int32_t WrapMulAdd(int32_t a, int32_t k, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(k) * static_cast<uint32_t>(step));
}

// (d x 256 + (s - d) x w) >> 8 on each of the four channels.
uint32_t Blend32(uint32_t d, uint32_t s, int w) {
  // A weight of 0 keeps d and 256 gives s exactly, while 255 can fall one level short: d 100, s
  // 200, w 255 gives 51100 >> 8 = 199. Callers therefore need 256 for a whole replacement.
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    const int dc = static_cast<int>((d >> sh) & 0xff);
    const int sc = static_cast<int>((s >> sh) & 0xff);
    out |= (static_cast<uint32_t>((dc * 256 + (sc - dc) * w) >> 8) & 0xff) << sh;
  }
  return out;
}

uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// ---------------------------------------------------------------- coverage

CPB_CoverageComplex::CPB_CoverageComplex()
    : mXShift(0), mSubShift(0), mFullStep(0), mFullStep4(0), mSubMask(0), mXLimit(0), mWidth(-1), mLineBytes(0),
      mMinGroup(0), mMaxGroup(0) {
  mLine.mFlags |= CPB_Array<unsigned char>::kZeroFill;
}

CPB_CoverageComplex::~CPB_CoverageComplex() { mLine.Release(); }

// Sizes the line for one pixel row with 1 << subShift sub-scanlines and x positions of xShift
// fraction bits. The limits keep mXLimit at or below 2^30. With subShift 2 a wholly covered pixel
// gains 64 per sub-scanline.
bool CPB_CoverageComplex::AllocScanline(int width, int xShift, int subShift) {
  if (width < 0 || width > (1 << 18) || xShift < 0 || xShift > 12 || subShift < 0 || subShift > 7) return false;
  mXShift = xShift;
  mSubShift = subShift;
  mSubMask = (1 << subShift) - 1;
  mFullStep = static_cast<unsigned char>(256 >> subShift);
  mFullStep4 = mFullStep * 0x01010101u;
  mXLimit = ((width + 3) & ~3) << xShift;
  mWidth = width;
  // Rounds up past the width to whole groups of four, so that group-wise reads stay inside the
  // line. The array holds one byte more because a span ending at mXLimit still touches index
  // mXLimit >> xShift: width 5 gives 8 line bytes and a last index of 8.
  mLineBytes = (width + 4) & ~3;
  mMinGroup = width;
  mMaxGroup = 0;
  if (mLine.mFlags & CPB_Array<unsigned char>::kFixed) return false;
  if (!mLine.SetCount(mLineBytes + 1)) return false;
  std::memset(mLine.mData, 0, static_cast<size_t>(mLineBytes) + 1);
  return true;
}

// For a width above 0, a minimum of mWidth and a maximum of 0 mean that nothing was drawn; the
// first span then replaces the minimum whatever its position.
void CPB_CoverageComplex::ResetExtents() {
  mMinGroup = mWidth;
  mMaxGroup = 0;
}

// Zeroes just the touched groups, with some margin on the right, instead of the whole line. Bytes
// outside the extents must already be zero, which holds as long as BlastScanline is what writes
// the line.
void CPB_CoverageComplex::ClearExtents() {
  if (mMinGroup <= mMaxGroup && mLine.mData) {
    const int from = mMinGroup * 4 > 0 ? mMinGroup * 4 : 0;
    const int to = mMaxGroup * 4 + 12 < mLineBytes ? mMaxGroup * 4 + 12 : mLineBytes;
    if (to > from) std::memset(mLine.mData + from, 0, static_cast<size_t>(to - from));
  }
  ResetExtents();
}

// Adds one span of sub-scanline sub to the line. x0 and x1 are fixed point with mXShift fraction
// bits and are cut to 0..mXLimit; an empty span changes nothing, not even the extents.
void CPB_CoverageComplex::BlastScanline(int sub, int x0, int x1) {
  const int a = x0 > 0 ? x0 : 0;
  const int b = x1 < mXLimit ? x1 : mXLimit;
  if (a >= b || !mLine.mData) return;
  const int first = a >> mXShift;
  const int last = b >> mXShift;
  if (first >> 2 < mMinGroup) mMinGroup = first >> 2;
  if (last >> 2 > mMaxGroup) mMaxGroup = last >> 2;
  // Fractions in 1/256 of a pixel, whatever the fixed-point precision.
  const int fracShift = mXShift - 8;
  const int fa = 255 - (((fracShift >= 0 ? a >> fracShift : a << -fracShift)) & 255);
  const int fb = (fracShift >= 0 ? b >> fracShift : b << -fracShift) & 255;
  // The last sub-scanline of a row adds one less, so a pixel covered on all four gets 64 + 64 + 64
  // + 63 = 255. A plain fourth 64 would make 256, which wraps to 0 in a byte.
  const bool lastSub = ((sub + 1) & mSubMask) == 0;
  const unsigned char step = static_cast<unsigned char>(lastSub ? mFullStep - 1 : mFullStep);
  unsigned char* line = mLine.mData;
  if (first == last) {
    line[first] = static_cast<unsigned char>(line[first] + (((fa * fb) >> 8) >> mSubShift));
    return;
  }
  // The left pixel gets the part to the right of the start and the right pixel the part to the
  // left of the end. A span ending exactly on a pixel boundary adds 0 to the pixel after it.
  line[first] = static_cast<unsigned char>(line[first] + (fa >> mSubShift));
  line[last] = static_cast<unsigned char>(line[last] + (fb >> mSubShift));
  int i = first + 1;
  if (last - first >= 7) {
    // This loop has no end test: it stops at first + 4 at the latest, and the span length of at
    // least 7 keeps that before last.
    for (; i & 3; ++i) line[i] = static_cast<unsigned char>(line[i] + step);
    // Four bytes are added as one word, 0x40404040 or 0x3f3f3f3f with four sub-scanlines. This is
    // right as long as no byte passes 255, since a carry would run into the neighbouring pixel.
    const uint32_t step4 = lastSub ? mFullStep4 - 0x01010101u : mFullStep4;
    for (; i + 4 <= last; i += 4) Store32(line + i, Load32(line + i) + step4);
  }
  for (; i < last; ++i) line[i] = static_cast<unsigned char>(line[i] + step);
}

void CPB_CoverageComplex::GenerateCoverageTables() {
  CoverageBuffer::GenerateCoverageTables();
  std::memcpy(mLeftTable, lefttable, sizeof(mLeftTable));
  std::memcpy(mRightTable, righttable, sizeof(mRightTable));
  std::memcpy(mCountBits, countbits, sizeof(mCountBits));
  std::memcpy(mLeftTable8, lefttable8, sizeof(mLeftTable8));
  std::memcpy(mRightTable8, righttable8, sizeof(mRightTable8));
  // Only the entries with a <= b are defined.
  for (int a = 0; a < 32; ++a)
    for (int b = a; b < 32; ++b) mSplitTable8[32 * a + b] = splittable8[32 * a + b];
}

// ---------------------------------------------------------------- scanner set-up

CPB_ScannerComplex::CPB_ScannerComplex()
    : mClipRect(), mMaskRect(), mColor(0), mAlpha(256), mGamma(0.55f), mAlphaTableKey(-1), mEdgeCount(0),
      mTopEdge(0), mBottomEdge(0), mAllLeft(0), mAllRight(0), mWinding(1), mGradients(), mFillMode(0),
      mAlwaysBlend(0), mColorTable(nullptr), mEdgeXPtr(nullptr), mEdgeSlopePtr(nullptr), mEdgeTopPtr(nullptr),
      mEdgeBottomPtr(nullptr), mEdgeDirPtr(nullptr), mEdgeNextPtr(nullptr), mActivePtr(nullptr),
      mRowHeadsPtr(nullptr) {
  // A zeroed bucket has mValid 0, which the drawing code reads as having no destination or
  // texture.
  std::memset(static_cast<void*>(&mDest), 0, sizeof(mDest));
  std::memset(static_cast<void*>(&mMask), 0, sizeof(mMask));
  std::memset(static_cast<void*>(&mTexture), 0, sizeof(mTexture));
  std::memset(mAlphaTable, 0, sizeof(mAlphaTable));
  BuildGammaTable(mGamma, mGammaTable);
  PB_InitSqrtTable();
  PB_InitScanDivTable();
}

CPB_ScannerComplex::~CPB_ScannerComplex() {
  ReleaseEdgeArrays();
  mRowHeads.Release();
}

void CPB_ScannerComplex::ReleaseEdgeArrays() {
  mEdgeX.Release();
  mEdgeSlope.Release();
  mEdgeTop.Release();
  mEdgeBottom.Release();
  mEdgeDir.Release();
  mEdgeNext.Release();
  mActive.Release();
  mEdgeXPtr = mEdgeSlopePtr = mEdgeTopPtr = mEdgeBottomPtr = mEdgeNextPtr = mActivePtr = nullptr;
  mEdgeDirPtr = nullptr;
}

// Takes over the bucket's fields, resets the clip to the whole bucket and sizes everything that
// depends on its height and width. A failed allocation clears mDest.mValid, so Drawable refuses
// later polygons. Changes made to the caller's bucket fields afterwards are not seen until it is
// attached again.
bool CPB_ScannerComplex::AttachBucket(CPB_PixelBucket* bucket) {
  if (!bucket) {
    std::memset(static_cast<void*>(&mDest), 0, sizeof(mDest));
    mClipRect = CPB_Rect();
    return false;
  }
  mDest = *bucket;
  mClipRect = CPB_Rect{0, 0, mDest.mWidth, mDest.mHeight};
  if (mDest.mValid && mDest.mHeight != 0) {
    if (mDest.mHeight < 0 || mDest.mHeight > (1 << 26) || (mRowHeads.mFlags & CPB_Array<int>::kFixed) ||
        !mRowHeads.SetCount(mDest.mHeight * 4)) {
      mRowHeadsPtr = mRowHeads.mData;
      mDest.mValid = 0;
      return false;
    }
    mRowHeadsPtr = mRowHeads.mData;
    // There is one list head for each of the four sub-scanlines per row, and -1 marks an empty
    // list.
    for (int i = 0; i < mDest.mHeight * 4; ++i) mRowHeadsPtr[i] = -1;
  } else {
    if (!(mRowHeads.mFlags & CPB_Array<int>::kFixed)) mRowHeads.Release();
    mRowHeadsPtr = nullptr;
  }
  // 12 fraction bits match the 4096 scale of the edge positions, and 2 stands for four
  // sub-scanlines per row. Both must agree with AddEdge and ScanEdges.
  if (!mCoverage.AllocScanline(mDest.mWidth, 12, 2)) {
    mDest.mValid = 0;
    return false;
  }
  return true;
}

bool CPB_ScannerComplex::AttachMask(CPB_PixelBucket* mask, CPB_Rect* rect) {
  if (!mask || mask->mDepth != 8) {
    std::memset(static_cast<void*>(&mMask), 0, sizeof(mMask));
    return true;
  }
  mMask = *mask;
  CPB_Rect r{0, 0, mask->mWidth, mask->mHeight};
  if (rect) {
    r.left = rect->left > 0 ? rect->left : 0;
    r.top = rect->top > 0 ? rect->top : 0;
    r.right = rect->right < mask->mWidth ? rect->right : mask->mWidth;
    r.bottom = rect->bottom < mask->mHeight ? rect->bottom : mask->mHeight;
  }
  mMaskRect = r;
  return true;
}

void CPB_ScannerComplex::SetClipRect(const CPB_Rect* rect) {
  if (!rect) {
    mClipRect = CPB_Rect{0, 0, mDest.mWidth, mDest.mHeight};
    return;
  }
  SetClipRect(*rect);
}

// The clip is trimmed only against a valid destination. As the field can also be written directly,
// AddEdge and DrawScanLineAA limit their rows or pixels again themselves.
void CPB_ScannerComplex::SetClipRect(const CPB_Rect& rect) {
  mClipRect = rect;
  if (mDest.mValid) {
    if (mClipRect.left < 0) mClipRect.left = 0;
    if (mClipRect.top < 0) mClipRect.top = 0;
    if (mClipRect.right > mDest.mWidth) mClipRect.right = mDest.mWidth;
    if (mClipRect.bottom > mDest.mHeight) mClipRect.bottom = mDest.mHeight;
  }
}

// Null or a bucket of another depth removes the texture, and the fill falls back to the solid
// colour.
void CPB_ScannerComplex::SetTexture(CPB_PixelBucket* texture) {
  if (texture && (texture->mDepth == 32 || texture->mDepth == 8))
    mTexture = *texture;
  else
    std::memset(static_cast<void*>(&mTexture), 0, sizeof(mTexture));
}

void CPB_ScannerComplex::SetTextureMapping(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* t0,
                                           CPB_Point3d* t1, CPB_Point3d* t2) {
  // Needs a valid texture, so SetTexture has to come first. The t points are passed as local
  // copies, so nothing done to them reaches the caller.
  if (!mTexture.mValid || !t0 || !t1 || !t2) return;
  CPB_Point3d a0 = *t0, a1 = *t1, a2 = *t2;
  mGradients.ComputePlaneGradients(p0, p1, p2, &a0, &a1, &a2);
}

// ---------------------------------------------------------------- tables

void CPB_ScannerComplex::BuildGammaTable(float gamma, unsigned char* table) {
  // The curve is x / ((1 - x) * k + 1). A gamma of 0.5 gives k = 0 and leaves values unchanged;
  // 0.55 gives k of about -0.18 and raises 128 to 141. The ends are set by hand so that no
  // coverage stays 0 and full coverage stays 255.
  const float k = (1.0f / gamma) - 2.0f;
  table[0] = 0;
  table[255] = 255;
  for (int i = 1; i < 255; ++i) {
    const float x = static_cast<float>(i) / 255.0f;
    const float t = (x / ((1.0f - x) * k + 1.0f)) * 255.0f;
    table[i] = static_cast<unsigned char>(PB_SafeTrunc32(static_cast<double>(t) + 0.5) & 0xff);
  }
}

void CPB_ScannerComplex::SetGamma(float gamma) {
  if (gamma == mGamma) return;
  mGamma = gamma;
  BuildGammaTable(gamma, mGammaTable);
  // The alpha table is built from the gamma table, so its key is dropped; otherwise an unchanged
  // opacity would keep the old curve in use.
  mAlphaTableKey = -1;
}

// Combines opacity and gamma into one lookup from coverage to blend weight, rebuilt when mAlpha
// differs from the key. Opacity is applied before gamma: with mAlpha 128, coverage 200 becomes 100
// and then mGammaTable[100].
void CPB_ScannerComplex::UpdateAlphaTable() {
  if (mAlpha == mAlphaTableKey) return;
  mAlphaTableKey = mAlpha;
  for (int i = 0; i < 256; ++i) {
    int k = static_cast<int>((static_cast<int64_t>(i) * mAlpha) >> 8);
    if (k > 255) k = 255;
    if (k < 0) k = 0;
    mAlphaTable[i] = mGammaTable[k];
  }
}

// ---------------------------------------------------------------- edges

bool CPB_ScannerComplex::SizeEdgeArrays(int count) {
  CPB_ArrayBase<CPB_SimpleAlloc<int, int> >* ints[] = {&mEdgeX, &mEdgeSlope, &mEdgeTop, &mEdgeBottom, &mEdgeNext,
                                                       &mActive};
  bool ok = true;
  for (auto* a : ints) ok = ok && !(a->mFlags & CPB_Array<int>::kFixed) && a->SetCount(count);
  ok = ok && !(mEdgeDir.mFlags & CPB_Array<signed char>::kFixed) && mEdgeDir.SetCount(count);
  // Resizing may move the storage, so the raw pointers are taken again even after a failure. Code
  // that calls this must not hold older copies of them.
  mEdgeXPtr = mEdgeX.mData;
  mEdgeSlopePtr = mEdgeSlope.mData;
  mEdgeTopPtr = mEdgeTop.mData;
  mEdgeBottomPtr = mEdgeBottom.mData;
  mEdgeNextPtr = mEdgeNext.mData;
  mActivePtr = mActive.mData;
  mEdgeDirPtr = mEdgeDir.mData;
  return ok;
}

// Starts a polygon with room for three times the announced edges. The sub-scanline lists are not
// emptied here, so a polygon with edges has to go through EndPoly before the next one begins;
// otherwise old edge numbers would remain in them.
bool CPB_ScannerComplex::BeginPoly(int maxEdges) {
  mEdgeCount = 0;
  mTopEdge = 0;
  mBottomEdge = 0;
  if (maxEdges == 0) {
    ReleaseEdgeArrays();
    return true;
  }
  if (maxEdges < 0 || maxEdges > (1 << 24)) return false;
  if (!SizeEdgeArrays(3 * maxEdges)) return false;
  mAllLeft = 1;
  mAllRight = 1;
  return true;
}

bool CPB_ScannerComplex::Drawable() const {
  return mDest.mValid && mRowHeadsPtr && mRowHeads.Count() >= 4 * mDest.mHeight && mCoverage.mWidth == mDest.mWidth;
}

// True means the edge was stored or lies wholly above or below the clip. False covers a missing
// destination, NaN, failed growth and also an edge that crosses no sub-scanline centre, such as a
// horizontal one, which the fill does not need.
bool CPB_ScannerComplex::AddEdge(float x0, float y0, float x1, float y1) {
  if (!Drawable()) return false;
  const CPB_Rect& clip = mClipRect;
  if (y0 < clip.top && y1 < clip.top) return true;
  if (y0 >= clip.bottom && y1 >= clip.bottom) return true;
  if (!(x0 == x0) || !(x1 == x1) || !(y0 == y0) || !(y1 == y1)) return false;
  // Each flag survives only while all edges so far lie beyond that side, in which case EndPoly
  // skips the scan. Single edges outside left or right are still stored, because the winding count
  // and the pairing of spans depend on them.
  if (!(x0 < clip.left && x1 < clip.left)) mAllLeft = 0;
  if (!(x0 >= clip.right && x1 >= clip.right)) mAllRight = 0;

  // An end far outside the clip is moved along the edge to a height the
  // fixed-point sub-scanline units can hold.
  double ax = x0, ay = y0, bx = x1, by = y1;
  const double lim = 1 << 20;
  for (int end = 0; end < 2; ++end) {
    double& px = end ? bx : ax;
    double& py = end ? by : ay;
    const double ox = end ? ax : bx, oy = end ? ay : by;
    if (py > lim || py < -lim) {
      const double target = py > 0 ? lim : -lim;
      px = ox + (px - ox) * ((target - oy) / (py - oy));
      py = target;
    }
  }

  // Heights become units of 1/128 pixel, 32 to a sub-scanline. A sub-scanline counts when its
  // centre lies after the upper end and not after the lower one, so edges that meet share no
  // sub-scanline and leave no gap. From y 1.0 to 3.0, Y0 is 128 and Y1 is 384, giving
  // sub-scanlines 4 to 11.
  const int Y0 = 4 * static_cast<int>(std::trunc(32.0 * ay));
  const int Y1 = 4 * static_cast<int>(std::trunc(32.0 * by));
  const int s0 = (Y0 + 16) >> 5;
  const int s1 = (Y1 + 16) >> 5;
  int top, bottom, dir, Yu;
  double xu;
  // Edges are stored running downward; dir keeps the original direction, which the non-zero rule
  // sums.
  if (Y1 > Y0) {
    top = s0;
    bottom = s1;
    dir = 1;
    xu = ax;
    Yu = Y0;
  } else {
    top = s1;
    bottom = s0;
    dir = -1;
    xu = bx;
    Yu = Y1;
  }
  // The clip is a public field; its rows are scaled wide so that any value
  // written there only limits the rows.
  if (top < 4 * static_cast<int64_t>(clip.top)) top = static_cast<int>(std::min<int64_t>(4LL * clip.top, INT32_MAX));
  if (bottom > 4 * static_cast<int64_t>(clip.bottom))
    bottom = static_cast<int>(std::max<int64_t>(4LL * clip.bottom, INT32_MIN));
  // The sub-scanline lists cover the destination only, whatever the clip.
  if (top < 0) top = 0;
  if (bottom > 4 * mDest.mHeight) bottom = 4 * mDest.mHeight;
  // This also removes dy = 0, so the reciprocal below has no zero divisor.
  if (top >= bottom) return false;

  const int n = mEdgeCount;
  // Past the announced budget the arrays grow instead of overflowing.
  if (n >= mEdgeX.Count() || !mEdgeXPtr) {
    const int64_t want = n < 8 ? 16 : 2 * static_cast<int64_t>(n);
    if (want > (1 << 26) || !SizeEdgeArrays(static_cast<int>(want))) return false;
  }
  mEdgeTopPtr[n] = top;
  mEdgeBottomPtr[n] = bottom;
  mEdgeDirPtr[n] = static_cast<signed char>(dir);
  // The edge's own rows are stored before this comparison, so the first edge compares with itself
  // and stays both the top and the bottom edge.
  if (top < mEdgeTopPtr[mTopEdge]) mTopEdge = n;
  if (bottom > mEdgeBottomPtr[mBottomEdge]) mBottomEdge = n;

  // dy / 32 is the height in sub-scanlines, so slope is the x step per sub-scanline. The start x
  // is taken at the centre of the first stored sub-scanline, after clipping. For x 10 to 14 over y
  // 1.0 to 3.0, the slope is 0.5 and the start 10.25, stored as 2048 and 41984.
  const int dy = Y1 - Y0;
  const float r = (dy >= -1024 && dy < 1024) ? scandivtable[dy + 1024]
                                             : 1.0f / (static_cast<float>(dy) * 0.03125f);
  const float slope = static_cast<float>(bx - ax) * r;
  mEdgeSlopePtr[n] = SatTrunc(static_cast<double>(slope) * 4096.0);
  mEdgeXPtr[n] = SatTrunc((xu + (static_cast<double>(32 * top + 16 - Yu) * 0.03125) * slope) * 4096.0);
  // The edge goes to the front of its sub-scanline's list; order does not matter there because
  // ScanEdges sorts by x.
  mEdgeNextPtr[n] = mRowHeadsPtr[top];
  mRowHeadsPtr[top] = n;
  ++mEdgeCount;
  return true;
}

bool CPB_ScannerComplex::EndPoly() {
  if (mEdgeCount > 0 && Drawable()) {
    if (mAllLeft || mAllRight || mEdgeCount < 2 || mAlpha == 0) {
      // A polygon that cannot show is not scanned, but its lists must still be emptied, or the
      // next polygon would pick up its edges.
      for (int s = mEdgeTopPtr[mTopEdge]; s < mEdgeBottomPtr[mBottomEdge]; ++s) mRowHeadsPtr[s] = -1;
    } else {
      ScanEdges();
    }
  }
  mEdgeCount = 0;
  return true;
}

// Hands the clipped span between two edges to the coverage line, in either order of x. It does not
// step the edges; ScanEdges does that afterwards.
void CPB_ScannerComplex::DrawScanLine(int e0, int e1, int sub) {
  int lo = mEdgeXPtr[e0], hi = mEdgeXPtr[e1];
  if (lo > hi) {
    const int t = lo;
    lo = hi;
    hi = t;
  }
  const int64_t cl = static_cast<int64_t>(mClipRect.left) * 4096;
  const int64_t cr = static_cast<int64_t>(mClipRect.right) * 4096;
  const int64_t a = lo < cl ? cl : lo;
  const int64_t b = hi > cr ? cr : hi;
  if (a >= b) return;
  // A non-empty span has lo <= a < b <= hi, so both values fit 32 bits again even if the clip
  // holds extreme values.
  mCoverage.BlastScanline(sub, static_cast<int>(a), static_cast<int>(b));
}

// Works from event to event, an event being a sub-scanline where an edge starts or ends. The set
// of active edges is fixed in between, so the inner loop needs only to sort, draw and step.
// pending says that the coverage line holds part of a row not yet written out.
void CPB_ScannerComplex::ScanEdges() {
  UpdateAlphaTable();
  int y = mEdgeTopPtr[mTopEdge];
  const int yEnd = mEdgeBottomPtr[mBottomEdge];
  int head = -1, tail = -1;
  int nextStart = yEnd;
  bool pending = false;
  int* const X = mEdgeXPtr;
  int* const slope = mEdgeSlopePtr;
  int* const next = mEdgeNextPtr;
  while (y < yEnd) {
    // New edges are appended to the active list through its tail, and the next non-empty list is
    // found so that the walk knows how far it can run.
    if (mRowHeadsPtr[y] != -1) {
      if (tail == -1)
        head = mRowHeadsPtr[y];
      else
        next[tail] = mRowHeadsPtr[y];
      mRowHeadsPtr[y] = -1;
      nextStart = yEnd;
      for (int s = y + 1; s < yEnd; ++s)
        if (mRowHeadsPtr[s] != -1) {
          nextStart = s;
          break;
        }
    }
    int k = 0;
    int nextEvent = nextStart;
    int prev = -1;
    tail = -1;
    // Unlinks edges that have ended, gathers the rest in mActivePtr, and finds the new tail and
    // the nearest end. An edge's bottom is exclusive, so it is gone on that sub-scanline.
    for (int e = head; e != -1; e = next[e]) {
      if (mEdgeBottomPtr[e] <= y) {
        if (prev == -1)
          head = next[e];
        else
          next[prev] = next[e];
        continue;
      }
      mActivePtr[k++] = e;
      if (mEdgeBottomPtr[e] < nextEvent) nextEvent = mEdgeBottomPtr[e];
      prev = e;
      tail = e;
    }
    if (head != -1 && k == 0) head = -1;
    if (k >= 2) {
      do {
        // Sorting is repeated on each sub-scanline because edges may cross between events.
        for (int a = 0; a < k - 1; ++a)
          for (int b = a + 1; b < k; ++b)
            if (X[mActivePtr[a]] > X[mActivePtr[b]]) {
              const int t = mActivePtr[a];
              mActivePtr[a] = mActivePtr[b];
              mActivePtr[b] = t;
            }
        if (mWinding) {
          // A span opens where the sum leaves 0 and closes where it returns to 0. Directions +1,
          // +1, -1, -1 give one span from the first edge to the fourth, where even-odd gives two.
          // The opening edge is stepped after drawing, since DrawScanLine still needs its x here.
          int w = 0, start = -1;
          for (int i = 0; i < k; ++i) {
            const int e = mActivePtr[i];
            if (w == 0) {
              start = e;
              w = mEdgeDirPtr[e];
            } else {
              w += mEdgeDirPtr[e];
              if (w != 0) {
                X[e] = WrapAdd(X[e], slope[e]);
              } else {
                DrawScanLine(start, e, y);
                X[start] = WrapAdd(X[start], slope[start]);
                X[e] = WrapAdd(X[e], slope[e]);
              }
            }
          }
        } else {
          for (int i = 0; i + 1 < k; i += 2) {
            const int e0 = mActivePtr[i], e1 = mActivePtr[i + 1];
            DrawScanLine(e0, e1, y);
            X[e0] = WrapAdd(X[e0], slope[e0]);
            X[e1] = WrapAdd(X[e1], slope[e1]);
          }
        }
        ++y;
        pending = true;
        // y is already the sub-scanline after the row, so DownSampleLine(8) writes row 1.
        if ((y & 3) == 0) {
          DownSampleLine(y);
          pending = false;
        }
      } while (y < nextEvent);
    } else {
      // Fewer than two edges make no span, so the walk jumps to the next event, and by at least
      // one sub-scanline so that it cannot stall. A lone edge is moved by the whole jump at once
      // to keep its x in step.
      const int ystop = nextEvent == y ? nextEvent + 1 : nextEvent;
      if (k == 1) {
        const int e = mActivePtr[0];
        X[e] = WrapAdd(X[e], static_cast<int64_t>(ystop - y) * slope[e]);
      }
      if (pending) {
        // m is the end of the current row: 8 for y = 6. If the jump reaches it, the row is written
        // now; a shorter jump leaves it open, as further spans may still add to it.
        const int m = (y + 4) & ~3;
        if (m <= ystop) {
          DownSampleLine(m);
          pending = false;
        }
      }
      y = ystop;
    }
  }
  // A polygon ending inside a row leaves that row unwritten until here.
  if (pending) DownSampleLine((y + 4) & ~3);
  // Lists the loop never reached (a degenerate extent) are emptied too.
  for (int s = mEdgeTopPtr[mTopEdge]; s < yEnd; ++s) mRowHeadsPtr[s] = -1;
}

// ---------------------------------------------------------------- shading

bool CPB_ScannerComplex::SampleSource(int32_t u, int32_t v, uint32_t* colour) const {
  // Returns false and leaves the colour untouched when there is no usable texture, or an 8-bit one
  // without a colour table. u and v have 25 fraction bits.
  const CPB_PixelBucket& t = mTexture;
  if (!t.mValid || !t.mRow0 || t.mWidth <= 0 || t.mHeight <= 0) return false;
  const int W = t.mWidth, H = t.mHeight;
  if (t.mDepth == 8 || (mFillMode != 1 && mFillMode != 2)) {
    // Dropping the bits above the fraction makes the texture repeat. With a width of 256, a
    // fraction of one half picks column 127.
    const int64_t fu = (u >> 9) & 0xffff, fv = (v >> 9) & 0xffff;
    const int col = static_cast<int>(((W - 1) * fu) >> 16);
    const int row = static_cast<int>(((H - 1) * fv) >> 16);
    const unsigned char* p = t.mRow0 + static_cast<intptr_t>(row) * t.mRowStep;
    if (t.mDepth == 8) {
      if (!mColorTable) return false;
      *colour = mColorTable[p[col]];
    } else {
      *colour = Load32(p + 4 * col);
    }
    return true;
  }
  int index;
  if (mFillMode == 1) {
    // Unlike the tiled case, the position along the ramp is held at its ends instead of repeating.
    const int64_t i = ((static_cast<int64_t>(u >> 9)) * (W - 1)) >> 16;
    index = i < 0 ? 0 : i > 255 ? 255 : static_cast<int>(i);
  } else {
    const int a = u >> 17, b = v >> 17;
    int d = a * a + b * b;
    int n = 0;
    // Brings the squared distance into the range of the root table. Dividing by 4 halves the root,
    // so the result is shifted back by n: 22500 is looked up as 5625 with n = 1.
    while (d >= 8192) {
      d >>= 2;
      ++n;
    }
    const int64_t r = static_cast<int64_t>(gsqrts[d]) << n;
    index = r > 255 ? 255 : static_cast<int>(r);
  }
  // A ramp narrower than 256 pixels holds its last colour beyond its end.
  if (index > W - 1) index = W - 1;
  *colour = Load32(t.mRow0 + 4 * index);
  return true;
}

// Walks the coverage groups of the row ending at sub-scanline y and hands
// each covered pixel to `write(x, source, full, weight)`; clears the line.
template <class Writer>
void CPB_ScannerComplex::ResolveRow(int y, Writer write) {
  CPB_CoverageComplex& cov = mCoverage;
  const int r = y / 4 - 1;
  const bool textured = mTexture.mValid != 0;
  if (cov.mMinGroup > cov.mMaxGroup || !mDest.mValid || !mDest.mRow0 || r < 0 || r >= mDest.mHeight ||
      cov.mWidth != mDest.mWidth || !cov.mLine.mData || (textured && mTexture.mDepth == 8 && !mColorTable)) {
    // The coverage is dropped even when nothing can be drawn, so that it does not leak into the
    // next row.
    cov.ClearExtents();
    return;
  }
  const int width = mDest.mWidth;
  int limit = 4 * cov.mMaxGroup;
  if (limit > width - 1) limit = width - 1;
  int32_t u = 0, v = 0;
  if (textured) {
    // Moves the texture position to the first pixel of the first touched group; from there it is
    // stepped once per pixel, or by four for an empty group.
    mGradients.dx = 4 * cov.mMinGroup - mGradients.originX;
    mGradients.dy = r - mGradients.originY;
    u = WrapMulAdd(WrapMulAdd(mGradients.start[1], mGradients.dx, mGradients.stepX[1]), mGradients.dy,
                   mGradients.stepY[1]);
    v = WrapMulAdd(WrapMulAdd(mGradients.start[2], mGradients.dx, mGradients.stepX[2]), mGradients.dy,
                   mGradients.stepY[2]);
  }
  const bool mayShortcut = mAlpha >= 255 && mAlwaysBlend != 1;
  const uint32_t solid = mColor | 0xff000000u;
  const unsigned char* line = cov.mLine.mData;
  for (int g = cov.mMinGroup; g >= 0 && 4 * g <= limit; ++g) {
    const uint32_t word = Load32(line + 4 * g);
    if (word == 0) {
      if (textured) {
        u = WrapMulAdd(u, 4, mGradients.stepX[1]);
        v = WrapMulAdd(v, 4, mGradients.stepX[2]);
      }
      continue;
    }
    const bool full = word == 0xffffffffu && mayShortcut;
    for (int j = 0; j < 4; ++j) {
      const int x = 4 * g + j;
      const int c = line[x];
      uint32_t src = solid;
      if (textured) {
        SampleSource(u, v, &src);
        u = WrapAdd(u, mGradients.stepX[1]);
        v = WrapAdd(v, mGradients.stepX[2]);
      }
      // The skip comes after the texture step, so that u and v stay aligned with x across
      // uncovered pixels.
      if (x >= width || c == 0) continue;
      // A wholly covered pixel takes its source exactly, as in a full group,
      // whatever its neighbours: a weight of 255 would leave it one level
      // short of the fill.
      const bool exact = full || (c == 255 && mayShortcut);
      // The source's alpha scales the coverage before the table lookup: coverage 200 with alpha
      // 127 gives 200 * 128 >> 8 = 100, and alpha 255 leaves it as it is.
      int w;
      if (exact)
        w = 256;
      else if (textured)
        w = mAlphaTable[(c * (static_cast<int>(src >> 24) + 1)) >> 8];
      else
        w = mAlphaTable[c];
      write(x, src, exact, w);
    }
  }
  cov.ClearExtents();
}

void CPB_ScannerComplex::DownSampleLine(int y) {
  if (mDest.mDepth == 8) return DownSampleLine8(y);
  if (mDest.mDepth == 16) return DownSampleLine16(y);
  // Other depths draw nothing but still clear the line for the next row.
  if (mDest.mDepth != 32) {
    mCoverage.ClearExtents();
    return;
  }
  unsigned char* row = mDest.mRow0 + static_cast<intptr_t>(y / 4 - 1) * mDest.mRowStep;
  ResolveRow(y, [&](int x, uint32_t src, bool full, int w) {
    unsigned char* p = row + 4 * x;
    Store32(p, full ? src : Blend32(Load32(p), src, w));
  });
}

void CPB_ScannerComplex::DownSampleLine16(int y) {
  if (mDest.mDepth != 16) {
    mCoverage.ClearExtents();
    return;
  }
  const int r = y / 4 - 1;
  unsigned char* row = mDest.mRow0 + static_cast<intptr_t>(r) * mDest.mRowStep;
  const uint32_t M = static_cast<uint32_t>(_grbmask16) & 0xffffu;
  ResolveRow(y, [&](int x, uint32_t src, bool full, int w) {
    // The dither value depends on the pixel's position in a 4 by 4 tile and decides the rounding
    // to 5 bits. Channel 100 gives 3200 + D, so the field is 12 for D below 128 and 13 from there
    // up to 383. The cap keeps bright channels from spilling into the next field.
    const int D = gPB_QDitherMatrix[(r & 3) * 4 + (x & 3)];
    auto field = [D](uint32_t ch) {
      const uint32_t f = (ch * 32 + static_cast<uint32_t>(D)) >> 8;
      return f > 31 ? 31u : f;
    };
    const uint32_t s = (field((src >> 16) & 0xff) << _grshift16) | (field((src >> 8) & 0xff) << _ggshift16) |
                       (field(src & 0xff) << _gbshift16);
    uint16_t d16;
    std::memcpy(&d16, row + 2 * x, 2);
    uint32_t out = s;
    if (!full) {
      const uint32_t d = d16;
      // The weight is reduced to 5 bits, with 32 meaning the whole source. The fields in M are
      // blended together and the rest separately, shifted down first to leave room for the
      // product. Negative differences wrap in unsigned arithmetic, and the final masks keep just
      // the field bits.
      const uint32_t w5 = static_cast<uint32_t>(((D >> 5) + w) >> 3);
      const uint32_t rb = (((((s & M) - (d & M)) * w5) >> 5) + (d & M)) & M;
      const uint32_t g = ((d & ~M) + (((s & ~M) >> 5) - ((d & ~M) >> 5)) * w5) & ~M & 0xffe0u;
      out = rb | g;
    }
    const uint16_t o = static_cast<uint16_t>(out);
    std::memcpy(row + 2 * x, &o, 2);
  });
}

void CPB_ScannerComplex::DownSampleLine8(int y) {
  // An 8-bit destination takes the low byte of mColor as its value and is not drawn while a
  // texture is set.
  if (mDest.mDepth != 8 || mTexture.mValid) {
    mCoverage.ClearExtents();
    return;
  }
  unsigned char* row = mDest.mRow0 + static_cast<intptr_t>(y / 4 - 1) * mDest.mRowStep;
  const int value = static_cast<int>(mColor & 0xff);
  ResolveRow(y, [&](int x, uint32_t, bool full, int w) {
    const int d = row[x];
    // The shift belongs to the blended branch alone, as the conditional binds more loosely. Old
    // value 100, new value 200 and weight 128 give 150.
    row[x] = static_cast<unsigned char>(full ? value : (d * 256 + (value - d) * w) >> 8);
  });
}

// Draws a span straight into a 32-bit row, without the coverage line. It reads mAlphaTable as last
// built by ScanEdges and does not step the edges.
void CPB_ScannerComplex::DrawScanLineAA(int e0, int e1, int row) {
  if (mDest.mDepth != 32 || !mDest.mValid || !mDest.mRow0 || row < 0 || row >= mDest.mHeight || !mEdgeXPtr ||
      e0 < 0 || e1 < 0 || e0 >= mEdgeX.Count() || e1 >= mEdgeX.Count())
    return;
  int lo = mEdgeXPtr[e0], hi = mEdgeXPtr[e1];
  if (lo > hi) {
    const int t = lo;
    lo = hi;
    hi = t;
  }
  // last is the final pixel touched, with the end rounded up. A span from 2.25 to 5.5 gives first
  // 2 and last 5: pixel 2 has coverage 191, pixels 3 and 4 are whole, and pixel 5 has 128.
  const int first = lo >> 12;
  const int last = static_cast<int>((static_cast<int64_t>(hi) + 4095) >> 12) - 1;
  // The clip is kept inside the destination whatever was written into it.
  const int clipL = mClipRect.left > 0 ? mClipRect.left : 0;
  const int clipR = mClipRect.right < mDest.mWidth ? mClipRect.right : mDest.mWidth;
  if (first >= clipR || last + 1 <= clipL) return;
  unsigned char* p = mDest.mRow0 + static_cast<intptr_t>(row) * mDest.mRowStep;
  const uint32_t C = mColor;
  auto blend = [&](int x, int w) { Store32(p + 4 * x, Blend32(Load32(p + 4 * x), C, w)); };
  // A span that begins and ends in one pixel covers only the part between
  // its ends: that pixel is blended once by that part. Blending it by both
  // end weights in turn drew it nearly whole. An empty span on a pixel
  // boundary touches no pixel.
  if (last <= first) {
    if (last == first && first >= clipL) {
      // The length is in 1/256 pixel and reaches 256 for a whole pixel, so it is cut to the
      // table's last index. Adding 1 to the table value lets 255 become a full weight of 256.
      const int64_t part = (static_cast<int64_t>(hi) - lo) >> 4;
      blend(first, mAlphaTable[part > 255 ? 255 : part] + 1);
    }
    return;
  }
  int x = clipL;
  if (first >= clipL) {
    blend(first, mAlphaTable[255 - ((lo >> 4) & 255)] + 1);
    x = first + 1;
  }
  // When the right end is clipped, the whole-pixel loop runs up to the clip and the partial last
  // pixel is skipped.
  const int end = last < clipR ? last : clipR;
  for (; x < end; ++x) {
    if (mAlpha >= 255)
      Store32(p + 4 * x, C);
    else if (mAlpha > 0)
      blend(x, mAlpha);
  }
  // A right end on a pixel boundary covers the last pixel whole; its
  // fraction of 0 would leave that pixel almost untouched.
  const int right = (hi & 4095) == 0 ? 255 : (hi >> 4) & 255;
  if (last < clipR) blend(last, mAlphaTable[right] + 1);
}
