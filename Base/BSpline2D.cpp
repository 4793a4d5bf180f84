/*
 * Keeps curve points sorted by x and evaluates a cubic through them that has one slope per point.
 * Adding, deleting or moving a point edits the parallel arrays xs, ys and slopes, and
 * CreateCoefficients then solves the slopes again; Value reads points and slopes without solving
 * anything. A slope depends on the whole set of points, so a point added without recomputing
 * leaves the slopes out of date until CreateCoefficients runs. Positions passed in and out are
 * 1-based while the arrays are 0-based, hence the n - 1 in the code.
 */
#include "BSpline2D.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The scratch arrays grow in steps of this size, so the 17th point raises them from 16 to 32
// entries; xs, ys and slopes are resized to the exact count instead.
constexpr short kWorkStep = 16;

// p changes only after realloc has succeeded, so a false return leaves the old block and its
// contents valid. A size of 0 or less frees the block and counts as success.
template <typename T>
bool Resize(T*& p, long n) {
  if (n <= 0) {
    std::free(p);
    p = nullptr;
    return true;
  }
  void* q = std::realloc(p, sizeof(T) * static_cast<size_t>(n));
  if (!q) return false;
  p = static_cast<T*>(q);
  return true;
}

template <typename T>
void Release(T*& p) {
  std::free(p);
  p = nullptr;
}

}  // namespace

BSpline2D::BSpline2D()
    : slopes(nullptr),
      work1(nullptr),
      work2(nullptr),
      work3(nullptr),
      count(0),
      selected(0),
      xs(nullptr),
      ys(nullptr),
      hitRadius(0.0f),
      workCapacity(0) {}

// The radius is set last because AddSplinePoint tests for hits with it: set earlier, a radius
// wider than x1 - x0 would make the second call select the first point instead of adding one.
BSpline2D::BSpline2D(float x0, float y0, float x1, float y1, float r) : BSpline2D() {
  AddSplinePoint(x0, y0, true);
  AddSplinePoint(x1, y1, true);
  hitRadius = r;
}

BSpline2D::BSpline2D(const BSpline2D& other) : BSpline2D() { CopyFrom(other); }

BSpline2D& BSpline2D::operator=(const BSpline2D& other) {
  if (this != &other) {
    ReleaseArrays();
    CopyFrom(other);
  }
  return *this;
}

BSpline2D::~BSpline2D() { ReleaseArrays(); }

void BSpline2D::ReleaseArrays() {
  Release(slopes);
  Release(work1);
  Release(work2);
  Release(work3);
  Release(xs);
  Release(ys);
}

// Copies points, slopes and selection; the copy starts with hit radius 0.
// On allocation failure the copy is left empty.
bool BSpline2D::CopyFrom(const BSpline2D& other) {
  count = 0;
  selected = other.selected;
  hitRadius = 0.0f;
  workCapacity = 0;
  if (other.count <= 0 || !other.xs || !other.ys || !other.slopes) {
    count = other.count;  // a derived curve keeps its points elsewhere
    return true;
  }
  const long n = other.count;
  // The scratch capacity must not be below the count, or CreateCoefficients would stop at its
  // three-point estimates.
  const short cap = other.workCapacity >= other.count ? other.workCapacity : other.count;
  if (!Resize(xs, n) || !Resize(ys, n) || !Resize(slopes, n) || !Resize(work1, cap) ||
      !Resize(work2, cap) || !Resize(work3, cap)) {
    ReleaseArrays();
    selected = 0;
    return false;
  }
  std::memcpy(xs, other.xs, sizeof(float) * size_t(n));
  std::memcpy(ys, other.ys, sizeof(float) * size_t(n));
  std::memcpy(slopes, other.slopes, sizeof(long double) * size_t(n));
  count = other.count;
  workCapacity = cap;
  return true;
}

void BSpline2D::Initialize() {
  // Releasing here (rather than only forgetting the pointers) keeps a reset
  // curve from leaking its points.
  ReleaseArrays();
  count = 0;
  selected = 0;
  hitRadius = 0.0f;
  workCapacity = 0;
}

