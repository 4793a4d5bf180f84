#include "DEFigure.h"
#include "DEMaterialBlock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BError.h"
#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEGeomHandler.h"
#include "DEProp.h"
#include "DEScene.h"
#include "DEUniverse.h"
#include "DESkinWeights.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MEGeom.h"
#include "MEObject.h"
#include "MEScene.h"
#include "PB_Assert.h"


namespace {
const char* const kSource = "DEngine/DEFigure";

void SetColor(MEMaterialColor4& c, float r, float g, float b) { c = MEMaterialColor4(r, g, b, 1.0f); }
void GetColor(const MEMaterialColor4& c, float* r, float* g, float* b) {
  if (r) *r = c.r * c.a;
  if (g) *g = c.g * c.a;
  if (b) *b = c.b * c.a;
}
}  // namespace

DEFigure::DEFigure(DEScene* scene, DESceneObjectHandler* handler)
    : DESceneObject(kFigure, scene, handler), fFigureMaterial(0, this) {
  fBoneArray.reserve(8);
}

DEFigure::~DEFigure() {
  DeleteSimpleSkin();
  FreeUniMeshData();
  DeleteBendables();
  while (fMaterials) {
    MEMaterial* next = fMaterials->fNext;
    FreeMaterial(fMaterials);
    fMaterials = next;
  }
  ReleaseFullBodyGeom();
  FreeGuides();
  // Children go before parents so that no actor outlives its list entry.
  for (long i = fActors.GetCount(); i > 0; --i) {
    DEActor3D* actor = static_cast<DEActor3D*>(fActors.NthItem(i));
    fActors.RemoveAt(static_cast<int>(i - 1), 1);
    if (fScene && fScene->ActorList()) fScene->ActorList()->Remove(actor);
    delete actor;
  }
  fRootActor = fSelectActor = nullptr;
  delete fSimpleSkinWeights;
  fSimpleSkinWeights = nullptr;
  delete fSavedSkinWeights;
  fSavedSkinWeights = nullptr;
  if (fSimpleSkinEdges) EDGE_FreeEdgeList(fSimpleSkinEdges);
  fSimpleSkinEdges = nullptr;
  for (DEInkyChain* chain : fIKChains) delete chain;
  fIKChains.clear();
  delete fMergedKeyActor;
  fMergedKeyActor = nullptr;
  DeleteCachedVertMaps();
  free(fMotionPts);
  free(fPrevMotionPts);
}

void DEFigure::FailMemError() {
  DravoLogMessage("Figure", "Out of memory while setting up a figure");
  fprintf(stderr, "Out of memory while setting up a figure\n");
  exit(EXIT_FAILURE);
}

