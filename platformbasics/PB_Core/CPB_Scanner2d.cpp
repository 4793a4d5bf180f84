/*
 * Fills polygons into a pixel bucket by nonzero or even-odd winding, optionally oversampled by 2,
 * 4 or 8 and limited by an 8-bit mask. A caller runs BeginPoly, then AddEdge for each side, then
 * EndPoly, which walks the rows downwards, keeps a linked list of the edges crossing the current
 * one and fills between their sorted x positions. Without oversampling, spans go straight into the
 * destination; otherwise they gather in mCoverage until a pixel row is complete. With a mask, old
 * pixels are saved before drawing and mixed back afterwards.
 */
#include "CPB_Scanner2d.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "CPB_PixelFXInternal.h"
#include "PB_Memory.h"

namespace {

// Largest x magnitude, in pixels, that an edge may keep. At 8 times oversampling it becomes
// 192000, or about 1.26e10 in 16.16, which is why edge positions are held in 64 bits.
const float kMaxX = 24000.0f;

using pbfx::Load32;
using pbfx::Mix16;
using pbfx::Mix32;
using pbfx::Store32;

inline uint32_t Load16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(unsigned char* p, uint32_t v) {
  const uint16_t s = static_cast<uint16_t>(v);
  std::memcpy(p, &s, 2);
}

// Rounds a 16.16 position to the sub-pixel whose centre it passes.
inline int64_t Round16(int64_t x) { return (x + 0x8000) >> 16; }

inline int ClampToInt(int64_t v) { return v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : static_cast<int>(v)); }

// Sizes an array to exactly `n` elements in use (capacities never shrink).
template <class T>
bool SizeTo(CPB_Array<T>& a, int n) {
  return a.SetCount(n);
}

}  // namespace

CPB_Scanner2d::CPB_Scanner2d()
    : mDest(nullptr),
      mFillColor(0),
      mNonZero(1),
      mOversample(8.0f),
      mChopProc(nullptr),
      mAlpha(256),
      mMask(nullptr),
      mTexture(nullptr),
      mLevel(0),
      mSerial(0),
      mEdgeCount(0),
      mEdgeCapacity(0),
      mLineCapacity(0),
      mLowestFirst(INT_MAX),
      mHighestEnd(INT_MIN),
      mLeftOut(false),
      mRightOut(false),
      mAboveOut(false),
      mBelowOut(false),
      mRowMin(0),
      mRowMax(0),
      mSaveRow(nullptr),
      mSaveRowPixels(0) {
  // The clip starts empty, so nothing is drawn until mClipRect has been set.
  mClipRect = CPB_Rect{0, 0, 0, 0};
  mClip = mClipRect;
  // SetAlpha returns early for an unchanged value, so the starting alpha has to be handed to
  // mCoverage here.
  mCoverage.SetAlpha(mAlpha);
}

CPB_Scanner2d::~CPB_Scanner2d() { PB_PtrFree(mSaveRow); }

// Alpha runs from 0 to 256 and larger values are held at 256. mCoverage keeps its own setting, so
// both must change together.
void CPB_Scanner2d::SetAlpha(unsigned int alpha) {
  if (alpha == mAlpha) return;
  mAlpha = alpha > 256 ? 256 : alpha;
  mCoverage.SetAlpha(mAlpha);
}

// Needs mDest to be set first, and accepts only an 8-bit mask of exactly the destination's size;
// null removes the mask. On refusal the previous mask stays set.
bool CPB_Scanner2d::SetMask(CPB_PixelBucket* mask) {
  if (!mDest) return false;
  if (mask) {
    if (!mask->mValid || mask->mPixelBits != 8 || mask->mWidth != mDest->mWidth || mask->mHeight != mDest->mHeight)
      return false;
    const int width = mDest->mWidth;
    if (!mSaveRow || mSaveRowPixels < width) {
      PB_PtrFree(mSaveRow);
      // Zeroed before allocating, so that after a failure EndPoly refuses to draw with a mask that
      // is still set but has no row to save into.
      mSaveRowPixels = 0;
      // Four bytes per pixel cover the deepest format, so a change of depth at the same width
      // needs no new buffer.
      mSaveRow = static_cast<unsigned char*>(PB_PtrAlloc(static_cast<unsigned long>(width) * 4 + 4, 0));
      if (!mSaveRow) return false;
      mSaveRowPixels = width;
    }
  }
  mMask = mask;
  return true;
}

