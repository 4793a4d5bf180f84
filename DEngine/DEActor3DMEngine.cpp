// An actor's mesh-engine objects: building them with the edge lists, and
// the calls the mesh engine makes around drawing each of them.
#include <cstring>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DravoMEObjectDelegate.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MAT.h"
#include "MEGeom.h"
#include "MEM.h"
#include "MEObject.h"
#include "MEScene.h"
#include "PB_Assert.h"

extern bool gBoxesAlways;
extern bool gTrackingOn;
extern bool gFastTracking;

namespace {
const char* const kSource = "DEngine/DEActor3D";
}  // namespace

MEObject* DEActor3D::MakeMEObject(const char* name, GEOM* geom, EDGELIST* list, bool visible,
                                   bool* creasesFailed) {
  if (creasesFailed) *creasesFailed = false;
  MEObject* object = new MEObject();
  object->fInternalName = name;
  object->fExternalName = name;
  TheDEMeObjectDelegateForActor()->AddPair(object, this);
  object->fDelegate = TheDEMeObjectDelegateForActor();
  object->SetVisible(visible);
  MEGeom* meGeom = new MEGeom();
  meGeom->mCreaseAngle = fCreaseAngle;
  if (meGeom->SetGeom(geom, false) != 0) PB_CallAssert_(kSource, __LINE__);
  object->AdoptGeom(meGeom);
  // Curve props and measurements have no creases to prepare. The data made
  // from the mesh's own edges goes first, so that a failure leaves none
  // marked valid and drawing makes it again.
  if (list && !IsA(kCurvePropKind) && !IsA(kMeasurementKind)) {
    meGeom->ClearEdgeSmoothing();
    if (meGeom->GenerateCreaseData(list) != 0 && creasesFailed) *creasesFailed = true;
  }
  if (fScene && fScene->fMEScene) fScene->fMEScene->AddObject(object);
  return object;
}

void DEActor3D::ReleaseMEObjects(bool withOrigin) {
  MEScene* meScene = fScene ? fScene->fMEScene : nullptr;
  if (meScene) meScene->SetCurrentObject(nullptr);
  auto release = [meScene](MEObject*& object) {
    if (!object) return;
    if (meScene) meScene->RemoveObject(object);
    delete object;
    object = nullptr;
  };
  if (fMeTrackingObject != fMeObject) release(fMeTrackingObject);
  fMeTrackingObject = nullptr;
  release(fMeObject);
  release(fMeIkObject);
  release(fMeIkTrackingObject);
  if (withOrigin) {
    release(fMeOriginObject);
  }
}

bool DEActor3D::TrackWithCopyOfGeom() {
  GEOM* copy = fGeom ? GEOM_Copy(fGeom, 0) : nullptr;
  if (fTrackingGeom && fTrackingGeom != fGeom) GEOM_Free(fTrackingGeom);
  fTrackingGeom = copy;
  return InitDList();
}

bool DEActor3D::InitDList() {
  FreeDList();
  if (!fGeom) return false;
  fDList = EDGE_BuildEdgeList(fGeom);
  if (!fDList || !fScene) return false;
  ReleaseMEObjects(false);
  bool creasesFailed = false;
  fMeObject = MakeMEObject(fInternalName.c_str(), fGeom, fDList, true, &creasesFailed);
  if (creasesFailed) return false;
  if (!fTrackingGeom || fTrackingGeom == fGeom) {
    fTrackingDList = fDList;
    fMeTrackingObject = fMeObject;
  } else {
    fTrackingDList = EDGE_BuildEdgeList(fTrackingGeom);
    if (!fTrackingDList) return false;
    BString name(fInternalName);
    name += "_proxy";
    fMeTrackingObject = MakeMEObject(name.c_str(), fTrackingGeom, fTrackingDList, false, &creasesFailed);
    if (creasesFailed) return false;
  }
  if (fOriginGeom) {
    fOriginDList = EDGE_BuildEdgeList(fOriginGeom);
    if (!fOriginDList) return false;
    fEndPointDList = EDGE_BuildEdgeList(fOriginGeom);
    if (!fEndPointDList) return false;
    if (!fMeOriginObject) fMeOriginObject = MakeMEObject(fInternalName.c_str(), fOriginGeom, nullptr, false);
  }
  return true;
}

void DEActor3D::FreeDList() {
  MEM_Free(fCreasedNormals);
  fCreasedNormals = nullptr;
  if (fTrackingDList && fTrackingDList != fDList) EDGE_FreeEdgeList(fTrackingDList);
  fTrackingDList = nullptr;
  if (fDList) EDGE_FreeEdgeList(fDList);
  fDList = nullptr;
  if (fOriginDList) EDGE_FreeEdgeList(fOriginDList);
  fOriginDList = nullptr;
  if (fEndPointDList) EDGE_FreeEdgeList(fEndPointDList);
  fEndPointDList = nullptr;
  FreeDrawArrays();
  for (EDGELIST** ik : {&fIkDList, &fIkTrackingDList}) {
    if (*ik) EDGE_FreeEdgeList(*ik);
    *ik = nullptr;
  }
}

