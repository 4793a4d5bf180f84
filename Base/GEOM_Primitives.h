#pragma once

#include "BVertex.h"
#include "GEOM.h"

// Meshes built from other data: tubes around polylines, a cube, an axis cross,
// and a plane fitted to points.

// Builds a new mesh (through *out) of tubes of quads around the polylines of
// geom: the elements that are not deleted, of type GEOM_ELEM_LINE, with at
// least 2 corners that all use vertices of the mesh, and whose points are not
// all one point. Each tube has `segments` vertices per ring and one ring per
// line point, its radius going from startWidth / 2 towards endWidth / 2
// (ring j of c at j / c of the way). pointedEnd collapses the last ring into
// the last point; shiftToSurface moves every ring sideways by its radius so
// that the line runs along the tube's surface; reverse turns every quad
// round (leaving an empty group "reverseMe"). With makeTexture every ring
// gets a texture vertex (e / (E − 1), j / (c − 1)) for line element e of E.
// Returns 0; -1 null geom or out; -3 or -4 the texture record or arrays could
// not be made.
long GEOM_ExtrudePyramidal(GEOM* geom, float startWidth, float endWidth, long segments,
                           bool pointedEnd, bool makeTexture, GEOM** out, bool shiftToSurface,
                           bool reverse);

// An axis-aligned cube of edge `size` around centre: six quads facing
// outwards, 32 group slots, no materials.
GEOM* GEOM_Cube(VERTEX& centre, float size);
// Three lines of length 2 * size along the axes through the origin, with the
// material "Preview"; null on failure.
GEOM* GEOM_MakeOriginGeom(float size);
// Fits a·x + b·y + c·z + d = 0 to n vertices ((a, b, c) of unit length);
// non-zero on success, 0 when it fails or nothing could be fitted.
int GEOM_BestFitPlane(VERTEX* verts, int n, VECT4D* plane);
