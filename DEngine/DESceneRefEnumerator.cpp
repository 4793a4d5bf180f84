/*
 * Searches a scene for the kinds of objects the flags admit, builds a tree of plain nodes from
 * them and walks it with callbacks. The tree is a snapshot of raw pointers: nodes own their child
 * and channel nodes but not the scene objects, which must outlive any use of the tree.
 */
#include "DESceneRefEnumerator.h"

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"

// Deletes recursively, so a node may be listed in only one place.
DESceneRef::~DESceneRef() {
  for (DESceneRef* ref : parms) delete ref;
  for (DESceneRef* ref : children) delete ref;
}

DESearch::DESearch(DEScene* scene, uint64_t flags, long criteria)
    : fScene(scene), fFlags(flags), fCriteria(criteria) {}

// The first matching kind decides, so special kinds come before general ones. With flags 0x10 a
// base prop is refused by the 0x100 test even if it is also of the general prop kind.
bool DESearch::Admits(DEActor3D* actor) const {
  if (!actor) return false;
  if (actor->IsA(DESceneObject::kCamera)) return (fFlags & kCameras) != 0;
  if (actor->IsA(DESceneObject::kGroupingObject)) return (fFlags & kGroupingObjects) != 0;
  if (actor->IsA(DESceneObject::kBaseProp) || actor->IsA(DESceneObject::kDeformerPropKind) ||
      actor->IsA(DESceneObject::kZonePropKind))
    return (fFlags & kHelperProps) != 0;
  if (actor->IsA(DESceneObject::kBodyPart)) return (fFlags & kBodyParts) != 0;
  if (actor->IsA(DESceneObject::kLight)) return (fFlags & kLights) != 0;
  if (actor->IsA(DESceneObject::kPropKind)) return (fFlags & kProps) != 0;
  // A figure's root actor is admitted with the body parts.
  if (actor->Figure() && actor->Figure()->RootActor() == actor) return (fFlags & kBodyParts) != 0;
  return false;
}

// The actor must not be null; callers ensure it by asking Admits first. A refused child is left
// out here together with everything below it.
DESceneRef* DESearch::ActorRef(DEActor3D* actor, DEFigure* figure) const {
  DESceneRef* ref = new DESceneRef();
  ref->scene = fScene;
  ref->figure = figure;
  ref->actor = actor;
  if (fFlags & kParms) {
    for (long i = 0; i < actor->NumParms(); ++i) {
      DEParm* parm = actor->Parms().GetAt(static_cast<int>(i));
      if (!parm) continue;
      DESceneRef* parmRef = new DESceneRef();
      parmRef->scene = fScene;
      parmRef->actor = actor;
      parmRef->parm = parm;
      ref->parms.push_back(parmRef);
    }
  }
  for (long i = 0; i < actor->Children().GetCount(); ++i) {
    DEActor3D* child = actor->Children().GetAt(static_cast<int>(i));
    if (Admits(child)) ref->children.push_back(ActorRef(child, nullptr));
  }
  return ref;
}

DESceneRef* DESearch::BuildRefTree() const {
  if (!fScene) return nullptr;
  DESceneRef* root = new DESceneRef();
  root->scene = fScene;
  // Actors whose parent the search admits are listed under that parent.
  for (long i = 0; i < fScene->NumActors(); ++i) {
    DEActor3D* actor = fScene->ActorAt(i);
    // With flags 0x10 a prop parented to a light is listed at the top, as the light is refused;
    // with 0x30 it appears under the light instead. A null parent counts as refused.
    if (Admits(actor) && !Admits(actor->Parent())) root->children.push_back(ActorRef(actor, nullptr));
  }
  for (long f = 0; f < fScene->NumFigures(); ++f) {
    DEFigure* figure = fScene->FigureAt(f);
    DEActor3D* rootActor = figure ? figure->RootActor() : nullptr;
    if (Admits(rootActor)) root->children.push_back(ActorRef(rootActor, figure));
  }
  return root;
}

namespace {

long WalkActor(DESceneRef* ref, DESceneRefEnumerator* e) {
  long r;
  if (ref->figure && (r = e->BeginFigure(ref)) != 0) return r;
  if ((r = e->BeginActor(ref)) != 0) return r;
  // Channel callbacks are skipped for an actor without channel nodes, which includes every actor
  // when the search lacks kParms.
  if (!ref->parms.empty()) {
    if ((r = e->BeginParms(ref)) != 0) return r;
    for (DESceneRef* parm : ref->parms)
      if ((r = e->Parm(parm)) != 0) return r;
    if ((r = e->EndParms(ref)) != 0) return r;
  }
  for (DESceneRef* child : ref->children)
    if ((r = WalkActor(child, e)) != 0) return r;
  if ((r = e->EndActor(ref)) != 0) return r;
  if (ref->figure) {
    // The tree holds no chain nodes, so these two calls come as an empty pair.
    if ((r = e->BeginIkChains(ref)) != 0) return r;
    if ((r = e->EndIkChains(ref)) != 0) return r;
    if ((r = e->EndFigure(ref)) != 0) return r;
  }
  return 0;
}

}  // namespace

long EnumerateSceneRef(DESceneRef* tree, DESceneRefEnumerator* enumerator) {
  if (!tree || !enumerator) return -1;
  long r;
  if ((r = enumerator->BeginScene(tree)) != 0) return r;
  for (DESceneRef* child : tree->children)
    if ((r = WalkActor(child, enumerator)) != 0) return r;
  return enumerator->EndScene(tree);
}
