/*
 * Converts rotations between quaternion, axis-and-angle and row-vector matrix form, and blends
 * them. Inverse, Angle and Slerp rely on unit length, and results are not renormalised unless
 * Normalize is called, so long chains of products can drift in length. Matrix divides the length
 * out itself. Spline is built wholly from Slerp, so a change to Slerp's sign or near-equal
 * handling shows there too.
 */
#include "BQuaternion.h"

#include <cmath>

namespace {
// Cyclic successor of an axis index, which keeps the signs in SetByMatrix right whichever axis is
// the largest.
const int kNext[3] = {1, 2, 0};
}

void BQuaternion::Components(float* w_, float* x_, float* y_, float* z_) const {
  *w_ = w;
  *x_ = x;
  *y_ = y;
  *z_ = z;
}

// For a unit quaternion this doubles the rotation angle: the square of a 90 degree turn is a 180
// degree turn about the same axis.
BQuaternion BQuaternion::Square() const {
  return BQuaternion(w * w - x * x - y * y - z * z, 2.0f * w * x, 2.0f * w * y, 2.0f * w * z);
}

BQuaternion BQuaternion::Inverse() const { return BQuaternion(w, -x, -y, -z); }

void BQuaternion::Normalize() {
  const float n = std::sqrt(w * w + x * x + y * y + z * z);
  // A NaN length fails this comparison too and so ends in the identity branch.
  if (n > 1e-6f) {
    w /= n;
    x /= n;
    y /= n;
    z /= n;
  } else {
    *this = BQuaternion();
  }
}

// A quarter turn about (0, 0, 1) gives w = z = 0.7071 and x = y = 0. An axis that is not of unit
// length gives a quaternion that is not either.
void BQuaternion::SetByAxisAndRotation(const VERTEX& axis, float angle) {
  const double half = static_cast<double>(angle) / 2.0;
  const float s = static_cast<float>(std::sin(half));
  w = static_cast<float>(std::cos(half));
  x = axis.x * s;
  y = axis.y * s;
  z = axis.z * s;
}

float BQuaternion::Angle() const {
  // Rounding can carry w of a unit quaternion just past ±1.
  double c = w;
  // acos gives NaN outside -1 to 1, so the clamp keeps the result within 0 to 2π.
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  return static_cast<float>(2.0 * std::acos(c));
}

void BQuaternion::Axis(VERTEX& out) const { out = VERTEX{x, y, z}; }

void BQuaternion::SetByMatrix(const float m[4][4]) {
  const float trace = m[0][0] + m[1][1] + m[2][2];
  // For a rotation matrix the trace is 4w² - 1, so r is 2w and f is 1/(4w). The identity has trace
  // 3, giving r = 2 and w = 1.
  if (trace > 0.0f) {
    const double r = std::sqrt(static_cast<double>(trace) + 1.0);
    const double f = 0.5 / r;
    w = static_cast<float>(r * 0.5);
    x = static_cast<float>(static_cast<double>(m[1][2] - m[2][1]) * f);
    y = static_cast<float>(static_cast<double>(m[2][0] - m[0][2]) * f);
    z = static_cast<float>(static_cast<double>(m[0][1] - m[1][0]) * f);
    return;
  }
  // Here w is small, so the largest diagonal element picks the component to divide by, which keeps
  // r well away from 0. A half turn about x has diagonal 1, -1, -1: i is 0, r is 2, and the result
  // is x = 1, w = 0.
  int i = m[1][1] > m[0][0] ? 1 : 0;
  if (m[2][2] > m[i][i]) i = 2;
  const int j = kNext[i], k = kNext[j];
  const float r = static_cast<float>(std::sqrt(static_cast<double>(m[i][i] - (m[j][j] + m[k][k]) + 1.0f)));
  const float f = 0.5f / r;
  float v[3];
  v[i] = r * 0.5f;
  w = (m[j][k] - m[k][j]) * f;
  v[j] = (m[i][j] + m[j][i]) * f;
  v[k] = (m[i][k] + m[k][i]) * f;
  x = v[0];
  y = v[1];
  z = v[2];
}

