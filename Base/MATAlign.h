#pragma once

#include "BVertex.h"

// Rotations built from directions rather than angles, on the 4x4 float
// matrices of MAT.h (row vectors, p·M). Every result is a pure rotation with
// no translation; a caller turning about a pivot adds the translations.

extern "C" {

// m turns the direction of from onto the direction of to. Both vectors are
// normalised in place.
void MAT_AlignVectors(VERTEX* from, VERTEX* to, float m[4][4]);

// m turns from towards to by fraction of the angle between them (0 gives the
// identity, 1 the whole way); opposite directions give a half turn whatever
// the fraction. Both vectors are normalised in place unless either is almost
// zero, in which case m is the identity and they are left alone.
void MAT_AlignVectorsPartial(VERTEX* from, VERTEX* to, float m[4][4], float fraction);

// m turns the first system's primary direction (origin1 to axisPoint1) onto
// the second's and then turns about it so that the secondary directions
// (origin to secondPoint) agree. The points are only read.
void MAT_AlignSystems(const VERTEX* origin1, const VERTEX* axisPoint1, const VERTEX* secondPoint1,
                      const VERTEX* origin2, const VERTEX* axisPoint2, const VERTEX* secondPoint2,
                      float m[4][4]);

// Virtual-trackball rotation for a drag from p0 to p1 on a view of the given
// size; center (may be null) moves the ball's centre on the view.
void ComputeTrackballMat(const float p0[2], const float p1[2], int width, int height,
                         float m[4][4], const float center[2]);

// Barycentric weights of point in the 3D triangle (three corners): 1 inside,
// 0 outside (weights as the 2D function gives them) or when a pointer is null.
int MATH_GetBarycentricCoords3D(const VERTEX* triangle, const VERTEX* point, VERTEX* out);

}  // extern "C"
