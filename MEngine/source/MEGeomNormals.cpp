// Vertex normals of a geometry: smooth normals without creases, creased
// normals per crease sector, welded normals, the crease vertex positions and
// the per-vertex smoothing polygon lists.

#include <xmmintrin.h>

#include <cmath>
#include <vector>

#include "BThread.h"
#include "GEOM_Weld.h"
#include "MATH.h"
#include "MEEngine.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEScene.h"
#include "MESceneDrawEngine.h"
#include "METangentThread.h"

namespace {

// Normal given to a vertex that no polygon reaches.
const VERTEX kDefaultNormal = {0.0000137f, 0.000071f, 1.0f};

// Argument order sets the sign: Cross({1,0,0}, {0,1,0}) is {0,0,1}, and swapping the two gives
// {0,0,-1}.
VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Weld tolerance of the welded normals.
const float kWeldedNormalTolerance = 4.9999999e-06f;

// Puts the base library's weld tolerance back when it goes out of scope.
class WeldToleranceKeeper {
 public:
  // The tolerance is library-wide, so the keeper has to be constructed before
  // GEOM_SetWeldTolerance changes it.
  WeldToleranceKeeper() : fSaved(GEOM_WeldTolerance()) {}
  ~WeldToleranceKeeper() { GEOM_SetWeldTolerance(fSaved); }
  WeldToleranceKeeper(const WeldToleranceKeeper&) = delete;
  WeldToleranceKeeper& operator=(const WeldToleranceKeeper&) = delete;

