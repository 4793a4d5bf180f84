#pragma once

#include <cstdint>

#include "DESceneObject.h"

// A jointed figure: it groups its body parts (the root first) and owns them.
class DEFigure : public DESceneObject {
 public:
  DEFigure(DEScene* scene, DESceneObjectHandler* handler);
  // Deletes the actors of its list.
  ~DEFigure() override;

  // Sets the display name of a new figure.
  void IFigure(const char* name);
  // Renames; a real change raises the scene's name-changed flag.
  void SetName(const char* name, bool);
  void SetInternalName(const char* name, bool);
  using DESceneObject::SetInternalName;
  using DESceneObject::SetName;

  // Body parts, root first, owned.
  BVoidPtrArray* Actors() { return &fActors; }
  long NumActors() const { return fActors.GetCount(); }
  DEActor3D* ActorAt(long index) const;
  // The first actor becomes the root when there is none.
  void AppendActor(DEActor3D* actor);
  void PrependActor(DEActor3D* actor);
  void RemoveActor(DEActor3D* actor);
  DEActor3D* FindBodyPartByInternalName(const char* name);
  DEActor3D* FindBodyPartByExternalName(const char* name);

  DEActor3D* RootActor() const { return fRootActor; }
  void SetRootActor(DEActor3D* actor) { fRootActor = actor; }
  // The actor selecting the figure selects (null: the root).
  DEActor3D* SelectActor() const { return fSelectActor; }
  void SetSelectActor(DEActor3D* actor) { fSelectActor = actor; }
  DEFigure* ConformingTarget() const { return fConformingTarget; }
  void SetConformingTarget(DEFigure* target) { fConformingTarget = target; }

  long FigureNumber() const { return fFigureNumber; }
  void SetFigureNumber(long n) { fFigureNumber = n; }
  long DatabaseType() const { return fDatabaseType; }
  void SetDatabaseType(long type) { fDatabaseType = fSavedDatabaseType = type; }
  long SavedDatabaseType() const { return fSavedDatabaseType; }
  long RootType() const { return fRootType; }
  void SetRootType(long type) { fRootType = type; }
  int64_t GetCanon() const { return fCanon; }
  void SetCanon(int64_t canon) { fCanon = canon; }

  // Passes the scene calls on its figures; each owner fills them in.
  virtual void SaveInitPosition() {}
  virtual bool CheckKeysChanged() { return false; }
  virtual void MergeActorKeys() {}
  virtual void DoPythonStartupScript() {}
  virtual void CheckIKGoalLimits() {}
  virtual bool IsReposingFigure() { return false; }
  void SetDisplay(bool on) { fDisplay = on; }
  bool DisplayOn() const { return fDisplay; }

 protected:
  BVoidPtrArray fActors;
  DEActor3D* fRootActor;
  DEActor3D* fSelectActor;
  DEFigure* fConformingTarget;
  long fFigureNumber;
  long fDatabaseType;
  long fSavedDatabaseType;
  long fRootType;
  int64_t fCanon;
  bool fDisplay;
};
