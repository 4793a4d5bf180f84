#pragma once

#include "DEDeformerParm.h"

// A deformer channel that remembers its actor's original origin and end
// point.
class DECenterParm : public DEDeformerParm {
 public:
  DECenterParm();
  void RecalcZones() override {}
  void SetWeights(class GEOM*) {}
  // Initialises the channel and takes the owner's original origin and end
  // point.
  void ICenterParm(DEActor3D* other, const char* name, int a, int code, DEActor3D* owner, int flags);
  void SetCenter(float x, float y, float z) {
    fCenterPoint[0] = x;
    fCenterPoint[1] = y;
    fCenterPoint[2] = z;
  }
  void SetEndPoint(float x, float y, float z) {
    fEndPoint[0] = x;
    fEndPoint[1] = y;
    fEndPoint[2] = z;
  }
  const float* CenterPoint() const { return fCenterPoint; }
  const float* EndPointValue() const { return fEndPoint; }
  bool WantsEndpoint() const { return Actor() != nullptr; }

 private:
  float fCenterPoint[3];
  float fEndPoint[3];
};
