/*
 * Fits a clamped cubic B-spline through n samples and evaluates it. InterpData maps x to a
 * parameter u from 0 to 1, places the knots and solves a tridiagonal system for the n + 2 control
 * values. SplineValue and Derivative evaluate these at u, and ToBezier uses both to fill the cache
 * that BezierValue reads. The derivative and Bezier arrays are made on demand and live until
 * ReleaseAll. tridag and bspline_to_bezier work on plain arrays.
 */
#include "BSpline.h"

#include <cstdlib>
#include <cstring>

namespace {

// Highest order the evaluation works with on the stack (built splines are
// cubic, their derivative quadratic).
constexpr int kMaxOrder = 8;

float* NewFloats(long n) {
  if (n <= 0) return nullptr;
  return static_cast<float*>(std::calloc(static_cast<size_t>(n), sizeof(float)));
}

void FreeFloats(float*& p) {
  std::free(p);
  p = nullptr;
}

// Knot room of a spline: enough for the clamped vector (count + k) and for
// the periodic one (count + 2k - 1).
long KnotRoom(int count, int k) { return long(count) + 2L * k - 1; }

}  // namespace

BSpline::BSpline()
    : next(nullptr),
      xLast(0.0f),
      xFirst(0.0f),
      order(4),
      count(0),
      ctrl(nullptr),
      knots(nullptr),
      yData(nullptr),
      uData(nullptr),
      startSlope(false),
      endSlope(false),
      startX(0.0f),
      startY(0.0f),
      endX(0.0f),
      endY(0.0f),
      startTangent(0.0f),
      endTangent(0.0f),
      deriv(nullptr),
      bezier(nullptr) {}

BSpline::BSpline(float* x, float* y, int n, bool hasStart, float sx, float sy,
                 bool hasEnd, float ex, float ey)
    : BSpline() {
  FromInterpData(x, y, n, hasStart, sx, sy, hasEnd, ex, ey);
}

BSpline::BSpline(BSpline const& other) : BSpline() {
  order = other.order;
  startSlope = other.startSlope;
  endSlope = other.endSlope;
  startX = other.startX;
  startY = other.startY;
  endX = other.endX;
  endY = other.endY;
  xFirst = other.xFirst;
  xLast = other.xLast;
  startTangent = other.startTangent;
  endTangent = other.endTangent;
  // Samples and caches are not copied; the copy builds its own derivative and Bezier arrays on
  // demand. count is set only once both arrays exist, so a failed allocation leaves an empty
  // spline.
  if (other.count > 0 && other.ctrl && other.knots) {
    const long room = KnotRoom(other.count, other.order);
    ctrl = NewFloats(long(other.count) + 1);
    knots = NewFloats(room);
    if (!ctrl || !knots) {
      ReleaseAll();
      return;
    }
    count = other.count;
    std::memcpy(ctrl, other.ctrl, sizeof(float) * size_t(other.count));
    std::memcpy(knots, other.knots, sizeof(float) * size_t(room));
  }
}

BSpline::~BSpline() { ReleaseAll(); }

void BSpline::ReleaseAll() {
  FreeFloats(ctrl);
  FreeFloats(knots);
  FreeFloats(yData);
  FreeFloats(uData);
  FreeFloats(deriv);
  FreeFloats(bezier);
  count = 0;
}

bool BSpline::Allocate(int n) {
  ReleaseAll();
  order = 4;
  ctrl = NewFloats(long(n) + 3);
  knots = NewFloats(KnotRoom(n + 2, order));
  yData = NewFloats(n);
  uData = NewFloats(n);
  if (!ctrl || !knots || !yData || !uData) {
    ReleaseAll();
    return false;
  }
  count = n + 2;
  return true;
}

bool BSpline::EnsureKnotRoom() {
  if (knots) return true;
  knots = NewFloats(KnotRoom(count, order));
  return knots != nullptr;
}

bool BSpline::FromInterpData(float* x, float* y, int n, bool hasStart, float sx,
                             float sy, bool hasEnd, float ex, float ey) {
  startSlope = hasStart;
  startX = sx;
  startY = sy;
  endSlope = hasEnd;
  endX = ex;
  endY = ey;
  const bool ok = InterpData(x, y, n);
  FreeFloats(yData);
  FreeFloats(uData);
  return ok;
}

