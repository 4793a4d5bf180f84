// An actor's mesh-engine objects: building them with the edge lists, and
// the calls the mesh engine makes around drawing each of them.
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "BGeomMaterial.h"
#include "BPixMap.h"
#include "CPB_Point3d.h"
#include "DEActor3D.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneDelegateForMEngine.h"
#include "DravoMEObjectDelegate.h"
#include "GEOM.h"
#include "GEOM_EdgeList.h"
#include "MAT.h"
#include "MEM.h"
#include "MEMaterial.h"
#include "MESceneDelegate.h"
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
                                   bool* creasesFailed, MEGeomEdges* meEdges) {
  if (creasesFailed) *creasesFailed = false;
  MEObject* object = new MEObject();
  object->fInternalName = name;
  object->fExternalName = name;
  TheDEMeObjectDelegateForActor()->AddPair(object, this);
  object->fDelegate = TheDEMeObjectDelegateForActor();
  object->SetVisible(visible);
  MEGeom* meGeom = new MEGeom();
  meGeom->mCreaseAngle = fCreaseAngle;
  // Curve props and measurements have no creases to prepare. The others'
  // crease data is made once, from the list: taking the mesh makes none of
  // its own, and a failure leaves none marked valid, so drawing makes it.
  const bool creasesFromList = list && !IsA(kCurvePropKind) && !IsA(kMeasurementKind);
  if (meGeom->SetGeom(geom, false, meEdges, creasesFromList) != 0) PB_CallAssert_(kSource, __LINE__);
  object->AdoptGeom(meGeom);
  if (creasesFromList) {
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

namespace {

// Meshes of more elements than this have the mesh engine's edge list made on
// a thread of its own while the scene engine's is made: below, starting the
// thread costs more than the overlap saves.
const long kElemsForOwnThread = 65536;

// Makes the mesh engine's edge list of a mesh on a thread of its own. Both
// engines' lists only read the mesh; the scene engine's sets its elements'
// back-facing bits, which this one does not read.
class MEEdgesBeside {
 public:
  explicit MEEdgesBeside(const GEOM* mesh) {
    if (mesh->numbElems <= kElemsForOwnThread) return;
    try {
      fThread = std::thread([this, mesh] {
        try {
          MEGeom::MakeEdgeList(mesh, fEdges);
          fMade = true;
        } catch (const std::bad_alloc&) {
          // Left to the mesh engine's geometry to make.
        }
      });
    } catch (const std::exception&) {
      // No thread: the geometry makes its list itself.
    }
  }
  ~MEEdgesBeside() { Wait(); }
  MEEdgesBeside(const MEEdgesBeside&) = delete;
  MEEdgesBeside& operator=(const MEEdgesBeside&) = delete;

  // The list, once made; null when it is not being made or could not be.
  MEGeomEdges* Wait() {
    if (fThread.joinable()) fThread.join();
    return fMade ? &fEdges : nullptr;
  }

 private:
  MEGeomEdges fEdges;
  bool fMade = false;
  std::thread fThread;
};

}  // namespace

bool DEActor3D::InitDList() {
  FreeDList();
  if (!fGeom) return false;
  MEEdgesBeside meEdges(fGeom);
  fDList = EDGE_BuildEdgeList(fGeom);
  MEGeomEdges* made = meEdges.Wait();
  if (!fDList || !fScene) return false;
  ReleaseMEObjects(false);
  bool creasesFailed = false;
  fMeObject = MakeMEObject(fInternalName.c_str(), fGeom, fDList, true, &creasesFailed, made);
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
  MEM_Free(fTrackingCreasedNormals);
  fTrackingCreasedNormals = nullptr;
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

bool TransformNormals(CPB_Point3d* out, const CPB_Point3d* in, unsigned count, const float* m, bool blend,
                      float weight) {
  float length[3];
  for (int j = 0; j < 3; ++j) {
    length[j] = std::sqrt(m[j] * m[j] + m[4 + j] * m[4 + j] + m[8 + j] * m[8 + j]);
    if (length[j] == 0.0f) length[j] = 1.0f;
  }
  for (unsigned i = 0; i < count; ++i) {
    const float n[3] = {in[i].x / length[0], in[i].y / length[1], in[i].z / length[2]};
    float c[3];
    for (int k = 0; k < 3; ++k) c[k] = 0.5f - 0.5f * (m[4 * k] * n[0] + m[4 * k + 1] * n[1] + m[4 * k + 2] * n[2]);
    if (blend) {
      c[0] = weight * c[0] + (1.0f - weight) * out[i].x;
      c[1] = weight * c[1] + (1.0f - weight) * out[i].y;
      c[2] = weight * c[2] + (1.0f - weight) * out[i].z;
    }
    out[i] = CPB_Point3d{c[0], c[1], c[2]};
  }
  return true;
}

namespace {

bool RedrawSwitchedOff(DEActor3D* actor) {
  MEScene* me = actor->Scene() ? actor->Scene()->fMEScene : nullptr;
  return me && me->fDelegate && me->fDelegate->RedrawOff();
}

// The material slots of the drawn mesh point at the materials the actor
// draws with: its own, or its figure's of the same names.
void BindObjectMaterials(MEObject* object, DEActor3D* actor, bool tracking) {
  GEOM* mesh = tracking ? actor->TrackingGeom() : actor->Geom();
  if (!mesh) return;
  DEFigure* figure = actor->Figure();
  if (!figure || (actor->Flags() & DEActor3D::kFlagOwnMaterials)) {
    actor->ValidateGeomMaterials();
    return;
  }
  MEGeom* geom = object->Geom();
  GEOM* drawn = geom && geom->mGeom ? geom->mGeom : mesh;
  for (long i = 0; i < drawn->NumMaterials(); ++i)
    if (BGeomMaterial* slot = drawn->Material(i)) drawn->SetMaterialMtl(i, figure->FindMaterialByInternalName(slot->Name()));
}

// The object's material draws in the mode of the actor's display style.
void ChooseDrawMode(MEObject* object, DEActor3D* actor, bool ikCopy) {
  MEMaterial& m = object->fDisplayMaterial;
  const uint64_t followsScene = 0x10;
  if (ikCopy) {
    m.SetOutlineMode();
    object->fFlags &= ~followsScene;
    return;
  }
  if (gCustomRendered) {
    object->fFlags &= ~followsScene;
    return;
  }
  DEFigure* figure = actor->Figure();
  if (actor->DisplayStyleValue() != 9 || (figure && figure->DisplayStyleCode() != 9)) {
    object->fFlags &= ~followsScene;
    switch (actor->DisplayStyle(true)) {
      case 2:
        m.SetOutlineMode();
        if (actor->HasColor()) {
          const uint16_t* c = actor->Color();
          m.fLineColor = MEMaterialColor4(c[0] / 65536.0f, c[1] / 65536.0f, c[2] / 65536.0f, 1.0f);
          object->fFlags |= 0x40;
        }
        break;
      case 1: m.SetWireMode(); break;
      case 5: m.SetSmoothMode(); break;
      case 6: m.SetLitWireMode(); break;
      case 4: m.SetHidLineMode(); break;
      case 3: m.SetSilhouetteMode(); break;
      case 14: m.SetSmoothLinedMode(); break;
      case 15: m.SetFlatLinedMode(); break;
      case 16: m.SetToonShadedMode(); break;
      case 10: m.SetSmoothTexturedMode(); break;
      case 17: m.SetTexturedLinedMode(); break;
      case 8: m.SetFlatMode(); break;
      case 7: m.SetToonShadedOutlinedMode(); break;
      default: break;
    }
  } else if (actor->Flags() & DEActor3D::kFlagShowAsBone) {
    m.SetWireMode();
    object->fFlags &= ~followsScene;
  } else {
    object->fFlags |= followsScene;
  }
}

// The colour array of the normals display (display style 11) and of the
// screen-space display, kept in the edge list's working block.
void SpecialVertexColours(MEObject* object, DEActor3D* actor, EDGELIST* list) {
  DEScene* scene = actor->Scene();
  MEGeom* geom = object->Geom();
  geom->mVertColors = nullptr;
  if (!scene) return;
  const bool normals = !gCustomRendered && scene->fDisplayStyle == 11;
  const bool screen = (scene->ChangeFlags() & DEScene::kScreenSpaceDisplay) && !actor->ScreenVerts().empty();
  if (!normals && !screen) return;
  const long n = static_cast<long>(list->numbVerts);
  if (n <= 0) return;
  float* colours = static_cast<float*>(list->reserved[0] ? MEM_TotalSize(list->reserved[0], n * 3)
                                                         : MEM_Alloc(n * 3, sizeof(float), 0));
  if (!colours) return;
  list->reserved[0] = colours;
  if (normals) {
    if (object->CurSubDivLevel() > 0) PB_CallAssert_(kSource, __LINE__);
    float view[4][4];
    if (scene->fCurrentCamera)
      scene->fCurrentCamera->GetWorldMatrix(view);
    else if (MAT_Inverse(4, scene->fViewMatrix, view) != 0)
      MAT_Identity(view);
    if (list->vnormals)
      TransformNormals(reinterpret_cast<CPB_Point3d*>(colours), reinterpret_cast<const CPB_Point3d*>(list->vnormals),
                       static_cast<unsigned>(n), &view[0][0], false, 1.0f);
  }
  if (screen) {
    const std::vector<VERTEX>& at = actor->ScreenVerts();
    for (long i = 0; i < n && i < static_cast<long>(at.size()); ++i) {
      float v[2] = {at[static_cast<size_t>(i)].x, at[static_cast<size_t>(i)].y};
      float f[2];
      for (int k = 0; k < 2; ++k) {
        const float clamped = v[k] < -64.0f ? -64.0f : (v[k] > 64.0f ? 64.0f : v[k]);
        f[k] = v[k] == 0.0f ? 1.0f : clamped / v[k];
      }
      const float factor = f[0] < f[1] ? f[0] : f[1];
      colours[3 * i] = (v[0] * factor + 64.0f) / 130.0f;
      colours[3 * i + 1] = (v[1] * factor + 64.0f) / 130.0f;
      colours[3 * i + 2] = 0.5f;
    }
  }
  geom->mVertColors = colours;
}

// Picking while weights are painted or a morph is made reaches only what
// those tools work on: -3 or -4 for an object they leave out, else 0. The
// cloned figure of setup mode is always picked.
int RefusedWhilePicking(MEObject* object, DEActor3D* actor, bool trackingObject) {
  DEScene* scene = actor->Scene();
  MEScene* me = scene ? scene->fMEScene : nullptr;
  if (!me || !(me->fDefaultMaterial.fFlags & MEMaterial::kPickPass)) return 0;
  if (!scene->fWeightPaintMode && !scene->fMorphCreationMode) return 0;
  if (actor->Figure() && actor->Figure()->IsClonedSetupFigure()) return 0;
  if ((actor->IsA(DESceneObject::kPropKind) && !actor->IsA(DESceneObject::kProp)) ||
      actor->IsA(DESceneObject::kLight) || actor->IsA(DESceneObject::kCamera) || trackingObject)
    return -3;
  if (scene->fMorphCreationMode && DEScene::smMorphCreationModeData.Actor() && !gAllowDiffMorph &&
      !DravoIsSameMorphEditingObj(object))
    return -3;
  if (actor->DrawsAsSingleSkin() && !gIgnoreUnimeshForPick) return -4;
  return 0;
}

// The positions a subdivided object is made from. Its levels are read as
// world positions (by both renderers, the motion samples and painting), so
// they are made from the actor's posed world positions, which the edge list
// keeps in its world array beside its local ones. Null when they cannot be
// had; the caller then keeps the local ones.
VERTEX* WorldPositionsToSubdivide(DEActor3D* actor, EDGELIST* list) {
  GEOM* geom = actor->Geom();
  const long n = geom ? geom->numbVerts : 0;
  if (n <= 0 || !list->worldVerts || MEM_NumbBlocks(list->worldVerts) < n) return nullptr;
  const VERTEX* world = actor->WorldSpaceVerts();
  if (!world) return nullptr;
  memcpy(list->worldVerts, world, sizeof(VERTEX) * static_cast<size_t>(n));
  return list->worldVerts;
}

}  // namespace

bool gAllowDiffMorph = false;
bool gIgnoreUnimeshForPick = false;
bool gPickingForExport = false;

int meEngineObjectPrepareProc(MEObject* object, DEActor3D* actor) {
  if (!object) return -1;
  if (!object->Geom()) return 0;
  if (!actor) return -2;
  if (actor->IsA(DESceneObject::kControlProp)) object->fFlags |= 0x20;
  const bool isMain = object == actor->MeObject();
  const bool isTracking = object == actor->MeTrackingObject();
  const bool isOrigin = object == actor->MeOriginObject();
  const bool isIk = object == actor->MeIkObject();
  const bool isIkTracking = object == actor->MeIkTrackingObject();
  if (const int refused = RefusedWhilePicking(object, actor, isTracking && !isMain)) return refused;
  object->fCollisionHighlight = actor->fCollisionDetection != 0;
  if (actor->IsA(DESceneObject::kPropKind) || actor->IsA(DESceneObject::kBodyPart))
    MAT_Copy(actor->fVertexWorldMat, object->fWorldMatrix);
  // Box or fast-tracking display draws the tracking objects only.
  const bool fast = actor->WantsTrackingDList();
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
    // Weights are painted on the actor's own vertices.
    const bool painting = actor->Scene() && actor->Scene()->fWeightPaintMode;
    if (actor->SubdivLevelSetting() >= 1 && plainOrBody && !withFigure && !painting) level = actor->SubdivLevelSetting();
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

  const bool trackingObject = isTracking && !isMain;
  if (!isOrigin && !RedrawSwitchedOff(actor)) BindObjectMaterials(object, actor, trackingObject || isIkTracking);
  if (!isOrigin) ChooseDrawMode(object, actor, isIk || isIkTracking);

  // The actor named "GROUND" receives shadows but casts none.
  object->SetCastsShadow((actor->Flags() & DEActor3D::kFlagCastsShadows) && !actor->IsGround());
  VERTEX* world = isMain && !fast && object->CurSubDivLevel() > 0 ? WorldPositionsToSubdivide(actor, list) : nullptr;
  object->Geom()->SetTemporaryVertArray(world ? world : list->verts);
  // A world array that display code widened holds the crease-split
  // vertices behind the mesh's own: they follow their origins.
  if (world) object->Geom()->UpdateCreaseVerts();
  SpecialVertexColours(object, actor, list);

  object->SetVisible(false);
  const bool lineLike = actor->IsA(DESceneObject::kCurvePropKind) || actor->IsA(DESceneObject::kMeasurementKind);
  const bool measurement = actor->IsA(DESceneObject::kMeasurementKind);
  const bool special = actor->Scene() && actor->Scene()->fSpecialActor == actor;
  if (special) {
    // The scene's own working actor stays out of every view and export.
  } else if (isOrigin) {
    object->SetVisible(actor->DrawOrigin());
    if (actor->DrawOrigin()) {
      actor->ValidateGeomMaterials();
      // The marker is drawn in lines of its own, small, whatever the
      // scene's display style.
      MEMaterial& marker = object->fDisplayMaterial;
      marker.fMarkerSizes[0] = marker.fMarkerSizes[1] = 1.0f / 128.0f;
      marker.fFlags = (marker.fFlags & ~static_cast<uint64_t>(MEMaterial::kSmooth | MEMaterial::kFollowsScene)) |
                      MEMaterial::kLines;
    }
  } else if (actor->IsActuallyVisible() && !(actor->Flags() & DEActor3D::kFlagHidden) &&
             !(actor->DrawsAsSingleSkin() && !gIgnoreUnimeshForPick)) {
    // The world-space copies show while the actor is dragged as an IK goal.
    const bool dragged = gTrackingOn && DEActorIsActiveIKGoal(actor) && !(gMovie && gMovie->Playing());
    if (isIk || isIkTracking)
      object->SetVisible(dragged && (fast ? isIkTracking : isIk));
    else if (fast)
      object->SetVisible(isTracking || (isMain && lineLike));
    else
      object->SetVisible(isMain && !(measurement && gPickingForExport));
  }
  if (!isOrigin && measurement) object->fFlags |= MEObject::kOutlineOffset;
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
    // The colours belong to the edge list, which may go before the object.
    g->mVertColors = nullptr;
    if (actor && actor->Geom() && actor->DList() && actor->Geom()->verts == actor->DList()->verts)
      PB_CallAssert_(kSource, __LINE__);
  }
  return 0;
}

// The geometry that holds an actor's points at a level above 0: the one that
// stands for it there (for a part drawn as its figure's subdivided skin, the
// skin's), not the level-0 geometry handed back when the level is missing.
static MEGeom* LevelGeomWithPoints(DEActor3D* actor, MEObject* own, int level) {
  MEGeom* g = actor->SubdivGeom(level, false);
  if (!g || !g->mGeom || (own && g == own->Geom())) return nullptr;
  return g;
}

VERTEX* DEActor3D::SubdivWorldSpaceVerts(int level) {
  if (level == 0) return WorldSpaceVerts();
  MEGeom* g = LevelGeomWithPoints(this, fMeObject, level);
  return g ? g->Verts() : nullptr;
}

VERTEX* DEActor3D::SubdivVertexNormals(int level) {
  if (level == 0) return fGeom && fGeom->numbVerts > 0 && fDList ? fDList->vnormals : nullptr;
  MEGeom* g = LevelGeomWithPoints(this, fMeObject, level);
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