void DEFigure::IFigure(const char* name) {
  DESceneObject::SetName(name);
  DEScene::ForceUniqueFigureName(this, false);
  ValidateObjectNames();
  if (fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
  DESceneObject::SetInternalName(name);
  DEScene::ForceUniqueFigureName(this, false);
  ValidateObjectNames();
  for (DEInkyChain* chain : fIKChains) delete chain;
  fIKChains.clear();
  fIKChains.reserve(4);
  fRootActor = fSelectActor = nullptr;
  fBalanceWidth = 1.0f;
  fFigureType = 0;
  fOrigFigureType = 1078;
  fFigureCodes[0] = 1236;
  fFigureCodes[1] = 1241;
  fSavedFigureCodes[0] = 1241;
  fSavedFigureCodes[1] = 1236;
  fSavedFigureType = 1078;
  fCanonType = 8.0f;
  fDisplay = 1;
  fFigureFlags = kAllowsBending | kInSelection;
  fSimpleSkinEdges = nullptr;
  // A new figure shows its frame from the start: the box and head lengths
  // of its eight-head canon.
  if (!MakeGeom() || !MakeHeadGuides()) FailMemError();
  fResFileName = "";
  fResFileID = -1;
  SetKd(1, 1, 1);
  SetKs(1, 1, 1);
  SetTextureColor(1, 1, 1);
  SetNs(30.0f);
  SetBumpStrength(1.0f);
  fMaterials = nullptr;
  fDisplayStyle = 9;
  fNeedsIKResolve = 1;
  delete fMergedKeyActor;
  fMergedKeyActor = static_cast<DEProp*>(DEScene::CreateObject(DESceneObject::kProp, fScene, nullptr));
  if (!fMergedKeyActor) FailMemError();
  fMergedKeyActor->SetParentByActor(nullptr, false, false, false, nullptr, true, false, false, -1);
  fMergedKeyActor->DESceneObject::SetInternalName("__mergedKeyActor__");
  fCenterOfMassProp = fGoalCenterOfMassProp = nullptr;
}

void DEFigure::SetName(const char* name, bool warn) {
  DESceneObject::SetName(name);
  DEScene::ForceUniqueFigureName(this, warn);
  ValidateObjectNames();
  if (fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
}

void DEFigure::SetInternalName(const char* name, bool warn) {
  DESceneObject::SetInternalName(name);
  DEScene::ForceUniqueFigureName(this, warn);
  ValidateObjectNames();
}

void DEFigure::ValidateObjectNames() {
  for (DEBendable* b : fBendables) {
    if (!b->BendObject()) break;
    b->BendObject()->fInternalName = fInternalName;
  }
  if (fSimpleSkinObject) fSimpleSkinObject->fInternalName = fInternalName;
}

int32_t DEFigure::DisplayStyle() const {
  if (fDisplayStyle == 9 && fScene) return fScene->fDisplayStyle;
  return fDisplayStyle;
}

bool DEFigure::IsClonedSetupFigure() const { return (fFigureFlags & kClonedSetupFigure) != 0; }

// ---------------------------------------------------------------------------
// body parts

DEActor3D* DEFigure::ActorAt(long index) const {
  return index >= 0 && index < fActors.GetCount() ? static_cast<DEActor3D*>(fActors.GetAt(static_cast<int>(index)))
                                                   : nullptr;
}

// A body part belongs to one figure: the figure that lists it deletes it, so
// a part taken from another figure leaves that figure's list first. The
// part's own figure is not always the one that lists it (re-parenting sets
// it without touching any list), so every figure of the scene is asked;
// otherwise two figures would delete the same part.
void DEFigure::TakeFromOtherFigure(DEActor3D* actor) {
  DEFigure* other = actor->Figure();
  if (other && other != this) other->RemoveActor(actor);
  if (!fScene) return;
  for (long i = 0; i < fScene->NumFigures(); ++i) {
    DEFigure* figure = fScene->FigureAt(i);
    if (figure && figure != this && figure->fActors.Includes(actor)) figure->RemoveActor(actor);
  }
}

void DEFigure::AppendActor(DEActor3D* actor) {
  if (!actor || fActors.Includes(actor)) return;
  TakeFromOtherFigure(actor);
  fActors.Append(actor);
  actor->SetFigure(this);
  if (!fRootActor) fRootActor = actor;
}

void DEFigure::PrependActor(DEActor3D* actor) {
  if (!actor || fActors.Includes(actor)) return;
  TakeFromOtherFigure(actor);
  fActors.Prepend(actor);
  actor->SetFigure(this);
  if (!fRootActor) fRootActor = actor;
}

void DEFigure::RemoveActor(DEActor3D* actor) {
  if (!actor || !fActors.Includes(actor)) return;
  fActors.Remove(actor);
  if (actor->Figure() == this) actor->SetFigure(nullptr);
  if (fRootActor == actor) fRootActor = nullptr;
  if (fSelectActor == actor) fSelectActor = nullptr;
  // The skin no longer follows a part that left the figure (it may now be
  // another figure's, or about to be deleted). A bone list may hold the part
  // more than once (weights imported onto a skin that had its bones already),
  // and the put-aside weights come back later: neither may keep it.
  for (Ostrand::SkinWeights* weights : {fSimpleSkinWeights, fSavedSkinWeights})
    while (weights && weights->FindBoneIndex(actor) >= 0) weights->RemoveActor(actor);
  auto it = fSimpleSkinVertMaps.find(actor);
  if (it != fSimpleSkinVertMaps.end()) {
    delete it->second;
    fSimpleSkinVertMaps.erase(it);
  }
}

DEActor3D* DEFigure::FindBodyPartByInternalName(const char* name) {
  for (long i = 0; i < fActors.GetCount(); ++i)
    if (ActorAt(i)->InternalName().Cmp(name) == 0) return ActorAt(i);
  return nullptr;
}

DEActor3D* DEFigure::FindBodyPartByExternalName(const char* name) {
  for (long i = 0; i < fActors.GetCount(); ++i)
    if (ActorAt(i)->Name().Cmp(name) == 0) return ActorAt(i);
  return nullptr;
}

// ---------------------------------------------------------------------------
// colours and materials

void DEFigure::SetKd(float r, float g, float b) { SetColor(fFigureMaterial.fKdColor, r, g, b); }
void DEFigure::SetKs(float r, float g, float b) { SetColor(fFigureMaterial.fKsColor, r, g, b); }
void DEFigure::SetTextureColor(float r, float g, float b) { SetColor(fFigureMaterial.fTextureColor, r, g, b); }
void DEFigure::GetKd(float* r, float* g, float* b) const { GetColor(fFigureMaterial.fKdColor, r, g, b); }
void DEFigure::GetKs(float* r, float* g, float* b) const { GetColor(fFigureMaterial.fKsColor, r, g, b); }
void DEFigure::GetTextureColor(float* r, float* g, float* b) const {
  GetColor(fFigureMaterial.fTextureColor, r, g, b);
}
void DEFigure::GetMaterial(MEMaterial*) { PB_CallAssert_(kSource, __LINE__); }

void DEFigure::AdoptMaterial(MEMaterial* material) {
  if (!material) return;
  material->fNext = fMaterials;
  fMaterials = material;
  fUsesNormalMapsCache = -1;
}

MEMaterial* DEFigure::FindMaterialByInternalName(const char* name) const {
  if (!name) return nullptr;
  for (MEMaterial* m = fMaterials; m; m = m->fNext)
    if (!m->InternalName().empty() && strcmp(m->InternalName().c_str(), name) == 0) return m;
  return nullptr;
}

MEMaterial* DEFigure::AllocMaterial() { return new MEMaterial(1, nullptr); }

// The material's layer trees go with it: layers only point at them.
void DEFigure::FreeMaterial(MEMaterial* material) {
  DEDeleteMaterialTrees(material);
  delete material;
}

// ---------------------------------------------------------------------------
// bendables

DEBendable* DEFigure::FindBendable(const char* name) const {
  if (!name) return nullptr;
  for (DEBendable* b : fBendables)
    if (strcmp(b->InternalName().c_str(), name) == 0) return b;
  return nullptr;
}

void DEFigure::DeleteBendable(DEBendable* bendable) {
  for (auto it = fBendables.begin(); it != fBendables.end(); ++it)
    if (*it == bendable) {
      fBendables.erase(it);
      delete bendable;
      return;
    }
}

void DEFigure::DeleteBendables() {
  std::vector<DEBendable*> all;
  all.swap(fBendables);
  for (DEBendable* b : all) delete b;
}

bool DEFigure::DeleteDravoUnimesh() {
  DEBendable* b = GetSubdivBendable();
  if (!b) return false;
  DeleteBendable(b);
  return true;
}

// ---------------------------------------------------------------------------
// single skin and skin weights

void DEFigure::DeleteCachedVertMaps() {
  for (auto& entry : fSimpleSkinVertMaps) delete entry.second;
  fSimpleSkinVertMaps.clear();
}

void DEFigure::SetSimpleSkinObject(MEObject* object) {
  if (fSimpleSkinObject && fSimpleSkinObject != object) DeleteMEObject(fSimpleSkinObject);
  fSimpleSkinObject = object;
}

void DEFigure::SetSimpleSkinGeom(GEOM* geom) {
  if (geom == fSimpleSkinGeom) return;
  fSimpleSkinGeom = geom;
  DeleteCachedVertMaps();
}

void DEFigure::SetSimpleSkinWeights(Ostrand::SkinWeights* weights) {
  if (fSimpleSkinWeights != weights) delete fSimpleSkinWeights;
  fSimpleSkinWeights = weights;
}

void DEFigure::TempSaveSkinWeights() {
  if (fSavedSkinWeights) {
    PB_CallAssert_(kSource, __LINE__);
    return;
  }
  fSavedSkinWeights = fSimpleSkinWeights;
  fSimpleSkinWeights = fSavedSkinWeights ? fSavedSkinWeights->Clone() : nullptr;
}

void DEFigure::TempRestoreSkinWeights() {
  if (fSavedSkinWeights) {
    delete fSimpleSkinWeights;
    fSimpleSkinWeights = fSavedSkinWeights;
  }
  fSavedSkinWeights = nullptr;
}

void DEFigure::FreeUniMeshData() {
  if (fSimpleSkinWeights) fSimpleSkinWeights->FreeUnimeshVertOffsets();
  if (fSimpleSkinEdges) EDGE_FreeEdgeList(fSimpleSkinEdges);
  fSimpleSkinEdges = nullptr;
  if (fUnimeshGeom) {
    // The single skin's mesh-engine object borrows this mesh: it goes with
    // it, or the drawn scene would keep a freed mesh. A later bend builds
    // both again.
    if (fSimpleSkinGeom == fUnimeshGeom && fSimpleSkinObject) DeleteSimpleSkin();
    if (fSimpleSkinGeom == fUnimeshGeom) {
      fSimpleSkinGeom = nullptr;
      DeleteCachedVertMaps();
    }
    GEOM_Free(fUnimeshGeom);
    fUnimeshGeom = nullptr;
  }
  free(fUnimeshWeldMap);
  fUnimeshWeldMap = nullptr;
  free(fUnimeshActors);
  fUnimeshActors = nullptr;
  fUnimeshActorCount = 0;
  fUnimeshActorVertCounts.clear();
  fUnimeshFigureActors.clear();
}

bool DEFigure::UnimeshPartsFitLayout() const {
  if (!fUnimeshActors) return true;
  for (long i = 0; i < fUnimeshActorCount && static_cast<size_t>(i) < fUnimeshActorVertCounts.size(); ++i) {
    const DEActor3D* a = fUnimeshActors[i];  // cleared when the actor was deleted
    if (a && (!a->Geom() || a->Geom()->numbVerts != fUnimeshActorVertCounts[static_cast<size_t>(i)])) return false;
    // A part that has left the figure has no weights in it any more: its
    // vertices would stay in the skin, bent to the origin.
    if (a) {
      bool listed = false;
      for (long k = 0; k < NumActors() && !listed; ++k) listed = ActorAt(k) == a;
      if (!listed) return false;
    }
  }
  // A body part that came into the figure afterwards would be missing from
  // the skin, and is drawn nowhere else.
  for (long k = 0; k < NumActors(); ++k) {
    const DEActor3D* a = ActorAt(k);
    if (a && a->IsA(kBodyPart) && a->Geom() && a->Geom()->numbElems > 0 &&
        std::find(fUnimeshFigureActors.begin(), fUnimeshFigureActors.end(), a) == fUnimeshFigureActors.end())
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// small operations

char* DEFigure::MakeLegalMTSName(char* text) {
  if (!text) return nullptr;
  for (char* p = text; *p; ++p)
    if (*p == ':' || *p == ' ') *p = '_';
  return text;
}

bool DEFigure::figureActorNameMatch(DEActor3D* actor, const char* name) {
  return actor && name && strcmp(actor->Name().c_str(), name) == 0;
}

bool DEFigure::figureActorInternalNameMatch(DEActor3D* actor, const char* name) {
  return actor && name && strInternalNameMatch(actor->InternalName().c_str(), name);
}

void DEFigure::DeleteMEObject(MEObject* object) {
  if (!object) return;
  if (!fScene || !fScene->fMEScene)
    PB_CallAssert_(kSource, __LINE__);
  else
    fScene->fMEScene->RemoveObject(object);
  delete object;
}

void DEFigure::ReleaseFullBodyGeom() {
  if (!gGeomHandler) return;
  // Each body part gives back its own use of its mesh as it is deleted; a
  // figure-wide decrement here would take those uses a second time, and a
  // mesh another actor still holds would be freed under it.
  gGeomHandler->DecrementUseOfFullBody(fGeomHandlerFigureId != -1 ? fGeomHandlerFigureId
                                                                    : gGeomHandler->FindFigureID(this));
}

void DEFigure::RecalcAllDeforms() {
  for (long i = 0; i < NumActors(); ++i) ActorAt(i)->RecalcDeforms(false);
}

void DEFigure::SetVisemeMapFile(const char* name) {
  // The name is kept as the file format holds it: at most 255 characters.
  fVisemeMapFile = name ? BString(name).Left(255) : BString();
}
