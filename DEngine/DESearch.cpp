/*
 * Walks a scene's actors, tests them against the criteria bits and builds a tree of references to
 * those that pass. PerformSceneSearch starts at the universe actor's children, or at the
 * parentless actors when there is no universe, and PerformActorSearch recurses down the child
 * lists from there. The matching methods decide what is let in, and the builders at the end find
 * or make the reference and file it under the scene, a figure or a parent. The caches point into
 * the current result, so they are cleared before a new scene search. fFigureCache also tells the
 * walk which figure it is inside.
 */
#include "DESearch.h"

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEParm.h"
#include "DEScene.h"
#include "PB_Assert.h"

namespace {

bool IsFigureRoot(DEActor3D* actor) { return actor && actor->Figure() && actor->Figure()->RootActor() == actor; }

template <typename T>
BDynamicArray<T*>* Ensure(BDynamicArray<T*>*& list) {
  // The pointer is taken by reference, so the caller's own variable receives the new list; a
  // search without matches makes none.
  if (!list) list = new BDynamicArray<T*>();
  return list;
}

template <typename R, typename O>
R* FindRef(BDynamicArray<R*>* list, O* object) {
  // Builders pass lists that may not exist yet, so a null list counts as nothing found.
  if (!list || !object) return nullptr;
  for (long i = 0; i < list->GetCount(); ++i) {
    R* ref = list->GetAt(static_cast<int>(i));
    if (ref && ref->Referent() == object) return ref;
  }
  return nullptr;
}

// Whether list is the child list of a reference other than owner.
bool ListedByAnother(BDynamicArray<DEActorRef*>* list, DEActorRef* owner) {
  // An empty list yields false, since ownership is traced through the parents of its entries.
  for (long i = 0; i < list->GetCount(); ++i) {
    DEActorRef* parent = list->GetAt(static_cast<int>(i)) ? list->GetAt(static_cast<int>(i))->ParentRef() : nullptr;
    if (parent && parent != owner && parent->ChildRefs() == list) return true;
  }
  return false;
}

}  // namespace

DESearch::DESearch(long criteria, long mark)
    : fMark(mark),
      fInitialMark(mark),
      fCriteria(criteria),
      fResult(nullptr),
      fFigureCache(nullptr),
      fSceneActorCache(nullptr),
      fFigureActorCache(nullptr),
      fChildActorCache(nullptr),
      fParentActorCache(nullptr),
      fScene(nullptr) {}

void DESearch::ClearCache() {
  fFigureCache = nullptr;
  fSceneActorCache = nullptr;
  fFigureActorCache = nullptr;
  fChildActorCache = nullptr;
  fParentActorCache = nullptr;
  // The mark goes back to the constructor's value together with the caches, so a new scene search
  // starts from the same state as the first.
  fMark = fInitialMark;
}

bool DESearch::IsUniverse(DEActor3D* actor) const {
  // Before a scene search has set fScene, the actor's own scene decides.
  DEScene* scene = fScene ? fScene : (actor ? actor->Scene() : nullptr);
  return actor && scene && actor == scene->fUniverseActor;
}

// Whether the actor stands at the top level of the scene. An actor that belongs to a figure never
// counts, not even a figure root whose parent is the universe; the callers test for roots
// separately.
bool DESearch::UnderUniverse(DEActor3D* actor) const {
  if (!actor || actor->Figure()) return false;
  if (actor->Parent()) return IsUniverse(actor->Parent());
  // Without a universe actor the scene's parentless actors are its top.
  DEScene* scene = fScene ? fScene : actor->Scene();
  return scene && !scene->fUniverseActor && !IsUniverse(actor);
}

// --- matching -------------------------------------------------------------------