// x must rise strictly, since its differences and its whole span are divisors. The parameter of a
// given x is (x - xFirst) / (xLast - xFirst).
bool BSpline::InterpData(float* x, float* y, int n) {
  if (n < 2 || !x || !y) return false;
  // A rebuild replaces every array, the derivative and Bezier caches too:
  // they were computed from the old control points and sized for them.
  if (!Allocate(n)) return false;

  xFirst = x[0];
  xLast = x[n - 1];

  const float m0 = startSlope ? (y[0] - startY) / (x[0] - startX)
                              : (y[1] - y[0]) / (x[1] - x[0]);
  const float m1 = endSlope ? (endY - y[n - 1]) / (endX - x[n - 1])
                            : (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]);
  // These are control values, not slopes: the end sample moved along the end slope by a quarter of
  // the interval. With y[0] = 1, m0 = 2 and an interval of 4, startTangent is 1 + 0.25 · 2 · 4 =
  // 3.
  startTangent = y[0] + 0.25f * m0 * (x[1] - x[0]);
  endTangent = y[n - 1] - 0.25f * m1 * (x[n - 1] - x[n - 2]);

  std::memcpy(yData, y, sizeof(float) * size_t(n));
  const int k = order;

  if (n == 2) {
    for (int j = 0; j < k; ++j) {
      knots[j] = 0.0f;
      knots[k + j] = 1.0f;
    }
    uData[0] = 0.0f;
    uData[1] = 1.0f;
    ctrl[0] = y[0];
    ctrl[1] = startSlope ? startTangent : y[0];
    ctrl[2] = endSlope ? endTangent : y[1];
    ctrl[3] = y[1];
    return true;
  }

  const float span = x[n - 1] - x[0];
  uData[0] = 0.0f;
  for (int i = 1; i < n; ++i) uData[i] = (x[i] - x[0]) / span;
  // Four equal knots at each end tie the curve to the end samples; the inner parameters go between
  // them. x = 0, 1, 4 gives u = 0, 0.25, 1 and the knots 0 0 0 0 0.25 1 1 1 1, which is count 5 +
  // order 4 = 9.
  for (int j = 0; j < k; ++j) {
    knots[j] = 0.0f;
    knots[n + k - 2 + j] = 1.0f;
  }
  for (int i = 1; i <= n - 2; ++i) knots[k - 1 + i] = uData[i];
  return TengentInterpolate();
}

// Finds ctrl[1] to ctrl[n] from n equations. The first and last pin the control values next to the
// ends to d1 and dn; row j between them makes the curve pass through yData[j] at u[j].
bool BSpline::SolveInterior(const float* u, float d1, float dn) {
  const int n = count - 2;
  if (n < 2 || !yData || !ctrl) return false;
  float* a = NewFloats(n);
  float* b = NewFloats(n);
  float* c = NewFloats(n);
  float* r = NewFloats(n);
  float* x = NewFloats(n);
  const bool ok = a && b && c && r && x;
  if (ok) {
    auto delta = [&](int i) -> float {
      // Width 0 outside the samples stands for the repeated end knots.
      return (i < 0 || i > n - 2) ? 0.0f : u[i + 1] - u[i];
    };
    b[0] = 1.0f;
    c[0] = 0.0f;
    r[0] = d1;
    a[n - 1] = 0.0f;
    b[n - 1] = 1.0f;
    r[n - 1] = dn;
    for (int j = 1; j <= n - 2; ++j) {
      const float dm2 = delta(j - 2), dm1 = delta(j - 1), d0 = delta(j),
                  dp1 = delta(j + 1);
      const float s = dm1 + d0;
      const float left = dm2 + dm1 + d0;
      const float right = dm1 + d0 + dp1;
      // a, b and c are the values at u[j] of the three basis functions that act there, and they
      // add up to 1. Equal spacing away from the ends gives 1/6, 2/3 and 1/6.
      a[j] = d0 * d0 / (left * s);
      b[j] = (d0 * (dm2 + dm1) / left + dm1 * (d0 + dp1) / right) / s;
      c[j] = dm1 * dm1 / (right * s);
      r[j] = yData[j];
    }
    tridag(a, b, c, r, x, n);
    for (int i = 0; i < n; ++i) ctrl[i + 1] = x[i];
    ctrl[0] = yData[0];
    ctrl[n + 1] = yData[n - 1];
  }
  std::free(a);
  std::free(b);
  std::free(c);
  std::free(r);
  std::free(x);
  return ok;
}

bool BSpline::TengentInterpolate() {
  if (!uData) return false;
  return SolveInterior(uData, startTangent, endTangent);
}

