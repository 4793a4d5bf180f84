/*
 * Derives shading data from the elements of a mesh. Normals per element feed the back-facing bits
 * and the vertex normals, which sum what the elements round a vertex contribute and rescale the
 * result. Counters record which vertices were reached, so that unused ones get a fixed direction.
 * Bump spaces per element come from the first three corners and their texture coordinates and are
 * gathered per vertex in the same way. Scratch blocks are freed before returning, while result
 * blocks pass to the caller.
 */
#include "GEOM_Normals.h"

#include "GEOM_Internal.h"
#include "GEOM_Measure.h"
#include "MAT.h"
#include "MATH.h"
#include "MEM.h"

namespace {

using geom_internal::CornersValid;

// The 32-bit floats nearest to 1.37e-5 and 7.1e-5.
const VERTEX kDegenerateNormal = {0.0000137f, 0.000071f, 1.0f};
const VERTEX kUp = {0.0f, 0.0f, 1.0f};

inline float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VERTEX Sub(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return VERTEX{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline void AddTo(VERTEX& a, const VERTEX& b) {
  a.x += b.x;
  a.y += b.y;
  a.z += b.z;
}
inline VERTEX Normalized(const VERTEX& v) {
  const float inv = MATH_FastSqrtInv(Dot(v, v));
  return VERTEX{v.x * inv, v.y * inv, v.z * inv};
}

// Positions of element e's corners into scratch (room for numbSets positions).
void Gather(const GEOM* g, const ELEMENT* e, VERTEX* scratch) {
  for (long c = 0; c < e->numbSets; ++c) scratch[c] = g->verts[g->sets[e->start + c]];
}

VERTEX UnitNewell(VERTEX* pts, long n) {
  VECT4D plane = {0.0f, 0.0f, 0.0f, 0.0f};
  GEOM_GetNormal(pts, n, &plane, true);
  return VERTEX{plane.a, plane.b, plane.c};
}

// Normals of a line's vertices from its segment vectors: each vertex takes
// its own segment's vector, the last one its predecessor's, and every inner
// vertex then adds the vector its predecessor had before this addition pass.
template <class SegmentVector>
void LineNormals(const GEOM* g, const ELEMENT* e, VERTEX* normals, int* counters,
                 SegmentVector segment) {
  const long n = e->numbSets;
  const long* c = g->sets + e->start;
  if (n < 1) return;
  // A lone corner has no segment. Its count of 0 makes the caller's last pass treat the vertex as
  // unused unless a later element reaches it.
  if (n < 2) {
    normals[c[0]] = kUp;
    counters[c[0]] = 0;
    return;
  }
  for (long k = 0; k + 1 < n; ++k) {
    normals[c[k]] = segment(g->verts[c[k]], g->verts[c[k + 1]]);
    counters[c[k]] = 1;
  }
  // The last vertex starts no segment. It is filled before the addition pass, so it takes its
  // neighbour's vector and not a sum.
  normals[c[n - 1]] = normals[c[n - 2]];
  counters[c[n - 1]] = 1;
  VERTEX before = normals[c[0]];
  for (long k = 1; k + 1 < n; ++k) {
    // Saved before the addition, so that sums do not run on along the line. Segments s0, s1, s2
    // leave s0, s0 + s1, s1 + s2, s2 on four vertices; otherwise the third would hold s0 + s1 +
    // s2.
    const VERTEX own = normals[c[k]];
    AddTo(normals[c[k]], before);
    before = own;
  }
}

}  // namespace

int GEOM_CalcPolyNormals(GEOM* geom, VERTEX* out) {
  if (!geom || !out) return -1;
  // One block serves the whole loop: CornersValid passes an element only if its corners fit in the
  // mesh's corner list, so numbSets positions are room enough for Gather.
  VERTEX* scratch = static_cast<VERTEX*>(MEM_Alloc(geom->numbSets, sizeof(VERTEX), 0));
  if (!scratch) return -1;
  for (long i = 0; i < geom->numbElems; ++i) {
    const ELEMENT* e = geom->ElemAt(i);
    if (e->type == GEOM_ELEM_LINE || e->type == GEOM_ELEM_POINTS) {
      out[i] = kUp;
    } else if (e->numbSets < 3 || !CornersValid(geom, e)) {
      out[i] = kDegenerateNormal;
    } else {
      Gather(geom, e, scratch);
      out[i] = UnitNewell(scratch, e->numbSets);
    }
  }
  MEM_Free(scratch);
  return 0;
}

void GEOM_CalcPolyCentroids(GEOM* geom, VERTEX* centroids, T_VERTEX* texCentroids) {
  if (!geom || !centroids) return;
  // Null when the caller wants no texture centroids or the mesh has no texture; texCentroids is
  // then not touched.
  const GEOM_TEXTURE* tex = texCentroids ? geom->texture : nullptr;
  for (long i = 0; i < geom->numbElems; ++i) {
    const ELEMENT* e = geom->ElemAt(i);
    if (e->numbSets <= 0 || !CornersValid(geom, e)) {
      centroids[i] = VERTEX{0.0f, 0.0f, 0.0f};
      // texCentroids[i] stays unwritten here, whereas a valid element without a texture range gets
      // (0, 0).
      continue;
    }
    VERTEX sum = {0.0f, 0.0f, 0.0f};
    for (long c = 0; c < e->numbSets; ++c) AddTo(sum, geom->verts[geom->sets[e->start + c]]);
    const float inv = 1.0f / static_cast<float>(e->numbSets);
    centroids[i] = VERTEX{sum.x * inv, sum.y * inv, sum.z * inv};
    if (!tex) continue;
    T_VERTEX t = {0.0f, 0.0f};
    if (i < tex->numbTRanges && tex->tranges[i].count > 0) {
      const TEXTURE_RANGE& r = tex->tranges[i];
      for (long k = 0; k < r.count; ++k) {
        const T_VERTEX& tv = tex->tverts[tex->tsets[r.start + k]];
        t.u += tv.u;
        t.v += tv.v;
      }
      const float invT = static_cast<float>(1.0 / static_cast<double>(r.count));
      t.u *= invT;
      t.v *= invT;
    }
    texCentroids[i] = t;
  }
}

int GEOM_IsElemBackFace(GEOM* geom, long i) {
  if (!geom || i < 0 || i >= geom->numbElems) return 0;
  const ELEMENT* e = geom->ElemAt(i);
  const long n = e->numbSets;
  if (n < 3 || !CornersValid(geom, e)) return 0;
  // Just the z part of the Newell sum, whose sign is enough. The unit square, counterclockwise
  // seen from +z, gives 2 and so returns 1; a face seen edge-on along z gives 0.
  float z = 0.0f;
  for (long k = 0; k < n; ++k) {
    const VERTEX& c = geom->verts[geom->sets[e->start + k]];
    const VERTEX& p = geom->verts[geom->sets[e->start + (k == 0 ? n - 1 : k - 1)]];
    z += (p.y + c.y) * (p.x - c.x);
  }
  return z > 0.0f ? 1 : 0;
}

int GEOM_SetBackfacingFromView(GEOM* geom, VERTEX* normals, float (*view)[4]) {
  if (!geom) return -1;
  if (!normals) return -2;
  VERTEX pts[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}};
  MAT_VertTransform(pts, pts, 2, view);
  // Subtracting the moved origin drops the matrix's translation and leaves the direction that -z
  // turns into.
  const VERTEX dir = Normalized(Sub(pts[1], pts[0]));
  for (long i = geom->numbElems - 1; i >= 0; --i) {
    ELEMENT* e = geom->ElemAt(i);
    if (e->type == GEOM_ELEM_LINE || e->numbSets < 3) {
      e->flags &= ~GEOM_ELEM_BACKFACING;
    } else if (Dot(normals[i], dir) >= 0.0f) {
      // A normal at right angles to dir counts as back-facing. The other branches clear the bit,
      // so that results for an earlier view do not linger.
      e->flags |= GEOM_ELEM_BACKFACING;
    } else {
      e->flags &= ~GEOM_ELEM_BACKFACING;
    }
  }
  return 0;
}

int GEOM_SetBackfacing(GEOM* geom, VERTEX* normals) {
  if (!geom || !normals) return -1;
  VERTEX* scratch = static_cast<VERTEX*>(MEM_Alloc(geom->numbSets, sizeof(VERTEX), 0));
  if (!scratch) return -1;
  for (long i = geom->numbElems - 1; i >= 0; --i) {
    ELEMENT* e = geom->ElemAt(i);
    if (e->type == GEOM_ELEM_LINE || e->numbSets < 3 || !CornersValid(geom, e)) {
      e->flags &= ~GEOM_ELEM_BACKFACING;
      continue;
    }
    Gather(geom, e, scratch);
    const VERTEX n = UnitNewell(scratch, e->numbSets);
    normals[i] = n;
    const VERTEX& p = scratch[0];
    // The corner is taken relative to the eye. One will do, since the others of a flat polygon
    // differ from it by vectors at right angles to n. A corner at the origin with n = (0,0,1)
    // gives -1.1, so it faces the eye.
    const float dz = static_cast<float>(p.z + (-1.1));
    if (p.x * n.x + p.y * n.y + dz * n.z >= 0.0f) {
      e->flags |= GEOM_ELEM_BACKFACING;
    } else {
      e->flags &= ~GEOM_ELEM_BACKFACING;
    }
  }
  MEM_Free(scratch);
  return 0;
}

VERTEX* GEOM_MakeVertexNormals(GEOM* geom, VERTEX* polyNormals, VERTEX* reuse) {
  // Without a mesh reuse goes back untouched; the failures further down free it.
  if (!geom) return reuse;
  const long nv = geom->numbVerts;
  VERTEX* result = nullptr;
  if (reuse) {
    void* b = MEM_TotalSize(reuse, nv);
    // When resizing fails, the old block is kept at hand so that the count test below can reject
    // and free it.
    result = static_cast<VERTEX*>(b ? b : reuse);
  } else {
    result = static_cast<VERTEX*>(MEM_Calloc(nv, sizeof(VERTEX), 0));
  }
  int* counters = static_cast<int*>(MEM_Calloc(nv, sizeof(int), 0));
  if (!result || MEM_NumbBlocks(result) != nv || !counters || !polyNormals) {
    MEM_Free(result);
    MEM_Free(counters);
    return nullptr;
  }
  // A reused block still holds former normals, and the loop below adds to what is there.
  for (long v = 0; v < nv; ++v) result[v] = VERTEX{0.0f, 0.0f, 0.0f};
  for (long i = 0; i < geom->numbElems; ++i) {
    const ELEMENT* e = geom->ElemAt(i);
    const VERTEX& p = polyNormals[i];
    if (e->type == GEOM_ELEM_POINTS || !CornersValid(geom, e)) continue;
    if (e->type == GEOM_ELEM_LINE) {
      // Crossing p with the direction turns it sideways: with p = (0,0,1), a line from (0,0,0) to
      // (1,0,0) gets (0,-1,0).
      LineNormals(geom, e, result, counters, [&p](const VERTEX& a, const VERTEX& b) {
        return Cross(p, Normalized(Sub(a, b)));
      });
      continue;
    }
    if (e->numbSets < 3) continue;
    for (long c = 0; c < e->numbSets; ++c) {
      const long v = geom->sets[e->start + c];
      // Added as given, so with unit normals a small polygon weighs as much as a large one.
      AddTo(result[v], p);
      counters[v] += 1;
    }
  }
  // A vertex that no element reached has a zero sum, which has no direction to rescale.
  for (long v = 0; v < nv; ++v) result[v] = counters[v] < 1 ? kUp : Normalized(result[v]);
  MEM_Free(counters);
  return result;
}

VERTEX* GEOM_MakeVertexNormalsWithEdgelist(GEOM* geom, VERTEX* polyNormals, VERTEX* reuse,
                                           EDGELIST*) {
  // The smooth normals need nothing that the edge list would add.
  return GEOM_MakeVertexNormals(geom, polyNormals, reuse);
}

BUMP_SPACE* GEOM_MakePolyBumpSpaces(GEOM* geom) {
  if (!geom || !geom->texture) return nullptr;
  const GEOM_TEXTURE* tex = geom->texture;
  // Zero-filled, so elements skipped below keep zero vectors.
  BUMP_SPACE* spaces = static_cast<BUMP_SPACE*>(MEM_Calloc(geom->numbElems, sizeof(BUMP_SPACE), 0));
  if (!spaces) return nullptr;
  for (long i = 0; i < geom->numbElems; ++i) {
    const ELEMENT* e = geom->ElemAt(i);
    if (e->numbSets <= 2 || i >= tex->numbTRanges || !CornersValid(geom, e)) continue;
    const TEXTURE_RANGE& r = tex->tranges[i];
    if (r.count <= 2 || r.start < 0 || r.start + 3 > tex->numbTSets) continue;
    VERTEX P[3];
    T_VERTEX T[3];
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      P[k] = geom->verts[geom->sets[e->start + k]];
      const long t = tex->tsets[r.start + k];
      valid = valid && t >= 0 && t < tex->numbTVerts;
      if (valid) T[k] = tex->tverts[t];
    }
    if (!valid) continue;
    // C and (cu, cv) are the same mean of the three corners, in space and in texture coordinates,
    // so they name one spot; both directions start there.
    const VERTEX C = {(P[0].x + P[1].x + P[2].x) / 3.0f, (P[0].y + P[1].y + P[2].y) / 3.0f,
                      (P[0].z + P[1].z + P[2].z) / 3.0f};
    const float cu = (T[0].u + T[1].u + T[2].u) / 3.0f;
    const float cv = (T[0].v + T[1].v + T[2].v) / 3.0f;
    for (int k = 0; k < 3; ++k) {
      const int k2 = (k + 1) % 3;
      const VERTEX edge = Sub(P[k2], P[k]);
      // Seeks where the edge crosses the line v = cv on the side of larger u; from C to there u
      // grows while v stands still. The strict tests keep the divisor from being 0. With positions
      // and texture coordinates both (0,0), (1,0), (0,1), the edge from corner 1 has s = 1/3,
      // crosses at (2/3, 1/3) and gives u = (1,0,0).
      if ((T[k].v < cv && cv < T[k2].v) || (T[k2].v < cv && cv < T[k].v)) {
        const float s = (cv - T[k].v) / (T[k2].v - T[k].v);
        if (cu < T[k].u + s * (T[k2].u - T[k].u)) {
          const VERTEX at = {P[k].x + s * edge.x, P[k].y + s * edge.y, P[k].z + s * edge.z};
          spaces[i].u = Normalized(Sub(at, C));
        }
      }
      // The same with the roles swapped: the line u = cu, towards larger v.
      if ((T[k].u < cu && cu < T[k2].u) || (T[k2].u < cu && cu < T[k].u)) {
        const float s = (cu - T[k].u) / (T[k2].u - T[k].u);
        if (cv < T[k].v + s * (T[k2].v - T[k].v)) {
          const VERTEX at = {P[k].x + s * edge.x, P[k].y + s * edge.y, P[k].z + s * edge.z};
          spaces[i].v = Normalized(Sub(at, C));
        }
      }
    }
  }
  return spaces;
}

