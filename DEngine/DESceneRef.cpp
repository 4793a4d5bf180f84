/*
 * Builds and frees a tree of references that stand for a scene's figures, actors, channels and IK
 * chains, and walks it with visitor callbacks. A reference that has a referent registers with it
 * as a dependent, so the pointer goes to null when the object is deleted. One reference can be
 * listed under its parent, its figure and the scene at once. Deletion therefore starts at the
 * scene reference, which gathers the tree into a set, or follows the ownership tests in the single
 * destructors. Walks run depth first, and the first nonzero result ends them.
 */
#include "DESceneRef.h"

#include "DEActor3D.h"
#include "DEFigure.h"
#include "DEInkyChain.h"
#include "DEParm.h"
#include "DEScene.h"
#include "XMLStringRes.h"

#include <set>
#include <vector>

namespace {

// Gives an empty text while there is no string resource, so names built from it are then empty or
// lack their suffix.
BString LocalString(int minor) {
  BString text;
  if (gXMLStringRes) gXMLStringRes->GetStringRes(3018, minor, text, true, true);
  return text;
}

// Frees the entries but leaves their pointers in the list, so the list must be deleted or replaced
// right after.
template <typename T>
void DeleteEntries(BDynamicArray<T*>* list) {
  if (!list) return;
  for (long i = 0; i < list->GetCount(); ++i) delete list->GetAt(static_cast<int>(i));
}

}  // namespace

// --- DESceneObjectRef ---------------------------------------------------------

DESceneObjectRef::DESceneObjectRef() : DESceneObject(kPlainObject, nullptr, nullptr), fReferent(nullptr), fMarks(0) {}

// The base is built from a copy of the object, or from defaults without one; the ID is then
// overwritten with the reference's own kind.
DESceneObjectRef::DESceneObjectRef(ID id, DESceneObject* object)
    : DESceneObject(object ? DESceneObject(*object) : DESceneObject()), fReferent(object), fMarks(0) {
  fID = id;
  if (object) {
    object->AddDependent(this);
    fMarks = kMarkFromObject;
  }
}

// Frees the list objects only. Derived destructors run first and have by then freed the entries
// they own.
DESceneObjectRef::~DESceneObjectRef() {
  delete fAuxList1;
  delete fAuxList2;
  fAuxList1 = fAuxList2 = nullptr;
}

void DESceneObjectRef::DeletingProvider(BDependentProvider* provider) {
  if (provider == fReferent) fReferent = nullptr;
  DESceneObject::DeletingProvider(provider);
}

// --- DESceneRef ---------------------------------------------------------------

DESceneRef::DESceneRef(DEScene* scene) : DESceneObjectRef(kSceneRef, scene), fRootActorRef(nullptr) {
  DEActor3D* universe = scene ? scene->fUniverseActor : nullptr;
  // Without a scene the root reference stays null, and EnumerateSceneRef answers -1 for such a
  // tree.
  if (!scene) return;
  if (universe) {
    SetName(universe->GetName());
    fInternalName = universe->InternalName();
  }
  // A scene read from a file without a universe actor still has a root:
  // its top-level actors stand where the universe's children would.
  fRootActorRef = new DEActorRef(universe, nullptr, nullptr);
  fRootActorRef->SetSceneRoot(true);
}

namespace {

// Every reference of a tree reachable through actor, figure and channel
// lists; a reference can sit in several lists, so the tree is freed from
// this set and not list by list.
void CollectActorRef(DEActorRef* ref, std::set<DESceneObjectRef*>& all, std::vector<DESceneObjectRef*>& order) {
  // A reference seen before ends the recursion, so a shared child is recorded once and a loop in
  // the lists cannot run forever.
  if (!ref || !all.insert(ref).second) return;
  order.push_back(ref);
  if (BDynamicArray<DEParmRef*>* parms = ref->ParmRefs())
    for (long i = 0; i < parms->GetCount(); ++i)
      if (DEParmRef* p = parms->GetAt(static_cast<int>(i)))
        if (all.insert(p).second) order.push_back(p);
  if (BDynamicArray<DEActorRef*>* children = ref->ChildRefs())
    for (long i = 0; i < children->GetCount(); ++i) CollectActorRef(children->GetAt(static_cast<int>(i)), all, order);
}

}  // namespace

