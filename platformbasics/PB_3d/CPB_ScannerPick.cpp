/*
 * Walks convex polygons with the shared edge machinery but stores pick records, row spans or
 * shadow depths where a drawing scanner would write colour. UpdateScanner turns the scan mode into
 * a span procedure, and ScanPlane sets up edges and depth plane and runs that procedure for each
 * band. The three procedures share one row walker, which leaves the edges advanced to the band's
 * end whatever the procedure does with its rows. Changing the scan mode takes effect at the next
 * UpdateScanner.
 */
#include "CPB_ScannerPick.h"

#include <algorithm>
#include <cmath>

// The span range starts inverted, with the top at the largest value and the bottom at the
// smallest, so the first collected band sets both ends.
CPB_ScannerPick::CPB_ScannerPick()
    : mScanMode(kPickRecords),
      mPositional(0),
      mPickID(0),
      mSpanTop(INT32_MAX),
      mSpanBottom(INT32_MIN),
      mShadowBucket(nullptr) {}

CPB_ScannerPick::~CPB_ScannerPick() {
  mSpans.Release();
  mHitsXY.Release();
  mHits.Release();
}

void CPB_ScannerPick::UpdateScanner() {
  if (mUpdateHook && mUpdateHook(this)) return;
  // Any mode other than 0 and kShadowPairs selects the pick records.
  mScanProc = mScanMode == kShadowPairs ? &ShadowScanProc : (mScanMode ? &FlatScanProcID : &CheckScanProcID);
}

namespace {

// Wrapping depth arithmetic: the plane may be far outside the image.
inline int32_t PlaneZ(const CPB_Scanner* s, int x, int y) {
  const uint32_t z = static_cast<uint32_t>(y - s->mOriginY) * static_cast<uint32_t>(s->mDZDY) +
                     static_cast<uint32_t>(x - s->mOriginX) * static_cast<uint32_t>(s->mDZDX) +
                     static_cast<uint32_t>(s->mZOrigin) + static_cast<uint32_t>(s->mZOffset);
  return static_cast<int32_t>(z);
}

// Visits rows yStart..yEnd-1 of an edge pair with the row's clipped span
// [left, right); f returns false to end early. Both edges end advanced to
// yEnd.
template <class F>
int Rows(CPB_Scanner* s, unsigned a, unsigned b, int yStart, int yEnd, F f) {
  if (yEnd <= yStart) return yEnd;
  const bool aRight = s->mEdgeX[a] > s->mEdgeX[b] || (s->mEdgeX[a] == s->mEdgeX[b] && s->mEdgeDX[a] > s->mEdgeDX[b]);
  const unsigned l = aRight ? b : a, r = aRight ? a : b;
  uint32_t xl = static_cast<uint32_t>(s->mEdgeX[l]), xr = static_cast<uint32_t>(s->mEdgeX[r]);
  const uint32_t dl = static_cast<uint32_t>(s->mEdgeDX[l]), dr = static_cast<uint32_t>(s->mEdgeDX[r]);
  bool going = true;
  for (int y = yStart; y < yEnd && going; ++y) {
    // Left and right are clipped separately and may cross, so f has to cope with left >= right.
    const int left = std::max(s->mClipRect.left, static_cast<int32_t>(xl + 2048u) >> 12);
    const int right = std::min(s->mClipRect.right, static_cast<int32_t>(xr + 2048u) >> 12);
    going = f(y, left, right);
    xl += dl;
    xr += dr;
  }
  // The final positions are computed from the stored edges and the full row count, not from xl and
  // xr, so stopping early still leaves the edges at yEnd.
  const uint32_t rows = static_cast<uint32_t>(yEnd - yStart);
  s->mEdgeX[l] = static_cast<int32_t>(static_cast<uint32_t>(s->mEdgeX[l]) + rows * dl);
  s->mEdgeX[r] = static_cast<int32_t>(static_cast<uint32_t>(s->mEdgeX[r]) + rows * dr);
  return yEnd;
}

}  // namespace

int CPB_ScannerPick::FlatScanProcID(CPB_Scanner* base, unsigned a, unsigned b, int yStart, int yEnd) {
  CPB_ScannerPick* s = static_cast<CPB_ScannerPick*>(base);
  // Per-pixel picking needs both the positional flag and a z buffer. Without either, one record
  // stands for the whole edge pair.
  const bool perPixel = s->mPositional && s->mZBuffer;
  const int32_t w = s->mBucket.mWidth;
  return Rows(s, a, b, yStart, yEnd, [&](int y, int left, int right) {
    if (!perPixel) {
      // Equal ends are accepted, so a sliver can still be picked: edges at 10.2 and 10.4 both
      // round to 10 and give a record at x = 10.
      if (left > right) return true;
      const int32_t z = PlaneZ(s, left, y);
      if (s->mPositional)
        s->mHitsXY.Append(sZIDXY{s->mPickID, z, left, y});
      else
        s->mHits.Append(sZID{s->mPickID, z, left, y});
      return false;  // one record per edge pair
    }
    // The clip rectangle is not relied on to lie within the bucket, so rows and columns are
    // checked again before the z buffer is touched.
    if (y < 0 || y >= s->mBucket.mHeight) return true;
    for (int x = std::max(left, 0); x < right && x < w; ++x) {
      const int32_t z = PlaneZ(s, x, y);
      int32_t& stored = s->mZBuffer[static_cast<intptr_t>(y) * w + x];
      // The strict test writes the new depth back, so a pixel can get several records, each nearer
      // than the one before it for as long as the buffer is kept.
      if (stored < z) {
        stored = z;
        s->mHitsXY.Append(sZIDXY{s->mPickID, z, x, y});
      }
    }
    return true;
  });
}

