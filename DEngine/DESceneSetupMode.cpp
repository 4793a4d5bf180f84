// Setup mode, the scene's side: entering and leaving it, every actor's saved
// on state, frozen animated channels, the setup figure and actor, the bone
// parent of the next click and the temporary cloned setup figure.
#include <cstring>
#include <memory>
#include <vector>

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEGeomHandler.h"
#include "DEInterp.h"
#include "DEMaterialFile.h"
#include "DENameTags.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneSetupMode.h"
#include "DESceneWriter.h"
#include "MEMaterial.h"
#include "PB_Assert.h"
#include "XMLStringRes.h"

namespace {

// An actor's name tag and its on state before the mode began; the tag finds
// the actor again even when actors were added or removed meanwhile.
struct DESetupModeSaveData : DEActorNameTag {
  unsigned char fWasOn = 1;
};

// One record per actor of the complete actor list, in list order, while the
// mode lasts; null outside it.
std::vector<std::unique_ptr<DESetupModeSaveData>>* sSetUpModeSaveData = nullptr;

// Makes an animated channel static at its present value for the mode.
void FreezeChannel(DEParm* parm) {
  DEInterp* interp = parm ? parm->Interp() : nullptr;
  if (!interp || interp->GetStaticStatus()) return;
  parm->SetFlags(parm->Flags() | kParmSetupStatic);
  DEActor3D* actor = parm->Actor();
  if (actor) actor->SetSkipParmValueOps(true);
  float v = 0.0f;
  parm->GetValue(&v);
  parm->SetStaticValue(v);
  interp->SetStatic(1);
  if (actor) actor->SetSkipParmValueOps(false);
}

void FreezeChannels(DEActor3D* actor) {
  for (long i = 0; i < actor->NumParms(); ++i) FreezeChannel(actor->Parms().GetAt(static_cast<int>(i)));
}

void UnfreezeChannels(DEActor3D* actor) {
  for (long i = 0; i < actor->NumParms(); ++i) {
    DEParm* parm = actor->Parms().GetAt(static_cast<int>(i));
    if (!parm || !(parm->Flags() & kParmSetupStatic)) continue;
    parm->SetFlags(parm->Flags() & ~static_cast<uint32_t>(kParmSetupStatic));
    if (parm->Interp()) parm->Interp()->SetStatic(0);
  }
}

// The material of the same internal name on the actor's figure (when the
// actor shares its figure's materials) or on the actor itself.
MEMaterial* SourceMaterial(DEActor3D* actor, const char* name) {
  if (actor->Figure() && !(actor->Flags() & DEActor3D::kFlagOwnMaterials))
    return actor->Figure()->FindMaterialByInternalName(name);
  return actor->FindMaterial(name);
}

// The figure made for a prop when setup mode is taken up again for that
// prop (DEResumeSetupMode); null otherwise.
DEFigure* sResumedPropFigure = nullptr;

// The figure's own side: the unibody setup mesh on entry, cut apart again
// by group on exit. A figure without a scene of its own is still registered.
void FigureBeginSetupMode(DEScene* scene, DEFigure* figure) {
  figure->BeginSetupMode();
  if (scene->fSetupFigure != figure) scene->SetSetupFigure(figure);
}
// A prop being made into a new figure was never merged by the figure's side,
// so only a figure set up by it is cut apart again.
int FigureEndSetupMode(DEScene* scene, DEFigure* figure, int option) {
  if (scene->fSetupActor && scene->fSetupActor->Figure() != figure) return 0;
  return figure->EndSetupMode(option != 0);
}

}  // namespace

void CopyActorToFigMaterials(DEActor3D* actor, DEFigure* figure) {
  if (!actor || !figure) return;
  for (MEMaterial* m = figure->Materials(); m; m = m->fNext)
    if (MEMaterial* source = SourceMaterial(actor, m->InternalName().c_str())) copyMaterial(source, m);
}

long DESetupModeSaveDataCount() {
  return sSetUpModeSaveData ? static_cast<long>(sSetUpModeSaveData->size()) : -1;
}