int meEngineObjectPrepareProc(MEObject* object, DEActor3D* actor) {
  if (!object) return -1;
  if (!object->Geom()) return 0;
  if (!actor) return -2;
  if (actor->IsA(DESceneObject::kControlProp)) object->fFlags |= 0x20;
  object->fCollisionHighlight = actor->fCollisionDetection != 0;
  if (actor->IsA(DESceneObject::kPropKind) || actor->IsA(DESceneObject::kBodyPart))
    MAT_Copy(actor->fVertexWorldMat, object->fWorldMatrix);

  const bool isMain = object == actor->MeObject();
  const bool isTracking = object == actor->MeTrackingObject();
  const bool isOrigin = object == actor->MeOriginObject();
  const bool isIk = object == actor->MeIkObject();
  const bool isIkTracking = object == actor->MeIkTrackingObject();
  // Box or fast-tracking display draws the tracking objects only.
  const bool fast = actor->TrackingGeom() && (gBoxesAlways || (gTrackingOn && gFastTracking));
  if (!isOrigin) {
    if (fast) {
      if (!isTracking && !isIkTracking) return -1;
      if (object->Geom()->mGeom != actor->TrackingGeom()) return -1;
    } else {
      if ((isTracking && !isMain) || isIkTracking) return -1;
      if (object->Geom()->mGeom != actor->Geom()) return -1;
    }
  }

  if (isMain && !fast) {
    int level = 0;
    const bool plainOrBody = actor->IsA(DESceneObject::kProp) || actor->IsA(DESceneObject::kBodyPart);
    const bool withFigure = actor->IsA(DESceneObject::kBodyPart) && actor->SubdivideWithFigureFlag() && actor->Figure();
    if (actor->SubdivLevelSetting() >= 1 && plainOrBody && !withFigure) level = actor->SubdivLevelSetting();
    if (object->CurSubDivLevel() != level) object->SetCurSubDivLevel(level);
  }

  EDGELIST* list = nullptr;
  if (isMain && !(fast && isTracking))
    list = actor->DList();
  else if (isTracking)
    list = actor->TrackingDList();
  else if (isOrigin)
    list = actor->OriginDList();
  else if (isIk)
    list = actor->IkDList();
  else if (isIkTracking)
    list = actor->IkTrackingDList();
  else {
    PB_CallAssert_(kSource, __LINE__);
    return -3;
  }
  if (!list) return -3;
  if (list->numbVerts == 0) {
    PB_CallAssert_(kSource, __LINE__);
    return -4;
  }

  // The actor named "GROUND" receives shadows but casts none.
  object->SetCastsShadow((actor->Flags() & DEActor3D::kFlagCastsShadows) && !actor->IsGround());
  object->Geom()->SetTemporaryVertArray(list->verts);

  object->SetVisible(false);
  if (isOrigin) {
    object->SetVisible(actor->DrawOrigin());
  } else if (actor->GetOnOff() && !(actor->Flags() & DEActor3D::kFlagHidden) && !actor->DrawsAsSingleSkin()) {
    // The world-space copies show while the actor is dragged as an IK goal.
    const bool dragged = gTrackingOn && DEActorIsActiveIKGoal(actor) && !(gMovie && gMovie->Playing());
    if (isIk || isIkTracking)
      object->SetVisible(dragged && (fast ? isIkTracking : isIk));
    else
      object->SetVisible(fast ? isTracking : isMain);
  }
  const bool lineLike = actor->IsA(DESceneObject::kCurvePropKind) || actor->IsA(DESceneObject::kMeasurementKind);
  if (lineLike)
    object->fFlags |= 0x10;
  else
    object->fFlags &= ~static_cast<uint64_t>(0x10);
  if (actor->IsA(DESceneObject::kHairProp)) object->fFlags |= 0x40;
  if (actor->FindParmByCode(91)) object->fFlags |= 0x80;
  return 0;
}

int meEngineObjectEndProc(MEObject* object, DEActor3D* actor) {
  if (!object) return -1;
  if (MEGeom* g = object->Geom()) {
    g->RestoreOrigVertArray();
    if (actor && actor->Geom() && actor->DList() && actor->Geom()->verts == actor->DList()->verts)
      PB_CallAssert_(kSource, __LINE__);
  }
  return 0;
}

VERTEX* DEActor3D::SubdivWorldSpaceVerts(int level) {
  if (level == 0) return WorldSpaceVerts();
  if (!fMeObject || level >= fMeObject->fLevelGeoms.GetCount()) return nullptr;
  MEGeom* g = fMeObject->fLevelGeoms[level];
  return g ? g->Verts() : nullptr;
}

VERTEX* DEActor3D::SubdivVertexNormals(int level) {
  if (level == 0) return fGeom && fGeom->numbVerts > 0 && fDList ? fDList->vnormals : nullptr;
  if (!fMeObject || level >= fMeObject->fLevelGeoms.GetCount()) return nullptr;
  MEGeom* g = fMeObject->fLevelGeoms[level];
  return g ? g->VertNormals() : nullptr;
}

void DEActor3D::SetCreaseAngle(float degrees) {
  if (degrees == fCreaseAngle) return;
  fCreaseAngle = degrees;
  if (fMeObject && fMeObject->Geom()) {
    fMeObject->Geom()->mCreaseAngle = degrees;
    UpdateChangedGeom(fGeom != fTrackingGeom, true, nullptr);
    SetChanged(true);
  }
}

void DEActor3D::DeleteGeomChannels() {
  for (long i = fParms.GetCount() - 1; i >= 0; --i) {
    DEParm* p = fParms.GetAt(static_cast<int>(i));
    if (p && p->IsA(static_cast<ID>(48))) DeleteParm(p, true);
  }
}