void CPB_Scanner2d::SetTexture(CPB_PixelBucket* texture) {
  mTexture = texture;
  mCoverage.SetTexture(texture);
}

void CPB_Scanner2d::SetTextureMapping(CPB_Point3d* p0, CPB_Point3d* p1, CPB_Point3d* p2, CPB_Point3d* t0,
                                      CPB_Point3d* t1, CPB_Point3d* t2) {
  mCoverage.SetTextureMapping(p0, p1, p2, t0, t1, t2);
}

// Sizes the per-edge arrays for at least three edges and the per-row arrays for `lines` sub-rows.
// The edge capacity is zero while this runs, so a failure part-way leaves AddEdge refusing
// everything.
bool CPB_Scanner2d::SetVertexSpace(int edges, int lines) {
  mEdgeCapacity = 0;
  if (lines < 0) return false;
  const int e = edges > 3 ? edges : 3;
  if (!SizeTo(mHead, lines) || !SizeTo(mStamp, lines) || !SizeTo(mX, e) || !SizeTo(mDx, e) || !SizeTo(mFirst, e) ||
      !SizeTo(mEnd, e) || !SizeTo(mDir, e) || !SizeTo(mNext, e))
    return false;
  // A zero serial makes BeginPoly rewrite every row stamp it will use, since resized arrays may
  // hold old values.
  mSerial = 0;
  for (int i = 0; i < lines; ++i) mHead.mData[i] = -1;
  mEdgeCapacity = e;
  mLineCapacity = lines;
  return true;
}

// Doubles the per-edge arrays when a polygon has more edges than its budget. The capacity is
// raised only after all six have grown, so a failure leaves the old limit in force.
bool CPB_Scanner2d::GrowEdges() {
  if (mEdgeCapacity > INT_MAX / 2) return false;
  const int e = mEdgeCapacity * 2;
  if (!SizeTo(mX, e) || !SizeTo(mDx, e) || !SizeTo(mFirst, e) || !SizeTo(mEnd, e) || !SizeTo(mDir, e) ||
      !SizeTo(mNext, e))
    return false;
  mEdgeCapacity = e;
  return true;
}

// Prepares for one polygon: chooses the oversampling level, intersects the clip with the
// destination and empties the row lists. The edge budget is only a starting size, as
// AddClampedEdge grows the arrays on demand.
bool CPB_Scanner2d::BeginPoly(int edgeBudget) {
  if (!mDest || !mDest->mValid || mDest->mWidth <= 0 || mDest->mHeight <= 0 || !mDest->mRow0) return false;
  // Level from the factor: 1, 2, 4, 8 give 0 to 3; anything else is held
  // to that range.
  const float f = mOversample;
  // The negated comparison also sends NaN to factor 1. A factor between two steps is rounded down:
  // 5.0 gives 4, hence level 2.
  int factor = !(f >= 2.0f) ? 1 : (f >= 8.0f ? 8 : (f >= 4.0f ? 4 : 2));
  mLevel = factor == 8 ? 3 : (factor == 4 ? 2 : (factor == 2 ? 1 : 0));
  if (mLevel > 0 && !mCoverage.AllocSubPixelBuffer(mDest->mWidth, factor)) {
    // Without the sub-pixel buffer the polygon is still drawn, one sample per pixel. The lowered
    // factor stays for later polygons too.
    mOversample = 1.0f;
    mLevel = 0;
  }
  mClip.left = mClipRect.left > 0 ? mClipRect.left : 0;
  mClip.top = mClipRect.top > 0 ? mClipRect.top : 0;
  mClip.right = mClipRect.right < mDest->mWidth ? mClipRect.right : mDest->mWidth;
  mClip.bottom = mClipRect.bottom < mDest->mHeight ? mClipRect.bottom : mDest->mHeight;
  // A clip wholly outside the destination holds nothing; its edges are kept
  // between 0 and the destination's size so that the sub-pixel scaling
  // neither shifts a negative value nor overflows.
  if (mClip.right < 0) mClip.right = 0;
  if (mClip.bottom < 0) mClip.bottom = 0;
  if (mClip.left > mDest->mWidth) mClip.left = mDest->mWidth;
  if (mClip.top > mDest->mHeight) mClip.top = mDest->mHeight;
  // Checked in 64 bits before the int shift below, which could otherwise overflow for a very tall
  // destination.
  if (static_cast<int64_t>(mDest->mHeight) << mLevel > INT_MAX / 2) return false;
  const int lines = mDest->mHeight << mLevel;
  if (mEdgeCapacity < edgeBudget || mLineCapacity < lines) {
    if (!SetVertexSpace(edgeBudget, lines)) return false;
  }
  // Each flag claims that the whole outline lies beyond one side of the clip, until AddEdge meets
  // a point that disproves it.
  mLeftOut = mRightOut = mAboveOut = mBelowOut = true;
  mLowestFirst = INT_MAX;
  mHighestEnd = INT_MIN;
  mEdgeCount = 0;
  // A row's list counts only if its stamp equals the current serial, so raising the serial empties
  // all rows without touching them. Stamps are rewritten only when the serial restarts, long
  // before it could overflow.
  if (mSerial > 0x40000000) mSerial = 0;
  if (mSerial == 0)
    for (int i = 0; i < lines; ++i) mStamp.mData[i] = -1;
  ++mSerial;
  return true;
}