void DEScene::SetSetupModeFlag(bool on) {
  if (on)
    SetChangeFlag(kSetupMode);
  else
    ClearChangeFlag(kSetupMode);
}

void DEScene::SetSetupFigure(DEFigure* figure) {
  fSetupFigure = figure;
  if (!figure) return;
  for (long i = 0; i < figure->NumActors(); ++i) {
    DEActor3D* actor = figure->ActorAt(i);
    if (!actor) continue;
    for (long j = 0; j < actor->NumParms(); ++j) {
      DEParm* parm = actor->Parms().GetAt(static_cast<int>(j));
      if (!parm) continue;
      FreezeChannel(parm);
      const int code = parm->TypeCode();
      if (code >= 7 && code <= 10)
        parm->SetValue(1.0f);
      else if (code >= 1 && code <= 6)
        parm->SetValue(0.0f);
    }
  }
}

int DEScene::BeginSetupMode(int, bool) {
  // A second entry would record every actor the first one hid as off, so
  // that leaving kept them hidden, and would merge the setup mesh into
  // itself.
  if (ChangeFlags() & kSetupMode) {
    DEWarnUserOnce("Setup mode is already on; it is not entered again.");
    return 0;
  }
  DESetAutoLockEndPoints(true);
  SetSetupModeFlag(true);
  DEActor3D::sIgnoreVisibilityParm = true;

  DEActor3D* selected = gSelectedActor;
  if (selected && !selected->Figure() && selected->IsA(kPropKind)) {
    fSetupActor = selected;
    // Taken up again: the prop keeps the figure it was given and the
    // materials already copied onto it.
    if (sResumedPropFigure) SetSetupFigure(sResumedPropFigure);
  } else if (fCurrentFigure)
    FigureBeginSetupMode(this, fCurrentFigure);

  BDynamicArray<DEActor3D*>* all = CreateAllActorList();
  if (!sSetUpModeSaveData) sSetUpModeSaveData = new std::vector<std::unique_ptr<DESetupModeSaveData>>();
  sSetUpModeSaveData->clear();
  for (long i = 0; all && i < all->GetCount(); ++i) {
    DEActor3D* actor = all->GetAt(static_cast<int>(i));
    if (!actor) {
      PB_CallAssert_(__FILE__, __LINE__);
      continue;
    }
    FreezeChannels(actor);
    std::unique_ptr<DESetupModeSaveData> saved(new DESetupModeSaveData());
    FillOutSceneObjectNameTag(saved.get(), actor);
    saved->fWasOn = actor->GetOnOff() ? 1 : 0;
    sSetUpModeSaveData->push_back(std::move(saved));
    const bool beingSetUp = actor == fSetupActor || (fSetupFigure && actor->Figure() == fSetupFigure);
    if (!beingSetUp && (actor->IsA(kBodyPart) || actor->IsA(kPropKind))) actor->SetOnOff(false, false, true);
  }
  delete all;

  if (fSetupFigure) return 0;

  // Prop setup: a new figure whose only body part is BODY at the origin.
  NewFigure();
  DEFigure* figure = fCurrentFigure;
  auto* body = static_cast<DEActor3D*>(CreateObject(kBodyPart, this, fHandler));
  body->SetOnOff(true, true, true);
  body->SetInternalName("BODY", false, false);
  // The table's text is taken whole: it is copied without a bound.
  BString name;
  GetIndStringAsBString(&name, 1024, 1);
  body->SetName(!name.empty() ? name.c_str() : "Body", false, false);
  body->SetStorageInfo(5, 0, nullptr, nullptr);
  body->AddStandardPropagatingParms(nullptr);
  body->SetOrigin(0.0f, 0.0f, 0.0f);
  body->SetEndPoint(0.0f, 0.2f, 0.0f);
  body->SetParentByName("UNIVERSE");
  body->SetFigure(figure);
  AddActorToEnd(body, true, true);
  figure->SetRootActor(body);
  SetSetupFigure(figure);

  if (fSetupActor) {
    figure->IncludeActorMaterials(fSetupActor);
    CopyActorToFigMaterials(fSetupActor, figure);
    fSetupActor->SetFlag(DEActor3D::kFlagOwnMaterials, false);
  }
  fNewBoneParent = body;
  ResetActorMenu();
  NotifyHandler(1038, nullptr);
  return 0;
}

