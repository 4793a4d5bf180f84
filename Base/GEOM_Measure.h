#pragma once

#include "BVertex.h"
#include "GEOM.h"

// Extents, centres and simple transforms of a mesh's vertices, the plane of a
// polygon, closest points and axis-aligned bounding boxes.

// Minimum x, y, z then maximum x, y, z. Empty: minima 1e15, maxima -1e15.
struct BOUNDING_BOX {
  float xmin, ymin, zmin;
  float xmax, ymax, zmax;
};

void GEOM_Scale(GEOM* geom, float factor);
void GEOM_Offset(GEOM* geom, float dx, float dy, float dz);
void GEOM_Center(GEOM* geom);
// Centres the vertex box and scales it so that its largest extent is 0.75.
void GEOM_ScaleToOne(GEOM* geom);
// Moves the mesh along y so that its lowest vertex lies at height.
void GEOM_SetFloor(GEOM* geom, float height);
void GEOM_ScaleMale(GEOM* geom);
void GEOM_ScaleFemale(GEOM* geom);

// Box of all vertices: minima, maxima, centre (all 0 without vertices).
void GEOM_Stats(GEOM* geom, float* minX, float* minY, float* minZ, float* maxX, float* maxY,
                float* maxZ, float* cX, float* cY, float* cZ);
// Box of the corners of the polygons (with linesToo also of lines).
void GEOM_Bounds(GEOM* geom, float* minX, float* minY, float* minZ, float* maxX, float* maxY,
                 float* maxZ, float* cX, float* cY, float* cZ, bool linesToo);
// The same over elements 0, step, 2 × step, …
void GEOM_BoundsPrecision(int step, GEOM* geom, float* minX, float* minY, float* minZ,
                          float* maxX, float* maxY, float* maxZ, float* cX, float* cY, float* cZ,
                          bool linesToo);
// Corner count of element i to *count and its corner positions to out.
void GEOM_GetCoords(GEOM* geom, long i, VERTEX* out, long* count);

// Newell normal of a polygon into a, b, c (d untouched); unit when normalize.
void GEOM_GetNormal(VERTEX* verts, long n, VECT4D* out, bool normalize);
// The unit Newell normal of the n corners verts[corners[k]] (verts[k] when
// corners is null) with the sums and their length worked out in double
// precision, for polygons so small or so large that the squared length of
// the single-precision sums underflows or overflows. false, with out zero,
// when the polygon has no direction (no area, or a corner at no finite
// place).
bool GEOM_WideUnitNormal(const VERTEX* verts, const long* corners, long n, VERTEX* out);
// Plane of a polygon: unit Newell normal and d = -mean(normal · vertex).
void GEOM_GetPleq(VERTEX* verts, int n, VECT4D* plane);
void GEOM_ClosestPointOnLine(VERTEX* a, VERTEX* b, VERTEX* p, VERTEX* out, float* dist);
// Replaces *point by the closest point of the polygon; 1.
int GEOM_ClosestPointOnPoly(VERTEX* verts, int n, VERTEX* point);

void GEOM_InitBBox(BOUNDING_BOX* box);
void GEOM_IncludeBBoxInBBox(BOUNDING_BOX* from, BOUNDING_BOX* into);
void GEOM_IncludeVertsInBBox(VERTEX* verts, int n, BOUNDING_BOX* box);
void GEOM_IncludeGeomInBBox(GEOM* geom, BOUNDING_BOX* box);
void GEOM_Build8VertsFromBBox(VERTEX* out, BOUNDING_BOX* box);
