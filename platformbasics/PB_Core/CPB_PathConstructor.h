#pragma once

#include <cstdint>

#include "CPB_Array.h"
#include "CPB_BaseObject.h"
#include "CPB_Point3d.h"
#include "CPB_RefObj.h"

// Point types of a path: one byte per point.
enum : unsigned char {
  kPB_PathMove = 0x01,
  kPB_PathLine = 0x02,
  kPB_PathQuad = 0x04,   // control and end point of a quadratic piece
  kPB_PathCubic = 0x08,  // both controls and the end point of a cubic piece
  kPB_PathClose = 0x10,  // added to the last point of a closed sub-path
  kPB_PathMark = 0x20,   // a continuing move: a fill does not close the sub-path before it
};

// A path recorded as two parallel arrays, points (x, y, z) and one type byte
// per point, with control points inline in drawing order. Beside them: local
// radii for strokes of varying width, a borrowed list of stroke widths, the
// current point, the depth given to 2D points and the bounds. Nothing is
// flattened or validated here. Reference counting comes from
// CPB_RefObj<CPB_PathConstructor, 0>.
class CPB_PathConstructor : public ICPB_Counted, public CPB_BaseObject {
 public:
  CPB_PathConstructor();
  ~CPB_PathConstructor() override;

  CPB_PathConstructor(const CPB_PathConstructor&) = delete;
  CPB_PathConstructor& operator=(const CPB_PathConstructor&) = delete;

  // Empties points, types and radii (storage kept) and forgets the stroke
  // widths.
  bool NewPath();
  // n points, new ones (0, 0, 0) with type 0; a count of 2^31 or more fails.
  bool SetPointCount(unsigned int n);
  // Bounds, then trims the storage to the counts.
  void Completed();
  // Empty: (10, 10, 10) to (-10, -10, -10).
  void ComputeBounds();

  bool AddPoint(const CPB_Point3d& p, unsigned int type);
  // A move replaces a last point that is also a move.
  bool AddPoint_(const CPB_Point3d& p, unsigned int type);

  bool MoveTo(float x, float y);
  bool MoveTo(const CPB_Point2d& p);
  bool MoveTo(const CPB_Point3d& p);
  // No point when it equals the current point of a non-empty path.
  bool MoveTo_(float x, float y);
  bool MoveTo_(const CPB_Point2d& p);
  bool MoveTo_(const CPB_Point3d& p);
  bool LineTo(float x, float y);
  bool LineTo(const CPB_Point2d& p);
  bool LineTo(const CPB_Point3d& p);
  bool CurveTo(float cx, float cy, float x, float y);
  bool CurveTo(const CPB_Point2d& c, const CPB_Point2d& e);
  bool CurveTo(const CPB_Point3d& c, const CPB_Point3d& e);
  bool CurveTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  bool CurveTo(const CPB_Point2d& c1, const CPB_Point2d& c2, const CPB_Point2d& e);
  bool CurveTo(const CPB_Point3d& c1, const CPB_Point3d& c2, const CPB_Point3d& e);
  bool ClosePath();
  bool SetLocalRadius(float r);

  void GetPoints(CPB_Point2d* out) const;
  void GetPoints(CPB_Point3d* out) const;
  void GetTypes(unsigned char* out) const;
  float* GetPointsArray() { return mPoints.mData ? &mPoints.mData[0].x : nullptr; }
  unsigned char* GetTypesArray() { return mTypes.mData; }
  int GetPointCount() const { return mPoints.mCount; }

  CPB_Point3d mBoundsMin;
  CPB_Point3d mBoundsMax;
  CPB_Array<unsigned char> mTypes;
  CPB_Array<CPB_Point3d> mPoints;
  CPB_Array<float> mLocalRadii;
  CPB_Point3d mCurrentPoint;
  float mDepth;
  float* mStrokeWidths;  // borrowed
  uint32_t mStrokeWidthCount;

 private:
  bool Append3(const CPB_Point3d* pts, int n, unsigned int type);
};
