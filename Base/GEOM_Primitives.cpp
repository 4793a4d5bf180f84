/*
 * Turns polylines into tubes of quads, builds a cube and an axis cross from fixed corner tables,
 * and fits a plane to points. The extrusion has two stages: PlanLine picks the usable lines and
 * the orientation of their rings while the totals are added up, then the mesh is allocated once
 * and filled. Filling walks the same planned lines twice, first for rings and then for quads, so
 * the vertex numbers used by the quads hold only while both loops keep the same line order and
 * ring size.
 */
#include "GEOM_Primitives.h"

#include <cmath>
#include <new>
#include <vector>

#include "BVector.h"
#include "BestFitPlane.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "GEOM_Internal.h"
#include "MEM.h"

using namespace geom_internal;

namespace {

const float kTwoPi = 6.283185307179586f;

BVec3 Vec(const VERTEX& v) { return BVec3(v.x, v.y, v.z); }

// One polyline to extrude: its element, corner count and, per corner, the
// segment whose direction orients the corner's ring.
struct Line {
  long elem;
  long corners;
  // One entry per corner; each is a segment number counted from the line's first corner, not a
  // position in the mesh's corner list.
  std::vector<long> frameSegment;
};

// The direction segments of a line are (corner i, corner i + 1) for i < c − 1;
// corner j is oriented by segment min(j, c − 2), or, when that segment has
// coincident ends, by the nearest usable segment before it, else after it.
// False when no segment is usable (every point the same).
bool PlanLine(GEOM* g, long elem, Line& line) {
  const ELEMENT* e = g->ElemAt(elem);
  if ((e->flags & GEOM_ELEM_DELETED) || e->type != GEOM_ELEM_LINE || e->numbSets < 2) return false;
  if (!CornersValid(g, e)) return false;
  const long c = e->numbSets;
  std::vector<bool> usable(static_cast<size_t>(c - 1));
  bool any = false;
  for (long i = 0; i + 1 < c; ++i) {
    const BVec3 p = Vec(g->verts[g->sets[e->start + i]]);
    const BVec3 q = Vec(g->verts[g->sets[e->start + i + 1]]);
    usable[i] = !(p == q);
    any = any || usable[i];
  }
  if (!any) return false;
  line.elem = elem;
  line.corners = c;
  line.frameSegment.assign(static_cast<size_t>(c), 0);
  for (long j = 0; j < c; ++j) {
    // The last corner starts no segment and borrows the one before it: with 4 corners, corners 0
    // to 3 begin with segments 0, 1, 2 and 2.
    long seg = j < c - 2 ? j : c - 2;
    if (!usable[seg]) {
      long found = -1;
      // Repeated points leave a segment without direction. If only segment 1 of three is unusable,
      // corner 1 takes segment 0; if only segment 0 is unusable, corner 0 finds nothing before it
      // and takes segment 1. One of the two searches succeeds because at least one segment is
      // usable.
      for (long k = seg - 1; k >= 0 && found < 0; --k)
        if (usable[k]) found = k;
      for (long k = seg + 1; k < c - 1 && found < 0; ++k)
        if (usable[k]) found = k;
      seg = found;
    }
    line.frameSegment[j] = seg;
  }
  return true;
}

// Unit vectors C and D across the direction b, from the reference (1, 1, 1);
// a direction along the reference takes the x axis instead.
void CrossFrame(const BVec3& b, BVec3& c, BVec3& d) {
  // The direction b must already have unit length, otherwise the threshold below and the length of
  // d lose their meaning.
  BVec3 u(1.0f, 1.0f, 1.0f);
  u.normalize();
  c = b ^ u;
  // The product shrinks to nothing as b nears the reference, and normalizing it would then give no
  // usable direction.
  if (c * c < 1e-12f) c = b ^ BVec3(1.0f, 0.0f, 0.0f);
  c.normalize();
  // c and b are perpendicular unit vectors here, so d comes out with unit length by itself.
  d = c ^ b;
}

}  // namespace

