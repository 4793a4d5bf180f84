// Smooth polygons: a quadrilateral (or triangle) whose vertex normals bend
// it into a bicubic Bezier patch. It is bounded like a polygon with a
// margin for the bulge and becomes a patch at its first split or dice.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TR_Objects.h"
#include "TR_Pipeline.h"
#include "TR_Stores.h"
#include "TR_World.h"

namespace {

// Control-vertex parameters of the patch (single-precision thirds as the
// engine has always used them).
const float kAt[4] = {0.0f, 0.3333f, 0.6666f, 1.0f};

// The corner control vertices and the three neighbours each pulls onto
// its tangent plane.
const int kCorner[4] = {0, 3, 12, 15};
// Row k belongs to corner k of the cell, with control vertices numbered row * 4 + column. Each of
// the twelve non-corner vertices appears once, so no vertex is pulled by two corners.
const int kNeighbours[4][3] = {{1, 4, 5}, {2, 7, 6}, {8, 13, 9}, {11, 14, 10}};

// Turns the polygon into one 4 x 4 patch per motion sample. Returns 0 on success, 2 when memory
// runs out and 3 when there is nothing to convert. An object without primData but with grids
// counts as already converted, so repeated calls do no harm. On failure the object is unchanged,
// because its fields are replaced only after every sample has been built.
int convert(TR_World* world, TR_Object* object, float const* weights) {
  if (!world || !object) return 3;
  if (!object->primData) return object->grids ? 0 : 3;
  const int samples = object->motionSamples > 0 ? object->motionSamples : 1;
  TR_Grid* grids = static_cast<TR_Grid*>(calloc(size_t(samples), sizeof(TR_Grid)));
  if (!grids) return 2;
  TR_Attribute const* attribute = TR_objects_attribute(world, int(object->attributeIndex));
  TR_polyCV const* corners = static_cast<TR_polyCV const*>(object->primData);
  for (int s = 0; s < samples; ++s) {
    TR_CV cell[4];
    memset(cell, 0, sizeof(cell));
    for (int i = 0; i < 4; ++i) {
      // The corners lie four per motion sample, so sample 1 reads entries 4 to 7.
      TR_polyCV const& p = corners[4 * s + i];
      memcpy(cell[i].P, p.P, sizeof(p.P));
      memcpy(cell[i].screenP, p.screenP, sizeof(p.screenP));
      memcpy(cell[i].PRef, p.PRef, sizeof(p.PRef));
      memcpy(cell[i].N, p.N, sizeof(p.N));
      memcpy(cell[i].Ng, p.N, sizeof(p.N));
      memcpy(cell[i].NgOrig, p.N, sizeof(p.N));
      cell[i].s = p.s;
      cell[i].t = p.t;
    }
    TR_CV* cvs = static_cast<TR_CV*>(calloc(16, sizeof(TR_CV)));
    if (!cvs) {
      for (int k = 0; k < s; ++k) free(grids[k].cvs);
      free(grids);
      return 2;
    }
    // Starts from the flat bilinear surface; the corners stay where this puts them and only their
    // neighbours are moved afterwards.
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) cvs[j * 4 + i] = TR_CV_bilerp(kAt[i], kAt[j], cell, 1);
    for (int k = 0; k < 4; ++k) {
      const TR_point3f n = TR_worldToObjectV_ASI(attribute, 0, TR_point3f{cell[k].N[0], cell[k].N[1], cell[k].N[2]});
      // A corner without a normal has no tangent plane, so its neighbours keep their bilinear
      // places.
      if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) continue;
      float const* Pk = cell[k].P;
      // Puts the plane n.x + d = 0 through the corner: n = (0, 0, 1) at (2, 3, 5) gives d = -5,
      // the plane z = 5.
      const float d = -(n.x * Pk[0] + n.y * Pk[1] + n.z * Pk[2]);
      for (int neighbour : kNeighbours[k]) {
        float* P = cvs[neighbour].P;
        TR_point3f q{P[0], P[1], P[2]};
        if (weights)
          q = TR_smoothPolygon_computeTangents(TR_point3f{Pk[0], Pk[1], Pk[2]}, q, n, d, weights[k]);
        else
          TR_rayPlaneIntersect(&q, n, n, d);
        // Only the position moves; the other interpolated values of the control vertex stay as
        // they were.
        P[0] = q.x, P[1] = q.y, P[2] = q.z;
      }
    }
    grids[s] = TR_Grid{4, 4, cvs};
  }
  // The corner data must be a heap block of the object's own, since it is freed here. From now on
  // the grids hold the shape.
  free(object->primData);
  object->primData = nullptr;
  object->grids = grids;
  object->motionSamples = samples;
  // With these four functions replaced, later calls through the object treat it as a patch mesh
  // and no longer come through the smooth-polygon versions.
  object->boundFunc = TR_patchMesh_bound;
  object->areaFunc = TR_patchMesh_area;
  object->splitFunc = TR_patchMesh_split;
  object->diceFunc = TR_patchMesh_dice;
  TR_objects_setScreenMove(world, object);
  return 0;
}

