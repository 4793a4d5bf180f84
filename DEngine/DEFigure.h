#pragma once

#include <cstdint>

#include "DESceneObject.h"

// An inverse-kinematics chain of a figure; it can be switched on and off.
class DEInkyChain {
 public:
  DEInkyChain() : fOn(true) {}
  bool GetOnOff() const { return fOn; }
  void SetOnOff(bool on) { fOn = on; }

 private:
  bool fOn;
};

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

  // 0: each actor bends on its own; 3: the figure draws as one subdivided
  // skin (other non-zero values count as single skin for drawing only).
  long SkinType() const { return fSkinType; }
  void SetSkinType(long type) { fSkinType = type; }
  int CurSubdivLevel() const { return fCurSubdivLevel; }
  void SetCurSubdivLevel(int level) { fCurSubdivLevel = level; }
  // Positive: smooth-scaling channels deform in the order of their sides.
  long ScaleLogic() const { return fScaleLogic; }
  void SetScaleLogic(long v) { fScaleLogic = v; }
  // The geometry file the figure's body parts were cut from.
  const char* ResFileName() const { return fResFileName.c_str(); }
  void SetResFileName(const char* name) { fResFileName = name ? name : ""; }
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

  // Flag word bits of fitting a figure (clothing) to another.
  enum : uint32_t {
    kConforming = 0x2,
    kConformScale = 0x80,
    kConformMorphs = 0x100,
    kConformTranslations = 0x40000
  };
  uint32_t FigureFlags() const { return fFigureFlags; }
  void SetFigureFlags(uint32_t flags) { fFigureFlags = flags; }
  // Solves the figure's enabled IK chains (all of them for null).
  virtual void ResolveInkyChains(DEInkyChain*) {}
  // Set while bending uses tangents; the transform pass clears it.
  bool UsesTangents() const { return fUsesTangents; }
  void SetUsesTangents(bool on) { fUsesTangents = on; }
  void IncludeInSelection(bool on) { fInSelection = on; }
  bool InSelection() const { return fInSelection; }
  virtual void KeysChanged() {}
  virtual void AutoReduceKeys(int, int) {}
  virtual void CreateIntervalKeys(int, int, int) {}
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
  BString fResFileName;
  long fScaleLogic = 0;
  long fSkinType = 0;
  int fCurSubdivLevel = 0;
  int64_t fCanon;
  bool fDisplay;
  uint32_t fFigureFlags = 0;
  bool fUsesTangents = false;
  bool fInSelection = false;
};
