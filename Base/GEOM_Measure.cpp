/*
 * Measures and moves mesh vertices, and finds the planes and closest points of single polygons.
 * The whole-mesh functions do nothing, or report zeros, without vertices; otherwise one pass
 * measures and a further one writes positions back in place. The bounds taken by element go
 * through the corner list instead, so loose vertices do not count. The closest-point search builds
 * the plane first, projects onto it and falls back on the edges. A BOUNDING_BOX can grow over
 * several calls and needs GEOM_InitBBox before the first.
 */
#include "GEOM_Measure.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "MATH.h"

namespace {

const float kHuge = 1e15f;

bool HasVerts(const GEOM* g) { return g && g->numbVerts > 0 && g->verts; }

// Starts inverted, lo above hi, so that the first vertex replaces both ends; the two tests in
// Include are separate for that reason. Left empty, its centre is 0, since 1e15 and -1e15 cancel.
struct Box {
  float lo[3] = {kHuge, kHuge, kHuge};
  float hi[3] = {-kHuge, -kHuge, -kHuge};

  void Include(const VERTEX& v) {
    const float c[3] = {v.x, v.y, v.z};
    for (int k = 0; k < 3; ++k) {
      if (c[k] < lo[k]) lo[k] = c[k];
      if (c[k] > hi[k]) hi[k] = c[k];
    }
  }
  float Centre(int k) const { return (lo[k] + hi[k]) * 0.5f; }
};

void Write(const Box& b, float* minX, float* minY, float* minZ, float* maxX, float* maxY,
           float* maxZ, float* cX, float* cY, float* cZ) {
  *minX = b.lo[0];
  *minY = b.lo[1];
  *minZ = b.lo[2];
  *maxX = b.hi[0];
  *maxY = b.hi[1];
  *maxZ = b.hi[2];
  *cX = b.Centre(0);
  *cY = b.Centre(1);
  *cZ = b.Centre(2);
}

Box VertexBox(const GEOM* g) {
  Box b;
  for (long i = 0; i < g->numbVerts; ++i) b.Include(g->verts[i]);
  return b;
}

inline float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Shifts y by a and z by b before scaling, so the shifts are in the mesh's old units; x is just
// scaled. With GEOM_ScaleMale's numbers a y of 0 becomes 4.307405 * 0.01595507, about 0.0687.
void ScaleAbout(GEOM* g, double s, double a, double b) {
  if (!HasVerts(g)) return;
  for (long i = 0; i < g->numbVerts; ++i) {
    VERTEX& v = g->verts[i];
    v.x = static_cast<float>((v.x + 0.0) * s);
    v.y = static_cast<float>((v.y + a) * s);
    v.z = static_cast<float>((v.z + b) * s);
  }
}

}  // namespace

// ---- transforms -------------------------------------------------------------

void GEOM_Scale(GEOM* geom, float factor) {
  if (!HasVerts(geom) || factor == 1.0f) return;
  for (long i = 0; i < geom->numbVerts; ++i) {
    geom->verts[i].x *= factor;
    geom->verts[i].y *= factor;
    geom->verts[i].z *= factor;
  }
}

void GEOM_Offset(GEOM* geom, float dx, float dy, float dz) {
  if (!HasVerts(geom)) return;
  for (long i = 0; i < geom->numbVerts; ++i) {
    geom->verts[i].x += dx;
    geom->verts[i].y += dy;
    geom->verts[i].z += dz;
  }
}

void GEOM_Center(GEOM* geom) {
  if (!HasVerts(geom)) return;
  const Box b = VertexBox(geom);
  // Brings the middle of the box to the origin, not the mean of the vertices: x from 2 to 6 ends
  // up from -2 to 2.
  GEOM_Offset(geom, -b.Centre(0), -b.Centre(1), -b.Centre(2));
}

