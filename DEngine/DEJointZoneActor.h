#pragma once

#include "DEActor3D.h"

class DEDeformerParm;
class DEDeformerZone;

// A helper actor that shows the current zone of one deformer channel and
// lets it be moved and sized like any other actor. Its transform mirrors one
// matrix of the zone (an inner or outer matrix): setting the matrix poses
// the actor, and moving the actor writes its matrix back into the zone.
// Zone display actors are never written to scene files.
class DEJointZoneActor : public DEActor3D {
 public:
  DEJointZoneActor(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr) : DEActor3D(id, scene, handler) {}
  ~DEJointZoneActor() override {}

  // The actor initialisation: no channel, no target matrix, own materials
  // (the first one's diffuse, specular and ambient colours cyan), display
  // style 2.
  virtual void IJointZoneActor();
  // Binds the actor to channel c and parents it to c's actor (for smooth
  // scaling and translation channels, to their first other actor when that
  // lies below c's actor); switches it on.
  void SetItsParm(DEDeformerParm* c);
  DEDeformerParm* ItsParm() const { return fParm; }
  // The zone matrix the actor mirrors: the actor's channels take its scales
  // (as magnitudes), rotations and translations.
  void SetMatrix(float (*m)[4][4]);
  float (*TargetMatrix() const)[4][4] { return fTarget; }
  // The actor's transform (scale matrix × local matrix) written into the
  // target matrix; the channel refreshes its zones' inverses.
  void ApplyCurrentMatrix();
  const float (*CurrentMatrix() const)[4] { return fCurrent; }
  // Whether the bound zone is shown.
  virtual bool IsOn() { return false; }
  virtual void CreateZoneGeom() {}
  // The tracking mesh becomes a copy of the mesh; true when the display
  // lists were rebuilt.
  bool MakeTrackingGeom();
  // A reduced world matrix without motion paths; the actor and its
  // figure's body parts are marked changed and its current matrix kept.
  void CalcWorldMat() override;
  bool DoSave(BFile*) override { return true; }
  void WriteRIB(FILE*) override {}
  bool ChangeableParent() { return false; }
  // Nothing (0) while a custom render runs or the scene suppresses helper
  // display (helpers are not drawn then), else the actor's display-list
  // update.
  int UpdateDlist(float (*matrix)[4]) override;

 protected:
  // The channel's current zone when it is of the kind, else null.
  DEDeformerZone* CurrentZoneOfKind(const char* kind) const;

  DEDeformerParm* fParm = nullptr;
  float (*fTarget)[4][4] = nullptr;
  float fCurrent[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// Shows a sphere zone (object kind 31): the unit sphere.
class DESphereZoneActor : public DEJointZoneActor {
 public:
  DESphereZoneActor(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr)
      : DEJointZoneActor(id, scene, handler) {}
  void IJointZoneActor() override { DEJointZoneActor::IJointZoneActor(); }
  // The built-in ball moved and scaled into the unit sphere at the origin.
  void CreateZoneGeom() override;
  bool IsOn() override;
};

// Shows a capsule zone (object kind 32): a cylinder with two caps along x,
// sized by six dimensions that six modifier channels also drive.
class DECapsuleZoneActor : public DEJointZoneActor {
 public:
  // The modifier channels' sub-types less one.
  enum Dim { kCylLengthRight = 0, kCylLengthLeft, kCapRadiusRight, kCapRadiusLeft, kCylRadiusRight, kCylRadiusLeft };

  DECapsuleZoneActor(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr)
      : DEJointZoneActor(id, scene, handler) {}

  // The default shape, 24 segments, the base initialisation and the six
  // modifier channels.
  void IJointZoneActor() override;
  // The capsule mesh of the actor's shape.
  void CreateZoneGeom() override;
  bool IsOn() override;

  float Dimension(int which) const { return which >= 0 && which < 6 ? fDims[which] : 0.0f; }
  // Stores the dimension; with rebuild the mesh is remade. The channel's
  // current capsule zone takes the value in its inner (EditsInner) or outer
  // shape, and with rebuild the channel refreshes its zones.
  void SetDimension(int which, float v, bool rebuild);
  void SetCylLengthRight(float v, bool rebuild) { SetDimension(kCylLengthRight, v, rebuild); }
  void SetCylLengthLeft(float v, bool rebuild) { SetDimension(kCylLengthLeft, v, rebuild); }
  void SetCapRadiusRight(float v, bool rebuild) { SetDimension(kCapRadiusRight, v, rebuild); }
  void SetCapRadiusLeft(float v, bool rebuild) { SetDimension(kCapRadiusLeft, v, rebuild); }
  void SetCylRadiusRight(float v, bool rebuild) { SetDimension(kCylRadiusRight, v, rebuild); }
  void SetCylRadiusLeft(float v, bool rebuild) { SetDimension(kCylRadiusLeft, v, rebuild); }
  bool EditsInner() const { return fEditsInner; }
  void SetEditsInner(bool on) { fEditsInner = on; }
  float Segments() const { return fSegments; }
  void SetSegments(float n) { fSegments = n; }

 private:
  // A new capsule: cylinder lengths 0.3, cap and cylinder radii 0.45.
  float fDims[6] = {0.3f, 0.3f, 0.45f, 0.45f, 0.45f, 0.45f};
  float fSegments = 24.0f;
  bool fEditsInner = false;
};

// Every zone display actor of the scene that shows channel, or any channel
// of owner, shows none afterwards: no channel and no zone matrix, so that
// nothing reads or writes the channel or its zones once they are gone.
void DEForgetChannelInZoneActors(DEScene* scene, const DEParm* channel, const DEActor3D* owner);
