#include "MEObject.h"

#include "GEOM.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEScene.h"
#include "MESceneDelegate.h"

MEObject::MEObject()
    : fBaseGeomBorrowed(true),
      fGeom(nullptr),
      fLevelGeoms(8, 4),
      fFlags(kVisible | kSubdivPending),
      fSubdivLevel(0),
      fPrepareCount(0) {
  fLevelGeoms.Append(nullptr);
}

MEObject::~MEObject() {
  for (long i = 0; i < fLevelGeoms.fCount; ++i) {
    delete fLevelGeoms.fItems[i];
    fLevelGeoms.fItems[i] = nullptr;
  }
  if (!fBaseGeomBorrowed) delete fGeom;
  fGeom = nullptr;
}

int MEObject::SetGeom(MEGeom* geom, bool clone) {
  if (geom == fGeom) return 0;
  if (!fBaseGeomBorrowed) delete fGeom;
  fGeom = nullptr;
  if (geom && clone) {
    fGeom = geom->Clone(true);
    fBaseGeomBorrowed = false;
    if (!fGeom) return -1;
  } else {
    fGeom = geom;
    fBaseGeomBorrowed = true;
  }
  fFlags |= kChanged | kSilhouetteDirty;
  return 0;
}

void MEObject::AdoptGeom(MEGeom* geom) {
  if (SetGeom(geom, false) == 0 && geom) fBaseGeomBorrowed = false;
}

namespace {

MESceneDelegate* CurrentDelegate() {
  MEScene* scene = MEScene::CurrentScene();
  return scene ? scene->fDelegate : nullptr;
}

void MarkSceneChanged() {
  if (MEScene* scene = MEScene::CurrentScene()) {
    scene->fFlags |= MEScene::kChanged;
    scene->SetNeedsShadowRedraw(true);
  }
}

// A copy of g to subdivide into: its own mesh and normals, crease data
// regenerated only where the host allows crease vertices, and g's reference
// points when they cover its vertices.
MEGeom* PreparedClone(MEGeom* g) {
  MEGeom* c = g->Clone(true);
  if (!c) return nullptr;
  c->mFlags &= ~static_cast<uint64_t>(MEGeom::kCreaseAngleTest);
  c->SetUseExternalNormals(false);
  c->mFlags &= ~static_cast<uint64_t>(MEGeom::kCreaseArraysBorrowed);
  MESceneDelegate* d = CurrentDelegate();
  if (d && d->AllowCreaseVertsForSubdiv()) {
    c->mFlags &= ~static_cast<uint64_t>(MEGeom::kCreaseDataValid);
    c->mFlags |= MEGeom::kCreasingEnabled;
    c->GenerateCreaseData(nullptr);
  } else {
    c->mFlags &= ~static_cast<uint64_t>(MEGeom::kCreasingEnabled);
  }
  if (g->mRefPoints.fCount == c->NumVerts(false)) {
    c->FillRefPoints(g->mRefPoints.fItems, static_cast<int>(g->mRefPoints.fCount));
  }
  return c;
}

}  // namespace

int MEObject::RebuildSubDiv() {
  if (!fGeom) return -2;
  if (fSubdivLevel <= 0) return 0;
  while (fLevelGeoms.fCount < fSubdivLevel + 1) fLevelGeoms.Append(nullptr);

  MEGeom*& base = fLevelGeoms.fItems[0];
  // Entry 0 mirrors the base geometry; one whose vertex count no longer
  // matches is made anew, so the base vertices always fit its mesh.
  if (base && (!base->mGeom || !fGeom->mGeom || base->mGeom->numbVerts != fGeom->mGeom->numbVerts)) {
    delete base;
    base = nullptr;
  }
  if (base) {
    MEGeom::CopyMaterialPointersSynced(fGeom, base);
  } else {
    base = PreparedClone(fGeom);
    MarkSceneChanged();
  }
  if (base && base->mGeom && fGeom->mGeom && fGeom->mGeom->verts) {
    base->mGeom->mutex.Lock();
    VERTEX* copied = static_cast<VERTEX*>(MEM_Copy(fGeom->mGeom->verts, base->mGeom->verts));
    if (copied) base->mGeom->verts = copied;
    base->mGeom->mutex.Unlock();
  }

  int result = 0;
  for (int i = 1; i <= fSubdivLevel; ++i) {
    MEGeom* prev = fLevelGeoms.fItems[i - 1];
    MEGeom*& entry = fLevelGeoms.fItems[i];
    if (!prev) {
      result = -1;
      continue;
    }
    if (entry) {
      MEGeom::CopyMaterialPointersSynced(fGeom, entry);
    } else {
      entry = PreparedClone(prev);
      MarkSceneChanged();
      if (!entry) {
        result = -1;
        continue;
      }
    }
    result = prev->SubdivideOpenSubDiv(entry, 1, MEGeom::kSubdivCatmullClark, false, false);
    if (result != 0 && result != -1) {
      delete entry;
      entry = nullptr;
      MarkSceneChanged();
      return result;
    }
    const uint64_t linesPoints = MEGeom::kHasLines | MEGeom::kHasPoints;
    prev->mFlags &= ~linesPoints;
    entry->mFlags &= ~linesPoints;
    // A rebuilt level carries material names only.
    MEGeom::CopyMaterialPointersSynced(fGeom, entry);
    entry->UpdateCreaseVerts();
    entry->ComputeAllNormals();
  }
  return result;
}
