#pragma once

#include "DEActor3D.h"

// A camera actor; the document keeps its follow target.
class DECamera : public DEActor3D {
 public:
  DECamera(ID id, DEScene* scene, DESceneObjectHandler* handler)
      : DEActor3D(id, scene, handler), fFollowTarget(nullptr) {}
  ~DECamera() override {}

  DEActor3D* FollowTarget() const { return fFollowTarget; }
  void SetFollowTarget(DEActor3D* target) { fFollowTarget = target; }

 protected:
  DEActor3D* fFollowTarget;
};
