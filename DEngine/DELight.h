#pragma once

#include "DEActor3D.h"

// A light actor.
class DELight : public DEActor3D {
 public:
  DELight(ID id, DEScene* scene, DESceneObjectHandler* handler) : DEActor3D(id, scene, handler) {}
  ~DELight() override {}
};
