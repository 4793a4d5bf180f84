// The polygon-vertex cursor of a geometry, per-polygon queries, Newell
// normals and back-facing edge flags for an eye point.

#include <cfloat>
#include <cmath>
#include <xmmintrin.h>

#include "GEOM_Measure.h"
#include "MEGeom.h"
#include "MEM.h"

// Keeps one polygon of the mesh as current and answers questions about its corners, normals,
// colours, texture coordinates, material and type. SetCurrentPoly must run first, directly or
// through BeginPolyVertexLoop; NextPolyVert then moves the corner index that the per-corner
// queries read. The cached pointers go stale when the mesh's arrays are reallocated, so the
// polygon has to be selected again after that. The free functions near the end build normals from
// the corner lists, and ComputeBackfacingToVertex uses them to flag edges as facing an eye point
// or lying on its silhouette.
void MEGeom::SetCurrentPoly(int poly) {
  if (!mGeom || poly < 0 || poly >= mGeom->numbElems) {
    mCurElem = nullptr;
    mCurTRange = nullptr;
    mCurSets = nullptr;
    mCurNormalSets = nullptr;
    mCurTSets = nullptr;
    mCurPoly = 0;
    mCurNumVerts = 0;
    return;
  }
  ELEMENT* e = mGeom->ElemAt(poly);
  mCurElem = e;
  // Crease indices are laid out like the mesh's own sets, so the same element start serves both
  // arrays.
  mCurSets = (CreaseMode() ? mCreaseSets : mGeom->sets) + e->start;
  GEOM_TEXTURE* t = mGeom->texture;
  mCurTRange = nullptr;
  mCurTSets = nullptr;
  if (t && t->tsets && t->numbTSets > 0) {
    // Kept when the polygon has no range or an empty one. A missing range shows as a null
    // mCurTRange, which the texture queries test.
    mCurTSets = t->tsets;
    // A polygon past the texture ranges has no range of its own.
    if (t->tranges && poly < t->numbTRanges) {
      mCurTRange = &t->tranges[poly];
      if (mCurTRange->count > 0) {
        long first = mCurTRange->start;
        if (first < 0) first = 0;
        // The clamp may leave first equal to numbTSets, a one-past-the-end pointer that can be
        // held but not read. With 12 entries, a start of 20 becomes 12 and a start of -3 becomes
        // 0.
        if (first > t->numbTSets) first = t->numbTSets;
        mCurTSets = t->tsets + first;
      }
    }
  }
  mCurNormalSets = mGeom->normalSets ? mGeom->normalSets + e->start : nullptr;
  mCurPoly = poly;
  mCurNumVerts = static_cast<int>(e->numbSets);
}

int MEGeom::BeginPolyVertexLoop(int poly) {
  // NextPolyVert increments before it reads, so the index starts one before corner 0.
  // SetCurrentPoly does not touch the index.
  mCurVertIndex = -1;
  SetCurrentPoly(poly);
  return mCurElem ? mCurNumVerts : 0;
}

VERTEX* MEGeom::NextPolyVert() {
  if (!mCurElem) return nullptr;
  ++mCurVertIndex;
  if (mCurVertIndex < mCurNumVerts) return &mGeom->verts[mCurSets[mCurVertIndex]];
  // Resetting here makes the corner queries fail after the loop and lets a further call start
  // over: a triangle yields corners 0, 1, 2, then null, then 0 again.
  mCurVertIndex = -1;
  return nullptr;
}

VERTEX* MEGeom::CurPolyVert() {
  if (!mCurElem || mCurVertIndex < 0 || mCurVertIndex >= mCurNumVerts) return nullptr;
  return &mGeom->verts[mCurSets[mCurVertIndex]];
}

VERTEX* MEGeom::CurPolyVertNormalPerVert() {
  if (!mGeom || !mVertNormals || !mCurElem || mCurVertIndex < 0 || mCurVertIndex >= mCurNumVerts)
    return nullptr;
  // The index can be a crease index, so mVertNormals needs an entry for those as well as for the
  // mesh's own vertices.
  return &mVertNormals[mCurSets[mCurVertIndex]];
}

float* MEGeom::CurPolyVertexColorPerVert() {
  if (!mVertColors || !mCurElem || mCurVertIndex < 0 || mCurVertIndex >= mCurNumVerts)
    return nullptr;
  // Colours are packed three floats to a vertex, so vertex 5 starts at float 15.
  return mVertColors + 3 * mCurSets[mCurVertIndex];
}