 private:
  float fSaved;
};

// Waits for a tangent worker and deletes it; null is ignored.
void FinishTangentThread(BThread* worker) {
  // Callers pass the result of MEGeomStartTangentThread straight in, and that is null when the
  // tangents were computed inline. Join comes before delete because the thread still uses the
  // worker object.
  if (!worker) return;
  worker->Join();
  delete worker;
}

bool Finite(const VERTEX& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// Adds each polygon's normal, unweighted, to its corners and then normalises the sums. Everything
// goes through mGeom, mPolyNormals and mVertNormals, which lets CalculateWeldedNormals run it on
// another mesh by swapping two of those members.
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
  // A counted block knows its own length; for other blocks one normal per element is assumed. The
  // loop stops at the smaller count, so elements without a polygon normal add nothing.
  const long numPolyNormals = MEM_IsMemBlock(mPolyNormals) ? MEM_NumbBlocks(mPolyNormals) : mGeom->numbElems;
  auto validVert = [&](long v) { return v >= 0 && v < nv; };
  for (long p = 0; p < mGeom->numbElems && p < numPolyNormals; ++p) {
    const ELEMENT* e = mGeom->ElemAt(p);
    const long n = e->numbSets;
    // Skips an element whose corners leave the corner list: start 10 with 4 corners needs 14
    // entries, so it is dropped when numbSets is 13.
    if (e->start < 0 || n < 0 || e->start + n > mGeom->numbSets) continue;
    const long* c = sets + e->start;
    const VERTEX& P = mPolyNormals[p];
    if (e->type == GEOM_ELEM_POINTS) continue;
    if (e->type == GEOM_ELEM_LINE) {
      // One bad index drops the whole line, because the segments read the positions of both ends
      // and the later steps copy between neighbouring vertices.
      bool valid = true;
      for (long k = 0; k < n; ++k) valid = valid && validVert(c[k]);
      if (!valid) continue;
      for (long k = 0; k + 1 < n; ++k) {
        const VERTEX& a = pos[c[k]];
        const VERTEX& b = pos[c[k + 1]];
        VERTEX d = {a.x - b.x, a.y - b.y, a.z - b.z};
        const float s = MATH_FastSqrtInv(d.x * d.x + d.y * d.y + d.z * d.z);
        d = {d.x * s, d.y * s, d.z * s};
        // Perpendicular to both the element's normal and the segment. It is assigned rather than
        // added, and the final pass only tests whether the count is above 0, so 1 is enough.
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
      // The last vertex starts no segment and borrows the normal of the segment ending there. This
      // must happen before the summing loop below, which changes entry n - 2.
      mVertNormals[c[n - 1]] = mVertNormals[c[n - 2]];
      counts[c[n - 1]] = 1;
      // Inner vertices sum the segments on both sides. With segment normals A, B, C on four
      // vertices the result is A, A+B, B+C, C; previous keeps the unsummed value, since the slot
      // it came from has already been overwritten.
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
      // Unlike a line, a polygon loses just the bad corner; its other corners still receive the
      // normal.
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
    // Opposite normals such as {0,0,1} and {0,0,-1} cancel to a sum without direction, so the
    // vertex gets the default although its count is 2.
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


// A non-null result is a started worker that the caller owns and must hand to FinishTangentThread.
// Null means there is nothing left to wait for.
BThread* MEGeomStartTangentThread(MEGeom* geom) {
  METangentThread* worker = new METangentThread(geom);
  worker->Run();
  if (worker->GetID()) return worker;
  // No system thread could be made: the tangents are computed here instead,
  // so that a caller asking for them still gets them.
  delete worker;
  if (geom) geom->ComputeTangents();
  return nullptr;
}

void MEGeom::EnsureVertNormalBlock() {
  // An existing block is kept as it is, and normals supplied from outside are never replaced.
  // ComputeCreasedNormals gives up without a block, so this has to run before it.
  if (mVertNormals || !mGeom || (mFlags & kExternalNormals)) return;
  mVertNormals = static_cast<VERTEX*>(MEM_Calloc(NumVerts(true), sizeof(VERTEX), 0));
}

// Walks the edges instead of the polygons, because the crease data on an edge tells which vertex
// copy each side uses. Each side of an edge adds its polygon's normal at one end only, the end
// where that polygon starts the edge, so a closed polygon counts once per corner. The two unnamed
// pointers are not used.
VERTEX* MEGeom::ComputeCreasedNormals(VERTEX*, VERTEX*, bool forceTangents) {
  // Welded normals are derived from the vertex normals and would be stale after this call.
  ClearWeldedNormals();
  if (!mVertNormals) return nullptr;
  const bool tangents = MEEngine::TangentCalculationsEnabled() &&
                        (forceTangents || MEGeomGetForceComputeTangents());
  if (mNumCreaseVerts <= 0) {
    BThread* worker = tangents ? MEGeomStartTangentThread(this) : nullptr;
    VERTEX* normals = ComputeNonCreasedNormals();
    FinishTangentThread(worker);
    return normals;
  }
  if (!mGeom) return mVertNormals;
  // Crease vertices follow the mesh vertices: with 8 mesh and 3 crease vertices there are 11
  // entries, and 8 to 10 are the crease ones.
  const long n = mGeom->numbVerts + mNumCreaseVerts;
  void* b = MEM_TotalSize(mVertNormals, n);
  if (!b || MEM_NumbBlocks(b) != n) return nullptr;
  mVertNormals = static_cast<VERTEX*>(b);
  int* counts = static_cast<int*>(MEM_Calloc(n, sizeof(int), 0));
  if (!counts) {
    gMemAllocFailed = 1;
    // The scene engine frees the blocks it supplies itself.
    if (!(mFlags & kExternalNormals)) MEM_Free(mVertNormals);
    mVertNormals = nullptr;
    return nullptr;
  }
  // Started after the last early return, so each path from here on reaches FinishTangentThread.
  // The worker must not outlive this call, since it works on this geometry.
  BThread* worker = tangents ? MEGeomStartTangentThread(this) : nullptr;

  VERTEX* normals = mVertNormals;
  for (long i = 0; i < n; ++i) normals[i] = {0.0f, 0.0f, 0.0f};
  // Without polygon normals the limit is 0, add rejects every polygon, and all vertices end up
  // with the {0,0,1} fallback.
  const long numPolyNormals =
      mPolyNormals ? (MEM_IsMemBlock(mPolyNormals) ? MEM_NumbBlocks(mPolyNormals) : mGeom->numbElems) : 0;
  auto add = [&](long vert, long poly) {
    if (vert < 0 || vert >= n || poly < 0 || poly >= numPolyNormals) return;
    const VERTEX& p = mPolyNormals[poly];
    normals[vert].x += p.x;
    normals[vert].y += p.y;
    normals[vert].z += p.z;
    ++counts[vert];
  };
  const long numEdges = mEdgeList.NumEdges();
  for (long i = 0; i < numEdges; ++i) {
    const MEEdge& e = *mEdgeList.Edge(i);
    // An edge that is both split and smooth gathers at its mesh vertices, ignoring its crease
    // data; the last loop then hands the result to the copies.
    const bool seam = (e.mFlags & (MEEdge::kSplit | MEEdge::kSmooth)) ==
                      (MEEdge::kSplit | MEEdge::kSmooth);
    const MECreaseVertexData* r = seam ? nullptr : e.mCreaseData;
    const long v1 = static_cast<int32_t>(e.mV1);
    const long v2 = static_cast<int32_t>(e.mV2);
    add(r ? r->mP1V1 : v1, e.mPoly1);
    if (!e.IsOpenEdge()) {
      // The second polygon may run along the edge the other way. For an edge from 3 to 7, polygon
      // 1 adds at 3; polygon 2 adds at 7 when kReversed is set and at 3 otherwise.
      const long second = (e.mFlags & MEEdge::kReversed) ? (r ? r->mP2V2 : v2) : (r ? r->mP2V1 : v1);
      add(second, e.mPoly2);
    }
  }

  // Normalise, four at a time with the approximate reciprocal square root
  // and the last one to four vertices exactly.
  long i = 0;
  // With 9 entries the groups start at 0 and 4 and entry 8 is left over; with 8 entries just one
  // group runs, and 4 to 7 go to the second loop.
  for (; n - i > 4; i += 4) {
    alignas(16) float len[4];
    for (int k = 0; k < 4; ++k) {
      const VERTEX& v = normals[i + k];
      len[k] = v.x * v.x + v.y * v.y + v.z * v.z;
    }
    alignas(16) float inv[4];
    // The aligned load and store need 16-byte addresses, hence the alignas on both arrays.
    _mm_store_ps(inv, _mm_rsqrt_ps(_mm_load_ps(len)));
    for (int k = 0; k < 4; ++k) {
      VERTEX& v = normals[i + k];
      if (counts[i + k] < 1) {
        v = {0.0f, 0.0f, 1.0f};
        continue;
      }
      v = {v.x * inv[k], v.y * inv[k], v.z * inv[k]};
      // A cancelled sum has length 0, whose reciprocal root is infinite, and 0 times infinity is
      // NaN. Such a vertex becomes a zero vector here, not the default used by the smooth path.
      if (!Finite(v)) v = {0.0f, 0.0f, 0.0f};
    }
  }
  for (; i < n; ++i) {
    VERTEX& v = normals[i];
    if (counts[i] < 1) {
      v = {0.0f, 0.0f, 1.0f};
      continue;
    }
    const float s = MATH_FastSqrtInv(v.x * v.x + v.y * v.y + v.z * v.z);
    v = {v.x * s, v.y * s, v.z * s};
    if (!Finite(v)) v = {0.0f, 0.0f, 0.0f};
  }

  // Seam copies share the normal gathered at the mesh vertex.
  for (long k = 0; k < numEdges; ++k) {
    const MEEdge& e = *mEdgeList.Edge(k);
    // Copying has to follow normalisation so that both sides of the seam get the finished normal.
    // Without crease data each vertex is copied onto itself, which changes nothing.
    if ((e.mFlags & (MEEdge::kSplit | MEEdge::kSmooth)) != (MEEdge::kSplit | MEEdge::kSmooth)) continue;
    const long v1 = static_cast<int32_t>(e.mV1);
    const long v2 = static_cast<int32_t>(e.mV2);
    if (v1 < 0 || v1 >= n || v2 < 0 || v2 >= n) continue;
    const MECreaseVertexData* r = e.mCreaseData;
    auto copy = [&](long to, long from) {
      if (to >= 0 && to < n) normals[to] = normals[from];
    };
    copy(r ? r->mP1V1 : v1, v1);
    copy(r ? r->mP1V2 : v2, v2);
    if (!e.IsOpenEdge()) {
      copy(r ? r->mP2V1 : v1, v1);
      copy(r ? r->mP2V2 : v2, v2);
    }
  }

  MEM_Free(counts);
  FinishTangentThread(worker);
  return mVertNormals;
}

// Builds for every mesh and crease vertex a chain of the polygons around it. The return value is
// the number of mesh vertices, not the list length, and it is the same when the list cannot be
// grown.
int MEGeom::BuildVertSmoothList() {
  // The chains go first: the heads are set to null below, and their nodes could not be reached
  // after that.
  mVertSmoothingList.FreeChains();
  if (!mGeom) {
    mVertSmoothingList.fCount = 0;
    return 0;
  }
  const long nv = mGeom->numbVerts;
  const long n = nv + mNumCreaseVerts;
  if (mVertSmoothingList.fCapacity < n && !mVertSmoothingList.Resize(n, false)) return static_cast<int>(nv);
  mVertSmoothingList.fCount = n;
  for (long i = 0; i < n; ++i) mVertSmoothingList.fItems[i] = nullptr;

  // The same polygon arrives through several edges, so the chain is searched before adding.
  // Holding the address of the link lets an empty chain and the tail of a long one be extended by
  // the same statement.
  auto addPoly = [&](long vert, long poly) {
    if (vert < 0 || vert >= n || poly < 0) return;
    MELinkedElemIndex** at = &mVertSmoothingList.fItems[vert];
    for (; *at; at = &(*at)->mNext) {
      if ((*at)->mElem == poly) return;
    }
    *at = new MELinkedElemIndex{static_cast<int32_t>(poly), nullptr};
  };
  for (long v = 0; v < nv; ++v) {
    if (mEdgeList.FirstLink(v) < 0) continue;
    VertLinkEdgeWalker walker(static_cast<int>(v), mEdgeList, nullptr, -1, true);
    for (int f = walker.NextEdgeIndex(); f != -1; f = walker.NextEdgeIndex()) {
      const MEEdge& e = *mEdgeList.Edge(f);
      const MECreaseVertexData* r = e.mCreaseData;
      const long v1 = static_cast<int32_t>(e.mV1);
      const long v2 = static_cast<int32_t>(e.mV2);
      const long p1v1 = r ? r->mP1V1 : v1;
      const long p1v2 = r ? r->mP1V2 : v2;
      // Each polygon is entered under the mesh vertex as well as under its crease copy, so a mesh
      // vertex lists polygons from all sectors. Without crease data the repeated calls are dropped
      // as duplicates.
      addPoly(v1, e.mPoly1);
      addPoly(v2, e.mPoly1);
      addPoly(p1v1, e.mPoly1);
      addPoly(p1v2, e.mPoly1);
      if (e.IsOpenEdge()) continue;
      addPoly(v1, e.mPoly2);
      addPoly(v2, e.mPoly2);
      addPoly(r ? r->mP2V1 : v1, e.mPoly2);
      addPoly(r ? r->mP2V2 : v2, e.mPoly2);
      // Smoothing crosses this edge, so the corners on the first side also list the second
      // polygon.
      if (e.mFlags & MEEdge::kSmooth) {
        addPoly(p1v1, e.mPoly2);
        addPoly(p1v2, e.mPoly2);
      }
    }
  }
  return static_cast<int>(nv);
}

void MEGeom::UpdateCreaseVerts() {
  if (!mGeom || mNumCreaseVerts <= 0 || !mCreaseVertOrigins || !mGeom->verts) return;
  const long nv = mGeom->numbVerts;
  // The position block may be shorter than mesh plus crease vertices; with 8 mesh vertices, 3
  // crease ones and 10 entries held, only 8 and 9 are written.
  const long held = MEM_NumbBlocks(mGeom->verts);
  for (long i = 0; i < mNumCreaseVerts && nv + i < held; ++i) {
    const long o = mCreaseVertOrigins[i];
    if (o >= 0 && o < nv) mGeom->verts[nv + i] = mGeom->verts[o];
  }
}

// Extends a caller's per-vertex array by the crease entries, each copied from its origin. Resizing
// may move the block, so the caller must go on with the returned pointer and drop the old one.
VERTEX* MEGeom::UpdateArbVertArrayForCreases(VERTEX* verts) {
  if (!verts) return nullptr;
  if (!mGeom || mGeom->numbVerts == 0 || mNumCreaseVerts <= 0 || !mCreaseVertOrigins) return verts;
  const long nv = mGeom->numbVerts;
  const long n = nv + mNumCreaseVerts;
  void* b = MEM_TotalSize(verts, n);
  if (!b) return verts;
  VERTEX* out = static_cast<VERTEX*>(b);
  if (MEM_NumbBlocks(out) != n) return out;
  for (long i = 0; i < mNumCreaseVerts; ++i) {
    const long o = mCreaseVertOrigins[i];
    if (o >= 0 && o < nv) out[nv + i] = out[o];
  }
  return out;
}

VERTEX* MEGeom::WeldedNormals() {
  if (!mGeom) return nullptr;
  // Kept until ClearWeldedNormals drops it. When welding is skipped or fails, the caller receives
  // the ordinary vertex normals, so the result stays the geometry's property.
  if (mWeldedNormals) return mWeldedNormals;
  CalculateWeldedNormals();
  return mWeldedNormals ? mWeldedNormals : mVertNormals;
}

void MEGeom::CalculateWeldedNormals() {
  if (!mVertNormals || !mGeom) return;
  const long nv = mGeom->numbVerts;
  const long n = nv + mNumCreaseVerts;
  if (n <= 2) return;
  MEScene* scene = MEScene::CurrentScene();
  if (scene && scene->fDrawEngine && !scene->fDrawEngine->TarnlinesWelded()) return;

  GEOM* welded = GEOM_Copy(mGeom, 0);
  if (!welded) return;
  // Vertices the weld leaves unmapped stay at -1 and keep the normal they have.
  std::vector<long> map(static_cast<size_t>(n), -1);
  {
    WeldToleranceKeeper keep;
    GEOM_SetWeldTolerance(kWeldedNormalTolerance);
    GEOM_Weld(welded, nullptr, nullptr, map.data());
  }
  ClearWeldedNormals();
  mWeldedNormals = static_cast<VERTEX*>(MEM_Copy(mVertNormals, nullptr));
  if (mWeldedNormals) {
    // The welded mesh keeps the element order, so the geometry's own
    // polygon normals serve it.
    GEOM* ownMesh = mGeom;
    VERTEX* ownNormals = mVertNormals;
    // The smooth pass reads and writes through these members, so they point at the welded mesh for
    // one call. Nothing may return before both are restored, and the result is read back from
    // mVertNormals because resizing can move it.
    mGeom = welded;
    mVertNormals = mWeldedNormals;
    ComputeNonCreasedNormals();
    mWeldedNormals = mVertNormals;
    mGeom = ownMesh;
    mVertNormals = ownNormals;
  }
  if (mWeldedNormals) {
    for (long i = 0; i < nv; ++i) {
      const long m = map[static_cast<size_t>(i)];
      if (m >= 0 && m < nv) mWeldedNormals[i] = mWeldedNormals[m];
    }
    // Crease vertices take the welded normal of the vertex they copy.
    if (mNumCreaseVerts > 0 && mCreaseVertOrigins) {
      void* b = MEM_TotalSize(mWeldedNormals, n);
      if (b) mWeldedNormals = static_cast<VERTEX*>(b);
      if (MEM_NumbBlocks(mWeldedNormals) == n) {
        // Runs after the loop over the mesh vertices, so each origin already holds its final
        // welded normal.
        for (long k = 0; k < mNumCreaseVerts; ++k) {
          const long o = mCreaseVertOrigins[k];
          mWeldedNormals[nv + k] = o >= 0 && o < nv ? mWeldedNormals[o] : VERTEX{0.0f, 0.0f, 1.0f};
        }
      }
    }
  }
  GEOM_Free(welded);
}
