// Vertex normals of a geometry: smooth normals without creases, and the
// entry points that creased normals and crease generation go through.

#include "MATH.h"
#include "MEGeom.h"
#include "MEM.h"

namespace {

// Normal given to a vertex that no polygon reaches.
const VERTEX kDefaultNormal = {0.0000137f, 0.000071f, 1.0f};

VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

VERTEX* MEGeom::ComputeNonCreasedNormals() {
  if (!mGeom) return mVertNormals;
  if (!mPolyNormals) return nullptr;
  const long nv = mGeom->numbVerts;
  if (mVertNormals) {
    void* b = MEM_TotalSize(mVertNormals, nv);
    if (!b || MEM_NumbBlocks(b) != nv) return nullptr;
    mVertNormals = static_cast<VERTEX*>(b);
  } else {
    mVertNormals = static_cast<VERTEX*>(MEM_Calloc(nv, sizeof(VERTEX), 0));
    if (!mVertNormals) return nullptr;
  }
  int* counts = static_cast<int*>(MEM_Calloc(nv, sizeof(int), 0));
  if (!counts) {
    MEM_Free(mVertNormals);
    mVertNormals = nullptr;
    return nullptr;
  }
  for (long i = 0; i < nv; ++i) mVertNormals[i] = {0.0f, 0.0f, 0.0f};

  const VERTEX* pos = mGeom->verts;
  const long* sets = mGeom->sets;
  const long numPolyNormals = MEM_IsMemBlock(mPolyNormals) ? MEM_NumbBlocks(mPolyNormals) : mGeom->numbElems;
  auto validVert = [&](long v) { return v >= 0 && v < nv; };
  for (long p = 0; p < mGeom->numbElems && p < numPolyNormals; ++p) {
    const ELEMENT* e = mGeom->ElemAt(p);
    const long n = e->numbSets;
    if (e->start < 0 || n < 0 || e->start + n > mGeom->numbSets) continue;
    const long* c = sets + e->start;
    const VERTEX& P = mPolyNormals[p];
    if (e->type == GEOM_ELEM_POINTS) continue;
    if (e->type == GEOM_ELEM_LINE) {
      bool valid = true;
      for (long k = 0; k < n; ++k) valid = valid && validVert(c[k]);
      if (!valid) continue;
      for (long k = 0; k + 1 < n; ++k) {
        const VERTEX& a = pos[c[k]];
        const VERTEX& b = pos[c[k + 1]];
        VERTEX d = {a.x - b.x, a.y - b.y, a.z - b.z};
        const float s = MATH_FastSqrtInv(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x * s, d.y * s, d.z * s};
        mVertNormals[c[k]] = Cross(P, d);
        counts[c[k]] = 1;
      }
      if (n < 2) {
        if (n == 1) {
          mVertNormals[c[0]] = {0.0f, 0.0f, 1.0f};
          counts[c[0]] = 0;
        }
        continue;
      }
      mVertNormals[c[n - 1]] = mVertNormals[c[n - 2]];
      counts[c[n - 1]] = 1;
      VERTEX previous = mVertNormals[c[0]];
      for (long k = 1; k + 1 < n; ++k) {
        const VERTEX own = mVertNormals[c[k]];
        mVertNormals[c[k]] = {own.x + previous.x, own.y + previous.y, own.z + previous.z};
        previous = own;
      }
      continue;
    }
    if (n < 3) continue;
    for (long k = 0; k < n; ++k) {
      if (!validVert(c[k])) continue;
      VERTEX& v = mVertNormals[c[k]];
      v.x += P.x;
      v.y += P.y;
      v.z += P.z;
      ++counts[c[k]];
    }
  }
  for (long i = 0; i < nv; ++i) {
    VERTEX& v = mVertNormals[i];
    const bool zero = v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
    if (counts[i] > 0 && !zero) {
      const float s = MATH_FastSqrtInv(v.x * v.x + v.y * v.y + v.z * v.z);
      v = {v.x * s, v.y * s, v.z * s};
    } else {
      v = kDefaultNormal;
    }
  }
  MEM_Free(counts);
  return mVertNormals;
}

// Without crease vertices creased normals are the smooth ones. Sector
// normals of crease vertices come with crease generation.
VERTEX* MEGeom::ComputeCreasedNormals(VERTEX*, VERTEX*, bool) {
  ClearWeldedNormals();
  if (!mVertNormals) return nullptr;
  if (mNumCreaseVerts <= 0) return ComputeNonCreasedNormals();
  return nullptr;
}

// Crease generation is not available yet: the geometry keeps smooth normals
// and its crease data stays marked invalid.
int MEGeom::GenerateCreaseData(EDGELIST*) {
  if (!mGeom) {
    mNumCreaseVerts = 0;
    return 0;
  }
  if (!(mFlags & kCreasingEnabled)) return 0;
  ComputeNonCreasedNormals();
  return 0;
}
