#pragma once

#include "DEParm.h"

// Dial colours of the transform channels.
extern uint32_t gParmColorTrans;
extern uint32_t gParmColorRot;
extern uint32_t gParmColorScale;
uint32_t ParmGetUIColorFunc_Trans();
uint32_t ParmGetUIColorFunc_Rot();
uint32_t ParmGetUIColorFunc_Scale();

// A translation of its actor's local matrix along one axis. The value of an
// IK goal whose chain is switched off reads 0.
class DETranParm : public DEParm {
 public:
  DETranParm(ID id, int axis);
  bool CanBeSetToIdentity() override { return true; }
  float DisplayScale() override { return 1.0f; }
  BString DefaultGroupName() override;
  void DoFunction(float weight) override;
  void GetValue(float* out) override;
  float ReductionError() override { return 0.0001f; }
  virtual float GetTrackingScaleMultiplier() { return fTrackingScaleMultiplier; }
  virtual void SetTrackingScaleMultiplier(float m) { fTrackingScaleMultiplier = m; }

 protected:
  int fAxis;  // 0 x, 1 y, 2 z
  float fTrackingScaleMultiplier;
};

class DEXTranParm : public DETranParm {
 public:
  DEXTranParm() : DETranParm(static_cast<ID>(73), 0) {}
};
class DEYTranParm : public DETranParm {
 public:
  DEYTranParm() : DETranParm(static_cast<ID>(74), 1) {}
};
class DEZTranParm : public DETranParm {
 public:
  DEZTranParm() : DETranParm(static_cast<ID>(75), 2) {}
};
