#include "MATAlign.h"

#include <algorithm>
#include <cmath>

#include "MAT.h"
#include "MATH.h"

namespace {

const float kPi = 3.1415927f;
const float kRadToDeg = 57.295776f;

inline VERTEX Sub(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VERTEX Scaled(const VERTEX& a, float s) { return VERTEX{a.x * s, a.y * s, a.z * s}; }
inline float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return VERTEX{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline VERTEX Unit(const VERTEX& a) { return Scaled(a, MATH_FastSqrtInv(Dot(a, a))); }
inline void Normalise(VERTEX* v) { *v = Unit(*v); }

inline bool AllWithin(const VERTEX& v, float limit) {
  return v.x > -limit && v.x < limit && v.y > -limit && v.y < limit && v.z > -limit && v.z < limit;
}

inline float Snap(float v) { return std::fabs(v) < 1e-5f ? 0.0f : v; }
inline VERTEX Snapped(const VERTEX& v) { return VERTEX{Snap(v.x), Snap(v.y), Snap(v.z)}; }

// Half turn that carries the unit direction from onto its opposite. The axis
// starts from the given candidate (from's components rearranged) and is made
// perpendicular to from, since only a perpendicular axis turns from onto -from;
// for a direction along a coordinate axis the candidate already is. When the
// candidate is parallel to from, the coordinate axis least aligned with from
// gives the perpendicular. A zero direction has nothing to turn: identity.
void HalfTurn(const VERTEX& from, const VERTEX& candidate, float m[4][4]) {
  VERTEX axis = Sub(candidate, Scaled(from, Dot(candidate, from)));
  if (AllWithin(axis, 1e-5f)) {
    const float ax = std::fabs(from.x), ay = std::fabs(from.y), az = std::fabs(from.z);
    VERTEX e{0, 0, 0};
    if (ax <= ay && ax <= az)
      e.x = 1;
    else if (ay <= az)
      e.y = 1;
    else
      e.z = 1;
    axis = Cross(from, e);
  }
  if (Dot(axis, axis) == 0.0f) {
    MAT_Identity(m);
    return;
  }
  const VERTEX origin{0, 0, 0};
  MAT_ArbRot(&origin, &axis, m, kPi);
}

inline double Clamped(double cosine) { return std::min(1.0, std::max(-1.0, cosine)); }

}  // namespace

extern "C" {

void MAT_AlignVectors(VERTEX* from, VERTEX* to, float m[4][4]) {
  Normalise(from);
  Normalise(to);
  const VERTEX n = Cross(*from, *to);
  if (AllWithin(n, 1e-5f)) {
    if (Dot(*from, *to) > 0.0f)
      MAT_Identity(m);
    else
      HalfTurn(*from, VERTEX{from->y, from->z, from->x}, m);
    return;
  }
  const VERTEX axis = Unit(n);
  const float k = Dot(*from, *to);
  float angle;
  if (static_cast<double>(k) >= 0.9999999999)
    angle = 0.0f;
  else if (static_cast<double>(k) <= -0.9999999999)
    angle = 180.0f;
  else
    angle = std::acos(k) * kRadToDeg;
  MAT_AxisRot(&axis, m, angle);
}

void MAT_AlignVectorsPartial(VERTEX* from, VERTEX* to, float m[4][4], float fraction) {
  if (AllWithin(*from, 0.001f) || AllWithin(*to, 0.001f)) {
    MAT_Identity(m);
    return;
  }
  Normalise(from);
  Normalise(to);
  const VERTEX n = Cross(*from, *to);
  if (AllWithin(n, 0.001f)) {
    if (Dot(*from, *to) > 0.0f)
      MAT_Identity(m);
    else
      HalfTurn(*from, VERTEX{from->y + 0.1f, from->z, from->x}, m);
    return;
  }
  const VERTEX axis = Unit(n);
  const float perDegree = fraction * kRadToDeg;
  // Clamped: rounding can push the dot of unit vectors past 1.
  const float angle = static_cast<float>(std::acos(Clamped(Dot(*from, *to))) * perDegree);
  MAT_AxisRot(&axis, m, angle);
}

void MAT_AlignSystems(const VERTEX* origin1, const VERTEX* axisPoint1, const VERTEX* secondPoint1,
                      const VERTEX* origin2, const VERTEX* axisPoint2, const VERTEX* secondPoint2,
                      float m[4][4]) {
  VERTEX a1 = Snapped(Unit(Sub(*axisPoint1, *origin1)));
  const VERTEX a2 = Snapped(Unit(Sub(*secondPoint1, *origin1)));
  VERTEX b1 = Snapped(Unit(Sub(*axisPoint2, *origin2)));
  VERTEX b2 = Snapped(Unit(Sub(*secondPoint2, *origin2)));

  float primary[4][4];
  MAT_AlignVectors(&a1, &b1, primary);

  // Secondary directions made perpendicular to the common primary one.
  VERTEX a2r;
  MAT_VertTransform(&a2, &a2r, 1, primary);
  const float da = Dot(a2r, b1);
  if (da != 0.0f) a2r = Unit(Sub(a2r, Scaled(b1, da)));
  const float db = Dot(b2, b1);
  if (db != 0.0f) b2 = Unit(Sub(b2, Scaled(b1, db)));
  a2r = Snapped(a2r);

  // Opposite secondary directions (a target turned by half a turn about its
  // primary direction) need that half turn about the primary direction
  // itself: a half turn about any other axis across them would carry the
  // primary direction away again.
  const VERTEX ua = Unit(a2r), ub = Unit(b2);
  if (Dot(b1, b1) > 0.0f && AllWithin(Cross(ua, ub), 1e-5f) && Dot(ua, ub) < 0.0f) {
    const VERTEX origin{0, 0, 0};
    MAT_ArbRot(&origin, &b1, m, kPi);
  } else {
    MAT_AlignVectors(&a2r, &b2, m);
  }
  MAT_Concat4x4(primary, m, m);
}

void ComputeTrackballMat(const float p0[2], const float p1[2], int width, int height,
                         float m[4][4], const float center[2]) {
  const float w = static_cast<float>(width);
  const VERTEX e0{w - p0[0], p0[1], 0.0f};
  const VERTEX e1{w - p1[0], p1[1], 0.0f};

  float cx, cy, radius, zc;
  if (!center) {
    cx = 0.5f * w;
    cy = 0.5f * static_cast<float>(height);
    radius = w;
    zc = 0.5f * w;
  } else {
    cx = w - center[0];
    cy = center[1];
    const double half = 0.5f * w;
    const float shrunk =
        static_cast<float>((1.0 - std::fabs(static_cast<double>(cx) - half) / half) * w);
    radius = std::max(shrunk, 0.25f * w);
    zc = 0.5f * radius;
  }

  const VERTEX s{cx, cy, 0.0f};
  const VERTEX t{cx, cy, zc};
  VERTEX h0, h1;
  // A ray that misses the ball (only on a view too small to hold one) gives
  // no usable turn.
  if (!MATH_IntersectRaySphere(&e0, &t, &s, &h0, 1.5f * radius) ||
      !MATH_IntersectRaySphere(&e1, &t, &s, &h1, 1.5f * radius)) {
    MAT_Identity(m);
    return;
  }
  const VERTEX d0 = Unit(Sub(h0, s));
  const VERTEX d1 = Unit(Sub(h1, s));
  const float angle = static_cast<float>(std::acos(Clamped(Dot(d0, d1))));
  const VERTEX axis = Unit(Cross(d1, d0));
  MAT_AxisRot(&axis, m, angle * -kRadToDeg);
}

int MATH_GetBarycentricCoords3D(const VERTEX* triangle, const VERTEX* point, VERTEX* out) {
  if (!triangle || !point) return 0;
  const VERTEX& c0 = triangle[0];
  const VERTEX& c1 = triangle[1];
  const VERTEX& c2 = triangle[2];

  // Second corner to the origin, first edge to unit length.
  const VERTEX edge = Sub(c1, c0);
  const float inv = MATH_FastSqrtInv(Dot(edge, edge));
  float place[4][4], step[4][4];
  MAT_Translate(place, -c1.x, -c1.y, -c1.z);
  MAT_Scale(step, inv, inv, inv);
  MAT_Concat4x4(place, step, place);

  // First edge along +x.
  VERTEX from = edge, xAxis{1, 0, 0};
  MAT_AlignVectors(&from, &xAxis, step);
  MAT_Concat4x4(place, step, place);

  // The triangle's in-plane direction across that edge along +y.
  const VERTEX side = Sub(c2, c0);
  VERTEX across;
  MAT_VertTransform(&side, &across, 1, step);
  across.x = 0.0f;
  VERTEX yAxis{0, 1, 0};
  MAT_AlignVectors(&across, &yAxis, step);
  MAT_Concat4x4(place, step, place);

  VERTEX flat[3];
  MAT_VertTransform(triangle, flat, 3, place);
  VERTEX p;
  MAT_VertTransform(point, &p, 1, place);
  const float xy[2] = {p.x, p.y};
  return MATH_GetBarycentricCoords2D(flat, xy, out);
}

}  // extern "C"
