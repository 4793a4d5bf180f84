#pragma once

#include "BVertex.h"

// Scalar and geometry helpers: a table-driven sine and cosine, square-root
// shorthands, line, plane, polygon and sphere intersections, areas,
// barycentric coordinates, a perpendicular vector and a plane fit.
// Computation is in single precision unless a function says otherwise.

extern "C" {

// Trigonometry by table lookup (no interpolation). The table (about 14.7 MB)
// is built once, on first use or by MATH_BuildSinTable, safely from any
// thread; MATH_Dispose frees it and must not race with a lookup.
void MATH_BuildSinTable(void);
float MATH_Sin(double x);
float MATH_Cos(double x);
void MATH_Dispose(void);

// 1/sqrt(x), 0 when sqrt(x) is 0 (so a zero vector stays zero).
float MATH_FastSqrtInv(float x);
float MATH_FastSqrtI(float x);
void MATH_buildSqrtTable(void);

// Results: 1 for yes, 0 for no.
int MATH_IntersectLine2d(float* outX, float* outY, float x1, float y1, float x2, float y2,
                         float x3, float y3, float x4, float y4);
int MATH_IntersectPlaneLine(const VECT4D* plane, const VERTEX* p0, const VERTEX* p1, VERTEX* out);
int MATH_PointOnSeg3D(const VERTEX* a, const VERTEX* b, const VERTEX* p, float tolerance);
int MATH_InsidePoly3D(const VERTEX* corners, int n, const VECT4D* plane, const VERTEX* p);
int MATH_IntersectLinePoly3D(const VERTEX* p0, const VERTEX* p1, const VERTEX* corners, int n,
                             const VECT4D* plane, VERTEX* out);
int MATH_IntersectRaySphere(const VERTEX* origin, const VERTEX* through, const VERTEX* center,
                            VERTEX* out, float radius);

float MATH_AreaOfPolygon(int n, const VERTEX* corners, VERTEX normal);
float MATH_TriangleArea(const VERTEX* a, const VERTEX* b, const VERTEX* c);
float MATH_TriangleAreaFromLengths(float a, float b, float c);
float MATH_Dist2D(float x1, float y1, float x2, float y2);

void MATH_Barycentric(float* u, float* v, float* w, float x0, float y0, float x1, float y1,
                      float x2, float y2, float px, float py);
int MATH_GetBarycentricCoords2D(const VERTEX* triangle, const float* point, VERTEX* out);
void MATH_BarycentricToCartesian(const VERTEX* weights, const VERTEX* triangle, VERTEX* out);

void MATH_GetPerpendicularVector(const VERTEX* a, const VERTEX* b, VERTEX* out, float scale);
void MATH_GetPleq(const VERTEX* points, int n, VECT4D* plane);

}  // extern "C"