// Collects first and deletes second: an actor listed under its parent and also in its figure's
// actor list is met twice but enters the order once.
DESceneRef::~DESceneRef() {
  std::set<DESceneObjectRef*> all;
  std::vector<DESceneObjectRef*> order;
  CollectActorRef(fRootActorRef, all, order);
  if (BDynamicArray<DEFigureRef*>* figures = FigureRefs())
    for (long i = 0; i < figures->GetCount(); ++i) {
      DEFigureRef* figure = figures->GetAt(static_cast<int>(i));
      if (!figure || !all.insert(figure).second) continue;
      order.push_back(figure);
      CollectActorRef(figure->RootActorRef(), all, order);
      if (BDynamicArray<DEActorRef*>* actors = figure->ActorRefs())
        for (long j = 0; j < actors->GetCount(); ++j) CollectActorRef(actors->GetAt(static_cast<int>(j)), all, order);
    }
  if (BDynamicArray<DEActorRef*>* actors = ActorRefs())
    for (long i = 0; i < actors->GetCount(); ++i) CollectActorRef(actors->GetAt(static_cast<int>(i)), all, order);
  // Every reference must be flagged before the first delete. An unflagged destructor would walk
  // its lists and delete entries that the next loop deletes too.
  for (DESceneObjectRef* ref : order) ref->fDetached = true;
  for (DESceneObjectRef* ref : order) delete ref;
  fRootActorRef = nullptr;
}

// --- DEFigureRef ----------------------------------------------------------------

DEFigureRef::DEFigureRef(DEFigure* figure)
    : DESceneObjectRef(static_cast<ID>(178), figure), fRootActorRef(nullptr), fIkChainsRoot(nullptr) {
  if (figure && !figure->DisplayOn()) AddMarks(kMarkHidden);
}

// The IK root is freed even when detached, because the scene's collection does not gather IK
// references.
DEFigureRef::~DEFigureRef() {
  delete fIkChainsRoot;
  if (!fDetached) DeleteEntries(ActorRefs());
}

DEFigure* DEFigureRef::FigureReferent() const { return static_cast<DEFigure*>(fReferent); }

// --- DEActorRef -------------------------------------------------------------------

DEActorRef::DEActorRef(DEActor3D* actor, DEActorRef* parent, DEFigureRef* figure)
    : DESceneObjectRef(static_cast<ID>(179), actor), fParentRef(parent), fFigureRef(figure), fSceneRoot(false) {
  if (actor && !actor->GetOnOff()) AddMarks(kMarkHidden);
}

DEActorRef::~DEActorRef() {
  if (fDetached) return;
  DeleteEntries(ParmRefs());
  if (!fSceneRoot) {
    if (BDynamicArray<DEActorRef*>* children = ChildRefs())
      for (long i = 0; i < children->GetCount(); ++i) {
        DEActorRef* child = children->GetAt(static_cast<int>(i));
        // A child with a figure reference is freed through that figure's actor list, and one with
        // another parent is left to that parent; deleting either here would free it twice.
        if (child && !child->fFigureRef && child->fParentRef == this) delete child;
      }
  }
}

DEActor3D* DEActorRef::ActorReferent() const { return static_cast<DEActor3D*>(fReferent); }

// Unlike SetChildRefs, this frees the old channel references, so a new list must not hold any of
// them.
void DEActorRef::SetParmRefs(BDynamicArray<DEParmRef*>* list) {
  if (list == fAuxList1) return;
  DeleteEntries(ParmRefs());
  delete fAuxList1;
  fAuxList1 = list;
}

