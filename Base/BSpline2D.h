#pragma once

// Editable single-valued curve y(x) through control points kept sorted by x,
// with what an interactive curve editor needs: add or hit a point, test
// whether a position lies on the curve, move, delete and select points, and
// evaluate y at x. Positions are 1-based throughout (0 means none).
//
// This base class interpolates with a cubic spline whose slopes are solved in
// extended precision. All arrays are owned and come from malloc/realloc.
class BSpline2D {
 public:
  BSpline2D(float x0, float y0, float x1, float y1, float hitRadius);
  BSpline2D(const BSpline2D& other);
  BSpline2D& operator=(const BSpline2D& other);

  virtual ~BSpline2D();
  // Empties the curve: releases the arrays and zeroes count, selection, hit
  // radius and work capacity.
  virtual void Initialize();
  // Recomputes the interpolation data from the points.
  virtual void CreateCoefficients();
  // Inserts a point, or selects the point within the hit radius of x; returns
  // the position of that point (0 when memory runs out).
  virtual short AddSplinePoint(float x, float y, unsigned char recompute);
  // True when the curve passes within the hit radius of (x, y); x and y are
  // then moved onto the curve.
  virtual bool PointIsOnLine(float& x, float& y);
  // Position of the point (x, y) hits within the hit radius, or 0. A hit moves
  // x (and y) onto the point; without xOnly, x is also moved onto each point
  // whose x window it lies in.
  virtual short IsASplinePoint(float& x, float& y, unsigned char xOnly);
  // Locates x among the points: first is the last point at or left of x,
  // second the first point at or right of x (-1 when there is none). True when
  // both exist.
  virtual bool PointIsBetween(float x, short& first, short& second);
  // Point n; (-1, -1) when there is no such point.
  virtual void GetSplinePoint(short n, float& x, float& y);
  virtual void DeleteSplinePoint(short n);
  // Deletes the selected point.
  virtual void DeleteSplinePoint();
  // Moves point n; n follows the point when it changes position.
  virtual void ChangeSplinePoint(short& n, float x, float y);
  virtual short GetNumberOfSplinePoints();
  virtual float GetYVal(float x);
  virtual float GetYValueWithSlack(float x, float slack);
  virtual long double GetRealYValue(long double x);
  virtual void SetHitRadius(float r);
  virtual float GetHitRadius(float unused);
  virtual void SelectPoint(short n);
  virtual short GetSelectedPoint();

  long double* slopes;   // one per point
  long double* work1;    // slope-solve scratch, workCapacity entries each
  long double* work2;
  long double* work3;
  short count;           // number of points
  short selected;        // selected position, 0 for none
  float* xs;             // strictly increasing
  float* ys;
  float hitRadius;
  short workCapacity;    // 16 at the first point, raised by 16 as needed

 protected:
  // Empty curve, no points.
  BSpline2D();

  // Applies the selection rule of a deletion of point n from a curve.
  void AdjustSelectionAfterDelete(short n);

 private:
  void ReleaseArrays();
  bool CopyFrom(const BSpline2D& other);
  long double Value(long double x) const;
};
