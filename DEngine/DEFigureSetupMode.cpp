// Setup mode, the figure's side: on entry the body parts' meshes become one
// mesh carried by a setup prop (each body part keeps a reference copy of its
// old mesh); on exit that mesh is cut into one mesh per body part by polygon
// group, weights are carried over from the reference copies, and whatever
// no body part claims stays in the setup prop.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "BError.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEProp.h"
#include "DEScene.h"
#include "DESkinWeights.h"
#include "DEWeightMap.h"
#include "GEOM.h"
#include "GEOM_Elements.h"
#include "GEOM_GroupEdit.h"
#include "MAT.h"
#include "PB_Assert.h"

namespace {

const char* const kSource = "DEngine/DEFigureSetupMode";
const char* const kReference = "__setup_Reference__";
const char* const kNoBone = "NO_BONE";

// Kept from the start of setup mode to its end.
DEFigure* sPrevConformingFig = nullptr;
BString sSavedSetupModeFigureResFileName;
long sSavedSetupModeGeomHandlerFigureID = -1;

BString GroupNameOf(DEActor3D* a) { return a->InternalName().BeforeLast(':', true); }

bool NameMatches(DEActor3D* a, const char* name) { return strInternalNameMatch(a->InternalName().c_str(), name); }

// The setup prop already in the figure or the scene, if any.
DEActor3D* FindSetupProp(DEFigure* figure, const char* name) {
  for (long i = 0; i < figure->NumActors(); ++i)
    if (DEActor3D* a = figure->ActorAt(i))
      if (NameMatches(a, name)) return a;
  if (DEScene* scene = figure->Scene())
    if (DEActor3D* a = scene->GetActorByInternalName(name)) return a;
  for (long i = 0; i < figure->NumActors(); ++i)
    if (DEActor3D* a = figure->ActorAt(i))
      if (strstr(a->InternalName().c_str(), "_SETUP")) return a;
  return nullptr;
}

// Leaving the figure drops the part's skin weights; it only changes places
// here, so they are put back.
void BringToFront(DEFigure* figure, DEActor3D* actor) {
  std::unique_ptr<Ostrand::SkinWeights> kept(figure->SimpleSkinWeights() ? figure->SimpleSkinWeights()->Clone() : nullptr);
  figure->RemoveActor(actor);
  figure->PrependActor(actor);
  if (kept && figure->SimpleSkinWeights()) *figure->SimpleSkinWeights() = *kept;
}

}  // namespace

bool DEFigure::BeginSetupMode() {
  DEScene* scene = Scene();
  // The scene holds one setup figure and one setup prop: entering again, or
  // on a second figure, would lose the first one's setup mesh and the
  // details saved for its end.
  if (scene && scene->fSetupFigure) {
    DEWarnUserOnce("A figure is already in setup mode; setup mode is not entered again.");
    return false;
  }
  sPrevConformingFig = ConformingTarget();
  if (sPrevConformingFig) {
    sPrevConformingFig->RemoveDependent(this);
    SetConformingTarget(nullptr);
  }
  if (SkinType() != kSkinPerActor) SetSavedSkinType(SkinType());
  SetSkinTypeValue(kSkinPerActor);
  TempSetNonInkyParents(0, 0, true, false, true);
  sSavedSetupModeFigureResFileName = ResFileName();
  sSavedSetupModeGeomHandlerFigureID = GeomHandlerFigureId();

  const E_CreateUnibodyGeomOption option = eCurrentVerts;
  GEOM* combined = nullptr;
  {
    // The setup prop's mesh takes in hidden parts as well; the figure's own
    // combined mesh keeps its offsets.
    DEUnimeshOffsetsKeeper offsets(this);
    combined = CreateUnibodyGeom(false, false, false, option, nullptr, nullptr, nullptr, false, nullptr);
  }

  const BString name = BString(Name().c_str()) + "_SETUP";
  DEActor3D* prop = FindSetupProp(this, name.c_str());
  if (!prop && scene) {
    prop = static_cast<DEActor3D*>(DEScene::CreateObject(DESceneObject::kProp, scene, scene->Handler()));
    static_cast<DEProp*>(prop)->IProp();
    prop->SetName(name.c_str(), false, false);
    prop->SetInternalName(name.c_str(), false, false);
    prop->AddStandardParms("xyz");
  }
  if (prop) {
    if (combined) prop->SetGeom(combined, nullptr, true, nullptr);
    prop->SetParentByActor(RootActor(), false, false, true, nullptr, false, false, false, -1);
    prop->SetOnOff(true, true, true);
    prop->SetFlag(DEActor3D::kFlagOwnMaterials, false);
    prop->SetFigure(this);
    IncludeActorMaterials(prop);
    if (scene) scene->ActorAdded();
    BringToFront(this, prop);
    if (scene) {
      scene->SetSetupFigure(this);
      scene->SetSetupActor(prop);
    }
  } else if (combined) {
    GEOM_Free(combined);
  }

  bool hasMorphs = false;
  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!a) continue;
    if (a->HasTargetParm()) hasMorphs = true;
    if (NameMatches(a, "neckDummy")) {
      a->SetOnOff(true, false, false);
      a->SetFlag(0x2, false);
    }
    if (!a->IsA(DESceneObject::kBodyPart) || (a->Flags() & 0x2) || strcmp(a->InternalName().c_str(), "BODY") == 0) continue;
    if (a->Geom()) {
      auto* record = static_cast<ALTERNATE_ACTOR_GEOM*>(calloc(1, sizeof(ALTERNATE_ACTOR_GEOM)));
      strncpy(record->name, kReference, sizeof(record->name) - 1);
      strncpy(record->internalName, kReference, sizeof(record->internalName) - 1);
      record->geom = GEOM_Copy(a->Geom(), 0);
      a->AddAltGeom(record);
    }
    a->CreateSkeletonGeom();
  }
  return hasMorphs;
}