void BSpline2D::CreateCoefficients() {
  if (!xs || !ys || !slopes || count < 2) return;
  const int N = count - 1;
  auto h = [&](int i) -> long double { return (long double)xs[i + 1] - xs[i]; };
  auto s = [&](int i) -> long double { return ((long double)ys[i + 1] - ys[i]) / h(i); };
  long double* m = slopes;

  // Three-point estimates, then the ends continue the neighbouring chord.
  m[0] = s(0);
  for (int i = 1; i <= N - 1; ++i)
    m[i] = (s(i - 1) * h(i) + s(i) * h(i - 1)) / (h(i - 1) + h(i));
  m[N] = 2 * s(N - 1) - m[N - 1];
  m[0] = 2 * s(0) - m[1];
  // With three points the estimates are kept. For (0,0), (1,1), (2,0) they are 2, 0, -2, the exact
  // slopes of the parabola 2x - x*x.
  if (N <= 2 || !work1 || !work2 || !work3 || workCapacity < count) return;

  // Natural-end cubic spline: rows normalised to a unit diagonal.
  // work1: sub-diagonal, work2: super-diagonal (after elimination), work3: rhs.
  long double* lower = work1;
  long double* upper = work2;
  long double* rhs = work3;
  lower[0] = 0;
  upper[0] = 0.5L;
  // m[0] + m[1] equals 2 * s(0) after the end formula above, so this is 1.5 * s(0), the
  // natural-end condition for m0 + 0.5 * m1.
  rhs[0] = 0.75L * (m[0] + m[1]);
  for (int j = 1; j <= N - 1; ++j) {
    // The two off-diagonal entries of an inner row add up to 0.5 against a diagonal of 1, so the
    // elimination needs no pivoting as long as x is strictly increasing.
    const long double sum = 2 * (h(j - 1) + h(j));
    lower[j] = h(j) / sum;
    upper[j] = h(j - 1) / sum;
    rhs[j] = 1.5L * m[j];
  }
  lower[N] = 0.5L;
  upper[N] = 0;
  rhs[N] = 0.75L * (m[N - 1] + m[N]);

  for (int j = 1; j <= N; ++j) {
    const long double diag = 1 - lower[j] * upper[j - 1];
    upper[j] /= diag;
    rhs[j] = (rhs[j] - lower[j] * rhs[j - 1]) / diag;
  }
  // slopes holds the estimates until here and the solution from here on, so the right-hand side
  // must be complete before this line.
  m[N] = rhs[N];
  for (int j = N - 1; j >= 0; --j) m[j] = rhs[j] - upper[j] * m[j + 1];
}

short BSpline2D::AddSplinePoint(float x, float y, unsigned char recompute) {
  if (count <= 0 || !xs || !ys || !slopes) {
    ReleaseArrays();
    count = 0;
    if (!Resize(xs, 1) || !Resize(ys, 1) || !Resize(slopes, 1) || !Resize(work1, kWorkStep) ||
        !Resize(work2, kWorkStep) || !Resize(work3, kWorkStep)) {
      ReleaseArrays();
      workCapacity = 0;
      return 0;
    }
    xs[0] = x;
    ys[0] = y;
    slopes[0] = 0;
    count = 1;
    selected = 1;
    workCapacity = kWorkStep;
    return 1;
  }

  // The hit test moves its arguments, so it gets copies. On a hit the existing point is selected
  // and keeps its own y; the y passed in is not used.
  float hx = x, hy = y;
  const short hit = IsASplinePoint(hx, hy, true);
  if (hit) {
    selected = hit;
    return hit;
  }
  if (count == SHRT_MAX) return 0;

  // Room first, so that a failure leaves the curve as it was.
  const long n = count + 1;
  if (n > workCapacity) {
    const long cap = long(workCapacity) + kWorkStep;
    if (cap > SHRT_MAX || !Resize(work1, cap) || !Resize(work2, cap) || !Resize(work3, cap))
      return 0;
    workCapacity = short(cap);
  }
  if (!Resize(xs, n) || !Resize(ys, n) || !Resize(slopes, n)) return 0;

  // Finds the first point not left of x. With a radius of 0 or more, an equal x has already been
  // caught by the hit test, which keeps xs strictly increasing.
  int pos = 0;
  while (pos < count && xs[pos] < x) ++pos;
  const size_t tail = size_t(count - pos);
  std::memmove(xs + pos + 1, xs + pos, sizeof(float) * tail);
  std::memmove(ys + pos + 1, ys + pos, sizeof(float) * tail);
  std::memmove(slopes + pos + 1, slopes + pos, sizeof(long double) * tail);
  xs[pos] = x;
  ys[pos] = y;
  slopes[pos] = 0;
  ++count;
  selected = short(pos + 1);
  if (recompute) CreateCoefficients();
  return short(pos + 1);
}

short BSpline2D::IsASplinePoint(float& x, float& y, unsigned char xOnly) {
  if (count <= 0 || !xs || !ys) return 0;
  const float r = hitRadius;
  for (int i = 0; i < count; ++i) {
    if (xs[i] - r <= x && x <= xs[i] + r) {
      if (xOnly) {
        x = xs[i];
        y = ys[i];
        return short(i + 1);
      }
      x = xs[i];
      if (ys[i] - r <= y && y <= ys[i] + r) {
        y = ys[i];
        return short(i + 1);
      }
    }
  }
  return 0;
}

bool BSpline2D::PointIsOnLine(float& x, float& y) {
  const float r = hitRadius;
  // On a steep stretch the curve can pass close by and still miss in y at x itself. For y = 10x, r
  // = 0.5 and the point (1.5, 10), x gives 15, but x - r gives 10 and hits.
  const float tries[3] = {x, x - r, x + r};
  for (float tx : tries) {
    const float v = GetYVal(tx);
    if (y - r <= v && v <= y + r) {
      x = tx;
      y = v;
      return true;
    }
  }
  return false;
}

