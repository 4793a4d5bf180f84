#pragma once

#include "DEParm.h"

// A scale channel. On clothing fitted to a figure with the conform-scale
// option it multiplies its own value by the target's same-code channel. A
// value of exactly 0 would collapse the geometry and is replaced.
class DEConformableScaleParm : public DEParm {
 public:
  // propagating: the local matrix (children inherit it) instead of the
  // scale matrix; column -1 scales all three axes.
  DEConformableScaleParm(ID id, bool propagating, int column);
  void GetValue(float* out) override;
  void SetValue(float v) override;
  void DoFunction(float weight) override;
  float IdentityValue() override { return 1.0f; }
  bool CanBeSetToIdentity() override { return true; }
  float ReductionError() override { return 0.001f; }
  float DisplayScale() override { return 100.0f; }
  BString DefaultGroupName() override;

 protected:
  void GetConformedValue(float* out);
  float GuardZero(float v) const;

  bool fPropagating;
  int fColumn;
};

#define DE_SCALE_PARM_CLASS(Name, Id, Propagating, Column) \
  class Name : public DEConformableScaleParm {             \
   public:                                                 \
    Name() : DEConformableScaleParm(static_cast<ID>(Id), Propagating, Column) {} \
  };
DE_SCALE_PARM_CLASS(DEScaleParm, 56, false, -1)
DE_SCALE_PARM_CLASS(DEXScaleParm, 70, false, 0)
DE_SCALE_PARM_CLASS(DEYScaleParm, 71, false, 1)
DE_SCALE_PARM_CLASS(DEZScaleParm, 72, false, 2)
DE_SCALE_PARM_CLASS(DEPropagatingScaleParm, 55, true, -1)
DE_SCALE_PARM_CLASS(DEXPropagatingScaleParm, 64, true, 0)
DE_SCALE_PARM_CLASS(DEYPropagatingScaleParm, 65, true, 1)
DE_SCALE_PARM_CLASS(DEZPropagatingScaleParm, 66, true, 2)
#undef DE_SCALE_PARM_CLASS

// The transform channel of an object id (55, 56, 64..75); null otherwise.
DEParm* DENewTransformParm(int id);
