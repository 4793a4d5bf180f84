// One Catmull-Clark step over the geometry's own edge list: every polygon
// corner becomes a quad of the corner's vertex point, the points on its two
// edges and the polygon's face point, with texture coordinates carried
// along.

#include <cstring>

#include "GEOM_Elements.h"
#include "GEOM_Normals.h"
#include "MEGeom.h"

namespace {

VERTEX Sum(const VERTEX& a, const VERTEX& b) { return VERTEX{a.x + b.x, a.y + b.y, a.z + b.z}; }

VERTEX Scaled(const VERTEX& a, double s) {
  return VERTEX{static_cast<float>(a.x * s), static_cast<float>(a.y * s), static_cast<float>(a.z * s)};
}

}  // namespace

void MEGeom::SubdivideCatmullClark(MEGeom* target) {
  if (!target || !mGeom || target == this) return;
  GEOM* g = mGeom;
  const long nv = g->numbVerts;
  const long V = nv + mNumCreaseVerts;
  const long E = mEdgeList.NumEdges();
  const long F = g->numbElems;
  long C = 0;
  for (long p = 0; p < F; ++p) C += g->ElemAt(p)->numbSets;
  const GEOM_TEXTURE* st = g->texture;
  const long T = st ? st->numbTVerts : 0;
  const long texCount = st ? F + T + 2 * C : 0;

  // 1. Size the target.
  if (!target->mGeom) {
    target->mGeom = GEOM_Alloc();
    target->mBorrowedGeom = false;
    if (!target->mGeom) return;
  }
  target->Empty();
  GEOM* tg = target->mGeom;
  if (texCount > 0 && !tg->texture) tg->TexAlloc();
  target->SetSizeFor(static_cast<int>(V + E + F), static_cast<int>(C), static_cast<int>(4 * C),
                     static_cast<int>(texCount));
  if (tg->numbVerts != V + E + F || tg->numbElems != C || tg->numbSets != 4 * C) return;
  // Resizing keeps the element records a target already had: a target that
  // held another mesh would lend its type, flags, smoothing and group bits
  // to the quads (a cube's quads drawn as that mesh's lines, creased where
  // its smoothing groups met). Every quad starts as a new record does.
  for (long q = 0; q < C; ++q) std::memset(tg->ElemAt(q), 0, static_cast<size_t>(tg->ElemRecordSize()));

  // 2. Material names; the mesh-engine object copies the material objects.
  tg->SetNumMaterials(static_cast<unsigned long>(g->NumMaterials()));
  for (long m = 0; m < g->NumMaterials() && m < tg->NumMaterials(); ++m) {
    tg->SetMaterial(m, BGeomMaterial());
    tg->SetMaterialName(m, g->Material(m)->Name());
  }

  // 3. Source texture vertices first.
  GEOM_TEXTURE* tt = tg->texture;
  const bool targetTex = tt && tt->tverts && tt->numbTVerts >= texCount && texCount > 0;
  if (targetTex) {
    for (long i = 0; i < T; ++i) tt->tverts[i] = st->tverts[i];
    // The edge coordinates of a side without texture coordinates are not
    // written below; they read (0, 0), not what the target held before.
    for (long i = T; i < texCount; ++i) tt->tverts[i] = T_VERTEX{0.0f, 0.0f};
  }
  VERTEX* out = tg->verts;
  const VERTEX* src = g->verts;

  // 4. Face points.
  if (F > 0) GEOM_CalcPolyCentroids(g, out + V, targetTex ? tt->tverts + T : nullptr);

  // Texture coordinate of a polygon corner; (0, 0) without one.
  auto cornerTex = [&](long poly, long corner) -> T_VERTEX {
    if (!st || !st->tranges || !st->tsets || poly < 0 || poly >= st->numbTRanges || corner < 0)
      return T_VERTEX{0.0f, 0.0f};
    const long pos = st->tranges[poly].start + corner;
    if (pos < 0 || pos >= st->numbTSets) return T_VERTEX{0.0f, 0.0f};
    const long idx = st->tsets[pos];
    return idx >= 0 && idx < T ? st->tverts[idx] : T_VERTEX{0.0f, 0.0f};
  };
  auto rangeCount = [&](long poly) -> long {
    return st && st->tranges && poly >= 0 && poly < st->numbTRanges ? st->tranges[poly].count : 0;
  };
  auto midTex = [](const T_VERTEX& a, const T_VERTEX& b) {
    return T_VERTEX{(a.u + b.u) * 0.5f, (a.v + b.v) * 0.5f};
  };
  auto position = [&](long v) { return v >= 0 && v < V ? src[v] : VERTEX{0.0f, 0.0f, 0.0f}; };
  auto facePoint = [&](long p) { return p >= 0 && p < F ? out[V + p] : VERTEX{0.0f, 0.0f, 0.0f}; };

  // 5. Edge points.
  for (long i = 0; i < E; ++i) {
    const MEEdge& e = *mEdgeList.Edge(i);
    const VERTEX ends = Sum(position(e.mV1), position(e.mV2));
    const bool open = e.IsOpenEdge() || e.mPoly2 == -1;
    out[V + F + i] = open ? Scaled(ends, 0.5)
                          : Scaled(Sum(ends, Sum(facePoint(e.mPoly1), facePoint(e.mPoly2))), 0.25);
    if (targetTex && st->tsets) {
      T_VERTEX* side = tt->tverts + T + F + 2 * i;
      if (rangeCount(e.mPoly1) > 0)
        side[0] = midTex(cornerTex(e.mPoly1, e.mP1V1Corner), cornerTex(e.mPoly1, e.mP1V2Corner));
      if (open) {
        side[1] = side[0];
      } else if (rangeCount(e.mPoly2) > 0) {
        side[1] = midTex(cornerTex(e.mPoly2, e.mP2V1Corner), cornerTex(e.mPoly2, e.mP2V2Corner));
      }
    }
  }

  // 6. Vertex points; boundary vertices stay where they are.
  for (long i = 0; i < nv; ++i) {
    const VERTEX p = src[i];
    out[i] = p;
    VERTEX faceSum = {0.0f, 0.0f, 0.0f};
    VERTEX edgeSum = {0.0f, 0.0f, 0.0f};
    long n = 0, m = 0;
    bool boundary = false;
    for (int link = mEdgeList.FirstLink(i); link >= 0; link = mEdgeList.mLinks.fItems[link].mNext) {
      const MEEdge& e = *mEdgeList.Edge(mEdgeList.mLinks.fItems[link].mEdge);
      if (e.IsOpenEdge() || e.mPoly1 == -1 || e.mPoly2 == -1) {
        boundary = true;
        break;
      }
      faceSum = Sum(faceSum, Sum(facePoint(e.mPoly1), facePoint(e.mPoly2)));
      edgeSum = Sum(edgeSum, Sum(position(e.mV1), position(e.mV2)));
      m += 2;
      ++n;
    }
    if (boundary || n == 0) continue;
    const VERTEX favg = Scaled(faceSum, 1.0 / (2.0 * n));
    const VERTEX eavg = m > 0 ? Scaled(edgeSum, 1.0 / m) : edgeSum;
    const double inv = 1.0 / n;
    out[i] = VERTEX{static_cast<float>((p.x * (n - 3.0) + 2.0 * eavg.x + favg.x) * inv),
                    static_cast<float>((p.y * (n - 3.0) + 2.0 * eavg.y + favg.y) * inv),
                    static_cast<float>((p.z * (n - 3.0) + 2.0 * eavg.z + favg.z) * inv)};
  }

  // Crease-vertex slots are named by no quad; they take their origin's
  // vertex point rather than being left at zero.
  for (long k = 0; k < mNumCreaseVerts; ++k) {
    const long o = OrigVertIndex(static_cast<int>(nv + k));
    out[nv + k] = o >= 0 && o < nv ? out[o] : out[nv + k];
  }

  // 7. Quads, walking each polygon's edges in its winding. The mesh's own
  // corner lists are read, never the crease corner indices.
  auto texIndex = [&](long poly, long corner) -> long {
    if (!st || !st->tranges || !st->tsets || poly < 0 || poly >= st->numbTRanges || corner < 0) return 0;
    const long pos = st->tranges[poly].start + corner;
    return pos >= 0 && pos < st->numbTSets ? st->tsets[pos] : 0;
  };
  const bool targetTexSets = targetTex && tt->tsets && tt->tranges && tt->numbTRanges >= C &&
                             tt->numbTSets >= 4 * C;
  long quad = 0;
  for (long p = 0; p < F; ++p) {
    const ELEMENT* el = g->ElemAt(p);
    if (el->numbSets <= 1 || el->start < 0 || el->start + 1 >= g->numbSets) continue;
    const int e0 = mEdgeList.FindEdge(static_cast<unsigned int>(g->sets[el->start]),
                                      static_cast<unsigned int>(g->sets[el->start + 1]),
                                      static_cast<int>(p));
    if (e0 < 0) continue;
    int cur = e0;
    long made = 0;
    while (quad < C) {
      MEEdge* e = mEdgeList.Edge(cur);
      const bool first = e->mPoly1 == p;
      const long v = first ? static_cast<long>(e->mV1) : static_cast<long>(e->mV2);
      const long t = first ? texIndex(p, e->mP1V1Corner) : texIndex(p, e->mP2V2Corner);
      const long s = first ? 0 : 1;
      const int prev = mEdgeList.NextEdgePoly(e, static_cast<int>(p), first);
      long closing = v;
      long closingTex = t;
      if (prev >= 0) {
        closing = V + F + prev;
        closingTex = T + F + 2 * prev + (mEdgeList.Edge(prev)->mPoly1 == p ? 0 : 1);
      }
      ELEMENT* q = tg->ElemAt(quad);
      const long start = 4 * quad;
      q->material = el->material;
      q->numbSets = 4;
      q->start = start;
      tg->sets[start] = v;
      tg->sets[start + 1] = V + F + cur;
      tg->sets[start + 2] = V + p;
      tg->sets[start + 3] = closing;
      if (targetTexSets) {
        tt->tranges[quad] = TEXTURE_RANGE{start, 4};
        tt->tsets[start] = t;
        tt->tsets[start + 1] = T + F + 2 * cur + s;
        tt->tsets[start + 2] = T + p;
        tt->tsets[start + 3] = closingTex;
      }
      ++quad;
      ++made;
      const int next = mEdgeList.NextEdgePoly(e, static_cast<int>(p), !first);
      if (next < 0 || next == e0 || made >= el->numbSets) break;
      cur = next;
    }
  }

  // 8. Finish as attaching a mesh does.
  if (tg->NumMaterials() == 0) GEOM_MakeDefaultMaterial(tg);
  GEOM_VerifyAndFix(tg);
  target->mFlags &= ~static_cast<uint64_t>(kSortedDataValid | kHasTranslucent);
  target->BuildEdgeList();
  if (GEOM_VerifyAndFix(tg) && target->ComputeAllNormals()) GEOM_VerifyAndFix(tg);
}