int DESearch::MatchesActorCriteria(DEActor3D* actor) {
  if (!actor) return 0;
  if (actor->Figure() && actor->Figure()->IsClonedSetupFigure()) return 0;
  if (actor->Flags() & DEActor3D::kFlagHidden) {
    // Hidden actors pass two gates: kHiddenUniverseProps lifts the refusals in this block, and
    // kHidden is needed in any case. A hidden prop directly under the universe thus needs both
    // bits, while one nested deeper needs just kHidden, unless it has the name tested here.
    if (!Has(kHiddenUniverseProps)) {
      if (UnderUniverse(actor)) return 0;
      if (actorInternalNameMatch(actor, "FocusDistanceControl")) return 0;
    }
    if (!Has(kHidden)) return 0;
  }
  if (!Has(kUniverseActors) && UnderUniverse(actor)) return 0;
  if (!Has(kFigures) && IsFigureRoot(actor)) return 0;
  // Without kDescend an actor below the top level is refused even if its kind was asked for.
  if (!Has(kDescend)) {
    const bool topLevel = IsUniverse(actor) || !actor->Parent() || IsFigureRoot(actor) || UnderUniverse(actor);
    if (!topLevel) return 0;
  }
  const bool grouping = actor->IsA(DESceneObject::kGroupingObject);
  const bool baseKind = actor->IsA(DESceneObject::kBaseProp) || actor->IsA(DESceneObject::kDeformerPropKind) ||
                        actor->IsA(DESceneObject::kZonePropKind);
  if (!Has(kCameras) && actor->IsA(DESceneObject::kCamera)) return 0;
  if (!Has(kLights) && actor->IsA(DESceneObject::kLight)) return 0;
  if (!Has(kGroupingObjects) && grouping) return 0;
  if (!Has(kBaseProps) && baseKind) return 0;
  // Grouping objects and the base kinds have bits of their own, tested above, so the general prop
  // bit must not decide about them as well.
  if (!Has(kProps) && actor->IsA(DESceneObject::kPropKind) && !grouping && !baseKind) return 0;
  // At this point just a body part that is not a figure root can still be refused; actors of other
  // kinds pass either way.
  if (Has(kBodyParts | kHidden)) return 1;
  // A figure's root stands for the figure, which the figure bit let through.
  return actor->IsA(DESceneObject::kBodyPart) && !IsFigureRoot(actor) ? 0 : 1;
}

int DESearch::MatchesFigureCriteria(DEFigure* figure) {
  if (!figure || figure->IsReposingFigure() || figure->IsClonedSetupFigure()) return 0;
  return 1;
}

int DESearch::MatchesParmCriteria(DEParm* parm) {
  if (!parm) return 0;
  // This test comes first, so kAllParms alone does not bring in hidden channels; kHiddenParms must
  // be set too.
  if (!Has(kHiddenParms) && parm->IsHidden()) return 0;
  if (Has(kAllParms)) return 1;
  if (!Has(kMotionParms)) return 0;
  switch (static_cast<int>(parm->ObjectID())) {
    case 60: case 67: case 68: case 69: case 73: case 74: case 75:
      return 1;
    default:
      return 0;
  }
}

// --- searches ---------------------------------------------------------------------

DESceneRef* DESearch::PerformSceneSearch(DEScene* scene, DESceneRef* reference) {
  if (!scene) return nullptr;
  // The reference made by the previous search dies here, so callers must not keep pointers into
  // it. The caches are cleared right after, because the builders call Referent on them and would
  // read freed references.
  delete fResult;
  fResult = nullptr;
  ClearCache();
  fScene = scene;
  if (!reference) {
    reference = new DESceneRef(scene);
    fResult = reference;
    reference->SetActorRefs(new BDynamicArray<DEActorRef*>());
    reference->SetFigureRefs(new BDynamicArray<DEFigureRef*>());
  }
  DEActor3D* universe = scene->fUniverseActor;
  DEActorRef* root = reference->RootActorRef();
  if (!root) return reference;
  BDynamicArray<DEActor3D*> topLevel;
  // Without a universe there is no single child list to start from, so a temporary one is
  // gathered. It holds the actors themselves and is needed just for the duration of the walk.
  if (!universe) {
    for (long i = 0; i < scene->NumActors(); ++i)
      if (DEActor3D* actor = scene->ActorAt(i); actor && !actor->Parent()) topLevel.Append(actor);
    // Body parts live in their figures' lists, not the scene's.
    for (long f = 0; f < scene->NumFigures(); ++f)
      if (DEFigure* figure = scene->FigureAt(f))
        if (DEActor3D* root = figure->RootActor(); root && !root->Parent() && !topLevel.Includes(root))
          topLevel.Append(root);
  }
  BDynamicArray<DEActorRef*>* list = PerformActorSearch(universe ? &universe->Children() : &topLevel, nullptr);
  if (!list) PB_CallAssert_(__FILE__, __LINE__);
  // Read after the walk, because the walk may itself have given the root its child list. The two
  // are then the same list and nothing is left to attach. They differ, for example, when the first
  // match is a figure root without a parent.
  BDynamicArray<DEActorRef*>* old = root->ChildRefs();
  if (list == old) return reference;
  if (list && old && Has(kDescendAll)) {
    root->SetChildRefs(list);  // carries the old entries over
    return reference;
  }
  if (list) root->SetChildRefs(list);
  return reference;
}

