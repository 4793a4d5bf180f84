#pragma once

#include "BVertex.h"

// 4x4 matrix toolkit on plain float arrays. A matrix is 16 floats row by row;
// points are row vectors transformed as p·M with the translation in row 3, and
// MAT_Concat4x4(A, B, out) gives A·B, so A acts first. Rotations are
// right-handed. MAT_Rotate and MAT_ArbRot take radians, MAT_AxisRot degrees.
// No function allocates a matrix or tests its pointers.

extern "C" {

void MAT_Copy(const float source[4][4], float destination[4][4]);
void MAT_Zero(float m[4][4]);
void MAT_Identity(float m[4][4]);
void MAT_Scale(float m[4][4], float sx, float sy, float sz);
void MAT_Translate(float m[4][4], float tx, float ty, float tz);

// axis is the character 'x', 'y' or 'z'; anything else leaves m untouched.
void MAT_Rotate(int axis, float m[4][4], float angle);
// Rotation about a unit axis, used as given; degrees.
void MAT_AxisRot(const VERTEX* axis, float m[4][4], float angle);
// Rotation about the direction from p1 to p2 (normalised here), through the
// origin; radians.
void MAT_ArbRot(const VERTEX* p1, const VERTEX* p2, float m[4][4], float angle);
// Rotation matrix of a unit quaternion given as x, y, z, w.
void MAT_FromQuat(float m[4][4], const float quat[4]);

// out = a·b; out may be a or b.
void MAT_Concat4x4(const float a[4][4], const float b[4][4], float out[4][4]);
// Affine product taking column 3 of a and b as (0, 0, 0, 1); out may be a or b.
void MAT_Concat4x3(const float a[4][4], const float b[4][4], float out[4][4]);
// destination = source with (tx, ty, tz) added to row 3.
void MAT_ConcatTranPost(const float source[4][4], float destination[4][4], float tx, float ty,
                        float tz);
void MAT_Transpose(const float source[4][4], float destination[4][4]);

// Inverts the n x n matrix (n·n floats row by row; callers pass n = 4).
// 0 on success, -1 when singular (destination then partly reduced).
int MAT_Inverse(int n, const float source[4][4], float destination[4][4]);

// Transforms count points by p·M and divides by w; destination may be source.
void MAT_VertTransform(const VERTEX* source, VERTEX* destination, long count, const float m[4][4]);
// As above without the divide; w of point i goes to w[i].
void MAT_VertTransformHomo(const VERTEX* source, VERTEX* destination, float* w, long count,
                           const float m[4][4]);

// 0 (m untouched) when aperture <= 0, else 1. focal 0 means orthographic.
int MAT_Perspective(float m[4][4], float aperture, float aspect, float focal);
void MAT_Viewport(float m[4][4], float left, float right, float bottom, float top, float aspect);
void MAT_HitherMat(float hither, float m[4][4]);
void MAT_Print(const float m[4][4]);

}  // extern "C"