// Returns true only when some part of the edge was stored. False is also the normal answer for a
// horizontal edge or one outside the visible rows, so it does not by itself mean failure.
bool CPB_Scanner2d::AddEdge(float x0, float y0, float x1, float y1) {
  if (x0 == x1 && y0 == y1) return false;
  // Edges with undefined coordinates draw nothing.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return false;
  if (mEdgeCapacity <= 0) return false;
  // Only the start point is tested, which is enough for a closed outline because each vertex
  // starts one edge. This comes before horizontal edges are dropped, so their points count as
  // well.
  if (!(x0 < static_cast<float>(mClipRect.left))) mLeftOut = false;
  if (!(x0 > static_cast<float>(mClipRect.right))) mRightOut = false;
  if (!(y0 < static_cast<float>(mClipRect.top))) mAboveOut = false;
  if (!(y0 > static_cast<float>(mClipRect.bottom))) mBelowOut = false;
  if (y0 == y1) return false;  // crosses no row centre
  // Ends far outside are brought in along the edge's own line, so that the
  // part crossing the visible rows stays where it is; moving an end alone
  // would tilt the whole edge. Rows beyond the limit are cut off (no clip
  // reaches them); columns beyond it become an upright piece at the limit,
  // which leaves the winding of every point inside the limit unchanged.
  const double yLimit = 1.0e8, xLimit = kMaxX;
  // The arithmetic is in double so that cutting a very long edge does not visibly shift the part
  // that remains.
  const double ox = x0, oy = y0, odx = static_cast<double>(x1) - ox, ody = static_cast<double>(y1) - oy;
  const auto rowIn = [&](double y) { return y < -yLimit ? -yLimit : (y > yLimit ? yLimit : y); };
  const double ay = rowIn(oy), by = rowIn(y1);
  if (ay == by) return false;  // wholly beyond the rows
  const double ax = ox + odx * ((ay - oy) / ody), bx = ox + odx * ((by - oy) / ody);
  // Positions along the edge, from 0 to 1, where it crosses the column limits. An edge from x
  // -48000 to 48000 is cut at 0.25 and 0.75: an upright piece at -24000, the slanted middle and an
  // upright piece at 24000.
  double cuts[4] = {0.0, 0.0, 0.0, 1.0};
  int n = 1;
  for (const double c : {-xLimit, xLimit})
    if ((ax - c) * (bx - c) < 0.0) cuts[n++] = (c - ax) / (bx - ax);
  // The left limit is tested first, so an edge running from right to left yields its two cuts in
  // reverse order.
  if (n == 3 && cuts[2] < cuts[1]) std::swap(cuts[1], cuts[2]);
  cuts[n] = 1.0;
  bool added = false;
  for (int i = 0; i < n; ++i) {
    const double t0 = cuts[i], t1 = cuts[i + 1];
    double px = ax + (bx - ax) * t0, qx = ax + (bx - ax) * t1;
    // The middle of a piece tells which side of a limit it is on; its ends may sit on the limit
    // itself and be off by rounding.
    const double mid = 0.5 * (px + qx);
    if (mid < -xLimit) px = qx = -xLimit;
    if (mid > xLimit) px = qx = xLimit;
    // The call stands before `|| added` so that each piece is stored even after an earlier one
    // succeeded.
    added = AddClampedEdge(static_cast<float>(px), static_cast<float>(ay + (by - ay) * t0), static_cast<float>(qx),
                           static_cast<float>(ay + (by - ay) * t1)) ||
            added;
  }
  return added;
}