// Takes the sample parameters from the knots as they stand, starting at index order - 1, and pins
// the inner neighbours of the end values to the end samples. Answers false once FromInterpData has
// freed yData.
bool BSpline::OpenInterpolate() {
  if (!yData || !knots) return false;
  const int n = count - 2;
  return SolveInterior(knots + (order - 1), yData[0], yData[n - 1]);
}

// Evenly spaced clamped knots: count 6 with order 4 gives 0 0 0 0 1/3 2/3 1 1 1 1. The step i = m
// supplies the first of the closing ones.
void BSpline::SetOpenKnot() {
  if (!EnsureKnotRoom()) return;
  const int k = order;
  const int m = count - k + 1;
  int j = 0;
  for (int i = 0; i < k; ++i) knots[j++] = 0.0f;
  for (int i = 1; i <= m; ++i) knots[j++] = float(i) / float(m);
  for (int i = 0; i < k - 1; ++i) knots[j++] = 1.0f;
}

// Even knots that run past both ends, with 0 at index order - 1 and 1 at count + order - 1. Count
// 4 with order 4 runs from -0.75 to 1.75.
void BSpline::SetClosedKnot() {
  const int k = order;
  if (count <= 0 || count + 2 * k < 2) return;
  if (!EnsureKnotRoom()) return;
  for (int j = 0; j <= count + 2 * k - 2; ++j)
    knots[j] = float(j + 1 - k) / float(count);
}

// Index of the knot span that holds u, or 0 when none does. Spans are searched from order - 1
// upwards, so a u on a knot shared by two spans belongs to the lower one.
int BSpline::Interval(float u) const {
  const int k = order;
  if (!knots || k < 1 || count < k) return 0;
  if (u < knots[k - 1]) return 0;
  for (int i = k - 1; i <= count - 1; ++i)
    if (knots[i] <= u && u <= knots[i + 1]) return i;
  return 0;
}