void DEActorRef::SetChildRefs(BDynamicArray<DEActorRef*>* list) {
  if (list == fAuxList2) return;
  // Children already listed stay owned: carry them into the new list.
  if (BDynamicArray<DEActorRef*>* old = ChildRefs()) {
    // With old children A, B and a new list B, C the result is B, C, A. The Includes test keeps B
    // from being listed, and later freed, twice.
    if (list) {
      for (long i = 0; i < old->GetCount(); ++i)
        if (!list->Includes(old->GetAt(static_cast<int>(i)))) list->Append(old->GetAt(static_cast<int>(i)));
    } else {
      // A null list does not clear existing children; the old list stays in place.
      return;
    }
    delete old;
  }
  fAuxList2 = list;
}

// --- DEParmRef ---------------------------------------------------------------------

DEParmRef::DEParmRef(DEParm* parm, DEActorRef* owner) : DESceneObjectRef(static_cast<ID>(180), parm), fOwnerRef(owner) {}

DEParm* DEParmRef::ParmReferent() const { return static_cast<DEParm*>(fReferent); }

// --- IK references ---------------------------------------------------------------------

DEIkChainsRootRef::DEIkChainsRootRef(DEFigureRef* figure)
    : DESceneObjectRef(), fFigureRef(figure), fChains(nullptr) {
  fID = static_cast<ID>(181);
  fName = LocalString(13);
  // Hands ownership to the figure reference, whose destructor deletes this root.
  if (figure) figure->SetIkChainsRoot(this);
  fMarks = kMarkIkChains;
}

DEIkChainsRootRef::~DEIkChainsRootRef() {
  DeleteEntries(fChains);
  delete fChains;
}

// Gives -1 when the figure is missing or deleted, and 0 otherwise; for a figure without chains the
// list is not created. Each call appends, so a second one would list the chains again.
int DEIkChainsRootRef::BuildIkChainRefs() {
  DEFigure* figure = fFigureRef ? fFigureRef->FigureReferent() : nullptr;
  if (!figure) return -1;
  if (figure->NumInkyChains() == 0) return 0;
  if (!fChains) fChains = new BDynamicArray<DEIkChainRef*>();
  for (long i = 0; i < figure->NumInkyChains(); ++i) {
    DEInkyChain* chain = figure->GetInkyChain(i);
    auto* chainRef = new DEIkChainRef(this, chain);
    chainRef->AddMarks(kMarkIkChains);
    auto* nodes = new BDynamicArray<DEIkNodeRef*>();
    // A chain with 3 links and a goal gives 4 nodes: the links in order, then the goal. A null
    // chain still gets an empty node list.
    if (chain) {
      for (long j = 0; j < chain->GetNumberLinks(); ++j)
        nodes->Append(new DEIkNodeRef(chainRef, static_cast<DEActor3D*>(chain->GetLinkData(j)), 0));
      if (chain->GetGoalData())
        nodes->Append(new DEIkNodeRef(chainRef, static_cast<DEActor3D*>(chain->GetGoalData()), 1));
    }
    chainRef->SetNodes(nodes);
    fChains->Append(chainRef);
  }
  return 0;
}

DEIkChainRef::DEIkChainRef(DEIkChainsRootRef* root, DEInkyChain* chain)
    : DESceneObjectRef(), fRootRef(root), fChain(chain), fNodes(nullptr) {
  // IK references use the default base constructor, so Referent() is null and the chain is reached
  // through Chain().
  fID = static_cast<ID>(182);
  if (chain) {
    fName = chain->Name();
    fInternalName = chain->InternalName();
  }
}

DEIkChainRef::DEIkChainRef(DEIkChainsRootRef* root, const char* name)
    : DESceneObjectRef(), fRootRef(root), fChain(nullptr), fNodes(nullptr) {
  fID = static_cast<ID>(182);
  if (name) fName = name;
}

DEIkChainRef::~DEIkChainRef() {
  DeleteEntries(fNodes);
  delete fNodes;
}

DEIkNodeRef::DEIkNodeRef(DEIkChainRef* chain, DEActor3D* actor, int goal)
    : DESceneObjectRef(), fChainRef(chain), fActor(actor), fGoal(goal) {
  fID = kIkNodeRef;
  if (actor) {
    fName = actor->Name();
    fInternalName = actor->InternalName();
  }
  // The suffix tells the goal from a link on the same actor; the internal name stays the actor's
  // own.
  if (goal) fName += LocalString(14);
}