// Stores one edge in sub-row units and links it into the list of the first row it crosses. An edge
// lying left or right of the clip is kept, because it still counts towards the winding of the
// points between.
bool CPB_Scanner2d::AddClampedEdge(float x0, float y0, float x1, float y1) {
  if (x0 == x1 && y0 == y1) return false;
  if (mEdgeCount >= mEdgeCapacity && !GrowEdges()) return false;
  x0 = x0 < -kMaxX ? -kMaxX : (x0 > kMaxX ? kMaxX : x0);
  x1 = x1 < -kMaxX ? -kMaxX : (x1 > kMaxX ? kMaxX : x1);
  // Held inside the limits whatever the caller did, so that the conversion
  // below stays defined.
  const float yLimit = 1.0e8f;
  y0 = y0 < -yLimit ? -yLimit : (y0 > yLimit ? yLimit : y0);
  y1 = y1 < -yLimit ? -yLimit : (y1 > yLimit ? yLimit : y1);
  const float F = static_cast<float>(1 << mLevel);
  if (mLevel > 0) {
    x0 *= F;
    y0 *= F;
    x1 *= F;
    y1 *= F;
  }
  const float slope = y1 != y0 ? (x1 - x0) / (y1 - y0) : 0.0f;
  const int top = mClip.top << mLevel, bottom = mClip.bottom << mLevel;
  // A row belongs to the edge when its centre lies between the two ends: y 2.3 to 5.7 gives first
  // 2 and end 6, so rows 2 to 5. Edges meeting at a vertex round it alike, so no row is counted
  // twice or missed. Truncation differs from rounding down only below zero, where the clip
  // discards the rows anyway.
  const int ya = static_cast<int>(static_cast<double>(y0) + 0.5);
  const int yb = static_cast<int>(static_cast<double>(y1) + 0.5);
  int first = y0 < y1 ? ya : yb;
  int end = y0 < y1 ? yb : ya;
  if (first < top) first = top;
  if (end > bottom) end = bottom;
  if (first >= end) return false;
  // The upper end, whichever way the edge runs; rows are stepped downwards from it.
  const float xt = y0 < y1 ? x0 : x1;
  const float yt = y0 < y1 ? y0 : y1;
  // Moves x from the upper end to the centre of the first row kept, jumping over rows cut off by
  // the clip. From x 10 at y 2.3 with slope 2, row 2 starts at 10 + 0.2 * 2 = 10.4.
  const float xs = static_cast<float>(static_cast<double>(first) + 0.5 - static_cast<double>(yt)) * slope + xt;
  const double limit = static_cast<double>(kMaxX) * F + F;
  double xd = std::isfinite(xs) ? static_cast<double>(xs) : (xs > 0 ? limit : -limit);
  if (xd > limit) xd = limit;
  if (xd < -limit) xd = -limit;
  // Steps beyond the whole clamped range change nothing but could overflow.
  double sd = static_cast<double>(slope) * 65536.0;
  const double stepLimit = 4.0 * limit * 65536.0;
  // Written as negated comparisons so that a NaN step is also replaced by a finite one before the
  // conversion to an integer.
  if (!(sd < stepLimit)) sd = stepLimit;
  if (!(sd > -stepLimit)) sd = -stepLimit;
  const int i = mEdgeCount;
  mDx.mData[i] = static_cast<int64_t>(sd);
  mX.mData[i] = static_cast<int64_t>(xd * 65536.0);
  mFirst.mData[i] = first;
  mEnd.mData[i] = end;
  if (first < mLowestFirst) mLowestFirst = first;
  if (end > mHighestEnd) mHighestEnd = end;
  // The winding contribution: 1 for an edge running downwards, -1 for one running upwards.
  mDir.mData[i] = y0 < y1 ? 1 : -1;
  // The new edge goes to the front of its row's list. A head left by an earlier polygon has an old
  // stamp and is taken as the end of the list.
  mNext.mData[i] = mStamp.mData[first] == mSerial ? mHead.mData[first] : -1;
  mHead.mData[first] = i;
  mStamp.mData[first] = mSerial;
  ++mEdgeCount;
  return true;
}

