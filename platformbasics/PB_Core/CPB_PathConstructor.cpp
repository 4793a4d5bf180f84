/*
 * Builds a path by appending to the point and type arrays in step. Moves, lines and curves end in
 * AddPoint, and the 2D forms take their z from mDepth. The drawing calls update mCurrentPoint
 * before they append, and MoveTo_ compares with it to drop a move that goes nowhere. Bounds are
 * not maintained while points are added, so Completed belongs after the last drawing call.
 */
#include "CPB_PathConstructor.h"

CPB_PathConstructor::CPB_PathConstructor()
    : mCurrentPoint{0.0f, 0.0f, 0.0f}, mDepth(1.0f), mStrokeWidths(nullptr), mStrokeWidthCount(0) {
  ComputeBounds();
}

CPB_PathConstructor::~CPB_PathConstructor() {}

// mCurrentPoint, mDepth and the bounds keep their old values. The stale current point cannot
// swallow the first move of the new path, because MoveTo_ compares with it only when points exist.
bool CPB_PathConstructor::NewPath() {
  mPoints.SetCount(0);
  mTypes.SetCount(0);
  mLocalRadii.SetCount(0);
  mStrokeWidths = nullptr;
  mStrokeWidthCount = 0;
  return true;
}

bool CPB_PathConstructor::SetPointCount(unsigned int n) {
  const int count = static_cast<int>(n);
  if (!mPoints.SetCount(count)) return false;
  return mTypes.SetCount(count);
}

void CPB_PathConstructor::ComputeBounds() {
  if (mPoints.mCount == 0) {
    // Minimum above maximum marks the box as empty, so it can't be mistaken for a path with a
    // single point at the origin.
    mBoundsMin = CPB_Point3d{10.0f, 10.0f, 10.0f};
    mBoundsMax = CPB_Point3d{-10.0f, -10.0f, -10.0f};
    return;
  }
  // Control points count too, so the box encloses a curve but may be larger than it: a quadratic
  // through (0, 0), (5, 10), (10, 0) gives a top of 10 while the curve reaches only 5.
  mBoundsMin = mBoundsMax = mPoints.mData[0];
  for (int i = 1; i < mPoints.mCount; ++i) {
    const CPB_Point3d& p = mPoints.mData[i];
    if (p.x < mBoundsMin.x) mBoundsMin.x = p.x;
    if (p.y < mBoundsMin.y) mBoundsMin.y = p.y;
    if (p.z < mBoundsMin.z) mBoundsMin.z = p.z;
    if (p.x > mBoundsMax.x) mBoundsMax.x = p.x;
    if (p.y > mBoundsMax.y) mBoundsMax.y = p.y;
    if (p.z > mBoundsMax.z) mBoundsMax.z = p.z;
  }
}

void CPB_PathConstructor::Completed() {
  ComputeBounds();
  if (mPoints.mCount > 0) {
    if (!(mPoints.mFlags & mPoints.kFixed)) mPoints.SetSpace(mPoints.mCount, 0);
    if (!(mTypes.mFlags & mTypes.kFixed)) mTypes.SetSpace(mTypes.mCount, 0);
  }
}

bool CPB_PathConstructor::AddPoint(const CPB_Point3d& p, unsigned int type) {
  if (!mPoints.Append(p)) return false;
  const unsigned char t = static_cast<unsigned char>(type & 0xffu);
  if (!mTypes.Append(t)) {
    // Takes the point back, so that both arrays keep the same length and index i still means the
    // same point in each.
    mPoints.SetCount(mPoints.mCount - 1);
    return false;
  }
  return true;
}

bool CPB_PathConstructor::AddPoint_(const CPB_Point3d& p, unsigned int type) {
  const int n = mPoints.mCount;
  // Two moves in a row leave one point: a move to A and then to B stores only B, with B's type
  // byte. The test against mTypes.mCount keeps the index valid if the arrays differ in length.
  if ((type & kPB_PathMove) && n > 0 && n <= mTypes.mCount && (mTypes.mData[n - 1] & kPB_PathMove)) {
    mPoints.mData[n - 1] = p;
    mTypes.mData[n - 1] = static_cast<unsigned char>(type & 0xffu);
    return true;
  }
  return AddPoint(p, type);
}

bool CPB_PathConstructor::MoveTo(float x, float y) {
  mCurrentPoint = CPB_Point3d{x, y, mDepth};
  return AddPoint(mCurrentPoint, kPB_PathMove);
}
bool CPB_PathConstructor::MoveTo(const CPB_Point2d& p) { return MoveTo(p.x, p.y); }
bool CPB_PathConstructor::MoveTo(const CPB_Point3d& p) {
  mCurrentPoint = p;
  return AddPoint(p, kPB_PathMove);
}