void BQuaternion::Matrix(float m[4][4]) const {
  // Dividing by the squared length makes the scale of the quaternion cancel out. A quarter turn
  // about z gives the first row (0, 1, 0), so the row vector (1, 0, 0) turns into (0, 1, 0).
  const double s = 2.0f / (w * w + x * x + y * y + z * z);
  const double dw = w, dx = x, dy = y, dz = z;
  const double xx = dx * dx * s, yy = dy * dy * s, zz = dz * dz * s;
  const double xy = dx * dy * s, xz = dx * dz * s, yz = dy * dz * s;
  const double wx = dw * dx * s, wy = dw * dy * s, wz = dw * dz * s;
  m[0][0] = static_cast<float>(1.0 - (yy + zz));
  m[0][1] = static_cast<float>(xy + wz);
  m[0][2] = static_cast<float>(xz - wy);
  m[0][3] = 0.0f;
  m[1][0] = static_cast<float>(xy - wz);
  m[1][1] = static_cast<float>(1.0 - (xx + zz));
  m[1][2] = static_cast<float>(yz + wx);
  m[1][3] = 0.0f;
  m[2][0] = static_cast<float>(xz + wy);
  m[2][1] = static_cast<float>(yz - wx);
  m[2][2] = static_cast<float>(1.0 - (xx + yy));
  m[2][3] = 0.0f;
  m[3][0] = 0.0f;
  m[3][1] = 0.0f;
  m[3][2] = 0.0f;
  m[3][3] = 1.0f;
}

void BQuaternion::Slerp(const BQuaternion& a, const BQuaternion& b, float t, int spins) {
  float c = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  const bool flip = c < 0.0f;
  // q and -q are the same rotation; a negative dot product means the other sign of b is nearer.
  if (flip) c = -c;
  double alpha;
  float beta;
  // Nearly equal inputs are blended linearly, because sin(theta) would be close to 0; spins has no
  // effect then. A c rounded above 1 also comes here and never reaches acos.
  if (1.0 - static_cast<double>(c) < static_cast<double>(1e-6f)) {
    alpha = 1.0 - static_cast<double>(t);
    beta = t;
  } else {
    const double theta = std::acos(static_cast<double>(c));
    const double phi = theta + static_cast<double>(static_cast<float>(spins) * 3.14159274f);
    const double sinTheta = std::sin(theta);
    alpha = static_cast<float>(std::sin(theta - t * phi) / sinTheta);
    beta = static_cast<float>(std::sin(t * phi) / sinTheta);
  }
  if (flip) beta = -beta;
  // a and b may be this quaternion.
  const BQuaternion r(static_cast<float>(alpha * a.w + static_cast<double>(beta * b.w)),
                      static_cast<float>(alpha * a.x + static_cast<double>(beta * b.x)),
                      static_cast<float>(alpha * a.y + static_cast<double>(beta * b.y)),
                      static_cast<float>(alpha * a.z + static_cast<double>(beta * b.z)));
  *this = r;
}

void BQuaternion::Spline(const BQuaternion& q0, const BQuaternion& q1, const BQuaternion& q2,
                         const BQuaternion& q3, float t, int spins) {
  // At t = 0 with no spins, a and b are both q1, so the result is q1; at t = 1, b and c are both
  // q2. The factors 1 + t and t - 1 extrapolate on purpose.
  BQuaternion a, b, c, d, e;
  a.Slerp(q0, q1, 1.0f + t, spins);
  b.Slerp(q1, q2, t, spins);
  c.Slerp(q2, q3, t - 1.0f, spins);
  d.Slerp(a, b, (1.0f + t) * 0.5f, spins);
  e.Slerp(b, c, 0.5f * t, spins);
  Slerp(d, e, t, spins);
}

bool BQuaternion::operator==(const BQuaternion& q) const {
  return std::fabs(w - q.w) + std::fabs(x - q.x) + std::fabs(y - q.y) + std::fabs(z - q.z) < 3e-6f;
}

BQuaternion operator*(float s, const BQuaternion& q) { return BQuaternion(s * q.w, s * q.x, s * q.y, s * q.z); }

BQuaternion operator*(const BQuaternion& q, float s) { return BQuaternion(q.w * s, q.x * s, q.y * s, q.z * s); }

BQuaternion operator+(const BQuaternion& a, const BQuaternion& b) {
  return BQuaternion(a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z);
}

BQuaternion operator-(const BQuaternion& a, const BQuaternion& b) {
  return BQuaternion(a.w - b.w, a.x - b.x, a.y - b.y, a.z - b.z);
}

// Order matters: the product turns by b first and then by a, so its Matrix is that of b times that
// of a.
BQuaternion operator*(const BQuaternion& a, const BQuaternion& b) {
  return BQuaternion(a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
                     a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                     a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
                     a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x);
}