int DEScene::EndSetupMode(int option) {
  if (fSetupFigure) {
    if (FigureEndSetupMode(this, fSetupFigure, option) == 2) return 2;
  } else if (!(ChangeFlags() & kSetupMode)) {
    return 0;
  }
  fSetupFigure = nullptr;
  fSetupActor = nullptr;
  SetSetupModeFlag(false);

  if (sSetUpModeSaveData) {
    for (auto& saved : *sSetUpModeSaveData) {
      DEActor3D* actor = FindSceneObjectFromNameTag(static_cast<DEActorNameTag*>(saved.get()));
      if (!actor) continue;
      UnfreezeChannels(actor);
      actor->SetOnOff(saved->fWasOn != 0, false, true);
    }
    delete sSetUpModeSaveData;
    sSetUpModeSaveData = nullptr;
  }
  BDynamicArray<DEActor3D*>* all = CreateAllActorList();
  for (long i = 0; all && i < all->GetCount(); ++i)
    if (DEActor3D* actor = all->GetAt(static_cast<int>(i))) UnfreezeChannels(actor);
  delete all;
  DEActor3D::sIgnoreVisibilityParm = false;
  return 0;
}

int DEResumeSetupMode(DEScene* scene, DEFigure* figure, DEActor3D* prop, DEActor3D* boneParent) {
  if (!scene) return 0;
  if (!scene->FigureIsInScene(figure)) figure = nullptr;
  if (prop && !scene->ActorIsInScene(prop)) prop = nullptr;
  DEFigure* current = scene->fCurrentFigure;
  DEActor3D* selected = gSelectedActor;
  // Entering chooses by the selection and the current figure, which may
  // have changed since: the prop set up is selected again, or, for a
  // figure, nothing is and the figure is made current for the entry.
  if (prop && !prop->Figure()) {
    gSelectedActor = prop;
    sResumedPropFigure = figure;
  } else {
    gSelectedActor = nullptr;
    if (figure) scene->fCurrentFigure = figure;
  }
  const int result = scene->BeginSetupMode(0, true);
  sResumedPropFigure = nullptr;
  scene->fCurrentFigure = current;
  gSelectedActor = selected;
  if (boneParent && scene->ActorIsInScene(boneParent)) scene->SetNewBoneParent(boneParent);
  return result;
}

void DEScene::BeginSetupClick() {
  if (!fSetupActor && !fSetupFigure) PB_CallAssert_(__FILE__, __LINE__);
  DEActor3D* selected = gSelectedActor;
  if (selected) {
    if (fSetupFigure && selected->Figure() == fSetupFigure)
      fNewBoneParent = selected;
    else if (fSetupFigure)
      fNewBoneParent = fSetupFigure->RootActor();
    return;
  }
  if (fSetupFigure)
    fNewBoneParent = fSetupFigure->RootActor();
  else if (fSetupActor)
    fNewBoneParent = fSetupActor;
}

void DEScene::SetClonedSetupFigure(DEFigure* figure) {
  fClonedSetupFigure = figure;
  if (!figure) return;
  figure->SetName("SETUP_ROOM_TEMP", false);
  figure->SetFigureFlag(DEFigure::kClonedSetupFigure, true);
  SetChangeFlag(kFigureDisplayChanged);
}

void DEScene::FreeClonedSetupFigure() {
  DEFigure* clone = fClonedSetupFigure;
  fClonedSetupFigure = nullptr;
  if (!clone) return;
  DEFigure* current = fCurrentFigure;
  DEActor3D* selected = gSelectedActor;
  SetCurrentFigure(clone);
  DeleteFigure(0, 0, 0);
  SetCurrentFigure(current == clone ? nullptr : current);
  // A selection inside the deleted clone is gone with it.
  if (selected && !ActorIsInScene(selected)) selected = nullptr;
  gSelectedActor = selected;
  SetCurrentActor(selected);
}
