#include "BAcmSpline.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr float kMinSlack = 0.001f;

// Tension-spline terms of one interval of width h at tension sp: the diagonal
// and off-diagonal entries of the slope-continuity system.
void IntervalTerms(double sp, double h, double& diag, double& off) {
  const double delta = sp * h;
  if (delta >= 300.0) {
    // Steep tension: the same terms written without the exponential, whose
    // product with the interval would overflow (the tension is spread over
    // the whole curve, so a wide gap among many points gets hundreds).
    diag = (delta / std::tanh(delta) - 1.0) / h;
    off = (1.0 - delta / std::sinh(delta)) / h;
    return;
  }
  const double sinhd = std::sinh(delta);
  double bend, stretch;  // delta cosh(delta) - sinh(delta), sinh(delta) - delta
  if (delta < 0.5) {
    // Gentle tension (a narrow interval among wide ones): both differences
    // lose every digit to cancellation, so they are summed as their series.
    const double d2 = delta * delta;
    double power = delta * d2, fact = 6.0;  // delta^(2k+1), (2k+1)!
    bend = 0.0;
    stretch = 0.0;
    for (int k = 1; k <= 8; ++k) {
      bend += power * (2 * k) / fact;
      stretch += power / fact;
      power *= d2;
      fact *= (2 * k + 2) * (2 * k + 3);
    }
  } else {
    bend = delta * std::cosh(delta) - sinhd;
    stretch = sinhd - delta;
  }
  const double q = 1.0 / (h * sinhd);
  diag = q * bend;
  off = q * stretch;
}

}  // namespace

// Published as CURV1: Cline, curve fitting with splines under tension.
// The table holds floats; the terms are formed in double.
void AcmCurveInit(int n, float slp1, float slpn, float sigma, ACM_SCRAP* p) {
  if (!p || n < 2) return;
  double s1 = slp1, sn = slpn;
  if (sigma < 0.0f) {
    if (n == 2) {
      p[0].yp = 0.0f;
      p[1].yp = 0.0f;
      return;
    }
    const double d12 = double(p[1].x) - p[0].x;
    const double d13 = double(p[2].x) - p[0].x;
    const double d23 = double(p[2].x) - p[1].x;
    s1 = -(d13 + d12) / (d13 * d12) * p[0].y + d13 / (d12 * d23) * p[1].y -
         d12 / (d13 * d23) * p[2].y;
    const double dl = double(p[n - 1].x) - p[n - 2].x;
    const double dl2 = double(p[n - 1].x) - p[n - 3].x;
    const double dm = double(p[n - 2].x) - p[n - 3].x;
    sn = (dl + dl2) / (dl2 * dl) * p[n - 1].y - dl2 / (dl * dm) * p[n - 2].y +
         dl / (dl2 * dm) * p[n - 3].y;
  }
  const double sp = std::fabs(double(sigma)) * (n - 1) / (double(p[n - 1].x) - p[0].x);

  auto chord = [&](int i) {  // 0-based interval i
    return (double(p[i + 1].y) - p[i].y) / (double(p[i + 1].x) - p[i].x);
  };

  double diag, off;
  IntervalTerms(sp, double(p[1].x) - p[0].x, diag, off);
  p[0].yp = float((chord(0) - s1) / diag);
  p[0].work = float(off / diag);
  for (int i = 1; i <= n - 2; ++i) {
    double diagNext, offNext;
    IntervalTerms(sp, double(p[i + 1].x) - p[i].x, diagNext, offNext);
    const double d = 1.0 / (diag + diagNext - off * p[i - 1].work);
    p[i].yp = float(d * (chord(i) - chord(i - 1) - off * p[i - 1].yp));
    off = offNext;
    p[i].work = float(d * off);
    diag = diagNext;
  }
  p[n - 1].yp = float((sn - chord(n - 2) - off * p[n - 2].yp) / (diag - off * p[n - 2].work));
  for (int i = n - 2; i >= 0; --i) p[i].yp = p[i].yp - p[i].work * p[i + 1].yp;
}

