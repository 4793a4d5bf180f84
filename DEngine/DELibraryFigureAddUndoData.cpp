// Undo of figures added from figure library files.
#include "DELibraryFigureAddUndoData.h"

#include <cstdio>
#include <vector>

#include "BGeomMaterial.h"
#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEGlobals.h"
#include "DEIOFlags.h"
#include "DELibraryUndoData.h"
#include "DEReparentActorUndoData.h"
#include "DEScene.h"
#include "DESceneReader.h"
#include "DEUniverse.h"
#include "GEOM.h"
#include "MEMaterial.h"
#include "PB_Assert.h"

// Adds the figures of a library file to a scene and can take them out again. AddFigures installs a
// creation hook that gathers raw pointers while the reader runs, then turns them into name tags,
// because undo must find the objects when those pointers may have gone stale. In setup mode
// PrepareForSetupModeAdd first frees the setup actor and deletes the old setup figure, keeping its
// tag so that the new figure can inherit its name and number. RemoveAddedFigures works from the
// tags, fReplaced and the reparent record, so it needs an AddFigures before it.
void copyMaterial(MEMaterial* source, MEMaterial* target);

namespace {
const char kSource[] = "DEFigureUndoData";
bool InSetupMode(DEScene* scene) { return (scene->ChangeFlags() & DEScene::kSetupMode) != 0; }
}  // namespace

// fSetupActorReparent has to be null before the body runs, because Init deletes it. Init also
// nulls fScene, so the scene handed to the base does not last and Set must supply one.
DELibraryFigureAddUndoData::DELibraryFigureAddUndoData()
    : DEPaletteUndoData(DEScene::msCurrentScene),
      fFigureTags(8, 4),
      fActorTags(8, 4),
      fSetup(false),
      fFirstRead(true),
      fCreatedFigures(8, 4),
      fCreatedActors(8, 4),
      fSetupActor(nullptr),
      fSetupActorReparent(nullptr),
      fSetupFigure(nullptr) {
  Init();
}

DELibraryFigureAddUndoData::DELibraryFigureAddUndoData(DEScene* scene, const char* path, bool setupMode)
    : DELibraryFigureAddUndoData() {
  Set(scene, path, setupMode);
}

DELibraryFigureAddUndoData::~DELibraryFigureAddUndoData() {
  delete fSetupActorReparent;
  // Nulling the pointer matters: Init deletes it once more, which does nothing only on null.
  fSetupActorReparent = nullptr;
  Init();
}

void DELibraryFigureAddUndoData::Set(DEScene* scene, const char* path, bool setupMode) {
  fScene = scene;
  fPath = path ? path : "";
  fSetup = setupMode;
}

void DELibraryFigureAddUndoData::Init() {
  fScene = nullptr;
  fPath.clear();
  fSetup = false;
  fFigureTags.fCount = 0;
  fActorTags.fCount = 0;
  fFirstRead = true;
  fOptions.fFlagA = false;
  fSetupActor = nullptr;
  // The reparent record is the record's own: it goes with it.
  delete fSetupActorReparent;
  fSetupActorReparent = nullptr;
  fSetupFigure = nullptr;
}

void DELibraryFigureAddUndoData::SetFigureNameTag(int i, const DEFigureNameTag& tag) {
  if (i >= 0 && i < fFigureTags.GetCount()) fFigureTags[i] = tag;
}

void DELibraryFigureAddUndoData::SetActorNameTag(int i, const DEActorNameTag& tag) {
  if (i >= 0 && i < fActorTags.GetCount()) fActorTags[i] = tag;
}

DEFigure* DELibraryFigureAddUndoData::FindFigureAdded(int i) {
  if (!fScene || i < 0 || i >= fFigureTags.GetCount()) return nullptr;
  return fScene->FindSceneObjectFromNameTag(&fFigureTags[i]);
}

DEActor3D* DELibraryFigureAddUndoData::FindActorAdded(int i) {
  if (!fScene || i < 0 || i >= fActorTags.GetCount()) return nullptr;
  return fScene->FindSceneObjectFromNameTag(&fActorTags[i]);
}

// Static so that it fits the plain hook pointer; the record arrives through data. Figures and
// actors are kept in creation order, and AddFigures relies on that when it takes the last figure.
void DELibraryFigureAddUndoData::ObjectCreatedFunc(DESceneObject* object, void* data) {
  auto* record = static_cast<DELibraryFigureAddUndoData*>(data);
  if (!record || !object) return;
  if (object->IsA(DESceneObject::kFigureKind))
    record->fCreatedFigures.Append(static_cast<DEFigure*>(object));
  else if (object->IsA(DESceneObject::kActor))
    record->fCreatedActors.Append(static_cast<DEActor3D*>(object));
}