// Draws what was collected. False means the outline lies wholly beyond one side of the clip, alpha
// is zero or the mask no longer fits; true does not promise that a pixel changed.
bool CPB_Scanner2d::EndPoly() {
  if (mLeftOut || mRightOut || mAboveOut || mBelowOut || mAlpha == 0) return false;
  // Repeats the size check of SetMask, because the destination may have been replaced since the
  // mask was set.
  if (mMask && (!mDest || mMask->mWidth != mDest->mWidth || mMask->mHeight != mDest->mHeight ||
                mSaveRowPixels < mDest->mWidth)) {
    mEdgeCount = 0;
    return false;
  }
  // A single edge encloses no area, so at least two are needed.
  if (mEdgeCount >= 2) ScanEdges();
  mEdgeCount = 0;
  return true;
}

// Orders indices[first..last], both ends included, by ascending key. The keys stay in place, and
// equal keys keep their relative order in each branch.
void CPB_Scanner2d::SortSects(unsigned int* indices, int64_t* keys, int first, int last) {
  if (last - first < 2) {
    if (last > first && keys[indices[first]] > keys[indices[last]]) {
      const unsigned int t = indices[first];
      indices[first] = indices[last];
      indices[last] = t;
    }
    return;
  }
  // The sections are re-sorted on every sub-scanline, so they are mostly in
  // order already: a few places out of order are moved into place one by
  // one. A list gathered afresh, or one of thousands of edges (a long
  // stroke with round joins), is merge-sorted; a pairwise exchange over
  // every pair took minutes there.
  int descents = 0;
  // Counts neighbours in the wrong order and stops at nine, since more than eight already decides
  // for the merge sort.
  for (int i = first; i < last && descents <= 8; ++i) descents += keys[indices[i + 1]] < keys[indices[i]];
  if (descents == 0) return;
  if (descents > 8) {
    std::stable_sort(indices + first, indices + last + 1,
                     [keys](unsigned int a, unsigned int b) { return keys[a] < keys[b]; });
    return;
  }
  for (int i = first + 1; i <= last; ++i) {
    const unsigned int v = indices[i];
    int j = i;
    for (; j > first && keys[v] < keys[indices[j - 1]]; --j) indices[j] = indices[j - 1];
    indices[j] = v;
  }
}

// Fills indices[first..last] with their own positions and orders them by ascending key without
// moving the keys. It compares every pair, so the time grows with the square of the range.
void CPB_Scanner2d::SortYDirection(int* keys, unsigned int* indices, unsigned int first, unsigned int last) {
  if (!keys || !indices || last < first) return;
  for (unsigned int i = first; i <= last; ++i) indices[i] = i;
  for (unsigned int i = first; i < last; ++i)
    for (unsigned int j = i + 1; j <= last; ++j)
      if (keys[indices[j]] < keys[indices[i]]) {
        const unsigned int t = indices[i];
        indices[i] = indices[j];
        indices[j] = t;
      }
}

// The difference of two keys wraps as unsigned, so a smaller first key shows as a set top bit:
// keys 3 and 5 give 0xFFFFFFFE.
unsigned int CPB_Scanner2d::SectsCompare(CPB_Array<unsigned int>* sections, unsigned int i, unsigned int j,
                                         void* keys) {
  const int* k = static_cast<const int*>(keys);
  return static_cast<unsigned int>(k[sections->mData[i]]) - static_cast<unsigned int>(k[sections->mData[j]]);
}

// Subtracts the other way round from SectsCompare, which gives descending order: values 3 and 5
// give 2.
unsigned int CPB_Scanner2d::IntCompare(CPB_Array<int>* values, unsigned int i, unsigned int j, void*) {
  return static_cast<unsigned int>(values->mData[j]) - static_cast<unsigned int>(values->mData[i]);
}

