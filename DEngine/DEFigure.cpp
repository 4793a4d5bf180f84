#include "DEFigure.h"

#include <cstring>

#include "DEActor3D.h"
#include "DEScene.h"

DEFigure::DEFigure(DEScene* scene, DESceneObjectHandler* handler)
    : DESceneObject(kFigure, scene, handler),
      fRootActor(nullptr),
      fSelectActor(nullptr),
      fConformingTarget(nullptr),
      fFigureNumber(0),
      fDatabaseType(0),
      fSavedDatabaseType(0),
      fRootType(0),
      fCanon(0),
      fDisplay(true) {}

DEFigure::~DEFigure() {
  // Children go before parents so that no actor outlives its list entry.
  for (long i = fActors.GetCount(); i > 0; --i) {
    DEActor3D* actor = static_cast<DEActor3D*>(fActors.NthItem(i));
    fActors.RemoveAt(static_cast<int>(i - 1), 1);
    delete actor;
  }
}

void DEFigure::IFigure(const char* name) {
  SetName(name, false);
  if (fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
}

void DEFigure::SetName(const char* name, bool) {
  if (strcmp(fName.c_str(), name ? name : "") != 0 && fScene) fScene->SetChangeFlag(DEScene::kNameChanged);
  DESceneObject::SetName(name);
}

void DEFigure::SetInternalName(const char* name, bool) { DESceneObject::SetInternalName(name); }

DEActor3D* DEFigure::ActorAt(long index) const {
  return index >= 0 && index < fActors.GetCount() ? static_cast<DEActor3D*>(fActors.GetAt(static_cast<int>(index)))
                                                   : nullptr;
}

void DEFigure::AppendActor(DEActor3D* actor) {
  if (!actor || fActors.Includes(actor)) return;
  fActors.Append(actor);
  actor->SetFigure(this);
  if (!fRootActor) fRootActor = actor;
}

void DEFigure::PrependActor(DEActor3D* actor) {
  if (!actor || fActors.Includes(actor)) return;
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
