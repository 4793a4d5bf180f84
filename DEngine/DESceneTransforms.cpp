// The transform pass of a scene and the bookkeeping around it: marking actors
// whose channels changed, the changed-origin list, selection marks, key
// resampling and re-parenting the current figure.
#include <cstring>
#include <vector>

#include "DEActor3D.h"
#include "DECamera.h"
#include "DEDynamicParentsManager.h"
#include "DEFigure.h"
#include "DEGlobals.h"
#include "DEInterp.h"
#include "DEKesmireInterface.h"
#include "DELight.h"
#include "DEMovie.h"
#include "DEParm.h"
#include "DEScene.h"
#include "DESceneListProcs.h"
#include "DEValueOperation.h"
#include "MEM.h"

// Brings actors' matrices up to date after channel changes. MarkNeedsApply spreads a flag from a
// changed actor through children, dependents and providers, and ComputeSceneTransforms then
// recalculates the flagged actors under the universe actor, handles changed origins, point-at,
// constraints and inverse kinematics, and clears the flags. Marking must come first, since
// unflagged actors keep their matrices. The rest works on the same actor and figure lists:
// selection marks, limits, key resampling, re-parenting and a general visitor.
bool gBoxesAlways = false;
bool gTrackingOn = false;
bool gFastTracking = false;

namespace {

// Whether fast tracking was in force at the previous mark.
bool sFastTrackingStatus = false;

// The scene object behind a dependency-graph node, when it is one.
DEActor3D* AsActor(void* object) {
  if (!object) return nullptr;
  BDependentProvider* node = static_cast<BDependentProvider*>(object);
  // Two tests are needed: the dynamic cast drops graph nodes that aren't scene objects, and the
  // kind test drops scene objects that aren't actors.
  DESceneObject* so = dynamic_cast<DESceneObject*>(node);
  if (!so || !so->IsA(DESceneObject::kActor)) return nullptr;
  return static_cast<DEActor3D*>(so);
}

// Works from parent to child, with the local matrix before the world matrix and the inverse last.
// Children are visited even below an unmarked actor, because a mark may sit deeper in the tree.
void ApplyMarked(DEActor3D* actor) {
  if (actor->Flags() & DEActor3D::kFlagNeedsApply) {
    actor->SetChanged(true);
    actor->CalcLocalMat();
    actor->CalcWorldMat();
    actor->CalcInverse();
    actor->SetFlag(DEActor3D::kFlagNeedsApply, false);
  }
  BDynamicArray<DEActor3D*>& children = actor->Children();
  for (long i = 0; i < children.GetCount(); ++i)
    if (DEActor3D* child = children.GetAt(static_cast<int>(i))) ApplyMarked(child);
}

// Accepts a scene without a figure list and skips null entries, so the callbacks can use their
// figure unchecked.
template <class Fn>
void ForEachFigure(DEScene* scene, Fn fn) {
  BDynamicArray<DEFigure*>* figures = scene->FigureList();
  if (!figures) return;
  for (long i = 0; i < figures->GetCount(); ++i)
    if (DEFigure* f = figures->GetAt(static_cast<int>(i))) fn(f);
}

template <class Fn>
void ForEachParm(DEActor3D* actor, Fn fn) {
  BDynamicArray<DEParm*>& parms = actor->Parms();
  for (long i = 0; i < parms.GetCount(); ++i)
    if (DEParm* p = parms.GetAt(static_cast<int>(i))) fn(p);
}

// Scene actors first, then the actors of every figure.
template <class Fn>
void ForEachSceneThenFigureActor(DEScene* scene, Fn fn) {
  for (long i = 0; i < scene->NumActors(); ++i)
    if (DEActor3D* a = scene->ActorAt(i)) fn(a);
  ForEachFigure(scene, [&](DEFigure* f) {
    for (long i = 0; i < f->NumActors(); ++i)
      if (DEActor3D* a = f->ActorAt(i)) fn(a);
  });
}

}  // namespace