bool MEGeom::CurPolyVertTexCoord(float& u, float& v) {
  GEOM_TEXTURE* t = mGeom ? mGeom->texture : nullptr;
  if (!mCurElem || !t || mCurPoly >= t->numbTRanges || !mCurTRange) return false;
  if (mCurVertIndex < 0) return false;
  // A range shorter than the polygon still succeeds: with 3 entries and 4 corners, corner 3 reads
  // (0, 0). The false returns leave u and v unwritten.
  if (mCurVertIndex >= mCurTRange->count) {
    u = v = 0.0f;
    return true;
  }
  if (mNumCreaseVerts > 0 && mCreaseTVerts && mCreaseSets) {
    // The crease corners are the polygon's own: a texture range longer than
    // the polygon names none past them.
    if (mCurVertIndex >= mCurNumVerts) return false;
    // A crease index names position and texture coordinate alike, so tsets is not consulted here.
    const T_VERTEX& tv = mCreaseTVerts[mCreaseSets[mCurElem->start + mCurVertIndex]];
    u = tv.u;
    v = tv.v;
    return true;
  }
  const long k = mCurTRange->start + mCurVertIndex;
  if (k < 0 || k >= t->numbTSets) return false;
  const long tv = t->tsets[k];
  if (tv < 0 || tv >= t->numbTVerts) return false;
  u = t->tverts[tv].u;
  v = t->tverts[tv].v;
  return true;
}

VERTEX* MEGeom::CurPolyVertCoords() {
  if (!mCurElem || mCurNumVerts <= 0) return nullptr;
  // Gives the first corner alone. The other corners go through mCurSets, as their vertices need
  // not be adjacent in memory.
  return &mGeom->verts[mCurSets[0]];
}

// With no current polygon the result is 0, the same as for a polygon that uses material 0.
int MEGeom::CurPolyMaterialIndex() { return mCurElem ? mCurElem->material : 0; }

void* MEGeom::CurrentPolyMaterial() {
  if (!mCurElem) return nullptr;
  const long m = mCurElem->material;
  if (m >= mGeom->NumMaterials()) return nullptr;
  return mGeom->Material(m)->fMtl;
}

VERTEX* MEGeom::CurPolyNormal() {
  if (!mCurElem || !mPolyNormals) return nullptr;
  return &mPolyNormals[mCurPoly];
}

// Takes its corner as an argument and ignores the loop index. A corner past the range gives null
// here, where CurPolyVertTexCoord reports (0, 0).
T_VERTEX* MEGeom::CurPolyTVertex(int k) {
  GEOM_TEXTURE* t = mGeom ? mGeom->texture : nullptr;
  if (!mCurElem || !t || mCurPoly >= t->numbTRanges || !mCurTRange) return nullptr;
  if (k < 0 || k >= mCurTRange->count) return nullptr;
  if (mNumCreaseVerts > 0 && mCreaseTVerts && mCreaseSets)
    return k < mCurNumVerts ? &mCreaseTVerts[mCreaseSets[mCurElem->start + k]] : nullptr;
  const long i = mCurTRange->start + k;
  if (i < 0 || i >= t->numbTSets) return nullptr;
  const long tv = t->tsets[i];
  if (tv < 0 || tv >= t->numbTVerts) return nullptr;
  return &t->tverts[tv];
}

T_VERTEX* MEGeom::CurPolyTVerts() {
  GEOM_TEXTURE* t = mGeom ? mGeom->texture : nullptr;
  if (!mCurElem || !t || mCurPoly >= t->numbTRanges || !mCurTRange) return nullptr;
  if (mNumCreaseVerts > 0 && mCreaseTVerts && mCreaseSets)
    return mCurNumVerts > 0 ? &mCreaseTVerts[mCreaseSets[mCurElem->start]] : nullptr;
  const long i = mCurTRange->start;
  if (i < 0 || i >= t->numbTSets) return nullptr;
  const long tv = t->tsets[i];
  if (tv < 0 || tv >= t->numbTVerts) return nullptr;
  return &t->tverts[tv];
}

