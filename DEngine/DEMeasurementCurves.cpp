// Circle and polyline measurements: drawn only as their curve, through the
// base mesh of lines that the display iterations below fill.
#include <cmath>
#include <cstdio>

#include "BFile.h"
#include "BTCBSpline.h"
#include "DEMeasurement.h"
#include "DEMeasuringModeData.h"
#include "DEScene.h"
#include "MAT.h"

namespace {

// Works in double so that squaring and summing float coordinates cannot overflow and rounds less;
// callers narrow to float only when they store a result.
double Distance(const VERTEX& a, const VERTEX& b) {
  const double x = double(b.x) - a.x, y = double(b.y) - a.y, z = double(b.z) - a.z;
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

// --- circle ---

DEMeasurementCircle::DEMeasurementCircle(DEScene* scene, DESceneObjectHandler* handler)
    : DEMeasurement(static_cast<ID>(36), scene, handler) {}

DEMeasurement* DEMeasurementCircle::Clone() {
  DEMeasurementCircle* m = static_cast<DEMeasurementCircle*>(NewOfSameKind(kMeasureCircle));
  if (!m) return nullptr;
  m->fNumSegments = fNumSegments;
  m->SetName(GetName(), false, true);
  return m;
}

// Returns -1 and adds nothing once CanAddMorePoints() refuses another point.
int DEMeasurementCircle::AddPoint(const DEGluePoint& p) { return CanAddMorePoints() ? DEMeasurement::AddPoint(p) : -1; }

// Finds the circle through A, B and C from the edges a = B - A and b = C - A and their cross
// product n. For A (0,0,0), B (1,0,0), C (0,1,0), n is (0,0,1), the centre (0.5,0.5,0) and the
// radius about 0.707. When it returns false, the three outputs are left untouched.
bool DEMeasurementCircle::CircleFrom3Points(const VERTEX& A, const VERTEX& B, const VERTEX& C, VERTEX& centre,
                                            float& radius, VERTEX& normal) {
  const double a[3] = {double(B.x) - A.x, double(B.y) - A.y, double(B.z) - A.z};
  const double b[3] = {double(C.x) - A.x, double(C.y) - A.y, double(C.z) - A.z};
  const double c[3] = {double(C.x) - B.x, double(C.y) - B.y, double(C.z) - B.z};
  auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double n2 = dot(n, n);
  // n2 is the squared length of the cross product. It shrinks to zero as the points become
  // collinear or coincide, and k divides by it. The negated >= also rejects NaN.
  if (!(n2 >= 1e-13)) return false;
  const double aa = dot(a, a), bb = dot(b, b), bc = dot(b, c), ac = dot(a, c);
  const double k = 1.0 / (2.0 * n2);
  centre = VERTEX{float(A.x + (aa * bc * b[0] - bb * ac * a[0]) * k), float(A.y + (aa * bc * b[1] - bb * ac * a[1]) * k),
                  float(A.z + (aa * bc * b[2] - bb * ac * a[2]) * k)};
  const double nl = std::sqrt(n2);
  // The circumradius is the product of the three side lengths over four times the triangle's area;
  // nl is twice that area, hence 2 * nl.
  radius = float(std::sqrt(aa) * std::sqrt(bb) * std::sqrt(dot(c, c)) / (2.0 * nl));
  normal = VERTEX{float(n[0] / nl), float(n[1] / nl), float(n[2] / nl)};
  return true;
}

bool DEMeasurementCircle::CalcCircle() {
  VERTEX a, b, c;
  if (NumPoints() != 3 || !PointPosition(0, &a) || !PointPosition(1, &b) || !PointPosition(2, &c)) return false;
  return CircleFrom3Points(a, b, c, fCentre, fRadius, fNormal);
}

// More than a getter: it recomputes the cached fCentre, fRadius and fNormal that the display
// iteration and the info string read afterwards.
float DEMeasurementCircle::Value() {
  CalcCircle();
  return fRadius * 6.2831855f;
}

BString DEMeasurementCircle::DisplayInfoString(bool withUnits) {
  BString text(GetName());
  text += " (Circle): ";
  if (NumPoints() <= 2 && InMeasuringMode2()) {
    text += "Click to add points.";
    return text;
  }
  text += "circumference = ";
  // Value() has to run before fRadius is printed below, because it is what refreshes fRadius.
  text += DravoDistInCurrentUnitsStr(Value(), withUnits);
  text += ", radius = ";
  text += DravoDistInCurrentUnitsStr(fRadius, withUnits);
  return text;
}

// Value() also brings fCentre and fNormal up to date for Turned(), so a reset must precede each
// pass. A circle without a positive radius gets -1, which makes IterDisplayVert stop at once.
void DEMeasurementCircle::ResetDisplayVertIter() { fVertIter = Value() > 0.0f ? 0 : -1; }
void DEMeasurementCircle::ResetDisplayLineIter() { fLineIter = Value() > 0.0f ? 0 : -1; }

// Gives the point reached by turning point 0 about the circle's axis by a fraction of a full turn:
// 0 is point 0 itself, 0.25 a quarter turn further. It relies on the cached centre and normal and
// does not recompute them.
bool DEMeasurementCircle::Turned(double fraction, VERTEX& out) {
  VERTEX p0;
  if (!PointPosition(0, &p0)) return false;
  const VERTEX tip = {fCentre.x + fNormal.x, fCentre.y + fNormal.y, fCentre.z + fNormal.z};
  float m[4][4];
  MAT_ArbRot(&fCentre, &tip, m, static_cast<float>(fraction * 6.283185307179586));
  // The rotation is applied to the offset from the centre, and the centre is added back
  // afterwards.
  const VERTEX local = {p0.x - fCentre.x, p0.y - fCentre.y, p0.z - fCentre.z};
  VERTEX turned;
  MAT_VertTransform(&local, &turned, 1, m);
  out = VERTEX{turned.x + fCentre.x, turned.y + fCentre.y, turned.z + fCentre.z};
  return true;
}

// Yields fNumSegments distinct vertices. With 4 segments the fractions are 0, 0.25, 0.5 and 0.75;
// a fifth would fall on the first again. The counter advances only after a vertex was produced.
bool DEMeasurementCircle::IterDisplayVert(VERTEX& v) {
  if (NumPoints() <= 2 || fNumSegments <= 0 || fVertIter < 0 || fVertIter >= fNumSegments) return false;
  if (!Turned(double(fVertIter) / fNumSegments, v)) return false;
  ++fVertIter;
  return true;
}

bool DEMeasurementCircle::IterDisplayLine(VERTEX& a, VERTEX& b) {
  const int64_t k = ++fLineIter;
  if (NumPoints() <= 2 || fNumSegments <= 0 || k - 1 < -1 || k >= fNumSegments) return false;
  return Turned(double(k - 1) / fNumSegments, a) && Turned(double(k) / fNumSegments, b);
}

// Yields one index more than there are vertices, the modulo bringing the last one back to vertex 0
// so that the outline closes: 0, 1, 2, 3, 0 for 4 segments.
bool DEMeasurementCircle::IterDisplaySet(int& i) {
  if (NumPoints() <= 2 || fNumSegments <= 0 || fSetIter < 0 || fSetIter > fNumSegments) return false;
  i = static_cast<int>(fSetIter % fNumSegments);
  ++fSetIter;
  return true;
}

// --- polyline ---

DEMeasurementPolyline::DEMeasurementPolyline(DEScene* scene, DESceneObjectHandler* handler)
    : DEMeasurement(static_cast<ID>(37), scene, handler) {}

DEMeasurementPolyline::~DEMeasurementPolyline() { DeleteSpline(); }

// Clearing the pointer matters as much as the delete: the iterators and Value() take a null
// fSpline to mean that there is no curve.
void DEMeasurementPolyline::DeleteSpline() {
  delete fSpline;
  fSpline = nullptr;
}

DEMeasurement* DEMeasurementPolyline::Clone() {
  DEMeasurementPolyline* m = static_cast<DEMeasurementPolyline*>(NewOfSameKind(kMeasurePolyline));
  if (!m) return nullptr;
  // Only settings are copied here, not fSpline. Each object deletes its own spline, so sharing the
  // pointer would delete it twice.
  m->fClosed = fClosed;
  m->fSlack = fSlack;
  m->fSplineType = fSplineType;
  m->fSamples = fSamples;
  m->SetName(GetName(), false, true);
  return m;
}

// Clamps to -1..1, so 2.5 becomes 1. NaN needs its own test because both comparisons are false for
// it and would let it through.
void DEMeasurementPolyline::SetSlack(float s) {
  // A slack that is not a number counts as none.
  fSlack = std::isnan(s) ? 0.0f : (s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s));
}

int DEMeasurementPolyline::AddPoint(const DEGluePoint& p) {
  EstimateSamplesNeeded();
  return DEMeasurement::AddPoint(p);
}

bool DEMeasurementPolyline::RemovePoint(int i) {
  EstimateSamplesNeeded();
  return DEMeasurement::RemovePoint(i);
}

// Replaces fSpline with a curve through the current points, or leaves it null when no curve can be
// made. The curve needs four keys: four points when open, three when closed, since the first point
// is then repeated as the last key.
void DEMeasurementPolyline::RebuildSpline() {
  if (!IsSpline()) return;
  const long n = NumPoints();
  if (n < 3 || (n == 3 && !fClosed)) {
    DeleteSpline();
    return;
  }
  std::vector<VERTEX> keys;
  for (long i = 0; i < n; ++i) {
    VERTEX v;
    if (PointPosition(i, &v)) keys.push_back(v);
  }
  VERTEX first;
  if (fClosed && PointPosition(0, &first)) keys.push_back(first);
  DeleteSpline();
  if (static_cast<long>(keys.size()) < n) return;
  std::vector<float> times(keys.size(), 0.0f);
  double total = 0.0;
  std::vector<double> run(keys.size(), 0.0);
  for (size_t i = 1; i < keys.size(); ++i) {
    const double d = Distance(keys[i - 1], keys[i]);
    // Two points at one place would give two keys at one time, and the
    // spline needs its key times to grow.
    if (!(d > 0.0) || !std::isfinite(d)) return;
    total += d;
    run[i] = total;
  }
  // Key times are the share of the straight-line length covered so far: gaps of 1, 1 and 2 give
  // times 0, 0.25, 0.5 and 1. The total is positive here, as each gap was checked above.
  for (size_t i = 1; i < keys.size(); ++i) times[i] = static_cast<float>(run[i] / total);
  // Two points a hair apart on a long polyline can still meet at one key
  // time once the time is rounded to a float. Such a key is left out; at the
  // end the last key stays and the one before it goes, so that the curve
  // still ends (or closes) on the last point.
  size_t kept = 1;
  // Compacts in place; kept never exceeds i, so no key is overwritten before it is read. Times 0,
  // 0.5, 0.5, 1 keep the first, second and fourth keys.
  for (size_t i = 1; i < keys.size(); ++i) {
    if (times[i] > times[kept - 1]) {
      keys[kept] = keys[i];
      times[kept] = times[i];
      ++kept;
    } else if (i + 1 == keys.size()) {
      keys[kept - 1] = keys[i];
      times[kept - 1] = times[i];
    }
  }
  keys.resize(kept);
  times.resize(kept);
  if (kept < 4) return;
  // Tension is the slack with its sign turned, so more slack means less tension. The constructor
  // is given the index of the last key, not the number of keys.
  std::vector<float> tension(keys.size(), -fSlack), zero(keys.size(), 0.0f), bias(keys.size(), 0.0f);
  fSpline = new BTCBSpline3D(static_cast<int>(keys.size()) - 1, times.data(), keys.data(), tension.data(),
                             zero.data(), bias.data(), fClosed);
}

// In spline mode the curve is built, measured and deleted again, so calling this during a display
// pass ends that pass: the iterators stop on a null fSpline until the next reset.
float DEMeasurementPolyline::Value() {
  if (IsSpline()) {
    RebuildSpline();
    if (!fSpline) return 0.0f;
    const float length = fSpline->ComputeLength(fSamples > 2 ? fSamples : 2);
    DeleteSpline();
    return length;
  }
  float value = DEMeasurement::Value();
  VERTEX a, b;
  // The closing segment, from the last point back to the first, is added to the base class's
  // value.
  if (fClosed && NumPoints() > 1 && PointPosition(NumPoints() - 1, &a) && PointPosition(0, &b))
    value += static_cast<float>(Distance(a, b));
  return value;
}

BString DEMeasurementPolyline::DisplayInfoString(bool withUnits) {
  BString text(GetName());
  text += " (Polyline): ";
  if (NumPoints() <= 1 && InMeasuringMode2()) {
    text += "Click to add points.";
    return text;
  }
  if (IsSpline()) {
    text += "spline length = ";
    text += DravoDistInCurrentUnitsStr(Value(), withUnits);
    return text;
  }
  double sum = 0.0;
  // Appends one length to the text and adds it to the sum, so a closed triangle reads as three
  // lengths joined by plus signs, then the total.
  auto segment = [&](long i, long j) {
    VERTEX a, b;
    if (!PointPosition(i, &a) || !PointPosition(j, &b)) return;
    const double d = Distance(a, b);
    sum += d;
    text += DravoDistInCurrentUnitsStr(static_cast<float>(d), withUnits);
  };
  for (long i = 1; i < NumPoints(); ++i) {
    if (i > 1) text += " + ";
    segment(i - 1, i);
  }
  if (fClosed && NumPoints() > 1) {
    text += " + ";
    segment(NumPoints() - 1, 0);
  }
  text += " = ";
  text += DravoDistInCurrentUnitsStr(static_cast<float>(sum), withUnits);
  return text;
}

long DEMeasurementPolyline::NumDisplayVerts() {
  if (IsSpline()) return NumPoints() > 1 ? fSamples : 0;
  return NumPoints();
}

// A closed polyline needs one extra set that refers back to vertex 0: 4 points give 4 vertices but
// 5 sets. A closed spline needs none, as its last sample already lies on the repeated first key.
long DEMeasurementPolyline::NumDisplaySets() {
  return IsSpline() ? NumDisplayVerts() : NumDisplayVerts() + (fClosed ? 1 : 0);
}

long DEMeasurementPolyline::DisplayElemLength() {
  return IsSpline() ? fSamples : NumDisplayVerts() + (fClosed ? 1 : 0);
}

long DEMeasurementPolyline::NumDisplayLines() {
  return IsSpline() ? fSamples - 1 : NumPoints() - 1 + (fClosed ? 1 : 0);
}

// The spline built here must stay alive for the whole pass, because IterDisplayVert samples it and
// never builds it.
void DEMeasurementPolyline::ResetDisplayVertIter() {
  if (IsSpline()) RebuildSpline();
  fVertIter = 0;
}

void DEMeasurementPolyline::ResetDisplayLineIter() {
  if (IsSpline()) RebuildSpline();
  fLineIter = 0;
}

bool DEMeasurementPolyline::IterDisplayVert(VERTEX& v) {
  if (NumPoints() <= 1) return false;
  if (!IsSpline()) return DEMeasurement::IterDisplayVert(v);
  if (!fSpline || fSamples < 2 || fVertIter < 0 || fVertIter >= fSamples) return false;
  // Dividing by fSamples - 1 makes the samples include both ends: 5 samples fall at 0, 0.25, 0.5,
  // 0.75 and 1. The check above for fewer than 2 samples prevents a division by zero.
  v = fSpline->GetPosition(static_cast<float>(double(fVertIter) / (fSamples - 1)));
  ++fVertIter;
  return true;
}

bool DEMeasurementPolyline::IterDisplaySet(int& i) {
  if (IsSpline()) {
    if (NumPoints() <= 1 || fSetIter < 0 || fSetIter >= fSamples) return false;
    i = static_cast<int>(fSetIter++);
    return true;
  }
  if (fSetIter >= 0 && fSetIter < NumPoints()) {
    i = static_cast<int>(fSetIter++);
    return true;
  }
  // One step past the last point, a closed polyline returns index 0 once, matching the extra set
  // counted by NumDisplaySets().
  if (fClosed && fSetIter == NumPoints() && NumPoints() > 0) {
    i = 0;
    ++fSetIter;
    return true;
  }
  return false;
}

bool DEMeasurementPolyline::IterDisplayLine(VERTEX& a, VERTEX& b) {
  const int64_t k = ++fLineIter;
  if (IsSpline()) {
    const long lines = NumDisplayLines();
    if (!fSpline || k < 1 || k >= lines) return false;
    a = fSpline->GetPosition(static_cast<float>(double(k - 1) / lines));
    b = fSpline->GetPosition(static_cast<float>(double(k) / lines));
    return true;
  }
  // The counter was advanced first, so k is the index of the line's end point: k = 1 joins points
  // 0 and 1, and k = NumPoints() is the closing line.
  if (k >= 1 && k < NumPoints()) return PointPosition(k - 1, &a) && PointPosition(k, &b);
  if (fClosed && k == NumPoints() && NumPoints() > 1) return PointPosition(NumPoints() - 1, &a) && PointPosition(0, &b);
  return false;
}

void DEMeasurementPolyline::SaveOwnLines(BFile* file) {
  file->printf("\tsplineType %d\n\tclosed %d\n\tslack %f\n", static_cast<int>(fSplineType), fClosed ? 1 : 0,
               static_cast<double>(fSlack));
}
