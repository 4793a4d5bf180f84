#include "BTCBSpline.h"

#include <cmath>
#include <new>

#include "MATH.h"
#include "PB_Assert.h"

namespace {

// Kochanek–Bartels tangents with half of the formula folded into the spacing
// factor. prevDiff = P_k - P_k-1, nextDiff = P_k+1 - P_k.
inline float Outgoing(float spacing, float tension, float continuity, float bias, float prevDiff,
                      float nextDiff) {
  return spacing * (1 - tension) *
         ((1 + continuity) * (1 + bias) * prevDiff + (1 - continuity) * (1 - bias) * nextDiff);
}

inline float Incoming(float spacing, float tension, float continuity, float bias, float prevDiff,
                      float nextDiff) {
  return spacing * (1 - tension) *
         ((1 - continuity) * (1 + bias) * prevDiff + (1 + continuity) * (1 - bias) * nextDiff);
}

float* NewFloats(int n) { return new (std::nothrow) float[n](); }

void Fill(float* p, int n, float v) {
  if (!p) return;
  for (int i = 0; i < n; ++i) p[i] = v;
}

VERTEX Sub(const VERTEX& u, const VERTEX& v) { return VERTEX{u.x - v.x, u.y - v.y, u.z - v.z}; }

template <class T>
BArray<T>* NewArray(int n, const T* source) {
  auto* array = new BArray<T>(8, 4);
  if (n > 0 && array->Resize(n, false) && array->fCapacity == n) {
    for (int i = 0; i < n; ++i) array->fItems[i] = source ? source[i] : T();
    array->fCount = n;
  }
  return array;
}

}  // namespace

// ---- BTCBSpline ----

BTCBSpline::BTCBSpline()
    : next(nullptr),
      xLast(0),
      xFirst(0),
      count(0),
      tension(nullptr),
      continuity(nullptr),
      bias(nullptr),
      d(nullptr),
      c(nullptr),
      b(nullptr),
      a(nullptr),
      Y(nullptr),
      X(nullptr),
      startGiven(false),
      endGiven(false),
      startX(0),
      startY(0),
      endX(0),
      endY(0) {}

BTCBSpline::BTCBSpline(float* x, float* y, int n, float t, float cont, float bi, bool startIsGiven,
                       float startPointX, float startPointY, bool endIsGiven, float endPointX, float endPointY)
    : BTCBSpline() {
  startGiven = startIsGiven;
  startX = startPointX;
  startY = startPointY;
  endGiven = endIsGiven;
  endX = endPointX;
  endY = endPointY;
  SetUp(x, y, t, cont, bi, n);
  ComputeCPs();
}

BTCBSpline::~BTCBSpline() { Release(); }

void BTCBSpline::Release() {
  float** arrays[] = {&tension, &continuity, &bias, &d, &c, &b, &a, &Y, &X};
  for (float** p : arrays) {
    delete[] *p;
    *p = nullptr;
  }
  count = 0;
}

void BTCBSpline::SetUp(float* x, float* y, float t, float cont, float bi, int n) {
  Release();
  if (n < 1 || !x || !y) return;
  const int total = n + 2;
  float** arrays[] = {&tension, &continuity, &bias, &d, &c, &b, &a, &Y, &X};
  for (float** p : arrays) {
    *p = NewFloats(total);
    if (!*p) {
      Release();
      return;
    }
  }
  count = total;
  xFirst = x[0];
  xLast = x[n - 1];
  for (int i = 0; i < n; ++i) {
    X[i + 1] = x[i];
    Y[i + 1] = y[i];
  }
  X[0] = startGiven ? startX : X[1];
  Y[0] = startGiven ? startY : Y[1];
  X[n + 1] = endGiven ? endX : X[n];
  Y[n + 1] = endGiven ? endY : Y[n];
  SetUniformParameters(t, cont, bi);
}

void BTCBSpline::SetUniformParameters(float t, float cont, float bi) {
  Fill(tension, count, t);
  Fill(continuity, count, cont);
  Fill(bias, count, bi);
}

void BTCBSpline::Tangents(int k, float& outgoing, float& incoming) const {
  const float before = X[k] - X[k - 1];
  const float here = X[k + 1] - X[k];
  const float after = X[k + 2] - X[k + 1];
  outgoing = Outgoing(here / (before + here), tension[k], continuity[k], bias[k], Y[k] - Y[k - 1],
                      Y[k + 1] - Y[k]);
  incoming = Incoming(here / (here + after), tension[k + 1], continuity[k + 1], bias[k + 1], Y[k + 1] - Y[k],
                      Y[k + 2] - Y[k + 1]);
}