namespace {
bool Same(const CPB_Point3d& a, const CPB_Point3d& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
}  // namespace

bool CPB_PathConstructor::MoveTo_(float x, float y) {
  const CPB_Point3d p{x, y, mDepth};
  // The comparison is exact, without tolerance, and includes z, so a changed mDepth makes the same
  // x and y a new point.
  if (mPoints.mCount > 0 && Same(p, mCurrentPoint)) return true;
  mCurrentPoint = p;
  return AddPoint_(p, kPB_PathMove | kPB_PathMark);
}
bool CPB_PathConstructor::MoveTo_(const CPB_Point2d& p) { return MoveTo_(p.x, p.y); }
bool CPB_PathConstructor::MoveTo_(const CPB_Point3d& p) {
  if (mPoints.mCount > 0 && Same(p, mCurrentPoint)) return true;
  mCurrentPoint = p;
  return AddPoint_(p, kPB_PathMove);
}

bool CPB_PathConstructor::LineTo(float x, float y) {
  mCurrentPoint = CPB_Point3d{x, y, mDepth};
  return AddPoint(mCurrentPoint, kPB_PathLine);
}
bool CPB_PathConstructor::LineTo(const CPB_Point2d& p) { return LineTo(p.x, p.y); }
bool CPB_PathConstructor::LineTo(const CPB_Point3d& p) {
  mCurrentPoint = p;
  return AddPoint(p, kPB_PathLine);
}

// Needs n of at least 1, since the last point is read first. The points share one type, so a
// reader finds the pieces by counting: two points per quadratic, three per cubic. If an append
// fails midway, the points already added stay and mCurrentPoint is already the curve's end.
bool CPB_PathConstructor::Append3(const CPB_Point3d* pts, int n, unsigned int type) {
  mCurrentPoint = pts[n - 1];
  for (int i = 0; i < n; ++i)
    if (!AddPoint(pts[i], type)) return false;
  return true;
}

bool CPB_PathConstructor::CurveTo(float cx, float cy, float x, float y) {
  const CPB_Point3d p[2] = {{cx, cy, mDepth}, {x, y, mDepth}};
  return Append3(p, 2, kPB_PathQuad);
}
bool CPB_PathConstructor::CurveTo(const CPB_Point2d& c, const CPB_Point2d& e) { return CurveTo(c.x, c.y, e.x, e.y); }
bool CPB_PathConstructor::CurveTo(const CPB_Point3d& c, const CPB_Point3d& e) {
  const CPB_Point3d p[2] = {c, e};
  return Append3(p, 2, kPB_PathQuad);
}
bool CPB_PathConstructor::CurveTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  const CPB_Point3d p[3] = {{c1x, c1y, mDepth}, {c2x, c2y, mDepth}, {x, y, mDepth}};
  return Append3(p, 3, kPB_PathCubic);
}
bool CPB_PathConstructor::CurveTo(const CPB_Point2d& c1, const CPB_Point2d& c2, const CPB_Point2d& e) {
  return CurveTo(c1.x, c1.y, c2.x, c2.y, e.x, e.y);
}
bool CPB_PathConstructor::CurveTo(const CPB_Point3d& c1, const CPB_Point3d& c2, const CPB_Point3d& e) {
  const CPB_Point3d p[3] = {c1, c2, e};
  return Append3(p, 3, kPB_PathCubic);
}

bool CPB_PathConstructor::ClosePath() {
  const int n = mTypes.mCount;
  if (mPoints.mCount == 0 || n == 0) return false;
  // Closing adds no point and leaves mCurrentPoint alone; it only sets a bit on the last type, so
  // a line's 0x02 becomes 0x12.
  mTypes.mData[n - 1] |= kPB_PathClose;
  return true;
}

bool CPB_PathConstructor::SetLocalRadius(float r) { return mLocalRadii.Append(r); }

// The caller provides room for GetPointCount() entries; z is dropped.
void CPB_PathConstructor::GetPoints(CPB_Point2d* out) const {
  if (!out) return;
  for (int i = 0; i < mPoints.mCount; ++i) out[i] = CPB_Point2d{mPoints.mData[i].x, mPoints.mData[i].y};
}

void CPB_PathConstructor::GetPoints(CPB_Point3d* out) const {
  if (!out) return;
  for (int i = 0; i < mPoints.mCount; ++i) out[i] = mPoints.mData[i];
}

void CPB_PathConstructor::GetTypes(unsigned char* out) const {
  if (!out) return;
  // SetPointCount can size the points and then fail on the types, so the shorter array limits the
  // copy.
  const int n = mPoints.mCount < mTypes.mCount ? mPoints.mCount : mTypes.mCount;
  for (int i = 0; i < n; ++i) out[i] = mTypes.mData[i];
}
