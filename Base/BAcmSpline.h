#pragma once

#include "BSpline2D.h"

// A point of a tension-spline curve: its x and y, a work value of the solve
// and the spline coefficient yp of the point.
struct ACM_SCRAP {
  float x;
  float y;
  float work;
  float yp;
};

// Editable curve interpolated by a spline under tension. The points live in
// the point table only; the arrays of the base part stay empty while its
// count, selection and hit radius are used. The tension is kept as minus the
// slack; coefficients are always computed with tension 1, the slack enters
// at evaluation.
class BAcmSpline : public BSpline2D {
 public:
  BAcmSpline(float x0, float y0, float x1, float y1, float hitRadius);
  BAcmSpline(const BAcmSpline& other);
  BAcmSpline& operator=(const BAcmSpline& other);
  ~BAcmSpline() override;

  void Initialize() override;
  void CreateCoefficients() override;
  // Inserts a point; a point whose x window (hit radius) contains x, or with
  // exactly this x, takes the new y instead. Returns the point's position
  // (0 when memory runs out).
  short AddSplinePoint(float x, float y, unsigned char recompute) override;
  short IsASplinePoint(float& x, float& y, unsigned char xOnly) override;
  bool PointIsBetween(float x, short& first, short& second) override;
  void GetSplinePoint(short n, float& x, float& y) override;
  void DeleteSplinePoint(short n) override;
  void DeleteSplinePoint() override;
  void ChangeSplinePoint(short& n, float x, float y) override;
  short GetNumberOfSplinePoints() override;
  float GetYVal(float x) override;
  // Evaluates with the given slack (at least 0.001); the stored slack stays.
  float GetYValueWithSlack(float x, float slack) override;
  long double GetRealYValue(long double x) override;
  void SetHitRadius(float r) override;
  float GetHitRadius(float unused) override;
  void SelectPoint(short n) override;
  short GetSelectedPoint() override;

  // Stores the slack and recomputes.
  void SetSlack(float s);
  float GetSlack();

  ACM_SCRAP* points;  // one record per point, sorted by x
  int hint;           // interval search start, 1-based
  float tension;      // minus the slack
  float lastX;        // last evaluated x

 private:
  void ReleaseTable();
  bool CopyTable(const BAcmSpline& other);
};

// Coefficients yp of the n >= 2 points for tension |sigma|; with sigma < 0
// the end slopes are estimated from the three points at each end, otherwise
// slp1 and slpn are used. A null table does nothing.
void AcmCurveInit(int n, float slp1, float slpn, float sigma, ACM_SCRAP* pts);

// Curve value at t. Outside the points the end chords continue. *hint is the
// 1-based point position where the interval search starts; it is updated.
float AcmCurveEval(float t, int n, float sigma, int* hint, ACM_SCRAP* pts);
