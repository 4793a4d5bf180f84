// Undo of parent changes.
#include "DEReparentActorUndoData.h"

#include "DEActor3D.h"
#include "DEScene.h"

namespace {

bool InSetupMode(DEScene* scene) { return scene && (scene->ChangeFlags() & DEScene::kSetupMode); }

// A move between two actors of one figure (or of none) in setup mode keeps
// the bones where they are.
bool SameFigureSetupMove(DEActor3D* actor, DEActor3D* parent) {
  return actor && parent && actor != parent && InSetupMode(parent->Scene()) && actor->Figure() == parent->Figure();
}

}  // namespace

DEReparentActorUndoData::DEReparentActorUndoData(DEActor3D* actor, DEActor3D* parent, long childIndex, bool addKeys,
                                                 NameCallback nameCallback)
    : fScene(actor ? actor->Scene() : nullptr),
      fChildIndex(childIndex),
      fSceneIndex(-1),
      fAddKeys(addKeys),
      fAdjustTransform(true),
      fNameCallback(nameCallback),
      fLiveActor(nullptr),
      fLiveParent(nullptr) {
  RememberActor(actor);
  RememberParent(parent);
  if (actor && parent && actor != parent && InSetupMode(fScene) && actor->Figure() == parent->Figure())
    fAdjustTransform = false;
}

DEReparentActorUndoData::~DEReparentActorUndoData() {
  Track(fLiveActor, nullptr);
  Track(fLiveParent, nullptr);
}

void DEReparentActorUndoData::DeletingProvider(BDependentProvider* p) {
  if (p && p == static_cast<BDependentProvider*>(fLiveActor)) fLiveActor = nullptr;
  if (p && p == static_cast<BDependentProvider*>(fLiveParent)) fLiveParent = nullptr;
  BDependentProvider::DeletingProvider(p);
}

void DEReparentActorUndoData::Track(DEActor3D*& slot, DEActor3D* actor) {
  if (slot == actor) return;
  DEActor3D* previous = slot;
  slot = actor;
  // The same actor may be held in both slots (a record built with the actor
  // as its own parent): the link goes only when neither slot holds it.
  if (previous && previous != fLiveActor && previous != fLiveParent) previous->RemoveDependent(this);
  if (actor) actor->AddDependent(this);
}

void DEReparentActorUndoData::RememberActor(DEActor3D* actor) {
  fActorTag.Empty();
  Track(fLiveActor, fScene ? actor : nullptr);
  if (actor && fScene) fScene->FillOutSceneObjectNameTag(&fActorTag, actor);
}

void DEReparentActorUndoData::RememberParent(DEActor3D* parent) {
  fParentTag.Empty();
  Track(fLiveParent, fScene ? parent : nullptr);
  if (parent && fScene) fScene->FillOutSceneObjectNameTag(&fParentTag, parent);
}

// The actor itself while it is in the scene; otherwise the one the tag names
// (an actor deleted and read back is a new object under the same names).
DEActor3D* DEReparentActorUndoData::Find(DEActor3D* live, const DEActorNameTag& tag) const {
  if (!fScene) return nullptr;
  if (live && fScene->ActorIsInScene(live)) return live;
  return fScene->FindSceneObjectFromNameTag(const_cast<DEActorNameTag*>(&tag));
}

DEActor3D* DEReparentActorUndoData::FindActor() const { return Find(fLiveActor, fActorTag); }

DEActor3D* DEReparentActorUndoData::FindParent() const { return Find(fLiveParent, fParentTag); }

void DEReparentActorUndoData::Reparent() {
  if (!fScene) return;
  DEActor3D* actor = FindActor();
  if (!actor) return;
  DEActor3D* newParent = FindParent();
  DEActor3D* oldParent = actor->Parent();
  RememberParent(oldParent);

  BDynamicArray<DEActor3D*>* sceneList = fScene->ActorList();
  const long scenePosition = sceneList ? sceneList->FindIndex(actor) : 0;
  const long childPosition = oldParent ? oldParent->Children().FindIndex(actor) - 1 : 0;

  actor->SetParentByActor(newParent, fAdjustTransform, fAddKeys, true, reinterpret_cast<void*>(fNameCallback), false,
                          SameFigureSetupMove(actor, newParent), true, fChildIndex);
  if (fChildIndex >= 0 && newParent) {
    BDynamicArray<DEActor3D*>& children = newParent->Children();
    if (fChildIndex < children.GetCount()) children.MoveToNth(actor, fChildIndex + 1);
  }
  if (sceneList && fSceneIndex >= 0 && fSceneIndex < sceneList->GetCount()) sceneList->MoveToNth(actor, fSceneIndex + 1);

  fSceneIndex = scenePosition - 1;
  fChildIndex = childPosition;
  RememberActor(actor);
  fScene->ActorDeleted();
}
