#pragma once

#include "BVertex.h"

// Rotation quaternion (w, x, y, z), w the scalar part; the rotation by angle θ
// about a unit axis a is (cos θ/2, a·sin θ/2). Matrices are the row-vector 4x4
// matrices of the MAT_ functions, so Matrix() writes the transpose of the
// column-vector form. A plain value: default construction is the identity.
class BQuaternion {
 public:
  float w, x, y, z;

  BQuaternion() : w(1.0f), x(0.0f), y(0.0f), z(0.0f) {}
  BQuaternion(float w_, float x_, float y_, float z_) : w(w_), x(x_), y(y_), z(z_) {}

  void Components(float* w_, float* x_, float* y_, float* z_) const;

  // q·q.
  BQuaternion Square() const;
  // The conjugate: the inverse of unit quaternions only.
  BQuaternion Inverse() const;
  // Unit length; the identity when the length is 1e-6 or less or not a number.
  void Normalize();

  // The axis is used as given (not normalised); radians.
  void SetByAxisAndRotation(const VERTEX& axis, float angle);
  // 2·acos(w), radians.
  float Angle() const;
  // The vector part, unscaled (length sin θ/2 for a unit quaternion).
  void Axis(VERTEX& out) const;

  // From the rotation part (upper 3x3) of m.
  void SetByMatrix(const float m[4][4]);
  // The rotation matrix of this quaternion (any non-zero length).
  void Matrix(float m[4][4]) const;

  // Spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc,
  // with `spins` extra half-turns of the arc. Not renormalised.
  void Slerp(const BQuaternion& a, const BQuaternion& b, float t, int spins);
  // Catmull-Rom spline through q0..q3 built from slerps; t in 0..1 runs from
  // q1 to q2.
  void Spline(const BQuaternion& q0, const BQuaternion& q1, const BQuaternion& q2,
              const BQuaternion& q3, float t, int spins);

  // Sum of absolute component differences below 3e-6; q and -q differ.
  bool operator==(const BQuaternion& q) const;
};

BQuaternion operator*(float s, const BQuaternion& q);
BQuaternion operator*(const BQuaternion& q, float s);
BQuaternion operator+(const BQuaternion& a, const BQuaternion& b);
BQuaternion operator-(const BQuaternion& a, const BQuaternion& b);
// Hamilton product a·b.
BQuaternion operator*(const BQuaternion& a, const BQuaternion& b);
