// Upkeep the scene runs over every figure: pending subdivisions, and the
// previous frame's positions of the combined skins.
#include <cstdlib>
#include <cstring>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MEGeom.h"
#include "MEObject.h"

namespace {

// Walks a figure to subdivide objects whose subdivision is pending, and to snapshot the positions
// of its combined skin. The saving path picks the shown positions, subdivided or not, and copies
// them with their count into an array that the matching clear method frees. The skin type decides
// who holds the snapshot: the bendables for a subdivided unimesh, the figure itself for a linear
// blend skin.
void SubdivideObject(MEObject* object) {
  if (!object || !(object->fFlags & MEObject::kSubdivPending)) return;
  if (object->PrepareForDrawing() == 0) object->Subdivide();
  // Runs whether or not PrepareForDrawing returned 0; only the subdivision depends on that result.
  object->EndDrawing();
}

// Copies count positions into the previous-point array, grown to fit.
void KeepPrevious(const VERTEX* source, long count, VERTEX*& prev, long& prevCount) {
  if (count <= 0) return;
  // On failure realloc leaves the old block alive, so its result goes to a local first: prev and
  // prevCount then still describe the earlier snapshot.
  VERTEX* grown = static_cast<VERTEX*>(realloc(prev, static_cast<size_t>(count) * sizeof(VERTEX)));
  if (!grown) return;
  prev = grown;
  prevCount = count;
  if (source) memcpy(prev, source, static_cast<size_t>(count) * sizeof(VERTEX));
}

// The subdivided positions of an object shown subdivided, else source.
const VERTEX* ShownPositions(MEObject* object, const VERTEX* source, long& count) {
  if (object && object->CurSubDivLevel() > 0) {
    MEGeom* sub = object->CurSubdivGeom(false);
    if (sub && sub->mGeom) {
      // The count has to change together with the array: a skin of 100 vertices whose subdivided
      // mesh has 400 is copied as 400 positions.
      count = sub->mGeom->numbVerts;
      return sub->mGeom->verts;
    }
  }
  return source;
}

}  // namespace

void DEFigure::Subdivide() {
  if (!fSubdivUsesActorSetting) return;
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (a->IsA(kCamera) || a->IsA(kLight) || a->SubdivideWithFigure()) continue;
    SubdivideObject(a->MeObject());
  }
  if (fSkinType == kSkinSubdivUnimesh && fSubdivLevels > 0)
    if (DEBendable* b = GetSubdivBendable()) SubdivideObject(b->BendObject());
}

void DEBendable::SavePreviousWorldSpacePts() {
  if (!fBendGeom || !fBendObject) return;
  const VERTEX* source = fBendEdges ? fBendEdges->verts : nullptr;
  long count = fBendGeom->numbVerts;
  MEGeom* g = fBendObject->Geom();
  if (g) {
    DEFigure* f = fOwnerFigure;
    if (f && f->SkinType() == kSkinSubdivUnimesh && f->SubdivRenderLevels() > 0) {
      // The figure is switched to its render level for the rebuild, and its display level is put
      // back afterwards.
      const int32_t display = f->SubdivLevels();
      f->SetSubdivLevels(f->SubdivRenderLevels());
      // The bent positions stand in for the geometry's own vertices during the rebuild, so the
      // subdivided mesh follows the bend.
      if (source) g->SetTemporaryVertArray(const_cast<VERTEX*>(source));
      fBendObject->SetCurSubDivLevel(f->SubdivRenderLevels());
      fBendObject->ClearSubdivStructures();
      fBendObject->RebuildSubDiv();
      if (source) g->RestoreOrigVertArray();
      f->SetSubdivLevels(display);
    }
    source = ShownPositions(fBendObject, source, count);
  }
  KeepPrevious(source, count, fPrevMotionPts, fMotionPtCount);
}

void DEBendable::ClearPreviousWorldSpacePts() {
  free(fMotionPts);
  free(fPrevMotionPts);
  // With null pointers the next save starts from realloc on null, which allocates a new block.
  fMotionPts = fPrevMotionPts = nullptr;
  fMotionPtCount = 0;
}

void DEFigure::SavePreviousWorldSpacePts() {
  if (fSkinType == kSkinSubdivUnimesh) {
    for (DEBendable* b : fBendables) b->SavePreviousWorldSpacePts();
  } else if (fSkinType == kSkinLinearBlend && fSimpleSkinGeom && fSimpleSkinObject && fSimpleSkinEdges) {
    long count = fSimpleSkinGeom->numbVerts;
    const VERTEX* source = ShownPositions(fSimpleSkinObject, fSimpleSkinEdges->verts, count);
    KeepPrevious(source, count, fPrevMotionPts, fMotionPtCount);
  }
}

void DEFigure::ClearPreviousWorldSpacePts() {
  for (DEBendable* b : fBendables) b->ClearPreviousWorldSpacePts();
  if (fSkinType == kSkinLinearBlend) {
    free(fMotionPts);
    free(fPrevMotionPts);
    fMotionPts = fPrevMotionPts = nullptr;
    fMotionPtCount = 0;
  }
}
