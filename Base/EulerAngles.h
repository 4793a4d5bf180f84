#pragma once

// Euler angles in all 24 axis orders, converted to and from rotation matrices
// and quaternions, and the quadrant-correct arc tangent the gimbal code uses.
//
// The matrices here are the 4x4 float matrices of the matrix toolkit, but the
// conversions read and write them in the column-vector sense (v' = M * v):
// the matrix of an order is the transpose of the row-vector matrix built for
// the same rotation. Only the upper-left 3x3 carries the rotation.

// Three angles in radians (first, second, third) and the order code in w,
// stored as a float and truncated back to an integer wherever it is read.
struct EulAngles {
  float x, y, z, w;
};

// Rotation quaternion with the scalar part last (x, y, z, w).
struct EulQuat {
  float x, y, z, w;
};

// Order code, from the lowest bit up:
//   bit 0  frame:      0 static (initial) axes, 1 rotating axes
//   bit 1  repetition: 0 three different axes, 1 first axis used again last
//   bit 2  parity:     0 even, 1 odd permutation of the axes
//   bits 3-4 inner axis index into {x, y, z, x}
// code = ((inner * 2 + parity) * 2 + repetition) * 2 + frame, 0..23.

extern "C" {

// Angle of (x, y) in radians in (-pi, pi]. Both arguments 0, or x = 0 with a
// NaN y, set errno to EDOM and give 0.
double MATH_atan2(double y, double x);

// Record of three angles and an order code.
EulAngles Eul_(float a, float b, float c, int order);

// Rotation matrix of the angles; row 3 and column 3 become (0, 0, 0, 1).
void Eul_ToHMatrix(EulAngles ea, float M[4][4]);

// Quaternion of the angles.
EulQuat Eul_ToQuat(EulAngles ea);

// Angles of the rotation in the upper-left 3x3 of M for the order; out->w is
// the order. Near gimbal lock the third angle is 0 and the first takes the
// whole turn about the shared axis.
void qeDecompMat(const float M[4][4], unsigned order, EulAngles* out);

// Angles of the quaternion's rotation; a zero quaternion gives no rotation.
EulAngles Eul_FromQuat(EulQuat q, int order);

}  // extern "C"