void DELibraryFigureAddUndoData::PrepareForSetupModeAdd() {
  if (!fScene || !fScene->fSetupFigure) return;
  DEFigure* setupFigure = fScene->fSetupFigure;
  if (DEActor3D* actor = fScene->fSetupActor) {
    DEActor3D* universe = fScene->GetActorByInternalName("UNIVERSE");
    if (!universe) PB_CallAssert_(kSource, __LINE__);
    fSetupActor = actor;
    delete fSetupActorReparent;
    // Kept after use, since RemoveAddedFigures calls Reparent on the same record to move the actor
    // back.
    fSetupActorReparent = new DEReparentActorUndoData(actor, universe, -1, false, nullptr);
    fSetupActorReparent->Reparent();
    if (!(actor->Flags() & DEActor3D::kFlagOwnMaterials) && actor->Geom()) {
      // The actor takes materials of its own, copies of its figure's.
      GEOM* geom = actor->Geom();
      for (long i = 0; i < geom->NumMaterials(); ++i) {
        BGeomMaterial* slot = geom->Material(i);
        if (!slot || !slot->Name() || !*slot->Name()) continue;
        MEMaterial* own = nullptr;
        if (actor->FindMaterial(slot, &own) && own)
          geom->SetMaterialMtl(i, own);
        else
          actor->AddMaterial(slot);
        // Asked again because AddMaterial may have made the material only just now; own then names
        // the copy to fill on either path.
        actor->FindMaterial(slot, &own);
        MEMaterial* figureMaterial = setupFigure->FindMaterialByInternalName(slot->Name());
        if (!figureMaterial)
          PB_CallAssert_(kSource, __LINE__);
        else if (own)
          copyMaterial(figureMaterial, own);
      }
    }
  }
  DEScene::SetCurrentFigure(setupFigure);
  // The tag is filled while the figure still exists; AddFigures later reads the name and number
  // from it.
  fScene->FillOutSceneObjectNameTag(&fSetupFigureTag, fScene->CurrentFigure());
  fSetupFigure = fScene->CurrentFigure();
  fReplaced.SetFromFigure(fSetupFigure);
  fReplaced.RememberFigure(false);
  // Done before the delete, after which the figure can no longer be asked for its geometry id.
  if (gGeomHandler && fSetupFigure) gGeomHandler->IncrementUseOfFigure(fSetupFigure->GeomHandlerFigureId());
  fReplaced.DeleteFigure(false);
  fScene->SetSetupFigure(nullptr);
  // The setup figure is gone, and with it whatever setup mode made while the
  // read was watched: the figure the read makes may come at the same address,
  // so none of them may be remembered, or the new figure would be taken for
  // the old one and left out of the record.
  fSetupFigure = nullptr;
  fCreatedFigures.fCount = 0;
  fCreatedActors.fCount = 0;
}