// Returns the list holding the references found at this level. With a null result the list is
// taken from the first accepted reference's parent, so null comes back when nothing matched.
BDynamicArray<DEActorRef*>* DESearch::PerformActorSearch(BDynamicArray<DEActor3D*>* actors,
                                                         BDynamicArray<DEActorRef*>* result) {
  if (!actors || !Has(kActorKinds)) return nullptr;
  for (long i = 0; i < actors->GetCount(); ++i) {
    DEActor3D* actor = actors->GetAt(static_cast<int>(i));
    if (!actor) continue;
    const bool figureRoot = IsFigureRoot(actor);
    if (!MatchesActorCriteria(actor)) {
      // A refused actor can still have matching descendants. They are searched with a null result,
      // so that they land in the lists of their own parents' references instead of this level's
      // list.
      if (Has(kDescendAll) && (Has(kDescend) || (Has(kFigureRootChildren) && figureRoot)))
        PerformActorSearch(&actor->Children(), nullptr);
      continue;
    }
    DEActorRef* ref = nullptr;
    bool restoreFigure = false;
    // Saved before a figure root replaces it and restored after that root's subtree. Otherwise the
    // siblings that follow would be filed under the figure just left.
    DEFigureRef* savedFigure = fFigureCache;
    if (figureRoot) {
      if (!MatchesFigureCriteria(actor->Figure())) continue;
      restoreFigure = true;
      DEFigureRef* figureRef = AddFigureRefToSceneRef(actor->Figure(), actor);
      if (!figureRef) continue;
      figureRef->AddMarks(static_cast<uint32_t>(fMark));
      // A figure reference that already has its chains keeps them, so meeting the figure again
      // does not build a second set.
      if (Has(kIkChains) && !figureRef->IkChainsRoot()) {
        auto* chains = new DEIkChainsRootRef(figureRef);
        chains->AddMarks(static_cast<uint32_t>(fMark));
        chains->BuildIkChainRefs();
      }
      ref = figureRef->RootActorRef();
    } else if (UnderUniverse(actor)) {
      ref = AddActorRefToSceneRef(actor);
    } else if (fFigureCache) {
      // Inside a figure's subtree even an actor without a figure, such as a prop held by a hand,
      // is filed with that figure.
      ref = AddActorRefToFigureRef(fFigureCache, actor);
    } else {
      ref = AddActorRefToParentActorRef(actor);
    }
    if (ref) {
      ref->AddMarks(static_cast<uint32_t>(fMark));
      if (!result) {
        DEActorRef* parent = ref->ParentRef();
        if (parent && parent->ChildRefs()) {
          result = parent->ChildRefs();
        } else {
          // A parentless figure root has no parent reference, so the list made for it has no owner
          // until the caller adopts it; PerformSceneSearch hands it to the root reference.
          result = new BDynamicArray<DEActorRef*>();
          // The list becomes the parent's child list so that it has an owner.
          if (parent) parent->SetChildRefs(result);
        }
      }
      // AddActorRefToParentActorRef has already appended the reference to its parent's child list,
      // which may be this very list, hence the test for duplicates.
      if (!result->Includes(ref)) result->Append(ref);
      if (Has(kAllParms | kMotionParms)) {
        BDynamicArray<DEParmRef*>* parms = PerformParmSearch(ref, &actor->Parms(), ref->ParmRefs());
        ref->SetParmRefs(parms);
      }
      if (Has(kDescend) || (Has(kFigureRootChildren) && figureRoot)) {
        BDynamicArray<DEActorRef*>* children = PerformActorSearch(&actor->Children(), ref->ChildRefs());
        // The list found may already be another reference's child list: a
        // figure riding on this actor refers to it by a reference of its own.
        // Each reference then keeps a list of its own, so that none is freed
        // twice with the tree.
        if (children && children != ref->ChildRefs() && ListedByAnother(children, ref))
          children = new BDynamicArray<DEActorRef*>(*children);
        if (children) ref->SetChildRefs(children);
      }
    }
    if (restoreFigure) fFigureCache = savedFigure;
  }
  return result;
}