// Works in bands of rows over which the set of active edges does not change. The sections are
// gathered once per band, then only sorted, filled and stepped on each row.
void CPB_Scanner2d::ScanEdges() {
  if (!mSections.SetCount(mEdgeCount)) return;
  // The horizontal distance from the texture origin is set once per polygon; FinishPixelRow sets
  // the vertical one for each row.
  if (mTexture) mCoverage.mGradients.dx = -mCoverage.mGradients.originX;
  const int F = 1 << mLevel;
  int s = mLowestFirst;
  int active = -1;
  int N = mHighestEnd;
  unsigned int* sections = mSections.mData;
  int64_t* xs = mX.mData;
  while (s < mHighestEnd) {
    // Edges starting on this row are joined to the front of the active list through mNext. N then
    // becomes the next row where edges start, the furthest this band may reach.
    if (mStamp.mData[s] == mSerial) {
      int last = mHead.mData[s];
      while (mNext.mData[last] != -1) last = mNext.mData[last];
      mNext.mData[last] = active;
      active = mHead.mData[s];
      N = mHighestEnd;
      for (int t = s + 1; t < mHighestEnd; ++t)
        if (mStamp.mData[t] == mSerial) {
          N = t;
          break;
        }
    }
    int k = 0;
    int C = N;
    int prev = -1;
    for (int e = active; e != -1;) {
      const int next = mNext.mData[e];
      // The end row is exclusive, so an edge ending at s is already finished and is unlinked here.
      if (mEnd.mData[e] <= s) {
        if (prev == -1)
          active = next;
        else
          mNext.mData[prev] = next;
      } else {
        sections[k++] = static_cast<unsigned int>(e);
        // The band also stops at the earliest end among its edges. With N at 40 and ends at 25 and
        // 60, C becomes 25.
        if (mEnd.mData[e] < C) C = mEnd.mData[e];
        prev = e;
      }
      e = next;
    }
    if (k >= 2) {
      while (s < C) {
        if (mLevel == 0) {
          // Inverted extents stand for an empty row, so the first span replaces both ends.
          mRowMin = mDest->mWidth;
          mRowMax = -mDest->mWidth;
        }
        SortSects(sections, xs, 0, k - 1);
        // Nonzero winding opens a span where the count leaves zero and closes it where it returns.
        // Directions 1, 1, -1, -1 count 1, 2, 1, 0 and give one span from the first edge to the
        // fourth. Edges inside a span are only stepped here, as DrawScanLine steps the two it is
        // given.
        if (mNonZero) {
          int w = 0;
          int open = -1;
          for (int i = 0; i < k; ++i) {
            const int e = static_cast<int>(sections[i]);
            if (w == 0) {
              open = e;
              w = mDir.mData[e];
            } else {
              w += mDir.mData[e];
              if (w != 0) {
                xs[e] += mDx.mData[e];
              } else {
                DrawScanLine(open, e, s);
              }
            }
          }
          // An edge left open at the end of the row still steps.
          if (w != 0 && open >= 0) xs[open] += mDx.mData[open];
        } else {
          // Even-odd filling pairs the sorted edges, so areas between pairs stay open whatever the
          // edge directions are.
          for (int i = 0; i + 1 < k; i += 2)
            DrawScanLine(static_cast<int>(sections[i]), static_cast<int>(sections[i + 1]), s);
        }
        RowEnd(s);
        ++s;
      }
    } else {
      // Rows with fewer than two edges draw nothing, yet must pass through RowEnd so that a pixel
      // row begun by earlier sub-rows is still completed.
      RowEnd(s);
      ++s;
    }
  }
  // Completes a last pixel row that the polygon leaves part-way. At 8 sub-rows and an end of 20,
  // sub-rows 16 to 19 belong to pixel row 19 >> 3 = 2.
  if (mLevel > 0 && mHighestEnd > 0 && (mHighestEnd % F) != 0) FinishPixelRow((mHighestEnd - 1) >> mLevel);
}

// Closes one row. Without oversampling, only the mask remains to be applied; otherwise the pixel
// row is finished after its last sub-row: at factor 4, s = 7 finishes row 1.
void CPB_Scanner2d::RowEnd(int s) {
  if (mLevel == 0) {
    BlendRow(static_cast<unsigned int>(s), mRowMin, mRowMax);
    return;
  }
  const int F = 1 << mLevel;
  if (s + 1 != 0 && ((s + 1) % F) == 0) FinishPixelRow(s >> mLevel);
}

// Turns the coverage gathered for one pixel row into destination pixels. The order matters: the
// old pixels are saved, the row is drawn, and then the mask mixes the two.
void CPB_Scanner2d::FinishPixelRow(int row) {
  if (row < 0 || row >= mDest->mHeight) {
    mCoverage.ExtentsClear8();
    mCoverage.ResetExtents8();
    return;
  }
  // The extents are kept in groups of four pixels: groups 2 to 5 cover pixels 8 up to, but not
  // including, 24. The right end is held to the buffer's width.
  const int x0 = 4 * mCoverage.mGroupMin;
  int x1 = 4 * mCoverage.mGroupMax + 4;
  if (x1 > mCoverage.mWidth) x1 = mCoverage.mWidth;
  if (mMask && x1 > x0) SaveRow(static_cast<unsigned int>(row), x0, x1);
  if (mTexture) mCoverage.mGradients.dy = row - mCoverage.mGradients.originY;
  mCoverage.DownSampleBuffer8(mDest, static_cast<unsigned int>(row), static_cast<unsigned int>(mClip.right),
                              mFillColor);
  BlendRow(static_cast<unsigned int>(row), x0, x1);
}