void BTCBSpline::ComputeCPs() {
  for (int j = 0; j + 1 < Samples(); ++j) ComputeSegment(j);
}

void BTCBSpline::ComputeSegment(int j) {
  if (j < 0 || j + 1 >= Samples()) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }
  const int k = j + 1;
  float td, ts;
  Tangents(k, td, ts);
  const float diff = Y[k + 1] - Y[k];
  d[k] = Y[k];
  c[k] = td;
  b[k] = 3 * diff - 2 * td - ts;
  a[k] = td - 2 * diff + ts;
}

float BTCBSpline::SplineValue(float x) const {
  const int n = Samples();
  if (n < 1 || !(x >= xFirst && x <= xLast)) return 0;
  if (n == 1) return Y[1];
  // Last k in 1 .. n-1 with X[k] <= x: the last sample belongs to the last segment.
  int lo = 1, hi = n - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (X[mid] <= x) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  const int k = lo;
  const float s = (x - X[k]) / (X[k + 1] - X[k]);
  return ((a[k] * s + b[k]) * s + c[k]) * s + d[k];
}

int BTCBSpline::SegmentInfo(float x, float& offset) const {
  const int n = Samples();
  if (n < 1) return -1;
  if (x < X[1]) {
    offset = 0;
    return -1;
  }
  if (!(x < X[n + 1])) return -1;
  int i = 1;
  while (i < n && X[i + 1] <= x) ++i;
  offset = x - X[i];
  return i;
}

void BTCBSpline::ToBezier(float* out) const {
  if (!out) return;
  for (int k = 1; k < Samples(); ++k) {
    float td, ts;
    Tangents(k, td, ts);
    *out++ = Y[k];
    *out++ = Y[k] + td / 3;
    *out++ = Y[k + 1] - ts / 3;
  }
}

// ---- BTCBSpline3D ----

BTCBSpline3D::BTCBSpline3D(int m, float* keyTimes, VERTEX* keyPoints, float* keyTensions,
                           float* keyContinuities, float* keyBiases, bool isClosed)
    : timeFirst(0), timeLast(0), segmentCount(m), closed(isClosed) {
  // At least one segment is needed to evaluate anything.
  const bool usable = m >= 1 && keyTimes && keyPoints && keyTensions && keyContinuities && keyBiases;
  if (!usable) {
    PB_CallAssert_(__FILE__, __LINE__);
    segmentCount = 0;
  }
  const int keyCount = usable ? m + 1 : 0;
  times = NewArray<float>(keyCount, keyTimes);
  keys = NewArray<VERTEX>(keyCount, keyPoints);
  tensions = NewArray<float>(keyCount, keyTensions);
  continuities = NewArray<float>(keyCount, keyContinuities);
  biases = NewArray<float>(keyCount, keyBiases);
  d = NewArray<VERTEX>(segmentCount, nullptr);
  c = NewArray<VERTEX>(segmentCount, nullptr);
  b = NewArray<VERTEX>(segmentCount, nullptr);
  a = NewArray<VERTEX>(segmentCount, nullptr);
  if (usable) {
    timeFirst = keyTimes[0];
    timeLast = keyTimes[m];
  }
  ComputePolys();
}

BTCBSpline3D::~BTCBSpline3D() {
  delete times;
  delete keys;
  delete tensions;
  delete continuities;
  delete biases;
  delete d;
  delete c;
  delete b;
  delete a;
}

void BTCBSpline3D::ComputePolys() {
  const int m = segmentCount;
  for (int j = 0; j < m; ++j) {
    int prev = j - 1;
    int next = j + 2;
    if (j == 0) prev = closed ? m - 1 : 0;
    if (j == m - 1) next = closed ? 1 : m;
    ComputePoly(prev, j, j + 1, next);
  }
}