void discard(TR_World* world, TR_Object* object, int result) {
  TR_handleError(world, result);
  TR_objects_remove(world, object);
}
}  // namespace

// Brings b onto the plane along n, then scales its distance from a by w. With a at the origin and
// b landing on (3, 0, 0), w = 0.5 gives (1.5, 0, 0) and w = 1 keeps the landing point. The floor
// of 1e-5 stops a zero or negative weight from putting the point on or behind a.
TR_point3f TR_smoothPolygon_computeTangents(TR_point3f a, TR_point3f b, TR_point3f n, float d, float w) {
  TR_rayPlaneIntersect(&b, n, n, d);
  const float k = std::max(w, 1e-5f);
  return TR_point3f{a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k, a.z + (b.z - a.z) * k};
}

int TR_smoothPolygon_convertBilinearToBezier(TR_World* world, TR_Object* object) {
  return convert(world, object, nullptr);
}

int TR_smoothPolygon_convertBilinearToBezier_w(TR_World* world, TR_Object* object, float const weights[4]) {
  return convert(world, object, weights);
}

void TR_smoothPolygon_bound(TR_World* world, TR_Object* object) {
  TR_polygon_bound(world, object);
  // Checked after the polygon's own bound, as a released object or one without corner data has no
  // rectangle to widen.
  if (!object || (object->flags & TR_OBJ_RELEASED) || !object->primData) return;
  // The bulge of the patch stays within a third of the larger raster side.
  TR_Rect& r = object->screenRect;
  // A rectangle from 0 to 90 across and 0 to 30 down gets m = 29.97, and so reaches from -29.97 to
  // 119.97 across and -29.97 to 59.97 down.
  const float m = std::max(0.333f * (r.right - r.left), 0.333f * (r.bottom - r.top));
  r = TR_Rect{r.left - m, r.top - m, r.right + m, r.bottom + m};
  object->minZ -= m;
}

float TR_smoothPolygon_area(TR_World* world, TR_Object* object) { return TR_polygon_area(world, object); }

// Converts first, then splits as a patch mesh. Results 0 and 4 leave the object alone; any other
// result reports the error and removes the object, so the caller must not use it afterwards. Both
// outputs are null unless the split succeeds.
int TR_smoothPolygon_split(TR_World* world, TR_Object* object, TR_Object** first, TR_Object** second) {
  if (first) *first = nullptr;
  if (second) *second = nullptr;
  int result = convert(world, object, nullptr);
  if (result == 0) {
    if (object->flags & TR_OBJ_RELEASED) return 0;
    result = TR_patchMesh_split(world, object, first, second);
    if (result == 0) return 0;
    if (first) *first = nullptr;
    if (second) *second = nullptr;
    if (result == 4) return 4;
  }
  discard(world, object, result);
  return result;
}

// A failed conversion has already been reported and the object removed, so it returns 0 as if
// done. Of the dicing results only 2 reaches the caller.
int TR_smoothPolygon_dice(TR_World* world, TR_Object* object) {
  const int result = convert(world, object, nullptr);
  if (result != 0) {
    discard(world, object, result);
    return 0;
  }
  if (!(object->flags & TR_OBJ_RELEASED) && TR_objects_dice(world, object) == 2) return 2;
  return 0;
}