long GEOM_ExtrudePyramidal(GEOM* geom, float startWidth, float endWidth, long segments,
                           bool pointedEnd, bool makeTexture, GEOM** out, bool shiftToSurface,
                           bool reverse) {
  if (!geom || !out) return -1;
  const long s = segments > 0 ? segments : 0;

  std::vector<Line> lines;
  long vertCount = 0, quadCount = 0, tvertCount = 0;
  try {
    for (long i = 0; i < geom->numbElems; ++i) {
      Line line;
      if (!PlanLine(geom, i, line)) continue;
      // The totals must match what the two filling loops write. A line of 3 corners with 6
      // segments adds 18 vertices, 12 quads (48 corners later) and, with makeTexture, 3 texture
      // vertices.
      vertCount += line.corners * s;
      quadCount += (line.corners - 1) * s;
      if (makeTexture) tvertCount += line.corners;
      lines.push_back(std::move(line));
    }
  } catch (const std::bad_alloc&) {
    return -4;
  }

  GEOM* m = new (std::nothrow) GEOM(static_cast<int>(geom->numbGroups));
  if (!m) return -4;
  if (!Constructed(m)) {
    m->Destroy();
    return -4;
  }
  m->flags = 0;
  // The counts have to be in place before AllocMembers, which makes the arrays that are filled
  // below.
  m->numbElems = quadCount;
  m->numbSets = 4 * quadCount;
  m->numbVerts = vertCount;
  if (geom->numbVNormals > 0) m->numbVNormals = geom->numbVNormals;

  const GEOM_TEXTURE* st = geom->texture;
  const bool sourceTexture =
      st && st->numbTVerts >= 1 && st->numbTSets >= 1 && st->numbTRanges >= 1;
  if (makeTexture || sourceTexture) {
    GEOM_TEXTURE* t = m->TexAlloc();
    if (!t) {
      m->Destroy();
      return -3;
    }
    t->numbTVerts = makeTexture ? tvertCount : st->numbTVerts;
    t->numbTSets = m->numbSets;
    t->numbTRanges = m->numbElems;
  }
  if (m->AllocMembers(true) != 0) {
    m->Destroy();
    return -4;
  }
  GEOM_TEXTURE* mt = m->texture;
  // The source's texture vertices are taken over whole and in order, so its texture indices can be
  // reused for the quads without renumbering.
  if (mt && !makeTexture) CopyItems(mt->tverts, st->tverts, st->numbTVerts);

  // Rings, one per line point, and the texture vertex of each point.
  long v = 0, tv = 0;
  const long elemsInSource = geom->numbElems;
  for (const Line& line : lines) {
    const ELEMENT* e = geom->ElemAt(line.elem);
    const long c = line.corners;
    for (long j = 0; j < c; ++j) {
      const long seg = line.frameSegment[j];
      const BVec3 p = Vec(geom->verts[geom->sets[e->start + seg]]);
      const BVec3 q = Vec(geom->verts[geom->sets[e->start + seg + 1]]);
      BVec3 b = q - p;
      b.normalize();
      BVec3 cv, dv;
      CrossFrame(b, cv, dv);
      // The division is by c, not c − 1, so the last ring stops short of the end width. With 4
      // corners and widths 2 to 0 the radii are 1, 0.75, 0.5 and 0.25.
      const float r = ((static_cast<float>(j) / static_cast<float>(c)) * (endWidth - startWidth) +
                       startWidth) * 0.5f;
      const BVec3 centre = Vec(geom->verts[geom->sets[e->start + j]]);
      const bool point = pointedEnd && j == c - 1;
      BVec3 shift(0.0f, 0.0f, 0.0f);
      for (long k = 0; k < s; ++k) {
        const float a = (static_cast<float>(k) / static_cast<float>(s)) * kTwoPi;
        // A pointed end still gets s vertices, all at the same place, so that each ring has the
        // same size and the quad numbering needs no special case.
        BVec3 pos = point ? centre : centre + (std::cos(a) * cv + std::sin(a) * dv) * r;
        if (shiftToSurface) {
          // The offset of the ring's first vertex is added to the whole ring. Vertex 0 ends up two
          // radii from the line point and, with 4 segments, vertex 2 lands on the point itself.
          // For a pointed end the shift is zero.
          if (k == 0) shift = pos - centre;
          pos = pos + shift;
        }
        m->verts[v++] = VERTEX{pos.x, pos.y, pos.z};
      }
      if (makeTexture) {
        // A source with a single element would divide by zero, so its coordinate is 0.
        const float eu = elemsInSource > 1 ? static_cast<float>(line.elem) /
                                                 static_cast<float>(elemsInSource - 1)
                                           : 0.0f;
        mt->tverts[tv++] = T_VERTEX{eu, static_cast<float>(j) / static_cast<float>(c - 1)};
      }
    }
  }

  // Quads between consecutive rings.
  long q = 0, o = 0, tb = 0;
  for (const Line& line : lines) {
    const ELEMENT* e = geom->ElemAt(line.elem);
    const long c = line.corners;
    // Source texture indices of the line's points, when its range covers them.
    const TEXTURE_RANGE* range = nullptr;
    if (mt && !makeTexture && line.elem < st->numbTRanges) {
      const TEXTURE_RANGE& r = st->tranges[line.elem];
      // Comparing start with the count minus c, instead of adding c to start, cannot overflow on a
      // large start.
      if (r.count >= c && r.start >= 0 && r.start <= st->numbTSets - c) range = &r;
    }
    // o is the first vertex of ring j − 1, and the next ring begins s vertices later.
    for (long j = 1; j < c; ++j, o += s) {
      for (long l = 1; l <= s; ++l, ++q) {
        ELEMENT* quad = m->ElemAt(q);
        const long first = 4 * q;
        quad->start = first;
        quad->numbSets = 4;
        quad->material = e->material;
        m->sets[first] = o + l - 1;
        // The remainder closes the ring. With s = 4 and o = 0, the quad for l = 4 uses vertices 3,
        // 0, 4 and 7.
        m->sets[first + 1] = o + (l % s);
        m->sets[first + 2] = o + (l % s) + s;
        m->sets[first + 3] = o + l - 1 + s;
        if (!mt) continue;
        long t0 = -1, t1 = -1;
        if (makeTexture) {
          t0 = tb + j - 1;
          t1 = tb + j;
        } else if (range) {
          t0 = st->tsets[range->start + j - 1];
          t1 = st->tsets[range->start + j];
          // One bad index drops both, and the quad is then left without texture indices of its
          // own.
          if (t0 < 0 || t0 >= mt->numbTVerts || t1 < 0 || t1 >= mt->numbTVerts) t0 = t1 = -1;
        }
        if (t0 < 0) continue;
        mt->tsets[first] = t0;
        mt->tsets[first + 1] = t0;
        mt->tsets[first + 2] = t1;
        mt->tsets[first + 3] = t1;
        mt->tranges[q] = TEXTURE_RANGE{first, 4};
      }
    }
    // The loop above advances c − 1 times for c rings. With 3 corners and 4 segments o has moved
    // by 8, and this step brings it to 12, the next line's first ring.
    o += s;  // past the line's last ring
    tb += c;
  }

  // The quads copied their material numbers from the line elements, so the mesh needs the same
  // material list in the same order.
  m->SetMaterials(geom->Materials());
  if (reverse) {
    // The reversal works on a named group, so the quads are gathered in one for the call and taken
    // out again.
    GEOM_GroupAddAll(m, "reverseMe", nullptr);
    GEOM_GroupReverseNormals(m, "reverseMe");
    GEOM_GroupRemoveAll(m, "reverseMe");
  }
  *out = m;
  return 0;
}

