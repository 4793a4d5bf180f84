#pragma once

#include <vector>

#include "DEParm.h"

// A channel that deforms its actor's vertices between its actor and other
// actors (joints, twists, smooth scaling and translation, curves). This is
// the part the actor needs: the other actors, the primary of a pair, the
// centre, the zone count and the first-application mark of a pass.
class DEDeformerParm : public DEParm {
 public:
  explicit DEDeformerParm(ID id) : DEParm(id), fPrimary(nullptr), fCentre{0, 0, 0}, fNumZones(0), fFirstApplication(0) {}

  const std::vector<DEActor3D*>& OtherActors() const { return fOtherActors; }
  DEActor3D* FirstOtherActor() const { return fOtherActors.empty() ? nullptr : fOtherActors.front(); }
  void SetOtherActor(DEActor3D* actor) {
    fOtherActors.clear();
    if (actor) fOtherActors.push_back(actor);
  }
  DEParm* PrimaryDeformer() const { return fPrimary; }
  void SetPrimaryDeformer(DEParm* primary) { fPrimary = primary; }
  void SetCenter(float x, float y, float z) {
    fCentre[0] = x;
    fCentre[1] = y;
    fCentre[2] = z;
  }
  const float* Center() const { return fCentre; }
  int NumZones() const { return fNumZones; }
  void SetNumZones(int n) { fNumZones = n; }
  bool FirstApplication() const { return fFirstApplication != 0; }
  void SetFirstApplication(bool on) { fFirstApplication = on ? 1 : 0; }
  // Zones are computed by the deformer implementations.
  virtual void RecalcZones() {}
  // Takes the mirrored data of the pair's other half.
  virtual void CopyFlippedDataFrom(DEParm*) {}

 protected:
  std::vector<DEActor3D*> fOtherActors;
  DEParm* fPrimary;
  float fCentre[3];
  int fNumZones;
  unsigned char fFirstApplication;
};

// The deformer of a joint (codes 30-32) or twist (33-35) between two
// actors. It keeps its zone angles and twist range; the bending itself is
// the deformer implementation's.
class DEJointParm : public DEDeformerParm {
 public:
  DEJointParm() : DEDeformerParm(static_cast<ID>(81)), fGeom(nullptr), fAngles{0, 0, 0, 0}, fTwist{0, 0} {}
  void IJoint(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner, int flags, struct GEOM* geom,
              const VERTEX* centre, float a, float b, float c, float reference, float twistStart, float twistEnd) {
    IParm(name, tag, code, owner, flags);
    SetOtherActor(other);
    fGeom = geom;
    if (centre) SetCenter(centre->x, centre->y, centre->z);
    SetJointAngles(a, b, c, reference);
    SetTwistRange(twistStart, twistEnd);
  }
  void SetJointAngles(float a, float b, float c, float reference) {
    fAngles[0] = a;
    fAngles[1] = b;
    fAngles[2] = c;
    fAngles[3] = reference;
  }
  const float* JointAngles() const { return fAngles; }
  void SetTwistRange(float start, float end) {
    fTwist[0] = start;
    fTwist[1] = end;
  }
  const float* TwistRange() const { return fTwist; }
  struct GEOM* Geom() const { return fGeom; }

 private:
  struct GEOM* fGeom;
  float fAngles[4];
  float fTwist[2];
};

// Smooth scaling along one axis between two actors (code 36).
class DESmoothScaleParm : public DEDeformerParm {
 public:
  DESmoothScaleParm() : DEDeformerParm(static_cast<ID>(78)), fAxis(0), fZones{0, 0, 0, 0}, fMain(false) {}
  void ISmoothScale(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner, int flags,
                    struct GEOM*, const VERTEX* centre, int axis, float z0, float z1, float z2, float z3) {
    IParm(name, tag, code, owner, flags);
    SetOtherActor(other);
    if (centre) SetCenter(centre->x, centre->y, centre->z);
    fAxis = axis;
    fZones[0] = z0;
    fZones[1] = z1;
    fZones[2] = z2;
    fZones[3] = z3;
  }
  int Axis() const { return fAxis; }
  void SetAxis(int axis) { fAxis = axis; }
  const float* Zones() const { return fZones; }
  // The actor's main smooth-scale channel, the one shared with the parent.
  bool IsMain() const { return fMain; }
  void SetMain(bool on) { fMain = on; }

 private:
  int fAxis;
  float fZones[4];
  bool fMain;
};

// Smooth translation between two actors (code 121).
class DESmoothTranParm : public DEDeformerParm {
 public:
  DESmoothTranParm() : DEDeformerParm(static_cast<ID>(89)) {}
  void ISmoothTran(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner, int flags, struct GEOM*,
                   const VERTEX* centre) {
    IParm(name, tag, code, owner, flags);
    SetOtherActor(other);
    if (centre) SetCenter(centre->x, centre->y, centre->z);
  }
};

// The curve deformer of an actor (code 45).
class DECurveParm : public DEDeformerParm {
 public:
  DECurveParm() : DEDeformerParm(static_cast<ID>(87)) {}
  void ICurveParm(DEActor3D* other, const char* name, int tag, int code, DEActor3D* owner, int flags, struct GEOM*) {
    IParm(name, tag, code, owner, flags);
    SetOtherActor(other);
  }
};

// The deformer channel of an object id (78, 81, 87, 89); null otherwise.
DEParm* DENewDeformerParm(int id);