// Published as CURV2.
float AcmCurveEval(float t, int n, float sigma, int* hint, ACM_SCRAP* p) {
  if (!p || n < 1) return 0.0f;
  if (n == 1) return p[0].y;
  if (t <= p[0].x) {
    const float w = p[1].x - p[0].x, rise = p[1].y - p[0].y;
    if (w == 0.0f || rise == 0.0f) return p[0].y;
    return p[0].y - (p[0].x - t) * rise / w;
  }
  if (t >= p[n - 1].x) {
    const float w = p[n - 1].x - p[n - 2].x, rise = p[n - 1].y - p[n - 2].y;
    if (w == 0.0f || rise == 0.0f) return p[n - 1].y;
    return p[n - 1].y + (t - p[n - 1].x) * rise / w;
  }
  // Right end of the interval, 1-based; a hint out of range or past t
  // restarts the search at the first interval.
  int right = hint ? *hint : 2;
  if (right < 2 || right > n || p[right - 2].x > t) right = 2;
  while (right < n && p[right - 1].x <= t) ++right;
  if (hint) *hint = right;
  const ACM_SCRAP& a = p[right - 2];
  const ACM_SCRAP& b = p[right - 1];

  const double sp = std::fabs(double(sigma)) * (n - 1) / (double(p[n - 1].x) - p[0].x);
  const double d1 = double(t) - a.x;
  const double d2 = double(b.x) - t;
  const double h = double(b.x) - a.x;
  const double linear = ((double(b.y) - b.yp) * d1 + (double(a.y) - a.yp) * d2) / h;
  double r1, r2;  // sinh(sp d1) / sinh(sp h), sinh(sp d2) / sinh(sp h)
  if (sp * h == 0.0) {
    // No tension at all: the limit of the ratios.
    r1 = d1 / h;
    r2 = d2 / h;
  } else if (sp * h < 300.0) {
    // Taken from sinh itself: a difference of exponentials loses the digits
    // of a narrow interval, and its coefficients are large enough to show it.
    const double sh = std::sinh(sp * h);
    r1 = std::sinh(sp * d1) / sh;
    r2 = std::sinh(sp * d2) / sh;
  } else {
    // Steep tension: the same ratios without overflowing exponentials.
    const double den = -std::expm1(-2.0 * sp * h);
    r1 = std::exp(-sp * d2) * -std::expm1(-2.0 * sp * d1) / den;
    r2 = std::exp(-sp * d1) * -std::expm1(-2.0 * sp * d2) / den;
  }
  return float(b.yp * r1 + a.yp * r2 + linear);
}

BAcmSpline::BAcmSpline(float x0, float y0, float x1, float y1, float r)
    : BSpline2D(), points(nullptr), hint(1), tension(-1.0f), lastX(0.0f) {
  AddSplinePoint(x0, y0, true);
  AddSplinePoint(x1, y1, true);
  hitRadius = r;
}

BAcmSpline::BAcmSpline(const BAcmSpline& other)
    : BSpline2D(other), points(nullptr), hint(1), tension(-1.0f), lastX(0.0f) {
  CopyTable(other);
}

BAcmSpline& BAcmSpline::operator=(const BAcmSpline& other) {
  if (this != &other) {
    BSpline2D::operator=(other);
    ReleaseTable();
    CopyTable(other);
  }
  return *this;
}

BAcmSpline::~BAcmSpline() { ReleaseTable(); }

void BAcmSpline::ReleaseTable() {
  std::free(points);
  points = nullptr;
}

// Copies the table, hint, slack and last x; hit radius 0. On allocation
// failure the copy is left empty.
bool BAcmSpline::CopyTable(const BAcmSpline& other) {
  hitRadius = 0.0f;
  hint = other.hint;
  tension = other.tension;
  lastX = other.lastX;
  count = 0;
  if (other.count <= 0 || !other.points) return true;
  points = static_cast<ACM_SCRAP*>(std::malloc(sizeof(ACM_SCRAP) * size_t(other.count)));
  if (!points) {
    selected = 0;
    return false;
  }
  std::memcpy(points, other.points, sizeof(ACM_SCRAP) * size_t(other.count));
  count = other.count;
  selected = other.selected;
  return true;
}

void BAcmSpline::Initialize() {
  BSpline2D::Initialize();
  ReleaseTable();
  hint = 1;
  tension = -1.0f;
}

void BAcmSpline::CreateCoefficients() {
  if (count > 2 && points) AcmCurveInit(count, 0.0f, 0.0f, -1.0f, points);
  lastX = 0.0f;
}

short BAcmSpline::AddSplinePoint(float x, float y, unsigned char recompute) {
  if (count <= 0 || !points) {
    ReleaseTable();
    count = 0;
    points = static_cast<ACM_SCRAP*>(std::malloc(sizeof(ACM_SCRAP)));
    if (!points) return 0;
    points[0] = ACM_SCRAP{x, y, 0.0f, 0.0f};
    count = 1;
    selected = 1;
    workCapacity = 16;
    if (recompute) CreateCoefficients();
    return 1;
  }

  float hx = x, hy = y;
  short pos = IsASplinePoint(hx, hy, false);
  if (pos) {
    points[pos - 1].y = y;
    selected = pos;
  } else {
    int i = 0;
    while (i < count && points[i].x < hx) ++i;
    if (i < count && points[i].x == hx) {
      points[i].y = y;
      pos = short(i + 1);
      selected = pos;
    } else {
      if (count == SHRT_MAX) return 0;
      void* grown = std::realloc(points, sizeof(ACM_SCRAP) * size_t(count + 1));
      if (!grown) return 0;  // the table and curve stay as they were
      points = static_cast<ACM_SCRAP*>(grown);
      std::memmove(points + i + 1, points + i, sizeof(ACM_SCRAP) * size_t(count - i));
      points[i] = ACM_SCRAP{x, y, 0.0f, 0.0f};
      ++count;
      pos = short(i + 1);
      selected = pos;
    }
  }
  if (recompute) CreateCoefficients();
  return pos;
}