// Appends a new reference for each matching channel, without looking for an earlier one, and
// returns result unchanged when none match, so a null result stays null.
BDynamicArray<DEParmRef*>* DESearch::PerformParmSearch(DEActorRef* owner, BDynamicArray<DEParm*>* channels,
                                                       BDynamicArray<DEParmRef*>* result) {
  if (!channels || !Has(kAllParms | kMotionParms)) return nullptr;
  for (long i = 0; i < channels->GetCount(); ++i) {
    DEParm* parm = channels->GetAt(static_cast<int>(i));
    if (!MatchesParmCriteria(parm)) continue;
    auto* ref = new DEParmRef(parm, owner);
    ref->AddMarks(static_cast<uint32_t>(fMark));
    Ensure(result)->Append(ref);
  }
  return result;
}

// The references go just into the returned list; they are not filed in fResult, and the figure's
// actors are not visited.
BDynamicArray<DEFigureRef*>* DESearch::PerformFigureSearch(BDynamicArray<DEFigure*>* figures,
                                                           BDynamicArray<DEFigureRef*>* result) {
  if (!figures || !Has(kFigures)) return nullptr;
  for (long i = 0; i < figures->GetCount(); ++i) {
    DEFigure* figure = figures->GetAt(static_cast<int>(i));
    if (!figure || figure->IsClonedSetupFigure() || !MatchesFigureCriteria(figure)) continue;
    auto* ref = new DEFigureRef(figure);
    ref->AddMarks(static_cast<uint32_t>(fMark));
    Ensure(result)->Append(ref);
    // Figures keep no actor list of their own in the second list, so the
    // descent finds nothing.
  }
  return result;
}

// --- reference builders -----------------------------------------------------------------

DEFigureRef* DESearch::AddFigureRefToSceneRef(DEFigure* figure, DEActor3D* rootActor) {
  if (!figure || !fResult) return nullptr;
  if (fFigureCache && fFigureCache->Referent() == figure) return fFigureCache;
  BDynamicArray<DEFigureRef*>* list = fResult->FigureRefs();
  // A hit also moves fFigureCache, which PerformActorSearch relies on when it files the figure's
  // descendants.
  if (DEFigureRef* found = FindRef(list, figure)) return fFigureCache = found;
  auto* ref = new DEFigureRef(figure);
  fFigureCache = ref;
  // The figure reference has no root actor reference yet, so the builder finds the root's parent
  // by the other branches, up to the universe if need be.
  ref->SetRootActorRef(AddActorRefToFigureRef(ref, rootActor));
  if (!list) {
    list = new BDynamicArray<DEFigureRef*>();
    fResult->SetFigureRefs(list);
  }
  list->Append(ref);
  return ref;
}

// Files a top-level actor in the scene's actor list, with the scene's root reference as parent.
// Entering it in a child list is left to PerformActorSearch.
DEActorRef* DESearch::AddActorRefToSceneRef(DEActor3D* actor) {
  if (!actor || !fResult) return nullptr;
  if (fSceneActorCache && fSceneActorCache->Referent() == actor) return fSceneActorCache;
  BDynamicArray<DEActorRef*>* list = fResult->ActorRefs();
  if (DEActorRef* found = FindRef(list, actor)) return fSceneActorCache = found;
  auto* ref = new DEActorRef(actor, fResult->RootActorRef(), nullptr);
  if (!list) {
    list = new BDynamicArray<DEActorRef*>();
    fResult->SetActorRefs(list);
  }
  list->Append(ref);
  return fSceneActorCache = ref;
}