bool MEGeom::CurPolyTexCoords(float* us, float* vs, int n) {
  GEOM_TEXTURE* t = mGeom ? mGeom->texture : nullptr;
  if (!mCurElem || !t || mCurPoly >= t->numbTRanges || !mCurTRange) return false;
  // The count must match the texture range exactly, which can differ from the polygon's corner
  // count.
  if (n != mCurTRange->count || !us || !vs) return false;
  const bool crease = mNumCreaseVerts > 0 && mCreaseTVerts && mCreaseSets;
  if (crease && n > mCurNumVerts) return false;
  if (!crease) {
    // Every texture corner must name a texture vertex before anything is written.
    for (int k = 0; k < n; ++k) {
      const long i = mCurTRange->start + k;
      if (i < 0 || i >= t->numbTSets || t->tsets[i] < 0 || t->tsets[i] >= t->numbTVerts)
        return false;
    }
  }
  for (int k = 0; k < n; ++k) {
    const T_VERTEX& tv = crease ? mCreaseTVerts[mCreaseSets[mCurElem->start + k]]
                                : t->tverts[t->tsets[mCurTRange->start + k]];
    us[k] = tv.u;
    vs[k] = tv.v;
  }
  return true;
}

bool MEGeom::CurPolyIsFace() {
  return mCurElem && (mCurElem->type == GEOM_ELEM_POLY_O || mCurElem->type == GEOM_ELEM_POLY);
}

bool MEGeom::CurPolyIsLine() { return mCurElem && mCurElem->type == GEOM_ELEM_LINE; }

bool MEGeom::CurPolyIsPoint() { return mCurElem && mCurElem->type == GEOM_ELEM_POINTS; }

bool MEGeom::CurPolyIsHidden() { return mCurElem && (mCurElem->flags & GEOM_ELEM_HIDDEN) != 0; }

long* MEGeom::Sets(bool creaseAware) {
  if (creaseAware && CreaseMode()) return mCreaseSets;
  return mGeom ? mGeom->sets : nullptr;
}

ELEMENT* MEGeom::Polygon(int i) { return mGeom ? mGeom->ElemAt(i) : nullptr; }

bool MEGeom::PolyIncludesVertex(long poly, long v) {
  if (!mGeom || poly < 0 || poly >= mGeom->numbElems) return false;
  const ELEMENT* e = mGeom->ElemAt(poly);
  for (long k = 0; k < e->numbSets; ++k) {
    // Compares the mesh's own indices even in crease mode, so v must be a mesh vertex, not a
    // crease vertex.
    if (mGeom->sets[e->start + k] == v) return true;
  }
  return false;
}

bool MEGeom::EdgeIncludesVertex(long edge, long v) {
  if (edge < 0 || edge >= mEdgeList.NumEdges()) return false;
  const MEEdge& e = mEdgeList.mEdges.fItems[edge];
  return static_cast<long>(e.mV1) == v || static_cast<long>(e.mV2) == v;
}

void MEComputePolyNormal(GEOM* mesh, long poly, unsigned char normalise, VERTEX* out) {
  if (!out) return;
  *out = {0.0f, 0.0f, 0.0f};
  if (!mesh || poly < 0 || poly >= mesh->numbElems) return;
  const ELEMENT* e = mesh->ElemAt(poly);
  const long n = e->numbSets;
  if (n <= 0) return;
  const long* c = mesh->sets + e->start;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  // Starting from the last corner makes the first step cover the closing edge.
  const VERTEX* p = &mesh->verts[c[n - 1]];
  for (long k = 0; k < n; ++k) {
    const VERTEX* q = &mesh->verts[c[k]];
    x += (p->y - q->y) * (p->z + q->z);
    y += (p->z - q->z) * (p->x + q->x);
    // The raw sum is twice the polygon's area along its normal. The unit square (0,0), (1,0),
    // (1,1), (0,1) gives z = 2, so anticlockwise winding points to +z.
    z += (p->x - q->x) * (p->y + q->y);
    p = q;
  }
  if (normalise) {
    // Scaling by 100 multiplies g by 10,000 without turning the vector, which lifts small polygons
    // above the limits tested below.
    x *= 100.0f;
    y *= 100.0f;
    z *= 100.0f;
    const float g = x * x + y * y + z * z;
    // Sums that leave single precision (a far-flung mesh), or whose squared
    // length sinks below it (a tiny one), would give a NaN or a vector that
    // is not of unit length; those take the double-precision normal.
    const bool zero = x == 0.0f && y == 0.0f && z == 0.0f;
    if (!zero && !(std::isfinite(g) && g >= FLT_MIN)) {
      GEOM_WideUnitNormal(mesh->verts, c, n, out);
      return;
    }
    float s;
    if (static_cast<double>(g) > 1e-8) {
      const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(g)));
      // One Newton step sharpens the rough hardware estimate of 1/sqrt(g). For g = 4 and an
      // estimate of 0.49 it gives about 0.4997.
      s = (3.0f - r * r * g) * 0.5f * r;
    } else if (g != 0.0f) {
      s = 1.0f / std::sqrt(g);
    } else {
      s = 0.0f;
    }
    x *= s;
    y *= s;
    z *= s;
  }
  *out = {x, y, z};
}

