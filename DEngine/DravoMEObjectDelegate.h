#pragma once

#include "BMap.h"
#include "MEObjectDelegate.h"

class DEActor3D;
class DEBendable;
class DEFigure;
class MEObject;

// Pairs the mesh engine's objects with the scene objects that own them, so
// that the engine's calls before drawing, picking and subdividing reach the
// owner. Keys are compared by address only and never dereferenced. The
// delegate follows each owner as a dependent: destroying the owner drops all
// of its pairs. One thread (the scene's) uses a delegate at a time.
class DravoMEObjectDelegate : public MEObjectDelegate {
 public:
  DravoMEObjectDelegate() : fPairs(10, 17) {}
  ~DravoMEObjectDelegate() override {}

  void DeletingProvider(BDependentProvider* provider) override;

  // Whether the map holds the object's key (its value may be null).
  bool HasKey(MEObject* object) const;
  int NumPairs() const { return fPairs.GetCount(); }

 protected:
  // Stores the owner for the key and keeps the delegate a dependent of the
  // owner exactly once; a null owner stores null.
  void SetPair(MEObject* object, BDependentProvider* owner);
  BDependentProvider* Owner(MEObject* object) const;

 private:
  BMapPtrToPtr fPairs;
};

// The delegate of one kind of owner; the kind's prepare and end procedures
// and its subdivided-level hook are chosen by the owner's type.
template <class OwnerType>
class DravoMEObjectDelegateFor : public DravoMEObjectDelegate {
 public:
  void AddPair(MEObject* object, OwnerType* owner) { SetPair(object, owner); }
  OwnerType* FindDravoObjectForMEObject(MEObject* object) const;
  int PrepareForDrawing(MEObject* object) override;
  int EndPrepareForDrawing(MEObject* object) override;
  // Picking prepares an object exactly as drawing does.
  int PrepareForPicking(MEObject* object) override { return PrepareForDrawing(object); }
  int EndPrepareForPicking(MEObject* object) override { return EndPrepareForDrawing(object); }
  // The owner fetches the level's mesh itself: vertices and count unused.
  void MungeSubdividedVerts(MEObject* object, int level, VERTEX* verts, int count) override;
};

class DEMeObjectDelegateForActor : public DravoMEObjectDelegateFor<DEActor3D> {};
class DEMeObjectDelegateForFigure : public DravoMEObjectDelegateFor<DEFigure> {};
class DEMeObjectDelegateForBendable : public DravoMEObjectDelegateFor<DEBendable> {};

// The one instance of each kind, shared by all owners of that kind.
DEMeObjectDelegateForActor* TheDEMeObjectDelegateForActor();
DEMeObjectDelegateForFigure* TheDEMeObjectDelegateForFigure();
DEMeObjectDelegateForBendable* TheDEMeObjectDelegateForBendable();
