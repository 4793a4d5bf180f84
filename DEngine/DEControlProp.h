#pragma once

#include "BString.h"
#include "DEProp.h"

// A control prop (object id 26): carries channels for others to use and is
// not rendered as part of the scene (no shadow, no reflection, no depth,
// no z-buffer). A figure's centre-of-mass prop is one.
class DEControlProp : public DEProp {
 public:
  DEControlProp(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEProp(id, scene, handler) {}
  ~DEControlProp() override {}
  virtual void IControlProp();
  // Not written in a repose pass.
  bool DoSave(BFile* file) override;
  int DoRead(BFile*) override { return 0; }
};

// A control prop bound to one other actor: its local matrix follows the
// displacement of that actor's origin from where the actor was loaded.
class DEControlHandleProp : public DEControlProp {
 public:
  DEControlHandleProp(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEControlProp(id, scene, handler) {}
  ~DEControlHandleProp() override { fActorToControl = nullptr; }
  virtual void IControlHandleProp();
  void SetActorToControl(DEActor3D* actor);
  DEActor3D* ActorToControl() const { return fActorToControl; }
  void DeletingProvider(BDependentProvider* provider) override;
  void CalcLocalMat() override;
  bool DoSave(BFile* file) override;

 private:
  DEActor3D* fActorToControl = nullptr;
};

// A wireframe prop that other actors are parented to so that they move,
// turn and scale together.
class DEGroupingObject : public DEProp {
 public:
  DEGroupingObject(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEProp(id, scene, handler) {}
  ~DEGroupingObject() override {}
  virtual void IGroupingObject();
  // A new grouping object of the scene, initialised, given its internal name
  // and its geometry (the path when given, else the standard one); the
  // caller adds its channels and places it. Null when it cannot be made.
  static DEGroupingObject* Make(DEScene* scene, const char* internalName, const char* geometryPath);
  // Loads the grouping geometry (the geometry path, else the standard one)
  // and colours its axis materials.
  virtual void BuildGeom();
  bool MakeTrackingGeom();
  void AddStandardParms(const char* rotationOrder) override;
  int DoRead(BFile*) override { return 0; }
  BString fGeometryPath;
};

// The standard grouping geometry.
extern const char* const kGroupingGeometryPath;

// The initialisation a helper prop gets when the scene reader creates it.
void DEInitReadHelperProp(DEActor3D* actor);