short BAcmSpline::IsASplinePoint(float& x, float& y, unsigned char xOnly) {
  if (count <= 0 || !points) return 0;
  const float r = hitRadius;
  for (int i = 0; i < count; ++i) {
    const ACM_SCRAP& p = points[i];
    if (p.x - r <= x && x <= p.x + r) {
      x = p.x;
      if (xOnly) {
        y = p.y;
        return short(i + 1);
      }
      if (p.y - r <= y && y <= p.y + r) {
        y = p.y;
        return short(i + 1);
      }
    }
  }
  return 0;
}

bool BAcmSpline::PointIsBetween(float x, short& first, short& second) {
  first = -1;
  second = -1;
  if (!points) return false;
  for (int i = count - 1; i >= 0; --i) {
    if (points[i].x <= x) {
      first = short(i + 1);
      break;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (points[i].x >= x) {
      second = short(i + 1);
      break;
    }
  }
  return first > 0 && second > 0;
}

void BAcmSpline::GetSplinePoint(short n, float& x, float& y) {
  if (n < 1 || n > count || !points) {
    x = -1.0f;
    y = -1.0f;
    return;
  }
  x = points[n - 1].x;
  y = points[n - 1].y;
}

void BAcmSpline::DeleteSplinePoint(short n) {
  if (n < 1 || n > count || !points) return;
  std::memmove(points + n - 1, points + n, sizeof(ACM_SCRAP) * size_t(count - n));
  --count;
  if (count == 0) {
    ReleaseTable();
  } else {
    // A failed shrink keeps the larger table, which stays valid.
    void* shrunk = std::realloc(points, sizeof(ACM_SCRAP) * size_t(count));
    if (shrunk) points = static_cast<ACM_SCRAP*>(shrunk);
    CreateCoefficients();
  }
  AdjustSelectionAfterDelete(n);
}

void BAcmSpline::DeleteSplinePoint() { DeleteSplinePoint(selected); }

void BAcmSpline::ChangeSplinePoint(short& n, float x, float y) {
  if (n < 1 || n > count || !points) return;
  const float lower = n == 1 ? x - 1.0f : points[n - 2].x;
  const float upper = n == count ? x + 1.0f : points[n].x;
  selected = n;
  if (lower < x && x < upper) {
    points[n - 1].x = x;
    points[n - 1].y = y;
    CreateCoefficients();
    return;
  }
  float hx = x, hy = y;
  if (IsASplinePoint(hx, hy, true)) return;
  DeleteSplinePoint(n);
  n = AddSplinePoint(x, y, true);
}

short BAcmSpline::GetNumberOfSplinePoints() { return count; }

float BAcmSpline::GetYVal(float x) {
  if (count <= 0 || !points) return 0.0f;
  if (count == 1) return points[0].y;
  if (count == 2) {
    const ACM_SCRAP& a = points[0];
    const ACM_SCRAP& b = points[1];
    if (a.x == b.x) return a.y;
    return a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
  }
  // Stepping frame by frame continues the interval search where it stopped.
  if (x != lastX + 1.0f) hint = 1;
  lastX = x;
  return AcmCurveEval(x, count, tension, &hint, points);
}

float BAcmSpline::GetYValueWithSlack(float x, float slack) {
  const float saved = tension;
  tension = -(slack >= kMinSlack ? slack : kMinSlack);
  const float v = GetYVal(x);
  tension = saved;
  return v;
}

long double BAcmSpline::GetRealYValue(long double x) {
  if (count <= 0 || !points) return 0;
  if (count == 1) return points[0].y;
  if (count == 2) {
    const ACM_SCRAP& a = points[0];
    const ACM_SCRAP& b = points[1];
    if (a.x == b.x) return a.y;
    return a.y + (x - a.x) * ((long double)b.y - a.y) / ((long double)b.x - a.x);
  }
  int start = 1;
  return AcmCurveEval(float(x), count, tension, &start, points);
}

void BAcmSpline::SetHitRadius(float r) { hitRadius = r; }

float BAcmSpline::GetHitRadius(float) { return hitRadius; }

void BAcmSpline::SelectPoint(short n) { selected = n; }

short BAcmSpline::GetSelectedPoint() { return selected; }

void BAcmSpline::SetSlack(float s) {
  tension = -s;
  CreateCoefficients();
}

float BAcmSpline::GetSlack() { return -tension; }
