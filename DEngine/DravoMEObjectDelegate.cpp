/*
 * Routes the mesh engine's calls about an object to the scene object that owns it. SetPair records
 * the owner and registers the delegate as its dependent; the template methods look the owner up
 * and pass the call to the procedure for its type. When an owner is destroyed, DeletingProvider
 * drops its pairs, so later lookups find nothing and the prepare calls return -1.
 */
#include "DravoMEObjectDelegate.h"

#include <vector>

#include "DEActor3D.h"
#include "DEBendable.h"
#include "DEFigure.h"
#include "DEFigureDrawHooks.h"

void DravoMEObjectDelegate::DeletingProvider(BDependentProvider* provider) {
  // Collect first, remove afterwards: removing during the walk would
  // disturb it.
  std::vector<void*> keys;
  if (fPairs.GetCount() > 0) {
    POSITION pos = fPairs.GetStartPosition();
    while (pos) {
      void* key = nullptr;
      void* value = nullptr;
      fPairs.GetNextAssoc(pos, key, value);
      if (value && static_cast<BDependentProvider*>(value) == provider) keys.push_back(key);
    }
  }
  for (void* key : keys) fPairs.RemoveKey(key);
  BDependentProvider::RemoveProvider(provider);
}

// Tells a key stored with a null owner from a missing key; Owner returns null for both.
bool DravoMEObjectDelegate::HasKey(MEObject* object) const {
  void* value = nullptr;
  return fPairs.Lookup(object, value);
}

void DravoMEObjectDelegate::SetPair(MEObject* object, BDependentProvider* owner) {
  if (owner) {
    // Removing before adding keeps one registration when an owner has several objects. A former
    // owner of this key stays registered, as it may own other keys; its destruction removes only
    // pairs that still name it.
    owner->RemoveDependent(this);
    fPairs[object] = owner;
    owner->AddDependent(this);
  } else {
    fPairs[object] = nullptr;
  }
}

BDependentProvider* DravoMEObjectDelegate::Owner(MEObject* object) const {
  void* value = nullptr;
  return fPairs.Lookup(object, value) ? static_cast<BDependentProvider*>(value) : nullptr;
}

// --- the kinds ---

namespace {

// Overloads let one template body serve the three kinds: the static type of the owner pointer
// picks the procedure.
int PrepareProc(MEObject* object, DEActor3D* actor) { return meEngineObjectPrepareProc(object, actor); }
int EndProc(MEObject* object, DEActor3D* actor) { return meEngineObjectEndProc(object, actor); }
int PrepareProc(MEObject* object, DEFigure* figure) { return meEngineFigurePrepareProc(object, figure); }
int EndProc(MEObject* object, DEFigure*) { return meEngineFigureEndProc(object); }
int PrepareProc(MEObject* object, DEBendable* bendable) { return meEngineBendablePrepareProc(object, bendable); }
int EndProc(MEObject* object, DEBendable* bendable) { return meEngineBendableEndProc(object, bendable); }

}  // namespace

template <class OwnerType>
OwnerType* DravoMEObjectDelegateFor<OwnerType>::FindDravoObjectForMEObject(MEObject* object) const {
  // The map holds BDependentProvider addresses, so the pointer returns to that type before the
  // downcast. The downcast is unchecked and relies on AddPair accepting only OwnerType.
  return static_cast<OwnerType*>(Owner(object));
}

template <class OwnerType>
int DravoMEObjectDelegateFor<OwnerType>::PrepareForDrawing(MEObject* object) {
  OwnerType* owner = FindDravoObjectForMEObject(object);
  return owner ? PrepareProc(object, owner) : -1;
}

template <class OwnerType>
int DravoMEObjectDelegateFor<OwnerType>::EndPrepareForDrawing(MEObject* object) {
  OwnerType* owner = FindDravoObjectForMEObject(object);
  return owner ? EndProc(object, owner) : -1;
}

template <class OwnerType>
void DravoMEObjectDelegateFor<OwnerType>::MungeSubdividedVerts(MEObject* object, int level, VERTEX*, int) {
  if (OwnerType* owner = FindDravoObjectForMEObject(object)) owner->ProcessParmsSubdivVertMunge(level);
}

// The template bodies are defined in this source file, so each kind needs its instantiation here.
// A new kind also needs its own PrepareProc and EndProc overloads.
template class DravoMEObjectDelegateFor<DEActor3D>;
template class DravoMEObjectDelegateFor<DEFigure>;
template class DravoMEObjectDelegateFor<DEBendable>;

// The three instances live until program exit; owners destroyed before
// then have already dropped their pairs.
DEMeObjectDelegateForActor* TheDEMeObjectDelegateForActor() {
  static DEMeObjectDelegateForActor instance;
  return &instance;
}

DEMeObjectDelegateForFigure* TheDEMeObjectDelegateForFigure() {
  static DEMeObjectDelegateForFigure instance;
  return &instance;
}

DEMeObjectDelegateForBendable* TheDEMeObjectDelegateForBendable() {
  static DEMeObjectDelegateForBendable instance;
  return &instance;
}
