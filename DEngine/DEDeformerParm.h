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

 protected:
  std::vector<DEActor3D*> fOtherActors;
  DEParm* fPrimary;
  float fCentre[3];
  int fNumZones;
  unsigned char fFirstApplication;
};