void GEOM_ScaleToOne(GEOM* geom) {
  if (!HasVerts(geom)) return;
  float lo[3] = {100000.0f, 100000.0f, 100000.0f};
  float hi[3] = {-100000.0f, -100000.0f, -100000.0f};
  for (long i = 0; i < geom->numbVerts; ++i) {
    const float c[3] = {geom->verts[i].x, geom->verts[i].y, geom->verts[i].z};
    for (int k = 0; k < 3; ++k) {
      if (c[k] < lo[k]) lo[k] = c[k];
      if (c[k] > hi[k]) hi[k] = c[k];
    }
  }
  float largest = 0.0f;
  for (int k = 0; k < 3; ++k) {
    if (hi[k] - lo[k] > largest) largest = hi[k] - lo[k];
  }
  // Vertices that share one position have no extent to divide by; such a mesh is not even centred.
  if (largest == 0.0f) return;
  // One factor for the three axes keeps the proportions: extents 2, 4 and 1 give 0.1875, hence
  // 0.375, 0.75 and 0.1875.
  const float s = 0.75f / largest;
  const float cx = (lo[0] + hi[0]) * 0.5f, cy = (lo[1] + hi[1]) * 0.5f, cz = (lo[2] + hi[2]) * 0.5f;
  for (long i = 0; i < geom->numbVerts; ++i) {
    VERTEX& v = geom->verts[i];
    v.x = (v.x - cx) * s;
    v.y = (v.y - cy) * s;
    v.z = (v.z - cz) * s;
  }
}

void GEOM_SetFloor(GEOM* geom, float height) {
  if (!HasVerts(geom)) return;
  float lowest = kHuge;
  for (long i = 0; i < geom->numbVerts; ++i) {
    if (geom->verts[i].y < lowest) lowest = geom->verts[i].y;
  }
  const float shift = lowest - height;
  for (long i = 0; i < geom->numbVerts; ++i) geom->verts[i].y -= shift;
}

void GEOM_ScaleMale(GEOM* geom) { ScaleAbout(geom, 0.01595507, 4.307405, -0.6555152); }

void GEOM_ScaleFemale(GEOM* geom) { ScaleAbout(geom, 0.01631606, 4.791225, -0.5134778); }

// ---- measures ---------------------------------------------------------------

void GEOM_Stats(GEOM* geom, float* minX, float* minY, float* minZ, float* maxX, float* maxY,
                float* maxZ, float* cX, float* cY, float* cZ) {
  if (!HasVerts(geom)) {
    *minX = *minY = *minZ = *maxX = *maxY = *maxZ = *cX = *cY = *cZ = 0.0f;
    return;
  }
  Write(VertexBox(geom), minX, minY, minZ, maxX, maxY, maxZ, cX, cY, cZ);
}

void GEOM_Bounds(GEOM* geom, float* minX, float* minY, float* minZ, float* maxX, float* maxY,
                 float* maxZ, float* cX, float* cY, float* cZ, bool linesToo) {
  GEOM_BoundsPrecision(1, geom, minX, minY, minZ, maxX, maxY, maxZ, cX, cY, cZ, linesToo);
}

void GEOM_BoundsPrecision(int step, GEOM* geom, float* minX, float* minY, float* minZ,
                          float* maxX, float* maxY, float* maxZ, float* cX, float* cY, float* cZ,
                          bool linesToo) {
  // Returning here leaves the outputs as the caller set them, where GEOM_Stats would zero them. If
  // elements exist but none qualifies, the empty Box is written: minima 1e15, maxima -1e15, centre
  // 0.
  if (!geom || !geom->elems || !HasVerts(geom)) return;
  if (step < 1) step = 1;  // a step of 0 would never advance
  Box b;
  for (long i = 0; i < geom->numbElems; i += step) {
    const ELEMENT* e = geom->ElemAt(i);
    if (e->flags & GEOM_ELEM_DELETED) continue;
    if (e->numbSets < 3) continue;
    const bool polygon = e->type == GEOM_ELEM_POLY_O || e->type == GEOM_ELEM_POLY;
    if (!polygon && !(linesToo && e->type == GEOM_ELEM_LINE)) continue;
    for (long c = 0; c < e->numbSets; ++c) b.Include(geom->verts[geom->sets[e->start + c]]);
  }
  Write(b, minX, minY, minZ, maxX, maxY, maxZ, cX, cY, cZ);
}

void GEOM_GetCoords(GEOM* geom, long i, VERTEX* out, long* count) {
  // A refused call leaves count and out alone. Otherwise out must have room for the element's
  // numbSets positions.
  if (!geom || !out || !count || i < 0 || i >= geom->numbElems) return;
  const ELEMENT* e = geom->ElemAt(i);
  *count = e->numbSets;
  for (long c = 0; c < e->numbSets; ++c) out[c] = geom->verts[geom->sets[e->start + c]];
}

// ---- planes and closest points ----------------------------------------------