void MEComputePolygonNormals(GEOM* mesh, unsigned char normalise, VERTEX* out) {
  if (!mesh || !out) return;
  for (long i = 0; i < mesh->numbElems; ++i) {
    const ELEMENT* e = mesh->ElemAt(i);
    // Two corners cancel out in the Newell sum and points have no plane, so these elements get a
    // fixed +z instead. The out array needs one entry per element.
    if (e->type == GEOM_ELEM_POINTS || e->numbSets <= 2) {
      out[i] = {0.0f, 0.0f, 1.0f};
    } else {
      MEComputePolyNormal(mesh, i, normalise, &out[i]);
    }
  }
}

void MEGeom::ComputeBackfacingToVertex(const VERTEX* eye) {
  if (!mGeom || !mGeom->verts || !eye) return;
  const long ne = mGeom->numbElems;
  if (!(mFlags & kExternalNormals)) {
    if (!mPolyNormals || MEM_NumbBlocks(mPolyNormals) != ne) {
      void* b = mPolyNormals ? MEM_TotalSize(mPolyNormals, ne) : MEM_Calloc(ne, sizeof(VERTEX), 0);
      // Leaving here keeps the edge flags of an earlier call.
      if (!b || MEM_NumbBlocks(b) != ne) return;
      mPolyNormals = static_cast<VERTEX*>(b);
    }
    // Raw normals are enough, since only the signs of the dot products are used below.
    MEComputePolygonNormals(mGeom, 0, mPolyNormals);
  }
  if (!mPolyNormals) return;
  const VERTEX* pos = mGeom->verts;
  for (long i = 0; i < mEdgeList.NumEdges(); ++i) {
    MEEdge& e = mEdgeList.mEdges.fItems[i];
    e.mFlags &= ~(MEEdge::kSilhouette | MEEdge::kFacing);
    if (e.mPoly1 < 0 || e.mPoly1 >= ne) continue;
    // One end of the edge will do: it lies on both polygons, and each flat polygon gives the same
    // dot product for any point of its plane.
    const VERTEX& p = pos[e.mV1];
    const VERTEX d = {p.x - eye->x, p.y - eye->y, p.z - eye->z};
    const VERTEX& n1 = mPolyNormals[e.mPoly1];
    const float a = n1.x * d.x + n1.y * d.y + n1.z * d.z;
    // d runs from the eye to the edge, so a value of zero or less means the normal turns towards
    // the eye. With normal (0,0,1), eye (0,0,5) and an edge at the origin, a is -5.
    if (a <= 0.0f) e.mFlags |= MEEdge::kFacing;
    if (e.IsOpenEdge() || e.mPoly2 < 0 || e.mPoly2 >= ne) continue;
    const VERTEX& n2 = mPolyNormals[e.mPoly2];
    const float b = n2.x * d.x + n2.y * d.y + n2.z * d.z;
    if (b <= 0.0f) e.mFlags |= MEEdge::kFacing;
    // Zero counts as positive in this test: 0 with -2 is a silhouette, 0 with 3 is not.
    if ((a >= 0.0f && b < 0.0f) || (a < 0.0f && b >= 0.0f)) {
      e.mFlags |= MEEdge::kSilhouette;
    } else {
      e.mFlags &= ~MEEdge::kSilhouette;
      if (mGeom->ElemAt(e.mPoly1)->material != mGeom->ElemAt(e.mPoly2)->material)
        e.mFlags |= MEEdge::kMaterialChange;
    }
  }
}