int DELibraryFigureAddUndoData::AddFigures(bool flag) {
  if (!fScene) return -1;
  // The hook is in place before setup mode is prepared, so what that creates is collected too,
  // until PrepareForSetupModeAdd empties the lists after deleting the old figure.
  DEUndoRestore<DESceneObject::ObjectHookFunc> hook(DESceneObject::msObjectCreatedFunc, ObjectCreatedFunc);
  DEUndoRestore<void*> hookData(DESceneObject::msObjectCreatedFuncCustomData, this);
  long counter = fScene->fNewFigureCounter;
  fScene->NotifyHandler(1117, nullptr);
  bool setupMode = false, begunHere = false;
  if (fSetup) {
    if (!InSetupMode(fScene)) {
      fScene->BeginSetupMode(1, true);
      // Read again because beginning setup mode may itself number a figure, and the value put back
      // later must include it.
      counter = fScene->fNewFigureCounter;
      begunHere = true;
    }
    PrepareForSetupModeAdd();
    setupMode = true;
  }
  std::vector<char> path(fPath.begin(), fPath.end());
  path.push_back('\0');
  int result = -1;
  {
    DEUndoRestore<int64_t> flags(gIOFlags), flags2(gIOFlags2);
    result = fScene->ReadFigureLibraryFile(path.data(), setupMode, 1, flag, fFirstRead, &fOptions);
  }
  if (result == 0) {
    fFigureTags.fCount = 0;
    if (fSetup && fCreatedFigures.GetCount() > 0) {
      DEFigure* added = fCreatedFigures[fCreatedFigures.GetCount() - 1];
      added->SetInternalName(fSetupFigureTag.fName.c_str(), false);
      added->SetFigureNumber(fSetupFigureTag.fFigureID);
      for (long i = 0; i < added->NumActors(); ++i) validateFigActorName(added->ActorAt(i), fSetupFigureTag.fFigureID);
      // Named once the renaming is done, so that undo finds the actor.
      if (fSetupActorReparent && fSetupActor) fSetupActorReparent->RememberActor(fSetupActor);
      // The new figure took over the old number, so the one the read handed out is not used up:
      // with the counter at 5, a figure first numbered 6 ends with the old number and the counter
      // returns to 5.
      fScene->fNewFigureCounter = counter;
      for (long i = 0; i < fCreatedActors.GetCount(); ++i)
        for (long j = 0; j < fOptions.fActors.GetCount(); ++j)
          if (fOptions.fActors[j] == fCreatedActors[i]) {
            DEActorNameTag tag;
            fScene->FillOutSceneObjectNameTag(&tag, fCreatedActors[i]);
            fActorTags.Append(tag);
            // One tag per actor is enough, even if the options list it twice.
            break;
          }
    }
    // Tags are filled after the renaming above, so they carry the names undo will search for.
    for (long i = 0; i < fCreatedFigures.GetCount(); ++i) {
      DEFigureNameTag tag;
      fScene->FillOutSceneObjectNameTag(&tag, fCreatedFigures[i]);
      fFigureTags.Append(tag);
    }
    if (!fSetup && InSetupMode(fScene) && fScene->CurrentFigure()) fScene->SetSetupFigure(fScene->CurrentFigure());
  }
  fCreatedFigures.fCount = 0;
  fCreatedActors.fCount = 0;
  fFirstRead = false;
  // A setup mode the caller had already begun is left running.
  if (begunHere) fScene->EndSetupMode(1);
  // The root of the conforming chain ends up selected.
  DEFigure* current = fScene->CurrentFigure();
  // The step limit ends the walk if figures conform in a ring: with two figures it makes three
  // moves at most, steps 0 to 2.
  for (long steps = 0; current && current->ConformingTarget() && steps <= fScene->NumFigures(); ++steps) {
    current = current->ConformingTarget();
    fScene->SelectFigure(current, false);
  }
  fScene->SelectFigure(current, true);
  fScene->NotifyHandler(1119, nullptr);
  return result;
}

void DELibraryFigureAddUndoData::RemoveAddedFigures() {
  if (!fScene) return;
  fScene->NotifyHandler(1117, nullptr);
  if (fSetup) {
    fScene->SetSetupFigure(fReplaced.FindFigure());
    if (fSetupActorReparent) {
      fSetupActor = fSetupActorReparent->FindActor();
      fSetupActorReparent->Reparent();
      // The read took the setup actor into the added figure; it leaves that
      // figure before it is deleted, else undoing the add would delete the
      // prop being rigged with it.
      if (fSetupActor && fSetupActor->Figure()) {
        fSetupActor->Figure()->RemoveActor(fSetupActor);
        fSetupActor->SetFlag(DEActor3D::kFlagOwnMaterials, true);
        fScene->AddActorToEnd(fSetupActor, false, false);
      }
    }
    fScene->SetSetupActor(fSetupActor);
    for (long i = fActorTags.GetCount() - 1; i >= 0; --i) {
      DEActor3D* actor = fScene->FindSceneObjectFromNameTag(&fActorTags[i]);
      if (!actor || !(actor->Flags() & DEActor3D::kFlagShowAsBone) || actor->IsA(DESceneObject::kControlProp)) continue;
      // DeleteProp is handed no actor and works on the selection, so selecting must come first.
      fScene->SelectActor(actor, false, false);
      fScene->DeleteProp(false, false);
    }
  }
  // Going backwards lets the numbers be returned in turn: with figures 6 and 7 and the counter at
  // 7, deleting 7 lowers it to 6, and then 6 lowers it to 5. Forwards, 6 would not match 7 and
  // would not be given back.
  for (long i = fFigureTags.GetCount() - 1; i >= 0; --i) {
    DEFigure* figure = fScene->FindSceneObjectFromNameTag(&fFigureTags[i]);
    if (!figure) continue;
    // Read now, as the figure is gone after DeleteFigure.
    const long number = figure->FigureNumber();
    fScene->SelectFigure(figure, false);
    fScene->NotifyHandler(1117, nullptr);
    fScene->DeleteFigure(1, 0, 1);
    fScene->NotifyHandler(1119, nullptr);
    // The next read numbers its figure as this one was numbered.
    GiveBackFigureNumber(fScene, number);
  }
  fScene->NotifyHandler(1119, nullptr);
}
