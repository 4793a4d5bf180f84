// The scene's hierarchy cache: wrapper objects of every figure and actor
// with their channel and material wrappers and their parent-child links.
#include <map>
#include <set>

#include "DEActor3D.h"
#include "DEBodyPart.h"
#include "DECamera.h"
#include "DEFigure.h"
#include "DEHairProp.h"
#include "DELight.h"
#include "DEProp.h"
#include "DEScene.h"
#include "DvrActor.h"
#include "DvrActorKinds.h"
#include "DvrFigure.h"
#include "DvrMaterial.h"
#include "DvrScene.h"
#include "DEMouseTask.h"
#include "MEMaterial.h"

namespace {

// Kinds of objects the cache deletes (the others are not made by it).
bool CacheOwned(DvrSceneObject::E_SO_TYPE kind) {
  // Has to cover every kind MakeObject gives out: ReleaseHierarchy empties an object of a kind
  // left out here but does not delete it.
  switch (kind) {
    case DvrSceneObject::kBodyPart:
    case DvrSceneObject::kProp:
    case DvrSceneObject::kHairProp:
    case DvrSceneObject::kDynamicProp:
    case DvrSceneObject::kControlProp:
    case DvrSceneObject::kCamera:
    case DvrSceneObject::kLight:
      return true;
    default:
      return false;
  }
}

// The object of an engine actor by its kind; figures take body parts too.
DvrActor* MakeObject(DEActor3D* actor, bool inFigure) {
  if (inFigure && actor->IsA(DESceneObject::kBodyPart)) return new DvrBodyPart(static_cast<DEBodyPart*>(actor));
  // Tested before the general prop kind, because a hair prop answers to kPropKind too and would
  // otherwise become a plain DvrProp.
  if (actor->IsA(DESceneObject::kHairProp)) return new DvrHairProp(static_cast<DEHairProp*>(actor));
  if (actor->IsA(DESceneObject::kPropKind)) return new DvrProp(static_cast<DEProp*>(actor), DvrSceneObject::kProp);
  if (actor->IsA(DESceneObject::kCamera)) return new DvrCamera(static_cast<DECamera*>(actor));
  if (actor->IsA(DESceneObject::kLight)) return new DvrLight(static_cast<DELight*>(actor));
  return nullptr;
}

// Runs only once the map holds the objects of all figures and of the scene, since a parent or
// child may sit in another list. A parent without an object gives a null link; a child without one
// is left out.
void Link(DvrActor* object, const std::map<DEActor3D*, DvrActor*>& objects) {
  DEActor3D* engine = object->Actor();
  if (!engine) return;
  if (DEActor3D* parent = engine->Parent()) {
    auto found = objects.find(parent);
    object->SetParentObject(found != objects.end() ? found->second : nullptr);
  }
  for (long i = 0; i < engine->Children().GetCount(); ++i) {
    auto found = objects.find(engine->Children().GetAt(static_cast<int>(i)));
    if (found != objects.end()) object->ChildObjects().push_back(found->second);
  }
}

}  // namespace

// Deletes the cached objects, so pointers handed out earlier are dead afterwards. The set is
// shared by the figure lists and the scene list: an object met a second time is skipped by its
// address alone, without touching freed memory.
void DvrScene::ReleaseHierarchy() {
  std::set<DvrActor*> released;
  auto release = [&](DvrActor* object) {
    if (!object || !released.insert(object).second) return;
    // Comes before the kind check, so an object the cache does not delete still gives up its
    // channel and material wrappers.
    object->ReleaseWrappers();
    if (CacheOwned(object->Type())) delete object;
  };
  for (DvrFigure* figure : mFigures) {
    figure->ReleaseMaterials();
    for (DvrActor* object : figure->BodyParts()) release(object);
    figure->BodyParts().clear();
    delete figure;
  }
  mFigures.clear();
  for (DvrActor* object : mActors) release(object);
  mActors.clear();
}

