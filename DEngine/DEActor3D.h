#pragma once

#include <cstdint>

#include "DESceneObject.h"

struct GEOM;
class DEVertexGroup;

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
    kFlagNeedsApply = 0x4000,
    kFlagCastsShadows = 0x10000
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
  virtual void ApplyParms() {}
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
  virtual void AddKey(int) {}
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
};
