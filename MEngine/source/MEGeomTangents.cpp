// Tangents and binormals of a geometry, the unmorphed (pre-munge) state kept
// for tangent-space morph deltas, the conversion of a delta into and out of
// that frame, and per-vertex local bases from the edge list.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "MATH.h"
#include "MEGeom.h"
#include "MEM.h"
#include "METangentThread.h"

namespace {

const VERTEX kDefaultTangent = {1.0f, 0.0f, 0.0f};
const VERTEX kDefaultBinormal = {0.0f, 1.0f, 0.0f};

VERTEX Sub(const VERTEX& a, const VERTEX& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

VERTEX Cross(const VERTEX& a, const VERTEX& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const VERTEX& a, const VERTEX& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Unit length; a zero vector stays zero, and so does one with a component
// at no finite place (it has no direction).
VERTEX Normalised(const VERTEX& v) {
  const float g = Dot(v, v);
  if (std::isfinite(g) && (g >= FLT_MIN || g == 0.0f)) {
    const float s = MATH_FastSqrtInv(g);
    return {v.x * s, v.y * s, v.z * s};
  }
  // The squared length of an edge of a far-flung mesh leaves single
  // precision (and the vector would come out zero), that of a tiny one sinks
  // below it: scaled by the largest component first, in double precision.
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return {0.0f, 0.0f, 0.0f};
  const double x = v.x, y = v.y, z = v.z;
  const double m = std::max(std::fabs(x), std::max(std::fabs(y), std::fabs(z)));
  if (!(m > 0.0)) return {0.0f, 0.0f, 0.0f};
  const double len = std::sqrt((x / m) * (x / m) + (y / m) * (y / m) + (z / m) * (z / m));
  return {static_cast<float>(x / m / len), static_cast<float>(y / m / len), static_cast<float>(z / m / len)};
}

// Brings a counted block to n entries: resized when it exists, made
// zero-filled otherwise. false when it does not hold n entries afterwards
// (the block is then left as it was).
bool SizeBlock(VERTEX*& block, long n) {
  if (n < 0) return false;
  if (!block) {
    block = static_cast<VERTEX*>(MEM_Calloc(n, sizeof(VERTEX), 0));
    return block != nullptr;
  }
  void* b = MEM_TotalSize(block, n);
  if (!b) return false;
  block = static_cast<VERTEX*>(b);
  return MEM_NumbBlocks(b) == n;
}

// Entries a vertex block can be read at: its count when it is a counted
// block, else what the mesh says it holds.
long Readable(const VERTEX* block, long assumed) {
  if (!block) return 0;
  return MEM_IsMemBlock(block) ? MEM_NumbBlocks(block) : assumed;
}

// x within 1e-6 of +1 or -1; the differences are formed in single precision
// and compared in double precision.
bool NearUnit(float x) {
  const float a = 1.0f - x;
  const float b = x - 1.0f;
  const float c = -1.0f - x;
  const float d = x + 1.0f;
  const double eps = 1e-6;
  return (static_cast<double>(a) <= eps && static_cast<double>(b) <= eps) ||
         (static_cast<double>(c) <= eps && static_cast<double>(d) <= eps);
}

// Makes a frame whose normal, tangent and binormal (partly) coincide usable
// again; frames without a near-parallel pair are left alone.
void RepairFrame(const VERTEX& n, VERTEX& t, VERTEX& b) {
  const bool nt = NearUnit(Dot(n, t));
  const bool nb = NearUnit(Dot(n, b));
  const bool tb = NearUnit(Dot(t, b));
  if (!nt && !nb && !tb) return;
  if (nt && nb && tb) {
    if (n.x != 0.0f || n.y != 0.0f) {
      t = {-n.y, n.x, 0.0f};
    } else if (n.z != 0.0f) {
      t = {0.0f, 1.0f, 0.0f};
    } else {
      t = {0.0f, 0.0f, 0.0f};
    }
    t = Normalised(t);
    b = Cross(n, t);
  } else if (nt) {
    t = Normalised(Cross(b, n));
    if (NearUnit(Dot(t, b))) b = Cross(n, t);
  } else {
    b = Normalised(Cross(n, t));
    if (NearUnit(Dot(b, t))) t = Cross(b, n);
  }
}

// Replaces saved by a copy of source (count and contents) after giving it
// room for n entries. A failed copy keeps the block that was there.
void SaveCopy(VERTEX*& saved, VERTEX* source, long n) {
  SizeBlock(saved, n);
  if (!source) return;
  void* copy = MEM_Copy(source, saved);
  if (copy) saved = static_cast<VERTEX*>(copy);
}

// The saved frame of vertex, or false when there is none.
bool SavedFrame(const MEGeom& g, int vertex, VERTEX& n, VERTEX& t, VERTEX& b) {
  if (!g.mSavedNormals || !g.mSavedTangents || !g.mSavedBinormals || vertex < 0) return false;
  if (vertex >= MEM_NumbBlocks(g.mSavedNormals) || vertex >= MEM_NumbBlocks(g.mSavedTangents) ||
      vertex >= MEM_NumbBlocks(g.mSavedBinormals))
    return false;
  n = g.mSavedNormals[vertex];
  t = g.mSavedTangents[vertex];
  b = g.mSavedBinormals[vertex];
  return true;
}

}  // namespace

int MEGeom::ComputeTangents() {
  if (!mGeom) return 0;
  const long nv = mGeom->numbVerts;
  const long n = nv + (mNumCreaseVerts > 0 ? mNumCreaseVerts : 0);
  if (!SizeBlock(mVertTangents, n) || !SizeBlock(mVertBinormals, n)) return 0;
  VERTEX* tangents = mVertTangents;
  VERTEX* binormals = mVertBinormals;
  for (long i = 0; i < n; ++i) {
    tangents[i] = kDefaultTangent;
    binormals[i] = kDefaultBinormal;
  }

  const GEOM_TEXTURE* tex = mGeom->texture;
  if (!tex) return -1;
  if (mGeom->numbElems <= 0) return 0;

  const VERTEX* pos = mGeom->verts;
  const long* sets = mGeom->sets;
  if (!pos || !sets || !tex->tranges || !tex->tsets || !tex->tverts) return 0;
  auto validVert = [&](long v) { return v >= 0 && v < nv; };

  for (long p = 0; p < mGeom->numbElems; ++p) {
    const ELEMENT* e = mGeom->ElemAt(p);
    if (e->type == GEOM_ELEM_LINE || e->type == GEOM_ELEM_POINTS) continue;
    const long count = e->numbSets;
    if (e->start < 0 || count < 0 || e->start + count > mGeom->numbSets) continue;
    const long* c = sets + e->start;
    if (count < 2) {
      if (count == 1 && validVert(c[0])) {
        tangents[c[0]] = kDefaultTangent;
        binormals[c[0]] = kDefaultBinormal;
      }
      continue;
    }
    if (p >= tex->numbTRanges) continue;
    const TEXTURE_RANGE& range = tex->tranges[p];
    if (range.count != count) continue;
    if (range.start < 0 || range.start + count > tex->numbTSets) continue;
    const long* tc = tex->tsets + range.start;
    // A polygon naming a vertex or texture vertex that does not exist
    // contributes nothing.
    bool valid = true;
    for (long k = 0; k < count && valid; ++k)
      valid = validVert(c[k]) && tc[k] >= 0 && tc[k] < tex->numbTVerts;
    if (!valid) continue;

    auto visit = [&](long k) {
      const long prev = (k + count - 1) % count;
      const long next = (k + 1) % count;
      const VERTEX e1 = Sub(pos[c[k]], pos[c[prev]]);
      const VERTEX e2 = Sub(pos[c[next]], pos[c[prev]]);
      const T_VERTEX& t0 = tex->tverts[tc[prev]];
      const T_VERTEX& t1 = tex->tverts[tc[k]];
      const T_VERTEX& t2 = tex->tverts[tc[next]];
      const float du1 = t1.u - t0.u;
      const float dv1 = t1.v - t0.v;
      const float du2 = t2.u - t0.u;
      const float dv2 = t2.v - t0.v;
      const float det = du1 * dv2 - dv1 * du2;
      VERTEX t;
      VERTEX b;
      if (det != 0.0f) {
        // Not divided by det: a mirrored mapping flips neither vector.
        t = {dv2 * e1.x - dv1 * e2.x, dv2 * e1.y - dv1 * e2.y, dv2 * e1.z - dv1 * e2.z};
        b = {du1 * e2.x - du2 * e1.x, du1 * e2.y - du2 * e1.y, du1 * e2.z - du2 * e1.z};
      } else {
        t = e1;
        b = e2;
      }
      tangents[c[k]] = Normalised(t);
      binormals[c[k]] = Normalised(b);
    };
    for (long k = 1; k <= count - 2; ++k) visit(k);
    visit(0);
    visit(count - 1);
  }
  return 0;
}

void MEGeom::ComputeVertLocalBases(BASIS3D* bases, bool recomputeNormals, bool rebuildEdgeList) {
  if (!bases || !mGeom) return;
  // The edge list first: the normals of a creasing geometry are built on it.
  if (rebuildEdgeList) BuildEdgeList();
  if (recomputeNormals) ComputeAllNormals();

  const long nv = mGeom->numbVerts;
  const VERTEX* pos = mGeom->verts;
  const VERTEX* normals = mVertNormals;
  const long numNormals = Readable(normals, nv + mNumCreaseVerts);
  const BASIS3D identity = {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  for (long i = 0; i < nv; ++i) {
    BASIS3D& basis = bases[i];
    // Without a normal there is nothing to build a frame on.
    if (i >= numNormals || !pos) {
      basis = identity;
      continue;
    }
    const VERTEX& n = normals[i];
    basis.v[0] = n;
    const int link = mEdgeList.FirstLink(i);
    if (link < 0 || link >= mEdgeList.mLinks.fCount) {
      basis = identity;
      continue;
    }
    const int edge = mEdgeList.mLinks.fItems[link].mEdge;
    if (edge < 0 || edge >= mEdgeList.NumEdges()) {
      basis = identity;
      continue;
    }
    const MEEdge& e = *mEdgeList.Edge(edge);
    const long other = static_cast<long>(e.mV1) == i ? static_cast<long>(e.mV2) : static_cast<long>(e.mV1);
    if (other < 0 || other >= nv) {
      basis = identity;
      continue;
    }
    const VERTEX d = Normalised(Sub(pos[other], pos[i]));
    const VERTEX nd = Cross(n, d);
    basis.v[2] = nd;
    basis.v[1] = Cross(n, nd);
  }
}

void MEGeom::SavePreMunge() {
  if (!mGeom) return;
  const long nv = mGeom->numbVerts;
  SaveCopy(mSavedPositions, mGeom->verts, nv);
  SaveCopy(mSavedNormals, mVertNormals, nv);
  SaveCopy(mSavedTangents, mVertTangents, nv);
  SaveCopy(mSavedBinormals, mVertBinormals, nv);
}

void MEGeom::ComputeAndSavePreMunge() {
  const bool forced = MEGeomGetForceComputeTangents();
  // Crease data still to be generated would change the vertex array and the
  // corner lists under the worker; it is generated here first, alone.
  if (mGeom && (mFlags & (kCreaseDataValid | kCreasingEnabled)) == kCreasingEnabled)
    ComputeAllNormals();
  if (mNumCreaseVerts <= 0) {
    METangentThread* worker = new METangentThread(this);
    worker->Run();
    ComputeAllNormals();
    if (worker->GetID()) {
      worker->Join();
    } else {
      // No system thread could be made: compute the tangents here.
      ComputeTangents();
    }
    delete worker;
  } else {
    MEGeomSetForceComputeTangents(true);
    ComputeAllNormals();
  }
  MEGeomSetForceComputeTangents(forced);

  if (mGeom && mVertNormals && mVertTangents && mVertBinormals) {
    const long nv = mGeom->numbVerts;
    long frames = nv;
    if (Readable(mVertNormals, nv) < frames) frames = Readable(mVertNormals, nv);
    if (MEM_NumbBlocks(mVertTangents) < frames) frames = MEM_NumbBlocks(mVertTangents);
    if (MEM_NumbBlocks(mVertBinormals) < frames) frames = MEM_NumbBlocks(mVertBinormals);
    for (long i = 0; i < frames; ++i) RepairFrame(mVertNormals[i], mVertTangents[i], mVertBinormals[i]);
  }
  SavePreMunge();
}

void MEGeom::BasisTransformDeltaFromTangentSpace(int vertex, float sx, float sy, float sz,
                                                 VERTEX& delta) {
  VERTEX n, t, b;
  if (!SavedFrame(*this, vertex, n, t, b)) return;
  const VERTEX d = delta;
  delta = {(n.x * d.x + t.x * d.y + b.x * d.z) * sx, (n.y * d.x + t.y * d.y + b.y * d.z) * sy,
           (n.z * d.x + t.z * d.y + b.z * d.z) * sz};
}

void MEGeom::BasisTransformDeltaToTangentSpace(int vertex, float sx, float sy, float sz,
                                               VERTEX& delta) {
  VERTEX n, t, b;
  if (!SavedFrame(*this, vertex, n, t, b)) return;
  // An axis that a scale of 0 collapses shows nothing of the delta along
  // it: that component is 0, where a division would make every component
  // of the stored delta NaN.
  auto unscaled = [](float d, float s) { return s == 0.0f ? 0.0f : d / s; };
  const VERTEX v = {unscaled(delta.x, sx), unscaled(delta.y, sy), unscaled(delta.z, sz)};
  const VERTEX tb = Cross(t, b);
  const float det = Dot(n, tb);
  if (det == 0.0f) {
    delta = {0.0f, 0.0f, 0.0f};
    return;
  }
  delta = {Dot(tb, v) / det, Dot(Cross(b, n), v) / det, Dot(Cross(n, t), v) / det};
}
