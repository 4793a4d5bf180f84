#pragma once

#include <cstdint>

#include "BVertex.h"

class DEActor3D;

// A force field: pushes dynamic simulations (hair, cloth) with a force that
// depends on the time and the position. Each force-field prop owns one; the
// scene's force-field manager sums them.
class DEIForceField {
 public:
  enum Kind : int32_t { kUniform = 1, kCone = 2 };
  explicit DEIForceField(int32_t kind) : fKind(kind), fOwnerProp(nullptr) {}
  virtual ~DEIForceField() {}
  DEIForceField(const DEIForceField&) = delete;
  DEIForceField& operator=(const DEIForceField&) = delete;

  // The force at a frame, a world position and a velocity.
  virtual VERTEX Force(float time, const VERTEX* position, const VERTEX* velocity) = 0;

  int32_t FieldKind() const { return fKind; }
  DEActor3D* OwnerProp() const { return fOwnerProp; }
  void SetOwnerProp(DEActor3D* prop) { fOwnerProp = prop; }

 protected:
  int32_t fKind;
  DEActor3D* fOwnerProp;
};
