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

bool DravoMEObjectDelegate::HasKey(MEObject* object) const {
  void* value = nullptr;
  return fPairs.Lookup(object, value);
}

void DravoMEObjectDelegate::SetPair(MEObject* object, BDependentProvider* owner) {
  if (owner) {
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

// --- actors ---

void DEMeObjectDelegateForActor::AddPair(MEObject* object, DEActor3D* actor) { SetPair(object, actor); }

DEActor3D* DEMeObjectDelegateForActor::FindDravoObjectForMEObject(MEObject* object) const {
  return static_cast<DEActor3D*>(Owner(object));
}

int DEMeObjectDelegateForActor::PrepareForDrawing(MEObject* object) {
  DEActor3D* actor = FindDravoObjectForMEObject(object);
  return actor ? meEngineObjectPrepareProc(object, actor) : -1;
}

int DEMeObjectDelegateForActor::EndPrepareForDrawing(MEObject* object) {
  DEActor3D* actor = FindDravoObjectForMEObject(object);
  return actor ? meEngineObjectEndProc(object, actor) : -1;
}

void DEMeObjectDelegateForActor::MungeSubdividedVerts(MEObject* object, int level, VERTEX*, int) {
  if (DEActor3D* actor = FindDravoObjectForMEObject(object)) actor->ProcessParmsSubdivVertMunge(level);
}

// --- figures ---

void DEMeObjectDelegateForFigure::AddPair(MEObject* object, DEFigure* figure) { SetPair(object, figure); }

DEFigure* DEMeObjectDelegateForFigure::FindDravoObjectForMEObject(MEObject* object) const {
  return static_cast<DEFigure*>(Owner(object));
}

int DEMeObjectDelegateForFigure::PrepareForDrawing(MEObject* object) {
  DEFigure* figure = FindDravoObjectForMEObject(object);
  return figure ? meEngineFigurePrepareProc(object, figure) : -1;
}

int DEMeObjectDelegateForFigure::EndPrepareForDrawing(MEObject* object) {
  return FindDravoObjectForMEObject(object) ? meEngineFigureEndProc(object) : -1;
}

void DEMeObjectDelegateForFigure::MungeSubdividedVerts(MEObject* object, int level, VERTEX*, int) {
  if (DEFigure* figure = FindDravoObjectForMEObject(object)) figure->ProcessParmsSubdivVertMunge(level);
}

// --- bendables ---

void DEMeObjectDelegateForBendable::AddPair(MEObject* object, DEBendable* bendable) {
  SetPair(object, bendable);
}

DEBendable* DEMeObjectDelegateForBendable::FindDravoObjectForMEObject(MEObject* object) const {
  return static_cast<DEBendable*>(Owner(object));
}

int DEMeObjectDelegateForBendable::PrepareForDrawing(MEObject* object) {
  DEBendable* bendable = FindDravoObjectForMEObject(object);
  return bendable ? meEngineBendablePrepareProc(object, bendable) : -1;
}

int DEMeObjectDelegateForBendable::EndPrepareForDrawing(MEObject* object) {
  DEBendable* bendable = FindDravoObjectForMEObject(object);
  return bendable ? meEngineBendableEndProc(object, bendable) : -1;
}

void DEMeObjectDelegateForBendable::MungeSubdividedVerts(MEObject* object, int level, VERTEX*, int) {
  if (DEBendable* bendable = FindDravoObjectForMEObject(object)) bendable->ProcessParmsSubdivVertMunge(level);
}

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
