#pragma once

#include <cstdint>

#include "DESceneObject.h"

struct GEOM;
class DEVertexGroup;
class DEInkyChain;

// A 3D object of the scene: body part, prop, camera, light and the like.
// This is the part the scene document relies on: names, figure, parent and
// children, the channel list, flags and the per-actor passes the scene
// walks its lists with.
class DEActor3D : public DESceneObject {
 public:
  // Flag word bits.
  enum : uint32_t {
    kFlagHidden = 0x2,
    kFlagOwnMaterials = 0x20,
    kFlagNotWritten = 0x40,
    kFlagValuesChanged = 0x80,
    kFlagKeysChanged = 0x100,
    kFlagNeedsApply = 0x4000,
    kFlagCastsShadows = 0x10000,
    kFlagShowAsBone = 0x40000
  };

  DEActor3D(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr);
  // Leaves the parent's child list, orphans the children and deletes the
  // channels it owns.
  ~DEActor3D() override;

  void IActor3D() {}

  // Renames; a real change raises the scene's name-changed flag.
  virtual void SetName(const char* name, bool, bool);
  virtual void SetInternalName(const char* name, bool, bool);
  using DESceneObject::SetInternalName;
  using DESceneObject::SetName;

  DEFigure* Figure() const { return fFigure; }
  void SetFigure(DEFigure* figure) { fFigure = figure; }

  DEActor3D* Parent() const { return fParent; }
  // Children in child-list order (not owned).
  BDynamicArray<DEActor3D*>& Children() { return fChildren; }
  // Moves the actor under parent (null: no parent); childIndex -1 appends.
  virtual void SetParentByActor(DEActor3D* parent, bool keepWorld = false, bool = false, bool moveFigure = false,
                                void* procedure = nullptr, bool = true, bool = false, bool = false,
                                long childIndex = -1);
  bool IsDescendentOf(DEActor3D* actor) const;

  // The channel list, owned, in application order.
  BDynamicArray<DEParm*>& Parms() { return fParms; }
  long NumParms() const { return fParms.GetCount(); }
  void AddParm(DEParm* parm, bool);
  virtual DEParm* FindParmByCode(int code);
  virtual DEParm* FindParmByInternalName(const char* name);
  virtual DEParm* FindParmByName(const char* name);

  uint32_t Flags() const { return fFlags; }
  void SetFlag(uint32_t bits, bool on) { fFlags = on ? (fFlags | bits) : (fFlags & ~bits); }

  // Passes the scene's list procedures call; each owner fills them in.
  virtual void InitParms() {}
  // Recomputes the local, world and inverse matrices from the channels, then
  // those of the children.
  virtual void ApplyParms();
  virtual void ApplyParmsAsNeccessary() {}
  virtual void SaveInitPosition() {}
  virtual void PropagateParmsForwardFrame() {}
  virtual void PropagateParmsAllFrames() {}
  virtual void PropagateParmsPrevFrame() {}
  virtual void PropagateParmsBack() {}
  virtual void DeleteParmFrame() {}
  virtual void ExpandParms() {}
  virtual void Undo(bool) {}
  virtual void PrepareForUndo(bool) {}
  virtual void CalcWorldSpaceEndPoints() {}
  virtual void Interpolate() {}
  // Keys every channel at the current frame.
  virtual void AddKey(int);
  // Deletes every channel's key at the current frame.
  virtual void DeleteKey(int);
  virtual void InterpolateAllFrames();
  virtual void SetClean() { fChanged = false; }
  virtual bool CheckKeysChanged() { return false; }
  virtual void SetChanged(bool on) { fChanged = on; }
  bool Changed() const { return fChanged; }
  virtual void SetOnOff(bool on, bool, bool) { fOn = on; }
  virtual bool GetOnOff() { return fOn; }
  virtual DEVertexGroup* FindVertsGroupByName(const char*) { return nullptr; }

  void IncludeInDepthCalc(bool on) { fInDepthCalc = on; }
  bool InDepthCalc() const { return fInDepthCalc; }
  void SetLocked(bool on) { fLocked = on; }
  bool Locked() const { return fLocked; }
  void SetUseZBuffer(bool on) { fUseZBuffer = on; }
  bool UseZBuffer() const { return fUseZBuffer; }
  GEOM* Geom() const { return fGeom; }
  // Takes the geometry (GEOM_Dispose frees it with the actor).
  void SetGeom(GEOM* geom);
  int GeomKind() const { return fGeomKind; }
  void SetGeomKind(int kind) { fGeomKind = kind; }

