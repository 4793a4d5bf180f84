#pragma once

#include "GEOM.h"

// One triangle of a triangulated mesh: nine signed 64-bit words. The triangle
// number stays with its record when records are reordered, so it is the
// triangle's stable name; the neighbour words hold triangle numbers.
struct BTri {
  long reserved;      // nothing reads it; 0 as written by the triangulator
  long v[3];          // corner vertex indices, in the polygon's winding
  long elem;          // element (polygon) of the mesh the triangle came from
  long index;         // triangle number: position in the triangulator's output
  long neighbor[3];   // triangles across edges v0-v1, v1-v2, v2-v0; -1 for none
};
static_assert(sizeof(BTri) == 72, "a triangle record is nine 64-bit words");

// Turns the polygons of a mesh into triangle records. Candidates are the
// elements that are not deleted, are of polygon type (0 or 2) and have at
// least three corners. Members of the group "backface" are left out and, as a
// side effect, flagged deleted in the mesh.
//
// A polygon that its first corner sees whole becomes the fan (c0, c1, c2),
// (c0, c2, c3), …; any other (concave) polygon is cut into ears instead, so
// that its triangles cover it without overlap. Either way an n-gon gives
// n - 2 triangles with the polygon's winding.
class BTriangulate {
 public:
  explicit BTriangulate(GEOM* geom) : fGeom(geom), fTris(nullptr), fCount(0) {}

  // Stores a new array (array new, owned by the caller, who frees it with
  // array delete even when the count is 0) and its length; true. Each call
  // triangulates the whole mesh afresh. false, with nothing allocated, only
  // when an output pointer is null.
  bool Triangulate(BTri** tris, long* count);

 private:
  GEOM* fGeom;
  BTri* fTris;
  long fCount;
};