// Both arguments are untyped because graph nodes are passed as well as actors. Dependents and
// providers are followed in any case; children only when the second argument asks for it.
void MarkNeedsApply(void* object, void* recurse) {
  DEActor3D* actor = AsActor(object);
  if (!actor) return;
  // Ends the recursion. The flag is set before any neighbour is visited, so two actors that depend
  // on each other don't call back and forth forever. It also means that a flag left standing would
  // block later marking from this actor onwards.
  if (actor->Flags() & DEActor3D::kFlagNeedsApply) return;
  actor->SetFlag(DEActor3D::kFlagNeedsApply, true);
  actor->SetChanged(true);

  const bool fastNow = gBoxesAlways || (gTrackingOn && gFastTracking);
  // Only a change of state marks the whole scene. When fast tracking starts, the first mark sees
  // true against false and calls MarkChanged; the next sees true against true and doesn't.
  const bool changed = fastNow != sFastTrackingStatus;
  sFastTrackingStatus = fastNow;
  if (DEScene* scene = actor->Scene()) {
    // Moving the current camera changes the view of everything, so the whole scene is marked, but
    // not while tracking is on.
    if (actor->IsA(DESceneObject::kCamera) && static_cast<DEActor3D*>(scene->fCurrentCamera) == actor && !gTrackingOn)
      scene->MarkChanged();
    else if (changed)
      scene->MarkChanged();
  }
  // The value 1 is only a signal compared as a pointer; it is never dereferenced.
  void* const kRecurse = reinterpret_cast<void*>(1);
  if (recurse == kRecurse) {
    BDynamicArray<DEActor3D*>& children = actor->Children();
    for (long i = 0; i < children.GetCount(); ++i) MarkNeedsApply(children.GetAt(static_cast<int>(i)), kRecurse);
  }
  // Copies: marking may not change the lists, but a callee must not be able
  // to make this walk read freed storage.
  if (const BDependentProvider::List* deps = actor->Dependents()) {
    std::vector<BDependentProvider*> copy;
    for (long i = 0; i < deps->GetCount(); ++i) copy.push_back(deps->GetAt(static_cast<int>(i)));
    for (BDependentProvider* d : copy) MarkNeedsApply(d, kRecurse);
  }
  if (const BDependentProvider::List* provs = actor->Providers()) {
    std::vector<BDependentProvider*> copy;
    for (long i = 0; i < provs->GetCount(); ++i) copy.push_back(provs->GetAt(static_cast<int>(i)));
    for (BDependentProvider* p : copy) MarkNeedsApply(p, kRecurse);
  }
}

// Sets the changed state only, not the needs-apply flag, so no matrix is recalculated on account
// of this call alone. Figures that aren't displayed are passed over.
void DEScene::MarkChanged() {
  ForEachFigure(this, [](DEFigure* f) {
    if (!f->DisplayOn()) return;
    for (long i = 0; i < f->NumActors(); ++i)
      if (DEActor3D* a = f->ActorAt(i)) a->SetChanged(true);
  });
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* a = ActorAt(i)) a->SetChanged(true);
  for (long i = 0; i < NumLights(); ++i)
    if (DELight* l = GetLight(i)) l->SetChanged(true);
}

// Marks first and computes second; the computation would otherwise pass over the actor and its
// children.
void DEScene::ApplySceneParmsFromActor(DEActor3D* actor) {
  if (!actor) return;
  if (actor->IsA(kCamera)) MarkChanged();
  MarkNeedsApply(actor, reinterpret_cast<void*>(1));
  ComputeSceneTransforms();
}

void DEScene::ApplySceneParmsFromFigure(DEFigure* figure) {
  if (!figure || !figure->RootActor()) return;
  ApplySceneParmsFromActor(figure->RootActor());
}

// Marking starts at the universe actor, so the whole tree below it is recalculated and not just
// the parts that changed.
void DEScene::RecomputeSceneTransforms() {
  if (fUniverseActor) MarkNeedsApply(fUniverseActor, reinterpret_cast<void*>(1));
  ComputeSceneTransforms();
}