int CPB_ScannerPick::CheckScanProcID(CPB_Scanner* base, unsigned a, unsigned b, int yStart, int yEnd) {
  CPB_ScannerPick* s = static_cast<CPB_ScannerPick*>(base);
  // When spans cannot be stored the rows are still walked with an empty callback, because the
  // following bands need the edges advanced.
  if (yEnd < 0 || yEnd <= yStart || (s->mSpans.mFlags & CPB_Array<SScanX>::kFixed)) return Rows(s, a, b, yStart, yEnd, [](int, int, int) { return true; });
  if (yEnd > s->mSpans.mCount && !s->mSpans.SetCount(yEnd))
    return Rows(s, a, b, yStart, yEnd, [](int, int, int) { return true; });
  // The range is half open and can begin above row 0, although rows below 0 are not stored.
  s->mSpanTop = std::min(s->mSpanTop, yStart);
  s->mSpanBottom = std::max(s->mSpanBottom, yEnd);
  return Rows(s, a, b, yStart, yEnd, [s](int y, int left, int right) {
    // A later polygon on the same row replaces the span; the two are not merged.
    if (y >= 0) s->mSpans.mData[y] = SScanX{left, right};
    return true;
  });
}

// Keeps the two largest depths per pixel. A missing bucket stores nothing but still advances the
// edges.
int CPB_ScannerPick::ShadowScanProc(CPB_Scanner* base, unsigned a, unsigned b, int yStart, int yEnd) {
  CPB_ScannerPick* s = static_cast<CPB_ScannerPick*>(base);
  CPB_PixelBucket* sb = s->mShadowBucket;
  return Rows(s, a, b, yStart, yEnd, [&](int y, int left, int right) {
    if (!sb || !sb->mRow0 || y < 0 || y >= sb->mHeight) return true;
    for (int x = std::max(left, 0); x < right && x < sb->mWidth; ++x) {
      const int32_t d = PlaneZ(s, x, y);
      int32_t* pair = reinterpret_cast<int32_t*>(sb->mRow0 + static_cast<intptr_t>(y) * sb->mRowStep) + 2 * x;
      // From the pair (50, 20), a depth of 70 gives (70, 50) and a depth of 30 gives (50, 30). A
      // depth equal to the largest goes into the second place, giving (50, 50).
      if (pair[0] < d) {
        pair[1] = pair[0];
        pair[0] = d;
      } else if (pair[1] < d) {
        pair[1] = d;
      }
    }
    return true;
  });
}

void CPB_ScannerPick::ScanPlane(CPB_Point3d* points, unsigned int const* indices, unsigned int count,
                                unsigned int color) {
  if (!points || !indices || count == 0) return;
  const unsigned int n = SetUpScanner(points, indices, count);
  // A polygon too small to yield two edges can still be picked: its first vertex is tested as a
  // single point and recorded.
  if (n < 2) {
    if (mScanMode != kPickRecords) return;
    const CPB_Point3d& v = points[indices[0]];
    // Converting an out-of-range float to int is undefined, so the limits come first. The negated
    // form also rejects NaN, which fails every comparison.
    if (!(std::fabs(v.x) < 1e9f && std::fabs(v.y) < 1e9f && std::isfinite(v.z))) return;
    const int x = static_cast<int>(v.x + 0.5f), y = static_cast<int>(v.y + 0.5f);
    if (x < mClipRect.left || x >= mClipRect.right || y < mClipRect.top || y >= mClipRect.bottom) return;
    const double zd = static_cast<double>(v.z) * 134217728.0;
    // The scale is 2^27 per unit, so a z of 16 would be 2^31 and is held at INT32_MAX.
    const int32_t z = zd >= 2147483647.0 ? INT32_MAX : (zd <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(zd));
    if (mPositional)
      mHitsXY.Append(sZIDXY{mPickID, z, x, y});
    else
      mHits.Append(sZID{mPickID, z, x, y});
    return;
  }
  // A depth plane takes three points, so a shorter index list ends here even if it produced edges.
  if (count < 3) return;
  mColor = color;
  ComputePlaneGradients(&points[indices[0]], &points[indices[1]], &points[indices[2]]);
  const PB_ScanProc proc = mScanProc;
  Walk(n, [this, proc](unsigned a, unsigned b, int y0, int y1) { return proc(this, a, b, y0, y1); });
}
