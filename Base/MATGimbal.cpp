#include "MATGimbal.h"

#include <cmath>

#include "EulerAngles.h"
#include "MAT.h"
#include "MATH.h"

namespace {

const float kDegToRad = 0.017453292f;
const float kRadToDeg = 57.295776f;
const float kPi = 3.1415927f;
const float kTwoPi = 6.2831855f;
// The period by which angles are moved next to their previous values: a
// double slightly short of 2π, used as is so results stay reproducible.
const double kPeriod = 6.283185307;

inline bool ValidCode(long code) { return code >= 0 && code <= 2; }

// A gimbal is cyclic when its second axis follows the first (x,y,z; y,z,x;
// z,x,y). Taken modulo 3 first so that no code can overflow the sum.
inline bool IsCyclic(long first, long second) { return (second % 3 - first + 2) % 3 == 0; }

// The row-vector rotation about an axis code, as MAT_Rotate builds it.
void AxisRotation(long code, float m[4][4], float angle) {
  MAT_Rotate(static_cast<int>('x' + code), m, angle);
}

// Rows of n (three 3-vectors) multiplied by the rotation about axis code by
// angle (radians).
void RotateRows(float n[3][3], long code, float angle) {
  float r[4][4];
  AxisRotation(code, r, angle);
  for (int i = 0; i < 3; ++i) {
    const float x = n[i][0], y = n[i][1], z = n[i][2];
    for (int j = 0; j < 3; ++j) n[i][j] = x * r[0][j] + y * r[1][j] + z * r[2][j];
  }
}

// Single-precision arc tangent that reads both elements below 0.005 as no
// angle at all, so that near gimbal lock the first angle takes the whole
// turn about the shared axis.
float GuardedAtan2(float n, float d) {
  if (std::fabs(n) > 0.005f || std::fabs(d) > 0.005f) return std::atan2(n, d);
  return 0.0f;
}

// The three extraction formulas of a valid gimbal p, q, r (sign s = +1 for a
// cyclic gimbal, -1 otherwise).
float LastAngle(const float n[3][3], long p, long q, float s) {
  return GuardedAtan2(s * n[p][q], n[p][p]);
}

float MiddleAngle(const float n[3][3], long p, long r, float s) {
  return GuardedAtan2(-s * n[p][r], n[p][p]);
}

float FirstAngle(const float n[3][3], long p) {
  switch (p) {
    case 0:
      return GuardedAtan2(n[1][2], n[1][1]);
    case 1:
      return GuardedAtan2(-n[0][2], n[0][0]);
    default:
      return GuardedAtan2(n[0][1], n[0][0]);
  }
}

struct Vec {
  float x, y, z;
};

inline Vec Cross(const Vec& a, const Vec& b) {
  return Vec{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec Minus(const Vec& a, const Vec& b) { return Vec{a.x - b.x, a.y - b.y, a.z - b.z}; }

// The image of p under m with the divide by w.
Vec Image(const float m[4][4], float x, float y, float z) {
  const VERTEX p{x, y, z};
  VERTEX out;
  MAT_VertTransform(&p, &out, 1, m);
  return Vec{out.x, out.y, out.z};
}

// Steps shared by the scale extraction: the images of the unit axes relative
// to the image of the origin, and their lengths. Where the matrix does not
// project an axis (its column 3 entry is 0) that difference is the axis row
// over m[3][3], taken as such: subtracting the translated images would lose
// a small scale to the translation's rounding. The lengths are taken in
// double, so that axes scaled past about 1e19 or below 1e-19, whose squares
// leave the float range, keep their size instead of becoming infinite or 0.
void AxisImages(const float m[4][4], Vec* x, Vec* y, Vec* z, float* sx, float* sy, float* sz) {
  const Vec o = Image(m, 0, 0, 0);
  Vec* const axes[3] = {x, y, z};
  float* const lengths[3] = {sx, sy, sz};
  for (int i = 0; i < 3; ++i) {
    Vec& a = *axes[i];
    if (m[i][3] == 0.0f) {
      a = Vec{m[i][0] / m[3][3], m[i][1] / m[3][3], m[i][2] / m[3][3]};
    } else {
      const float unit[3] = {i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f};
      a = Minus(Image(m, unit[0], unit[1], unit[2]), o);
    }
    const double lx = a.x, ly = a.y, lz = a.z;
    *lengths[i] = static_cast<float>(std::sqrt(lx * lx + ly * ly + lz * lz));
  }
}

// The triple product (a x b) . c in double: for axes of huge or tiny scale
// its float form overflows (to infinity or no number) or underflows to 0
// and loses the sign that tells a mirror.
double Triple(const Vec& a, const Vec& b, const Vec& c) {
  const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
  return (ay * bz - az * by) * c.x + (az * bx - ax * bz) * c.y + (ax * by - ay * bx) * c.z;
}

inline float Reciprocal(float s) { return s == 0.0f ? 100000.0f : 1.0f / s; }

// Translation, then the matrix with the scales divided out of its rows.
void Unscale(const float m[4][4], float sx, float sy, float sz, float unscaled[4][4], float* tx,
             float* ty, float* tz) {
  *tx = m[3][0] / m[3][3];
  *ty = m[3][1] / m[3][3];
  *tz = m[3][2] / m[3][3];
  float s[4][4];
  MAT_Scale(s, Reciprocal(sx), Reciprocal(sy), Reciprocal(sz));
  MAT_Concat4x4(s, m, unscaled);
}

// Slot i of angles goes to the pointer of axis gi; other codes are skipped.
void RouteBySlot(const long gimbal[3], const float angles[3], float* rx, float* ry, float* rz) {
  float* const out[3] = {rx, ry, rz};
  for (int i = 0; i < 3; ++i)
    if (ValidCode(gimbal[i])) *out[gimbal[i]] = angles[i];
}

}  // namespace

extern "C" {

void MAT_RotateGimbal(const long gimbal[3], float m[4][4], float x, float y, float z) {
  const float byAxis[3] = {x, y, z};
  MAT_Identity(m);
  for (int i = 0; i < 3; ++i) {
    if (!ValidCode(gimbal[i])) continue;
    float r[4][4];
    AxisRotation(gimbal[i], r, byAxis[gimbal[i]]);
    MAT_Concat4x4(m, r, m);
  }
}

void MAT_FindGimbalRots(const float m[4][4], float angles[3], const long gimbal[3]) {
  const long p = gimbal[0];
  if (!ValidCode(p)) return;  // no row to read
  const bool cyclic = IsCyclic(p, gimbal[1]);
  const long c = cyclic ? p : (p + 2) % 3;
  const long c1 = (c + 1) % 3, c2 = (c + 2) % 3;
  const long p1 = (p + 1) % 3, p2 = (p + 2) % 3;
  const float d = m[p][c], e = m[p][c1], f = m[p][c2];
  const float j = m[p1][c], h = m[p1][c1];
  const float u = m[p2][c], v = m[p2][c1];

  float t = 0.0f;
  if (e != 0.0f || d != 0.0f)
    t = static_cast<float>(cyclic ? MATH_atan2(e, d) : MATH_atan2(-d, e));
  const float s = MATH_Sin(t), k = MATH_Cos(t);

  float mm, l, rho, o;
  if (cyclic) {
    mm = u * s - v * k;
    l = h * k - j * s;
    rho = -f;
    o = e * s + d * k;
  } else {
    mm = j * k + h * s;
    l = v * s + u * k;
    rho = f;
    o = e * k - d * s;
  }
  angles[2] = t * kRadToDeg;
  angles[1] = static_cast<float>(MATH_atan2(rho, o)) * kRadToDeg;
  angles[0] = static_cast<float>(MATH_atan2(mm, l)) * kRadToDeg;
}

float FindBestAngle(float a, float b, float c) {
  const double bd = b;
  const double d = bd < 0.0 ? -std::fmod(-bd, kPeriod) : std::fmod(bd, kPeriod);
  const double base = bd - d;
  const float lower = a - c, upper = a + c;
  const double distLower = std::fabs(static_cast<double>(lower) - d);
  const double distA = std::fabs(static_cast<double>(a) - d);
  const double distUpper = std::fabs(static_cast<double>(upper) - d);
  float pick = a;
  double best = distA;
  if (distLower < best) {
    pick = lower;
    best = distLower;
  }
  if (distUpper < best) pick = upper;
  return static_cast<float>(static_cast<double>(pick) + base);
}

void UseClosest(float ax, float ay, float az, float bx, float by, float bz, float prevX,
                float prevY, float prevZ, float* outX, float* outY, float* outZ,
                const long* gimbal) {
  const float a[3] = {ax, ay, az}, b[3] = {bx, by, bz}, p[3] = {prevX, prevY, prevZ};
  const long k = gimbal[0];
  const float* chosen = nullptr;

  if (ValidCode(k)) {
    const float dA = std::fabs(p[k] - a[k]);
    const float dB = std::fabs(p[k] - b[k]);
    if (dA > 3.0f || dB > 3.0f) {
      chosen = dB <= dA ? b : a;
    } else {
      // The turn that carries the previous direction of the first axis to A's.
      float rp[4][4], ra[4][4];
      MAT_RotateGimbal(gimbal, rp, prevX, prevY, prevZ);
      MAT_RotateGimbal(gimbal, ra, ax, ay, az);
      const float unit[3] = {k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f};
      Vec dp = Image(rp, unit[0], unit[1], unit[2]);
      Vec da = Image(ra, unit[0], unit[1], unit[2]);
      const float np = MATH_FastSqrtInv(Dot(dp, dp)), na = MATH_FastSqrtInv(Dot(da, da));
      dp = Vec{dp.x * np, dp.y * np, dp.z * np};
      da = Vec{da.x * na, da.y * na, da.z * na};
      const Vec cr = Cross(dp, da);
      const float cv[3] = {cr.x, cr.y, cr.z};

      // Test axis: of the two other axes the one the turn leans on more; on a
      // tie the one that follows k cyclically.
      const long next = (k + 1) % 3, after = (k + 2) % 3;
      const long m = std::fabs(cv[next]) < std::fabs(cv[after]) ? after : next;
      const float c = cv[m], sA = a[m] - p[m], sB = b[m] - p[m];
      if (c > 0.0f) {
        if (sA > 0.0f && sB < 0.0f) chosen = a;
        else if (sB > 0.0f && sA < 0.0f) chosen = b;
      } else {
        if (sB > 0.0f && sA < 0.0f) chosen = a;
        else if (sA > 0.0f && sB < 0.0f) chosen = b;
      }
    }
  }
  if (!chosen) {
    float distA = 0.0f, distB = 0.0f;
    for (int j = 0; j < 3; ++j) {
      distA += (p[j] - a[j]) * (p[j] - a[j]);
      distB += (p[j] - b[j]) * (p[j] - b[j]);
    }
    chosen = distA < distB ? a : b;
  }

  float w[3];
  for (int j = 0; j < 3; ++j) {
    w[j] = chosen[j];
    const float diff = w[j] - p[j];
    if (diff < -kPi)
      w[j] = static_cast<float>(static_cast<double>(w[j]) + kPeriod);
    else if (diff > kPi)
      w[j] = static_cast<float>(static_cast<double>(w[j]) - kPeriod);
  }
  *outX = w[0];
  *outY = w[1];
  *outZ = w[2];
}

void MAT_FindGimbalRotsSmart(const float m[4][4], float angles[3], const long gimbal[3],
                             float prevX, float prevY, float prevZ) {
  const long p = gimbal[0], q = gimbal[1];
  if (!ValidCode(p) || !ValidCode(q) || p == q) return;
  const long r = 3 - p - q;
  const float sign = IsCyclic(p, q) ? 1.0f : -1.0f;

  // The images of the unit axes with the translation removed.
  float n[3][3];
  for (int i = 0; i < 3; ++i) {
    const float w = m[i][3] + m[3][3];
    for (int j = 0; j < 3; ++j) n[i][j] = m[i][j] / w;
  }
  const float prev[3] = {prevX * kDegToRad, prevY * kDegToRad, prevZ * kDegToRad};

  const float last = LastAngle(n, p, q, sign);
  float cand[2][3];
  cand[0][r] = FindBestAngle(last, prev[r], kTwoPi);
  cand[1][r] = FindBestAngle(last - kPi, prev[r], kTwoPi);
  for (auto& k : cand) {
    float nk[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) nk[i][j] = n[i][j];
    RotateRows(nk, r, -k[r]);
    k[q] = FindBestAngle(MiddleAngle(nk, p, r, sign), prev[q], kTwoPi);
    RotateRows(nk, q, -k[q]);
    k[p] = FindBestAngle(FirstAngle(nk, p), prev[p], kTwoPi);
  }

  float w[3];
  UseClosest(cand[0][0], cand[0][1], cand[0][2], cand[1][0], cand[1][1], cand[1][2], prev[0],
             prev[1], prev[2], &w[0], &w[1], &w[2], gimbal);
  for (int i = 0; i < 3; ++i) angles[i] = w[gimbal[i]] * kRadToDeg;
}

void MAT_ExtractScales(const float m[4][4], float* sx, float* sy, float* sz) {
  Vec x, y, z;
  AxisImages(m, &x, &y, &z, sx, sy, sz);
  // The same triple product in three orders: the later ones only matter when
  // rounding makes the first non-negative.
  if (Triple(x, y, z) < 0.0)
    *sz = -*sz;
  else if (Triple(z, x, y) < 0.0)
    *sy = -*sy;
  else if (Triple(y, z, x) < 0.0)
    *sx = -*sx;
}

void MAT_Decompose(const float m[4][4], float* sx, float* sy, float* sz, float* rx, float* ry,
                   float* rz, float* tx, float* ty, float* tz) {
  const long xyz[3] = {0, 1, 2};
  MAT_DecomposeGimbal(xyz, m, sx, sy, sz, rx, ry, rz, tx, ty, tz);
}

void MAT_DecomposeNoNeg(const float m[4][4], float* sx, float* sy, float* sz, float* rx,
                        float* ry, float* rz, float* tx, float* ty, float* tz) {
  Vec x, y, z;
  AxisImages(m, &x, &y, &z, sx, sy, sz);
  float unscaled[4][4];
  Unscale(m, *sx, *sy, *sz, unscaled, tx, ty, tz);
  const long xyz[3] = {0, 1, 2};
  float angles[3];
  MAT_FindGimbalRots(unscaled, angles, xyz);
  *rx = angles[0];
  *ry = angles[1];
  *rz = angles[2];
}

void MAT_DecomposeGimbal(const long gimbal[3], const float m[4][4], float* sx, float* sy,
                         float* sz, float* rx, float* ry, float* rz, float* tx, float* ty,
                         float* tz) {
  MAT_ExtractScales(m, sx, sy, sz);
  float unscaled[4][4];
  Unscale(m, *sx, *sy, *sz, unscaled, tx, ty, tz);
  float angles[3] = {0.0f, 0.0f, 0.0f};
  MAT_FindGimbalRots(unscaled, angles, gimbal);
  RouteBySlot(gimbal, angles, rx, ry, rz);
}

void MAT_DecomposeGimbalSmart(const long gimbal[3], const float m[4][4], float* sx, float* sy,
                              float* sz, float* rx, float* ry, float* rz, float* tx,
                              float* ty, float* tz) {
  const float prev[3] = {*rx, *ry, *rz};
  MAT_ExtractScales(m, sx, sy, sz);
  float unscaled[4][4];
  Unscale(m, *sx, *sy, *sz, unscaled, tx, ty, tz);
  // Seeded with the previous angles so that a gimbal the extraction refuses
  // routes them back unchanged.
  float angles[3];
  for (int i = 0; i < 3; ++i) angles[i] = ValidCode(gimbal[i]) ? prev[gimbal[i]] : 0.0f;
  MAT_FindGimbalRotsSmart(unscaled, angles, gimbal, prev[0], prev[1], prev[2]);
  RouteBySlot(gimbal, angles, rx, ry, rz);
}

}  // extern "C"