// Runs the complete pass; the order of its steps matters. Matrices come first, since the later
// steps build on them, and the needs-apply flags are cleared last.
void DEScene::ComputeSceneTransforms() {
  if (!fUniverseActor) return;
  ForEachFigure(this, [](DEFigure* f) { f->SetUsesTangents(false); });
  ApplyMarked(fUniverseActor);
  ProcessChangedOrigins();
  fUniverseActor->ProcessPointAt(false);
  fUniverseActor->ProcessConstraint(false, false);

  fIKReResolve = false;
  // Emptied before the chains are resolved, so that the count tested below covers only operations
  // queued while resolving.
  fPendingValueOps.fCount = 0;
  if (FigureList()) {
    ForEachFigure(this, [](DEFigure* f) { f->ResolveInkyChains(nullptr); });
    // Operations queued by the first resolve change channels the chains may rest on, so their
    // actors are applied and the chains resolved once more. There is no third round: anything
    // queued by the second is dropped at the end of the pass.
    if (fPendingValueOps.GetCount() > 0) {
      fIKReResolve = true;
      // The count is read anew each time, so an operation added while an actor is being applied is
      // still handled in this loop.
      for (long i = 0; i < fPendingValueOps.GetCount(); ++i) {
        DEValueOperation* op = fPendingValueOps[i];
        if (op && op->Parm() && op->Parm()->Actor()) op->Parm()->Actor()->ApplyParms();
      }
      ForEachFigure(this, [](DEFigure* f) { f->ResolveInkyChains(nullptr); });
    }
  }
  // Point-at and constraints run again because the chains may have moved their targets since the
  // first time.
  if (fUniverseActor) {
    fUniverseActor->ProcessPointAt(false);
    fUniverseActor->ProcessConstraint(false, true);
  }
  // Frame 0 stands in when the scene has no movie.
  if (fDynamicParents) fDynamicParents->SolveDynamics(fMovie ? static_cast<int>(fMovie->GetCurrentFrame()) : 0);
  if (fKesmire) fKesmire->UpdateDravoFromSpecialNodes();
  fPendingValueOps.fCount = 0;
  fIKReResolve = false;

  // Clears marks that the walk from the universe actor didn't reach or that were set again during
  // the pass. Otherwise MarkNeedsApply would return early on those actors next time. The list is
  // made for the caller, who deletes it.
  BDynamicArray<DEActor3D*>* list = CreateActorList();
  if (list) {
    for (long i = 0; i < list->GetCount(); ++i)
      if (DEActor3D* a = list->GetAt(static_cast<int>(i))) a->SetFlag(DEActor3D::kFlagNeedsApply, false);
    delete list;
  }
}

void DEScene::MarkAllDependenciesDirty(unsigned char dirty) {
  BDynamicArray<DEActor3D*>* list = CreateActorList();
  if (!list) return;
  if (!dirty)
    for (long i = 0; i < list->GetCount(); ++i)
      if (DEActor3D* a = list->GetAt(static_cast<int>(i))) a->SetFlag(DEActor3D::kFlagNeedsApply, false);
  delete list;
}

// Channels without an interpolator have no splines and are skipped.
void DEScene::MarkAllInterpsDirty() {
  BDynamicArray<DEActor3D*>* list = CreateAllActorList();
  if (!list) return;
  for (long i = 0; i < list->GetCount(); ++i)
    if (DEActor3D* a = list->GetAt(static_cast<int>(i)))
      ForEachParm(a, [](DEParm* p) {
        if (p->Interp()) p->Interp()->MarkSplinesDirty();
      });
  delete list;
}

// ---------------------------------------------------------------------------
// Changed origins

void DEScene::AddOriginChangedActor(DEActor3D* actor) {
  // The set refuses duplicates and the list keeps the order of arrival. The two must change
  // together under the lock, or an actor could be queued twice or not at all.
  fChangedOriginLock.Enter();
  if (actor && fChangedOriginSet.insert(actor).second) fChangedOriginActors.Append(actor);
  fChangedOriginLock.Leave();
}