// Fills row s from edge l to edge r, then steps both edges to the next row. The step happens even
// when clipping leaves nothing, or later rows would be drawn from stale positions.
void CPB_Scanner2d::DrawScanLine(int l, int r, int s) {
  int64_t* xs = mX.mData;
  const int64_t* dxs = mDx.mData;
  if (mLevel > 0) {
    int64_t a = Round16(xs[l]), b = Round16(xs[r]);
    const int64_t left = static_cast<int64_t>(mClip.left) << mLevel;
    const int64_t right = static_cast<int64_t>(mClip.right) << mLevel;
    if (a < left) a = left;
    if (b > right) b = right;
    // Oversampled spans touch only the coverage buffer, so saving for the mask can wait until
    // FinishPixelRow.
    if (b > a) mCoverage.BlastScanLine8(s, ClampToInt(a), ClampToInt(b));
  } else {
    int64_t a64 = Round16(xs[l]), b64 = Round16(xs[r]);
    if (a64 < mClip.left) a64 = mClip.left;
    if (b64 > mClip.right) b64 = mClip.right;
    const int a = ClampToInt(a64), b = ClampToInt(b64);
    // The row end mixes every pixel of the row's extents back by the mask,
    // so each pixel entering the extents is saved first. An empty span
    // (ends rounding together, or wholly left of the clip) widens the
    // extents without drawing: until a span draws, nothing of the row has
    // been drawn and the whole new extent is saved as it stands.
    if (mMask) {
      const int lo = a < mRowMin ? a : mRowMin;
      const int hi = b > mRowMax ? b : mRowMax;
      // Only pixels outside the old extents are saved, because those inside may already be drawn
      // on. With extents 10 to 20 and a span 15 to 30, only 20 to 30 is saved.
      if (mRowMin < mRowMax) {
        if (lo < mRowMin) SaveRow(static_cast<unsigned int>(s), lo, mRowMin);
        if (hi > mRowMax) SaveRow(static_cast<unsigned int>(s), mRowMax, hi);
      } else if (hi > lo) {
        SaveRow(static_cast<unsigned int>(s), lo, hi);
      }
    }
    if (a < mRowMin) mRowMin = a;
    if (b > mRowMax) mRowMax = b;
    if (b > a) WriteSpan(s, a, b);
  }
  xs[l] += dxs[l];
  xs[r] += dxs[r];
}

// Writes pixels a up to, but not including, b of row y directly; a span reaching outside the
// destination is rejected whole. Alpha 255 and 256 both count as opaque, and mChopProc, when set,
// computes the new pixel from the fill and the old one.
void CPB_Scanner2d::WriteSpan(int y, int a, int b) {
  if (y < 0 || y >= mDest->mHeight || a < 0 || b > mDest->mWidth) return;
  unsigned char* row = mDest->mRow0 + static_cast<intptr_t>(y) * mDest->mRowStep;
  const unsigned int A = mAlpha;
  switch (mDest->mPixelBits) {
    case 32: {
      const uint32_t p = mFillColor;
      for (int x = a; x < b; ++x) {
        unsigned char* px = row + 4 * static_cast<intptr_t>(x);
        const uint32_t old = Load32(px);
        const uint32_t nw = mChopProc ? mChopProc(p, old) : p;
        if (A > 254)
          Store32(px, nw);
        else if (A != 0)
          Store32(px, Mix32(old, nw, A));
      }
      break;
    }
    case 16: {
      // The fill colour is constant, so the dither yields at most four different pixels on a row,
      // computed once before the loop.
      uint32_t values[4];
      for (int k = 0; k < 4; ++k) {
        const int d = gPB_QDitherMatrix[(y & 3) * 4 + ((a + k) & 3)];
        const auto to5 = [d](uint32_t c) {
          // Scales 8 bits to 5, with the dither deciding the rounding: 100 * 32 = 3200 gives 12,
          // or 13 once d reaches 128. White with d of 32 or more would reach 32, hence the limit
          // of 31.
          const uint32_t v = (c * 32 + static_cast<uint32_t>(d)) >> 8;
          return v > 31 ? 31u : v;
        };
        values[k] = (to5((mFillColor >> 16) & 0xff) << _grshift16) | (to5((mFillColor >> 8) & 0xff) << _ggshift16) |
                    to5(mFillColor & 0xff);
      }
      for (int x = a; x < b; ++x) {
        unsigned char* px = row + 2 * static_cast<intptr_t>(x);
        const uint32_t old = Load16(px);
        const uint32_t p = values[x & 3];
        const uint32_t nw = mChopProc ? mChopProc(p, old) : p;
        Store16(px, A > 254 ? nw : Mix16(old, nw, A >> 3));
      }
      break;
    }
    case 8: {
      // An 8-bit destination ignores the fill colour and is filled towards 255.
      if (A > 254 && !mChopProc) {
        std::memset(row + a, 255, static_cast<size_t>(b - a));
        break;
      }
      for (int x = a; x < b; ++x) {
        const int old = row[x];
        const int nw = mChopProc ? static_cast<int>(mChopProc(255u, static_cast<uint32_t>(old)) & 0xffu) : 255;
        row[x] = static_cast<unsigned char>(A > 254 ? nw : old + (((nw - old) * static_cast<int>(A)) >> 8));
      }
      break;
    }
    default:
      break;
  }
}

