#pragma once

// The handle prop of a fitting choreo set, the working props a fitting
// simulation makes from a figure or a prop, and which actors fitting mode
// shows in which viewport.

#include <cstdint>

#include "BDependentProvider.h"
#include "BVertex.h"
#include "DEControlProp.h"

class DEFigure;
class DEFittingChoreoSet;
class DEProp;
class DEScene;

// The arrow that shows where a choreo set pushes: it stands at the weighted
// centre of the set's region, turned to the set's direction and scaled by
// its magnitude (negated when reversed).
class DEFittingProp : public DEControlProp {
 public:
  DEFittingProp(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEControlProp(id, scene, handler) {}
  ~DEFittingProp() override { fChoreoSet = nullptr; }

  virtual void IFittingProp();
  // Scaled by 0.1, coloured by SetMaterial; no geometry (and one warning)
  // when the resource file cannot be read.
  virtual void BuildGeom();
  virtual void SetMaterial();
  bool MakeTrackingGeom();
  void SetItsChoreoSet(DEFittingChoreoSet* set) { fChoreoSet = set; }
  DEFittingChoreoSet* ItsChoreoSet() const { return fChoreoSet; }

  void DeletingProvider(BDependentProvider* provider) override { RemoveProvider(provider); }
  void CalcLocalMat() override;
  bool DoSave(BFile* file) override;
  int DoRead(BFile*) override { return 0; }

 private:
  DEFittingChoreoSet* fChoreoSet = nullptr;  // not owned
};

extern const char* const kFittingPropGeometryPath;

// The handle prop of set, named "<name> 1"; null when the scene's object
// factory makes none. With addToScene it joins the scene and is selected.
DEActor3D* CreateFittingProp(const char* name, DEScene* scene, DEFittingChoreoSet* set, bool addToScene);

// Which pose a working prop is made in: 0 identity pose, 1 identity pose
// keeping morph targets and value channels, 2 the current pose.
enum E_CreateFigUnibodyOption : int32_t { kFitIdentityPose = 0, kFitIdentityKeepMorphs = 1, kFitCurrentPose = 2 };

// A prop holding the whole figure as one welded mesh, named "_<figure>_";
// the figure's pose is the same afterwards.
DEActor3D* CreatePropFromFigureGeom(DEFigure* figure, const E_CreateFigUnibodyOption& option);
// A prop holding prop's deformed geometry (with setIdentity its channels are
// taken as identity for the copy, morph targets and value channels kept with
// keepMorphs); named name, or "_<prop>_" for null. Null without a mesh.
DEActor3D* CreatePropFromPropGeom(DEActor3D* prop, const char* name, bool setIdentity, bool keepMorphs);

// The state of fitting mode: which actors are drawn in the viewport of the
// source (0), of the target (1) and of both (2).
class DEFittingModeData : public BDependentProvider {
 public:
  enum E_Port : int32_t { kSourcePort = 0, kTargetPort = 1, kBothPort = 2 };

  DEFittingModeData() = default;
  void DeletingProvider(BDependentProvider* provider) override { RemoveProvider(provider); }

  static bool ActorShownInPort(DEActor3D* actor, const E_Port& port);
  // The current scene's current fitting simulation's source and target
  // props; null without one.
  static DEActor3D* CurSimSourceFigure();
  static DEActor3D* CurSimTargetFigure();

  int32_t fCurPort = -1;
};