void DvrScene::QuerySceneHierarchy() {
  // Must be set before any object is made: the DvrActor constructor fills the channel and material
  // lists only while this is nonzero.
  sdkQueryMode = 1;
  // Done ahead of the scene check, so a query without a scene leaves an empty cache rather than
  // the old one.
  ReleaseHierarchy();
  if (!mScene) {
    sdkQueryMode = 0;
    return;
  }
  ActivateScene();
  std::map<DEActor3D*, DvrActor*> objects;
  for (long f = 0; f < mScene->NumFigures(); ++f) {
    DEFigure* engine = mScene->FigureAt(f);
    if (!engine) continue;
    DvrFigure* figure = new DvrFigure(engine);
    mFigures.push_back(figure);
    for (MEMaterial* m = engine->Materials(); m; m = m->fNext) {
      DvrMaterial* record = new DvrMaterial();
      record->Set(m->InternalName().c_str(), m, false);
      figure->Materials().push_back(record);
    }
    for (long i = 0; i < engine->NumActors(); ++i) {
      DEActor3D* actor = engine->ActorAt(i);
      // The first figure to list an actor gets its object; later listings add nothing, which keeps
      // one object per engine actor.
      if (!actor || objects.count(actor)) continue;
      if (DvrActor* object = MakeObject(actor, true)) {
        figure->BodyParts().push_back(object);
        objects[actor] = object;
      }
    }
  }
  for (long i = 0; i < mScene->NumActors(); ++i) {
    DEActor3D* actor = mScene->ActorAt(i);
    // Actors already taken by a figure stay out of mActors, so that list holds just the remaining
    // props, cameras and lights.
    if (!actor || objects.count(actor)) continue;
    if (DvrActor* object = MakeObject(actor, false)) {
      mActors.push_back(object);
      objects[actor] = object;
    }
  }
  for (DvrFigure* figure : mFigures) {
    // A figure without a root actor looks up null, which is never a key of the map, and so gets a
    // null root object.
    auto root = objects.find(figure->Figure()->RootActor());
    figure->SetRootObject(root != objects.end() ? root->second : nullptr);
    for (DvrActor* object : figure->BodyParts()) Link(object, objects);
  }
  for (DvrActor* object : mActors) Link(object, objects);
}

void DvrScene::SetCurrentActor(DvrActor* actor) {
  if (mScene) mScene->SelectActor(actor ? actor->Actor() : nullptr, false, false);
}

// ---- mouse tracking ---------------------------------------------------------------

void DvrScene::SetTrackingTaskDynamics(DEMouseTaskHelper* taskHelper) {
  // Deletes the previous task first, as the scene owns one task at a time. The helper is only
  // handed on and is not deleted here.
  ClearMouseTask();
  mMouseTask = new DEDynamicsMouseTask();
  mMouseTask->SetHostHelper(taskHelper);
}

void DvrScene::BeginTracking(int const& x, int const& y) {
  if (!mMouseTask) return;
  CPB_Point start = {x, y};
  mMouseTask->BeginTracking(&start);
}

// The three pairs are the current, previous and start points, in that order. They are gathered
// into locals that last only for the call.
void DvrScene::KeepTracking(int const& x1, int const& y1, int const& x2, int const& y2, int const& x3,
                            int const& y3) {
  if (!mMouseTask) return;
  CPB_Point current = {x1, y1}, previous = {x2, y2}, start = {x3, y3};
  mMouseTask->KeepTracking(&current, &previous, &start);
}

void DvrScene::EndTracking(int const& x1, int const& y1, int const& x2, int const& y2, int const& x3,
                           int const& y3) {
  // The task outlives the end of a drag and can begin another; it goes with ClearMouseTask or when
  // a new one is set.
  if (!mMouseTask) return;
  CPB_Point current = {x1, y1}, previous = {x2, y2}, start = {x3, y3};
  mMouseTask->EndTracking(&current, &previous, &start);
}

void DvrScene::ClearMouseTask() {
  delete mMouseTask;
  mMouseTask = nullptr;
}