void GEOM_GetNormal(VERTEX* verts, long n, VECT4D* out, bool normalize) {
  if (!verts || n == 0 || !out) return;
  float nx = 0.0f, ny = 0.0f, nz = 0.0f;
  for (long i = 0; i < n; ++i) {
    const VERTEX& c = verts[i];
    const VERTEX& p = verts[i == 0 ? n - 1 : i - 1];
    // The three sums form a vector as long as twice the polygon's area. For the unit square (0,0),
    // (1,0), (1,1), (0,1) at z = 0 the last edge adds 2 * 1 to nz and the others 0, so corners
    // that run counterclockwise seen from +z give a normal towards +z.
    nx += (p.z + c.z) * (p.y - c.y);
    ny += (p.x + c.x) * (p.z - c.z);
    nz += (p.y + c.y) * (p.x - c.x);
  }
  if (normalize) {
    const float g = nx * nx + ny * ny + nz * nz;
    // Sums that leave single precision (a far-flung polygon), or whose
    // squared length sinks below it (a tiny one), would give a NaN or zero
    // normal, or one not of unit length; those take the double-precision
    // normal, which is zero for a corner at no finite place.
    const bool zero = nx == 0.0f && ny == 0.0f && nz == 0.0f;
    if (!zero && !(std::isfinite(g) && g >= FLT_MIN)) {
      VERTEX wide;
      GEOM_WideUnitNormal(verts, nullptr, n, &wide);
      out->a = wide.x;
      out->b = wide.y;
      out->c = wide.z;
      return;
    }
    const float inv = MATH_FastSqrtInv(g);
    nx *= inv;
    ny *= inv;
    nz *= inv;
  }
  out->a = nx;
  out->b = ny;
  out->c = nz;
}

bool GEOM_WideUnitNormal(const VERTEX* verts, const long* corners, long n, VERTEX* out) {
  if (!out) return false;
  *out = {0.0f, 0.0f, 0.0f};
  if (!verts || n <= 0) return false;
  auto corner = [&](long k) -> const VERTEX& { return verts[corners ? corners[k] : k]; };
  double x = 0.0, y = 0.0, z = 0.0;
  const VERTEX* p = &corner(n - 1);
  for (long k = 0; k < n; ++k) {
    const VERTEX* q = &corner(k);
    // Same terms and signs as in GEOM_GetNormal, so both normals point the same way.
    x += (static_cast<double>(p->y) - q->y) * (static_cast<double>(p->z) + q->z);
    y += (static_cast<double>(p->z) - q->z) * (static_cast<double>(p->x) + q->x);
    z += (static_cast<double>(p->x) - q->x) * (static_cast<double>(p->y) + q->y);
    p = q;
  }
  // Scaled by the largest sum first, so that the squares stay in range too.
  const double m = std::max(std::fabs(x), std::max(std::fabs(y), std::fabs(z)));
  // The sums are tested one by one because std::max can drop a NaN, which m alone would then hide.
  // m = 0 means no area.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !(m > 0.0)) return false;
  x /= m;
  y /= m;
  z /= m;
  const double len = std::sqrt(x * x + y * y + z * z);
  *out = {static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len)};
  return true;
}

void GEOM_GetPleq(VERTEX* verts, int n, VECT4D* plane) {
  if (!verts || n <= 0 || !plane) return;
  GEOM_GetNormal(verts, n, plane, true);
  const VERTEX normal = {plane->a, plane->b, plane->c};
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += Dot(normal, verts[i]);
  // The mean puts the plane through the middle of corners that are not quite coplanar. A square at
  // z = 3 facing +z sums to 12, so d = -3.
  plane->d = -sum / static_cast<float>(n);
}

void GEOM_ClosestPointOnLine(VERTEX* a, VERTEX* b, VERTEX* p, VERTEX* out, float* dist) {
  const VERTEX e = {b->x - a->x, b->y - a->y, b->z - a->z};
  const float len = Dot(e, e);
  // Stays at a when the segment has no length or p falls before it. It is stored in out last, so
  // out may be one of the inputs.
  VERTEX r = *a;
  if (len != 0.0f) {
    const VERTEX ap = {p->x - a->x, p->y - a->y, p->z - a->z};
    // len is the squared length, so t is 0 at a and 1 at b. For a = (0,0,0), b = (4,0,0), p =
    // (1,3,0): t = 4 / 16 = 0.25, r = (1,0,0), distance 3.
    const float t = Dot(ap, e) / len;
    if (t > 1.0f) {
      r = *b;
    } else if (t >= 0.0f) {
      r = VERTEX{a->x + t * e.x, a->y + t * e.y, a->z + t * e.z};
    }
  }
  if (dist) {
    const VERTEX d = {r.x - p->x, r.y - p->y, r.z - p->z};
    *dist = std::sqrt(Dot(d, d));
  }
  *out = r;
}

