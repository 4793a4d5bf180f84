/*
 * Groups a geometry's drawable elements by material state and then steps through the groups.
 * SortGeomData builds one key record per element in shared scratch arrays, sorts them kind by
 * kind, and stores polygon indices along with runs of equal keys. MESetIterator merges the quad,
 * triangle and polygon runs and relies on the same key order, so the sort has to come first. It
 * keeps positions into the geometry's set arrays, and sorting again during a walk leaves them
 * meaningless.
 */
#include "MESetIterator.h"

#include <cstdlib>

#include "MEMaterial.h"

namespace {

// Scratch records of one sort, shared by all geometries: only one sort runs
// at a time.
BArray<MEElemRec> quadStates(256, 256);
BArray<MEElemRec> triStates(256, 256);
BArray<MEElemRec> polyStates(256, 256);
BArray<MEElemRec> lineStates(256, 256);
BArray<MEElemRec> pointStates(256, 256);

enum Kind { kNoKind = -1, kPoints = 0, kLines, kTris, kQuads, kPolys, kKindCount };

// Translucency keys ascend, material keys descend.
int compareMEElemRec(const void* a, const void* b) {
  // Comparing instead of subtracting matters because the keys carry a number in their high half,
  // where a difference could overflow int.
  const MEElemRec* x = static_cast<const MEElemRec*>(a);
  const MEElemRec* y = static_cast<const MEElemRec*>(b);
  if (x->translucencyKey < y->translucencyKey) return -1;
  if (x->translucencyKey > y->translucencyKey) return 1;
  if (x->materialKey > y->materialKey) return -1;
  if (x->materialKey < y->materialKey) return 1;
  return 0;
}

// The kind an element is drawn as, or kNoKind when it is not drawn from the
// sorted data.
Kind KindOf(const ELEMENT* e) {
  // Type is tested before corner count, so a line element with three sets is still a line. A face
  // with exactly two sets passes this test but matches none below and ends as kNoKind.
  if (e->type > GEOM_ELEM_POINTS || (e->flags & GEOM_ELEM_HIDDEN) || e->numbSets < 2) return kNoKind;
  if (e->type == GEOM_ELEM_POINTS) return kPoints;
  if (e->type == GEOM_ELEM_LINE) return kLines;
  if (e->numbSets == 3) return kTris;
  if (e->numbSets == 4) return kQuads;
  if (e->numbSets > 4) return kPolys;
  return kNoKind;
}

int ShiftUp16(int value) {
  // Shifting as unsigned avoids undefined behaviour for negative or large values; bits pushed past
  // the top are lost.
  return static_cast<int>(static_cast<unsigned int>(value) << 16);
}

}  // namespace

void MEGeom::SortGeomData() {
  // These four tables are indexed by Kind, so their entries must stay in the enum's order: points,
  // lines, triangles, quads, polygons.
  BArray<MEElemRec>* scratch[kKindCount] = {&pointStates, &lineStates, &triStates, &quadStates,
                                            &polyStates};
  long* counts[kKindCount] = {&mNumPoints, &mNumLines, &mNumTris, &mNumQuads, &mNumPolys};
  BArray<SetState>* states[kKindCount] = {&mPointSets, &mLineSets, &mTriSets, &mQuadSets,
                                          &mPolySets};
  int32_t** polyBuffers[kKindCount] = {&mPointIndices, &mLineIndices, &mTriPolyIndices,
                                       &mQuadPolyIndices, &mPolyIndices};
  for (int k = 0; k < kKindCount; ++k) {
    *counts[k] = 0;
    scratch[k]->fCount = 0;
    states[k]->fCount = 0;
  }
  FreeSortedBuffers();
  if (!mGeom) return;
  mFlags &= ~static_cast<uint64_t>(kHasLines | kHasPoints);

  const long ne = mGeom->numbElems;
  for (long p = 0; p < ne; ++p) {
    SetCurrentPoly(static_cast<int>(p));
    if (!mCurElem) continue;
    const Kind kind = KindOf(mCurElem);
    if (kind != kNoKind) ++*counts[kind];
  }
  // The first pass only sized the arrays. The counts return to zero because the second pass counts
  // again while appending, with the same KindOf test.
  for (int k = 0; k < kKindCount; ++k) {
    scratch[k]->Resize(*counts[k], false);
    scratch[k]->fCount = 0;
    *counts[k] = 0;
  }

  const long numMaterials = mGeom->NumMaterials();
  for (long p = 0; p < ne; ++p) {
    SetCurrentPoly(static_cast<int>(p));
    if (!mCurElem) continue;
    const Kind kind = KindOf(mCurElem);
    if (kind == kNoKind) continue;
    MEElemRec rec = {static_cast<int>(p), 0, 0};
    const long m = mCurElem->material;
    MEMaterial* mat = m < numMaterials ? static_cast<MEMaterial*>(mGeom->Material(m)->fMtl) : nullptr;
    // Without a material both keys stay 0. Otherwise the index sits in the low bits and a texture
    // id above 1 in the high half: material 5 with fTextureId 3 gives 196608 | 5 = 196613.
    if (mat) {
      rec.materialKey = static_cast<int>(m);
      if (mat->fTextureId > 1) rec.materialKey |= ShiftUp16(mat->fTextureId);
      if (mat->fTransparency > 0.01f) {
        rec.translucencyKey = ShiftUp16(mat->fTextureId2);
        mFlags |= kHasTranslucent;
      }
    }
    scratch[kind]->Append(rec);
    ++*counts[kind];
    if (kind == kPoints) mFlags |= kHasPoints;
    if (kind == kLines) mFlags |= kHasLines;
  }

  for (int k = 0; k < kKindCount; ++k) {
    BArray<MEElemRec>& recs = *scratch[k];
    const long n = recs.fCount;
    if (n > 1) std::qsort(recs.fItems, static_cast<size_t>(n), sizeof(MEElemRec), compareMEElemRec);
    if (n <= 0) continue;
    int32_t* polys = new int32_t[n];
    *polyBuffers[k] = polys;
    int corners = 0;
    int32_t* verts = nullptr;
    if (k == kQuads) {
      corners = 4;
      verts = mQuadVertIndices = new int32_t[4 * n];
    } else if (k == kTris) {
      corners = 3;
      verts = mTriVertIndices = new int32_t[3 * n];
    }
    // A run is closed when a key changes. Material keys 7, 7, 4 under one translucency key append
    // a run of two inside the loop and leave a run of one for the append after it.
    SetState run;
    run.materialKey = recs.fItems[0].materialKey;
    run.translucencyKey = recs.fItems[0].translucencyKey;
    for (long i = 0; i < n; ++i) {
      const MEElemRec& r = recs.fItems[i];
      if (r.materialKey == run.materialKey && r.translucencyKey == run.translucencyKey) {
        ++run.count;
      } else {
        states[k]->Append(run);
        run.count = 1;
        run.materialKey = r.materialKey;
        run.translucencyKey = r.translucencyKey;
      }
      polys[i] = r.polygon;
      // Corner tables are flat: sorted quad 2 fills entries 8 to 11. SetCurrentPoly must come
      // first, because mCurSets belongs to the current polygon.
      if (verts) {
        SetCurrentPoly(r.polygon);
        for (int c = 0; c < corners; ++c) verts[corners * i + c] = static_cast<int32_t>(mCurSets[c]);
      }
    }
    states[k]->Append(run);
  }
  mFlags |= kSortedDataValid;
  for (int k = 0; k < kKindCount; ++k) scratch[k]->Resize(0, false);
}