// For points at x = 0, 10, 20: x = 15 gives 2 and 3, x = 10 gives 2 and 2, and x = 25 gives 3 and
// -1 with a false result.
bool BSpline2D::PointIsBetween(float x, short& first, short& second) {
  first = -1;
  second = -1;
  if (!xs) return false;
  for (int i = count - 1; i >= 0; --i) {
    if (xs[i] <= x) {
      first = short(i + 1);
      break;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (xs[i] >= x) {
      second = short(i + 1);
      break;
    }
  }
  return first > 0 && second > 0;
}

void BSpline2D::GetSplinePoint(short n, float& x, float& y) {
  if (n < 1 || n > count || !xs || !ys) {
    x = -1.0f;
    y = -1.0f;
    return;
  }
  x = xs[n - 1];
  y = ys[n - 1];
}

// With 5 selected, deleting 3 or 5 selects 4. Deleting the selected point 2 keeps the number 2,
// which then means the former point 3.
void BSpline2D::AdjustSelectionAfterDelete(short n) {
  if (n < selected)
    --selected;
  else if (n > 2 && n == selected)
    selected = short(n - 1);
}

void BSpline2D::DeleteSplinePoint(short n) {
  if (n < 1 || n > count || !xs || !ys || !slopes) return;
  const size_t tail = size_t(count - n);
  std::memmove(xs + n - 1, xs + n, sizeof(float) * tail);
  std::memmove(ys + n - 1, ys + n, sizeof(float) * tail);
  std::memmove(slopes + n - 1, slopes + n, sizeof(long double) * tail);
  --count;
  if (count == 0) {
    ReleaseArrays();
    workCapacity = 0;
  } else {
    // A failed shrink keeps the larger blocks, which stay valid.
    Resize(xs, count);
    Resize(ys, count);
    Resize(slopes, count);
    CreateCoefficients();
  }
  AdjustSelectionAfterDelete(n);
}

void BSpline2D::DeleteSplinePoint() { DeleteSplinePoint(selected); }

void BSpline2D::ChangeSplinePoint(short& n, float x, float y) {
  if (n < 1 || n > count || !xs || !ys) return;
  // An end point lacks a neighbour on one side, so that limit is set one unit beyond x itself. A
  // point strictly between its limits keeps its position and is changed in place.
  const float lower = n == 1 ? x - 1.0f : xs[n - 2];
  const float upper = n == count ? x + 1.0f : xs[n];
  selected = n;
  if (lower < x && x < upper) {
    xs[n - 1] = x;
    ys[n - 1] = y;
    CreateCoefficients();
    return;
  }
  float hx = x, hy = y;
  // Tested before the delete: if x hits an existing point, adding would just select that point and
  // the moved one would be lost. The move is dropped instead.
  if (IsASplinePoint(hx, hy, true)) return;
  DeleteSplinePoint(n);
  n = AddSplinePoint(x, y, true);
}

short BSpline2D::GetNumberOfSplinePoints() { return count; }

long double BSpline2D::Value(long double x) const {
  if (count <= 0 || !xs || !ys) return 0;
  if (count == 1) return ys[0];
  if (x < xs[0]) return ys[0];
  if (x > xs[count - 1]) return ys[count - 1];
  if (count == 2) {
    const long double w = xs[1] - (long double)xs[0];
    if (w == 0) return ys[0];
    return ys[0] + (x - xs[0]) * ((long double)ys[1] - ys[0]) / w;
  }
  if (!slopes) return 0;
  int i = 1;
  while (i < count - 1 && x > xs[i]) ++i;
  const long double h = (long double)xs[i] - xs[i - 1];
  const long double u = (x - xs[i - 1]) / h;
  const long double v = 1 - u;
  // Cubic Hermite form on the span from i - 1 to i. For the points (0,0), (1,1), (2,0) with slopes
  // 2, 0, -2, x = 0.5 gives u = v = 0.5 and 0.25 + 0.5 = 0.75.
  return v * v * (1 + 2 * u) * ys[i - 1] + u * v * v * h * slopes[i - 1] +
         u * u * (3 - 2 * u) * ys[i] - u * u * v * h * slopes[i];
}

float BSpline2D::GetYVal(float x) { return float(Value(x)); }

float BSpline2D::GetYValueWithSlack(float x, float) { return GetYVal(x); }

long double BSpline2D::GetRealYValue(long double x) { return Value(x); }

void BSpline2D::SetHitRadius(float r) { hitRadius = r; }

float BSpline2D::GetHitRadius(float) { return hitRadius; }

void BSpline2D::SelectPoint(short n) { selected = n; }

short BSpline2D::GetSelectedPoint() { return selected; }