void BTCBSpline3D::ComputePoly(int prev, int j, int k, int next) {
  const int m = segmentCount;
  const bool valid = j >= 0 && j < m && k >= 0 && k <= m && prev >= 0 && prev <= m && next >= 0 && next <= m &&
                     keys->fCount == m + 1 && d->fCount == m;
  if (!valid) {
    PB_CallAssert_(__FILE__, __LINE__);
    return;
  }
  const float* t = times->fItems;
  const VERTEX* p = keys->fItems;
  // A neighbour across the closing key is reached around the loop: the
  // spacing is taken on the side of the curve it belongs to.
  const float before = prev > j ? t[m] - t[prev] : t[j] - t[prev];
  const float here = t[k] - t[j];
  const float after = next < k ? t[next] - t[0] : t[next] - t[k];
  const VERTEX prevDiff = Sub(p[j], p[prev]);
  const VERTEX diff = Sub(p[k], p[j]);
  const VERTEX nextDiff = Sub(p[next], p[k]);
  const float outSpacing = here / (before + here);
  const float inSpacing = here / (here + after);
  const float* T = tensions->fItems;
  const float* C = continuities->fItems;
  const float* B = biases->fItems;

  float td[3], ts[3];
  const float pd[3] = {prevDiff.x, prevDiff.y, prevDiff.z};
  const float dd[3] = {diff.x, diff.y, diff.z};
  const float nd[3] = {nextDiff.x, nextDiff.y, nextDiff.z};
  float cd[3], cc[3], cb[3], ca[3];
  const float pj[3] = {p[j].x, p[j].y, p[j].z};
  for (int i = 0; i < 3; ++i) {
    td[i] = Outgoing(outSpacing, T[j], C[j], B[j], pd[i], dd[i]);
    ts[i] = Incoming(inSpacing, T[k], C[k], B[k], dd[i], nd[i]);
    cd[i] = pj[i];
    cc[i] = td[i];
    cb[i] = 3 * dd[i] - 2 * td[i] - ts[i];
    ca[i] = td[i] - 2 * dd[i] + ts[i];
  }
  d->fItems[j] = VERTEX{cd[0], cd[1], cd[2]};
  c->fItems[j] = VERTEX{cc[0], cc[1], cc[2]};
  b->fItems[j] = VERTEX{cb[0], cb[1], cb[2]};
  a->fItems[j] = VERTEX{ca[0], ca[1], ca[2]};
}

void BTCBSpline3D::SetUniformParameters(float tension, float continuity, float bias) {
  for (long i = 0; i < tensions->fCount; ++i) tensions->fItems[i] = tension;
  for (long i = 0; i < continuities->fCount; ++i) continuities->fItems[i] = continuity;
  for (long i = 0; i < biases->fCount; ++i) biases->fItems[i] = bias;
}

VERTEX BTCBSpline3D::Evaluate(int j, float s) const {
  const VERTEX& A = a->fItems[j];
  const VERTEX& B = b->fItems[j];
  const VERTEX& C = c->fItems[j];
  const VERTEX& D = d->fItems[j];
  return VERTEX{((A.x * s + B.x) * s + C.x) * s + D.x, ((A.y * s + B.y) * s + C.y) * s + D.y,
                ((A.z * s + B.z) * s + C.z) * s + D.z};
}

VERTEX BTCBSpline3D::GetPosition(float t) const {
  const int m = segmentCount;
  if (m < 1 || d->fCount != m) return VERTEX{0, 0, 0};
  const float* time = times->fItems;
  if (t <= time[0]) return Evaluate(0, 0.0f);
  if (t >= time[m]) return Evaluate(m - 1, 1.0f);
  int j = 0;
  while (j < m - 1 && time[j + 1] <= t) ++j;
  return Evaluate(j, (t - time[j]) / (time[j + 1] - time[j]));
}

void BTCBSpline3D::GetKeyInfo(float t, int& key, float& offset) const {
  const int m = segmentCount;
  key = 0;
  offset = 0;
  if (m < 1) return;
  const float* time = times->fItems;
  if (t <= time[0]) return;
  if (t >= time[m]) {
    key = m - 1;
    offset = time[m] - time[m - 1];
    return;
  }
  int i = 0;
  while (i < m - 1 && time[i + 1] <= t) ++i;
  key = i;
  offset = t - time[i];
}

float BTCBSpline3D::ComputeLength(int samples) const {
  if (samples <= 1) return 0;
  float length = 0;
  VERTEX previous = GetPosition(0.0f);
  for (int i = 1; i < samples; ++i) {
    const VERTEX here = GetPosition(static_cast<float>(i) / static_cast<float>(samples - 1));
    const VERTEX step = Sub(here, previous);
    length += MATH_FastSqrtI(step.x * step.x + step.y * step.y + step.z * step.z);
    previous = here;
  }
  return length;
}