MESetIterator::MESetIterator(MEGeom* geometry)
    : mKind(kNone),
      mCurrentSet(-1),
      mMaterialKey(0),
      mTranslucencyKey(0),
      mGeom(geometry),
      mLastQuadSet(-1),
      mLastTriSet(-1),
      mLastPolySet(-1) {}

BArray<MEGeom::SetState>* MESetIterator::SetsOfKind(int kind) {
  // Within this class kQuads is the class's own 1, which hides the file-level Kind value 3, so the
  // two numberings must not be mixed.
  if (!mGeom) return nullptr;
  switch (kind) {
    case kQuads:
      return &mGeom->mQuadSets;
    case kTriangles:
      return &mGeom->mTriSets;
    case kPolygons:
      return &mGeom->mPolySets;
    default:
      return nullptr;
  }
}

BArray<MEGeom::SetState>* MESetIterator::CurrentSets() { return SetsOfKind(mKind); }

int& MESetIterator::LastOfKind(int kind) {
  if (kind == kQuads) return mLastQuadSet;
  if (kind == kTriangles) return mLastTriSet;
  return mLastPolySet;
}

void MESetIterator::MakeCurrent(int kind, int index) {
  const MEGeom::SetState& s = SetsOfKind(kind)->fItems[index];
  mKind = kind;
  mCurrentSet = index;
  mMaterialKey = s.materialKey;
  mTranslucencyKey = s.translucencyKey;
  LastOfKind(kind) = index;
}

MESetIterator* MESetIterator::Next() {
  if (!mGeom) return nullptr;
  // Same material state in the next kind: quads, then triangles, then polygons.
  if (mKind != kNone) {
    const int next = mKind == kQuads ? kTriangles : mKind == kTriangles ? kPolygons : kQuads;
    BArray<MEGeom::SetState>* sets = SetsOfKind(next);
    // In sorted arrays a match can only be the first unvisited set, because a set ahead of it
    // would already have won the merge.
    for (long i = LastOfKind(next) + 1; i < sets->fCount; ++i) {
      const MEGeom::SetState& s = sets->fItems[i];
      if (s.materialKey == mMaterialKey && s.translucencyKey == mTranslucencyKey) {
        MakeCurrent(next, static_cast<int>(i));
        return this;
      }
    }
  }
  // Merge step: the smallest translucency key, then the largest material
  // key; complete ties go to the later kind.
  int bestKind = kNone;
  int bestIndex = -1;
  const int kinds[3] = {kQuads, kTriangles, kPolygons};
  // Quad and triangle sets with keys {0, 7} and a polygon set {0, 4} are visited as triangle,
  // quad, polygon: the tie goes to triangles, polygons hold no match, and the next merge prefers 7
  // over 4.
  for (int kind : kinds) {
    BArray<MEGeom::SetState>* sets = SetsOfKind(kind);
    const int index = LastOfKind(kind) + 1;
    if (index >= sets->fCount) continue;
    const MEGeom::SetState& s = sets->fItems[index];
    if (bestKind != kNone) {
      const MEGeom::SetState& b = SetsOfKind(bestKind)->fItems[bestIndex];
      if (s.translucencyKey > b.translucencyKey) continue;
      if (s.translucencyKey == b.translucencyKey && s.materialKey < b.materialKey) continue;
    }
    bestKind = kind;
    bestIndex = index;
  }
  // The cursors stay at the end, so further calls return null too.
  if (bestKind == kNone) return nullptr;
  MakeCurrent(bestKind, bestIndex);
  return this;
}
