/*
 * Turns a list of 3D key points into a smooth curve, samples it, and answers lookups by length and
 * by position. SetKeyPoints builds the key list with its end keys, and a sampling method then
 * fills four parallel lists (samples, tangents, curvatures, segments) in which one index means one
 * sample. UpdateArcLength must follow sampling before SamplePoint or GetPointAndTangent is used,
 * because it replaces each sample's parameter in w by its running length. Changing the keys does
 * not touch the samples, so both steps have to be repeated afterwards.
 */
#include "CatmullRomSpline.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "PB_Assert.h"

namespace {

// Below this parameter width an interval is accepted as it stands, so that
// refinement always ends, even on curves that numbers cannot resolve.
const double kMinimumInterval = 1e-9;

Point3Struct P3(const Point4Struct& p) { return Point3Struct{p.x, p.y, p.z}; }

Point3Struct Cross(const Point3Struct& a, const Point3Struct& b) {
  return Point3Struct{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double SquaredLength(const Point3Struct& a) { return a.x * a.x + a.y * a.y + a.z * a.z; }

// w0·A + w1·B + w2·C + w3·D.
Point3Struct Combine(const Point3Struct* k, double w0, double w1, double w2, double w3) {
  return Point3Struct{w0 * k[0].x + w1 * k[1].x + w2 * k[2].x + w3 * k[3].x,
                      w0 * k[0].y + w1 * k[1].y + w2 * k[2].y + w3 * k[3].y,
                      w0 * k[0].z + w1 * k[1].z + w2 * k[2].z + w3 * k[3].z};
}

// Takes the raw derivatives, because the cube of the speed cancels the effect of parametrization.
// For first (2,0,0) and second (0,4,0) the cross product has length 8, and 8 / 2^3 gives 1.
double Curvature(const Point3Struct& first, const Point3Struct& second) {
  const double speed = V3Length(first);
  // A standing curve has no defined bend; report none rather than 0/0.
  if (speed == 0.0) return 0.0;
  return V3Length(Cross(first, second)) / (speed * speed * speed);
}

// The derivative divided by its length, kept when its length is zero.
Point3Struct Unit(const Point3Struct& d) {
  const double len = V3Length(d);
  if (len != 0.0) return Point3Struct{d.x / len, d.y / len, d.z / len};
  return d;
}

void CopyKeys(BArray<Point3Struct>& to, const BArray<Point3Struct>& from) {
  if (&to == &from) return;
  // Sized without keeping elements; on a failed allocation nothing is copied.
  to = from;
}

}  // namespace

// t is not clamped: CurvePoint relies on values outside 0..1 extrapolating along the line.
void LerpPoint3(const Point3Struct& a, const Point3Struct& b, double t, Point3Struct& out) {
  const double s = 1.0 - t;
  out = Point3Struct{s * a.x + t * b.x, s * a.y + t * b.y, s * a.z + t * b.z};
}

void V3Sub(const Point3Struct& a, const Point3Struct& b, Point3Struct& out) {
  out = Point3Struct{a.x - b.x, a.y - b.y, a.z - b.z};
}

void V3SubII(const Point4Struct& a, const Point4Struct& b, Point3Struct& out) {
  out = Point3Struct{a.x - b.x, a.y - b.y, a.z - b.z};
}

double V3Length(const Point3Struct& a) { return std::sqrt(SquaredLength(a)); }

// The cross product's length is the distance times the length of ab, hence the division. With p
// (1,2,0), a (0,0,0) and b (4,0,0) it is 64 / 16 = 4, a distance of 2. The points a and b must
// differ, or this becomes 0/0; Refine tests for that before calling.
double Point4ToLineSquareDistance(const Point4Struct& p, const Point4Struct& a, const Point4Struct& b) {
  Point3Struct pa, ab;
  V3SubII(p, a, pa);
  V3SubII(a, b, ab);
  return SquaredLength(Cross(pa, ab)) / SquaredLength(ab);
}

CatmullRomSpline::CatmullRomSpline(BArray<Point3Struct>& keys, Type curveType)
    : keyPoints(new BArray<Point3Struct>(8, 4)),
      samples(new BArray<Point4Struct>(8, 4)),
      tangents(new BArray<Point4Struct>(8, 4)),
      curvatures(new BArray<double>(8, 4)),
      segments(new BArray<int>(8, 4)),
      storedCpts(new BArray<Point3Struct>(8, 4)),
      redoCpts(new BArray<Point3Struct>(8, 4)),
      tolerance(0.0001),
      totalLength(0.0),
      currentInterval(0),
      type(curveType) {
  // Builds the keys only; no samples exist until a sampling method runs. With fewer than two keys
  // the list stays as constructed above.
  SetKeyPoints(keys, curveType);
}

CatmullRomSpline::~CatmullRomSpline() {
  delete keyPoints;
  delete samples;
  delete tangents;
  delete curvatures;
  delete segments;
  delete storedCpts;
  delete redoCpts;
}

// The curve runs from the second to the second-last key of the finished list, so the end keys
// added here decide how much of the input it covers. Four input keys give 6 list keys and 3
// segments for ExtrapolatedEnds, 7 and 4 for Closed, 4 and 1 otherwise.
void CatmullRomSpline::SetKeyPoints(BArray<Point3Struct>& keys, Type curveType) {
  const long n = keys.fCount;
  if (n < 2) return;
  type = curveType;
  // Built aside, so that the keys may be this curve's own list.
  BArray<Point3Struct> list(n + 3, 4);
  const Point3Struct* p = keys.fItems;
  switch (curveType) {
    case ExtrapolatedEnds: {
      const Point3Struct& a = p[0];
      const Point3Struct& b = p[1];
      // Mirrors the second key through the first, which makes the derivative at the first key
      // equal to b - a.
      list.Append(Point3Struct{2 * a.x - b.x, 2 * a.y - b.y, 2 * a.z - b.z});
      for (long i = 0; i < n; ++i) list.Append(p[i]);
      const Point3Struct& y = p[n - 2];
      const Point3Struct& z = p[n - 1];
      list.Append(Point3Struct{2 * z.x - y.x, 2 * z.y - y.y, 2 * z.z - y.z});
      break;
    }
    case Closed:
      // One key wrapped in front and two behind add the segment from the last key back to the
      // first, with matching derivatives where they join.
      list.Append(p[n - 1]);
      for (long i = 0; i < n; ++i) list.Append(p[i]);
      list.Append(p[0]);
      list.Append(p[1]);
      break;
    default:
      for (long i = 0; i < n; ++i) list.Append(p[i]);
      break;
  }
  CopyKeys(*keyPoints, list);
}

// The index counts positions in the finished list, including end keys added by SetKeyPoints, and
// those are not recomputed here.
int CatmullRomSpline::InsertKeyPoint(int index, float x, float y, float z) {
  const Point3Struct p{x, y, z};
  const long last = keyPoints->fCount - 1;
  if (index > last) return 0;
  if (index == last) {
    keyPoints->Append(p);
    return index + 1;
  }
  keyPoints->Insert(static_cast<long>(index) + 1, p);  // refused below -1
  return index + 1;
}

bool CatmullRomSpline::ValidSegment(int s) const {
  if (s >= 0 && static_cast<long>(s) + 3 < keyPoints->fCount) return true;
  PB_CallAssert_(__FILE__, __LINE__);
  return false;
}

// Evaluates by repeated interpolation, with the four keys at parameters -1, 0, 1 and 2. At t = 0
// the result is k[1] and at t = 1 it is k[2], so neighbouring segments meet at their shared key. A
// refused segment leaves p as it was.
void CatmullRomSpline::CurvePoint(int s, Point4Struct& p) const {
  if (!ValidSegment(s)) return;
  const Point3Struct* k = keyPoints->fItems + s;
  const double t = p.w;
  Point3Struct l01, l12, l23, l012, l123, out;
  LerpPoint3(k[0], k[1], t + 1.0, l01);
  LerpPoint3(k[1], k[2], t, l12);
  LerpPoint3(k[2], k[3], t - 1.0, l23);
  LerpPoint3(l01, l12, (t + 1.0) / 2.0, l012);
  LerpPoint3(l12, l23, t / 2.0, l123);
  LerpPoint3(l012, l123, t, out);
  p.x = out.x;
  p.y = out.y;
  p.z = out.z;
}

// Differentiates the cubic weights behind CurvePoint; at t = 0 the first derivative is (k[2] -
// k[0]) / 2. The segment is not checked here, so callers must ensure that s is valid.
void CatmullRomSpline::Derivatives(int s, double t, Point3Struct& first, Point3Struct& second) const {
  const Point3Struct* k = keyPoints->fItems + s;
  const double t2 = t * t;
  first = Combine(k, 0.5 * (-3 * t2 + 4 * t - 1), 0.5 * (9 * t2 - 10 * t), 0.5 * (-9 * t2 + 8 * t + 1),
                  0.5 * (3 * t2 - 2 * t));
  second = Combine(k, 2 - 3 * t, 9 * t - 5, 4 - 9 * t, 3 * t - 1);
}

void CatmullRomSpline::CurveTangent(int s, Point4Struct& p) const {
  if (!ValidSegment(s)) return;
  Point3Struct first, second;
  Derivatives(s, p.w, first, second);
  p.x = first.x;
  p.y = first.y;
  p.z = first.z;
}

// d must hold the unscaled derivative. An entry of the tangents list has been scaled to unit
// length and would give a different value.
double CatmullRomSpline::CurveCurvature(int s, const Point4Struct& d) const {
  if (!ValidSegment(s)) return 0.0;
  Point3Struct first, second;
  Derivatives(s, d.w, first, second);
  return Curvature(P3(d), second);
}

void CatmullRomSpline::ClearSamples() {
  samples->fCount = 0;
  tangents->fCount = 0;
  curvatures->fCount = 0;
  segments->fCount = 0;
}

// Appends to all four lists together, which keeps their indices aligned. The curvature uses the
// derivative before scaling, since its speed matters.
void CatmullRomSpline::AppendSample(int s, const Point4Struct& position, double t) {
  Point3Struct first, second;
  Derivatives(s, t, first, second);
  const Point3Struct unit = Unit(first);
  samples->Append(position);
  tangents->Append(Point4Struct{unit.x, unit.y, unit.z, t});
  curvatures->Append(Curvature(first, second));
  segments->Append(s);
}

void CatmullRomSpline::UniformSampling(int n) {
  ClearSamples();
  const long count = keyPoints->fCount;
  if (count < 4 || n <= 0) return;
  const Point3Struct* k = keyPoints->fItems;

  // Cumulative chord lengths of the keys the curve passes through, 1 .. K-2.
  std::vector<double> length(count, 0.0);
  for (long i = 2; i <= count - 2; ++i) {
    Point3Struct d;
    V3Sub(k[i], k[i - 1], d);
    length[i] = length[i - 1] + V3Length(d);
  }
  const double total = length[count - 2];

  // Targets only grow, so j never has to move back. With chords of 3 and 1 and n = 5 the targets
  // are 0, 1, 2, 3, 4: the first four fall in segment 0 at t = 0, 1/3, 2/3, 1 and the last in
  // segment 1 at t = 1.
  long j = 1;
  for (int sample = 0; sample < n; ++sample) {
    // A single sample sits at the start of the curve.
    const double target = n > 1 ? total * sample / (n - 1) : 0.0;
    while (j < count - 3 && target > length[j + 1]) ++j;
    const double d = length[j + 1] - length[j];
    // A chord of almost no length would make the division blow up, so its start is used.
    const double t = d < 1e-6 ? 0.0 : (target - length[j]) / d;
    const int s = static_cast<int>(j - 1);
    Point4Struct p{0, 0, 0, t};
    CurvePoint(s, p);
    AppendSample(s, p, t);
  }
}

void CatmullRomSpline::AdaptiveSampling(double newTolerance) {
  ClearSamples();
  tolerance = newTolerance;
  const long count = keyPoints->fCount;
  if (count < 3) return;
  for (long seg = 0; seg + 3 < count; ++seg) {
    const int s = static_cast<int>(seg);
    Point4Struct start{0, 0, 0, 0.0};
    Point4Struct end{0, 0, 0, 1.0};
    CurvePoint(s, start);
    CurvePoint(s, end);
    // Refine appends only interval ends, so the start is added here. A key between two segments is
    // therefore sampled twice, once as an end and once as a start, and the lookups must cope with
    // an interval of zero length.
    AppendSample(s, start, 0.0);
    IntervalAdaptiveSampling(s, start, end);
  }
}

// Uses the tolerance last stored and does not append a itself; the caller has to do that first.
void CatmullRomSpline::IntervalAdaptiveSampling(int s, Point4Struct& a, Point4Struct& b) {
  if (!ValidSegment(s)) return;
  Refine(s, a, b);
}

void CatmullRomSpline::Refine(int s, const Point4Struct& a, const Point4Struct& b) {
  const double r = std::rand() / 2147483647.0;
  // Splits at a random place between 45% and 55% of the interval, so an S-shaped piece that
  // crosses its chord exactly halfway is not bound to look flat. Sample positions can thus vary
  // with the state of rand().
  Point4Struct m{0, 0, 0, a.w + (b.w - a.w) * (0.45 + 0.1 * r)};
  CurvePoint(s, m);

  Point3Struct chord;
  V3SubII(a, b, chord);
  double distance2;
  if (SquaredLength(chord) == 0.0) {
    // Coincident ends have no chord: measure how far the curve strays from
    // the point instead, so that a loop between them is still followed.
    Point3Struct away;
    V3SubII(m, a, away);
    distance2 = SquaredLength(away);
  } else {
    distance2 = Point4ToLineSquareDistance(m, a, b);
  }

  // Refined only on a measured excess: a non-positive tolerance, a distance
  // that is not a number or an interval too short to split accept as is.
  const bool refine = tolerance > 0.0 && distance2 >= tolerance && b.w - a.w >= kMinimumInterval;
  // An accepted interval adds just its end b. As each split leaves at most 55% of the width, the
  // minimum interval limits the recursion to about 35 levels.
  if (!refine) {
    AppendSample(s, b, b.w);
    return;
  }
  // The first half must come first, so that samples are appended in order of rising parameter.
  Refine(s, a, m);
  Refine(s, m, b);
}

// Lengths are sums of straight distances between samples, so they approach the curve's length as
// sampling gets finer. Running it again gives the same result, since only x, y and z are read.
void CatmullRomSpline::UpdateArcLength() {
  const long n = samples->fCount;
  if (n < 2) return;
  currentInterval = 0;
  Point4Struct* p = samples->fItems;
  // Distances are taken before w is overwritten, so w never enters them.
  double length = 0.0;
  Point3Struct previous = P3(p[0]);
  p[0].w = 0.0;
  for (long i = 1; i < n; ++i) {
    Point3Struct d;
    const Point3Struct here = P3(p[i]);
    V3Sub(here, previous, d);
    length += V3Length(d);
    p[i].w = length;
    previous = here;
  }
  totalLength = length;
}

void CatmullRomSpline::SamplePoint(double fraction, Point3Struct& out) const {
  const long n = samples->fCount;
  const Point4Struct* p = samples->fItems;
  if (n == 0) {
    out = Point3Struct{0, 0, 0};
    return;
  }
  if (n == 1) {
    out = P3(p[0]);
    return;
  }
  const double target = fraction * totalLength;
  // A fraction before the start gives the first sample, as one past the end
  // gives the last, rather than a point off the curve.
  if (target < p[0].w) {
    out = P3(p[0]);
    return;
  }
  // With lengths 0, 3, 4 and fraction 0.5 the target is 2, which lies 2/3 of the way from the
  // first sample to the second.
  for (long i = 1; i < n; ++i) {
    if (p[i].w >= target) {
      const double span = p[i].w - p[i - 1].w;
      const double u = span == 0.0 ? 0.0 : (target - p[i - 1].w) / span;
      LerpPoint3(P3(p[i - 1]), P3(p[i]), u, out);
      return;
    }
  }
  out = P3(p[n - 1]);
}

// With fewer than two samples, point and tangent are left unwritten. Otherwise currentInterval
// keeps the index of the sample that starts the interval found.
double CatmullRomSpline::GetPointAndTangent(double length, Point3Struct& point, Point3Struct& tangent) {
  currentInterval = 0;
  const long n = samples->fCount;
  if (n < 2) return 0.0;
  const Point4Struct* p = samples->fItems;
  long i = 0;
  while (i < n - 2 && length > p[i + 1].w) ++i;
  currentInterval = static_cast<int>(i);

  const double span = p[i + 1].w - p[i].w;
  double u = span < 1e-6 ? 0.0 : (length - p[i].w) / span;
  // Lengths outside the curve give its end points.
  if (u < 0.0) u = 0.0;
  if (u > 1.0) u = 1.0;

  LerpPoint3(P3(p[i]), P3(p[i + 1]), u, point);
  const Point4Struct* tg = tangents->fItems;
  Point3Struct t;
  LerpPoint3(P3(tg[i]), P3(tg[i + 1]), u, t);
  const double len = V3Length(t);
  // A blend of two unit vectors is shorter than one unless they agree, so it is scaled again;
  // opposite tangents that cancel out give a zero vector.
  tangent = len > 1e-6 ? Point3Struct{t.x / len, t.y / len, t.z / len} : Point3Struct{0, 0, 0};
  const double* c = curvatures->fItems;
  return c[i] + u * (c[i + 1] - c[i]);
}

// Measures to the samples, not to the lines between them, so sparse sampling can miss a point
// lying on the curve. On a tie the earlier sample wins.
int CatmullRomSpline::PointIsOnCurve(float x, float y, float z, float radius) const {
  const long n = samples->fCount;
  if (n == 0) return -1;
  const Point4Struct* p = samples->fItems;
  long nearest = 0;
  double best = 0.0;
  for (long i = 0; i < n; ++i) {
    const double dx = p[i].x - x, dy = p[i].y - y, dz = p[i].z - z;
    const double d2 = dx * dx + dy * dy + dz * dz;
    if (i == 0 || d2 < best) {
      best = d2;
      nearest = i;
    }
  }
  const float r2 = radius * radius;
  return r2 > best ? segments->fItems[nearest] : -1;
}

void CatmullRomSpline::StoreCpts() { CopyKeys(*storedCpts, *keyPoints); }

// The current keys must be saved for RedoCpts before they are overwritten. There is one level of
// undo, and the samples stay as they are.
void CatmullRomSpline::RecoverCpts() {
  CopyKeys(*redoCpts, *keyPoints);
  CopyKeys(*keyPoints, *storedCpts);
}

void CatmullRomSpline::RedoCpts() { CopyKeys(*keyPoints, *redoCpts); }
