#include "MEObject.h"

#include <cstring>
#include <memory>
#include <new>

#include "GEOM.h"
#include "MAT.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEObjectDelegate.h"
#include "MEScene.h"
#include "MESceneDelegate.h"
#include "MESubdiv.h"

MEObject::MEObject()
    : fBaseGeomBorrowed(true),
      fCollisionHighlight(false),
      fGeom(nullptr),
      fLevelGeoms(8, 4),
      fReserved1(0),
      fReserved2(0),
      fFlags(kVisible | kSubdivPending),
      fSubdivLevel(0),
      fDelegate(nullptr),
      fDisplayMaterial(0, nullptr),
      fReserved3(0),
      fSilhouetteEdges(8, 128),
      fPrepareCount(0) {
  fLevelGeoms.Append(nullptr);
  // The host copies the actor's placement in before the matrix is read.
  MAT_Identity(fWorldMatrix);
  MAT_Identity(fTransform);
  for (DrawCache& c : fDrawCaches) {
    c.handle = 0;
    c.valid = false;
  }
  fDisplayMaterial.SetSmoothLinedMode();
  fDisplayMaterial.fFlags |= MEMaterial::kFollowsScene;
}

MEObject::~MEObject() {
  ClearSubdivStructures();
  if (!fBaseGeomBorrowed) delete fGeom;
  fGeom = nullptr;
}

void MEObject::SetChanged(bool on) {
  if (!on) {
    fFlags &= ~static_cast<uint64_t>(kChanged);
    return;
  }
  fFlags |= kChanged | kSilhouetteDirty;
  if (MEScene* scene = MEScene::CurrentScene()) {
    scene->fFlags |= MEScene::kChanged;
    scene->SetNeedsShadowRedraw(true);
  }
  for (DrawCache& c : fDrawCaches) c.valid = false;
}

bool MEObject::Visible() const {
  MEScene* scene = MEScene::CurrentScene();
  if (scene && scene->fSoloObject && scene->fSoloObject != this) return false;
  return (fFlags & kVisible) != 0;
}

void MEObject::SetCurSubDivLevel(int level) {
  if (level == fSubdivLevel) return;
  fSubdivLevel = level;
  SetChanged(true);
}

int MEObject::SetGeom(MEGeom* geom, bool clone, bool) {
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
  SetChanged(true);
  return 0;
}

void MEObject::AdoptGeom(MEGeom* geom) {
  if (SetGeom(geom, false) == 0 && geom) fBaseGeomBorrowed = false;
}

int MEObject::SetSubdivGeom(int level, MEGeom* geom) {
  if (level < 0 || level >= fLevelGeoms.fCount) return 0;
  if (fLevelGeoms.fItems[level] == geom) return 0;
  delete fLevelGeoms.fItems[level];
  fLevelGeoms.fItems[level] = geom;
  if (MEScene* scene = MEScene::CurrentScene()) {
    scene->fFlags |= MEScene::kChanged;
    scene->SetNeedsShadowRedraw(true);
  }
  return 0;
}

void MEObject::ClearSubdivStructures() {
  for (long i = 0; i < fLevelGeoms.fCount; ++i) {
    delete fLevelGeoms.fItems[i];
    fLevelGeoms.fItems[i] = nullptr;
  }
  fLevelGeoms.fCount = 0;
}

MEGeom* MEObject::CurSubdivGeom(bool baseAtZero) const {
  if (fSubdivLevel == 0 && baseAtZero) return fGeom;
  if (fSubdivLevel < 0 || fSubdivLevel >= fLevelGeoms.fCount) return nullptr;
  return fLevelGeoms.fItems[fSubdivLevel];
}

namespace {

// The scene's flags; without a current scene those of a new scene, so that
// both kinds of geometry may be drawn.
uint64_t CurrentSceneFlags() {
  MEScene* scene = MEScene::CurrentScene();
  return scene ? scene->fFlags : MEScene::kInitialFlags;
}

}  // namespace