// Copies pixels to the same x position in the save buffer, so a row may be saved in several pieces
// and BlendRow finds each pixel by its column. An empty or outlying range is skipped and still
// returns true.
bool CPB_Scanner2d::SaveRow(unsigned int row, int start, int end) {
  if (!mMask || !mSaveRow || !mDest || start >= end) return true;
  if (start < 0) start = 0;
  if (end > mDest->mWidth) end = mDest->mWidth;
  if (end > mSaveRowPixels) end = mSaveRowPixels;
  const int bpp = BytesPerPixel();
  if (row >= static_cast<unsigned int>(mDest->mHeight) || start >= end || bpp <= 0 || bpp > 4) return true;
  const unsigned char* src = mDest->mRow0 + static_cast<intptr_t>(row) * mDest->mRowStep;
  std::memcpy(mSaveRow + static_cast<size_t>(start) * bpp, src + static_cast<size_t>(start) * bpp,
              static_cast<size_t>(end - start) * bpp);
  return true;
}

// Applies the mask to a drawn row: 255 keeps the new pixel, 0 restores the saved one, and values
// between mix them. Each pixel in the range must have been saved before it was drawn.
bool CPB_Scanner2d::BlendRow(unsigned int row, int start, int end) {
  if (!mMask || !mSaveRow || !mDest || start >= end) return true;
  if (start < 0) start = 0;
  if (end > mDest->mWidth) end = mDest->mWidth;
  if (end > mSaveRowPixels) end = mSaveRowPixels;
  if (row >= static_cast<unsigned int>(mDest->mHeight) || row >= static_cast<unsigned int>(mMask->mHeight) ||
      end > mMask->mWidth || start >= end)
    return true;
  const int bpp = BytesPerPixel();
  if (bpp != 1 && bpp != 2 && bpp != 4) return true;
  unsigned char* dst = mDest->mRow0 + static_cast<intptr_t>(row) * mDest->mRowStep;
  const unsigned char* mask = mMask->mRow0 + static_cast<intptr_t>(row) * mMask->mRowStep;
  for (int x = start; x < end; ++x) {
    const unsigned int k = mask[x];
    if (k == 255) continue;
    unsigned char* c = dst + static_cast<size_t>(x) * bpp;
    const unsigned char* s = mSaveRow + static_cast<size_t>(x) * bpp;
    if (k == 0) {
      std::memcpy(c, s, static_cast<size_t>(bpp));
      continue;
    }
    if (bpp == 1) {
      const int sv = s[0], cv = c[0];
      // Adding one to the mask value lets the shift by 8 stand in for a division: mask 127 between
      // 0 and 200 gives 128 * 200 >> 8 = 100.
      c[0] = static_cast<unsigned char>(sv + ((static_cast<int>(k + 1) * (cv - sv)) >> 8));
    } else if (bpp == 2) {
      // The 16-bit mix takes a coarser weight; mask values 1 to 254 become 1 to 32.
      Store16(c, Mix16(Load16(s), Load16(c), k / 8 + 1));
    } else {
      Store32(c, Mix32(Load32(s), Load32(c), k + 1));
    }
  }
  return true;
}