GEOM* GEOM_Cube(VERTEX& centre, float size) {
  GEOM* g = new (std::nothrow) GEOM(32);
  if (!g) return nullptr;
  const float h = size * 0.5f;
  const float cx = centre.x, cy = centre.y, cz = centre.z;
  const VERTEX corners[8] = {{cx - h, cy - h, cz + h}, {cx + h, cy - h, cz + h},
                             {cx + h, cy + h, cz + h}, {cx - h, cy + h, cz + h},
                             {cx - h, cy - h, cz - h}, {cx + h, cy - h, cz - h},
                             {cx + h, cy + h, cz - h}, {cx - h, cy + h, cz - h}};
  g->numbVerts = 8;
  if (!Constructed(g) || g->AllocMembers(true) != 0) return g;
  for (int i = 0; i < 8; ++i) g->verts[i] = corners[i];
  // Each face runs counterclockwise seen from outside: 0, 1, 2, 3 on the +z side gives a normal
  // along +z.
  static const long kFaces[6][4] = {{7, 6, 5, 4}, {0, 1, 2, 3}, {0, 3, 7, 4},
                                    {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
  for (const auto& f : kFaces) {
    long face[4] = {f[0], f[1], f[2], f[3]};
    GEOM_AddElemAsSets(g, face, 4, nullptr, 0, GEOM_ELEM_POLY, nullptr, 0, nullptr, 0);
  }
  return g;
}

GEOM* GEOM_MakeOriginGeom(float size) {
  GEOM* g = new (std::nothrow) GEOM(32);
  if (!g) return nullptr;
  const VERTEX ends[6] = {{0, -size, 0}, {0, size, 0}, {0, 0, -size},
                          {0, 0, size},  {-size, 0, 0}, {size, 0, 0}};
  g->numbVerts = 6;
  bool ok = Constructed(g) && g->AllocMembers(true) == 0;
  if (ok) {
    for (int i = 0; i < 6; ++i) g->verts[i] = ends[i];
    for (long a = 0; a < 3 && ok; ++a) {
      // Each axis owns two neighbouring entries of ends: a = 1 gives vertices 2 and 3, the z line.
      long line[2] = {2 * a, 2 * a + 1};
      ok = GEOM_AddElemAsSets(g, line, 2, nullptr, 0, GEOM_ELEM_LINE, nullptr, 0, nullptr, 0) == 1;
    }
  }
  if (ok) ok = GEOM_AddMaterialName(g, "Preview") >= 0;
  if (!ok) {
    g->Destroy();
    return nullptr;
  }
  return g;
}

int GEOM_BestFitPlane(VERTEX* verts, int n, VECT4D* plane) {
  if (!verts || n <= 0) return 0;
  // The long factor keeps 3 * n from overflowing an int.
  double* points = static_cast<double*>(MEM_Alloc(3L * n, sizeof(double), 0));
  if (!points) return 0;
  for (int i = 0; i < n; ++i) {
    points[3 * i] = verts[i].x;
    points[3 * i + 1] = verts[i].y;
    points[3 * i + 2] = verts[i].z;
  }
  double result[4] = {0, 0, 0, 0};
  const bool ok = getBestFitPlane(static_cast<unsigned>(n), points, 3 * sizeof(double), nullptr, 0,
                                  result);
  MEM_Free(points);
  // A null plane is allowed; the caller then learns only whether a fit exists.
  if (ok && plane) {
    plane->a = static_cast<float>(result[0]);
    plane->b = static_cast<float>(result[1]);
    plane->c = static_cast<float>(result[2]);
    plane->d = static_cast<float>(result[3]);
  }
  return ok ? 1 : 0;
}