void DEScene::RemoveFromChangedOriginList(DEActor3D* actor) {
  fChangedOriginLock.Enter();
  // Noted even when the actor isn't in the list at the moment.
  if (fChangedOriginsGone) fChangedOriginsGone->insert(actor);
  if (fChangedOriginSet.erase(actor)) fChangedOriginActors.Remove(actor);
  fChangedOriginLock.Leave();
}

void DEScene::ProcessChangedOrigins() {
  // The list is taken whole under the lock and processed outside it, until
  // no other thread has added more; an append is never lost or raced.
  for (;;) {
    std::vector<DEActor3D*> batch;
    fChangedOriginLock.Enter();
    for (long i = 0; i < fChangedOriginActors.GetCount(); ++i)
      batch.push_back(fChangedOriginActors.GetAt(static_cast<int>(i)));
    // List and set are emptied in the same locked step. An actor left in the set would be refused
    // when its origin changes again.
    fChangedOriginActors.RemoveAt(0, static_cast<int>(fChangedOriginActors.GetCount()));
    fChangedOriginSet.clear();
    fChangedOriginLock.Leave();
    // The loop ends only when a round finds nothing new, so an origin changed while a batch is
    // being processed is handled in the next round.
    if (batch.empty()) return;
    for (DEActor3D* actor : batch) {
      if (!actor) continue;
      // A local copy, so the values handed on stay the same even if recentring touches the actor's
      // own origin. Recentring comes before the recalculation that uses it.
      float origin[3] = {actor->Origin()[0], actor->Origin()[1], actor->Origin()[2]};
      actor->RecenterDeforms(origin);
      actor->RecalcDeforms(true);
    }
  }
}

// ---------------------------------------------------------------------------
// Selection marks, limits

void DEScene::MarkAllActorsIncludedInSelection(unsigned char include) {
  ForEachSceneThenFigureActor(this, [include](DEActor3D* a) { a->IncludeInSelection(include != 0); });
}

void DEScene::MarkAllFiguresIncludedInSelection(unsigned char include) {
  ForEachFigure(this, [include](DEFigure* f) { f->IncludeInSelection(include != 0); });
}

// Reaches the channels through their actors, those of the scene first and then those of the
// figures.
void DEScene::MarkAllParmsIncludedInSelection(unsigned char include) {
  ForEachSceneThenFigureActor(this, [include](DEActor3D* a) {
    ForEachParm(a, [include](DEParm* p) { p->SetInSelection(include != 0); });
  });
}

// Only the low byte counts, so 1 turns limits on and 256 turns them off. Turning them on applies
// them at once to actors and figures; turning them off doesn't bring back values limited earlier.
void DEScene::SetUseLimits(int on) {
  const unsigned char b = static_cast<unsigned char>(on & 0xFF);
  fUseLimits = b != 0;
  gUseLimits = b;
  if (!b) return;
  if (ActorList()) ActorList()->DoForEach(actorApplyParmLimits);
  if (FigureList()) FigureList()->DoForEach(figureActorApplyParmLimits);
}

// ---------------------------------------------------------------------------
// Keys, hierarchy, iteration

