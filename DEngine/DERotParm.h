#pragma once

#include "DEParm.h"

// A rotation of its actor's local matrix about one axis, in degrees. The
// rotation order of an actor is the order of these channels in its list.
class DERotParm : public DEParm {
 public:
  DERotParm(ID id, int axis);
  void DoFunction(float weight) override;
  void GetValue(float* out) override;
  bool CanBeSetToIdentity() override { return true; }
  void Interpolate() override;
  void InterpolateAllFrames() override;
  float ReductionError() override { return 0.15f; }
  BString DefaultGroupName() override;
  int Axis() const { return fAxis; }

 protected:
  int fAxis;  // 0 x, 1 y, 2 z
};

class DEXRotParm : public DERotParm {
 public:
  DEXRotParm() : DERotParm(static_cast<ID>(67), 0) {}
};
class DEYRotParm : public DERotParm {
 public:
  DEYRotParm() : DERotParm(static_cast<ID>(68), 1) {}
};
class DEZRotParm : public DERotParm {
 public:
  DEZRotParm() : DERotParm(static_cast<ID>(69), 2) {}
};
