#pragma once

#include "BVertex.h"
#include "GEOM.h"

struct EDGELIST;

// Shading data derived from a mesh: polygon normals, centroids, back-facing
// flags, smooth vertex normals and bump spaces.

// Directions in which the texture coordinates u and v grow.
struct BUMP_SPACE {
  VERTEX u;
  VERTEX v;
};

// One unit normal per element into out (room for numbElems). 0, or -1 when
// scratch memory is short.
int GEOM_CalcPolyNormals(GEOM* geom, VERTEX* out);
void GEOM_CalcPolyCentroids(GEOM* geom, VERTEX* centroids, T_VERTEX* texCentroids);
// 1 when the element's Newell normal points to +z.
int GEOM_IsElemBackFace(GEOM* geom, long i);
// Back-facing bits for the view matrix; 0, -1 null mesh, -2 null normals.
int GEOM_SetBackfacingFromView(GEOM* geom, VERTEX* normals, float (*view)[4]);
// Unit normals into normals and back-facing bits for the eye at (0, 0, 1.1).
int GEOM_SetBackfacing(GEOM* geom, VERTEX* normals);
// Counted block of numbVerts unit vertex normals (reuse resized, or new);
// null on failure, when reuse has been released.
VERTEX* GEOM_MakeVertexNormals(GEOM* geom, VERTEX* polyNormals, VERTEX* reuse);
VERTEX* GEOM_MakeVertexNormalsWithEdgelist(GEOM* geom, VERTEX* polyNormals, VERTEX* reuse,
                                           EDGELIST* edges);
// Counted block of one bump space per element; null without texture record.
BUMP_SPACE* GEOM_MakePolyBumpSpaces(GEOM* geom);
// New vertex normals to *out and, when vertSpaces is given, per-vertex bump
// spaces from the per-element ones. 1, or 0 on failure.
int GEOM_MakeVertexNormalsAndBumpSpaces(GEOM* geom, VERTEX* polyNormals, VERTEX** out,
                                        BUMP_SPACE* polySpaces, BUMP_SPACE* vertSpaces);