void DEScene::ResampleKeys(int scope, int method, int interval, int startFrame, int endFrame) {
  // Method 1 reduces keys and method 2 sets them at the given interval; any other value leaves the
  // keys alone. The interval is used by method 2 only.
  auto actorForm = [&](DEActor3D* a) {
    if (method == 1)
      a->AutoReduceKeys(startFrame, endFrame);
    else if (method == 2)
      a->CreateIntervalKeys(startFrame, endFrame, interval);
  };
  auto figureForm = [&](DEFigure* f) {
    if (method == 1)
      f->AutoReduceKeys(startFrame, endFrame);
    else if (method == 2)
      f->CreateIntervalKeys(startFrame, endFrame, interval);
  };
  // Scope 3 takes the scene's actors and all figures, 2 the current figure and 1 the current
  // actor. A missing current object is skipped.
  if (scope == 3) {
    for (long i = 0; i < NumActors(); ++i)
      if (DEActor3D* a = ActorAt(i)) {
        actorForm(a);
        a->Interpolate();
      }
    ForEachFigure(this, [&](DEFigure* f) {
      figureForm(f);
      NotifyHandler(1288, nullptr);
    });
  } else if (scope == 2) {
    if (fCurrentFigure) {
      figureForm(fCurrentFigure);
      NotifyHandler(1288, nullptr);
    }
  } else if (scope == 1) {
    if (fCurrentActor) {
      actorForm(fCurrentActor);
      fCurrentActor->Interpolate();
    }
  }
  // Runs for every scope, so the current actor and figure are told of key changes even when they
  // weren't the ones resampled.
  if (fCurrentActor) {
    fCurrentActor->KeysChanged();
    fCurrentActor->ValuesChanged();
  }
  if (fCurrentFigure) fCurrentFigure->KeysChanged();
}

// Re-parents the current figure's root. The first name may be the universe, a figure (with the
// second name giving its part) or a plain actor. A null or unknown name ends at the universe
// actor.
void DEScene::SetFigureParentActorByName(const char* parentName, const char* actorName) {
  DEActor3D* parent = nullptr;
  bool otherFigure = false;
  const char* universeName = gStrArray[75];
  if (!parentName || std::strcmp(parentName, universeName) == 0) {
    parent = GetActorByInternalName("UNIVERSE");
  } else {
    DEFigure* figure = GetFigureByName(parentName);
    if (figure && actorName) {
      // GetActorByName takes no figure, so the named one is made current for the lookup. It must
      // be put back before the code below, which re-parents the current figure.
      DEFigure* previous = fCurrentFigure;
      fCurrentFigure = figure;
      parent = GetActorByName(actorName);
      fCurrentFigure = previous;
      otherFigure = parent != nullptr;
    } else {
      parent = GetActorByName(parentName);
    }
  }
  if (!parent) parent = GetActorByInternalName("UNIVERSE");
  if (fCurrentFigure && fCurrentFigure->RootActor())
    fCurrentFigure->RootActor()->SetParentByActor(parent, true, false, false, nullptr, false, false, false, -1);
  if (otherFigure && parent && parent->Figure() && FigureList()) {
    // A figure parented to another figure comes after it in the list.
    BDynamicArray<DEFigure*>* figures = FigureList();
    bool moved = true;
    // A move shifts positions, so the scan starts over after each one. The limit of 1000 rounds
    // ends the loop even when two figures hang on each other and no order can satisfy both.
    for (int guard = 0; moved && guard < 1000; ++guard) {
      moved = false;
      for (long i = 0; i < figures->GetCount() && !moved; ++i) {
        DEFigure* f = figures->GetAt(static_cast<int>(i));
        DEActor3D* root = f ? f->RootActor() : nullptr;
        DEActor3D* p = root ? root->Parent() : nullptr;
        DEFigure* pf = p ? p->Figure() : nullptr;
        // A figure whose root hangs on a scene actor, on nothing or on its own part has no place
        // to keep in the list.
        if (!pf || pf == f) continue;
        long j = figures->FindIndex(pf) - 1;
        if (j > i) {
          figures->MoveToNth(f, j + 1);
          moved = true;
        }
      }
    }
  }
  if (fCurrentFigure && fCurrentFigure->SelectActor()) SelectActor(fCurrentFigure->SelectActor(), false, false);
}

// Visits figure actors first and scene actors after them, the reverse of
// ForEachSceneThenFigureActor. The data pointer is handed to each call untouched.
void DEScene::DoForEachActor(void (*fn)(DEActor3D*, void*), void* data) {
  if (!fn) return;
  ForEachFigure(this, [&](DEFigure* f) {
    for (long i = 0; i < f->NumActors(); ++i)
      if (DEActor3D* a = f->ActorAt(i)) fn(a, data);
  });
  for (long i = 0; i < NumActors(); ++i)
    if (DEActor3D* a = ActorAt(i)) fn(a, data);
}