DEDummyRef::DEDummyRef(const char* name) : DESceneObjectRef() {
  if (name) {
    fName = name;
    fMarks = kMarkNamedDummy;
  }
}

// --- enumerators -----------------------------------------------------------------------

namespace {

bool IsFigureRoot(DEActor3D* actor) {
  return actor && actor->Figure() && actor->Figure()->RootActor() == actor;
}

}  // namespace

// The first matching kind picks the callback, and a body part that is its figure's root goes to
// BeginBody. An override that does not call this version turns the typed Begin callbacks off.
long DESceneRefEnumerator::BeginActor(DEActorRef* ref) {
  DEActor3D* actor = ref ? ref->ActorReferent() : nullptr;
  if (!actor) return 0;
  if (actor->IsA(DESceneObject::kBodyPart)) return IsFigureRoot(actor) ? BeginBody(ref) : BeginBodyPart(ref);
  if (actor->IsA(DESceneObject::kPropKind)) return BeginProp(ref);
  if (actor->IsA(DESceneObject::kCamera)) return BeginCamera(ref);
  if (actor->IsA(DESceneObject::kLight)) return BeginLight(ref);
  return 0;
}

// Must test the same kinds in the same order as BeginActor, so that each typed Begin is paired
// with its own End.
long DESceneRefEnumerator::EndActor(DEActorRef* ref) {
  DEActor3D* actor = ref ? ref->ActorReferent() : nullptr;
  if (!actor) return 0;
  if (actor->IsA(DESceneObject::kBodyPart)) return IsFigureRoot(actor) ? EndBody(ref) : EndBodyPart(ref);
  if (actor->IsA(DESceneObject::kPropKind)) return EndProp(ref);
  if (actor->IsA(DESceneObject::kCamera)) return EndCamera(ref);
  if (actor->IsA(DESceneObject::kLight)) return EndLight(ref);
  return 0;
}

// The root actor reference itself is not visited, only its children. A nonzero result skips
// EndScene, so a visitor cannot rely on the End callbacks for cleanup.
long DESceneRefEnumerator::EnumerateSceneRef(DESceneRef* ref) {
  if (!ref || !ref->RootActorRef()) return -1;
  long r = BeginScene(ref);
  if (r) return r;
  if (BDynamicArray<DEActorRef*>* children = ref->RootActorRef()->ChildRefs())
    for (long i = 0; i < children->GetCount(); ++i)
      if ((r = EnumerateActorRef(children->GetAt(static_cast<int>(i)))) != 0) return r;
  return EndScene(ref);
}

long DESceneRefEnumerator::EnumerateActorRef(DEActorRef* ref) {
  // The -1 for a deleted actor is passed up like any nonzero result, so it ends the whole walk.
  if (!ref || !ref->ActorReferent()) return -1;
  DEActor3D* actor = ref->ActorReferent();
  // Only a figure's root actor opens and closes the figure. Its children are walked before
  // EndActor, so they fall inside the figure too, and the IK chains follow after EndActor.
  DEFigureRef* figureRef = IsFigureRoot(actor) ? ref->FigureRef() : nullptr;
  long r;
  if (figureRef && (r = BeginFigure(figureRef)) != 0) return r;
  if ((r = BeginActor(ref)) != 0) return r;
  // An existing but empty list still gets BeginParms and EndParms; a null list gets neither.
  if (BDynamicArray<DEParmRef*>* parms = ref->ParmRefs()) {
    if ((r = BeginParms(ref)) != 0) return r;
    for (long i = 0; i < parms->GetCount(); ++i)
      if ((r = Parm(parms->GetAt(static_cast<int>(i)))) != 0) return r;
    if ((r = EndParms(ref)) != 0) return r;
  }
  if (BDynamicArray<DEActorRef*>* children = ref->ChildRefs())
    for (long i = 0; i < children->GetCount(); ++i)
      if ((r = EnumerateActorRef(children->GetAt(static_cast<int>(i)))) != 0) return r;
  if ((r = EndActor(ref)) != 0) return r;
  if (!figureRef) return r;
  if ((r = EnumerateIkChains(figureRef)) != 0) return r;
  return EndFigure(figureRef);
}