int BSpline::ValuesOfBspline(float u, float* N) const {
  const int k = order;
  if (k < 1 || k > kMaxOrder) return 0;
  const int i = Interval(u);
  for (int m = 0; m < k; ++m) N[m] = 0.0f;
  if (i == 0) return 0;
  const float* t = knots;
  // Triangular scheme: B[r] is basis function i - (k - 1) + r.
  float B[kMaxOrder], left[kMaxOrder], right[kMaxOrder];
  B[0] = 1.0f;
  for (int j = 1; j < k; ++j) {
    left[j] = u - t[i + 1 - j];
    right[j] = t[i + j] - u;
    float saved = 0.0f;
    for (int r = 0; r < j; ++r) {
      const float den = right[r + 1] + left[j - r];
      const float temp = den != 0.0f ? B[r] / den : 0.0f;
      B[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    B[j] = saved;
  }
  // Reverses the order: N[m] is the weight of ctrl[i - m].
  for (int m = 0; m < k; ++m) N[m] = B[k - 1 - m];
  return i;
}

// De Boor's scheme: copies the k control values that act on u's span and blends neighbours in k -
// 1 rounds until one value is left. n is the number of values in D. A u outside the knot range
// gives 0.
float BSpline::Evaluate(int k, int n, const float* D, const float* t, float u) {
  if (!D || !t || k < 1 || k > kMaxOrder || n < k) return 0.0f;
  if (u < t[k - 1]) return 0.0f;
  int i = -1;
  for (int c = k - 1; c <= n - 1; ++c) {
    if (u <= t[c + 1]) {
      i = c;
      break;
    }
  }
  if (i < 0) return 0.0f;
  const int base = i - k + 1;
  float d[kMaxOrder];
  for (int c = 0; c < k; ++c) d[c] = D[base + c];
  for (int r = 1; r <= k - 1; ++r) {
    // Runs downwards because each entry needs its lower neighbour from the previous round.
    for (int j = i; j >= i - k + r + 1; --j) {
      const float span = t[j + k - r] - t[j];
      const float alpha = span != 0.0f ? (u - t[j]) / span : 1.0f;
      d[j - base] = alpha * d[j - base] + (1.0f - alpha) * d[j - base - 1];
    }
  }
  return d[k - 1];
}

float BSpline::SplineValue(float u) const {
  // Two samples without slopes: the clamped cubic over y0, y0, y1, y1 would
  // ease in and out, so the straight line is used instead.
  if (order == 4 && count == 4 && !startSlope && !endSlope && ctrl)
    return ctrl[0] + u * (ctrl[3] - ctrl[0]);
  return Evaluate(order, count, ctrl, knots, u);
}

// The derivative is by u; divide it by xLast - xFirst to get the slope in x. Scaled differences of
// neighbouring control values form a spline one order lower, over the same knots without the
// first.
float BSpline::Derivative(float u) {
  const int k = order;
  if (!ctrl || !knots || count < 2) return 0.0f;
  if (!deriv) {
    deriv = NewFloats(count - 1);
    if (!deriv) return 0.0f;
    for (int i = 0; i <= count - 2; ++i) {
      const float span = knots[i + k] - knots[i + 1];
      deriv[i] = span != 0.0f ? (ctrl[i + 1] - ctrl[i]) * float(k - 1) / span : 0.0f;
    }
  }
  if (order == 4 && count == 4 && !startSlope && !endSlope) return ctrl[3] - ctrl[0];
  return Evaluate(k - 1, count - 1, deriv, knots + 1, u);
}

// Writes four values for each of the count - 3 spans, so out needs room for 4 · (count - 3)
// floats. Only a null out fills the cache for BezierValue.
void BSpline::ToBezier(float* out) {
  if (count < 4 || !knots) return;
  if (!out) {
    if (!bezier) bezier = NewFloats(4L * (count - 3));
    if (!bezier) return;
    out = bezier;
  }
  const int k = order;
  for (int i = 0; i <= count - 4; ++i) {
    const float a = knots[k + i - 1];
    const float e = knots[k + i];
    const float h = e - a;
    const float sa = SplineValue(a);
    const float se = SplineValue(e);
    out[4 * i] = sa;
    // The inner values lie a third of the span along the end slopes: the line from 2 to 6 gives 2,
    // 3.33, 4.67, 6.
    out[4 * i + 1] = sa + Derivative(a) * h / 3.0f;
    out[4 * i + 2] = se - Derivative(e) * h / 3.0f;
    out[4 * i + 3] = se;
  }
}

float BSpline::BezierValue(float u) const {
  if (!bezier) return 0.0f;
  const int i = Interval(u);
  if (i < order - 1 || i - (order - 1) > count - 4) return 0.0f;
  const float span = knots[i + 1] - knots[i];
  const float w = span != 0.0f ? (u - knots[i]) / span : 0.0f;
  const float* B = bezier + 4 * (i - (order - 1));
  const float v = 1.0f - w;
  return v * v * v * B[0] + 3.0f * w * v * v * B[1] + 3.0f * w * w * v * B[2] +
         w * w * w * B[3];
}

// Forward elimination, then back substitution. Rows are not exchanged, so b[0] and each beta must
// be non-zero; a[0] is not read.
void tridag(float* a, float* b, float* c, float* r, float* x, int m) {
  if (m <= 0) return;
  float* gam = NewFloats(m);
  float* z = NewFloats(m);
  if (gam && z) {
    gam[0] = c[0] / b[0];
    z[0] = r[0] / b[0];
    for (int i = 1; i < m; ++i) {
      const float beta = b[i] - a[i] * gam[i - 1];
      z[i] = (r[i] - a[i] * z[i - 1]) / beta;
      gam[i] = c[i] / beta;
    }
    x[m - 1] = z[m - 1];
    for (int i = m - 2; i >= 0; --i) x[i] = z[i] - gam[i] * x[i + 1];
  }
  std::free(gam);
  std::free(z);
}

// D holds n + 3 control values, u holds n + 1 parameters, and b takes 3n + 1 values, as
// neighbouring segments share an end. For n = 1 the four values of D come out unchanged.
void bspline_to_bezier(float* D, float* u, int n, float* b) {
  if (n < 1) return;
  auto delta = [&](int i) -> float {
    return (i < 0 || i > n - 1) ? 0.0f : u[i + 1] - u[i];
  };
  b[0] = D[0];
  b[3 * n] = D[n + 2];
  for (int m = 1; m <= n; ++m) {
    const float dm2 = delta(m - 2), dm1 = delta(m - 1), d0 = delta(m);
    const float den = dm2 + dm1 + d0;
    b[3 * m - 2] = (dm2 * D[m + 1] + (dm1 + d0) * D[m]) / den;
    b[3 * m - 1] = ((dm2 + dm1) * D[m + 1] + d0 * D[m]) / den;
  }
  // Comes after the loop above because a joint is the weighted mean of inner values from both its
  // segments; equal steps give the plain average.
  for (int j = 1; j <= n - 1; ++j)
    b[3 * j] = (delta(j - 1) * b[3 * j + 1] + delta(j) * b[3 * j - 1]) /
               (delta(j - 1) + delta(j));
}