int DEFigure::EndSetupMode(bool force) {
  DEScene* scene = Scene();
  // Only the figure in setup mode has a setup mesh to be cut apart: any
  // other figure would lose its meshes, or take the parts of another
  // figure's setup mesh whose groups carry the same names as its own.
  if (scene && scene->fSetupFigure != this) {
    DEWarnUserOnce("This figure is not in setup mode; there is nothing to end.");
    return 0;
  }
  DEActor3D* setup = scene ? scene->fSetupActor : nullptr;
  GEOM* mesh = setup ? setup->Geom() : nullptr;
  GEOM* leftover = nullptr;
  if (mesh) {
    GEOM_GroupAddAll(mesh, kNoBone, nullptr);
    for (long i = 0; i < NumActors(); ++i) {
      DEActor3D* a = ActorAt(i);
      if (!a || !a->IsA(DESceneObject::kBodyPart) || (a->Flags() & 0x2)) continue;
      if (a->InternalName().empty()) {
        PB_CallAssert_(kSource, __LINE__);
        continue;
      }
      GEOM_GroupExcludeFromGroup(mesh, GroupNameOf(a).c_str(), kNoBone);
    }
    leftover = GEOM_GetGroup(mesh, kNoBone, 1);
    GEOM_GroupRemoveAll(mesh, kNoBone);
    if (!force && leftover && leftover->numbElems > 0 &&
        BError::SimpleYesNo(3035, 12) == BError::kResponseNoCancel) {
      GEOM_Free(leftover);
      return 2;
    }
    float world[4][4];
    setup->GetWorldMatrix(world);
    MAT_VertTransform(mesh->verts, mesh->verts, mesh->numbVerts, world);
  }
  TempRestoreInkyParents(0, 0, true, true);

  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!a || a == setup) continue;
    a->SetFlag(0x40000, false);
    if (NameMatches(a, "neckDummy")) {
      a->SetOnOff(false, false, false);
      a->SetFlag(0x2, true);
      a->SetGeom(nullptr, nullptr, true, nullptr);
    }
    if (!a->IsA(DESceneObject::kBodyPart) || (a->Flags() & 0x2)) continue;
    GEOM* part = mesh ? GEOM_GetGroup(mesh, GroupNameOf(a).c_str(), 1) : nullptr;
    if (part && part->numbElems == 0) {
      GEOM_Free(part);
      part = nullptr;
    }
    VERTEX zero = {0, 0, 0};
    a->SetGeom(part, &zero, true, nullptr);
    a->SetStorageInfo(5, 0, nullptr, nullptr);
    ALTERNATE_ACTOR_GEOM* ref = a->FindAltGeomByInternalName(kReference);
    if (ref && ref->geom && part) {
      for (long m = 0; m < a->NumWeightMaps(); ++m) {
        DEWeightMap* map = a->GetWeightMapByIndex(static_cast<int>(m));
        if (!map || map->NumValues() <= 0) continue;
        float* w = DEInterpolateWeightMapToWeights(ref->geom->verts, static_cast<unsigned long>(ref->geom->numbVerts),
                                                   map, part->verts, static_cast<unsigned long>(part->numbVerts),
                                                   false, this, a);
        if (w) {
          map->SetValues(w, part->numbVerts);
          free(w);
        }
      }
    }
    a->RecalcDeforms(false);
  }
  DeleteDravoUnimesh();

  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* a = ActorAt(i)) a->DeleteAltGeomByInternalName(kReference);

  for (long i = 0; i < NumActors(); ++i) {
    DEActor3D* a = ActorAt(i);
    if (!a || a == setup || !a->Geom()) continue;
    if (a->Parent() && a->Parent() != RootActor()) a->AddWeldGoalActor(a->Parent());
    UpdateActorWeldGoals(a);
    if (a->Flags() & DEActor3D::kFlagOwnMaterials) {
      a->ValidateGeomMaterials();
      continue;
    }
    GEOM* g = a->Geom();
    for (long s = 0; s < g->NumMaterials(); ++s) {
      const char* wanted = g->materials[static_cast<int>(s)].Name();
      MEMaterial* found = nullptr;
      for (MEMaterial* m = Materials(); m && wanted; m = m->fNext)
        if (!m->InternalName().empty() && strcmp(m->InternalName().c_str(), wanted) == 0) {
          found = m;
          break;
        }
      g->SetMaterialMtl(s, found);
    }
  }

  DEActor3D* selected = gSelectedActor;
  if (selected && selected == setup) {
    if (setup == RootActor()) PB_CallAssert_(kSource, __LINE__);
    selected = RootActor();
  }
  if (setup && leftover && leftover->numbElems > 0) {
    setup->SetGeom(leftover, nullptr, true, nullptr);
    leftover = nullptr;
    setup->SetInternalName((InternalName() + "_SETUP").c_str(), false, false);
    setup->SetParentByActor(RootActor(), false, false, true, nullptr, false, false, false, -1);
    setup->SetOnOff(true, true, false);
    setup->SetFlag(DEActor3D::kFlagOwnMaterials, false);
    setup->SetFigure(this);
    BringToFront(this, setup);
  } else if (setup && scene) {
    // The scene refuses to delete what may not be deleted (ground, background).
    setup->SetGeom(nullptr, nullptr, true, nullptr);
    gSelectedActor = setup;
    scene->DeleteProp(true, false);
  }
  if (leftover) GEOM_Free(leftover);
  if (scene) {
    scene->fSetupFigure = nullptr;
    scene->fSetupActor = nullptr;
  }
  if (gGeomHandler) gGeomHandler->PurgeUnused();
  gSelectedActor = selected;

  if (sPrevConformingFig && sPrevConformingFig != this && sPrevConformingFig != ConformingTarget() && scene) {
    if (scene->FigureIsInScene(sPrevConformingFig)) {
      if (ConformingTarget()) ConformingTarget()->RemoveDependent(this);
      SetConformingTarget(sPrevConformingFig);
      sPrevConformingFig->AddDependent(this);
    }
  }
  SetSkinTypeValue(SavedSkinType());
  if (SkinType() == kSkinSubdivUnimesh && RootActor() && DisplayOn() && !RootActor()->GetOnOff()) {
    RootActor()->SetOnOff(true, true, true);
    if (scene) scene->SetChangeFlag(0x80000);
  }
  return 0;
}

void DERestoreFigureGeomInfo(DEFigure* figure) {
  if (!figure) return;
  figure->SetResFileName(sSavedSetupModeFigureResFileName.c_str());
  figure->SetGeomHandlerFigureId(sSavedSetupModeGeomHandlerFigureID);
  const int64_t id = gGeomHandler ? gGeomHandler->FindFigureID(figure) : 0;
  if (id == 0) PB_CallAssert_(kSource, __LINE__);
  figure->SetGeomHandlerFigureId(static_cast<long>(id));
}