int GEOM_ClosestPointOnPoly(VERTEX* verts, int n, VERTEX* point) {
  VECT4D plane = {0.0f, 0.0f, 0.0f, 1.0f};
  GEOM_GetPleq(verts, n, &plane);
  const VERTEX normal = {plane.a, plane.b, plane.c};
  // Signed distance from the plane; stepping back by h along the unit normal gives the foot p.
  const float h = Dot(normal, *point) + plane.d;
  VERTEX p = {point->x - h * normal.x, point->y - h * normal.y, point->z - h * normal.z};
  if (n > 0 && MATH_InsidePoly3D(verts, n, &plane, &p)) {
    *point = p;
    return 1;
  }
  float best = 10000000.0f;
  VERTEX kept = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < n; ++i) {
    VERTEX candidate;
    float d = 0.0f;
    // Distances are taken from p, not from the given point: the offset along the normal is the
    // same wherever one is in the plane, so the nearest edge point does not change. The modulo
    // joins the last corner to the first.
    GEOM_ClosestPointOnLine(&verts[i], &verts[(i + 1) % n], &p, &candidate, &d);
    if (d < best) {
      best = d;
      kept = candidate;
    }
  }
  *point = kept;
  return 1;
}

// ---- bounding boxes ---------------------------------------------------------

void GEOM_InitBBox(BOUNDING_BOX* box) {
  if (!box) return;
  box->xmin = box->ymin = box->zmin = kHuge;
  box->xmax = box->ymax = box->zmax = -kHuge;
}

void GEOM_IncludeBBoxInBBox(BOUNDING_BOX* from, BOUNDING_BOX* into) {
  if (!from || !into) return;
  // An empty box as from leaves into as it is, since 1e15 minima and -1e15 maxima lose these
  // comparisons.
  if (from->xmin < into->xmin) into->xmin = from->xmin;
  if (from->ymin < into->ymin) into->ymin = from->ymin;
  if (from->zmin < into->zmin) into->zmin = from->zmin;
  if (from->xmax > into->xmax) into->xmax = from->xmax;
  if (from->ymax > into->ymax) into->ymax = from->ymax;
  if (from->zmax > into->zmax) into->zmax = from->zmax;
}

void GEOM_IncludeVertsInBBox(VERTEX* verts, int n, BOUNDING_BOX* box) {
  if (n <= 0 || !verts || !box) return;
  for (int i = 0; i < n; ++i) {
    const VERTEX& v = verts[i];
    if (v.x < box->xmin) box->xmin = v.x;
    if (v.y < box->ymin) box->ymin = v.y;
    if (v.z < box->zmin) box->zmin = v.z;
    if (v.x > box->xmax) box->xmax = v.x;
    if (v.y > box->ymax) box->ymax = v.y;
    if (v.z > box->zmax) box->zmax = v.z;
  }
}

void GEOM_IncludeGeomInBBox(GEOM* geom, BOUNDING_BOX* box) {
  if (!HasVerts(geom) || !box) return;
  // One vertex at a time, as the mesh counts in long and GEOM_IncludeVertsInBBox takes an int.
  for (long i = 0; i < geom->numbVerts; ++i) GEOM_IncludeVertsInBBox(&geom->verts[i], 1, box);
}

void GEOM_Build8VertsFromBBox(VERTEX* out, BOUNDING_BOX* box) {
  if (!out || !box) return;
  // xs and ys walk round the rectangle: (xmin,ymin), (xmax,ymin), (xmax,ymax), (xmin,ymax).
  // Corners 0 to 3 lie at zmin and 4 to 7 at zmax, so k and k + 4 share an edge along z.
  const float xs[4] = {box->xmin, box->xmax, box->xmax, box->xmin};
  const float ys[4] = {box->ymin, box->ymin, box->ymax, box->ymax};
  for (int k = 0; k < 4; ++k) {
    out[k] = VERTEX{xs[k], ys[k], box->zmin};
    out[k + 4] = VERTEX{xs[k], ys[k], box->zmax};
  }
}