int GEOM_MakeVertexNormalsAndBumpSpaces(GEOM* geom, VERTEX* polyNormals, VERTEX** out,
                                        BUMP_SPACE* polySpaces, BUMP_SPACE* vertSpaces) {
  if (!out) return 0;
  *out = nullptr;
  if (!geom) return 0;
  if (!vertSpaces) {
    *out = GEOM_MakeVertexNormals(geom, polyNormals, nullptr);
    return *out ? 1 : 0;
  }
  const long nv = geom->numbVerts;
  VERTEX* normals = static_cast<VERTEX*>(MEM_Calloc(nv, sizeof(VERTEX), 0));
  if (!normals) return 0;
  *out = normals;
  int* counters = static_cast<int*>(MEM_Calloc(nv, sizeof(int), 0));
  if (!counters || !geom->sets || !polyNormals) {
    // This block was already handed to out, so out has to go back to null as well.
    MEM_Free(normals);
    MEM_Free(counters);
    *out = nullptr;
    return 0;
  }
  for (long v = 0; v < nv; ++v) vertSpaces[v] = BUMP_SPACE{{0, 0, 0}, {0, 0, 0}};
  for (long i = 0; i < geom->numbElems; ++i) {
    const ELEMENT* e = geom->ElemAt(i);
    if (e->type == GEOM_ELEM_POINTS || !CornersValid(geom, e)) continue;
    if (e->type == GEOM_ELEM_LINE) {
      // Here a line's vertices take the segment vector b - a itself, so at inner vertices the
      // longer segment weighs more.
      LineNormals(geom, e, normals, counters,
                  [](const VERTEX& a, const VERTEX& b) { return Sub(b, a); });
      continue;
    }
    if (e->numbSets <= 2) continue;
    for (long c = 0; c < e->numbSets; ++c) {
      const long v = geom->sets[e->start + c];
      AddTo(normals[v], polyNormals[i]);
      if (polySpaces) {
        AddTo(vertSpaces[v].u, polySpaces[i].u);
        AddTo(vertSpaces[v].v, polySpaces[i].v);
      }
      counters[v] += 1;
    }
  }
  for (long v = 0; v < nv; ++v) {
    if (counters[v] < 1) {
      normals[v] = kUp;
      // Together with kUp this gives an unused vertex three axes at right angles to each other.
      vertSpaces[v] = BUMP_SPACE{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    } else {
      normals[v] = Normalized(normals[v]);
      vertSpaces[v].u = Normalized(vertSpaces[v].u);
      vertSpaces[v].v = Normalized(vertSpaces[v].v);
    }
  }
  MEM_Free(counters);
  return 1;
}
