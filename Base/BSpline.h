#pragma once

// Single-valued interpolating curve y(x) through samples with strictly
// increasing x, held as a clamped cubic B-spline over the normalised parameter
// u = (x - x first) / (x last - x first) in 0..1. Optional end slopes come
// from a point outside each end. Also: piecewise Bezier conversion and the
// tridiagonal solver the interpolation uses.
//
// The animation code chains pieces through `next` and reads the two x limits
// directly, so the leading members keep their order.
class BSpline {
 public:
  BSpline* next;        // link for the owner's chain of pieces
  float xLast;          // x of the last sample
  float xFirst;         // x of the first sample
  short order;          // k, 4 (cubic)
  int count;            // control points, samples + 2
  float* ctrl;          // de Boor ordinates D0..Dn+1
  float* knots;         // [0, 0, 0, 0, u1 .. un-2, 1, 1, 1, 1]
  float* yData;         // sample values, only while building
  float* uData;         // sample parameters, only while building
  bool startSlope;      // start outside point given
  bool endSlope;        // end outside point given
  float startX, startY; // start outside point
  float endX, endY;     // end outside point
  float startTangent;   // D1
  float endTangent;     // Dn
  float* deriv;         // derivative coefficients, filled by Derivative
  float* bezier;        // own Bezier table, filled by ToBezier(nullptr)

  BSpline();
  BSpline(float* x, float* y, int n, bool startSlope, float startX, float startY,
          bool endSlope, float endX, float endY);
  BSpline(BSpline const& other);
  BSpline& operator=(BSpline const&) = delete;
  ~BSpline();

  // Builds this spline from samples as the sample constructor does; the link
  // is kept. Returns false (spline left empty) for fewer than two samples.
  bool FromInterpData(float* x, float* y, int n, bool startSlope, float startX,
                      float startY, bool endSlope, float endX, float endY);

  // Knots and control points from n >= 2 samples, using the stored end-slope
  // flags and outside points.
  bool InterpData(float* x, float* y, int n);
  // Control points with the tangent ordinates as end conditions.
  bool TengentInterpolate();
  // The same solve with flat ends (D1 = y0, Dn = yn-1); only during a build.
  bool OpenInterpolate();

  void SetOpenKnot();
  void SetClosedKnot();

  // First knot interval i in k-1..count-1 with t[i] <= u <= t[i+1]; 0 when u
  // lies outside the knots.
  int Interval(float u) const;
  // The k basis values that are non-zero at u; N[m] belongs to basis function
  // i - m where i is the returned interval.
  int ValuesOfBspline(float u, float* N) const;

  // Curve value at u in 0..1 (0 outside).
  float SplineValue(float u) const;
  // dy/du at u.
  float Derivative(float u);

  // Piecewise cubic Bezier form, 4 values per knot span; a null out fills the
  // spline's own table.
  void ToBezier(float* out);
  // Value from the own Bezier table; 0 before ToBezier(nullptr) or outside 0..1.
  float BezierValue(float u) const;

 private:
  void ReleaseAll();
  bool Allocate(int n);
  bool EnsureKnotRoom();
  bool SolveInterior(const float* u, float d1, float dn);
  static float Evaluate(int k, int count, const float* D, const float* t, float u);
};

// Solves a[i]*x[i-1] + b[i]*x[i] + c[i]*x[i+1] = r[i] for i in 0..m-1
// (a[0] and c[m-1] are not read). No pivoting.
void tridag(float* a, float* b, float* c, float* r, float* x, int m);

// Converts a C2 cubic B-spline over knots u0..un with de Boor ordinates
// D0..Dn+2 into the 3n + 1 piecewise Bezier ordinates b0..b3n.
void bspline_to_bezier(float* D, float* u, int n, float* b);