  unsigned char fCollisionDetection;

  // --- matrices, built from the channels ------------------------------------
  // Resets the local and scale matrices to identity and lets every channel
  // of the list, in list order, multiply its transform on the right.
  virtual void CalcLocalMat();
  // world = local · parent world; an actor without parent uses its local matrix.
  virtual void CalcWorldMat();
  virtual void CalcInverse();
  // scale · world: where the actor's own vertices go (children do not inherit
  // the scale matrix).
  void GetVertexWorldMat(float out[4][4]) const;
  float fLocalMat[4][4];
  float fScaleMat[4][4];
  float fWorldMat[4][4];
  float fInverseMat[4][4];

  // While on, the actor's channels evaluate without value operations and
  // without conforming.
  bool SkipParmValueOps() const { return fSkipParmValueOps; }
  void SetSkipParmValueOps(bool on) { fSkipParmValueOps = on; }
  // Values the transform channels store while they apply.
  void SetTranslationValue(int axis, float v) { fTranslation[axis] = v; }
  float TranslationValue(int axis) const { return fTranslation[axis]; }
  void SetAppliedRotation(int axis, float degrees) { fAppliedRotation[axis] = degrees; }
  float AppliedRotation(int axis) const { return fAppliedRotation[axis]; }
  // With an orientation in use the actor applies its translations itself.
  bool OrientationInUse() const { return fOrientationInUse; }
  void SetOrientationInUse(bool on) { fOrientationInUse = on; }
  const float* Origin() const { return fOrigin; }
  void SetOrigin(float x, float y, float z) {
    fOrigin[0] = x;
    fOrigin[1] = y;
    fOrigin[2] = z;
  }
  // The actor of the figure this actor's figure is fitted to.
  DEActor3D* ConformingTargetActor() const { return fConformingTargetActor; }
  void SetConformingTargetActor(DEActor3D* actor) { fConformingTargetActor = actor; }
  // The IK chain the actor is a link of, the chain it is the goal of.
  DEInkyChain* IKChain() const { return fIKChain; }
  void SetIKChain(DEInkyChain* chain) { fIKChain = chain; }
  DEInkyChain* GoalChain() const { return fGoalChain; }
  void SetGoalChain(DEInkyChain* chain) { fGoalChain = chain; }
  bool IKGoal() const { return fIKGoal; }
  void SetIKGoal(bool on) { fIKGoal = on; }
  // Rotation order: the axes (0 x, 1 y, 2 z) of the rotation channels in
  // channel-list order; the missing axes follow in x, y, z order.
  void GetGimbal(long gimbal[3]);

  DEParm* SelectedParm() const { return fSelectedParm; }
  void SelectParm(DEParm* parm);
  // Removes the channel from the list; with destroy it is deleted too.
  virtual void DeleteParm(DEParm* parm, bool destroy);
  virtual void KeysChanged();
  virtual void ValuesChanged();
  // Moves the actor's bone (setup mode) by the matrix.
  virtual void TransformBone(float (*)[4], bool, bool) {}
  virtual void RecenterDeforms(const float*) {}
  virtual void RecalcDeforms(bool) {}
  // Point-at and constraint passes over the hierarchy below the actor.
  virtual void ProcessPointAt(bool) {}
  virtual void ProcessConstraint(bool, bool) {}
  void IncludeInSelection(bool on) { fInSelection = on; }
  bool InSelection() const { return fInSelection; }
  virtual void AutoReduceKeys(int, int) {}
  // Fills the rotation channels' quaternion caches around the frame; false
  // when it cannot.
  virtual bool QuaternioncacheInterpolation(int, int) { return false; }
  virtual void CreateIntervalKeys(int, int, int) {}

 protected:
  DEFigure* fFigure;
  DEActor3D* fParent;
  BDynamicArray<DEActor3D*> fChildren;
  BDynamicArray<DEParm*> fParms;
  uint32_t fFlags;
  bool fChanged;
  bool fOn;
  bool fInDepthCalc;
  bool fLocked;
  bool fUseZBuffer;
  int fGeomKind;
  GEOM* fGeom;
  bool fSkipParmValueOps;
  bool fOrientationInUse;
  bool fIKGoal;
  bool fInSelection;
  float fTranslation[3];
  float fAppliedRotation[3];
  float fOrigin[3];
  DEActor3D* fConformingTargetActor;
  DEInkyChain* fIKChain;
  DEInkyChain* fGoalChain;
  DEParm* fSelectedParm;
};