// Finds or makes the actor's reference within one figure reference, making missing ancestors
// first. Example: figure B's root rides on A's hand, whose parents are A's forearm and then A's
// root under the universe. The recursion files A's root, the forearm, the hand and last B's root,
// so B's list gets four entries.
DEActorRef* DESearch::AddActorRefToFigureRef(DEFigureRef* figureRef, DEActor3D* actor) {
  if (!figureRef || !actor) return nullptr;
  // The figure reference is compared too, because one actor can have references in several
  // figures, as when another figure rides on it.
  if (fFigureActorCache && fFigureActorCache->Referent() == actor && fFigureActorCache->FigureRef() == figureRef)
    return fFigureActorCache;
  if (DEActorRef* found = FindRef(figureRef->ActorRefs(), actor)) return fFigureActorCache = found;
  DEActor3D* parent = actor->Parent();
  DEActorRef* parentRef = nullptr;
  if (!parent) {
    parentRef = nullptr;
  } else if (IsUniverse(parent)) {
    parentRef = fResult ? fResult->RootActorRef() : nullptr;
  } else if (figureRef->RootActorRef() && figureRef->RootActorRef()->Referent() == parent) {
    parentRef = figureRef->RootActorRef();
  } else if (parent->Figure()) {
    parentRef = AddActorRefToFigureRef(figureRef, parent);
  } else if (UnderUniverse(parent)) {
    // A top-level prop that carries the figure is shared through the scene's list rather than
    // copied into the figure's.
    parentRef = AddActorRefToSceneRef(parent);
  } else {
    parentRef = AddActorRefToFigureRef(figureRef, parent);
  }
  // Making the parent's reference may have given the figure reference its
  // list (a figure riding on another figure's part or on a nested prop):
  // the list is taken only now, so that it is not replaced by a new one.
  BDynamicArray<DEActorRef*>* list = figureRef->ActorRefs();
  auto* ref = new DEActorRef(actor, parentRef, figureRef);
  if (!list) {
    list = new BDynamicArray<DEActorRef*>();
    figureRef->SetActorRefs(list);
  }
  list->Append(ref);
  return fFigureActorCache = ref;
}

// Files an actor that belongs to no figure in its parent's child list, climbing until it meets the
// universe or a top-level actor. For c in b in a, with a under the universe, a is filed with the
// scene, then b under a, then c under b.
DEActorRef* DESearch::AddActorRefToParentActorRef(DEActor3D* actor) {
  if (!actor || !fResult) return nullptr;
  DEActor3D* parent = actor->Parent();
  // A parentless actor is represented by the scene's root reference itself; no new one is made.
  if (!parent) return fResult->RootActorRef();
  DEActorRef* parentRef = nullptr;
  if (fParentActorCache && fParentActorCache->Referent() == parent) {
    parentRef = fParentActorCache;
  } else if (IsUniverse(parent)) {
    parentRef = fResult->RootActorRef();
  } else if (parent->Figure() || !UnderUniverse(parent)) {
    parentRef = AddActorRefToParentActorRef(parent);
  } else {
    parentRef = AddActorRefToSceneRef(parent);
  }
  // Set after the recursion, which leaves its own parent in the cache. The next sibling then finds
  // the common parent at once.
  fParentActorCache = parentRef;
  if (!parentRef) return nullptr;
  BDynamicArray<DEActorRef*>* children = parentRef->ChildRefs();
  if (DEActorRef* found = FindRef(children, actor)) return fChildActorCache = found;
  auto* ref = new DEActorRef(actor, parentRef, nullptr);
  if (!children) {
    children = new BDynamicArray<DEActorRef*>();
    parentRef->SetChildRefs(children);
  }
  children->Append(ref);
  return fChildActorCache = ref;
}
