#pragma once

#include <cstdint>

#include "BVertex.h"
#include "GEOM.h"

// Welding vertices that lie within the global weld tolerance of each other,
// tessellation of polygons with many corners, and builders that append raw
// elements or make a mesh with its arrays sized in advance.

// One record per mesh vertex while a weld runs.
struct WELD_RECORD {
  float x, y, z;  // the vertex position
  float a, b, c;  // the caller's attribute triple, when given
  long source;    // the vertex's index in the mesh
  long target;    // the vertex it is merged into
};

// Input of GEOM_AddModelTriangle.
struct _ModelTriangle {
  int32_t unused;
  VERTEX verts[3];
  VERTEX normals[3];
  T_VERTEX tverts[3];
};

// qsort comparisons of WELD_RECORDs with the weld tolerance.
int vertSortX(const void* a, const void* b);
int vertMapCompare(const void* a, const void* b);
int vertMapCompareNoNorm(const void* a, const void* b);
int indexCompare(const void* a, const void* b);
bool vertSame(const WELD_RECORD* a, const WELD_RECORD* b);

// Merges vertices within the tolerance (and, with attributes, whose triples
// match too) by redirecting corners; with a group name only the corners of
// that group's elements change. map (room for numbVerts) receives the vertex
// each vertex was merged into. Vertices are not removed. Meshes with several
// normals are left with the single normal (0, 0, 1). 0; -1 null mesh; -2 the
// weld records cannot be allocated (the mesh is unchanged).
int GEOM_Weld(GEOM* geom, VERTEX* attributes, const char* group, long* map);
int GEOM_WeldVertex(GEOM* geom, VERTEX* attributes, long* map);
int GEOM_WeldGroup(GEOM* geom, VERTEX* attributes, const char* group);

// Splits every polygon of more than cornerLimit corners (at least 3) by
// clipping convex corners. perElement (may be null or point to null) is a
// counted block of one VERTEX per element, kept in step with the elements.
void GEOM_Tessellate(GEOM* geom, long cornerLimit, VERTEX** perElement);

// Appends one element of n corners, each with a vertex (and a normal and a
// texture vertex, when given) of its own.
void GEOM_AddCoords(GEOM* geom, VERTEX* verts, T_VERTEX* texture, int n, char type,
                    VERTEX* normals);
// Appends one triangle with its own vertices, normals and texture vertices.
// 0; -1 null argument; -2 vertices or normals, -3 texture vertices could not
// be appended (or the mesh has no texture record); -4 the element could not
// be added.
int GEOM_AddModelTriangle(GEOM* geom, _ModelTriangle* triangle, short material);
// A new mesh with elements × cornersPerElement vertices and corners and
// zeroed elements (and as many texture vertices and indices with a range per
// element when withTexture); null on failure.
GEOM* GEOM_PreAllocate(long elements, long cornersPerElement, int withTexture);