MEGeom* MEObject::DrawGeom(E_DrawGeom kind) const {
  const uint64_t flags = CurrentSceneFlags();
  if (kind == kDrawBase) return (flags & MEScene::kDrawBaseGeoms) ? fGeom : nullptr;
  if (kind == kDrawSubdivided) {
    if ((flags & MEScene::kDrawLevelGeoms) && fSubdivLevel > 0 && fSubdivLevel < fLevelGeoms.fCount)
      return fLevelGeoms.fItems[fSubdivLevel];
    return nullptr;
  }
  return fGeom;
}

bool MEObject::WantsLinesOnly(E_DrawGeom kind) const {
  if (kind != kDrawBase) return false;
  if (fSubdivLevel <= 0 || fSubdivLevel >= fLevelGeoms.fCount) return false;
  if (!fLevelGeoms.fItems[fSubdivLevel]) return false;
  MEScene* scene = MEScene::CurrentScene();
  if (!scene) return true;
  return !(scene->fFlags & MEScene::kDrawBaseGeoms) || (scene->fFlags & MEScene::kDrawLevelGeoms);
}

void MEObject::Subdivide() {
  if (!(fFlags & kSubdivPending)) return;
  fFlags &= ~static_cast<uint64_t>(kSubdivPending);
  if (RebuildSubDiv() == 0) return;
  MEScene* scene = MEScene::CurrentScene();
  if (scene && scene->fDelegate) scene->fDelegate->NotifyForFailedSubdivision(this);
}

int MEObject::GetBounds(float* minX, float* minY, float* minZ, float* maxX, float* maxY,
                        float* maxZ, float* cX, float* cY, float* cZ) const {
  if (!fGeom) return 0;
  return fGeom->GetBounds(minX, minY, minZ, maxX, maxY, maxZ, cX, cY, cZ) ? 1 : 0;
}

void MEObject::Weld(float tolerance) {
  if (fGeom) fGeom->Weld(tolerance);
}

void MEObject::ComputeSilhouette(float (*view)[4]) {
  if (!fGeom || !view) return;
  float m[4][4];
  float inverse[4][4];
  MAT_Concat4x4(fTransform, view, m);
  if (MAT_Inverse(4, m, inverse) != 0) return;  // no eye position for a singular view
  const VERTEX origin = {0.0f, 0.0f, 0.0f};
  VERTEX eye;
  MAT_VertTransform(&origin, &eye, 1, inverse);

  MEGeom* geom = fSubdivLevel == 0 ? fGeom : nullptr;
  if (fSubdivLevel != 0) {
    if (fSubdivLevel < 0 || fSubdivLevel >= fLevelGeoms.fCount) return;
    geom = fLevelGeoms.fItems[fSubdivLevel];
  }
  if (!geom || !MEScene::CurrentScene()) return;

  geom->ComputeBackfacingToVertex(&eye);
  fSilhouetteEdges.fCount = 0;
  for (long i = 0; i < geom->mEdgeList.NumEdges(); ++i) {
    const MEEdge* e = geom->mEdgeList.Edge(i);
    const bool qualifies = (e->mFlags & MEEdge::kSilhouette) || e->IsOpenEdge();
    if (qualifies && (e->mFlags & MEEdge::kFacing)) fSilhouetteEdges.Append(static_cast<int>(i));
  }
  fFlags &= ~static_cast<uint64_t>(kSilhouetteDirty);
}

int MEObject::PrepareForDrawing() {
  if (fPrepareCount++ != 0) return 0;
  return fDelegate ? fDelegate->PrepareForDrawing(this) : 0;
}

void MEObject::EndDrawing() {
  if (fPrepareCount <= 0) return;
  if (fPrepareCount-- == 1 && fDelegate) fDelegate->EndPrepareForDrawing(this);
}

int MEObject::PrepareForPicking() {
  if (fPrepareCount++ != 0) return 0;
  return fDelegate ? fDelegate->PrepareForPicking(this) : 0;
}

