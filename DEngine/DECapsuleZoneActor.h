#pragma once

#include "DEActor3D.h"

// The actor that stands for a capsule zone (object kind 32): it carries the
// capsule's six dimensions, which the capsule-zone modifier channels read
// and write.
class DECapsuleZoneActor : public DEActor3D {
 public:
  enum Dim { kCylLengthRight = 0, kCylLengthLeft, kCapRadiusRight, kCapRadiusLeft, kCylRadiusRight, kCylRadiusLeft };

  DECapsuleZoneActor(ID id, DEScene* scene, DESceneObjectHandler* handler = nullptr) : DEActor3D(id, scene, handler) {}

  float Dimension(int which) const { return which >= 0 && which < 6 ? fDims[which] : 0.0f; }
  // With rebuild the actor is marked changed so that its shape is remade.
  void SetDimension(int which, float v, bool rebuild) {
    if (which < 0 || which >= 6) return;
    fDims[which] = v;
    if (rebuild) SetChanged(true);
  }
  void SetCylLengthRight(float v, bool rebuild) { SetDimension(kCylLengthRight, v, rebuild); }
  void SetCylLengthLeft(float v, bool rebuild) { SetDimension(kCylLengthLeft, v, rebuild); }
  void SetCapRadiusRight(float v, bool rebuild) { SetDimension(kCapRadiusRight, v, rebuild); }
  void SetCapRadiusLeft(float v, bool rebuild) { SetDimension(kCapRadiusLeft, v, rebuild); }
  void SetCylRadiusRight(float v, bool rebuild) { SetDimension(kCylRadiusRight, v, rebuild); }
  void SetCylRadiusLeft(float v, bool rebuild) { SetDimension(kCylRadiusLeft, v, rebuild); }

 private:
  // A new capsule: cylinder lengths 0.3, cap and cylinder radii 0.45.
  float fDims[6] = {0.3f, 0.3f, 0.45f, 0.45f, 0.45f, 0.45f};
};