// A figure without an IK root is no error: 0 lets the walk go on to EndFigure.
long DESceneRefEnumerator::EnumerateIkChains(DEFigureRef* ref) {
  DEIkChainsRootRef* root = ref ? ref->IkChainsRoot() : nullptr;
  if (!root) return 0;
  long r;
  if ((r = BeginIkChains(root)) != 0) return r;
  if (BDynamicArray<DEIkChainRef*>* chains = root->Chains())
    for (long i = 0; i < chains->GetCount(); ++i) {
      DEIkChainRef* chain = chains->GetAt(static_cast<int>(i));
      if ((r = BeginIkChain(chain)) != 0) return r;
      if (BDynamicArray<DEIkNodeRef*>* nodes = chain->Nodes())
        for (long j = 0; j < nodes->GetCount(); ++j)
          if ((r = IkNode(nodes->GetAt(static_cast<int>(j)))) != 0) return r;
      if ((r = EndIkChain(chain)) != 0) return r;
    }
  return EndIkChains(root);
}

// A null list is an error here, while the two walks below treat it as empty and return 0.
long DESceneRefEnumerator::EnumerateFigureRefs(BDynamicArray<DEFigureRef*>* list) {
  if (!list) return -1;
  long r;
  for (long i = 0; i < list->GetCount(); ++i) {
    DEFigureRef* figure = list->GetAt(static_cast<int>(i));
    if ((r = BeginFigure(figure)) != 0) return r;
    if ((r = EnumerateActorRefs(figure->ActorRefs())) != 0) return r;
    if ((r = EndFigure(figure)) != 0) return r;
  }
  return 0;
}

long DESceneRefEnumerator::EnumerateActorRefs(BDynamicArray<DEActorRef*>* list) {
  if (!list) return 0;
  long r;
  for (long i = 0; i < list->GetCount(); ++i)
    if ((r = EnumerateActorRef(list->GetAt(static_cast<int>(i)))) != 0) return r;
  return 0;
}

long DESceneRefEnumerator::EnumerateParmRefs(BDynamicArray<DEParmRef*>* list) {
  if (!list) return 0;
  long r;
  for (long i = 0; i < list->GetCount(); ++i)
    if ((r = Parm(list->GetAt(static_cast<int>(i)))) != 0) return r;
  return 0;
}

// Works both ways: an unmarked actor is taken out of the selection, and actors the walk does not
// reach keep their state.
long DEMarkSelectedActorsEnumerator::BeginActor(DEActorRef* ref) {
  if (DEActor3D* actor = ref ? ref->ActorReferent() : nullptr)
    actor->IncludeInSelection(ref->HasMark(DESceneObjectRef::kMarkSelected));
  return DESceneRefEnumerator::BeginActor(ref);
}

long DEMarkSelectedParmsEnumerator::Parm(DEParmRef* ref) {
  if (DEParm* parm = ref ? ref->ParmReferent() : nullptr)
    parm->SetInSelection(ref->HasMark(DESceneObjectRef::kMarkSelected));
  return 0;
}

// The count restarts in BeginScene only, so a walk started from a list adds to the count already
// there.
long DECountSelectedActorRefsEnumerator::BeginActor(DEActorRef* ref) {
  if (ref && ref->HasMark(DESceneObjectRef::kMarkSelected)) ++fCount;
  return 0;
}

// The -1 that stops the walk is also its failure value, so callers tell a hit by fFound. Nothing
// resets fFound between walks.
long DEFindFirstSelectedActorEnumerator::BeginActor(DEActorRef* ref) {
  DEActor3D* actor = ref ? ref->ActorReferent() : nullptr;
  if (actor && ref->HasMark(DESceneObjectRef::kMarkSelected)) {
    fFound = actor;
    return -1;
  }
  return DESceneRefEnumerator::BeginActor(ref);
}