void MEObject::EndPicking() {
  if (fPrepareCount <= 0) return;
  if (fPrepareCount-- == 1 && fDelegate) fDelegate->EndPrepareForPicking(this);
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
  std::unique_ptr<MEGeom> copy(g->Clone(true));
  MEGeom* c = copy.get();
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
  return copy.release();
}

// Whether copy still has the layout of mesh: the same vertex count and the
// same elements, corners and element materials. Only positions are copied
// into a kept copy, so anything else that changed needs a new one.
bool SameLayout(const GEOM* copy, const GEOM* mesh) {
  if (copy->numbVerts != mesh->numbVerts || copy->numbElems != mesh->numbElems || copy->numbSets != mesh->numbSets)
    return false;
  if (copy->numbSets > 0 &&
      (!copy->sets || !mesh->sets ||
       std::memcmp(copy->sets, mesh->sets, static_cast<size_t>(copy->numbSets) * sizeof(long)) != 0))
    return false;
  for (long i = 0; i < copy->numbElems; ++i) {
    const ELEMENT* a = copy->ElemAt(i);
    const ELEMENT* b = mesh->ElemAt(i);
    if (a->start != b->start || a->numbSets != b->numbSets || a->type != b->type || a->material != b->material)
      return false;
  }
  return true;
}

}  // namespace

int MEObject::RebuildSubDiv() {
  if (!fGeom) return -2;
  if (fSubdivLevel <= 0) return 0;
  while (fLevelGeoms.fCount < fSubdivLevel + 1) fLevelGeoms.Append(nullptr);

  MEGeom*& base = fLevelGeoms.fItems[0];
  // Entry 0 mirrors the base geometry; one whose layout no longer matches
  // (a vertex count, faces or materials changed) is made anew, so the base
  // vertices always fit its mesh and the levels show the present faces.
  if (base && (!base->mGeom || !fGeom->mGeom || !SameLayout(base->mGeom, fGeom->mGeom))) {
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
  // The host moves the copied vertices of each level (a morph's offsets for
  // that level); the level's normals follow what it did.
  if (fDelegate) {
    fDelegate->MungeSubdividedVerts(this, 0, base ? base->Verts() : nullptr,
                                    base ? static_cast<int>(base->NumVerts(false)) : 0);
    if (base) {
      base->UpdateCreaseVerts();
      base->ComputeAllNormals();
    }
  }

  int result = 0;
  for (int i = 1; i <= fSubdivLevel; ++i) {
    MEGeom* prev = fLevelGeoms.fItems[i - 1];
    MEGeom*& entry = fLevelGeoms.fItems[i];
    if (!prev) {
      result = -1;
      continue;
    }
    try {
      // The copy to refine into is as large as the level below it: it too
      // may be more than the memory holds.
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
      if (result == 0 || result == -1) {
        const uint64_t linesPoints = MEGeom::kHasLines | MEGeom::kHasPoints;
        prev->mFlags &= ~linesPoints;
        entry->mFlags &= ~linesPoints;
        // A rebuilt level carries material names only.
        MEGeom::CopyMaterialPointersSynced(fGeom, entry);
        // Offsets of this level are given in the frame of its unmoved
        // surface: that frame is kept before the host moves the vertices.
        if (fFlags & kLevelTangentBases) {
          entry->ComputeAndSavePreMunge();
          if (fDelegate)
            fDelegate->MungeSubdividedVerts(this, i, entry->Verts(), static_cast<int>(entry->NumVerts(false)));
        }
        entry->UpdateCreaseVerts();
        entry->ComputeAllNormals();
      }
    } catch (const std::bad_alloc&) {
      // A level larger than the memory there is goes, with the refinement
      // left half made: the object is drawn and rendered from the levels
      // below it, and the next rebuild starts the refinement afresh.
      if (prev->mSubdiv) prev->mSubdiv->Clear();
      result = -3;
    }
    if (result != 0 && result != -1) {
      delete entry;
      entry = nullptr;
      MarkSceneChanged();
      return result;
    }
  }
  return result;
}
